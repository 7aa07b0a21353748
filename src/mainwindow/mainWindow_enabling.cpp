// mainWindow: gathering the window state and applying the enabling rules of
// controlRules.h to every action, menu, dock, page and status widget.

#include "mainwindow/mainWindow.h"

#include "app/programOptionsSettings.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowTransform.h"
#include "panels/tonemappingGroup.h"
#include "project/processingProject.h"
#include "widgets/myDockWidget.h"
#include "widgets/myQTabWidget.h"
#include "widgets/slider.h"
#include "widgets/zoomWidget.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QToolBar>

// Reads the project, the check marks of some actions and the docks into one windowState_t, has
// computeControlStates turn that snapshot into a controlStates_t, and writes the answers to the
// widgets. setControlsEnabled runs these steps in order and stores uiEnabled, which the snapshot
// reads back. Undo and redo take a fresh snapshot of their own through historyRules, and the tone
// mapping sliders follow two check boxes of their panel instead. The snapshot tests each pointer
// before use, so it can be taken without a project or before a widget exists.
windowState_t mainWindow::currentWindowState() const
{
    windowState_t s;
    s.enabled = uiEnabled;
    s.tab = rightTab ? rightTab->currentIndex() : 0;
    if (project) {
        const QList<photoInfo_t> &photos = project->photos;
        s.photoCount = int(photos.size());
        for (const photoInfo_t &p : photos)
            s.checkedCount += p.included ? 1 : 0;
        s.hdrReady = project->hdrState.readyForToneMapping();
        s.layersOn = project->layersOn;
        // Counting starts at 1, so layer 0 does not add to layerCount: with layers 0, 1 and 3
        // present the count is 2.
        for (int i = 1; i < LAYER_COUNT; ++i)
            s.layerCount += project->layerExists[i] ? 1 : 0;
        // first() must not be called on an empty list; without photos both fields keep their
        // defaults.
        if (!photos.isEmpty()) {
            s.firstIsHdr = photos.first().isFloat != 0;
            // True when the first photo came from a project file but has no preview image; the
            // other photos are not asked.
            s.projectWithoutInputs = !photos.first().projectPath.isEmpty() && !photos.first().preview;
        }
        s.preprocessedExist = project->hdrState.lensCorrected || project->hdrState.aligned;
        s.evFromExif = project->evFromExif;
        s.evFromExifAeb = project->biasDistinct;
    }
    s.showFileOpen = optionsInstance && optionsInstance->newProject.showFileOpen;
    s.cropMode = transform && transform->inCropMode();
    // toggleFullScreen sets these check marks and then calls setControlsEnabled, so the marks
    // carry the request to the rules.
    s.fullScreen = fullScreenAct && fullScreenAct->isChecked();
    s.maximizeWorkspace = maximizeWorkspaceAct && maximizeWorkspaceAct->isChecked();
    s.showingBefore = showingBefore;
    s.colorManagement = colorManagementAct && colorManagementAct->isChecked();
    // updateWindowTitle stores resultFileName, so a title set without a file name also clears this
    // flag.
    s.resultNameSet = !resultFileName.isEmpty();
    s.toolsDockClosed = leftDock && leftDock->isClosed();
    if (history) {
        s.historyRow = history->currentRow();
        s.historyCount = history->rowCount();
    }
    return s;
}

// Entry point after a change of state. Without a project or the right tab it returns before
// uiEnabled is stored, so such a call leaves the earlier flag in force.
void mainWindow::setControlsEnabled(bool enabled)
{
    if (!project || !rightTab)
        return;
    // Must be stored before the snapshot, which copies uiEnabled into the state the rules work
    // from.
    uiEnabled = enabled;
    applyControlStates(computeControlStates(currentWindowState()), enabled);
}

// Writes computed answers to the widgets and decides almost nothing itself. The window's widgets
// must exist by now, since they are used here without a test. The enabled argument serves undo,
// redo and the save shortcuts.
void mainWindow::applyControlStates(const controlStates_t &c, bool enabled)
{
    // Maximising: the title strip, tool bars and status bar go away.
    titleStrip->setVisible(!c.frameHidden);
    setContentsMargins(0, c.frameHidden ? 0 : TITLE_HEIGHT, 0, 0);
    for (QToolBar *bar : {fileToolBar, viewToolBar, settingsToolBar, miscToolBar})
        bar->setVisible(!c.frameHidden);
    statusBar()->setVisible(!c.frameHidden);
    // The window state is touched only when it differs from the wanted one. Setting or clearing
    // the single full-screen bit keeps the other bits, such as minimized, as they are.
    if (c.frameHidden != isFullScreen()) {
        if (c.frameHidden)
            setWindowState(windowState() | Qt::WindowFullScreen);
        else
            setWindowState(windowState() & ~Qt::WindowFullScreen);
    }

    // setFeatures replaces the whole set, so moving and floating are listed again each time and
    // closing is added when the rules allow it.
    QDockWidget::DockWidgetFeatures features = QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable;
    if (c.toolsDockClosable)
        features |= QDockWidget::DockWidgetClosable;
    leftDock->setFeatures(features);
    leftDock->setVisible(c.toolsDockVisible);
    leftTab->setEnabled(c.toolsTabsEnabled);
    rightTab->setEnabled(c.processingTabsEnabled);
    rightDock->setVisible(c.processingDockVisible);
    toneMappingPage->setEnabled(c.toneMappingPagesEnabled);
    postProcessingPage->setEnabled(c.toneMappingPagesEnabled);

    // The button and the menu action share one text, so both name the same operation.
    const QString hdrText = c.ldrEnhancement ? tr("LDR enhancement") : tr("Generate HDR");
    optionsOnLoadAct->setEnabled(c.optionsOnLoad);
    newButton->setEnabled(c.newButton);
    addButton->setEnabled(c.addButton);
    removeButton->setEnabled(c.removeButton);
    hdrButton->setEnabled(c.hdrButton);
    hdrButton->setText(hdrText);
    evPanel->setEnabled(c.evPanel);

    newAct->setEnabled(c.newAction);
    newAct->setText(c.newActionDots ? tr("New") + "..." : tr("New"));
    addAct->setEnabled(c.add);
    removeAct->setEnabled(c.remove);
    closeAct->setEnabled(c.close);
    generateHdrAct->setEnabled(c.generateHdr);
    generateHdrAct->setText(hdrText);
    saveAct->setEnabled(c.save);
    for (QAction *a : {saveAsAct, externalEditorAct, copyAct})
        a->setEnabled(c.saveAs);
    savePreprocessedAct->setEnabled(c.savePreprocessed);
    for (QAction *a : {batchAct, exitAct, loadProjectAct, programOptionsAct, webHelpAct, aboutAct, checkUpdatesAct,
                       revealPresetsAct, colorManagementAct})
        a->setEnabled(c.always);
    centralWidget()->setEnabled(c.always);
    languageMenu->setEnabled(c.always);
    languageGroup->setEnabled(c.always);
    colorSettingsMenu->setEnabled(c.always);
    saveProjectAct->setEnabled(c.saveProject);
    for (QAction *a : {zoom100Act, zoomFitAct, zoomInAct, zoomOutAct})
        a->setEnabled(c.zoom);
    zoom->setMinimumStep(c.zoomMinimumStep);
    zoom->setEnabled(c.zoom);
    beforeAct->setEnabled(c.before);
    beforeAct->menu()->setEnabled(c.before);
    resultAct->setEnabled(c.result);
    splitAct->setEnabled(c.split);
    splitMenu->setEnabled(c.split);
    transformMenu->setEnabled(c.transformMenu);
    for (QAction *a : {rotateCcwAct, rotateCwAct, rotate180Act, flipHorizontalAct, flipVerticalAct, cropAct})
        a->setEnabled(c.transforms);
    for (QAction *a : {loadSettingsAct, saveSettingsAct, defaultSettingsAct, addPresetAct, userGroupsAct})
        a->setEnabled(c.settingsCommands);
    photoColorSpaceMenu->setEnabled(c.colorSubmenus);
    monitorProfileMenu->setEnabled(c.colorSubmenus);
    intentMenu->setEnabled(c.colorSubmenus);
    for (QPushButton *b : {photoProfileButton, monitorProfileButton}) {
        b->setVisible(c.colorButtonsVisible);
        b->setEnabled(c.colorButtonsEnabled);
    }
    toneMappingPanelArea->setEnabled(c.toneMappingPanel);
    // The casts give the braced list a single element type, which the loop needs to deduce it.
    for (QWidget *w : {static_cast<QWidget *>(sampleLabel), static_cast<QWidget *>(dimensionsCaption),
                       static_cast<QWidget *>(dimensionsLabel)})
        w->setEnabled(c.toneMappingPanel);

    // Undo and redo are not part of controlStates_t; they are worked out from the history's row
    // and count in a second snapshot.
    updateUndoRedoActions(enabled);

    layersAct->setEnabled(c.layersAction);
    layersAct->setText(c.layersActionSaysDisable ? tr("Disable layers") : tr("Enable layers"));

    // While the controls are disabled the shortcuts stay as they were, so a passing busy state
    // does not move Ctrl+S between the two actions.
    if (enabled) {
        if (c.saveHasCtrlS) {
            saveAct->setShortcut(QKeySequence("Ctrl+S"));
            saveAsAct->setShortcut(QKeySequence("Ctrl+Shift+S"));
        } else {
            // Save gives up Ctrl+S before Save as receives it. Two enabled actions with the same
            // key would be ambiguous to Qt, and neither would be triggered.
            saveAct->setShortcut(QKeySequence());
            saveAsAct->setShortcut(QKeySequence("Ctrl+S"));
        }
    }

    applyViewControlStates(c);
}

// Can be called apart from the full update. The caller's flag replaces uiEnabled in the local
// snapshot only, so the stored flag does not change.
void mainWindow::updateUndoRedoActions(bool enabled)
{
    windowState_t s = currentWindowState();
    s.enabled = enabled;
    // Both start as false, so an action stays off unless historyRules turns it on.
    bool undoOn = false, redoOn = false;
    historyRules(s, &undoOn, &redoOn);
    undoAct->setEnabled(undoOn);
    redoAct->setEnabled(redoOn);
}

void mainWindow::setToneMappingControlsEnabled()
{
    // The local-contrast values and the mask values only act while their
    // operator is switched on: greyed out otherwise.
    if (!panels.toneMappingPanel)
        return;
    // One check box governs six sliders and their labels; a slider added to the local-contrast
    // group has to join this list to be greyed out with them.
    const bool lc = panels.toneMappingPanel->localContrast->isChecked();
    for (slider *s : {panels.toneMappingPanel->strength, panels.toneMappingPanel->highlights, panels.toneMappingPanel->shadows,
                      panels.toneMappingPanel->blackness, panels.toneMappingPanel->range, panels.toneMappingPanel->micro})
        s->setEnabled(lc);
    for (QLabel *label : panels.toneMappingPanel->localContrastLabels)
        label->setEnabled(lc);
    const bool mask = panels.toneMappingPanel->mask->isChecked();
    for (slider *s : {panels.toneMappingPanel->maskHighlights, panels.toneMappingPanel->maskShadows})
        s->setEnabled(mask);
    for (QLabel *label : panels.toneMappingPanel->maskLabels)
        label->setEnabled(mask);
}
