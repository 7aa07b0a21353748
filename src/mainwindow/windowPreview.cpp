// windowPreview: the tone-mapping flow of the main window. Every change of a
// tone-mapping control ends in doToneMapping, which renders the preview of
// one layer or of every enabled layer over a snapshot of the layer records:
// on a background job when a control asked, on the calling thread when code
// asked; either way doToneMappingFinished applies its result. One pass runs
// at a time; a request arriving while a pass runs is kept (one request,
// merged with later ones) and run when the pass ends, so the picture always
// ends up matching the settings: after a pass at most one more runs, with
// the latest values.
//
// Also here: the preparation of a new HDR image for tone mapping and the
// start and end of the full-size tone mapping the Postprocessing tab's
// filters work on.

#include "mainwindow/windowPreview.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/sharedFlags.h"
#include "app/startParams.h"
#include "documents/presetThumbWorker.h"
#include "mainwindow/windowFrame.h"
#include "mainwindow/windowPanels.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowSettings.h"
#include "mainwindow/windowView.h"
#include "panels/colorAdjustGroup.h"
#include "panels/colorSaturationGroup.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/postProcessingControl.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "panels/tonemappingGroup.h"
#include "panels/vignetteGroup.h"
#include "project/previewSnapshot.h"
#include "project/processingProject.h"
#include "project/toneMappingPreprocessWorker.h"
#include "project/toneMappingTables.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "views/navigator.h"
#include "widgets/myDockWidget.h"
#include "widgets/myQTabWidget.h"
#include "widgets/styledMessageBox.h"
#include "widgets/spinner.h"
#include "widgets/zoomWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

bool liveToneMapping()
{
    return optionsInstance && optionsInstance->performance.liveToneMapping;
}

// Whether o is w or one of w's controls.
bool isPartOf(const QObject *o, const QObject *w)
{
    for (; o; o = o->parent())
        if (o == w)
            return true;
    return false;
}

// Shows a clip percentage in its box unless the box shows it already. The
// box takes typed digits only at Enter: setting the same value again would
// replace the digits being typed at the end of every pass.
void showClipPercentage(QDoubleSpinBox *box, double value)
{
    if (box->textFromValue(box->value()) != box->textFromValue(value))
        box->setValue(value);
}

} // namespace

windowPreview::windowPreview(windowFrame &frame, windowRoles &roles, const windowPanels &panels)
    : window(frame), roles(roles), panels(panels), snapshot(std::make_shared<previewSnapshot_t>())
{
    setObjectName("preview");
}

windowPreview::~windowPreview()
{
    stopToneMappingWorkers();
}

bool windowPreview::isRunning() const
{
    return previewJob && previewJob->isRunning();
}

// The worker marks the project prepared as it ends; until the window has
// taken its result (set up the base layer's tables, the view) the picture is
// still being prepared.
bool windowPreview::hasImageToToneMap() const
{
    const processingProject *project = window.project;
    return project && !preparing && project->prepared && project->hdrImage.levelCount > 0 && project->hdrImage.levels[0].data
           && project->layerExists[0];
}

// ---------------------------------------------------------------------------
// preview passes

void windowPreview::keepRequest(QObject *trueSender, bool preset, bool visibility, bool all)
{
    // Kept, not dropped: the last state is rendered once the work ends.
    toneMappingRequest_t &p = pendingRequest;
    if (!p.waiting) {
        p = toneMappingRequest_t();
        p.waiting = true;
        p.sender = trueSender;
    } else if (trueSender && p.sender != trueSender) {
        // Two different controls: every layer is rendered.
        p.all = true;
        p.sender = trueSender;
    }
    p.fromCode = p.fromCode || !trueSender;
    p.preset = p.preset || preset;
    p.visibility = p.visibility || visibility;
    p.all = p.all || all;
}

void windowPreview::runPendingRequest()
{
    if (!pendingRequest.waiting || isRunning() || preparing || preparingPostProcessing)
        return;
    const toneMappingRequest_t p = pendingRequest;
    pendingRequest = toneMappingRequest_t();
    QObject *s = p.fromCode || !p.sender ? nullptr : p.sender.data();
    doToneMapping(s, p.preset, p.visibility, p.all);
}

void windowPreview::updateLayerRecords()
{
    processingProject *project = window.project;
    // A layer whose settings were copied in (a new layer, a restored history
    // step or project) has tables that no longer match them: they are built
    // before any pass reads them (no pass runs now), keeping the layer's
    // panel switches as after a history step or a transform.
    for (int l = 0; l < LAYER_COUNT; ++l)
        if (project->layerExists[l] && !project->layerSettings[l].precalculated)
            rebuildLayerTables(project, &project->layerSettings[l]);

    // The visibility switches of the colour and vignette panels go into
    // every enabled layer's record.
    const bool saturationOn = panels.colorSaturationPanel->effectEnabled();
    const bool adjustOn = panels.colorAdjustPanel->effectEnabled();
    const bool vignetteOn = panels.vignettePanel->effectEnabled();
    for (int l = 0; l < LAYER_COUNT; ++l) {
        if (!project->layerExists[l] || !project->layerEnabled[l])
            continue;
        processingParams_t &p = project->layerSettings[l];
        if (p.saturationActive != saturationOn || p.colorAdjustActive != adjustOn) {
            p.saturationActive = saturationOn;
            p.colorAdjustActive = adjustOn;
            updateColorMatrix(&p);
        }
        if (p.vignetteEnabled != vignetteOn) {
            p.vignetteEnabled = vignetteOn;
            project->vignetteProfile(&p);
        }
    }
}

void windowPreview::layerStatistics()
{
    processingProject *project = window.project;
    updateLayerRecords();
    // The statistics pass runs over the smallest level; its picture goes to
    // a scratch buffer, as a preset thumbnail's does.
    const pyramidLevel_t &small = project->hdrImage.levels[project->hdrImage.levelCount - 1];
    std::vector<uint8_t> scratch(size_t(std::max(0, small.width)) * size_t(std::max(0, small.height)) * 3);
    previewPassOptions_t options;
    options.externalBuffer = scratch.data();
    options.step = livePreviewStep();
    bool disable = false;
    for (int l = 0; l < LAYER_COUNT; ++l)
        if (project->layerExists[l] && project->layerEnabled[l])
            disable = project->previewLayer(&project->layerSettings[l], options).disableAutoClipping || disable;
    if (disable)
        emit project->disableAutoClipping();
}

void windowPreview::doToneMapping(QObject *trueSender, bool preset, bool visibility, bool all)
{
    processingProject *project = window.project;
    mainWorkspace *workspace = roles.view->workspace();
    if (!hasImageToToneMap() || !workspace)
        return;
    if (isRunning() || preparing || preparingPostProcessing) {
        keepRequest(trueSender, preset, visibility, all);
        return;
    }
    ++toneMappingRequests;
    if (!liveToneMapping())
        beginPassCursor();

    // The vignette changes with the image's geometry: its panel renders every layer.
    if (!trueSender || isPartOf(trueSender, panels.vignettePanel))
        all = true;

    const int current = std::max(0, std::min(LAYER_COUNT - 1, int(project->currentLayer)));
    // Editing a layer switches it on. The layers tool's own requests (a
    // layer chosen, added, switched on or off) are no edit: a layer switched
    // off before its first edit stays off until that edit.
    if (trueSender && current > 0 && !layerTouched[current] && project->layerExists[current]
        && !isPartOf(trueSender, window.layersToolWidget)) {
        layerTouched[current] = true;
        // Its box ticked and the layer on: the pass below draws it.
        if (window.layersToolWidget)
            window.layersToolWidget->switchOn(current);
    }

    updateLayerRecords();

    // The pass reads the view's window buffers: they must match the view.
    if (!project->view.ready) {
        mainImageArea *area = workspace->canvas();
        area->renderView(false, false, true);
        area->layWaitingGradientAgain();
    }

    previewPassOptions_t options;
    options.step = livePreviewStep();
    // The navigator's overview is the statistics pass's output of the base layer.
    options.overview = project->displayBuffer && (all || current == 0);

    const bool keepPreset = preset || visibility;
    const bool updateLevels = !isPartOf(trueSender, panels.histogramPanel);
    bool render[LAYER_COUNT] = {};
    for (int l = 0; l < LAYER_COUNT; ++l)
        render[l] = project->layerExists[l] && (all ? project->layerEnabled[l] != 0 : l == current);
    // The pass works on a copy of the records, applied when it has ended.
    snapshot->take(*project, render);
    pass = runningPass_t{keepPreset, updateLevels, current};
    const previewTargets_t targets = project->previewTargets();
    const processingProject *source = project;
    if (!trueSender) {
        // Asked by code: run now, on this thread.
        const std::atomic<bool> stop{false};
        doToneMappingFinished(snapshot->run(*source, targets, options, stop));
        return;
    }

    // Asked by a control: run on the job; the panels may change the records
    // meanwhile.
    if (!previewJob) {
        previewJob = std::make_unique<backgroundJob>();
        // A pass per slider step: one thread serves them all.
        previewJob->setKeepThread(true);
        connect(previewJob.get(), &backgroundJob::finished, this, &windowPreview::doToneMappingFinished);
    }
    roles.view->workspace()->setPreviewPassRunning(true);
    const std::shared_ptr<previewSnapshot_t> copy = snapshot;
    previewJob->start([source, targets, copy, options](const std::atomic<bool> &stop) {
        return copy->run(*source, targets, options, stop);
    });
}

void windowPreview::doToneMappingFinished(jobResult_t result)
{
    processingProject *project = window.project;
    if (roles.view->workspace())
        roles.view->workspace()->setPreviewPassRunning(false);
    if (!result.done() || !project) {
        // A stopped pass changed no record; whatever waits is rendered anew.
        endPassCursor();
        runPendingRequest();
        return;
    }
    // The picture was rendered anew: a result saved before is no longer
    // known to be this one, and closing asks again.
    window.resultSaved = false;
    if (snapshot->applyTo(*project))
        emit project->disableAutoClipping();
    finishPreviewPass(pass.keepPreset, pass.updateLevels, pass.currentLayer);
}

// Each pass takes back the busy cursor it set, and no other: the live
// tone-mapping option may change while a pass runs, and a cursor set by
// another part of the program stays.
void windowPreview::beginPassCursor()
{
    if (passCursorSet)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    passCursorSet = true;
}

void windowPreview::endPassCursor()
{
    if (!passCursorSet)
        return;
    passCursorSet = false;
    QApplication::restoreOverrideCursor();
}

void windowPreview::beginPrepareCursor()
{
    if (prepareCursorSet)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    prepareCursorSet = true;
}

void windowPreview::endPrepareCursor()
{
    if (!prepareCursorSet)
        return;
    prepareCursorSet = false;
    QApplication::restoreOverrideCursor();
}

void windowPreview::finishPreviewPass(bool keepPreset, bool updateLevels, int currentLayer)
{
    Q_UNUSED(keepPreset); // the preset selection follows with the presets
    processingProject *project = window.project;
    mainWorkspace *workspace = roles.view->workspace();
    if (updateLevels && currentLayer >= 0 && currentLayer < LAYER_COUNT) {
        // The automatic clip points of the pass go to the levels panel. Each
        // panel redraws its whole picture: when the histograms follow, their
        // redraw shows the new points too, so the points alone draw nothing.
        const bool histogramsFollow = histogramLayer() != nullptr;
        const processingParams_t &p = project->layerSettings[currentLayer];
        histogramTool *levels = panels.histogramPanel->editor();
        {
            const QSignalBlocker b1(panels.histogramPanel), b2(levels), b3(levels->blackClipSpinBox()),
                b4(levels->whiteClipSpinBox());
            levels->setClipPoints(false, p.blackPointValue, p.whitePointValue, !histogramsFollow);
            showClipPercentage(levels->blackClipSpinBox(), p.blackPoint);
            showClipPercentage(levels->whiteClipSpinBox(), p.whitePoint);
        }
        if (histogramsFollow)
            panels.toneCurvePanel->editor()->placeWBpoints(p.blackPointValue, p.whitePointValue);
        else
            panels.toneCurvePanel->editor()->setWBpoints(p.blackPointValue, p.whitePointValue);
    }
    updateHistogramPanels();
    endPassCursor();

    ++toneMappingPasses;
    workspace->redraw(false);
    navigator *nav = roles.view->navigatorWidget();
    if (nav && project->displayBuffer && project->hdrImage.levelCount > 0 && !roles.view->showsFilteredResult()) {
        const pyramidLevel_t &small = project->hdrImage.levels[project->hdrImage.levelCount - 1];
        if (small.width > 0 && small.height > 0)
            nav->setImage(project->displayBuffer, small.width, small.height, project->width);
        nav->setRect(workspace->imageRect());
    }
    if (optionsInstance && optionsInstance->performance.resample > 1 && liveToneMapping())
        workspace->redrawTimer().start(350);

    // The changes made while the pass ran wait in the one kept request,
    // which now renders them all in one pass.
    runPendingRequest();
}

const processingParams_t *windowPreview::histogramLayer() const
{
    const processingProject *project = window.project;
    if (!project)
        return nullptr;
    const int l = std::max(0, std::min(LAYER_COUNT - 1, int(project->currentLayer)));
    const processingParams_t &p = project->layerSettings[l];
    if (!p.histograms[0] || !p.histograms[1] || !p.histograms[2] || !p.histograms[3])
        return nullptr;
    return &p;
}

void windowPreview::updateHistogramPanels()
{
    const processingParams_t *layer = histogramLayer();
    if (!layer)
        return;
    const processingParams_t &p = *layer;
    const quint32 *const counts[4] = {p.histograms[0], p.histograms[1], p.histograms[2], p.histograms[3]};
    const QSignalBlocker b1(panels.histogramPanel), b2(panels.toneCurvePanel);
    panels.histogramPanel->editor()->setHistograms(counts, PP_HISTOGRAM_SIZE);
    panels.toneCurvePanel->editor()->setHistograms(counts, PP_HISTOGRAM_SIZE);
}

void windowPreview::waitForPass()
{
    if (previewJob && previewJob->isRunning())
        previewJob->wait(-1);
}

void windowPreview::stopToneMappingWorkers()
{
    const bool aborting = abortBackgroundFlag.load();
    abortBackgroundFlag = true;
    pendingRequest = toneMappingRequest_t();
    if (isRunning()) {
        // The pass is dropped with its job: its result is never applied.
        previewJob->stop();
        previewJob.reset();
        if (roles.view->workspace())
            roles.view->workspace()->setPreviewPassRunning(false);
        endPassCursor();
    }
    if (prepareJob && prepareJob->isRunning()) {
        prepareJob->stop();
        prepareJob.reset();
        preparing = false;
        window.finishProgress();
    }
    // A pass or preparation whose end was still queued (the job had ended,
    // its end not yet taken in) never comes to it now: its busy cursor goes
    // here, not with the application.
    endPassCursor();
    endPrepareCursor();
    // Work started ahead ends at the flag (maps) or is waited for (the
    // detail, which the full-size tone mapping then computes anew); the
    // maps' result stays for the preparation.
    if (window.project)
        window.project->dropDetailAhead();
    if (panels.postProcessing)
        panels.postProcessing->waitForWorker();
    preparingPostProcessing = false;
    abortBackgroundFlag = aborting;
}

void windowPreview::layerRemoved(int layer)
{
    // A layer added later in its place is a new layer, not yet edited.
    if (layer >= 0 && layer < LAYER_COUNT)
        layerTouched[layer] = false;
}

void windowPreview::viewCleared()
{
    preparedForPostProcessing = false;
    for (bool &t : layerTouched)
        t = false;
}

// ---------------------------------------------------------------------------
// preparation of a new HDR image

void windowPreview::toneMappingPrepare()
{
    processingProject *project = window.project;
    mainWorkspace *workspace = roles.view->workspace();
    if (!project || preparing || project->hdrImage.levelCount <= 0 || !project->hdrImage.levels[0].data)
        return;
    preparing = true;
    if (window.panoramaMark)
        window.panoramaMark->setVisible(project->panoramaMode);
    window.setControlsEnabled(false);
    beginPrepareCursor();
    workspace->showSpinner();
    project->localContrastReady = false;
    project->maskReady = false;
    project->prepared = false;
    window.startProgress(uint64_t(4) * uint64_t(project->width) + uint64_t(project->height), true);
    auto worker = std::make_shared<toneMappingPreprocessWorker>(project);
    // The automatic run tone-maps once, with settings fixed by now: the mask
    // luminance is computed only when they use it.
    if (startParams.autoProcess && !project->maskUsedByLayers())
        worker->setMaskWanted(false);
    if (!prepareJob) {
        prepareJob = std::make_unique<backgroundJob>();
        connect(prepareJob.get(), &backgroundJob::finished, this, &windowPreview::toneMappingPrepareFinished);
    }
    // The passes start before the window changes tab: the Tone mapping
    // tab's first show lays out its panels, which takes a while and needs
    // nothing the passes write. Its end, should it come during the events
    // processed below, waits until this returns.
    startingPreparation = true;
    prepareJob->start([worker](const std::atomic<bool> &) { return worker->run(); });
    {
        // The tab switch asks for nothing more while the preparation runs.
        const QSignalBlocker block(window.rightTab);
        window.rightTab->setCurrentIndex(1);
        window.rightTabChanged(window.rightTab->currentIndex());
    }
    window.leftDock->show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (zoomWidget *zoom = window.zoom) {
        const double fit = workspace->fitScale(project->width, project->height);
        zoom->setScaleValue(fit);
        if (fit > 100.0)
            zoom->set100();
        else
            zoom->setFit();
    }
    startingPreparation = false;
}

void windowPreview::toneMappingPrepareFinished(jobResult_t result)
{
    if (startingPreparation) {
        QMetaObject::invokeMethod(
            this, [this, result] { toneMappingPrepareFinished(result); }, Qt::QueuedConnection);
        return;
    }
    processingProject *project = window.project;
    mainWorkspace *workspace = roles.view->workspace();
    preparing = false;
    const bool ready = result.done();
    lastPreparationFailure = result.failed() ? result.message : QString();
    project->prepared = ready;
    if (ready) {
        project->layerExists[0] = 1;
        project->layerEnabled[0] = 1;
        // The base layer's tables follow its settings before the first pass.
        if (!project->layerSettings[0].precalculated)
            preparePresetTables(project, &project->layerSettings[0]);
        project->view.ready = false;
    }
    window.setControlsEnabled(true);
    workspace->busyIndicator()->hide();
    endPrepareCursor();
    window.finishProgress();
    if (ready && startParams.autoProcess) {
        // The automatic run saves at once: its full-size tone mapping needs
        // the histograms and automatic clip points of the first pass, not the
        // view's window, which nobody looks at. The save starts from here
        // rather than after a preview pass.
        layerStatistics();
    } else if (ready) {
        const bool hdrFile = !project->photos.isEmpty() && project->photos.first().isFloat;
        roles.view->showImageInView(hdrFile ? project->photos.first().id : windowPhotos::HDR_ITEM_ID, true);
        roles.view->syncViewState(true);
        doToneMapping(nullptr, true, false, true);
        // A batch task's settings come next: no preset thumbnails for it.
        if (!startParams.autoProcess && !project->batchRunning)
            roles.settings->invalidatePresets(true, false);
    } else {
        const QSignalBlocker block(window.rightTab);
        window.rightTab->setCurrentIndex(0);
        window.rightTabChanged(0);
        // A preparation that ran out of memory says so; a break needs no word.
        if (!lastPreparationFailure.isEmpty() && !startParams.autoProcess && !project->batchRunning)
            styledMessageBox::show(window.windowWidget(), styledMessageBox::Error, lastPreparationFailure.toHtmlEscaped());
    }
    // The Break button's press belonged to this preparation.
    breakFlag = false;
    emit toneMappingPrepared(ready);
    runPendingRequest();
}

// ---------------------------------------------------------------------------
// the full-size tone mapping of the Postprocessing tab

void windowPreview::preparePostProcessing()
{
    // Requests from now on wait for the full-size pass.
    preparingPostProcessing = true;
    preparedForPostProcessing = false;
    if (isRunning()) {
        // The running preview pass must not write while the full size is
        // computed: it ends first and its result is applied now.
        previewJob->wait(-1);
        QCoreApplication::sendPostedEvents(previewJob.get(), QEvent::MetaCall);
    }
    roles.view->workspace()->showSpinner();
    panels.postProcessing->preparePostProcessing();
}

void windowPreview::toneMapForPostProcessingAgain()
{
    processingProject *project = window.project;
    if (!project || !project->prepared || preparingPostProcessing || project->hdrImage.levelCount < 1)
        return;
    waitForPass();
    layerStatistics();
    updateHistogramPanels();
    preparePostProcessing();
}

void windowPreview::prepareForPostProcessingFinished(bool success)
{
    preparingPostProcessing = false;
    roles.view->workspace()->busyIndicator()->hide();
    preparedForPostProcessing = success;
    if (success) {
        roles.view->showPostProcessingResult();
    } else {
        // Without the full-size result the filters have nothing to work on.
        const QSignalBlocker block(window.rightTab);
        window.rightTab->setCurrentIndex(1);
        window.rightTabChanged(1);
    }
    window.setControlsEnabled(true);
    runPendingRequest();
}
