/*
 * Draws the visible part of a RAW preview pyramid and handles sampling, panning and the busy
 * indicator around it. The workspace stores a descriptor of the pyramid in the canvas;
 * renderView() has rawPreviewDrawRows() fill bands of rows from it, then draws the sample square
 * over the result and shows the frame. The descriptor holds pointers, not pixels, so the preview's
 * buffers must stay alive until setImage() or refreshView() replaces it.
 */
#include "views/rawLoadWorkspace.h"

#include "app/programOptionsSettings.h"
#include "app/utils.h"
#include "project/parallelRanges.h"
#include "project/pyramid.h"
#include "widgets/spinner.h"
#include "views/viewMaths.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

const uint32_t RAW_VIEW_BACKGROUNDS[8] = {0x403028, 0x402828, 0x201510, 0x201010,
                                          0xC0A0A8, 0xC0A8A8, 0xF0D0D8, 0xF0D8D8};

namespace {

// One sample of a level as an 8-bit value.
inline double sampleValue(const rawPreviewDescriptor_t &img, const void *data, size_t index)
{
    switch (img.bytesPerSample) {
    case 1:
        return static_cast<const uint8_t *>(data)[index];
    case 2:
        return static_cast<const uint16_t *>(data)[index] >> 8;
    default: {
        // Float samples are doubled before scaling, so 0.25 gives 127 and everything from 0.5 up
        // is full white.
        const double v = std::trunc(double(static_cast<const float *>(data)[index]) * 2.0 * 255.0);
        return v > 255.0 ? 255.0 : v < 0.0 ? 0.0 : v;
    }
    }
}

} // namespace

void rawPreviewDrawRows(const _drawThreadParams_t &p)
{
    const rawPreviewDescriptor_t &img = *p.image;
    // The view column where the picture's left edge falls. With W = 800, s = 0.5, cx = 1000 and no
    // offset it is 400 - 500 = -100, so column 0 shows image column 200.
    const double originX = std::floor(p.W * 0.5 - p.cx * p.s - p.offsetX);
    const double originY = std::floor(p.H * 0.5 - p.cy * p.s - p.offsetY);
    const int w0 = img.levelCount > 0 ? img.levels[0].width : 0;
    const int h0 = img.levelCount > 0 ? img.levels[0].height : 0;

    // The level that matches the zoom, chosen once per stripe.
    int level = 0, g = 1;
    const int m = std::max(1, int(1.0 / p.s));
    // Each level halves the size, and g is the reduction of the chosen one. At s = 0.2, m is 5: 5
    // / 1 and 5 / 2 are at least 2, 5 / 4 is not, so level 2 with g = 4 is read. A level that is
    // not present ends the search at the finer one before it.
    while (m / g >= 2 && level + 1 < img.levelCount) {
        ++level;
        g *= 2;
        if (!img.levels[level].present) {
            --level;
            g /= 2;
            break;
        }
    }
    bool bilinear = p.bilinear;
    // Without level 1 a reduced view has to read the full-size level, where blending four
    // neighbours would still skip most pixels at small scales and only cost time.
    if (img.levelCount > 1 && !img.levels[1].present && p.s < 1.0)
        bilinear = false;
    const auto &lv = img.levels[level];

    for (int r = p.rowStart; r < p.rowEnd; ++r) {
        uint32_t *out = p.rows + size_t(r) * p.W;
        const double y = (r - originY) / p.s;
        for (int c = 0; c < p.W; ++c) {
            const double x = (c - originX) / p.s;
            if (x < 0 || y < 0 || x >= w0 || y >= h0) {
                out[c] = canvasCheckerPixel(c, r, p.checkerShift, p.background);
                continue;
            }
            // Reached when the level has a size but no pixels to show. With no levels at all w0
            // and h0 are 0, so the test above makes the whole view checkerboard.
            if (!p.hasImage || !lv.data || lv.width <= 0 || lv.height <= 0) {
                out[c] = canvasFlatPixel(p.background);
                continue;
            }
            const double lx = x / g, ly = y / g;
            double rgb[3];
            const int ix = int(lx), iy = int(ly);
            // The last column and row have no further neighbour to blend with and take the nearest
            // pixel instead.
            if (bilinear && ix + 1 < lv.width && iy + 1 < lv.height) {
                const double fx = lx - ix, fy = ly - iy;
                for (int k = 0; k < 3; ++k) {
                    const size_t i00 = (size_t(iy) * lv.width + ix) * 3 + k;
                    const size_t i10 = i00 + 3, i01 = i00 + size_t(lv.width) * 3, i11 = i01 + 3;
                    rgb[k] = (sampleValue(img, lv.data, i00) * (1 - fx) + sampleValue(img, lv.data, i10) * fx) * (1 - fy) +
                             (sampleValue(img, lv.data, i01) * (1 - fx) + sampleValue(img, lv.data, i11) * fx) * fy;
                }
            } else {
                // Rounding can step past the edge: position 9.6 in a level 10 wide rounds to 10
                // and is brought back to 9.
                const int nx = std::min(lv.width - 1, std::max(0, int(std::lround(lx))));
                const int ny = std::min(lv.height - 1, std::max(0, int(std::lround(ly))));
                for (int k = 0; k < 3; ++k)
                    rgb[k] = sampleValue(img, lv.data, (size_t(ny) * lv.width + nx) * 3 + k);
            }
            out[c] = 0xff000000u | uint32_t(std::min(255.0, rgb[0])) << 16 | uint32_t(std::min(255.0, rgb[1])) << 8 |
                     uint32_t(std::min(255.0, rgb[2]));
        }
    }
}

// ---------------------------------------------------------------- rawLoadArea

rawLoadArea::rawLoadArea(rawLoadWorkspace *owner) : scrolledCanvas(owner)
{
    const bool hi = dpr() != 1.0;
    const QBitmap bitmap(hi ? ":/resources/cursors/eyedropper@2x.bmp" : ":/resources/cursors/eyedropper.bmp");
    const QBitmap mask(hi ? ":/resources/cursors/eyedropper_mask@2x.bmp" : ":/resources/cursors/eyedropper_mask.bmp");
    // If either bitmap cannot be loaded, the cross cursor stands in. The hot spot differs with the
    // size of the bitmap.
    if (!bitmap.isNull() && !mask.isNull())
        eyedropperCursor = QCursor(bitmap, mask, hi ? 36 : 17, hi ? 33 : 15);
    else
        eyedropperCursor = QCursor(Qt::CrossCursor);
}

QSize rawLoadArea::pictureSize() const
{
    return image.levelCount ? QSize(image.levels[0].width, image.levels[0].height) : QSize(0, 0);
}

void rawLoadArea::renderView(bool interactive)
{
    if (!buffersReady())
        return;
    const int H = bufferSize.height();
    _drawThreadParams_t base;
    base.image = &image;
    base.hasImage = imagePresent;
    // Interactive frames use the nearest pixel unless live anti-aliasing is on; other frames are
    // smooth.
    base.bilinear = !(interactive && !liveAntiAliasing);
    if (!renderBands(base, std::max(1, std::min(H, idealThreadCount(false))), rawPreviewDrawRows))
        return;
    // The square is painted into the finished frame, so it must come after the bands, which
    // overwrite every pixel, and before the frame is shown.
    drawSampleSquare();
    showFrame(canvasImage);
}

void rawLoadArea::drawSampleSquare()
{
    if (!eyedropper || !markerShown || sampleX < 0 || sampleY < 0)
        return;
    // Half the box in view pixels, rounded: a box of 40 at s = 0.5 gives 10. The white frame lies
    // one pixel outside the black one, so one of them shows on light and dark pictures alike.
    const int d = int(sampleBoxSize / 2.0 * s + 0.5);
    const QPoint v = imageToView(sampleX, sampleY);
    QPainter painter(&canvasImage);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(Qt::white);
    painter.drawRect(v.x() - d - 1, v.y() - d - 1, 2 * d + 2, 2 * d + 2);
    painter.setPen(Qt::black);
    painter.drawRect(v.x() - d, v.y() - d, 2 * d, 2 * d);
}

void rawLoadArea::mousePressEvent(QMouseEvent *event)
{
    if (!imagePresent)
        return;
    if (eyedropper && event->button() == Qt::LeftButton) {
        int ix = 0, iy = 0;
        if (viewToImage(event->pos(), ix, iy)) {
            sampleX = ix;
            sampleY = iy;
        }
        // Sent even if the press missed the picture; the earlier sample point then stays. The
        // early return keeps the left button from panning in eyedropper mode, while the right and
        // middle buttons still do.
        emit sampleTaken();
        return;
    }
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton || event->button() == Qt::MiddleButton) {
        startPan(event->pos());
        setCursor(Qt::OpenHandCursor);
    }
}

void rawLoadArea::mouseMoveEvent(QMouseEvent *event)
{
    // Checked before panTo(), so a move after a lost release no longer drags the picture.
    if (releaseWasTaken(event, dragging))
        dragging = false;
    trackPoint(event->pos());
    if (dragging)
        setCursor(Qt::OpenHandCursor);
    else if (!lastInside)
        setCursor(Qt::ArrowCursor);
    else
        setCursor(eyedropper ? eyedropperCursor : QCursor(Qt::ArrowCursor));
    if (dragging)
        panTo(event->pos());
}

void rawLoadArea::mouseReleaseEvent(QMouseEvent *)
{
    dragging = false;
    setCursor(Qt::ArrowCursor);
    emit clicked();
}

void rawLoadArea::mouseDoubleClickEvent(QMouseEvent *)
{
    if (lastInside)
        emit dblClick(lastImageX, lastImageY);
}

// ----------------------------------------------------------- rawLoadWorkspace

rawLoadWorkspace::rawLoadWorkspace(QWidget *parent) : canvasWorkspace(parent)
{
    area = new rawLoadArea(this);
    spin = new spinner(this);
    spin->hide();
    attachCanvas(area);
    connect(area, &rawLoadArea::sampleTaken, this, &rawLoadWorkspace::sampleTaken);

    applyStoredBackground(0, false);
    refreshView();
}

void rawLoadWorkspace::enableEyedropper(bool en)
{
    area->enableEyedropper(en);
}

void rawLoadWorkspace::doubleClicked(int x, int y)
{
    if (!zoom)
        return;
    toggleFitAt(zoom, x, y);
    area->userZoomed = true;
}

void rawLoadWorkspace::resizeEvent(QResizeEvent *event)
{
    canvasWorkspace::resizeEvent(event);
    if (spin->isVisible())
        showSpinner(true);
}

void rawLoadWorkspace::showSpinner(bool on)
{
    if (on) {
        // The size must be settled before the move, since centring uses it: in an area 800 wide, a
        // spinner of 40 starts 380 from the area's left edge.
        spin->adjustSize();
        spin->move(area->x() + (area->width() - spin->width()) / 2, area->y() + (area->height() - spin->height()) / 2);
        spin->raise();
        spin->show();
    } else {
        spin->hide();
    }
}

void rawLoadWorkspace::setImage(const pyramid &preview)
{
    rawPreviewDescriptor_t d;
    // The descriptor has 16 slots; coarser levels beyond them are left out.
    d.levelCount = std::min(preview.levelCount, 16);
    d.bytesPerSample = preview.bytesPerSample;
    for (int i = 0; i < d.levelCount; ++i) {
        d.levels[i].present = preview.levels[i].valid && preview.levels[i].data;
        d.levels[i].width = preview.levels[i].width;
        d.levels[i].height = preview.levels[i].height;
        d.levels[i].data = preview.levels[i].data;
    }
    area->image = d;
    const bool pixels = d.levelCount > 0 && d.levels[0].data && d.levels[0].width > 0 && d.levels[0].height > 0;
    area->centre = pixels ? QPointF(d.levels[0].width / 2, d.levels[0].height / 2) : QPointF(0, 0);
    area->imagePresent = pixels;
    // Called after the descriptor, centre and imagePresent are set, because pictureSize() and
    // pictureShown() answer from them.
    updateRanges();
    if (!pixels) {
        area->renderView(true);
        area->update();
        barsToPosition();
    }
}

void rawLoadWorkspace::refreshView()
{
    // The empty descriptor drops the pointers into the preview's buffers before anything is
    // rendered again.
    area->image = rawPreviewDescriptor_t();
    area->centre = QPointF(0, 0);
    area->sampleX = area->sampleY = -1;
    area->sampleBoxSize = 40;
    area->imagePresent = false;
    updateRanges();
    area->renderView(true);
    area->update();
    barsToPosition();
}
