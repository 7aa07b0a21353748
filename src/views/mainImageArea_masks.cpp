// mainImageArea: mask painting input (brush, eraser, fill, gradient).
// Every edit goes into the current layer's full-resolution mask (level 0 of
// its pyramid) and into its view mask (the visible window), so the view
// follows at once while the full-resolution mask stays exact.

#include "views/mainImageArea.h"

#include "app/debugLog.h"
#include "app/utils.h"
#include "project/processingProject.h"
#include "views/mainWorkspace.h"
#include "widgets/widgetSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The full-resolution colour image when it matches the mask's size.
const float *fullColours(const processingProject *p, int w, int h)
{
    // The type and size tests guard the cast: only three 4-byte samples per pixel, with the mask's
    // own width and height, are read as float colours beside it. Anything else gives null, the
    // same argument the callers pass when intelligent masking is off.
    if (p->hdrImage.levelCount < 1 || !p->hdrImage.levels[0].data || p->hdrImage.channels != 3
        || p->hdrImage.bytesPerSample != 4 || p->hdrImage.levels[0].width != w || p->hdrImage.levels[0].height != h)
        return nullptr;
    return static_cast<const float *>(p->hdrImage.levels[0].data);
}

} // namespace

// Layer 0 gives null here, just as a missing project or a layer number out of range does. A valid
// layer's buffer is tested by the callers as well, so check the result before use.
uint8_t *mainImageArea::currentViewMask() const
{
    const int l = state.currentLayer;
    if (!project || l <= 0 || l >= LAYER_COUNT)
        return nullptr;
    return project->view.layerMask[l];
}

// The backup is the mask without the waiting gradient, and refreshGradientPreview starts from it
// each time. Call this only while the view mask is free of that gradient, or the gradient becomes
// part of the base.
void mainImageArea::saveViewMaskToBackup()
{
    uint8_t *mask = currentViewMask();
    const previewWindow_t &win = project ? project->view : previewWindow_t();
    if (!mask || !win.maskBackup || win.width <= 0 || win.height <= 0)
        return;
    std::memcpy(win.maskBackup, mask, size_t(win.width) * size_t(win.height));
}

// The button goes with a waiting gradient, which exists while gradientM is 0 or more; a negative
// value means there is none.
void mainImageArea::updateOverlayVisibility(bool allow)
{
    const bool visible = allow && masks.mode == maskPainter::MODE_GRADIENT && imagePresent && state.currentLayer > 0
                         && gradientM >= 0.0;
    applyButton->setVisible(visible);
}

// Returns the handle number 1 to 4, or 0 for none; the point sits at that number minus one.
// Handles are kept in image pixels, so each is scaled to device pixels and compared within 8
// logical pixels each way: at a ratio of 2 that is 16 device pixels.
int mainImageArea::gradientHit(QPointF logical) const
{
    if (gradientM < 0.0)
        return 0;
    const double tol = 8.0 * dpr();
    const double x = logical.x() * dpr(), y = logical.y() * dpr();
    // Counting down lets the higher number win where handles overlap. Handle 4, the place of the
    // reference colour, counts only with intelligent masking on.
    for (int i = 4; i >= 1; --i) {
        if (i == 4 && !masks.intelligent)
            continue;
        const QPoint &pt = gradientPts[i - 1];
        const double px = pt.x() * s + originX(), py = pt.y() * s + originY();
        if (std::fabs(px - x) <= tol && std::fabs(py - y) <= tol)
            return i;
    }
    return 0;
}

bool mainImageArea::overGradientPoint(QPointF logical) const
{
    return gradientHit(logical) != 0;
}

// Takes the view mask as it stands for the new base and lays the gradient over it. The mask must
// have been read afresh before, since a gradient still in it would be laid twice.
void mainImageArea::layWaitingGradientAgain()
{
    if (masks.mode != maskPainter::MODE_GRADIENT)
        return;
    saveViewMaskToBackup();
    refreshGradientPreview();
}

// Builds the view mask from the backup plus the gradient instead of adding to what is there, so a
// drag can call it for each move without the gradient growing stronger. The full-resolution mask
// stays untouched until finishGradient applies.
void mainImageArea::refreshGradientPreview()
{
    uint8_t *mask = currentViewMask();
    if (!mask || !project)
        return;
    const previewWindow_t &win = project->view;
    if (!win.maskBackup || win.width <= 0 || win.height <= 0)
        return;
    // With no gradient waiting, copying the backup back takes away the preview laid last.
    if (gradientM < 0.0) {
        std::memcpy(mask, win.maskBackup, size_t(win.width) * size_t(win.height));
        return;
    }
    int ax, ay, bx, by;
    imageToWindow(gradientPts[0].x(), gradientPts[0].y(), ax, ay);
    imageToWindow(gradientPts[1].x(), gradientPts[1].y(), bx, by);
    const double ref[3] = {reference[0], reference[1], reference[2]};
    gradientIntoMask(mask, win.maskBackup, win.width, win.height, QPointF(ax, ay), QPointF(bx, by), gradientM,
                     masks.intelligent ? win.hdr : nullptr, ref, masks.threshold,
                     idealThreadCount(project->batchRunning));
}

void mainImageArea::refreshMasks(bool full)
{
    if (masks.mode == maskPainter::MODE_GRADIENT) {
        if (full) {
            // A waiting gradient is in the view mask: read the mask again
            // without it first, or the backup takes the gradient in and the
            // view shows it twice (a brush key or G pressed again), stronger
            // than Enter applies it.
            if (gradientM >= 0.0)
                renderView(false, false, true, state.currentLayer);
            saveViewMaskToBackup();
        }
        refreshGradientPreview();
    } else {
        // Outside gradient mode no gradient may wait: it is dropped unapplied, with -1 standing
        // for the current layer.
        finishGradient(false, -1);
    }
    updateOverlayVisibility();
    renderView(true);
    repaint();
}

// Ends a waiting gradient by laying it into the full-resolution mask or by dropping it; both ways
// run through the same clean-up. A negative layerId means the current layer. With nothing waiting,
// only the button is brought up to date.
void mainImageArea::finishGradient(bool apply, int layerId)
{
    if (!imagePresent || !project || gradientM < 0.0) {
        updateOverlayVisibility();
        return;
    }
    const int layer = layerId < 0 ? state.currentLayer : layerId;
    debugLog("Finish mask gradient, layerId = %d (apply=%d)\n", layerId, int(apply));
    if (apply && layer > 0 && layer < LAYER_COUNT) {
        pyramid &mask = project->layerMasks[layer];
        if (mask.levelCount > 0 && mask.levels[0].data) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            const int w = mask.levels[0].width, h = mask.levels[0].height;
            // The handles are in pixels of the shown picture, which may differ in size from the
            // mask. A mask 4000 wide under a picture 2000 wide gives fx = 2, so a handle at x =
            // 300 lands at 600.
            const double fx = imageWidth() > 0 ? double(w) / imageWidth() : 1.0;
            const double fy = imageHeight() > 0 ? double(h) / imageHeight() : 1.0;
            uint8_t *m = static_cast<uint8_t *>(mask.levels[0].data);
            const double ref[3] = {reference[0], reference[1], reference[2]};
            // The mask is both source and target here, so this must run once per gradient; a
            // second run would lay it over its own result.
            gradientIntoMask(m, m, w, h, QPointF(gradientPts[0].x() * fx, gradientPts[0].y() * fy),
                             QPointF(gradientPts[1].x() * fx, gradientPts[1].y() * fy), gradientM,
                             masks.intelligent ? fullColours(project, w, h) : nullptr, ref, masks.threshold,
                             idealThreadCount(project->batchRunning));
            // Only level 0 was changed. The smaller levels are made from it before the view mask
            // is read again below.
            mask.buildLevelsFrom(0);
            QApplication::restoreOverrideCursor();
        }
    }
    // The gradient is cleared before the mask is read again, and the backup is saved after that
    // reading. The next preview then starts from the applied mask, or from the untouched one if
    // the gradient was dropped.
    gradientDrag = 0;
    gradientM = -1.0;
    renderView(false, false, true, layer);
    renderView(true);
    repaint();
    saveViewMaskToBackup();
    updateOverlayVisibility();
    if (apply)
        emit maskPaintingFinished();
}

// Starts a stroke, marks a fill or sets up a gradient drag. The mask itself is not painted here:
// strokeTo, paintRelease and finishGradient do that.
void mainImageArea::paintPress(QMouseEvent *event)
{
    if (!paintingActive() || panning || !project)
        return;
    int ix = 0, iy = 0;
    const bool inside = viewToImage(event->localPos(), ix, iy);
    const bool gradient = masks.mode == maskPainter::MODE_GRADIENT;
    // A gradient may begin or end beside the picture; brush and fill need a pixel under the
    // cursor.
    if (!inside && !gradient)
        return;
    // Stamps fit one zoom only, so they are made again at the first press after a zoom change
    // instead of at each zoom step.
    if (brushCursorOutdated || !masks.stampsReady() || masks.stampZoom() != s) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const bool stampsMade = masks.rebuildStamps(s);
        masks.brushCursor = masks.outlineCursor();
        masks.eraserCursor = masks.brushCursor;
        brushCursorOutdated = false;
        QApplication::restoreOverrideCursor();
        // Without the stamps of this zoom a stroke would paint the full-size
        // mask at another brush's size: it does not start. The next press
        // asks again; the shortage is said once until stamps are made.
        if (stampsMade) {
            stampShortageReported = false;
        } else if (!gradient && masks.mode != maskPainter::MODE_FILL) {
            widgetSupport::showErrorOnceFromEventLoop(this, &stampShortageReported, tr("Not enough memory!"));
            return;
        }
    }
    auto takeReference = [this](QPointF logical) {
        const rgbDouble_t v = sample(logical, 0);
        reference[0] = v.r;
        reference[1] = v.g;
        reference[2] = v.b;
    };
    if (gradient) {
        const int hit = gradientHit(event->localPos());
        // The colour is taken for handle 4 or while no gradient is waiting. Picking up an end or
        // the middle handle keeps the colour already chosen.
        if (hit == 4 || (gradientM < 0.0 && hit == 0))
            takeReference(event->localPos());
        if (gradientDrag != 0) {
            gradientPts[gradientDrag - 1] = QPoint(ix, iy);
        } else if (hit != 0) {
            gradientDrag = hit;
        } else {
            // All handles start on the pressed spot and the drag takes handle 2, the far end.
            // Handle 4 is held inside the picture because a colour is sampled there: in a picture
            // 1000 wide, x = -20 becomes 0 and x = 1200 becomes 999.
            for (QPoint &p : gradientPts)
                p = QPoint(ix, iy);
            gradientPts[3] = QPoint(std::min(std::max(ix, 0), imageWidth() - 1),
                                    std::min(std::max(iy, 0), imageHeight() - 1));
            gradientM = 0.5;
            gradientDrag = 2;
            // An earlier gradient may still lie in the view mask; reading the mask again removes
            // it before the backup is taken.
            renderView(false, false, true, state.currentLayer);
            saveViewMaskToBackup();
        }
        updateOverlayVisibility();
        return;
    }
    takeReference(event->localPos());
    // The start is kept in image and in window pixels, because strokeTo paints the same segment
    // into two masks of different scale.
    strokeStart = lastImagePoint = QPoint(ix, iy);
    int wx = 0, wy = 0;
    imageToWindow(ix, iy, wx, wy);
    lastWindowPoint = QPoint(wx, wy);
    if (masks.mode == maskPainter::MODE_FILL) {
        fillPending = true;
    } else {
        strokeActive = true;
        firstStampPending = true;
    }
}

void mainImageArea::strokeTo(QMouseEvent *event)
{
    int ix = mouseX, iy = mouseY;
    viewToImage(event->localPos(), ix, iy);
    int wx = 0, wy = 0;
    imageToWindow(ix, iy, wx, wy);
    const QPoint win(wx, wy);
    const QPoint d = win - lastWindowPoint;
    const double distance = std::hypot(double(d.x()), double(d.y()));
    // Short moves are left to add up, as lastWindowPoint stays put until something is painted.
    // With a stride of 60 a move of 10 window pixels waits and one of 11 paints; the first stamp
    // needs no distance.
    if (!(distance > masks.viewStamp().stride / 6) && !firstStampPending)
        return;
    const int layer = state.currentLayer;
    if (layer <= 0 || layer >= LAYER_COUNT)
        return;
    // The modifiers are read at each move, so they can change within a stroke: Ctrl makes the
    // brush erase, and Alt switches intelligent masking off.
    const bool erase = masks.mode == maskPainter::MODE_ERASER || (event->modifiers() & Qt::ControlModifier);
    const bool intelligent = masks.intelligent && !(event->modifiers() & Qt::AltModifier);
    const double ref[3] = {reference[0], reference[1], reference[2]};
    const int n = idealThreadCount(project->batchRunning);

    pyramid &full = project->layerMasks[layer];
    if (full.levelCount > 0 && full.levels[0].data) {
        const int w = full.levels[0].width, h = full.levels[0].height;
        const double fx = imageWidth() > 0 ? double(w) / imageWidth() : 1.0;
        const double fy = imageHeight() > 0 ? double(h) / imageHeight() : 1.0;
        maskTarget_t t{static_cast<uint8_t *>(full.levels[0].data), w, h,
                       intelligent ? fullColours(project, w, h) : nullptr};
        paintSegment(t, masks.fullStamp(), QPoint(int(lastImagePoint.x() * fx), int(lastImagePoint.y() * fy)),
                     QPoint(int(ix * fx), int(iy * fy)), erase, masks.opacity, ref, masks.threshold, n);
    }
    previewWindow_t &view = project->view;
    // The same segment goes into the view mask with the stamp of the view's zoom and the window's
    // own colours, so the next frame shows it without reading the full mask again.
    if (view.layerMask[layer] && view.width > 0 && view.height > 0) {
        maskTarget_t t{view.layerMask[layer], view.width, view.height, intelligent ? view.hdr : nullptr};
        paintSegment(t, masks.viewStamp(), lastWindowPoint, win, erase, masks.opacity, ref, masks.threshold, n);
    }
    // The end of this segment is the start of the next, which keeps the stroke unbroken.
    lastImagePoint = QPoint(ix, iy);
    lastWindowPoint = win;
    renderView(true);
    repaint();
    firstStampPending = false;
}

void mainImageArea::paintMove(QMouseEvent *event)
{
    if (!paintingActive() || !project)
        return;
    // A box opened by a key under the held button (a file dialog, a
    // question) takes the button's release: the first move without the
    // button ends the stroke or the gradient drag as the release would have.
    if ((strokeActive || gradientDrag != 0) && !(event->buttons() & Qt::LeftButton)) {
        QMouseEvent release(QEvent::MouseButtonRelease, event->localPos(), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        paintRelease(&release);
        return;
    }
    if (strokeActive) {
        strokeTo(event);
        return;
    }
    if (masks.mode != maskPainter::MODE_GRADIENT || gradientDrag == 0)
        return;
    int ix = mouseX, iy = mouseY;
    viewToImage(event->localPos(), ix, iy);
    const QPoint p(ix, iy);
    // Handle 4 moves only the reference colour. The sample is taken at the clamped point, so a
    // drag beyond the picture keeps the colour of its edge.
    if (gradientDrag == 4) {
        gradientPts[3] = QPoint(std::min(std::max(ix, 0), imageWidth() - 1), std::min(std::max(iy, 0), imageHeight() - 1));
        const rgbDouble_t v = sample(imageToLogical(gradientPts[3].x(), gradientPts[3].y()), 0);
        reference[0] = v.r;
        reference[1] = v.g;
        reference[2] = v.b;
    } else {
        // Moving an end keeps gradientM and shifts the middle handle to suit. Moving the middle
        // handle first derives gradientM from the cursor, then sets the handle from that value
        // instead of leaving it under the cursor.
        gradientPts[gradientDrag - 1] = p;
        if (gradientDrag == 3)
            gradientM = gradientMiddle(gradientPts[0], gradientPts[1], p);
        gradientPts[2] = gradientHandlePoint(gradientPts[0], gradientPts[1], gradientM);
    }
    refreshGradientPreview();
    renderView(true);
    repaint();
}

void mainImageArea::paintRelease(QMouseEvent *event)
{
    if (!project)
        return;
    // Releasing a handle leaves the gradient waiting; the full-resolution mask changes only when
    // finishGradient applies it.
    if (gradientDrag != 0) {
        gradientDrag = 0;
        const QPoint d = gradientPts[1] - gradientPts[0];
        // The ends are whole pixels, so a length under 1 means both lie on the same one: a click
        // without a drag. No gradient is kept, and the refresh below puts the backup back.
        if (std::hypot(double(d.x()), double(d.y())) < 1.0)
            gradientM = -1.0;
        refreshGradientPreview();
        renderView(true);
        updateOverlayVisibility();
        repaint();
        return;
    }
    if (!strokeActive && !fillPending)
        return;
    const int layer = state.currentLayer;
    // A fill writes the full-resolution mask only and reaches the view through the reading below.
    // Its colour was taken at the press, while Ctrl and Alt count as they are at the release.
    if (fillPending && layer > 0 && layer < LAYER_COUNT) {
        pyramid &full = project->layerMasks[layer];
        if (full.levelCount > 0 && full.levels[0].data) {
            const int w = full.levels[0].width, h = full.levels[0].height;
            const bool intelligent = masks.intelligent && !(event->modifiers() & Qt::AltModifier);
            maskTarget_t t{static_cast<uint8_t *>(full.levels[0].data), w, h,
                           intelligent ? fullColours(project, w, h) : nullptr};
            const double ref[3] = {reference[0], reference[1], reference[2]};
            fillMaskValues(t, event->modifiers() & Qt::ControlModifier, ref, masks.threshold);
        }
    }
    strokeActive = false;
    firstStampPending = false;
    fillPending = false;
    // Strokes paint level 0 alone, and the smaller levels are made once here because doing it for
    // each segment would slow the brush. The view mask is then read again from the finished
    // pyramid.
    if (layer > 0 && layer < LAYER_COUNT)
        project->layerMasks[layer].buildLevelsFrom(0);
    renderView(false, false, true, layer);
    // A resampling frame shows the untouched source picture; the layers'
    // results did not change, so the composite is drawn again from them
    // (otherwise the view stays dark until the next pass).
    renderView();
    repaint();
    emit maskPaintingFinished();
}
