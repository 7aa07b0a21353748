// windowTransform: rotating, flipping and cropping the whole project on a
// background job (the window stays responsive and shows progress), and the
// crop mode of the image area.

#include "mainwindow/windowTransform.h"

#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "app/startParams.h"
#include "documents/presetThumbWorker.h"
#include "hdrdialogs/generateHDR.h"
#include "mainwindow/windowFrame.h"
#include "mainwindow/windowPanels.h"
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

windowTransform::windowTransform(windowFrame &frame, windowRoles &roles, const windowPanels &panels)
    : window(frame), roles(roles), panels(panels)
{
    setObjectName("transform");
}

void windowTransform::buildCropTool(mainWorkspace *workspace, QWidget *parent, QVBoxLayout *slot)
{
    crop = new cropTool(window.project, workspace, parent);
    crop->setObjectName("cropTool");
    crop->hide();
    slot->addWidget(crop);
    connect(crop, &cropTool::sizeChanged, workspace, [workspace](int w, int h) { workspace->setCropSize(w, h); });
    connect(crop, &cropTool::paramsChanged, workspace,
            [workspace](double a, double d, double x, double y) { workspace->setParams(a, d, x, y); });
    connect(workspace, &mainWorkspace::cropAreaChanged, crop, &cropTool::setCropArea);
    connect(crop, &cropTool::guidelinesToggled, workspace, [workspace](bool checked) { workspace->setGuidelines(checked); });
    connect(crop, &cropTool::applyCropping, workspace, &mainWorkspace::applyCropping);
    connect(crop, &cropTool::cancelCropping, this, [this] {
        if (inCropMode())
            toggleCropMode();
    });
}

void windowTransform::destroyCropTool()
{
    delete crop;
    crop = nullptr;
}

windowTransform::~windowTransform()
{
    // A transform writes into the project and has no point where it could
    // stop: it ends before the project goes.
    if (transformJob)
        transformJob->wait(-1);
    // Its end is not delivered to a window that goes: the busy cursor it set
    // would stay over the application.
    if (busyCursorSet)
        QApplication::restoreOverrideCursor();
    // The crop tool reads the project and the view: it goes with its role.
    destroyCropTool();
}

void windowTransform::reportMessage(int kind, const QString &text)
{
    debugLog("windowTransform: %s\n", qPrintable(text));
    if (startParams.autoProcess || (window.project && window.project->batchRunning))
        return;
    styledMessageBox::show(window.windowWidget(), kind, text);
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

void windowTransform::transformImage(int mode)
{
    processingProject *const project = window.project;
    if (window.layersToolWidget)
        window.layersToolWidget->itemChanged(0, true);
    else if (project)
        project->currentLayer = 0;
    startTransform(mode, cropRect(), 0, 0, 0, 0);
}

void windowTransform::applyCropping(cropRect rect)
{
    // A click on the picture outside the frame starts a frame of no size:
    // Enter or Apply right after it have nothing to crop to. The project
    // would refuse it, crop mode would be gone and the refusal reported as
    // a lack of memory; the crop tool stays instead, for a frame to draw.
    if (rect.width <= 0 || rect.height <= 0) {
        debugLog("windowTransform::applyCropping: frame of no size (%d x %d) not applied\n", rect.width,
                 rect.height);
        return;
    }
    double angle = 0, distortion = 0, px = 0, py = 0;
    if (crop) {
        angle = crop->angleBox()->value();
        distortion = crop->distortionSlider()->value();
        px = crop->perspectiveXSlider()->value();
        py = crop->perspectiveYSlider()->value();
        crop->hide();
    }
    cropMode = false;
    if (roles.view->workspace()) {
        roles.view->workspace()->canvas()->viewState().cropMode = false;
        roles.view->workspace()->setParams(0, 0, 0, 0, false);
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
    // asked to stop and waited for (never cut off). Meanwhile the window
    // takes the pass's end but no input, and its controls are off: a second
    // press of the key, a save or another transform started from here ran
    // beside this one (and left its busy cursor behind).
    const bool controlsWereOn = window.interfaceEnabled();
    waitingToStart = true;
    if (roles.preview->isRunning())
        window.setControlsEnabled(false);
    abortBackgroundFlag = true;
    for (int i = 0; i < PREVIEW_WAIT_POLLS && roles.preview->isRunning(); ++i) {
        QThread::msleep(100);
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    const bool previewBusy = roles.preview->isRunning();
    abortBackgroundFlag = false;
    waitingToStart = false;
    if (previewBusy) {
        window.setControlsEnabled(controlsWereOn);
        reportMessage(styledMessageBox::Warning,
                      tr("The preview is still being rendered; please try the transformation again."));
        return;
    }
    // The preset thumbnails read the smallest level of the image, whose size
    // (and, for a smaller image, place) the transformation changes: their
    // run ends first (it is started again for the new image afterwards).
    roles.settings->stopPresetThumbnails();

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
    worker->recomputeMaps = !roles.preview->postProcessingPreparing();
    worker->keepOutput = roles.preview->preparedForPostProcessing && panels.postProcessing
                         && panels.postProcessing->outputFiltered();
    if (!transformJob) {
        transformJob = std::make_unique<backgroundJob>(this);
        connect(transformJob.get(), &backgroundJob::finished, this, &windowTransform::transformImageFinished);
    }

    window.setControlsEnabled(false);
    if (roles.view->workspace()) {
        // Nothing may render from the project's buffers while they change,
        // not even a resize of the window.
        roles.view->workspace()->setImageRewriting(true);
        roles.view->workspace()->setEnabled(false);
    }
    QApplication::setOverrideCursor(Qt::BusyCursor);
    busyCursorSet = true;
    window.startProgress(uint64_t(std::max(1, int(project->photos.size()) + 3)), false);
    if (generateHDR *hdrDialog = window.existingHdrDialog())
        hdrDialog->photosAboutToTransform();

    // A transform has no point where it could stop: the job's stop only
    // waits for it.
    transformJob->start([worker](const std::atomic<bool> &) { return worker->transformImage(); });
}

void windowTransform::transformImageFinished(jobResult_t result)
{
    processingProject *const project = window.project;
    const bool ok = result.done();

    if (roles.view->workspace()) {
        roles.view->workspace()->setImageRewriting(false);
        roles.view->workspace()->setEnabled(true);
    }
    window.setControlsEnabled(true);
    if (busyCursorSet)
        QApplication::restoreOverrideCursor();
    busyCursorSet = false;
    window.finishProgress();

    if (!ok) {
        reportMessage(styledMessageBox::Error,
                      tr("The image could not be transformed: there was not enough memory, or the temporary "
                         "files could not be written (is the disk full?). The image stays as it was."));
        emit transformFinished(false);
        // A close that waited for the transform goes on: the picture is as it was.
        window.closeIfSaveEnded(false);
        return;
    }

    // The picture has changed: a result saved before is not this one, and
    // closing asks again. On the Postprocessing tab no preview pass follows
    // to say so (a filtered result is only turned or cropped).
    window.resultSaved = false;
    if (generateHDR *hdrDialog = window.existingHdrDialog())
        hdrDialog->photosTransformed();
    roles.photos->updateThumbnails();
    if (crop && roles.view->workspace())
        roles.view->workspace()->canvas()->viewState().aspect = crop->getAspectRatio();
    // Each layer's tables are built again for the new geometry. A layer left
    // without them would render nothing at all: the view, the preset
    // thumbnails and every later save would fail.
    for (int l = 0; l < LAYER_COUNT; ++l)
        if (project->layerExists[l])
            rebuildLayerTables(project, &project->layerSettings[l]);
    roles.settings->invalidatePresets(false, false);
    roles.settings->invalidatePresets(true, false);
    if (window.rightTab && window.rightTab->currentIndex() == 0) {
        if (roles.photos->hdrItem() && project->hdrState.resultValid)
            roles.photos->selectImageItem(windowPhotos::HDR_ITEM_ID, false, true);
        else if (roles.photos->photoToDisplay() >= 0)
            roles.photos->selectImageItem(roles.photos->photoToDisplay(), false, true);
    }
    window.showImageSize();
    // The picture has a new size: the zoom fits it again.
    if (window.zoom && roles.view->workspace()) {
        window.zoom->setScaleValue(roles.view->workspace()->fitScale(project->width, project->height));
        window.zoom->setFit();
    }
    if (project->layersOn)
        window.regenerateLayersThumbs();
    // The filters' undo step holds the picture in its old geometry: it can
    // not come back into the new one.
    if (panels.postProcessing)
        panels.postProcessing->dropUndo();
    roles.view->refreshAfterChange();
    // The picture was transformed, but the overview of the new size found
    // no memory: the navigator has nothing to show until one is had.
    if (project->hdrImage.levelCount > 0 && !project->displayBuffer)
        reportMessage(styledMessageBox::Error, tr("Not enough memory!"));
    // A rotation or flip by its shortcut while the crop tool is open (the
    // menu offers none then): the frame and the tool's boxes were made for
    // the picture before it; cropping starts again on the turned one.
    if (cropMode)
        startCropOnPicture();
    // On the Postprocessing tab, a result without filters is what the
    // transformed image tone maps to, as the project opened again gives it
    // (the transformed old result had the old maps and clip points).
    if (roles.preview->preparedForPostProcessing && panels.postProcessing
        && !panels.postProcessing->outputFiltered())
        roles.preview->toneMapForPostProcessingAgain();
    emit transformFinished(true);
    window.closeIfSaveEnded(false);
}

void windowTransform::setCropAngle(double angle)
{
    if (!crop)
        return;
    const QSignalBlocker blocker(crop->angleBox());
    crop->angleBox()->setValue(angle);
}

void windowTransform::setDistortionValue(double value)
{
    if (!crop)
        return;
    const QSignalBlocker blocker(crop->distortionSlider());
    crop->distortionSlider()->setValue(value);
}

void windowTransform::setPerspectiveValue(double valueX, double valueY)
{
    if (!crop)
        return;
    const QSignalBlocker bx(crop->perspectiveXSlider());
    const QSignalBlocker by(crop->perspectiveYSlider());
    crop->perspectiveXSlider()->setValue(valueX);
    crop->perspectiveYSlider()->setValue(valueY);
}

void windowTransform::startCropOnPicture()
{
    processingProject *const project = window.project;
    if (crop) {
        crop->startCropping();
        crop->show();
    }
    if (roles.view->workspace()) {
        mainImageArea *area = roles.view->workspace()->canvas();
        area->viewState().cropMode = true;
        // The guidelines as the crop tool's button shows them.
        if (crop)
            area->viewState().guidelines = crop->guidelinesButton()->isChecked();
        roles.view->workspace()->setParams(0, 0, 0, 0, false);
        roles.view->workspace()->setCropSize(project->width, project->height, true);
        area->setCursor(Qt::OpenHandCursor);
        // Escape and Enter end the crop from the picture's keys: the
        // focus leaves the panel that last had it.
        area->setFocus(Qt::OtherFocusReason);
    }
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
        startCropOnPicture();
    } else {
        if (crop)
            crop->hide();
        if (roles.view->workspace()) {
            roles.view->workspace()->canvas()->viewState().cropMode = false;
            roles.view->workspace()->setParams(0, 0, 0, 0, true);
        }
    }
    window.setControlsEnabled(window.interfaceEnabled());
}

