// mainWindow: the tools of the image area and the panels wired to the
// history and transform roles; layer mode; the samples the image area takes
// for the panels (black and white level, white balance, the sample/target
// ranges) and the panels that show a layer's restored record.

#include "mainwindow/mainWindow.h"

#include "app/debugLog.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPanels.h"
#include "mainwindow/windowSettings.h"
#include "mainwindow/windowTransform.h"
#include "mainwindow/windowView.h"
#include "panels/colorAdjustGroup.h"
#include "panels/colorSaturationGroup.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/sampleTargetBalanceGroup.h"
#include "panels/selectiveCurveTool.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "panels/tonemappingGroup.h"
#include "panels/toolBox.h"
#include "panels/vignetteGroup.h"
#include "project/colorMaths.h"
#include "project/processingProject.h"
#include "views/cropTool.h"
#include "views/layersTool.h"
#include "views/mainWorkspace.h"
#include "widgets/slider.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QPushButton>
#include <QSignalBlocker>
#include <algorithm>

levelsSample_t levelsAfterSample(bool blackLevel, double luminance, double blackPoint, double whitePoint)
{
    const double minGap = 1e-5, maxBlack = 0.99999;
    levelsSample_t r{blackPoint, whitePoint};
    if (blackLevel) {
        r.black = std::min(luminance, maxBlack);
        if (r.black > r.white)
            r.white = r.black;
    } else {
        r.white = luminance;
        r.black = std::min(r.black, maxBlack);
        if (r.black > r.white)
            r.black = r.white;
    }
    if (r.white - r.black < minGap)
        r.black = r.white - minGap;
    return r;
}

void mainWindow::toggleLayersMode()
{
    if (!project)
        return;
    if (layersToolWidget)
        layersToolWidget->itemChanged(0, true);
    else
        project->currentLayer = 0;
    project->layersOn = !project->layersOn;
    if (project->layersOn)
        regenerateLayersThumbs();
    setControlsEnabled(uiEnabled);
    // The rows of the upper layers follow layer mode; a current row that
    // went off gives way to the next one, which is applied.
    if (!history->followLayerMode())
        rerenderAfterChange();
    // The tool shows with layer mode whatever layer is current: right after
    // enabling that is the base image, and " Add " must be reachable then.
    if (layersToolWidget)
        layersToolWidget->setVisible(project->layersOn && computeControlStates(currentWindowState()).layersToolVisible);
}

void mainWindow::releaseSampleButtons(int keepMode)
{
    if (panels.histogramPanel && keepMode != 1 && keepMode != 2)
        panels.histogramPanel->editor()->uncheckSampleButtons();
    if (panels.colorAdjustPanel && keepMode != 3) {
        const QSignalBlocker block(panels.colorAdjustPanel->eyedropper);
        panels.colorAdjustPanel->eyedropper->setChecked(false);
    }
    if (panels.sampleTargetBalancePanel)
        for (int r = 0; r < sampleTargetBalanceGroup::RANGE_COUNT; ++r)
            if (keepMode != 4 + r) {
                QPushButton *b = panels.sampleTargetBalancePanel->eyedropper[r];
                const QSignalBlocker block(b);
                b->setChecked(false);
            }
}

void mainWindow::toggleSampleMode(int mode)
{
    if (mode < 0 || mode > 6)
        mode = 0;
    sampleMode = mode;
    if (view->workspace())
        view->workspace()->setSampleMode(mode);
    // One eyedropper at a time: the one that chose this mode stays pressed.
    releaseSampleButtons(mode);
}

void mainWindow::toggleSampleMode()
{
    toggleSampleMode(0);
}

void mainWindow::sampleTakenSlot(int mode, int extra, rgbDouble_t sampleValue)
{
    debugLog("Sample taken, mode=%d, src=%d, value = %lf %lf %lf %lf\n", mode, extra, sampleValue.r, sampleValue.g,
             sampleValue.b, sampleValue.lum);
    if (!project)
        return;
    const int layer = project->currentLayer;
    processingParams_t &settings = project->layerSettings[layer];
    switch (mode) {
    case 1:
    case 2: {
        const levelsSample_t r =
            levelsAfterSample(mode == 1, sampleValue.lum, settings.blackPointValue, settings.whitePointValue);
        // A point picked by hand ends the automatic clipping, as "No clip"
        // does: the next pass would put its own points back at once, and the
        // sample would change nothing.
        settings.autoClipping = false;
        settings.blackPointValue = r.black;
        settings.whitePointValue = r.white;
        settings.precalculated = false;
        showLayerSettings(layer);
        history->doAddToHistory(mode == 1 ? tr("Black level sample taken") : tr("White level sample taken"));
        rerenderAfterChange();
        break;
    }
    case 3: {
        double temperature = 1.0, tint = 1.0;
        estimateTemperatureTint(sampleValue, temperature, tint);
        settings.temperature = temperature;
        settings.tint = tint;
        settings.precalculated = false;
        showLayerSettings(layer);
        history->doAddToHistory(tr("White balance sample taken"));
        rerenderAfterChange();
        // Presets that keep this panel's values show the new balance.
        if (panels.colorAdjustPanel && panels.colorAdjustPanel->isLocked())
            this->settings->invalidatePresets(true);
        break;
    }
    case 4:
    case 5:
    case 6:
        // The shadows, midtones or highlights sample of the sample/target panel.
        if (panels.sampleTargetBalancePanel)
            panels.sampleTargetBalancePanel->takeSample(mode, sampleValue);
        break;
    default:
        break;
    }
    toggleSampleMode(0);
}

QList<toolBox *> switchablePanels(const windowPanels &panels)
{
    QList<toolBox *> found;
    for (toolBox *panel : {static_cast<toolBox *>(panels.colorSaturationPanel),
                           static_cast<toolBox *>(panels.colorAdjustPanel), static_cast<toolBox *>(panels.vignettePanel)})
        if (panel)
            found << panel;
    return found;
}

void mainWindow::setMarkOverUnder(bool en1, bool en2)
{
    mainWorkspace *workspace = view->workspace();
    if (!workspace)
        return;
    mainViewState_t &state = workspace->canvas()->viewState();
    state.shadowWarning = en1;
    state.highlightWarning = en2;
    // The marks are drawn when the window is composed: the tone-mapped
    // window itself is unchanged, no pass is needed.
    workspace->redraw(false);
}

void mainWindow::rerenderAfterChange()
{
    view->refreshAfterChange();
}

void mainWindow::regenerateLayersThumbs()
{
    debugLog("%s\n", "mainWindow::regenerateLayersThumbs");
    if (layersToolWidget)
        layersToolWidget->updateThumbnails(true);
    debugLog("%s done\n", "mainWindow::regenerateLayersThumbs");
}

void mainWindow::showLayerSettings(int layer)
{
    if (!project || layer < 0 || layer >= LAYER_COUNT || !panels.toneMappingPanel)
        return;
    processingParams_t &settings = project->layerSettings[layer];
    if (this->settings->panelsView()) {
        this->settings->applySettingsToPanels(&settings, true);
    } else {
        // Each panel shows the record with its signals blocked: nothing is
        // announced, and the record stays as it is.
        panels.toneCurvePanel->showCurves(settings);
        panels.toneMappingPanel->showRecord(settings);
        panels.colorSaturationPanel->showRecord(settings);
        panels.colorAdjustPanel->showRecord(settings);
        panels.vignettePanel->showRecord(settings);
        panels.histogramPanel->showRecord(settings);
    }
    setToneMappingControlsEnabled();
}

void mainWindow::connectHistoryAndTools()
{
    connect(history.get(), &windowHistory::rerenderRequested, view.get(), &windowView::refreshAfterChange);
    // The panels always show the layer they edit: after a layer switch, an
    // undo or redo, and a sample that changed the record.
    connect(history.get(), &windowHistory::layerSettingsRestored, this, &mainWindow::showLayerSettings);
    connectPanelGroups();
    if (panels.toneMappingPanel) {
        connect(panels.toneMappingPanel, &tonemappingGroup::newToHistory, history.get(), &windowHistory::newToHistory);
        connect(panels.colorSaturationPanel, &colorSaturationGroup::newToHistory, history.get(), &windowHistory::newToHistory);
        connect(panels.colorAdjustPanel, &colorAdjustGroup::newToHistory, history.get(), &windowHistory::newToHistory);
        connect(panels.vignettePanel, &vignetteGroup::newToHistory, history.get(), &windowHistory::newToHistory);
        connect(panels.toneCurvePanel, &toneCurveGroup::newToHistory, history.get(), &windowHistory::newToHistory);
        connect(panels.histogramPanel, &histogramGroup::newToHistory, history.get(), &windowHistory::newToHistory);
        // A slider reset by a double-click, or a run of key steps, replaces
        // the entry its first click or step made.
        windowHistory *h = history.get();
        connect(panels.toneMappingPanel, &tonemappingGroup::removeLastFromHistory, h, &windowHistory::removeLastFromHistory);
        connect(panels.colorSaturationPanel, &colorSaturationGroup::removeLastFromHistory, h,
                &windowHistory::removeLastFromHistory);
        connect(panels.colorAdjustPanel, &colorAdjustGroup::removeLastFromHistory, h, &windowHistory::removeLastFromHistory);
        connect(panels.vignettePanel, &vignetteGroup::removeLastFromHistory, h, &windowHistory::removeLastFromHistory);
        connect(panels.histogramPanel, &histogramGroup::removeLastFromHistory, h, &windowHistory::removeLastFromHistory);
    }
    if (layersToolWidget) {
        connect(layersToolWidget, &layersTool::historyStartRequested, history.get(),
                [this] { history->doAddToHistory(tr("START"), -1, true, false); });
        connect(layersToolWidget, &layersTool::historyClearRequested, history.get(),
                qOverload<int>(&windowHistory::clearHistory));
        connect(layersToolWidget, &layersTool::maskUndoStepRequested, history.get(), &windowHistory::addMaskUndoStep);
        connect(layersToolWidget, &layersTool::layerStepRequested, history.get(),
                &windowHistory::addLayerMaskUndoStep);
        // A run of key steps on a layer's opacity, or its reset by a
        // double-click, replaces the entry its first step or click made.
        connect(layersToolWidget, &layersTool::historyRemoveLastRequested, history.get(),
                &windowHistory::removeLastFromHistory);
        connect(layersToolWidget, &layersTool::layerSettingsToShow, this, &mainWindow::showLayerSettings);
        // A value typed into a box and not entered yet (a slider's, the
        // Levels' clip percentages), or a curve point moved by a key still
        // held, belongs to the layer it was made in: it is entered there,
        // with its entry, before the switch, as a click on the layer's row
        // (which takes the focus) enters it. (A layer's key leaves the focus
        // where it is: the typed value was lost, or, shown live, stayed in
        // the layer's settings with no history entry, and the key's release
        // recorded the move in the next layer.)
        connect(layersToolWidget, &layersTool::layerSwitchStarting, this, [this] {
            enterTypedValue();
            if (panels.toneCurvePanel)
                panels.toneCurvePanel->editor()->finishKeyMoves();
            if (panels.colorSaturationPanel) {
                panels.colorSaturationPanel->hueSelective->finishKeyMove();
                panels.colorSaturationPanel->brightnessSelective->finishKeyMove();
            }
        });
    }
    // The eyedroppers of the levels, colour-adjustment and sample/target
    // panels choose what a click in the picture samples.
    if (panels.histogramPanel)
        connect(panels.histogramPanel->editor(), &histogramTool::sampleModeChanged, this,
                qOverload<int>(&mainWindow::toggleSampleMode));
    if (panels.colorAdjustPanel)
        connect(panels.colorAdjustPanel, &colorAdjustGroup::sampleModeChanged, this,
                qOverload<int>(&mainWindow::toggleSampleMode));
    if (panels.sampleTargetBalancePanel)
        connect(panels.sampleTargetBalancePanel, &sampleTargetBalanceGroup::sampleModeChanged, this,
                qOverload<int>(&mainWindow::toggleSampleMode));
    if (view->workspace()) {
        connect(view->workspace(), &mainWorkspace::cropApplied, transform.get(), &windowTransform::applyCropping);
        connect(view->workspace(), &mainWorkspace::cropAbandoned, transform.get(), [this] {
            if (transform->inCropMode())
                transform->toggleCropMode();
        });
        connect(view->workspace(), &mainWorkspace::sampleTaken, this, &mainWindow::sampleTakenSlot);
        // Escape in the picture ends sampling: the eyedropper comes up again.
        connect(view->workspace(), &mainWorkspace::sampleAbandoned, this, qOverload<>(&mainWindow::toggleSampleMode));
        connect(view->workspace(), &mainWorkspace::mouseMoved, this, &mainWindow::showSampleValues);
        connect(view->workspace(), &mainWorkspace::cropAngleChanged, transform.get(), &windowTransform::setCropAngle);
        connect(view->workspace(), &mainWorkspace::distortionValueChanged, transform.get(),
                &windowTransform::setDistortionValue);
        connect(view->workspace(), &mainWorkspace::perspectiveValueChanged, transform.get(),
                &windowTransform::setPerspectiveValue);
        // A finished stroke, fill or gradient: the thumbnails show the mask,
        // and the change becomes an undo step.
        connect(view->workspace(), &mainWorkspace::maskPaintingFinished, this, &mainWindow::regenerateLayersThumbs);
        connect(view->workspace(), &mainWorkspace::maskPaintingFinished, history.get(), &windowHistory::addMaskUndoStep);
    }
}

void mainWindow::enterTypedValue()
{
    if (auto *box = qobject_cast<QAbstractSpinBox *>(QApplication::focusWidget()))
        box->interpretText();
    slider::confirmFocusedTypedValue();
}
