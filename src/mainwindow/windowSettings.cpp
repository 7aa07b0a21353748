// windowSettings: settings files and the "Presets" tab. Loading, saving and
// resetting the current layer's tone-mapping settings, and the preset library
// with its host: the library reaches the layers, the locked panels and the
// history only through the window. The keys of the presets list.

#include "mainwindow/windowSettings.h"

#include "mainwindow/windowFrame.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowPanels.h"
#include "mainwindow/windowSaving.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/startParams.h"
#include "app/userFolders.h"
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
#include "widgets/myQTabWidget.h"
#include "widgets/presetItem.h"
#include "widgets/slider.h"
#include "widgets/fileDialogs.h"
#include "widgets/styledMessageBox.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

QString builtInDefaultSettings()
{
    return builtInPresetFolder() + "/default.lmsx";
}

QString defaultSettingsPath()
{
    return optionsInstance ? optionsInstance->misc.defaultToneMappingSettings : QString();
}

// The folder the settings dialogs open in.
QString settingsDialogFolder()
{
    const QString last = optionsInstance ? optionsInstance->openSaveDialogs.openSaveSettings_LastDir : QString();
    if (last.isEmpty() || !QDir(last).exists())
        return userPresetFolder();
    return last;
}

void rememberSettingsFolder(const QString &file)
{
    if (optionsInstance)
        optionsInstance->openSaveDialogs.openSaveSettings_LastDir = QFileInfo(file).absolutePath();
}

QString settingsFilter()
{
    return QCoreApplication::translate("mainWindow", "Lumidra settings") + " (*.lmsx)";
}

bool samePath(const QString &a, const QString &b)
{
    return !a.isEmpty() && !b.isEmpty() && QFileInfo(a).absoluteFilePath() == QFileInfo(b).absoluteFilePath();
}

// The preset library's view of the window.
class windowPresetHost : public presetLibraryHost
{
public:
    windowPresetHost(windowFrame &frame, windowRoles &roles, const windowPanels &panels, windowSettings *role)
        : frame(frame), roles(roles), panels(panels), settings(role)
    {
    }

    int currentLayer() const override { return layerIndex(); }
    processingParams_t currentSettings() override
    {
        // The panels keep the record's values up to date; the curve editors
        // hold their points themselves.
        processingParams_t *record = &frame.project->layerSettings[layerIndex()];
        storeCurvesToSettings(panels, record);
        return *record;
    }
    processingParams_t firstLayerSettings() override { return frame.project->layerSettings[0]; }
    lockedPanels_t lockedPanels() const override
    {
        return settings->panelsView() ? lockedPanelsOf(*settings->panelsView()) : lockedPanels_t();
    }
    bool loadPreset(const QString &path) override
    {
        const int result = settings->loadSettingsFile(path, true, &frame.project->layerSettings[layerIndex()], false);
        if (result == SETTINGS_LOADED)
            return true;
        styledMessageBox::show(frame.windowWidget(), styledMessageBox::Error, settingsLoadErrorText(result, path));
        return false;
    }
    void setAppliedPresetId(int id) override
    {
        frame.project->layerSettings[layerIndex()].layerTag = id;
        // The name of the base layer's preset goes into result names ("%P").
        if (settings->presets() && layerIndex() == 0)
            roles.saving->setPresetNameForSaving(settings->presets()->appliedPresetName());
    }
    void addHistory(const QString &text) override { emit settings->historyEntryRequested(text, -1, false); }
    processingProject *project() override { return frame.project; }

private:
    int layerIndex() const { return std::clamp(frame.project->currentLayer, 0, LAYER_COUNT - 1); }
    windowFrame &frame;
    windowRoles &roles;
    const windowPanels &panels;
    windowSettings *settings;
};

// The letter a key types for the presets list: the first character of its
// text, lower-cased, when it lies between a and z; a null QChar otherwise
// (digits, punctuation and other letters go on to the window).
QChar presetJumpLetter(const QKeyEvent *key)
{
    const QString text = key->text();
    if (text.isEmpty())
        return QChar();
    const QChar ch = text.at(0).toLower();
    return ch >= QLatin1Char('a') && ch <= QLatin1Char('z') ? ch : QChar();
}

// Keys typed in the presets list: arrows move to the neighbouring visible
// preset, a letter jumps to the first preset of that initial.
class presetKeyFilter : public QObject
{
public:
    explicit presetKeyFilter(windowSettings *role)
        : QObject(role), settings(role)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool press = event->type() == QEvent::KeyPress;
        if (!press && event->type() != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
            return false;
        // Keys typed while a preset is being renamed stay in its name.
        if (qobject_cast<QLineEdit *>(QApplication::focusWidget()))
            return false;
        if (!press) {
            // The window's plain-letter keys (Z, X, F) would take a letter
            // before the list sees it; the list claims the letter only when a
            // preset it would jump to starts with it.
            const QChar ch = presetJumpLetter(key);
            if (ch.isNull() || !settings->letterJumpsToPreset(ch))
                return false;
            key->accept();
            return true;
        }
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Left:
            settings->switchPresetUp();
            return true;
        case Qt::Key_Down:
        case Qt::Key_Right:
            settings->switchPresetDown();
            return true;
        default:
            break;
        }
        const QChar ch = presetJumpLetter(key);
        if (ch.isNull())
            return false;
        settings->goToPreset(ch);
        return true;
    }

private:
    windowSettings *settings;
};

} // namespace

namespace {

// The tool panels of the window as the settings refresh reaches them.
class windowPanelsView : public settingsPanelsView
{
public:
    windowPanelsView(windowFrame &frame, const windowPanels &panels) : frame(frame), panels(panels) {}

    bool isPanelLocked(processingPanel_e panel) const override
    {
        const toolBox *box = panelOf(panel);
        return box && box->isLocked();
    }
    void showInPanel(processingPanel_e panel, const processingParams_t &params) override
    {
        switch (panel) {
        case processingPanel_e::toneMapping:
            panels.toneMappingPanel->showRecord(params);
            break;
        case processingPanel_e::levels:
            panels.histogramPanel->showRecord(params);
            break;
        case processingPanel_e::colorSaturation:
            panels.colorSaturationPanel->showRecord(params);
            break;
        case processingPanel_e::colorAdjustment:
            panels.colorAdjustPanel->showRecord(params);
            break;
        case processingPanel_e::vignette:
            panels.vignettePanel->showRecord(params);
            break;
        }
    }
    void showCurves(const processingParams_t &params) override { panels.toneCurvePanel->showCurves(params); }
    void copyPanelsToRecord(processingParams_t *params) override
    {
        // The panels write into the current layer's record (and rebuild its
        // tables); another record gets only the curve points.
        if (params == currentRecord()) {
            const QSignalBlocker b1(panels.toneMappingPanel), b2(panels.colorSaturationPanel), b3(panels.colorAdjustPanel),
                b4(panels.vignettePanel), b5(panels.histogramPanel), b6(panels.toneCurvePanel);
            copyPanelsIntoRecord(panels);
        }
        storeCurvesToSettings(panels, params);
    }
    void finishRefresh(const processingParams_t &params) override
    {
        if (frame.layersToolWidget && params.layerIndex >= 0 && params.layerIndex < LAYER_COUNT)
            if (layerItem *row = frame.layersToolWidget->row(params.layerIndex))
                if (slider *opacity = row->opacitySlider()) {
                    {
                        const QSignalBlocker block(opacity);
                        opacity->setValue(params.opacity);
                    }
                    // The strip under the thumbnail shows the same opacity.
                    row->opacityChanged(false);
                }
        frame.setToneMappingControlsEnabled();
    }

private:
    processingParams_t *currentRecord() const
    {
        return &frame.project->layerSettings[std::clamp(int(frame.project->currentLayer), 0, LAYER_COUNT - 1)];
    }
    toolBox *panelOf(processingPanel_e panel) const
    {
        switch (panel) {
        case processingPanel_e::toneMapping:
            return panels.toneMappingPanel;
        case processingPanel_e::levels:
            return panels.histogramPanel;
        case processingPanel_e::colorSaturation:
            return panels.colorSaturationPanel;
        case processingPanel_e::colorAdjustment:
            return panels.colorAdjustPanel;
        case processingPanel_e::vignette:
            return panels.vignettePanel;
        }
        return nullptr;
    }
    windowFrame &frame;
    const windowPanels &panels;
};

} // namespace


void copyPanelsIntoRecord(const windowPanels &panels)
{
    panels.toneMappingPanel->update(true);
    panels.colorSaturationPanel->update(true);
    panels.colorAdjustPanel->update(true);
    panels.vignettePanel->update(true);
    panels.histogramPanel->update(true);
    panels.toneCurvePanel->getCurveData(-1, true);
}

void storeCurvesToSettings(const windowPanels &panels, processingParams_t *record)
{
    if (!panels.toneCurvePanel || !panels.colorSaturationPanel || !record)
        return;
    for (int j = 0; j < PP_CURVE_COUNT; ++j) {
        const toneCurveToolArea *c = panels.toneCurvePanel->editor()->canvas(j);
        if (!c)
            continue;
        curveEntry_t &curve = record->curves[j];
        curve.points = c->curvePoints();
        curve.type = c->mode();
        // Two points on the diagonal are the untouched curve.
        curve.flag = curve.points.size() == 2 && curve.points[0] == QPointF(0, 0) && curve.points[1] == QPointF(1, 1);
    }
    record->hueSelectivePoints = panels.colorSaturationPanel->hueSelective->canvas()->kneePoints();
    record->brightnessSelectivePoints = panels.colorSaturationPanel->brightnessSelective->canvas()->kneePoints();
}

windowSettings::windowSettings(windowFrame &frame, windowRoles &roles, const windowPanels &panels)
    : window(frame), roles(roles), panels(panels) {}

windowSettings::~windowSettings()
{
    delete library.data();
}

presetLibrary *windowSettings::presets() const
{
    return library.data();
}

void windowSettings::buildPresetLibrary(QVBoxLayout *presetsSlot)
{
    if (panels.toneMappingPanel && panels.toneCurvePanel && panels.histogramPanel && panels.colorSaturationPanel
        && panels.colorAdjustPanel && panels.vignettePanel)
        panelsRefresh = std::make_unique<windowPanelsView>(window, panels);
    connectPresetSignals();
    presetHost = std::make_unique<windowPresetHost>(window, roles, panels, this);
    library = new presetLibrary(presetHost.get(), builtInPresetFolder(), userPresetFolder());
    library->setObjectName("presetLibrary");
    presetsSlot->addWidget(library);
    library->scanPresets(!startParams.autoProcess);
    // The look a photographer gets without choosing anything: the default
    // settings in the base layer (the panels show the record when they come).
    QString path = defaultSettingsPath();
    if (!fileExists(path))
        path = builtInDefaultSettings();
    processingProject *project = window.project;
    int result = loadSettingsFile(path, false, &project->layerSettings[0], true);
    if (result != SETTINGS_LOADED && path != builtInDefaultSettings()) {
        // A default file spoilt since it was chosen: the built-in default
        // look, which the default row shows in its place.
        debugLog("%s: default settings %s not readable (%s); using the built-in ones\n",
                 "windowSettings::buildPresetLibrary", qPrintable(path), settingsError.toLocal8Bit().constData());
        result = loadSettingsFile(builtInDefaultSettings(), false, &project->layerSettings[0], true);
    }
    if (result != SETTINGS_LOADED) {
        debugLog("%s: default settings not applied: %s\n", "windowSettings::buildPresetLibrary",
                 settingsError.toLocal8Bit().constData());
        return;
    }
    if (panelsRefresh && project->currentLayer == 0)
        applySettingsToPanels(&project->layerSettings[0], true);
    // The default row is the look in use: the preset keys start from it and
    // result names carry its name.
    library->presetItemChanged(-1, true);
}

void windowSettings::connectPresetSignals()
{
    // A loaded settings file re-renders the picture (not while a batch runs:
    // the batch renders itself), and the levels editor hands its points to
    // the tone-curve editor.
    connect(this, &windowSettings::settingsApplied, this, [this](int layer, bool preset) {
        Q_UNUSED(layer);
        processingProject *project = window.project;
        if (!project || project->batchRunning)
            return;
        roles.preview->doToneMapping(nullptr, preset, false, false);
        if (histogramGroup *histogramPanel = panels.histogramPanel) {
            {
                const QSignalBlocker block(histogramPanel);
                histogramPanel->update(true);
            }
            emit histogramPanel->histogramPointsMovedWithData(histogramPanel->editor()->blackPoint(),
                                                              histogramPanel->editor()->whitePoint());
        }
    });
    connect(this, &windowSettings::historyEntryRequested, this,
            [this](const QString &text, int layer, bool startingPoint) {
                roles.history->doAddToHistory(text, layer, startingPoint);
            });
    // A restored history step or another layer shows its own values in every
    // panel, locked or not.
    connect(roles.history.get(), &windowHistory::layerSettingsRestored, this, [this](int layer) {
        processingProject *project = window.project;
        if (project && layer >= 0 && layer < LAYER_COUNT && layer == project->currentLayer)
            applySettingsToPanels(&project->layerSettings[layer], true);
    });
    if (window.layersToolWidget) {
        connect(window.layersToolWidget, &layersTool::currentLayerChanged, this, [this](int) {
            const int layer = window.project->currentLayer;
            if (layer >= 0 && layer < LAYER_COUNT)
                applySettingsToPanels(&window.project->layerSettings[layer], true);
        });
        // The Presets tab marks the preset of the layer switched to (without
        // loading it: the layer keeps its own values).
        connect(window.layersToolWidget, &layersTool::presetToSelect, this, [this](int presetId) {
            if (library)
                library->presetItemChanged(presetId, true);
        });
    }
    // A saved result keeps its settings as the last-used preset (not in the
    // automatic run or a batch, which leave the user's presets alone).
    connect(roles.saving.get(), &windowSaving::resultSaveEnded, this, [this](bool saved) {
        if (saved && library && !startParams.autoProcess && !(window.project && window.project->batchRunning))
            library->presetItemReplace(PRESET_ID_LAST_USED, false);
    });
    // Locked panels change what every thumbnail shows.
    for (toolBox *panel : switchablePanels(panels)) {
        connect(panel, &toolBox::lockEnabled, this, [this] { invalidatePresets(); });
        connect(panel, &toolBox::lockDisabled, this, [this] { invalidatePresets(); });
    }
}

int windowSettings::loadSettingsFile(const QString &fileName, bool preset, processingParams_t *params, bool noApply)
{
    settingsError.clear();
    const int result = ::loadSettingsFile(fileName, params, &settingsError);
    if (result != SETTINGS_LOADED || noApply)
        return result;
    applySettingsToPanels(params, false);
    int layer = -1;
    for (int i = 0; i < LAYER_COUNT; ++i)
        if (params == &window.project->layerSettings[i])
            layer = i;
    emit settingsApplied(layer, preset);
    return result;
}

bool windowSettings::saveSettingsFile(const QString &fileName, const processingParams_t *params)
{
    settingsError.clear();
    if (::saveSettingsFile(fileName, *params, &settingsError, &settingsErrno))
        return true;
    debugLog("%s: %s\n", "windowSettings::saveSettingsFile", settingsError.toLocal8Bit().constData());
    return false;
}

void windowSettings::applySettingsToPanels(processingParams_t *params, bool force)
{
    if (panelsRefresh)
        ::applySettingsToPanels(*panelsRefresh, params, force);
}

void windowSettings::stopPresetThumbnails()
{
    if (library)
        library->stopThumbWorker();
}

void windowSettings::loadSettingsSlot() { loadSettingsSlot(QString(), false); }

void windowSettings::loadSettingsSlot(QString inFn) { loadSettingsSlot(inFn, false); }

void windowSettings::loadSettingsSlot(QString inFn, bool preset)
{
    (void)loadSettingsInto(inFn, preset);
}

bool windowSettings::loadSettingsInto(const QString &inFn, bool preset)
{
    const bool chosen = inFn.isEmpty();
    QString fileName = inFn;
    if (chosen) {
        fileName = fileDialogs::openFileName(nullptr, tr("Load tone mapping settings"), settingsDialogFolder(),
                                             settingsFilter());
        if (fileName.isEmpty())
            return false;
        rememberSettingsFolder(fileName);
    }
    processingProject *project = window.project;
    const int layer = std::clamp(project->currentLayer, 0, LAYER_COUNT - 1);
    const int result = loadSettingsFile(fileName, preset, &project->layerSettings[layer], false);
    if (result != SETTINGS_LOADED) {
        // Nothing of the layer changed: no history entry either.
        styledMessageBox::show(window.windowWidget(), styledMessageBox::Error, settingsLoadErrorText(result, fileName));
        return false;
    }
    // The effects of the lockable panels are switched on again.
    for (toolBox *panel : switchablePanels(panels))
        if (!panel->effectEnabled())
            panel->setEffectEnabledSilently(true);
    // A file chosen in the dialog is no preset: the preset marked as applied
    // no longer is, and result names must not carry its name.
    if (chosen && library)
        library->presetItemChanged(-2, true);
    QString entry;
    if (samePath(fileName, defaultSettingsPath()))
        entry = tr("Default settings");
    else if (chosen)
        entry = tr("Settings") + ": " + htmlText(QFileInfo(fileName).fileName());
    else if (QFileInfo(fileName).fileName() == PRESET_LAST_USED_FILE)
        entry = tr("Preset") + ": " + tr("last used");
    if (!entry.isEmpty())
        emit historyEntryRequested(entry, -1, false);
    return true;
}

void windowSettings::saveSettingsSlot()
{
    const QString chosen = fileDialogs::saveFileName(nullptr, tr("Save tone mapping settings"),
                                                     settingsDialogFolder(), settingsFilter());
    if (chosen.isEmpty())
        return;
    const QString fileName = settingsSaveFileName(chosen);
    rememberSettingsFolder(fileName);
    // The file dialog asks nothing, and ".lmsx" may have been added to the
    // typed name: settings already there are replaced only on Yes.
    if (!fileDialogs::replaceAllowed(window.windowWidget(), fileName))
        return;
    processingProject *project = window.project;
    const int layer = std::clamp(project->currentLayer, 0, LAYER_COUNT - 1);
    processingParams_t *record = &project->layerSettings[layer];
    storeCurvesToSettings(panels, record);
    if (!saveSettingsFile(fileName, record)) {
        // A full disk is named as such: the permissions are not to blame.
        styledMessageBox::show(window.windowWidget(), styledMessageBox::Error,
                               tr("Cannot write file: %1. %2")
                                   .arg(htmlText(QDir::toNativeSeparators(fileName)), cannotWriteCause(settingsErrno)));
        return;
    }
    // Saved over a listed preset (the dialog starts in the user preset
    // folder): its row shows what its file now holds.
    if (library)
        library->presetFileSaved(fileName, *record);
}

void windowSettings::defaultSettingsSlot()
{
    QString path = defaultSettingsPath();
    if (!fileExists(path)) {
        path = builtInDefaultSettings();
        if (optionsInstance)
            optionsInstance->misc.defaultToneMappingSettings = path;
    }
    // A default file that can no longer be read (spoilt since the start)
    // changed nothing: the preset marked as applied still is.
    if (loadSettingsInto(path, false) && library)
        library->presetItemChanged(-1, true);
}

void windowSettings::addNewPresetSlot()
{
    if (library)
        library->addNewPresetSlot();
}

void windowSettings::showSetupUserGroups()
{
    if (library)
        library->showSetupUserGroups();
}

void windowSettings::goToUserPresetFiles()
{
    if (library)
        library->goToUserPresetFiles();
}

void windowSettings::invalidatePresets(bool getThumbs, bool onlyIfMissing)
{
    // Nobody sees the preset thumbnails of an automatic run or of a batch
    // task: rendering them would only take processor time from the merge and
    // the tone mapping.
    if (startParams.autoProcess || (window.project && window.project->batchRunning))
        getThumbs = false;
    if (library && !window.closing)
        library->invalidatePresets(getThumbs, onlyIfMissing);
}

void windowSettings::connectPresetKeys()
{
    if (!library)
        return;
    auto *filter = new presetKeyFilter(this);
    if (auto *area = library->findChild<QScrollArea *>())
        area->installEventFilter(filter);
}

// The presets list answers keys only where a preset would be applied to a
// picture: on the "Tone mapping" tab with the "Presets" tab shown and an
// HDR image ready.
bool windowSettings::presetKeysActive() const
{
    return library && window.rightTab && window.rightTab->currentIndex() == 1 && window.leftTab
           && window.leftTab->currentIndex() == 0 && roles.preview->hasImageToToneMap();
}

void windowSettings::switchPresetBy(int direction)
{
    if (!presetKeysActive())
        return;
    const QList<presetItem *> &rows = library->items();
    int selected = -1;
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i]->property("imageItemSelected").toBool()) {
            selected = i;
            break;
        }
    // A preset the keys reached but could not apply (its file spoilt or gone
    // since the start) is marked no more: the keys go on from it.
    for (int i = 0; selected < 0 && keysFailedPresetId >= 0 && i < rows.size(); ++i)
        if (rows[i]->getId() == keysFailedPresetId)
            selected = i;
    keysFailedPresetId = -1;
    if (selected < 0)
        return;
    for (int i = selected + direction; i >= 0 && i < rows.size(); i += direction) {
        presetItem *row = rows[i];
        if (row->isHidden())
            continue;
        if (auto *area = library->findChild<QScrollArea *>())
            area->ensureWidgetVisible(row, 0, 0);
        const int id = row->getId();
        library->presetItemChanged(id, false);
        const presetItem *reached = library->itemById(id);
        if (reached && !reached->property("imageItemSelected").toBool())
            keysFailedPresetId = id;
        return;
    }
}

void windowSettings::switchPresetUp()
{
    switchPresetBy(-1);
}

void windowSettings::switchPresetDown()
{
    switchPresetBy(1);
}

presetItem *windowSettings::presetForLetter(QChar ch) const
{
    if (!presetKeysActive())
        return nullptr;
    const QChar wanted = ch.toLower();
    // The rows heading the list (default, last used, the neutral preset) are
    // never jump targets. They are known by what they are, not by their
    // count: without a last-used row (a user folder that could not be
    // written) the first real preset would be skipped.
    for (presetItem *row : library->items()) {
        if (row->isHidden() || row->isSpecialEntry())
            continue;
        const QString name = row->displayedName();
        if (!name.isEmpty() && name.at(0).toLower() == wanted)
            return row;
    }
    return nullptr;
}

bool windowSettings::letterJumpsToPreset(QChar ch) const
{
    return presetForLetter(ch) != nullptr;
}

void windowSettings::goToPreset(QChar ch)
{
    presetItem *row = presetForLetter(ch);
    if (!row)
        return;
    if (auto *area = library->findChild<QScrollArea *>(); area && area->widget()) {
        // The row's top at the top of the view.
        const int top = row->mapTo(area->widget(), QPoint(0, 0)).y();
        area->verticalScrollBar()->setValue(top);
    }
    library->presetItemChanged(row->getId(), false);
}
