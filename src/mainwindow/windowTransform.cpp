// windowTransform: rotating, flipping and cropping the whole project on a
// background job (the window stays responsive and shows progress), and the
// crop mode of the image area.

#include "mainwindow/windowTransform.h"

#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "app/startParams.h"
#include "documents/presetThumbWorker.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/transformWorker.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowSettings.h"
#include "mainwindow/windowView.h"
#include "panels/postProcessingControl.h"
#include "project/imageTransform.h"
#include "project/processingProject.h"
#include "views/cropTool.h"
#include "views/layersTool.h"
#include "views/mainWorkspace.h"
#include "widgets/myQTabWidget.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"
#include "widgets/zoomWidget.h"

#include <QAction>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QThread>
#include <cmath>
#include <memory>

namespace {

constexpr int PREVIEW_WAIT_POLLS = 30;
constexpr double WARP_THRESHOLD = 0.001;

} // namespace

int cropTransformMode(double angle, double distortion, double perspectiveX, double perspectiveY)
{
    for (double v : {angle, distortion, perspectiveX, perspectiveY})
        if (std::fabs(v) > WARP_THRESHOLD)
            return TRANSFORM_WARP;
    return TRANSFORM_CROP;
}

windowTransform::windowTransform(mainWindow &w) : window(w)
{
    setObjectName("transform");
}

windowTransform::~windowTransform()
{
    // A transform writes into the project and has no point where it could
    // stop: it ends before the project goes.
    if (transformJob)
        transformJob->wait(-1);
}

void windowTransform::reportMessage(int kind, const QString &text)
{
    debugLog("windowTransform: %s\n", qPrintable(text));
    if (startParams.autoProcess || (window.project && window.project->batchRunning))
        return;
    styledMessageBox::show(&window, kind, text);
}

jobResult_t transformWorker::transformImage()
{
    const bool crop = mode == TRANSFORM_CROP || mode == TRANSFORM_WARP;
    const bool warp = mode == TRANSFORM_WARP;
    const bool ok = project->transformImage(mode, crop ? x1 : 0, crop ? y1 : 0, crop ? x2 : 0, crop ? y2 : 0,
                                            warp ? angle : 0.0, warp ? distortion : 0.0, warp ? perspectiveX : 0.0,
                                            warp ? perspectiveY : 0.0);
    if (ok && recomputeMaps)
        project->recomputeToneMappingMaps(keepOutput);
    const jobResult_t result = ok ? jobResult_t() : jobResult_t::failure(QString());
    emit finished(result);
    return result;
}

void windowTransform::transformImageSlot()
{
    processingProject *const project = window.project;
    QObject *origin = sender();
    int mode = -1;
    if (origin == window.rotateCcwAct)
        mode = TRANSFORM_ROTATE_CCW;
    else if (origin == window.rotateCwAct)
        mode = TRANSFORM_ROTATE_CW;
    else if (origin == window.rotate180Act)
        mode = TRANSFORM_ROTATE_180;
    else if (origin == window.flipHorizontalAct)
        mode = TRANSFORM_MIRROR_LR;
    else if (origin == window.flipVerticalAct)
        mode = TRANSFORM_MIRROR_TB;
    if (mode < 0)
        return;
    if (window.layersToolWidget)
        window.layersToolWidget->itemChanged(0, true);
    else if (project)
        project->currentLayer = 0;
    startTransform(mode, cropRect(), 0, 0, 0, 0);
}

void windowTransform::applyCropping(cropRect rect)
{
    double angle = 0, distortion = 0, px = 0, py = 0;
    if (window.cropToolWidget) {
        angle = window.cropToolWidget->angleBox()->value();
        distortion = window.cropToolWidget->distortionSlider()->value();
        px = window.cropToolWidget->perspectiveXSlider()->value();
        py = window.cropToolWidget->perspectiveYSlider()->value();
        window.cropToolWidget->hide();
    }
    cropMode = false;
    if (window.view->workspace()) {
        window.view->workspace()->canvas()->viewState().cropMode = false;
        window.view->workspace()->setParams(0, 0, 0, 0, false);
    }
    startTransform(cropTransformMode(angle, distortion, px, py), rect, angle, distortion, px, py);
}

void windowTransform::startTransform(int mode, cropRect rect, double angle, double distortion, double perspectiveX,
                                     double perspectiveY)
{
    processingProject *const project = window.project;
    if (!project || project->width <= 0 || project->height <= 0 || transformRunning())
        return;
    // The image must not change under another worker: background work is
    // asked to stop and waited for (never cut off).
    abortBackgroundFlag = true;
    for (int i = 0; i < PREVIEW_WAIT_POLLS && window.preview->isRunning(); ++i) {
        QThread::msleep(100);
        QCoreApplication::processEvents();
    }
    const bool previewBusy = window.preview->isRunning();
    abortBackgroundFlag = false;
    if (previewBusy) {
        reportMessage(styledMessageBox::Warning,
                      tr("The preview is still being rendered; please try the transformation again."));
        return;
    }
    // The preset thumbnails read the smallest level of the image, whose size
    // (and, for a smaller image, place) the transformation changes: their
    // run ends first (it is started again for the new image afterwards).
    window.settings->stopPresetThumbnails();

    debugLog("windowTransform::startTransform: mode %d\n", mode);
    lastMode = mode;
    // The job owns the worker: it goes with the job's thread.
    auto worker = std::make_shared<transformWorker>(project);
    worker->mode = mode;
    worker->x1 = rect.left;
    worker->y1 = rect.top;
    worker->x2 = rect.right;
    worker->y2 = rect.bottom;
    worker->angle = angle;
    worker->distortion = distortion;
    worker->perspectiveX = perspectiveX;
    worker->perspectiveY = perspectiveY;
    // A reopened project computes its maps from the transformed image: so
    // does the window, on every tab. The Postprocessing tab's output is
    // their scratch: a filtered one is kept aside meanwhile, an unfiltered
    // one is tone mapped anew afterwards (transformImageFinished).
    worker->recomputeMaps = !window.preview->postProcessingPreparing();
    worker->keepOutput = window.preview->preparedForPostProcessing && window.postProcessing
                         && window.postProcessing->outputFiltered();
    if (!transformJob) {
        transformJob = std::make_unique<backgroundJob>(this);
        connect(transformJob.get(), &backgroundJob::finished, this, &windowTransform::transformImageFinished);
    }

    window.setControlsEnabled(false);
    if (window.view->workspace()) {
        // Nothing may render from the project's buffers while they change.
        window.view->workspace()->redrawTimer().stop();
        window.view->workspace()->setEnabled(false);
    }
    QApplication::setOverrideCursor(Qt::BusyCursor);
    window.startProgress(uint64_t(std::max(1, int(project->photos.size()) + 3)), false);

    // A transform has no point where it could stop: the job's stop only
    // waits for it.
    transformJob->start([worker](const std::atomic<bool> &) { return worker->transformImage(); });
}

void windowTransform::transformImageFinished(jobResult_t result)
{
    processingProject *const project = window.project;
    const bool ok = result.done();

    if (window.view->workspace())
        window.view->workspace()->setEnabled(true);
    window.setControlsEnabled(true);
    QApplication::restoreOverrideCursor();
    window.finishProgress();

    if (!ok) {
        reportMessage(styledMessageBox::Error,
                      tr("The image could not be transformed: there was not enough memory, or the temporary "
                         "files could not be written (is the disk full?). The image stays as it was."));
        emit transformFinished(false);
        return;
    }

    window.photos->updateThumbnails();
    if (window.cropToolWidget && window.view->workspace())
        window.view->workspace()->canvas()->viewState().aspect = window.cropToolWidget->getAspectRatio();
    // Each layer's tables are built again for the new geometry. A layer left
    // without them would render nothing at all: the view, the preset
    // thumbnails and every later save would fail.
    for (int l = 0; l < LAYER_COUNT; ++l)
        if (project->layerExists[l])
            rebuildLayerTables(project, &project->layerSettings[l]);
    window.settings->invalidatePresets(false, false);
    window.settings->invalidatePresets(true, false);
    if (window.rightTab && window.rightTab->currentIndex() == 0) {
        if (window.photos->hdrItem() && project->hdrState.resultValid)
            window.photos->selectImageItem(windowPhotos::HDR_ITEM_ID, false, true);
        else if (window.photos->photoToDisplay() >= 0)
            window.photos->selectImageItem(window.photos->photoToDisplay(), false, true);
    }
    window.showImageSize();
    // The picture has a new size: the zoom fits it again.
    if (window.zoom && window.view->workspace()) {
        window.zoom->setScaleValue(window.view->workspace()->fitScale(project->width, project->height));
        window.zoom->setFit();
    }
    if (project->layersOn)
        window.regenerateLayersThumbs();
    // The filters' undo step holds the picture in its old geometry: it can
    // not come back into the new one.
    if (window.postProcessing)
        window.postProcessing->dropUndo();
    window.view->refreshAfterChange();
    // On the Postprocessing tab, a result without filters is what the
    // transformed image tone maps to, as the project opened again gives it
    // (the transformed old result had the old maps and clip points).
    if (window.preview->preparedForPostProcessing && window.postProcessing
        && !window.postProcessing->outputFiltered())
        window.preview->toneMapForPostProcessingAgain();
    emit transformFinished(true);
}

void windowTransform::setCropAngle(double angle)
{
    if (!window.cropToolWidget)
        return;
    const QSignalBlocker blocker(window.cropToolWidget->angleBox());
    window.cropToolWidget->angleBox()->setValue(angle);
}

void windowTransform::setDistortionValue(double value)
{
    if (!window.cropToolWidget)
        return;
    const QSignalBlocker blocker(window.cropToolWidget->distortionSlider());
    window.cropToolWidget->distortionSlider()->setValue(value);
}

void windowTransform::setPerspectiveValue(double valueX, double valueY)
{
    if (!window.cropToolWidget)
        return;
    const QSignalBlocker bx(window.cropToolWidget->perspectiveXSlider());
    const QSignalBlocker by(window.cropToolWidget->perspectiveYSlider());
    window.cropToolWidget->perspectiveXSlider()->setValue(valueX);
    window.cropToolWidget->perspectiveYSlider()->setValue(valueY);
}

void windowTransform::toggleCropMode()
{
    processingProject *const project = window.project;
    if (!project)
        return;
    cropMode = !cropMode;
    if (cropMode) {
        if (window.layersToolWidget)
            window.layersToolWidget->itemChanged(0, true);
        else
            project->currentLayer = 0;
        window.toggleSampleMode(0);
        if (window.cropToolWidget) {
            window.cropToolWidget->startCropping();
            window.cropToolWidget->show();
        }
        if (window.view->workspace()) {
            mainImageArea *area = window.view->workspace()->canvas();
            area->viewState().cropMode = true;
            // The guidelines as the crop tool's button shows them.
            if (window.cropToolWidget)
                area->viewState().guidelines = window.cropToolWidget->guidelinesButton()->isChecked();
            window.view->workspace()->setParams(0, 0, 0, 0, false);
            window.view->workspace()->setCropSize(project->width, project->height, true);
            area->setCursor(Qt::OpenHandCursor);
            // Escape and Enter end the crop from the picture's keys: the
            // focus leaves the panel that last had it.
            area->setFocus(Qt::OtherFocusReason);
        }
    } else {
        if (window.cropToolWidget)
            window.cropToolWidget->hide();
        if (window.view->workspace()) {
            window.view->workspace()->canvas()->viewState().cropMode = false;
            window.view->workspace()->setParams(0, 0, 0, 0, true);
        }
    }
    window.setControlsEnabled(window.interfaceEnabled());
}

