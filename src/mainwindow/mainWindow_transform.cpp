// mainWindow: rotating, flipping and cropping the whole project on a worker
// thread (the window stays responsive and shows progress), the crop and layer
// modes of the image area, and the samples the image area takes for the
// panels (black and white level, white balance).

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowView.h"
#include "mainwindow/windowPreview.h"

#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "app/startParams.h"
#include "documents/presetThumbWorker.h"
#include "mainwindow/historyItem.h"
#include "mainwindow/transformWorker.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowSettings.h"
#include "panels/colorAdjustGroup.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/sampleTargetBalanceGroup.h"
#include "project/colorMaths.h"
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
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QThread>
#include <cmath>
#include <memory>

namespace {

constexpr int TRANSFORM_WAIT_POLLS = 50;
// Each poll in startTransform sleeps 100 ms, so 30 polls give a running preview about three
// seconds, plus the time spent handling events, before the transform is refused.
constexpr int PREVIEW_WAIT_POLLS = 30;
constexpr double WARP_THRESHOLD = 0.001;

} // namespace

// One value beyond the threshold in either direction is enough for the warp: a horizontal
// perspective of -0.002 with the rest at zero gives TRANSFORM_WARP. Four values of 0.0005, or of
// exactly 0.001, still count as untouched and give the plain crop.
int cropTransformMode(double angle, double distortion, double perspectiveX, double perspectiveY)
{
    for (double v : {angle, distortion, perspectiveX, perspectiveY})
        if (std::fabs(v) > WARP_THRESHOLD)
            return TRANSFORM_WARP;
    return TRANSFORM_CROP;
}

// The sampled point wins and the other one gives way, so that black ends below white by about 1e-5
// or more. Example: a black sample of 0.6 with points 0.1 and 0.5 sets black to 0.6, lifts white
// to 0.6, and the final gap check then lowers black to 0.59999.
levelsSample_t levelsAfterSample(bool blackLevel, double luminance, double blackPoint, double whitePoint)
{
    const double minGap = 1e-5, maxBlack = 0.99999;
    levelsSample_t r{blackPoint, whitePoint};
    if (blackLevel) {
        // The cap keeps room for the smallest gap under a white point of 1.0, so a very bright
        // black sample does not have to move white.
        r.black = std::min(luminance, maxBlack);
        if (r.black > r.white)
            r.white = r.black;
    } else {
        // A white sample is stored as it is, without a cap, and black is pulled down to it if it
        // lies above. A sample of 0.2 with black at 0.3 gives black 0.2 here, and 0.19999 after
        // the gap check.
        r.white = luminance;
        r.black = std::min(r.black, maxBlack);
        if (r.black > r.white)
            r.black = r.white;
    }
    // It is black that moves, whichever point was sampled; white is already final here.
    if (r.white - r.black < minGap)
        r.black = r.white - minGap;
    return r;
}

// This is the body of the job that startTransform starts. The mode decides which stored values
// count: turns and flips pass zeros for everything, a plain crop passes only the rectangle, and a
// warp passes the rectangle together with the angle, distortion and perspective.
jobResult_t transformWorker::transformImage()
{
    const bool crop = mode == TRANSFORM_CROP || mode == TRANSFORM_WARP;
    const bool warp = mode == TRANSFORM_WARP;
    const bool ok = project->transformImage(mode, crop ? x1 : 0, crop ? y1 : 0, crop ? x2 : 0, crop ? y2 : 0,
                                            warp ? angle : 0.0, warp ? distortion : 0.0, warp ? perspectiveX : 0.0,
                                            warp ? perspectiveY : 0.0);
    // The failure carries no text, because transformImageFinished looks only at whether the job
    // was done and words the message itself.
    const jobResult_t result = ok ? jobResult_t() : jobResult_t::failure(QString());
    emit finished(result);
    return result;
}

// Waits at most polls times 100 ms, plus event handling, and leaves early once the transform ends.
// True means that none is running any more, which is also the immediate answer when none was
// started.
bool mainWindow::waitForTransformWorker(int polls)
{
    for (int i = 0; i < polls && transformRunning(); ++i) {
        transformJob->wait(100);
        // Without this the window would stop painting during the wait, and signals queued for its
        // thread would not arrive.
        QCoreApplication::processEvents();
    }
    return !transformRunning();
}

// The action that sent the signal chooses the mode, so this works only as a slot of those five
// actions. With another sender the mode stays -1 and nothing happens.
void mainWindow::transformImageSlot()
{
    QObject *origin = sender();
    int mode = -1;
    if (origin == rotateCcwAct)
        mode = TRANSFORM_ROTATE_CCW;
    else if (origin == rotateCwAct)
        mode = TRANSFORM_ROTATE_CW;
    else if (origin == rotate180Act)
        mode = TRANSFORM_ROTATE_180;
    else if (origin == flipHorizontalAct)
        mode = TRANSFORM_MIRROR_LR;
    else if (origin == flipVerticalAct)
        mode = TRANSFORM_MIRROR_TB;
    if (mode < 0)
        return;
    // The base layer is made current before the geometry changes, through the layers tool where
    // there is one, so that its selection follows; otherwise the project's index is set directly.
    if (layersToolWidget)
        layersToolWidget->itemChanged(0, true);
    else if (project)
        project->currentLayer = 0;
    startTransform(mode, cropRect(), 0, 0, 0, 0);
}

void mainWindow::applyCropping(cropRect rect)
{
    // Without a crop tool these stay zero, and cropTransformMode then chooses the plain crop.
    double angle = 0, distortion = 0, px = 0, py = 0;
    if (cropToolWidget) {
        angle = cropToolWidget->angleBox()->value();
        distortion = cropToolWidget->distortionSlider()->value();
        px = cropToolWidget->perspectiveXSlider()->value();
        py = cropToolWidget->perspectiveYSlider()->value();
        cropToolWidget->hide();
    }
    // The window and the canvas each hold a crop flag. Both are cleared, since toggleCropMode
    // flips the window's flag and would otherwise go the wrong way next time.
    cropMode = false;
    if (view->workspace()) {
        view->workspace()->canvas()->viewState().cropMode = false;
        view->workspace()->setParams(0, 0, 0, 0, false);
    }
    startTransform(cropTransformMode(angle, distortion, px, py), rect, angle, distortion, px, py);
}

// Turns, flips and crops all come through here. The call returns as soon as the job is started,
// and the window stays locked until transformImageFinished. It does nothing without a project,
// with an empty image or while another transform runs.
void mainWindow::startTransform(int mode, cropRect rect, double angle, double distortion, double perspectiveX,
                                double perspectiveY)
{
    if (!project || project->width <= 0 || project->height <= 0 || transformRunning())
        return;
    // The image must not change under another worker: background work is
    // asked to stop and waited for (never cut off).
    abortBackgroundFlag = true;
    for (int i = 0; i < PREVIEW_WAIT_POLLS && preview->isRunning(); ++i) {
        QThread::msleep(100);
        QCoreApplication::processEvents();
    }
    const bool previewBusy = preview->isRunning();
    // Lowered before the early return as well: left raised, it would go on asking later background
    // work to stop.
    abortBackgroundFlag = false;
    if (previewBusy) {
        reportWindowMessage(styledMessageBox::Warning,
                            tr("The preview is still being rendered; please try the transformation again."));
        return;
    }

    debugLog("mainWindow::startTransform: mode %d\n", mode);
    lastTransformMode = mode;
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
    // The job is created once and used again for later transforms, so the connection is made once
    // too. Connecting on each start would run transformImageFinished several times for one result.
    if (!transformJob) {
        transformJob = new backgroundJob(this);
        connect(transformJob, &backgroundJob::finished, this, &mainWindow::transformImageFinished);
    }

    setControlsEnabled(false);
    if (view->workspace()) {
        // Nothing may render from the project's buffers while they change.
        view->workspace()->redrawTimer().stop();
        view->workspace()->setEnabled(false);
    }
    // Qt keeps override cursors on a stack, so this call needs exactly one restoreOverrideCursor,
    // which transformImageFinished makes for success and failure alike.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    startProgress(uint64_t(std::max(1, int(project->photos.size()) + 3)), false);

    // A transform has no point where it could stop: the job's stop only
    // waits for it.
    transformJob->start([worker](const std::atomic<bool> &) { return worker->transformImage(); });
}

// The locks set by startTransform are undone first, for both outcomes, so a failed transform
// leaves a usable window. Only a success goes on to refresh what depends on the geometry, with the
// layer tables rebuilt before anything is rendered from them.
void mainWindow::transformImageFinished(jobResult_t result)
{
    const bool ok = result.done();

    if (view->workspace())
        view->workspace()->setEnabled(true);
    setControlsEnabled(true);
    QApplication::restoreOverrideCursor();
    finishProgress();

    if (!ok) {
        reportWindowMessage(styledMessageBox::Error,
                            tr("The image could not be transformed: there was not enough memory, or the temporary "
                               "files could not be written (is the disk full?). The image stays as it was."));
        emit transformFinished(false);
        return;
    }

    photos->updateThumbnails();
    if (cropToolWidget && view->workspace())
        view->workspace()->canvas()->viewState().aspect = cropToolWidget->getAspectRatio();
    // Each layer's tables are built again for the new geometry. A layer left
    // without them would render nothing at all: the view, the preset
    // thumbnails and every later save would fail.
    for (int l = 0; l < LAYER_COUNT; ++l)
        if (project->layerExists[l])
            rebuildLayerTables(project, &project->layerSettings[l]);
    settings->invalidatePresets(false, false);
    settings->invalidatePresets(true, false);
    // On the first tab the picture is selected again: the HDR result if it has a row and is valid,
    // else the photo on display. A negative photoToDisplay means there is none to select.
    if (rightTab && rightTab->currentIndex() == 0) {
        if (photos->hdrItem() && project->hdrState.resultValid)
            photos->selectImageItem(windowPhotos::HDR_ITEM_ID, false, true);
        else if (photos->photoToDisplay() >= 0)
            photos->selectImageItem(photos->photoToDisplay(), false, true);
    }
    showImageSize();
    // The picture has a new size: the zoom fits it again.
    if (zoom && view->workspace()) {
        zoom->setScaleValue(view->workspace()->fitScale(project->width, project->height));
        zoom->setFit();
    }
    if (project->layersOn)
        regenerateLayersThumbs();
    rerenderAfterChange();
    // Sent last, so that receivers find the tables, sizes and thumbnails already dealt with.
    emit transformFinished(true);
}

// The box's signals are blocked while the value is set, so it is not announced as if the box had
// been edited.
void mainWindow::setCropAngle(double angle)
{
    if (!cropToolWidget)
        return;
    const QSignalBlocker blocker(cropToolWidget->angleBox());
    cropToolWidget->angleBox()->setValue(angle);
}

void mainWindow::setDistortionValue(double value)
{
    if (!cropToolWidget)
        return;
    const QSignalBlocker blocker(cropToolWidget->distortionSlider());
    cropToolWidget->distortionSlider()->setValue(value);
}

// Both sliders are blocked before either is set; otherwise the first change would be announced
// while the other slider still held its old value.
void mainWindow::setPerspectiveValue(double valueX, double valueY)
{
    if (!cropToolWidget)
        return;
    const QSignalBlocker bx(cropToolWidget->perspectiveXSlider());
    const QSignalBlocker by(cropToolWidget->perspectiveYSlider());
    cropToolWidget->perspectiveXSlider()->setValue(valueX);
    cropToolWidget->perspectiveYSlider()->setValue(valueY);
}

// Entering makes the base layer current and releases any pressed eyedropper before the canvas
// takes over the mouse. Leaving this way drops the crop without transforming anything;
// applyCropping is the path that carries it out.
void mainWindow::toggleCropMode()
{
    if (!project)
        return;
    cropMode = !cropMode;
    if (cropMode) {
        if (layersToolWidget)
            layersToolWidget->itemChanged(0, true);
        else
            project->currentLayer = 0;
        toggleSampleMode(0);
        if (cropToolWidget) {
            cropToolWidget->startCropping();
            cropToolWidget->show();
        }
        if (view->workspace()) {
            mainImageArea *area = view->workspace()->canvas();
            area->viewState().cropMode = true;
            // The guidelines as the crop tool's button shows them.
            if (cropToolWidget)
                area->viewState().guidelines = cropToolWidget->guidelinesButton()->isChecked();
            view->workspace()->setParams(0, 0, 0, 0, false);
            view->workspace()->setCropSize(project->width, project->height, true);
            area->setCursor(Qt::OpenHandCursor);
            // Escape and Enter end the crop from the picture's keys: the
            // focus leaves the panel that last had it.
            area->setFocus(Qt::OtherFocusReason);
        }
    } else {
        if (cropToolWidget)
            cropToolWidget->hide();
        if (view->workspace()) {
            view->workspace()->canvas()->viewState().cropMode = false;
            view->workspace()->setParams(0, 0, 0, 0, true);
        }
    }
    // The enabled flag is passed back unchanged; the call is there to bring the controls into line
    // with the new mode.
    setControlsEnabled(uiEnabled);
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
    // With layers off, only the base layer's history rows can be chosen. Turning layers on enables
    // the rows of the others again.
    for (int i = 0; i < historyList->count(); ++i)
        if (historyItem *row = historyRow(i))
            row->setEnabled(project->layersOn || row->layer() == 0);
    setControlsEnabled(uiEnabled);
    // If the current row was just disabled, for example one of layer 2 when layers go off, the
    // selection moves and the settings of the new row have to be applied. If it stayed where it
    // was, drawing again is enough.
    const int before = historyList->currentRow();
    skipDisabledHistoryItems();
    if (historyList->currentRow() != before)
        applyHistory();
    else
        rerenderAfterChange();
    // The tool shows with layer mode whatever layer is current: right after
    // enabling that is the base image, and " Add " must be reachable then.
    if (layersToolWidget)
        layersToolWidget->setVisible(project->layersOn && computeControlStates(currentWindowState()).layersToolVisible);
}

// Modes 1 and 2 belong to the histogram, 3 to the colour adjustment, and 4 onwards to the ranges
// of the sample/target panel: keepMode 5 spares eyedropper[1] and releases the rest. Mode 0
// releases them all.
void mainWindow::releaseSampleButtons(int keepMode)
{
    if (histogramPanel && keepMode != 1 && keepMode != 2)
        histogramPanel->editor()->uncheckSampleButtons();
    if (colorAdjustPanel && keepMode != 3) {
        const QSignalBlocker block(colorAdjustPanel->eyedropper);
        colorAdjustPanel->eyedropper->setChecked(false);
    }
    if (sampleTargetBalancePanel)
        for (int r = 0; r < sampleTargetBalanceGroup::RANGE_COUNT; ++r)
            if (keepMode != 4 + r) {
                QPushButton *b = sampleTargetBalancePanel->eyedropper[r];
                const QSignalBlocker block(b);
                b->setChecked(false);
            }
}

void mainWindow::toggleSampleMode(int mode)
{
    // An unknown mode such as 7 counts as 0, which means no sampling.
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
    // A reference, so the samples are written straight into the layer's record. It hides the
    // window's own settings member, which is why the presets are reached through this->settings
    // below.
    processingParams_t &settings = project->layerSettings[layer];
    switch (mode) {
    case 1:
    case 2: {
        const levelsSample_t r =
            levelsAfterSample(mode == 1, sampleValue.lum, settings.blackPointValue, settings.whitePointValue);
        settings.blackPointValue = r.black;
        settings.whitePointValue = r.white;
        // The points have changed, so what was calculated from the old ones no longer holds. This
        // and the new values come before the signal, the history row and the render, which all
        // follow from the record.
        settings.precalculated = false;
        emit layerSettingsRestored(layer);
        doAddToHistory(mode == 1 ? tr("Black level sample taken") : tr("White level sample taken"));
        rerenderAfterChange();
        break;
    }
    case 3: {
        double temperature = 1.0, tint = 1.0;
        estimateTemperatureTint(sampleValue, temperature, tint);
        settings.temperature = temperature;
        settings.tint = tint;
        settings.precalculated = false;
        emit layerSettingsRestored(layer);
        doAddToHistory(tr("White balance sample taken"));
        rerenderAfterChange();
        // Presets that keep this panel's values show the new balance.
        if (colorAdjustPanel && colorAdjustPanel->isLocked())
            this->settings->invalidatePresets(true);
        break;
    }
    case 4:
    case 5:
    case 6:
        // The shadows, midtones or highlights sample of the sample/target panel.
        if (sampleTargetBalancePanel)
            sampleTargetBalancePanel->takeSample(mode, sampleValue);
        break;
    default:
        break;
    }
    // Every handled sample ends the mode, whatever its case did, so the next one needs an
    // eyedropper pressed again.
    toggleSampleMode(0);
}
