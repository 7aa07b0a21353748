#ifndef WINDOWSETTINGS_H
#define WINDOWSETTINGS_H

// The main window's settings role: the "Presets" tab (the preset library,
// the host through which it reaches the layers, the locked panels and the
// history, and the keys of its list) and the tone-mapping settings files
// (loading one into a layer's record with the locked panels kept, saving the
// current layer's, the default settings). It shows a loaded record in the
// window's panels and tells the window through settingsApplied and
// historyEntryRequested; the re-render and the history row are the window's.

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QVBoxLayout;
class windowFrame;
struct windowRoles;
struct windowPanels;
class presetItem;
class presetLibrary;
class presetLibraryHost;
class settingsPanelsView;
struct processingParams_t;

class windowSettings : public QObject
{
    Q_OBJECT

public:
    windowSettings(windowFrame &frame, windowRoles &roles, const windowPanels &panels);
    // Takes the "Presets" tab down first: its thumbnail run reads the
    // project and the library calls this role's host.
    ~windowSettings() override;

    // Builds the "Presets" tab into the window's presets slot and puts the
    // default look into the base layer (shown in the panels when they exist).
    // Called once, after the panels and the layers tool are built.
    void buildPresetLibrary(QVBoxLayout *presetsSlot);
    // Arrows and letters typed in the presets list move through it.
    void connectPresetKeys();

    // The "Presets" tab; null before buildPresetLibrary.
    presetLibrary *presets() const;
    // The window's panels as the settings refresh reaches them; null when
    // the window was built without them (a loaded record is only stored).
    settingsPanelsView *panelsView() const { return panelsRefresh.get(); }

    // Reads a settings file into params: 0, -1 (unreadable or refused) or 1
    // (old version). Unless noApply, shows it in the panels (locked ones
    // stay) and emits settingsApplied. lastSettingsError says why it failed.
    // The batch loads each task's settings into the base layer through it.
    int loadSettingsFile(const QString &fileName, bool preset, processingParams_t *params, bool noApply);
    // Writes params through the checked save; false (logged) on failure.
    bool saveSettingsFile(const QString &fileName, const processingParams_t *params);
    QString lastSettingsError() const { return settingsError; }
    // Shows params in the panels; force also overwrites the locked ones.
    void applySettingsToPanels(processingParams_t *params, bool force);
    // Stops a running thumbnail run before the image changes.
    void stopPresetThumbnails();
    // Whether a typed letter would jump to a preset (the list is active and
    // a visible preset other than the heading rows starts with it).
    bool letterJumpsToPreset(QChar ch) const;

public slots:
    // Asks for a settings file (the window's Load command) or takes inFn.
    void loadSettingsSlot();
    void loadSettingsSlot(QString inFn);
    void loadSettingsSlot(QString inFn, bool preset);
    void saveSettingsSlot();
    void defaultSettingsSlot();
    void addNewPresetSlot();
    void showSetupUserGroups();
    void goToUserPresetFiles();
    void invalidatePresets(bool getThumbs = true, bool onlyIfMissing = false);
    // Keys of the presets list (Tone mapping tab, Presets tab, an HDR image ready).
    void switchPresetUp();
    void switchPresetDown();
    void goToPreset(QChar ch);

signals:
    // A settings record was loaded into layer `layer`: the view re-renders.
    void settingsApplied(int layer, bool preset);
    // A history entry for the current layer (layer -1) or a given one.
    void historyEntryRequested(QString text, int layer, bool startingPoint);

private:
    // Loaded settings re-render and add history; restored layers and the
    // padlocks reach the panels and the thumbnails.
    void connectPresetSignals();
    bool presetKeysActive() const;
    // The load slot's work; false when nothing was loaded (cancelled, or
    // the file refused and the user told).
    bool loadSettingsInto(const QString &inFn, bool preset);
    void switchPresetBy(int direction);
    presetItem *presetForLetter(QChar ch) const;

    windowFrame &window;
    windowRoles &roles;
    const windowPanels &panels;
    QPointer<presetLibrary> library;                   // the "Presets" tab, a child of the window
    std::unique_ptr<presetLibraryHost> presetHost;     // what the library reaches the window through
    std::unique_ptr<settingsPanelsView> panelsRefresh;  // the panels as the refresh reaches them
    QString settingsError;
    int settingsErrno = 0;      // the system's error code of the last failed save
    // The preset the arrow keys last went to when its file could not be
    // applied (-1: none). No row is marked then; the next key goes on from it.
    int keysFailedPresetId = -1;
};

#endif // WINDOWSETTINGS_H
