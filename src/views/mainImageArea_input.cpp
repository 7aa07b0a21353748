// mainImageArea: mouse, wheel and keyboard input, crop drags, sampling and
// file drops.

#include "views/mainImageArea.h"

#include "app/debugLog.h"
#include "project/processingProject.h"
#include "views/mainWorkspace.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

// Whether a point lies within 7 logical pixels of the split line, on either side. Modes 1 and 2
// split left/right, so the x distance counts; modes 3 and 4 split top/bottom, so y does. With a
// view 1000 wide and splitFx 0.5 the line is at 500 and x from 493 to 507 hits. Mode 0 gives
// false.
bool isSplitLineNear(int mode, QPointF pos, double lineX, double lineY)
{
    if (mode == 1 || mode == 2)
        return std::fabs(pos.x() - lineX) <= 7.0;
    if (mode == 3 || mode == 4)
        return std::fabs(pos.y() - lineY) <= 7.0;
    return false;
}

// Only local files that are not folders may be dropped.
bool droppableUrl(const QUrl &url)
{
    // This test has to come first: toLocalFile() gives an empty string for a URL that is not
    // local, and an empty path is no folder, so it would pass the second test.
    if (!url.isLocalFile())
        return false;
    const QFileInfo info(url.toLocalFile());
    return !info.isDir();
}

} // namespace

// Offers the press to its possible users in a fixed order: split line, colour sampling, the crop
// mode's modifier drags, panning, the crop rectangle, and last mask painting. Each drag only
// records its start here; mouseMoveEvent() works from these values and releaseViewDrags() ends the
// view's drags.
void mainImageArea::mousePressEvent(QMouseEvent *event)
{
    const Qt::MouseButton button = event->button();
    if (!imagePresent || (button != Qt::LeftButton && button != Qt::RightButton && button != Qt::MiddleButton)) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF pos = event->localPos();
    const double lineX = logicalSize.width() * splitFx, lineY = logicalSize.height() * splitFy;
    // Tested before the position is mapped to the image, so the line can also be taken where it
    // runs outside the picture. The return keeps the same press from panning or painting.
    if (state.toneMappedView && isSplitLineNear(state.splitMode, pos, lineX, lineY)) {
        splitDrag = state.splitMode <= 2 ? 1 : 2;
        return;
    }
    int ix = 0, iy = 0;
    const bool inside = viewToImage(pos, ix, iy);
    mouseX = ix;
    mouseY = iy;
    mouseInside = inside;

    if (sampleModeValue != 0) {
        const int m = sampleModeValue;
        // The left button samples the tone-mapped window (1), the others the float window (0).
        // Mode 3 takes the float window and modes 4 to 6 the full-size 16-bit image (2), whichever
        // button was used.
        int src = button == Qt::LeftButton ? 1 : 0;
        if (m == 3)
            src = 0;
        else if (m >= 4 && m <= 6)
            src = 2;
        // A press beside the picture takes no sample and leaves the mode on, so the next press can
        // try again. The mode is cleared after the signal, so a directly connected slot still
        // finds it set. The press then goes on to the steps below.
        if (inside) {
            const rgbDouble_t v = sample(pos, src);
            emit sampleTaken(m, src, v);
            sampleModeValue = 0;
        }
    }

    const Qt::KeyboardModifiers mods = event->modifiers();
    // Shift turns, Control changes the distortion and Alt the perspective; with several keys held
    // the first in this order wins. The value at the press is kept so that each move is worked out
    // from the start of the drag and rounding does not add up. A press during a pan starts none of
    // them.
    if (state.cropMode && inside && !panning) {
        if (mods & Qt::ShiftModifier) {
            rotating = true;
            dragStartX = ix;
            dragStartY = iy;
            startAngle = cropAngle;
            return;
        }
        if (mods & Qt::ControlModifier) {
            distortionDragging = true;
            dragStartX = ix;
            dragStartY = iy;
            startDistortion = distortion;
            return;
        }
        if (mods & Qt::AltModifier) {
            perspectiveDragging = true;
            dragStartX = ix;
            dragStartY = iy;
            startPerspectiveX = perspectiveX;
            startPerspectiveY = perspectiveY;
            return;
        }
    }

    // Kept in device pixels, as the scroll offsets are. mouseMoveEvent() subtracts the current
    // position from their sum: at a ratio of 2, a press at x 100 with scroll 50 and a move to x 90
    // gives 50 + 200 - 180 = 70.
    pressX = int(pos.x() * dpr());
    pressY = int(pos.y() * dpr());
    pressScrollX = scrollX;
    pressScrollY = scrollY;
    const bool left = button == Qt::LeftButton;
    // The left button belongs to the crop rectangle or the brush while one of them is active; the
    // right and middle buttons pan even then.
    if (!(state.cropMode && left) && !(paintingActive() && left)) {
        panning = true;
        setCursor(Qt::OpenHandCursor);
    }

    if (state.cropMode && left) {
        // The rectangle is held in image pixels and converted to device pixels for the hit test:
        // at zoom 0.5 and origin 20, a left edge of 100 lies at 70. Handles are tried before the
        // inside test, so one at the picture's border can also be caught from just outside.
        const double ox = originX(), oy = originY();
        const int handle = cropHandleAt(pressX, pressY, int(cropArea.left * s + ox), int(cropArea.top * s + oy),
                                        int(cropArea.right * s + ox), int(cropArea.bottom * s + oy),
                                        state.aspect == 0.0, 6.0 * dpr());
        if (handle != 0) {
            cropDrag = cropDrag_t();
            cropDrag.kind = CROP_DRAG_HANDLE;
            cropDrag.handle = handle;
            cropDragging = true;
        } else if (inside) {
            cropDrag = cropDrag_t();
            // Right and bottom are exclusive, so two rectangles side by side share no pixel. An
            // empty rectangle cannot be moved; a press there starts a new one.
            if (ix >= cropArea.left && ix < cropArea.right && iy >= cropArea.top && iy < cropArea.bottom
                && cropArea.width > 0 && cropArea.height > 0) {
                cropDrag.kind = CROP_DRAG_MOVE;
                // The distance from the corner to the grabbed pixel, so the rectangle does not
                // jump to the mouse on the first move.
                cropDrag.offsetX = ix - cropArea.left;
                cropDrag.offsetY = iy - cropArea.top;
            } else {
                cropDrag.kind = CROP_DRAG_CREATE;
                cropDrag.startX = ix;
                cropDrag.startY = iy;
                // The old rectangle is dropped at once: the new one starts empty at the pressed
                // pixel and grows with the moves.
                cropArea = cropRect{ix, ix, iy, iy, 0, 0};
            }
            cropDragging = true;
        }
    }

    if (left)
        paintPress(event);
    QWidget::mousePressEvent(event);
}

void mainImageArea::mouseMoveEvent(QMouseEvent *event)
{
    // A box opened by a key under the held button (a file dialog, a
    // question) takes the button's release: the first move without a button
    // ends the pan or the drag as the release would have, and is a plain
    // move. A stroke or a gradient drag ends in paintMove.
    if (event->buttons() == Qt::NoButton)
        releaseViewDrags();
    const QPointF pos = event->localPos();
    // Preset with the last position because viewToImage() leaves its outputs unset when there is
    // no image.
    int ix = mouseX, iy = mouseY;
    mouseInside = viewToImage(pos, ix, iy);
    mouseX = ix;
    mouseY = iy;
    // The hover point is left alone during a pan, a stroke or a gradient drag and in crop mode. A
    // running timer is not started again, since steady movement would then keep putting off the
    // colour readout of moveOnTimer().
    if (!panning && !state.cropMode && !strokeActive && gradientDrag == 0) {
        hover = pos;
        if (!moveTimer.isActive())
            moveTimer.start();
    }

    if (splitDrag != 0) {
        // The line stays between 2 and 98 percent of the view, so it can always be caught again: x
        // 5 in a width of 1000 gives 0.005 and becomes 0.02. The lower bound of 1 on the size
        // avoids a division by zero.
        if (splitDrag == 1)
            splitFx = std::min(0.98, std::max(0.02, pos.x() / std::max(1, logicalSize.width())));
        else
            splitFy = std::min(0.98, std::max(0.02, pos.y() / std::max(1, logicalSize.height())));
        renderView(true);
        repaint();
        return;
    }

    const double lineX = logicalSize.width() * splitFx, lineY = logicalSize.height() * splitFy;
    // Returns before updateCursor(), which would replace the split cursor with that of the current
    // tool.
    if (imagePresent && state.toneMappedView && isSplitLineNear(state.splitMode, pos, lineX, lineY)) {
        setCursor(state.splitMode <= 2 ? Qt::SplitHCursor : Qt::SplitVCursor);
        return;
    }
    updateCursor(event);

    if (panning) {
        // The view does not scroll itself: it asks for absolute offsets, and whoever listens
        // applies them. They are measured from the press, so a move that was skipped loses
        // nothing.
        emit offsetsChanged(int(pressScrollX + pressX - pos.x() * dpr()), int(pressScrollY + pressY - pos.y() * dpr()));
        return;
    }

    if (state.cropMode && imagePresent) {
        const int W = imageWidth(), H = imageHeight();
        if (cropDragging) {
            // The picture under the rectangle is unchanged by this drag, so the render that
            // follows redraws the overlays only.
            cropArea = updateCropRect(cropArea, cropDrag, ix, iy, W, H, state.aspect);
            emit cropAreaChanged(cropArea);
            renderView(false, true);
            repaint();
        } else if (rotating) {
            emit cropAngleChanged(cropRotationAngle(startAngle, dragStartX, dragStartY, ix, iy, W, H));
        } else if (distortionDragging) {
            emit distortionValueChanged(cropDragValue(startDistortion, ix - dragStartX, W));
        } else if (perspectiveDragging) {
            // The axes are crossed on purpose: vertical movement, measured against the height,
            // drives the X perspective, and horizontal movement, against the width, the Y
            // perspective.
            emit perspectiveValueChanged(cropDragValue(startPerspectiveX, iy - dragStartY, H),
                                         cropDragValue(startPerspectiveY, ix - dragStartX, W));
        }
        return;
    }
    paintMove(event);
}

// The release of any button ends all the view's drags, not just the one that button began. With an
// empty project view the click is also reported through clickedEmpty().
void mainImageArea::mouseReleaseEvent(QMouseEvent *event)
{
    releaseViewDrags();
    paintRelease(event);
    if (project && project->view.width == 0)
        emit clickedEmpty();
    QWidget::mouseReleaseEvent(event);
}

// Does nothing for a drag that is not running, so mouseMoveEvent() can call it on every move
// without a button. Each flag is cleared before its signal goes out, so a slot already finds the
// drag ended. The closing signals carry the fixed values -1.0 and -10.0 instead of one worked out
// from the mouse.
void mainImageArea::releaseViewDrags()
{
    splitDrag = 0;
    if (panning) {
        panning = false;
        setCursor(Qt::ArrowCursor);
    }
    if (cropDragging) {
        cropDragging = false;
        repaint();
    }
    if (rotating) {
        rotating = false;
        emit cropAngleChanged(-1.0);
    }
    if (distortionDragging) {
        distortionDragging = false;
        emit distortionValueChanged(-10.0);
    }
    if (perspectiveDragging) {
        perspectiveDragging = false;
        emit perspectiveValueChanged(-10.0, -10.0);
    }
}

void mainImageArea::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Switched off under a held button (Enter applied the crop, a shortcut
    // started a transform or a save): the release goes to a disabled view
    // and is lost, and the next plain mouse move would go on turning,
    // moving the frame, panning or painting. The drags end here instead.
    if (event->type() != QEvent::EnabledChange)
        return;
    // The event arrives after the state has changed, so isEnabled() already tells the new state.
    if (!isEnabled())
        endPointerDrags();
    else if (strokeToFinish > 0)
        finishStrokeCutShort();
}

void mainImageArea::endPointerDrags()
{
    splitDrag = 0;
    if (panning) {
        panning = false;
        setCursor(Qt::ArrowCursor);
    }
    // Unlike in releaseViewDrags(), these flags are cleared without a closing signal and without a
    // repaint.
    cropDragging = false;
    rotating = false;
    distortionDragging = false;
    perspectiveDragging = false;
    gradientDrag = 0;
    // A fill comes with the release: none came.
    fillPending = false;
    // What a stroke painted stays. Its mask's smaller levels are made when
    // the view is back: the job that switched it off may be reading the
    // masks now.
    if (strokeActive) {
        // The layer is noted now because another one may be current by the time the view is
        // enabled again.
        strokeActive = false;
        firstStampPending = false;
        strokeToFinish = state.currentLayer;
    }
}

void mainImageArea::finishStrokeCutShort()
{
    const int layer = strokeToFinish;
    // Cleared before anything else, so a stroke is finished once even if the checks below give up.
    // The layer may have been removed in the meantime, hence the test of layerExists.
    strokeToFinish = 0;
    if (!project || layer <= 0 || layer >= LAYER_COUNT || !project->layerExists[layer])
        return;
    pyramid &mask = project->layerMasks[layer];
    // The stroke changed the full-size level; the smaller ones are derived from it and would show
    // the old mask at lower zooms.
    if (mask.levelCount > 0 && mask.levels[0].data)
        mask.buildLevelsFrom(0);
    renderView(false, false, true, layer);
    renderView();
    repaint();
    // The undo step is the current layer's: made only while the stroke's
    // layer is still the one (a transform selects the base image).
    if (layer == state.currentLayer)
        emit maskPaintingFinished();
}

void mainImageArea::finishStroke()
{
    // Dropped before the release is imitated, so paintRelease() finds no fill waiting. The event
    // made here has no real position; it stands for the left button let go with no modifier held.
    fillPending = false;
    if (!strokeActive)
        return;
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    paintRelease(&release);
}

void mainImageArea::mouseDoubleClickEvent(QMouseEvent *event)
{
    int ix = 0, iy = 0;
    const bool inside = viewToImage(event->localPos(), ix, iy);
    if (state.cropMode) {
        const bool inRect = inside && ix >= cropArea.left && ix < cropArea.right && iy >= cropArea.top
                            && iy < cropArea.bottom;
        // A double click inside a rectangle of at least 32 by 32 pixels applies the crop. Anywhere
        // else, or with a smaller rectangle such as 100 by 31, it abandons it.
        if (inRect && cropArea.width >= 32 && cropArea.height >= 32)
            emit cropApplied(cropArea);
        else
            emit cropAbandoned();
        return;
    }
    // While mask painting is on, a left double click is part of the painting and must not be
    // reported as a view command. zoomPoint is set before the signal so that a slot can already
    // use it.
    if (inside && !(maskPaintingOn && event->button() == Qt::LeftButton)) {
        zoomPoint = QPoint(ix, iy);
        emit dblClick(ix, iy);
    }
}

void mainImageArea::wheelEvent(QWheelEvent *event)
{
    moveTimer.stop();
    // Raised only around the signal below: the zoom made in answer to it is to keep zoomPoint
    // under the mouse.
    if (workspace)
        workspace->zoomAtPoint = true;
    int ix = 0, iy = 0;
    if (imagePresent) {
        viewToImage(event->position(), ix, iy);
        zoomPoint = QPoint(ix, iy);
    }
    const QPoint delta = event->angleDelta();
    const bool vertical = delta.y() != 0;
    // Vertical movement wins when both axes have some. Only the direction is passed on, so a delta
    // of 120 and one of 30 both send 4.
    const int d = vertical ? delta.y() : delta.x();
    if (d != 0)
        emit wheelChanged(d > 0 ? 4 : -4, event->position().toPoint(), vertical ? Qt::Vertical : Qt::Horizontal);
    // The zoom this notch asked for has been made by now (the zoom control
    // answers at once). A notch that zoomed nothing (past the largest or
    // the smallest step, a sideways tilt) must not leave its place behind:
    // the next zoom by key or button would go around it.
    if (workspace)
        workspace->zoomAtPoint = false;
    event->accept();
}

// Handles a wheel event from elsewhere as if the mouse were at the middle of the view, so the zoom
// goes around the centre. Buttons, modifiers and deltas are kept; the rectangle is not used.
void mainImageArea::moveWheel(QRect, QWheelEvent e)
{
    const QPointF centre(width() / 2.0, height() / 2.0);
    QWheelEvent moved(centre, mapToGlobal(centre.toPoint()), e.pixelDelta(), e.angleDelta(), e.buttons(),
                      e.modifiers(), e.phase(), e.inverted());
    wheelEvent(&moved);
}

void mainImageArea::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if ((key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt) && mouseInside && state.cropMode
        && !panning)
        setCursor(key == Qt::Key_Shift ? rotateCursor : crossCursor);
    if (state.cropMode) {
        if (key == Qt::Key_Escape)
            emit cropAbandoned();
        else if (key == Qt::Key_Enter || key == Qt::Key_Return)
            emit cropApplied(cropArea);
    }
    if (sampleModeValue != 0 && key == Qt::Key_Escape)
        emit sampleAbandoned();
    if (workspace && imagePresent
        && (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down)) {
        // Arrow keys pan by a tenth of the scroll range.
        QScrollBar *bar = key == Qt::Key_Left || key == Qt::Key_Right ? workspace->horizontalBar()
                                                                        : workspace->verticalBar();
        // The step is the bar's page step, and at least 1 so that a key press still moves. The
        // scroll bar itself keeps the value within its range.
        const int step = std::max(1, bar->pageStep());
        bar->setValue(bar->value() + (key == Qt::Key_Left || key == Qt::Key_Up ? -step : step));
        event->accept();
        return;
    }
    if (maskPaintingOn && masks.mode == maskPainter::MODE_GRADIENT) {
        // A negative gradientM, its initial value, means there is no gradient to invert.
        if (key == Qt::Key_Space && gradientM >= 0.0) {
            // A held key inverts once: its repeats would flip the gradient
            // back and forth and leave it either way.
            if (!event->isAutoRepeat()) {
                std::swap(gradientPts[0], gradientPts[1]);
                // In the middle of a drag the mouse keeps the end it holds,
                // which has become the other point.
                if (gradientDrag == 1 || gradientDrag == 2)
                    gradientDrag = 3 - gradientDrag;
                // The middle handle is derived from both ends and gradientM, so it has to be
                // worked out again after the swap, before the preview is drawn.
                gradientPts[2] = gradientHandlePoint(gradientPts[0], gradientPts[1], gradientM);
                refreshGradientPreview();
                renderView(true);
                repaint();
            }
        } else if (key == Qt::Key_Escape) {
            finishGradient(false, -1);
            renderView(true);
            repaint();
        } else if (key == Qt::Key_Enter || key == Qt::Key_Return) {
            finishGradient(true, -1);
        }
    }
    QWidget::keyPressEvent(event);
}

void mainImageArea::keyReleaseEvent(QKeyEvent *event)
{
    const int key = event->key();
    // Resets to the arrow whatever the mouse is over; the next mouse move picks the fitting cursor
    // through updateCursor().
    if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt)
        setCursor(Qt::ArrowCursor);
    QWidget::keyReleaseEvent(event);
}

void mainImageArea::leaveEvent(QEvent *event)
{
    mouseInside = false;
    emit mouseMoved(false, rgbDouble_t(), rgbDouble_t());
    QWidget::leaveEvent(event);
}

void mainImageArea::moveOnTimer()
{
    int ix = 0, iy = 0;
    // Samples at the last hover point, since a timer brings no position. The source follows what
    // is shown: the tone-mapped window, else the full-size float image for 4-byte samples, else
    // the 16-bit one. A disabled view reports no colour.
    if (viewToImage(hover, ix, iy) && isEnabled()) {
        int src = 2;
        if (state.toneMappedView)
            src = 1;
        else if (picture.bytesPerSample == 4)
            src = 3;
        emit mouseMoved(true, sample(hover, src), rgbDouble_t());
    } else {
        emit mouseMoved(false, rgbDouble_t(), rgbDouble_t());
    }
}

void mainImageArea::updateCursor(QMouseEvent *event)
{
    const bool ctrl = event->modifiers() & Qt::ControlModifier;
    // A running stroke keeps its tool cursor even when the mouse slips off the picture.
    if (mouseInside || strokeActive) {
        if (!state.cropMode || panning) {
            if (sampleModeValue != 0)
                setCursor(eyedropperCursor);
            else if (panning)
                setCursor(Qt::OpenHandCursor);
            else if (!paintingActive())
                setCursor(Qt::ArrowCursor);
            else
                applyToolCursor(ctrl);
            return;
        }
        const Qt::KeyboardModifiers mods = event->modifiers();
        if (rotating || (mods & Qt::ShiftModifier)) {
            setCursor(rotateCursor);
            return;
        }
        if (distortionDragging || perspectiveDragging || (mods & (Qt::ControlModifier | Qt::AltModifier))) {
            setCursor(crossCursor);
            return;
        }
        const double ox = originX(), oy = originY();
        int handle = cropHandleAt(int(event->localPos().x() * dpr()), int(event->localPos().y() * dpr()),
                                  int(cropArea.left * s + ox), int(cropArea.top * s + oy),
                                  int(cropArea.right * s + ox), int(cropArea.bottom * s + oy), state.aspect == 0.0,
                                  6.0 * dpr());
        // While a rectangle is being drawn its handles follow the mouse, so they are ignored here.
        // A handle being dragged keeps its own cursor even when the mouse has run ahead of it.
        const bool creating = cropDragging && cropDrag.kind == CROP_DRAG_CREATE;
        if (cropDragging && cropDrag.kind == CROP_DRAG_HANDLE)
            handle = cropDrag.handle;
        if (handle != 0 && !creating) {
            // Opposite handles add up to nine and share a cursor: 1 and 8 one diagonal, 2 and 7
            // vertical, 3 and 6 the other diagonal. The rest get the horizontal one.
            if (handle == 1 || handle == 8)
                setCursor(Qt::SizeFDiagCursor);
            else if (handle == 2 || handle == 7)
                setCursor(Qt::SizeVerCursor);
            else if (handle == 3 || handle == 6)
                setCursor(Qt::SizeBDiagCursor);
            else
                setCursor(Qt::SizeHorCursor);
            return;
        }
        const bool inRect = mouseX >= cropArea.left && mouseX < cropArea.right && mouseY >= cropArea.top
                            && mouseY < cropArea.bottom;
        setCursor(inRect && !creating ? cropMoveCursor : cropCursor);
        return;
    }
    // Outside the picture the gradient tool alone keeps its cursor, so the open hand still shows
    // over a gradient point lying there.
    if (paintingActive() && masks.mode == maskPainter::MODE_GRADIENT)
        applyToolCursor(ctrl);
    else
        setCursor(Qt::ArrowCursor);
}

void mainImageArea::applyToolCursor(bool ctrl)
{
    switch (masks.mode) {
    case maskPainter::MODE_FILL:
        setCursor(masks.fillCursor);
        break;
    case maskPainter::MODE_GRADIENT:
        setCursor(overGradientPoint(hover) ? QCursor(Qt::OpenHandCursor) : masks.gradientCursor);
        break;
    default:
        // Control shows the eraser while the brush is chosen; with the eraser chosen it changes
        // nothing.
        setCursor(masks.mode == maskPainter::MODE_ERASER || ctrl ? masks.eraserCursor : masks.brushCursor);
        break;
    }
}

void mainImageArea::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *data = event->mimeData();
    if (!data || !data->hasUrls())
        return;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        return;
    // All or nothing: one folder or remote address among the URLs leaves the whole drag
    // unaccepted.
    for (const QUrl &url : urls) {
        if (!droppableUrl(url))
            return;
    }
    event->acceptProposedAction();
}

void mainImageArea::dragMoveEvent(QDragMoveEvent *event)
{
    // No second check of the URLs: moves follow only a drag that dragEnterEvent() accepted.
    event->acceptProposedAction();
}

void mainImageArea::dragLeaveEvent(QDragLeaveEvent *event)
{
    event->accept();
}

void mainImageArea::dropEvent(QDropEvent *event)
{
    QStringList list;
    const QMimeData *data = event->mimeData();
    if (data) {
        int index = 0;
        for (const QUrl &url : data->urls()) {
            // Checked again for each URL, as a path may have become a folder since the drag
            // entered. Here an unfit entry is skipped and the others are kept in their order.
            if (!droppableUrl(url))
                continue;
            const QString path = url.toLocalFile();
            list << path;
            debugLog("Drag&drop: path_%d=%s\n", ++index, qUtf8Printable(path));
        }
    }
    if (!list.isEmpty())
        emit imagesDropped(list);
    event->acceptProposedAction();
}
