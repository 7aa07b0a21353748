// mainWindow: the layers and crop tools under the image view, the panels of
// the "Tone mapping" and "Postprocessing" tabs and their connections (the view
// and what it shows are the view role, windowView.cpp); the split-view
// actions; switching between the three processing tabs.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowTransform.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/sharedFlags.h"
#include "app/startParams.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowView.h"
#include "panels/colorAdjustGroup.h"
#include "panels/colorSaturationGroup.h"
#include "panels/filterGroup.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/postProcessingControl.h"
#include "panels/sampleTargetBalanceGroup.h"
#include "panels/selectiveCurveTool.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "panels/tonemappingGroup.h"
#include "panels/vignetteGroup.h"
#include "mainwindow/windowPreview.h"
#include "project/processingProject.h"
#include "views/cropTool.h"
#include "views/layersTool.h"
#include "views/mainWorkspace.h"
#include "views/navigator.h"
#include "widgets/myQTabWidget.h"
#include "widgets/styledMessageBox.h"
#include "widgets/zoomWidget.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollArea>
#include <QShortcut>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <functional>

namespace {

// The keys of the mask tools (tool, brush size and style) are
// application-wide, so they work wherever the focus is while a mask is
// painted. They are on only while the layers tool is shown: elsewhere the
// letters stay with the widgets that use them (the presets list jumps to a
// preset by its initial). While the window's controls are off (a turn or
// another long job runs) they wait with the tool's buttons: a tool or brush
// chosen then redrew the masks the job is working on.
//
// While a popup is open (a menu, a layer's context menu, a combo box's
// list) these keys and the layers' keys (Alt and the row's digit, also
// application-wide) belong to the popup: Qt matches an application-wide
// shortcut behind a popup, and a layer or tool changed behind an open menu
// left the menu acting on what the person no longer saw.
class maskToolKeys : public QObject
{
public:
    maskToolKeys(mainWindow *window, layersTool *tool) : QObject(window), tool(tool)
    {
        qApp->installEventFilter(this);
        const struct {
            const char *key;
            void (layersTool::*slot)();
        } keys[] = {
            {"]", &layersTool::incBrushSize},       {"=", &layersTool::incBrushSize},
            {"+", &layersTool::incBrushSize},       {"[", &layersTool::decBrushSize},
            {"-", &layersTool::decBrushSize},       {"Shift+[", &layersTool::incBrushStyle},
            {"Shift+]", &layersTool::decBrushStyle}, {"H", &layersTool::setBucket},
            {"B", &layersTool::setBrush},           {"E", &layersTool::setEraser},
            {"G", &layersTool::setGradient},
        };
        for (const auto &k : keys) {
            auto *shortcut = new QShortcut(QKeySequence(QString::fromLatin1(k.key)), window);
            shortcut->setObjectName(QStringLiteral("maskToolKey"));
            shortcut->setContext(Qt::ApplicationShortcut);
            connect(shortcut, &QShortcut::activated, tool, k.slot);
            shortcuts << shortcut;
        }
        tool->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShortcutOverride && QApplication::activePopupWidget()
            && isLayerKey(static_cast<QKeyEvent *>(event))) {
            // Taken as the popup's own key: it reaches the popup as a key
            // press, and no shortcut acts on it.
            event->accept();
            return true;
        }
        if (watched == tool
            && (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent
                || event->type() == QEvent::EnabledChange))
            follow();
        return QObject::eventFilter(watched, event);
    }

private:
    void follow()
    {
        const bool on = !tool->isHidden() && tool->isEnabled();
        for (QShortcut *shortcut : shortcuts)
            shortcut->setEnabled(on);
    }

    // Whether the key is one of the mask tool keys or a layer row's key.
    // The keypad's flag is left out (the digits may come from the keypad),
    // and the key is also tried without Shift ("+" comes with Shift on most
    // keyboards).
    bool isLayerKey(const QKeyEvent *key) const
    {
        const int code = key->key();
        if (code == 0 || code == Qt::Key_unknown)
            return false;
        const Qt::KeyboardModifiers mods =
            key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        const QKeySequence typed[] = {QKeySequence(code | int(mods)),
                                      QKeySequence(code | int(mods & ~Qt::ShiftModifier))};
        for (const QKeySequence &k : typed) {
            for (QShortcut *shortcut : shortcuts)
                if (shortcut->isEnabled() && shortcut->key() == k)
                    return true;
            for (int i = 0; i < LAYER_ROW_COUNT; ++i)
                if (QAction *row = tool->rowAction(i); row && row->shortcut() == k)
                    return true;
        }
        return false;
    }

    layersTool *tool;
    QList<QShortcut *> shortcuts;
};

// The split mode a mode action stands for: its place in the group's order.
int splitModeOf(QAction *action, QAction *const acts[5])
{
    for (int i = 0; i < 5; ++i)
        if (acts[i] == action)
            return i;
    return -1;
}

// Shares of the Tone mapping tab's visible height that the tone curve and the
// histogram may take at most. Drawn as high as wide (the curve) and 0.4 times
// as wide (the histogram), on a 768-pixel screen the two filled the column
// and every tone-mapping slider lay below its edge.
constexpr double CURVE_HEIGHT_SHARE = 0.40;
constexpr double HISTOGRAM_HEIGHT_SHARE = 0.16;

// Calls back whenever the watched widget (the tab's scroll viewport) is
// resized.
class resizeWatcher : public QObject
{
public:
    resizeWatcher(QWidget *watched, std::function<void(int height)> onResize)
        : QObject(watched), callback(std::move(onResize))
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            callback(static_cast<QWidget *>(watched)->height());
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(int)> callback;
};

} // namespace

void mainWindow::fitPanelCanvases(int visibleHeight)
{
    if (!panels.toneCurvePanel || !panels.histogramPanel || visibleHeight <= 0)
        return;
    const int curve = int(visibleHeight * CURVE_HEIGHT_SHARE);
    for (int c = 0; c < 4; ++c)
        if (toneCurveToolArea *canvas = panels.toneCurvePanel->editor()->canvas(c))
            canvas->setHeightLimit(curve);
    panels.histogramPanel->editor()->canvas()->setHeightLimit(int(visibleHeight * HISTOGRAM_HEIGHT_SHARE));
}

void mainWindow::buildViews()
{
    // Central area: the image view (and the navigator), then the layers tool
    // and the crop tool (both shown only in their modes).
    view->buildViews(centralSlot, navigatorSlot);
    mainWorkspace *workspace = view->workspace();
    layersToolWidget = new layersTool(project, workspace, this);
    layersToolWidget->setObjectName("layersTool");
    layersToolWidget->updateToolIcons();
    layersToolWidget->paintModeToggle();
    layersToolWidget->hide();
    new maskToolKeys(this, layersToolWidget);
    centralSlot->addWidget(layersToolWidget);
    // The Layers menu lists the tool's layer selection ("Base image", then
    // each layer, shown while it exists) after its separator.
    if (layersMenu)
        for (int i = 0; i < LAYER_ROW_COUNT; ++i)
            layersMenu->addAction(layersToolWidget->rowAction(i));
    transform->buildCropTool(workspace, centralWidget(), centralSlot);

    panels.toneCurvePanel = new toneCurveGroup(project, tr("Tone curve"));
    panels.histogramPanel = new histogramGroup(project, tr("Histogram, black && white point"));
    panels.toneMappingPanel = new tonemappingGroup(project, tr("Tone mapping"));
    panels.colorSaturationPanel = new colorSaturationGroup(project, tr("Color saturation"));
    panels.colorAdjustPanel = new colorAdjustGroup(project, tr("Color adjustment"));
    panels.vignettePanel = new vignetteGroup(project, tr("Vignette"));
    for (toolBox *panel : toneMappingPanels())
        toneMappingSlot->addWidget(panel);
    if (auto *page = qobject_cast<QScrollArea *>(toneMappingPage)) {
        new resizeWatcher(page->viewport(), [this](int height) { fitPanelCanvases(height); });
        fitPanelCanvases(page->viewport()->height());
    }

    panels.gaussianBlurPanel = new gaussianBlurGroup(tr("Gaussian blur"));
    panels.sharpenPanel = new sharpenGroup(tr("Unsharp mask"));
    panels.medianFilterPanel = new medianFilterGroup(tr("Median filter"));
    panels.bilateralFilterPanel = new bilateralFilterGroup(tr("Bilateral filter"));
    panels.sampleTargetBalancePanel = new sampleTargetBalanceGroup(tr("Sample/target balance"));
    panels.sampleTargetBalancePanel->setDisplayProject(project);
    panels.postProcessing = new postProcessingControl(project, this);
    for (toolBox *panel : postProcessingPanels()) {
        postProcessingSlot->addWidget(panel);
        panels.postProcessing->addPanel(static_cast<filterGroup *>(panel));
    }

    // Every panel copies its controls into the base layer's record once, so
    // that record, tables and panels agree from the start.
    copyPanelsIntoRecord(panels);
    // The panels made their control connections themselves; connecting them
    // again would announce every change twice (two passes, two history rows).

    connectPanels();
    view->syncViewState(false);
}

// The views free the project's view buffers when they go: they go first.
void mainWindow::destroyViews()
{
    delete layersToolWidget;
    layersToolWidget = nullptr;
    if (transform)
        transform->destroyCropTool();
    view->destroyViews();
}

QList<toolBox *> mainWindow::toneMappingPanels() const
{
    return {panels.toneCurvePanel, panels.histogramPanel, panels.toneMappingPanel, panels.colorSaturationPanel, panels.colorAdjustPanel, panels.vignettePanel};
}

QList<toolBox *> mainWindow::postProcessingPanels() const
{
    return {panels.gaussianBlurPanel, panels.sharpenPanel, panels.medianFilterPanel, panels.bilateralFilterPanel, panels.sampleTargetBalancePanel};
}

void mainWindow::connectPanels()
{
    mainWorkspace *workspace = view->workspace();
    navigator *navigatorWidget = view->navigatorWidget();
    // View, zoom and tools.
    connect(workspace, &mainWorkspace::wheelChanged, zoom, &zoomWidget::incDecZoom);
    connect(zoom, &zoomWidget::zoomChanged, workspace, &mainWorkspace::setScale);
    connect(workspace, &mainWorkspace::imagesDropped, this, &mainWindow::addDroppedImages);
    connect(workspace, &mainWorkspace::clickedEmpty, this, [this] { photos->addImages(); });
    connect(rightTab, &myQTabWidget::mouseHover, workspace, &mainWorkspace::showLayerMasks);
    connect(leftTab, &myQTabWidget::mouseHover, workspace, &mainWorkspace::showLayerMasks);
    connect(layersToolWidget, &layersTool::currentLayerChanged, workspace, &mainWorkspace::currentLayerChangedSlot);
    // A layer chosen, switched on or off or given another opacity: every
    // layer is drawn again (one switched on was not drawn while it was off).
    connect(layersToolWidget, &layersTool::toneMappingRequested, this,
            [this] { preview->doToneMapping(layersToolWidget, true, false, true); });
    connect(layersToolWidget, &layersTool::layerRemoved, preview.get(), &windowPreview::layerRemoved);
    connect(layersToolWidget, &layersTool::controlsRefreshRequested, this, [this] { setControlsEnabled(uiEnabled); });

    // Navigator.
    connect(workspace, &mainWorkspace::viewportChanged, navigatorWidget, &navigator::setRect);
    connect(navigatorWidget, &navigator::viewportSet, workspace, [workspace](QRect r) { workspace->setViewport(r); });
    // The workspace moves the view on its own wheelMoved (a second connection
    // here zoomed two steps a notch).
    connect(navigatorWidget, &navigator::wheelMoved, workspace, &mainWorkspace::wheelMoved);

    // Tone-mapping tab: every change asks for a preview pass.
    windowPreview *pv = preview.get();
    connect(panels.toneMappingPanel, &tonemappingGroup::paramsChanged, pv, [pv](QObject *s) { pv->doToneMapping(s); });
    connect(panels.colorSaturationPanel, &colorSaturationGroup::paramsChanged, pv, [pv](QObject *s) { pv->doToneMapping(s); });
    connect(panels.colorAdjustPanel, &colorAdjustGroup::paramsChanged, pv, [pv](QObject *s) { pv->doToneMapping(s); });
    connect(panels.vignettePanel, &vignetteGroup::paramsChanged, pv, [pv](QObject *s) { pv->doToneMapping(s); });
    connect(panels.toneCurvePanel, &toneCurveGroup::curvesModified, pv, [pv](QObject *s) { pv->doToneMapping(s); });
    connect(panels.histogramPanel, &histogramGroup::histogramPointsMoved, pv, [pv](QObject *s) { pv->doToneMapping(s); });
    for (toolBox *panel : {static_cast<toolBox *>(panels.colorSaturationPanel), static_cast<toolBox *>(panels.colorAdjustPanel),
                           static_cast<toolBox *>(panels.vignettePanel)})
        connect(panel, &toolBox::visibilityToggled, pv, [pv](QObject *s) { pv->doToneMappingVisibility(s); });
    connect(panels.histogramPanel, &histogramGroup::histogramPointsMovedWithData, panels.toneCurvePanel->editor(),
            &toneCurveTool::setWBpoints);
    connect(panels.histogramPanel, &histogramGroup::toggleMarkOverUnder, this, &mainWindow::setMarkOverUnder);
    // The padlock's click toggles: automatic clipping that is already off
    // (a clip of 0 typed with the padlock open) must not be switched on.
    connect(project, &processingProject::disableAutoClipping, panels.histogramPanel->editor(), [this] {
        if (panels.histogramPanel->editor()->isLocked())
            panels.histogramPanel->editor()->lockClicked();
    });
    connect(panels.toneMappingPanel->localContrast, &QCheckBox::stateChanged, this, &mainWindow::setToneMappingControlsEnabled);
    connect(panels.toneMappingPanel->mask, &QCheckBox::stateChanged, this, &mainWindow::setToneMappingControlsEnabled);
    // From the start, not only after the first change of a switch.
    setToneMappingControlsEnabled();
    connect(workspace, &mainWorkspace::mouseMoved, this, [this](bool inImg, rgbDouble_t v, rgbDouble_t) {
        panels.toneCurvePanel->editor()->setSampleValue(inImg, v);
        panels.histogramPanel->editor()->setSampleValue(inImg, v);
        panels.colorSaturationPanel->hueSelective->setSampleValue(inImg, v);
        panels.colorSaturationPanel->brightnessSelective->setSampleValue(inImg, v);
    });

    // Postprocessing tab.
    connect(panels.postProcessing, &postProcessingControl::windowLocked, this, [this](bool locked) {
        setControlsEnabled(!locked);
    });
    connect(panels.postProcessing, &postProcessingControl::progressStarted, this,
            [this](qint64 total, QString) { startProgress(uint64_t(std::max<qint64>(1, total)), false); });
    connect(panels.postProcessing, &postProcessingControl::progressFinished, this, &mainWindow::finishProgress);
    connect(panels.postProcessing, &postProcessingControl::imageChanged, this, [this] {
        if (preview->postProcessingPreparing())
            return;
        // A filter (or its undo) changed the result: a save before it
        // no longer holds it.
        resultSaved = false;
        view->showPostProcessingResult();
    });
    connect(panels.postProcessing, &postProcessingControl::finished, this, [this](bool success) {
        if (preview->postProcessingPreparing())
            preview->prepareForPostProcessingFinished(success);
        // A close that waited for the pass goes on now.
        closeIfSaveEnded(false);
    });
}

void mainWindow::applyViewControlStates(const controlStates_t &c)
{
    mainWorkspace *workspace = view->workspace();
    if (!workspace)
        return;
    const bool layersShown = c.layersToolVisible && project->layersOn;
    layersToolWidget->setVisible(layersShown);
    layersToolWidget->setEnabled(c.layersToolEnabled);
    for (int i = 0; i < LAYER_ROW_COUNT; ++i)
        layersToolWidget->rowAction(i)->setEnabled(c.layerSelection);
    layersToolWidget->setToneMappingTabCurrent(rightTab->currentIndex() == 1);
    transform->cropToolWidget()->setEnabled(c.cropToolEnabled);
    workspace->setPaintMode(project->layersOn, c.maskPainting);
    panels.vignettePanel->setEnabled(c.vignettePanel);
    view->syncViewState(false);
}

void mainWindow::splitViewModeChange()
{
    QAction *origin = qobject_cast<QAction *>(sender());
    // The actions are checked once while the window is being built.
    mainWorkspace *workspace = view->workspace();
    if (!workspace)
        return;
    if (origin == splitAct || !origin) {
        // The tool-bar button turns the split off, or back on in the last mode.
        if (splitModeActs[0]->isChecked()) {
            int last = optionsInstance ? optionsInstance->misc.splitViewMode : 1;
            if (last < 1 || last > 4)
                last = 1;
            splitModeActs[last]->setChecked(true);
        } else {
            splitModeActs[0]->setChecked(true);
        }
        splitAct->setChecked(!splitModeActs[0]->isChecked());
        return;
    }
    const int mode = splitModeOf(origin, splitModeActs);
    if (mode < 0 || !origin->isChecked())
        return;
    if (mode > 0 && optionsInstance)
        optionsInstance->misc.splitViewMode = mode;
    {
        const QSignalBlocker block(splitAct);
        splitAct->setChecked(mode != 0);
    }
    showingBefore = false;
    setControlsEnabled(true);
    if (workspace) {
        workspace->canvas()->viewState().splitMode = mode;
        view->syncViewState(true);
    }
}

void mainWindow::leftTabChanged(int n)
{
    // The navigator gets a fresh picture.
    if (n == 2)
        preview->doToneMapping(nullptr, false, false, true);
}

// ---------------------------------------------------------------------------
// the processing tabs

void mainWindow::selectCurrentImageAfterReturn()
{
    if (project->hdrState.hdrPresent && project->hdrImage.levelCount > 0) {
        view->showImageInView(windowPhotos::HDR_ITEM_ID, true);
        return;
    }
    for (imageItem *row : photos->imageItems())
        if (reinterpret_cast<QObject *>(row)->property("imageItemSelected").toBool()) {
            view->showImageInView(reinterpret_cast<QObject *>(row)->property("id").toInt(), true);
            return;
        }
    if (!project->photos.isEmpty())
        view->showImageInView(project->photos.first().id, true);
}

void mainWindow::rightTabChanged(int n)
{
    static const char *names[3] = {QT_TR_NOOP("Generate HDR"), QT_TR_NOOP("Tone mapping"),
                                   QT_TR_NOOP("Postprocessing")};
    for (int i = 0; i < rightTab->count() && i < 3; ++i)
        rightTab->setTabText(i, i == n ? QString("   %1: %2   ").arg(i + 1).arg(tr(names[i]))
                                       : QString("   %1   ").arg(i + 1));
    if (!view->workspace()) {
        previousRightTab = n;
        setControlsEnabled(uiEnabled);
        return;
    }
    const int previous = previousRightTab;
    bool handled = false;
    bool leftFilteredResult = false;
    if (project->prepared && n != previous) {
        if ((n == 0 || n == 1) && preview->preparedForPostProcessing) {
            if (styledMessageBox::show(this, styledMessageBox::Confirmation,
                                       tr("Returning to previous step will reset the already applied filtering. "
                                          "Do you really want to return?"),
                                       styledMessageBox::Yes | styledMessageBox::No)
                != styledMessageBox::Yes) {
                const QSignalBlocker block(rightTab);
                rightTab->setCurrentIndex(previous);
                rightTabChanged(previous);
                return;
            }
            view->leaveFilteredResult();
            selectCurrentImageAfterReturn();
            leftFilteredResult = true;
        } else if (n == 2) {
            if (styledMessageBox::show(this, styledMessageBox::Confirmation,
                                       tr("Before starting to work with the filters, the photo must be tone mapped "
                                          "at full resolution. Do you want to do it now?"),
                                       styledMessageBox::Yes | styledMessageBox::No)
                != styledMessageBox::Yes) {
                const QSignalBlocker block(rightTab);
                rightTab->setCurrentIndex(previous);
                rightTabChanged(previous);
                return;
            }
            preview->preparePostProcessing();
            handled = true;
        }
    }
    if (!handled) {
        if (n == 0 && previous != 0)
            selectCurrentImageAfterReturn();
        if (n == 0) {
            setControlsEnabled(true);
            if (previous == 2 && preview->preparedForPostProcessing)
                photos->showBeforeSlot();
            preview->preparedForPostProcessing = false;
            view->leaveFilteredResult();
        } else if (n == 1) {
            setControlsEnabled(true);
            preview->preparedForPostProcessing = false;
            view->leaveFilteredResult();
            const bool hasHdr = project->hdrImage.levelCount > 0 && project->hdrImage.levels[0].data
                                && (project->hdrState.readyForToneMapping()
                                    || (!project->photos.isEmpty() && project->photos.first().isFloat));
            // The tab asks for what is missing: the preparation of a merged
            // image, else the merge itself. When the preparation switches to
            // this tab on its own, nothing more is asked (the dialog would
            // open again over the image it has just handed over).
            if (!preview->toneMappingPreparing() && !project->prepared) {
                if (hasHdr) {
                    previousRightTab = n;
                    preview->toneMappingPrepare();
                } else if (!project->photos.isEmpty() && !project->photos.first().isFloat) {
                    previousRightTab = n;
                    showGenerateHDR(false);
                }
            }
        } else {
            setControlsEnabled(true);
        }
    }
    // An eyedropper belongs to a panel of the tab it was pressed on: left
    // pressed, the next click on the picture of another tab would take a
    // sample into a panel out of sight (a black point or a white balance of
    // the tone mapping from the filtered result, with a history row).
    if (n != previous && sampleMode != 0)
        toggleSampleMode(0);
    previousRightTab = n;
    setControlsEnabled(uiEnabled);
    view->syncViewState(true);
    // The view's window was the full-size result's: the preview is rendered
    // again for the image shown now (else it stays black or stale).
    if (leftFilteredResult)
        rerenderAfterChange();
}

void mainWindow::showResultSlot()
{
    showingBefore = false;
    setControlsEnabled(true);
}
