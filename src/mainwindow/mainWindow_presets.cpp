// mainWindow: settings files and the "Presets" tab. Loading, saving and
// resetting the current layer's tone-mapping settings, and the preset library
// with its host: the library reaches the layers, the locked panels and the
// history only through the window.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowPanels.h"
#include "mainwindow/windowSaving.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/startParams.h"
#include "app/utils.h"
#include "documents/presetLibrary.h"
#include "documents/settingsFile.h"
#include "documents/settingsPanels.h"
#include "panels/colorAdjustGroup.h"
#include "panels/colorSaturationGroup.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/selectiveCurveTool.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "panels/tonemappingGroup.h"
#include "panels/vignetteGroup.h"
#include "project/processingProject.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "widgets/presetItem.h"
#include "widgets/slider.h"
#include "widgets/fileDialogs.h"
#include "widgets/styledMessageBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QVBoxLayout>

namespace {

QString builtInPresetFolder()
{
    // The folder is looked up beside the executable, so it moves with the installation and does
    // not depend on the current directory.
    return QCoreApplication::applicationDirPath() + "/built-in presets";
}

QString builtInDefaultSettings()
{
    return builtInPresetFolder() + "/default.lmsx";
}

QString userPresetFolder()
{
    // Without options, or with an empty user folder in them, the presets go below the home
    // directory, so the result is a full path in either case.
    const QString user = optionsInstance ? optionsInstance->installer.userFolder : QString();
    return (user.isEmpty() ? QDir::homePath() + "/Lumidra 3" : user) + "/presets";
}

QString defaultSettingsPath()
{
    // The result is empty when there are no options, so callers test it with fileExists and fall
    // back to builtInDefaultSettings.
    return optionsInstance ? optionsInstance->misc.defaultToneMappingSettings : QString();
}

// The folder the settings dialogs open in.
QString settingsDialogFolder()
{
    const QString last = optionsInstance ? optionsInstance->openSaveDialogs.openSaveSettings_LastDir : QString();
    // The test for an empty name is needed on its own: QDir takes an empty path as the current
    // directory, which would pass exists(). A remembered folder that has since been deleted gives
    // way to the user preset folder.
    if (last.isEmpty() || !QDir(last).exists())
        return userPresetFolder();
    return last;
}

void rememberSettingsFolder(const QString &file)
{
    // Only the directory is kept, as an absolute path. Both settings dialogs share this one field,
    // so a save also moves the folder the next load opens in.
    if (optionsInstance)
        optionsInstance->openSaveDialogs.openSaveSettings_LastDir = QFileInfo(file).absolutePath();
}

QString settingsFilter()
{
    return QCoreApplication::translate("mainWindow", "Lumidra settings") + " (*.lmsx)";
}

bool samePath(const QString &a, const QString &b)
{
    // Relative names are resolved against the current directory before the comparison. Empty names
    // match nothing, not even each other, so an unset default path is not mistaken for a file. The
    // comparison is by text: a symbolic link and its target count as different files.
    return !a.isEmpty() && !b.isEmpty() && QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// The tool panels of the window as the settings refresh reaches them.
class windowPanelsView : public settingsPanelsView
{
public:
    // The window is borrowed, not owned. buildPresetLibrary creates this view only when all six
    // tool panels exist, which is why the methods below use the panel pointers without testing
    // them.
    explicit windowPanelsView(mainWindow *window) : w(window) {}

    bool isPanelLocked(processingPanel_e panel) const override
    {
        // A value that panelOf does not know gives a null box and counts as unlocked.
        const toolBox *box = panelOf(panel);
        return box && box->isLocked();
    }
    void showInPanel(processingPanel_e panel, const processingParams_t &params) override
    {
        // The tone curves have no case here because they are shown through showCurves. A value
        // without a case shows nothing.
        switch (panel) {
        case processingPanel_e::toneMapping:
            w->toneMappingPanel->showRecord(params);
            break;
        case processingPanel_e::levels:
            w->histogramPanel->showRecord(params);
            break;
        case processingPanel_e::colorSaturation:
            w->colorSaturationPanel->showRecord(params);
            break;
        case processingPanel_e::colorAdjustment:
            w->colorAdjustPanel->showRecord(params);
            break;
        case processingPanel_e::vignette:
            w->vignettePanel->showRecord(params);
            break;
        }
    }
    void showCurves(const processingParams_t &params) override { w->toneCurvePanel->showCurves(params); }
    void copyPanelsToRecord(processingParams_t *params) override
    {
        // The panels write into the current layer's record (and rebuild its
        // tables); another record gets only the curve points.
        if (params == currentRecord()) {
            // The blockers last to the end of this block, so the panels announce nothing while
            // they write their values. Without them, listeners would take the copying for edits by
            // the user.
            const QSignalBlocker b1(w->toneMappingPanel), b2(w->colorSaturationPanel), b3(w->colorAdjustPanel),
                b4(w->vignettePanel), b5(w->histogramPanel), b6(w->toneCurvePanel);
            w->toneMappingPanel->update(true);
            w->colorSaturationPanel->update(true);
            w->colorAdjustPanel->update(true);
            w->vignettePanel->update(true);
            w->histogramPanel->update(true);
            w->toneCurvePanel->getCurveData(-1, true);
        }
        // This runs for either kind of record. The test above compares addresses, so a copy of the
        // current layer's settings counts as another record and receives just the curves from the
        // editors.
        storeCurvesToSettings(w, params);
    }
    void finishRefresh(const processingParams_t &params) override
    {
        // The row is found by the index stored in the record, not by the current layer, so a
        // record with an index outside 0 to LAYER_COUNT - 1 leaves the opacity sliders alone.
        if (w->layersToolWidget && params.layerIndex >= 0 && params.layerIndex < LAYER_COUNT)
            if (layerItem *row = w->layersToolWidget->row(params.layerIndex))
                if (slider *opacity = row->opacitySlider()) {
                    // The value comes from the record, so the slider must not report it back as a
                    // change made by the user.
                    const QSignalBlocker block(opacity);
                    opacity->setValue(params.opacity);
                }
        w->setToneMappingControlsEnabled();
    }

private:
    processingParams_t *currentRecord() const
    {
        // The index is clamped, so the pointer is valid even when no layer is current: a current
        // layer of -1 gives the record of layer 0.
        return &w->project->layerSettings[std::clamp(int(w->project->currentLayer), 0, LAYER_COUNT - 1)];
    }
    toolBox *panelOf(processingPanel_e panel) const
    {
        switch (panel) {
        case processingPanel_e::toneMapping:
            return w->toneMappingPanel;
        case processingPanel_e::levels:
            return w->histogramPanel;
        case processingPanel_e::colorSaturation:
            return w->colorSaturationPanel;
        case processingPanel_e::colorAdjustment:
            return w->colorAdjustPanel;
        case processingPanel_e::vignette:
            return w->vignettePanel;
        }
        return nullptr;
    }
    mainWindow *w;
};

// The preset library's view of the window.
class windowPresetHost : public presetLibraryHost
{
public:
    explicit windowPresetHost(mainWindow *window) : w(window) {}

    int currentLayer() const override { return layerIndex(); }
    processingParams_t currentSettings() override
    {
        // The panels keep the record's values up to date; the curve editors
        // hold their points themselves.
        processingParams_t *record = &w->project->layerSettings[layerIndex()];
        // The points must be stored before the copy in the next line is made. The caller gets the
        // settings by value and cannot change the layer through them.
        storeCurvesToSettings(w, record);
        return *record;
    }
    processingParams_t firstLayerSettings() override { return w->project->layerSettings[0]; }
    lockedPanels_t lockedPanels() const override
    {
        // Without the panel view there is nothing that could be locked, so a default-constructed
        // set is returned.
        return w->panelsView ? lockedPanelsOf(*w->panelsView) : lockedPanels_t();
    }
    bool loadPreset(const QString &path) override
    {
        // The last argument, false, asks for the full path: the panels take over the values and
        // settingsApplied starts a new rendering. The record is that of the current layer, so a
        // preset affects one layer at a time.
        const int result = w->loadSettingsFile(path, true, &w->project->layerSettings[layerIndex()], false);
        if (result == SETTINGS_LOADED)
            return true;
        styledMessageBox::show(w, styledMessageBox::Error, settingsLoadErrorText(result, path));
        return false;
    }
    void setAppliedPresetId(int id) override
    {
        // The id is stored in the layer itself, so it travels with the settings when a history row
        // copies or restores them. The library pointer is tested below because the library
        // receives this host in its constructor, before the window's member has been assigned.
        w->project->layerSettings[layerIndex()].layerTag = id;
        // The name of the base layer's preset goes into result names ("%P").
        if (w->presets && layerIndex() == 0)
            w->saving->setPresetNameForSaving(w->presets->appliedPresetName());
    }
    // The entry goes out as a signal that connectPresetSignals ties to the history. That
    // connection is made before the library is created, so entries added while the library is
    // being built are not lost.
    void addHistory(const QString &text) override { emit w->historyEntryRequested(text, -1, false); }
    processingProject *project() override { return w->project; }

private:
    int layerIndex() const { return std::clamp(w->project->currentLayer, 0, LAYER_COUNT - 1); }
    mainWindow *w;
};

} // namespace

void storeCurvesToSettings(mainWindow *w, processingParams_t *record)
{
    // With a panel or the record absent, the record keeps the curves it has. The editors must be
    // showing the layer that the record belongs to, otherwise one layer's curves would overwrite
    // another's.
    if (!w->toneCurvePanel || !w->colorSaturationPanel || !record)
        return;
    for (int j = 0; j < PP_CURVE_COUNT; ++j) {
        const toneCurveToolArea *c = w->toneCurvePanel->editor()->canvas(j);
        if (!c)
            continue;
        curveEntry_t &curve = record->curves[j];
        // The points, the mode and the flag are replaced together so that they describe the same
        // curve. The points (0,0) and (1,1) set the flag; adding (0.5,0.6) makes three points and
        // clears it. The size is tested first, which keeps the two index accesses within the list.
        curve.points = c->curvePoints();
        curve.type = c->mode();
        // Two points on the diagonal are the untouched curve.
        curve.flag = curve.points.size() == 2 && curve.points[0] == QPointF(0, 0) && curve.points[1] == QPointF(1, 1);
    }
    // The two selective curves belong to the saturation panel and have their own fields, outside
    // the array filled above.
    record->hueSelectivePoints = w->colorSaturationPanel->hueSelective->canvas()->kneePoints();
    record->brightnessSelectivePoints = w->colorSaturationPanel->brightnessSelective->canvas()->kneePoints();
}

void mainWindow::buildPresetLibrary()
{
    // The view exists with the complete set of panels or not at all. Without it,
    // applySettingsToPanels does nothing, while presets can still be loaded into the records.
    if (toneMappingPanel && toneCurvePanel && histogramPanel && colorSaturationPanel && colorAdjustPanel
        && vignettePanel) {
        // windowPanels owns the view and panelsView merely points into it, so the two must be
        // replaced together.
        windowPanels = std::make_shared<windowPanelsView>(this);
        panelsView = windowPanels.get();
    }
    // The signals are connected before the host and the library exist. The handlers that use the
    // library therefore read the member when they run and test it, instead of capturing its value
    // here.
    connectPresetSignals();
    presetHost = std::make_shared<windowPresetHost>(this);
    presets = new presetLibrary(presetHost.get(), builtInPresetFolder(), userPresetFolder());
    presets->setObjectName("presetLibrary");
    presetsSlot->addWidget(presets);
    presets->scanPresets(!startParams.autoProcess);
    // The look a photographer gets without choosing anything: the default
    // settings in the base layer (the panels show the record when they come).
    QString path = defaultSettingsPath();
    if (!fileExists(path))
        path = builtInDefaultSettings();
    // With noApply set, the file goes into the base layer's record without touching the panels or
    // emitting settingsApplied, so no rendering starts during construction. The panels are filled
    // separately below, and only if they show layer 0. A failure is logged without a message box,
    // and building the window goes on.
    if (loadSettingsFile(path, false, &project->layerSettings[0], true) != SETTINGS_LOADED)
        debugLog("%s: default settings not applied: %s\n", "mainWindow::buildPresetLibrary",
                 lastSettingsError.toLocal8Bit().constData());
    else if (panelsView && project->currentLayer == 0)
        applySettingsToPanels(&project->layerSettings[0], true);
}

void mainWindow::connectPresetSignals()
{
    // A loaded settings file re-renders the picture (not while a batch runs:
    // the batch renders itself), and the levels editor hands its points to
    // the tone-curve editor.
    connect(this, &mainWindow::settingsApplied, this, [this](int layer, bool preset) {
        Q_UNUSED(layer);
        if (!project || project->batchRunning)
            return;
        // The rendering is requested before the levels points are passed on. The preset flag tells
        // it whether the settings came from a preset or from an ordinary settings file.
        preview->doToneMapping(nullptr, preset, false, false);
        if (histogramPanel) {
            {
                // The inner scope matters: the blocker must be gone before the emit below, because
                // a signal emitted by a blocked object reaches nobody.
                const QSignalBlocker block(histogramPanel);
                histogramPanel->update(true);
            }
            emit histogramPanel->histogramPointsMovedWithData(histogramPanel->editor()->blackPoint(),
                                                              histogramPanel->editor()->whitePoint());
        }
    });
    connect(this, &mainWindow::historyEntryRequested, this,
            [this](const QString &text, int layer, bool startingPoint) {
                history->doAddToHistory(text, layer, startingPoint);
            });
    // A restored history step or another layer shows its own values in every
    // panel, locked or not.
    connect(history.get(), &windowHistory::layerSettingsRestored, this, [this](int layer) {
        // One history step can restore several layers, with a signal for each. Only the layer
        // being shown may reach the panels; the others would overwrite its values there.
        if (project && layer >= 0 && layer < LAYER_COUNT && layer == project->currentLayer)
            applySettingsToPanels(&project->layerSettings[layer], true);
    });
    if (layersToolWidget) {
        connect(layersToolWidget, &layersTool::currentLayerChanged, this, [this](int) {
            // The signal's argument is ignored and the layer is read from the project, so the
            // project must already hold the new layer when the signal is emitted.
            const int layer = project->currentLayer;
            if (layer >= 0 && layer < LAYER_COUNT)
                applySettingsToPanels(&project->layerSettings[layer], true);
        });
        // The Presets tab marks the preset of the layer switched to (without
        // loading it: the layer keeps its own values).
        connect(layersToolWidget, &layersTool::presetToSelect, this, [this](int presetId) {
            if (presets)
                presets->presetItemChanged(presetId, true);
        });
    }
    // A saved result keeps its settings as the last-used preset (not in the
    // automatic run, which leaves the user's presets alone).
    connect(saving.get(), &windowSaving::resultSaveEnded, this, [this](bool saved) {
        if (saved && presets && !startParams.autoProcess)
            presets->presetItemReplace(PRESET_ID_LAST_USED, false);
    });
    // Locked panels change what every thumbnail shows.
    for (toolBox *panel : {static_cast<toolBox *>(colorSaturationPanel), static_cast<toolBox *>(colorAdjustPanel),
                           static_cast<toolBox *>(vignettePanel)}) {
        if (!panel)
            continue;
        // Locking and unlocking both matter: a locked panel puts its own values into the
        // thumbnails, and an unlocked one gives them back to each preset.
        connect(panel, &toolBox::lockEnabled, this, [this] { invalidatePresets(); });
        connect(panel, &toolBox::lockDisabled, this, [this] { invalidatePresets(); });
    }
}

int mainWindow::loadSettingsFile(const QString &fileName, bool preset, processingParams_t *params, bool noApply)
{
    lastSettingsError.clear();
    // The file is read straight into the caller's record. The error text stays in
    // lastSettingsError for the caller, and the result code tells whether anything may be applied.
    const int result = ::loadSettingsFile(fileName, params, &lastSettingsError);
    if (result != SETTINGS_LOADED || noApply)
        return result;
    // The refresh is not forced here, unlike after a layer switch or a history step, so the locks
    // of the panels are respected.
    applySettingsToPanels(params, false);
    // The layer is found by comparing addresses. A pointer to layerSettings[2] gives 2; a record
    // outside the project gives -1, and settingsApplied is emitted all the same.
    int layer = -1;
    for (int i = 0; i < LAYER_COUNT; ++i)
        if (params == &project->layerSettings[i])
            layer = i;
    // This comes after the panel refresh because the handler starts the rendering and updates the
    // levels panel, which must already have the new values.
    emit settingsApplied(layer, preset);
    return result;
}

bool mainWindow::saveSettingsFile(const QString &fileName, const processingParams_t *params)
{
    lastSettingsError.clear();
    // A failure is only logged here; telling the user is left to the caller, as saveSettingsSlot
    // does. The record must not be null.
    if (::saveSettingsFile(fileName, *params, &lastSettingsError))
        return true;
    debugLog("%s: %s\n", "mainWindow::saveSettingsFile", lastSettingsError.toLocal8Bit().constData());
    return false;
}

int mainWindow::loadSettingsFile(const QString &fileName, processingParams_t *params, QString *errorText)
{
    // This overload only reads the file: it leaves the panels and lastSettingsError alone and
    // emits nothing, so it suits records that are not on screen.
    return ::loadSettingsFile(fileName, params, errorText);
}

bool mainWindow::saveSettingsFile(const QString &fileName, const processingParams_t &params, QString *errorText)
{
    return ::saveSettingsFile(fileName, params, errorText);
}

void mainWindow::applySettingsToPanels(processingParams_t *params, bool force)
{
    // The leading colons are required: inside the class, the plain name would find this method and
    // hide the free function.
    if (panelsView)
        ::applySettingsToPanels(*panelsView, params, force);
}

void mainWindow::stopPresetThumbnails()
{
    if (presets)
        presets->stopThumbWorker();
}

void mainWindow::loadSettingsSlot() { loadSettingsSlot(QString(), false); }

void mainWindow::loadSettingsSlot(QString inFn) { loadSettingsSlot(inFn, false); }

void mainWindow::loadSettingsSlot(QString inFn, bool preset)
{
    // An empty name means that the user is to be asked. The flag is kept because fileName is
    // filled in below, and the history text later depends on where the name came from.
    const bool chosen = inFn.isEmpty();
    QString fileName = inFn;
    if (chosen) {
        fileName = fileDialogs::openFileName(nullptr, tr("Load tone mapping settings"), settingsDialogFolder(),
                                             settingsFilter());
        if (fileName.isEmpty())
            return;
        // The folder is remembered as soon as a file is chosen, even if loading it then fails.
        // Cancelling the dialog leaves the old folder in place.
        rememberSettingsFolder(fileName);
    }
    const int layer = std::clamp(project->currentLayer, 0, LAYER_COUNT - 1);
    const int result = loadSettingsFile(fileName, preset, &project->layerSettings[layer], false);
    if (result != SETTINGS_LOADED) {
        // Nothing of the layer changed: no history entry either.
        styledMessageBox::show(this, styledMessageBox::Error, settingsLoadErrorText(result, fileName));
        return;
    }
    // The effects of the lockable panels are switched on again.
    for (toolBox *panel : {static_cast<toolBox *>(colorSaturationPanel), static_cast<toolBox *>(colorAdjustPanel),
                           static_cast<toolBox *>(vignettePanel)})
        if (panel && !panel->effectEnabled())
            panel->setEffectEnabledSilently(true);
    QString entry;
    // The default file is tested first, so picking it in the dialog also gives "Default settings".
    // Another chosen file, such as warm.lmsx, gives "Settings: warm.lmsx". A name passed in by a
    // caller gets an entry only if it is the default or the last-used file; otherwise the text
    // stays empty and no row is added.
    if (samePath(fileName, defaultSettingsPath()))
        entry = tr("Default settings");
    else if (chosen)
        entry = tr("Settings") + ": " + QFileInfo(fileName).fileName();
    else if (QFileInfo(fileName).fileName() == PRESET_LAST_USED_FILE)
        entry = tr("Preset") + ": " + tr("last used");
    if (!entry.isEmpty())
        emit historyEntryRequested(entry, -1, false);
}

void mainWindow::saveSettingsSlot()
{
    const QString chosen = fileDialogs::saveFileName(nullptr, tr("Save tone mapping settings"),
                                                     settingsDialogFolder(), settingsFilter());
    if (chosen.isEmpty())
        return;
    const QString fileName = settingsSaveFileName(chosen);
    // The folder is taken from the final file name, after settingsSaveFileName has processed the
    // choice.
    rememberSettingsFolder(fileName);
    const int layer = std::clamp(project->currentLayer, 0, LAYER_COUNT - 1);
    processingParams_t *record = &project->layerSettings[layer];
    // The curve editors hold their points themselves, so without this step the file would get the
    // curves last stored in the record.
    storeCurvesToSettings(this, record);
    if (!saveSettingsFile(fileName, record))
        styledMessageBox::show(this, styledMessageBox::Error,
                               tr("Cannot write file: %1. You may not have the required permissions.")
                                   .arg(QDir::toNativeSeparators(fileName)));
}

void mainWindow::defaultSettingsSlot()
{
    QString path = defaultSettingsPath();
    if (!fileExists(path)) {
        path = builtInDefaultSettings();
        // Storing the fallback in the options also lets loadSettingsSlot recognise it: samePath
        // compares against this field, and only a match yields the "Default settings" history
        // entry.
        if (optionsInstance)
            optionsInstance->misc.defaultToneMappingSettings = path;
    }
    loadSettingsSlot(path, false);
    if (presets)
        presets->presetItemChanged(-1, true);
}

void mainWindow::addNewPresetSlot()
{
    if (presets)
        presets->addNewPresetSlot();
}

void mainWindow::showSetupUserGroups()
{
    if (presets)
        presets->showSetupUserGroups();
}

void mainWindow::goToUserPresetFiles()
{
    if (presets)
        presets->goToUserPresetFiles();
}

void mainWindow::invalidatePresets(bool getThumbs, bool onlyIfMissing)
{
    // Nobody sees the preset thumbnails of an automatic run: rendering them
    // would only take processor time from the merge and the tone mapping.
    if (startParams.autoProcess)
        getThumbs = false;
    // In an automatic run the library is still told that its thumbnails are out of date; only the
    // request to draw them is dropped. Once the window is closing, the library is not called at
    // all.
    if (presets && !closing)
        presets->invalidatePresets(getThumbs, onlyIfMissing);
}
