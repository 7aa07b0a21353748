/*
 * Shows the picture with its ghost overlay and lets the user paint labels into the project's mask.
 * The area widget turns centre, offset and scale into a frame: stripes are drawn by parallel tasks
 * into one image, the display transform is applied, and the resulting pixmap is what paintEvent
 * shows. The workspace around it owns the scroll bars and the timer, writes the area's view fields
 * directly and passes most of its signals on. Changing a view field does not change the screen: a
 * redraw has to follow, then an update. Frames can be drawn quickly with nearest sampling and
 * later replaced by a smooth one.
 */
#include "views/ghostRemovalWorkspace.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/utils.h"
#include "project/filterKernels.h"
#include "project/parallelRanges.h"
#include "project/processingProject.h"
#include "project/pyramid.h"
#include "platform/resourceShortage.h"
#include "views/viewMaths.h"
#include "widgets/styledMessageBox.h"
#include "widgets/spinner.h"
#include "widgets/widgetSupport.h"
#include "widgets/zoomWidget.h"

#include <QBitmap>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
double deviceRatio()
{
    return optionsInstance && optionsInstance->devicePixelRatio > 0 ? optionsInstance->devicePixelRatio : 1.0;
}

bool liveAntiAliasingOn()
{
    return optionsInstance && optionsInstance->performance.liveAntiAliasing;
}

// At most 64 tasks, fewer if the options set a core count: 16 threads with a core count of 4 give
// 4. A count of 0 sets no limit, and the result is at least 1.
int renderTaskCount()
{
    int n = std::min(idealThreadCount(false), 64);
    if (optionsInstance && optionsInstance->performance.coreCount > 0)
        n = std::min(n, optionsInstance->performance.coreCount);
    return std::max(n, 1);
}

// One stripe of the view: rows [first, end) of the buffer.
struct stripeJob_t {
    // Both pyramids are borrowed and only read while drawing.
    const pyramid *image;
    const pyramid *overlay;
    bool hasImage;
    // Shared by all stripes without a lock: each one writes only its own rows, so the row ranges
    // must not overlap.
    uint32_t *buffer;
    int bufferWidth;
    double originX, originY; // device position of image pixel (0, 0)
    double scale;
    // Three grey tones packed in one value: bits 16-23 for the empty view, bits 8-15 and 0-7 for
    // the two checker tones.
    uint32_t background;
    bool smooth;
    bool withOverlay;
    int first, end;
};

// Has three ways out: nearest sampling for quick frames, a plain fill when there is no image, and
// bilinear sampling for smooth frames. All three write opaque pixels to every column of the
// stripe, so nothing of an earlier frame shows through.
void drawStripe(const stripeJob_t &j)
{
    const uint8_t plain = uint8_t(j.background >> 16), toneA = uint8_t(j.background), toneB = uint8_t(j.background >> 8);
    // The level: the largest 2^i <= 1 / scale that exists.
    int lv = 0;
    if (j.hasImage) {
        // At scale 0.3 the limit is 3.33: level 1 (factor 2) passes, level 2 (factor 4) does not,
        // so level 1 is used. At scale 1 and above it stays level 0.
        while (lv + 1 < j.image->levelCount && j.image->levels[lv + 1].valid && j.image->levels[lv + 1].data &&
               std::ldexp(1.0, lv + 1) <= 1.0 / j.scale)
            ++lv;
    }
    const double factor = std::ldexp(1.0, lv);
    const int lw = j.hasImage ? j.image->levels[lv].width : 0;
    const int lh = j.hasImage ? j.image->levels[lv].height : 0;
    // Whether a point lies inside the picture is tested against level 0, while samples are fetched
    // with the chosen level's own size.
    const int w0 = j.hasImage ? j.image->levels[0].width : 0;
    const int h0 = j.hasImage ? j.image->levels[0].height : 0;
    if (!j.smooth && j.hasImage) {
        // Nearest sampling, the interactive redraw: the source column of
        // every buffer column once per stripe, integer blending.
        std::vector<int> column(size_t(j.bufferWidth));
        for (int k = 0; k < j.bufferWidth; k++) {
            const double u0 = (k - j.originX) / j.scale;
            // With scale 0.25, origin 10 and factor 4, column 110 is at image position 400 and
            // reads level column 100. -1 marks a column beside the picture; the clamp covers a
            // level whose width times the factor falls short of the full width.
            column[size_t(k)] = u0 < 0 || u0 >= w0 ? -1 : std::clamp(int(u0 / factor), 0, lw - 1);
        }
        const pyramidLevel_t &il = j.image->levels[lv];
        const pyramidLevel_t &ol = j.overlay->levels[lv];
        // An overlay level that is missing or differs in size from the image level is left out,
        // since the same x and y index both.
        const bool blend = j.withOverlay && ol.data && ol.width == il.width && ol.height == il.height;
        for (int row = j.first; row < j.end; row++) {
            uint32_t *out = j.buffer + qint64(row) * j.bufferWidth;
            const double v0 = (row - j.originY) / j.scale;
            if (v0 < 0 || v0 >= h0) {
                for (int k = 0; k < j.bufferWidth; k++) {
                    // Squares of 16 buffer pixels, fixed to the view and not to the picture:
                    // column 20, row 5 gives 1 + 0, which is odd, so toneA.
                    const uint8_t t = ((k / 16 + row / 16) & 1) ? toneA : toneB;
                    out[k] = 0xff000000u | t << 16 | t << 8 | t;
                }
                continue;
            }
            const int y = std::clamp(int(v0 / factor), 0, lh - 1);
            // Rows are packed without padding, 3 bytes a pixel for the image and 4 for the
            // overlay. The 64-bit product keeps large pictures from overflowing int.
            const uint8_t *irow = static_cast<const uint8_t *>(il.data) + qint64(y) * il.width * 3;
            const uint8_t *orow = blend ? static_cast<const uint8_t *>(ol.data) + qint64(y) * ol.width * 4 : nullptr;
            for (int k = 0; k < j.bufferWidth; k++) {
                const int x = column[size_t(k)];
                if (x < 0) {
                    const uint8_t t = ((k / 16 + row / 16) & 1) ? toneA : toneB;
                    out[k] = 0xff000000u | t << 16 | t << 8 | t;
                    continue;
                }
                const uint8_t *ip = irow + x * 3;
                uint32_t r = ip[0], g = ip[1], b = ip[2];
                if (orow) {
                    // a = alpha / 255 x 0.5: result = (image x (510 - alpha) + overlay x alpha) / 510.
                    const uint8_t *op = orow + x * 4;
                    const uint32_t a = op[3];
                    if (a) {
                        // Even a fully opaque overlay covers only half: image 200, overlay 100 and
                        // alpha 255 give (51000 + 25500 + 255) / 510 = 150. The 255 is half the
                        // divisor, for rounding.
                        r = (r * (510 - a) + op[0] * a + 255) / 510;
                        g = (g * (510 - a) + op[1] * a + 255) / 510;
                        b = (b * (510 - a) + op[2] * a + 255) / 510;
                    }
                }
                out[k] = 0xff000000u | r << 16 | g << 8 | b;
            }
        }
        return;
    }
    if (!j.hasImage) {
        for (int row = j.first; row < j.end; row++) {
            uint32_t *out = j.buffer + qint64(row) * j.bufferWidth;
            for (int k = 0; k < j.bufferWidth; k++)
                out[k] = 0xff000000u | plain << 16 | plain << 8 | plain;
        }
        return;
    }
    // Smooth: bilinear between the four neighbours, each blended with the
    // overlay first; 8-bit fixed-point weights, columns worked out once.
    struct tap_t {
        int x0, x1, w; // w: weight of x1, 0..256; x0 < 0: outside the image
    };
    std::vector<tap_t> columns(size_t(j.bufferWidth));
    for (int k = 0; k < j.bufferWidth; k++) {
        const double u0 = (k - j.originX) / j.scale;
        if (u0 < 0 || u0 >= w0) {
            columns[size_t(k)] = {-1, -1, 0};
            continue;
        }
        // The half shifts from pixel edges to pixel centres. At factor 1, position 10.25 becomes
        // 9.75: column 9 and its right neighbour, with weight 192 of 256 on the neighbour. Within
        // half a level pixel of the left edge it is held at 0.
        const double fu = std::max(0.0, u0 / factor - 0.5);
        const int x0 = std::min(int(fu), lw - 1);
        // On the last column both taps are the same pixel, so the weight has no effect and nothing
        // past the row is read.
        columns[size_t(k)] = {x0, std::min(x0 + 1, lw - 1), int((fu - x0) * 256.0 + 0.5)};
    }
    const pyramidLevel_t &il = j.image->levels[lv];
    const pyramidLevel_t &ol = j.overlay->levels[lv];
    const bool blend = j.withOverlay && ol.data && ol.width == il.width && ol.height == il.height;
    // One neighbour, blended, times 510.
    auto neighbour = [&](const uint8_t *irow, const uint8_t *orow, int x, uint32_t *c) {
        // The factor 510 is kept in the sum and divided out only once at the end, so blending and
        // interpolation share a single final rounding.
        const uint8_t *ip = irow + x * 3;
        if (orow) {
            const uint8_t *op = orow + x * 4;
            const uint32_t a = op[3];
            for (int i = 0; i < 3; i++)
                c[i] = ip[i] * (510 - a) + op[i] * a;
        } else {
            for (int i = 0; i < 3; i++)
                c[i] = ip[i] * 510u;
        }
    };
    for (int row = j.first; row < j.end; row++) {
        uint32_t *out = j.buffer + qint64(row) * j.bufferWidth;
        const double v0 = (row - j.originY) / j.scale;
        const bool rowInside = v0 >= 0 && v0 < h0;
        int y0 = 0, y1 = 0;
        uint32_t wy = 0;
        // For a row outside the picture y0 and y1 stay 0; the row pointers are still formed but
        // not read, because the pixel loop takes the checker branch.
        if (rowInside) {
            const double fv = std::max(0.0, v0 / factor - 0.5);
            y0 = std::min(int(fv), lh - 1);
            y1 = std::min(y0 + 1, lh - 1);
            wy = uint32_t((fv - y0) * 256.0 + 0.5);
        }
        const uint8_t *i0 = static_cast<const uint8_t *>(il.data) + qint64(y0) * il.width * 3;
        const uint8_t *i1 = static_cast<const uint8_t *>(il.data) + qint64(y1) * il.width * 3;
        const uint8_t *o0 = blend ? static_cast<const uint8_t *>(ol.data) + qint64(y0) * ol.width * 4 : nullptr;
        const uint8_t *o1 = blend ? static_cast<const uint8_t *>(ol.data) + qint64(y1) * ol.width * 4 : nullptr;
        for (int k = 0; k < j.bufferWidth; k++) {
            const tap_t &t = columns[size_t(k)];
            if (!rowInside || t.x0 < 0) {
                const uint8_t tone = ((k / 16 + row / 16) & 1) ? toneA : toneB;
                out[k] = 0xff000000u | tone << 16 | tone << 8 | tone;
                continue;
            }
            uint32_t p00[3], p10[3], p01[3], p11[3];
            neighbour(i0, o0, t.x0, p00);
            neighbour(i0, o0, t.x1, p10);
            neighbour(i1, o1, t.x0, p01);
            neighbour(i1, o1, t.x1, p11);
            const uint32_t wx = uint32_t(t.w);
            uint32_t rgb[3];
            for (int c = 0; c < 3; c++) {
                // A neighbour is at most 255 * 510 = 130050, and times 256 that is about 33
                // million, well within 32 bits. The shift brings it back to that range before the
                // vertical step multiplies by 256 again.
                const uint32_t top = (p00[c] * (256 - wx) + p10[c] * wx) >> 8;
                const uint32_t bottom = (p01[c] * (256 - wx) + p11[c] * wx) >> 8;
                // 510 * 128 is half the divisor, for rounding. Four white neighbours give (130050
                // * 256 + 65280) / 130560, which truncates to 255.
                rgb[c] = std::min<uint32_t>(255, (top * (256 - wy) + bottom * wy + 510 * 128) / (510 * 256));
            }
            out[k] = 0xff000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
        }
    }
}

// A ring cursor for the brush: d device pixels across.
QCursor ringCursor(int d, double dpr)
{
    const int side = d < 32 ? 32 : d < 64 ? 64 : d < 128 ? 128 : 256;
    const double r = std::max(d, 2) / 2.0;
    QImage bitmap(side, side, QImage::Format_ARGB32);
    QImage mask(side, side, QImage::Format_ARGB32);
    bitmap.fill(Qt::transparent);
    mask.fill(Qt::transparent);
    const double c = side / 2.0;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            const double dist = std::hypot(x + 0.5 - c, y + 0.5 - c);
            // A black line just inside the radius and a white one just outside keep the ring
            // visible on both light and dark pictures.
            if (dist >= r - 1 && dist <= r + 2)
                bitmap.setPixel(x, y, dist >= r && dist <= r + 2 ? qRgba(255, 255, 255, 255) : qRgba(0, 0, 0, 255));
        }
    QPixmap pm = QPixmap::fromImage(bitmap);
    pm.setDevicePixelRatio(dpr);
    // The hot spot is given in logical pixels: a 64-pixel bitmap at ratio 2 has its centre at 16.
    return QCursor(pm, int(c / dpr), int(c / dpr));
}

QCursor crossShape(double dpr)
{
    const int side = dpr > 1.0 ? 64 : 32;
    QPixmap pm(side, side);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    // The wide black strokes go first and the thin white ones on top, which leaves a black edge on
    // both sides of the cross.
    p.setPen(QPen(Qt::black, 3));
    p.drawLine(side / 2, 2, side / 2, side - 3);
    p.drawLine(2, side / 2, side - 3, side / 2);
    p.setPen(QPen(Qt::white, 1));
    p.drawLine(side / 2, 2, side / 2, side - 3);
    p.drawLine(2, side / 2, side - 3, side / 2);
    p.end();
    pm.setDevicePixelRatio(dpr);
    return QCursor(pm, int(side / 2 / dpr), int(side / 2 / dpr));
}

} // namespace

// Sets a disc at every step along the longer axis, both ends included, so a fast stroke leaves no
// gaps. The points may lie outside the mask, as each disc row is clipped to it; a radius of 0
// paints single pixels.
void paintMaskLine(uint8_t *mask, int w, int h, int x0, int y0, int x1, int y1, int radius, uint8_t value)
{
    if (!mask || w <= 0 || h <= 0)
        return;
    radius = std::max(radius, 0);
    auto dot = [&](int cx, int cy) {
        const int top = std::max(cy - radius, 0), bottom = std::min(cy + radius, h - 1);
        for (int y = top; y <= bottom; y++) {
            const int dy = y - cy;
            // Half the width of the disc in this row: with radius 5, a row 3 away from the centre
            // gives 4, thus 9 pixels.
            const int half = int(std::floor(std::sqrt(double(radius) * radius - double(dy) * dy)));
            const int left = std::max(cx - half, 0), right = std::min(cx + half, w - 1);
            // A disc wholly beside the mask leaves left greater than right; the length would then
            // wrap to a huge size_t.
            if (left <= right)
                std::memset(mask + qint64(y) * w + left, value, size_t(right - left + 1));
        }
    };
    const int dx = x1 - x0, dy = y1 - y0;
    if (std::abs(dy) >= std::abs(dx)) {
        // In this branch dy is the larger difference, so 0 means both ends are the same point; it
        // is handled here, before the division by dy.
        if (dy == 0) {
            dot(x1, y1);
            return;
        }
        const int step = dy > 0 ? 1 : -1;
        for (int y = y0;; y += step) {
            dot(dx == 0 ? x0 : int(std::lround(x0 + double(dx) * (y - y0) / dy)), y);
            if (y == y1)
                break;
        }
    } else {
        // From (0, 0) to (4, 2) the columns 0 to 4 get rows 0, 1, 1, 2, 2.
        const int step = dx > 0 ? 1 : -1;
        for (int x = x0;; x += step) {
            dot(x, int(std::lround(y0 + double(dy) * (x - x0) / dx)));
            if (x == x1)
                break;
        }
    }
}

// The table holds radii for a long side of 1400 pixels, scaled to the real one: size 5 on 2800
// pixels gives 16 * 2 = 32. Sizes outside 1..10 are clamped, and a small picture can give 0.
int ghostBrushRadius(int size, int longSide)
{
    static const int R[10] = {5, 7, 10, 13, 16, 19, 22, 26, 30, 35};
    return int(std::floor(R[std::clamp(size, 1, 10) - 1] * double(longSide) / 1400.0));
}

// ------------------------------------------------------------------ area

ghostRemovalArea::ghostRemovalArea(ghostRemovalWorkspace *owner) : QWidget(owner), workspace(owner)
{
    // Without tracking, moves would arrive only with a button held, and neither the cursor shape
    // nor mouseMoved would follow the pointer.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    liveAntiAliasing = liveAntiAliasingOn();
    const int index = backgroundIndex(optionsInstance ? optionsInstance->misc.backgroundColor : VIEW_BACKGROUND_DEFAULT);
    background = VIEW_BACKGROUND_COLORS[index];
    const double dpr = deviceRatio();
    QPixmap bucket(":/resources/bucket.png");
    bucketCursor = bucket.isNull() ? QCursor(Qt::PointingHandCursor) : QCursor(bucket.scaled(24, 24), 4, 20);
    crossCursor = crossShape(dpr);
    brushCursor = crossCursor;
}

double ghostRemovalArea::ratio() const
{
    return deviceRatio();
}

uint8_t *ghostRemovalArea::maskData() const
{
    if (!project || !project->ghostLabelMask.levels[0].data)
        return nullptr;
    return static_cast<uint8_t *>(project->ghostLabelMask.levels[0].data);
}

// Only keeps the pointers: the pyramids must live as long as they are set here, and showing them
// takes hasImage and a redraw as well.
void ghostRemovalArea::setImages(const pyramid *display, const pyramid *overlayImage)
{
    image = display;
    overlay = overlayImage;
}

bool ghostRemovalArea::mapToImage(const QPoint &pos, int &x, int &y) const
{
    const double r = ratio();
    // Floors the origin as redraw does, so pointer and picture start from the same whole device
    // pixel. x and y are filled in even when the result is false, which lets a stroke run on past
    // the edge.
    const int ox = int(std::floor(bufferWidth / 2.0 - centerX * scale - offsetX));
    const int oy = int(std::floor(bufferHeight / 2.0 - centerY * scale - offsetY));
    x = int((pos.x() * r - ox) / scale + 0.5);
    y = int((pos.y() * r - oy) / scale + 0.5);
    if (!image || !image->levels[0].data)
        return false;
    return x >= 0 && y >= 0 && x < image->levels[0].width && y < image->levels[0].height;
}

bool ghostRemovalArea::rebuildBuffers()
{
    const double r = ratio();
    const int w = std::max(1, int(width() * r)), h = std::max(1, int(height() * r));
    // Qt's own allocation: null under a capped address space. The earlier
    // picture and frame stay then (the redraws wait, as the picture no longer
    // matches the view) and the next paint asks again.
    QImage next = shortageSimulatedAt("viewFrame") ? QImage() : QImage(w, h, QImage::Format_RGB32);
    if (next.isNull()) {
        frameMemoryShort("ghostRemovalArea::rebuildBuffers");
        return false;
    }
    // The sizes change only once the new picture exists, so bufferWidth and bufferHeight keep
    // describing the memory that render holds.
    bufferWidth = w;
    bufferHeight = h;
    render = std::move(next);
    render.setDevicePixelRatio(r);
    builtFor = size();
    return true;
}

// The message is limited by frameShortageReported, which a completed redraw clears, so a later
// shortage is reported again.
void ghostRemovalArea::frameMemoryShort(const char *where)
{
    noteResourceShortage(where);
    widgetSupport::showErrorOnceFromEventLoop(this, &frameShortageReported, tr("Not enough memory!"));
}

// Does nothing until rebuildBuffers has made a picture for the present widget size. When it gives
// up part way, the pixmap on show is left alone, because it is replaced only at the very end.
void ghostRemovalArea::redraw(bool fullQuality)
{
    if (builtFor != size() || render.isNull())
        return;
    const bool imagesReady = image && image->levels[0].data && overlay && overlay->levels[0].data;
    const bool drawImage = hasImage && imagesReady;
    // drawStripe reads one byte per channel, so other sample sizes have to stop here.
    if (drawImage && image->bytesPerSample != 1) {
        debugLog("%s_%d: Not supported image data type.\n", "drawThread", 0);
        return;
    }
    stripeJob_t job;
    job.image = image;
    job.overlay = overlay;
    job.hasImage = drawImage;
    // The picture may share its memory with the frame on show: writing to it
    // would have Qt copy it first, and that copy comes back null under a
    // capped address space. The frame is drawn into a picture of its own
    // instead, or not at all: the earlier one stays on show.
    if (!render.isDetached()) {
        QImage own = shortageSimulatedAt("viewFrame") ? QImage() : QImage(render.size(), render.format());
        if (own.isNull()) {
            frameMemoryShort("ghostRemovalArea::redraw");
            return;
        }
        own.setDevicePixelRatio(render.devicePixelRatio());
        render = std::move(own);
    }
    job.buffer = reinterpret_cast<uint32_t *>(render.bits());
    job.bufferWidth = bufferWidth;
    job.originX = std::floor(bufferWidth / 2.0 - centerX * scale - offsetX);
    job.originY = std::floor(bufferHeight / 2.0 - centerY * scale - offsetY);
    job.scale = scale > 0 ? scale : 1.0;
    job.background = background;
    job.smooth = fullQuality || liveAntiAliasing;
    // Unless the overlay is set to stay, it shows only while the pointer is in the view.
    job.withOverlay = alwaysShowOverlay || cursorInside;
    // No more tasks than rows. Each task copies the job, because only the row range differs
    // between them.
    const int n = std::min(renderTaskCount(), bufferHeight);
    runTasks(n, [&](int i) {
        stripeJob_t j = job;
        int first = 0, end = 0;
        stripeRows(bufferHeight, n, i, first, end);
        j.first = first;
        j.end = end;
        drawStripe(j);
    });
    if (drawImage && project && project->transformsAreValid()) {
        // The display colour transform, on the pixels that show the image
        // (the buffer's BGRA pixels; the checkered background stays as it is).
        const double imageW = image->levels[0].width * job.scale, imageH = image->levels[0].height * job.scale;
        const int first = std::clamp(int(std::ceil(job.originX)), 0, bufferWidth);
        // Rounding up matches drawStripe's inside test: origin 10 and width 400.5 end at 411, so
        // column 410 is the last one transformed. The limits are clamped to the buffer, and a
        // picture scrolled out of view leaves nothing to do.
        const int last = std::clamp(int(std::ceil(job.originX + imageW)), 0, bufferWidth);
        const int top = std::clamp(int(std::ceil(job.originY)), 0, bufferHeight);
        const int bottom = std::clamp(int(std::ceil(job.originY + imageH)), 0, bufferHeight);
        for (int row = top; row < bottom && last > first; row++) {
            uint32_t *line = reinterpret_cast<uint32_t *>(render.scanLine(row)) + first;
            project->doTransform(processingProject::TRANSFORM_TO_MONITOR_BGRA, line, line, uint32_t(last - first));
        }
    }
    // The pixmap may be a copy of the picture (the display's format): null
    // when Qt found no memory for it, and the earlier frame stays on show.
    QPixmap frame = shortageSimulatedAt("viewFrame") ? QPixmap() : QPixmap::fromImage(render);
    if (frame.isNull()) {
        frameMemoryShort("ghostRemovalArea::redraw");
        return;
    }
    pixmap = std::move(frame);
    frameShortageReported = false;
}

void ghostRemovalArea::updateBrushCursor()
{
    if (scale == 0)
        return;
    // The ring has the brush's size on screen: radius 32 at scale 0.5 gives 32 device pixels. It
    // must be rebuilt whenever the radius or the scale changes; if the pointer is elsewhere, the
    // next move over the image puts it on.
    const int d = int(std::floor(2.0 * brushRadius * scale));
    brushCursor = ringCursor(d, ratio());
    if (tool == toolBrush && overImage)
        setCursor(brushCursor);
}

void ghostRemovalArea::paintLine(int x1, int y1, uint8_t value)
{
    // A call without an earlier point only remembers this one. The press handler therefore sets
    // the earlier point to the pressed one first, so that a click without a move still paints a
    // dot.
    if (!hasPrev) {
        prevX = x1;
        prevY = y1;
        hasPrev = true;
        return;
    }
    if (uint8_t *mask = maskData())
        paintMaskLine(mask, project->previewWidth, project->previewHeight, prevX, prevY, x1, y1, brushRadius, value);
    prevX = x1;
    prevY = y1;
}

// Ctrl alone erases by painting 0; together with Shift or Alt it does not count, and the chosen
// label is painted.
uint8_t ghostRemovalArea::strokeValue(Qt::KeyboardModifiers modifiers) const
{
    return (modifiers & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier)) == Qt::ControlModifier
               ? uint8_t(0)
               : paintValue;
}

void ghostRemovalArea::mouseMoveEvent(QMouseEvent *event)
{
    // A box opened by a key under a held button (a question of the dialog,
    // a file dialog) takes the button's release: the first move without the
    // button ends the stroke or the panning as the release would have.
    if (painting && !(event->buttons() & Qt::LeftButton)) {
        painting = false;
        hasPrev = false;
        emit paintingFinished();
    }
    if (panning && event->buttons() == Qt::NoButton)
        panning = false;
    const double r = ratio();
    int x = 0, y = 0;
    overImage = mapToImage(event->pos(), x, y);
    lastImageX = x;
    lastImageY = y;
    if (!overImage)
        setCursor(Qt::ArrowCursor);
    else if (panning)
        setCursor(Qt::ClosedHandCursor);
    else
        setCursor(tool == toolBucket ? bucketCursor : tool == toolBrush ? brushCursor : QCursor(Qt::ArrowCursor));
    if (panning) {
        // Offsets grow against the movement: pressed at 300 with offset 50, a pointer now at 280
        // gives 70. All of these are device pixels, hence the ratio.
        emit offsetsChanged(int(panOffsetX + panStartX - event->pos().x() * r),
                            int(panOffsetY + panStartY - event->pos().y() * r));
    } else if (painting && tool == toolBrush) {
        paintLine(x, y, strokeValue(event->modifiers()));
        emit painted();
    }
    emit mouseMoved(x, y, overImage);
}

void ghostRemovalArea::mousePressEvent(QMouseEvent *event)
{
    if (!hasImage)
        return;
    int x = 0, y = 0;
    const bool inside = mapToImage(event->pos(), x, y);
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Shift with the left button is tested before the tools, so it reports the position through
    // maskChanged whichever tool is active and starts no stroke.
    if (event->button() == Qt::LeftButton && (mods & Qt::ShiftModifier) && !(mods & Qt::ControlModifier)) {
        emit maskChanged(x, y, inside);
        return;
    }
    if (event->button() == Qt::LeftButton && tool == toolBrush) {
        prevX = x;
        prevY = y;
        hasPrev = true;
        paintLine(x, y, strokeValue(mods));
        painting = true;
        emit painted();
        return;
    }
    if (event->button() == Qt::LeftButton && tool == toolBucket) {
        uint8_t *mask = maskData();
        // The bucket works only on a pixel that already has a label; a click on an unlabelled one
        // changes nothing.
        if (inside && mask && mask[qint64(y) * project->previewWidth + x] != 0) {
            // Without the memory for the fill the mask is as it was: no
            // step to take, and the person is told why nothing changed.
            if (!floodFillAt(mask, project->previewWidth, project->previewHeight, x, y, strokeValue(mods))) {
                styledMessageBox::show(this, styledMessageBox::Error, tr("Not enough memory!"));
                return;
            }
            // A fill is a complete stroke in one click, so its end is announced at once and
            // painting stays false.
            emit paintingFinished();
            emit painted();
        }
        return;
    }
    const double r = ratio();
    // Reached by the other buttons, and by the left one when neither brush nor bucket is active.
    // The start point and the offsets at that moment are kept, so each move is worked out from the
    // press and rounding does not add up.
    panning = true;
    panStartX = int(event->pos().x() * r);
    panStartY = int(event->pos().y() * r);
    panOffsetX = offsetX;
    panOffsetY = offsetY;
    setCursor(Qt::ClosedHandCursor);
}

void ghostRemovalArea::mouseReleaseEvent(QMouseEvent *event)
{
    if (panning) {
        panning = false;
        // With panning already cleared, this scrolls nothing; it puts the tool's cursor back and
        // reports the position.
        mouseMoveEvent(event);
    } else if (painting) {
        painting = false;
        hasPrev = false;
        emit paintingFinished();
    }
    emit clicked();
}

void ghostRemovalArea::mouseDoubleClickEvent(QMouseEvent *event)
{
    int x = 0, y = 0;
    if (event->button() == Qt::RightButton && mapToImage(event->pos(), x, y))
        emit dblClick(x, y);
}

void ghostRemovalArea::enterEvent(QEvent *)
{
    cursorInside = true;
    // The overlay is part of the finished frame, so a change of cursorInside needs a new frame;
    // update() alone would show the old one.
    redraw(true);
    update();
}

void ghostRemovalArea::leaveEvent(QEvent *)
{
    cursorInside = false;
    redraw(true);
    update();
}

void ghostRemovalArea::hideEvent(QHideEvent *event)
{
    // The dialog closed (Escape, Enter on Apply) while a button was held:
    // its release never comes to this view. A stroke ends here as at the
    // release, or the next showing would paint wherever the pointer merely
    // moves, and the stroke's Automatic pixels would stay unresolved.
    panning = false;
    if (painting) {
        painting = false;
        hasPrev = false;
        emit paintingFinished();
    }
    QWidget::hideEvent(event);
}

void ghostRemovalArea::wheelEvent(QWheelEvent *event)
{
    // Together with the image point stored below, this makes a zoom that follows from the wheel
    // hold on to the place under the pointer.
    workspace->zoomAtPoint = true;
    int x = 0, y = 0;
    overImage = mapToImage(event->position().toPoint(), x, y);
    lastImageX = x;
    lastImageY = y;
    const QPoint delta = event->angleDelta();
    const bool vertical = delta.y() != 0;
    const int d = vertical ? delta.y() : delta.x();
    // The step is 4 either way, however large the turn; the horizontal delta counts only when
    // there is no vertical one.
    if (d != 0)
        emit wheelChanged(d > 0 ? 4 : -4, event->position().toPoint(), vertical ? Qt::Vertical : Qt::Horizontal);
}

void ghostRemovalArea::paintEvent(QPaintEvent *)
{
    // sizeChanged is cleared only after the rebuild succeeded, so after a failed one the next
    // paint tries again and meanwhile shows the earlier pixmap.
    if ((sizeChanged || builtFor != size()) && rebuildBuffers()) {
        redraw(false);
        sizeChanged = false;
    }
    QPainter p(this);
    p.drawPixmap(0, 0, pixmap);
}

// ------------------------------------------------------------------ workspace

ghostRemovalWorkspace::ghostRemovalWorkspace(QWidget *parent) : scrolledWorkspace(parent)
{
    connect(&redrawTimer, &QTimer::timeout, this, &ghostRemovalWorkspace::redrawOnTimer);
    backgroundButton->setStyleSheet("QPushButton { margin: 1px; border-radius: 0px; }");
    area = new ghostRemovalArea(this);
    busy = new spinner(this);
    busy->hide();
    placeCanvas(area);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    connect(backgroundButton, &QPushButton::clicked, this, &ghostRemovalWorkspace::toggleBackgroundColor);
    connect(hBar, &QScrollBar::valueChanged, this, &ghostRemovalWorkspace::scrollChanged);
    connect(vBar, &QScrollBar::valueChanged, this, &ghostRemovalWorkspace::scrollChanged);
    connect(area, &ghostRemovalArea::offsetsChanged, this, &ghostRemovalWorkspace::setScrollBars);
    connect(area, &ghostRemovalArea::wheelChanged, this, &ghostRemovalWorkspace::wheelScroll);
    connect(area, &ghostRemovalArea::wheelChanged, this, &ghostRemovalWorkspace::wheelChanged);
    connect(area, &ghostRemovalArea::dblClick, this, &ghostRemovalWorkspace::zoomInOut);
    // Qt calls slots in the order they were connected, so the workspace's own slot runs before the
    // signal is passed on to listeners outside.
    connect(area, &ghostRemovalArea::paintingFinished, this, &ghostRemovalWorkspace::paintingFinishedSlot);
    connect(area, &ghostRemovalArea::paintingFinished, this, &ghostRemovalWorkspace::paintingFinished);
    connect(area, &ghostRemovalArea::clicked, this, &ghostRemovalWorkspace::clicked);
    connect(area, &ghostRemovalArea::painted, this, &ghostRemovalWorkspace::painted);
    connect(area, &ghostRemovalArea::mouseMoved, this, &ghostRemovalWorkspace::mouseMoved);
    connect(area, &ghostRemovalArea::maskChanged, this, &ghostRemovalWorkspace::maskChanged);
}

void ghostRemovalWorkspace::setProject(processingProject *p)
{
    // The area needs the pointer too: it finds the mask and the colour transform through its own
    // copy.
    project = p;
    area->project = p;
}

QSize ghostRemovalWorkspace::imageSize() const
{
    if (!area->image || !area->image->levels[0].data)
        return QSize(0, 0);
    return QSize(area->image->levels[0].width, area->image->levels[0].height);
}

void ghostRemovalWorkspace::setViewOffsets(int x, int y)
{
    area->offsetX = x;
    area->offsetY = y;
}

void ghostRemovalWorkspace::renderQuick()
{
    area->redraw(false);
}

double ghostRemovalWorkspace::fitScale() const
{
    const QSize image = imageSize();
    // With no image there is nothing to fit, and 100 percent is reported. The result is in
    // percent, unlike setScale, where 1.0 is full size.
    if (image.isEmpty())
        return 100.0;
    return fitZoomPercent(image.width(), image.height(), area->width(), area->height(), deviceRatio());
}

void ghostRemovalWorkspace::clearImage()
{
    // The pointers are dropped before the ranges are updated and the frame is redrawn, so both
    // already see an empty view and no longer read the pyramids.
    area->image = nullptr;
    area->overlay = nullptr;
    area->centerX = area->centerY = 0;
    updateScrollRanges();
    area->hasImage = false;
    area->redraw(false);
    area->update();
}

void ghostRemovalWorkspace::setScale(double s)
{
    if (zoomTo(s))
        area->updateBrushCursor();
}

void ghostRemovalWorkspace::toggleBackgroundColor()
{
    applyNextBackground();
    area->redraw(false);
    area->update();
    update();
}

void ghostRemovalWorkspace::scrollChanged(int)
{
    // During a resize the buffers still have the old size; resizeEvent passes the bar positions on
    // itself, and the next paint draws the frame.
    if (area->sizeChanged)
        return;
    barsToCanvas();
    barsToPosition();
    quickRedraw();
}

void ghostRemovalWorkspace::setScrollBars(int ox, int oy)
{
    // Moves both bars, then takes the steps of scrollChanged once for the two axes together.
    setBarsQuietly(ox, oy);
    barsToCanvas();
    barsToPosition();
    quickRedraw();
}

void ghostRemovalWorkspace::redrawOnTimer()
{
    area->redraw(true);
    area->update();
}

void ghostRemovalWorkspace::paintingFinishedSlot()
{
    // With live anti-aliasing the frames of the stroke were smooth already; otherwise the timer
    // brings the smooth frame afterwards.
    if (!area->liveAntiAliasing)
        redrawTimer.start();
}

void ghostRemovalWorkspace::wheelScroll(int dir, QPoint, int orientation)
{
    if (!wheelScrolls())
        return;
    // One step covers a share of the vertical range on both axes.
    wheelStep(dir, orientation, vBar->minimum(), vBar->maximum(),
              orientation == Qt::Vertical ? area->height() : area->width());
}

void ghostRemovalWorkspace::zoomInOut(int x, int y)
{
    if (!zoom)
        return;
    // From the fitted view a double click goes to full size around the clicked image point, which
    // is why that point is stored before setScale; from other zooms it goes back to the fit.
    // Updates are off meanwhile, so no half-changed state is painted.
    if (zoom->isFit()) {
        area->lastImageX = x;
        area->lastImageY = y;
        setUpdatesEnabled(false);
        zoomAtPoint = true;
        setScale(1.0);
        zoom->set100();
        setUpdatesEnabled(true);
    } else {
        zoom->setFit();
    }
}

void ghostRemovalWorkspace::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Set before the ranges change, because moving the bars can call scrollChanged, which must
    // return early until new buffers exist.
    area->sizeChanged = true;
    updateScrollRanges();
    // The view draws where the bars stand (they may have been clamped to the
    // new ranges), also while it waits for its new buffers: a zoomed and
    // scrolled picture stays where it was instead of showing its middle.
    barsToCanvas();
    if (zoom)
        zoom->setScaleValue(fitScale());
    if (busy->isVisible())
        busy->move((width() - busy->width()) / 2, (height() - busy->height()) / 2);
}

void ghostRemovalWorkspace::showEvent(QShowEvent *event)
{
    // "Live anti-aliasing" may have changed in the program options since the
    // view was made.
    area->liveAntiAliasing = optionsInstance && optionsInstance->performance.liveAntiAliasing;
    scrolledWorkspace::showEvent(event);
}

void ghostRemovalWorkspace::paintEvent(QPaintEvent *event)
{
    applyStoredBackground(VIEW_BACKGROUND_DEFAULT, false);
    QWidget::paintEvent(event);
}
