/*
 * Draws the manual alignment views and moves their pins. A workspace copies sizes and buffer
 * pointers out of a pyramid into its area. The area's redraw cuts the view into row bands, lets
 * alignViewDrawRows fill them in parallel, sends the picture's pixels through the display
 * transform and paints the pins on a separate copy. Mouse and key handlers change the pins and
 * mostly repaint only that copy, while a changed centre needs a full rendering. Scrolling goes
 * through setScrollBars, which can tell a linked view.
 */
#include "views/manualAlignmentView.h"

#include "app/programOptionsSettings.h"
#include "app/utils.h"
#include "project/parallelRanges.h"
#include "project/processingProject.h"
#include "project/pyramid.h"
#include "views/viewMaths.h"
#include "widgets/widgetSupport.h"
#include "widgets/zoomWidget.h"

#include <QBitmap>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace {

// Each part must already be 0 to 255: nothing is masked, so a larger value would spill into the
// neighbouring channel.
inline uint32_t packRgb(uint32_t r, uint32_t g, uint32_t b)
{
    return 0xff000000u | r << 16 | g << 8 | b;
}

// Brings every sample format to the range 0 to 65535, because the result is used as an index into
// the tone tables. The index counts samples, not bytes. An 8-bit 255 becomes 65280, not 65535.
inline uint32_t sampleAt(const alignViewImage_t &img, const void *data, size_t index)
{
    switch (img.bytesPerSample) {
    case 1:
        return uint32_t(static_cast<const uint8_t *>(data)[index]) * 256u;
    case 2:
        return static_cast<const uint16_t *>(data)[index];
    default: {
        // Float samples reach full scale at 0.5: 0.25 gives 32767, and 0.5 or more gives 65535.
        // Negative values become 0.
        const double v = double(static_cast<const float *>(data)[index]) * 2.0 * 65535.0;
        return v >= 65535.0 ? 65535u : v <= 0.0 ? 0u : uint32_t(v);
    }
    }
}

// The three 16-bit samples of a level at (x, y): bilinear when smooth and the
// four neighbours exist (index clamped to size - 2), else nearest.
void levelSample(const alignViewImage_t &img, int level, double x, double y, bool smooth, uint32_t out[3])
{
    const auto &lv = img.levels[level];
    const int ch = img.channels;
    if (smooth && x < lv.width - 1 && y < lv.height - 1 && lv.width > 1 && lv.height > 1) {
        const int ix = std::clamp(int(x), 0, lv.width - 2), iy = std::clamp(int(y), 0, lv.height - 2);
        const double fx = std::clamp(x - ix, 0.0, 1.0), fy = std::clamp(y - iy, 0.0, 1.0);
        // Rows are packed without padding and channels are interleaved. With 100 pixels a row and
        // 3 channels, pixel (2, 1) starts at (100 + 2) * 3 = 306 and its lower neighbour at 606.
        const size_t i00 = (size_t(iy) * size_t(lv.width) + size_t(ix)) * size_t(ch);
        const size_t i01 = i00 + size_t(lv.width) * size_t(ch);
        for (int k = 0; k < 3; ++k) {
            // A picture with fewer than three channels repeats its last one, so a single channel
            // comes out as grey.
            const int c = std::min(k, ch - 1);
            const double v = (sampleAt(img, lv.data, i00 + c) * (1 - fx) + sampleAt(img, lv.data, i00 + ch + c) * fx) *
                                 (1 - fy) +
                             (sampleAt(img, lv.data, i01 + c) * (1 - fx) + sampleAt(img, lv.data, i01 + ch + c) * fx) * fy;
            out[k] = std::min(65535u, uint32_t(v));
        }
        return;
    }
    // Rounds to the nearest pixel and clamps, so a position past the edge repeats the edge pixel.
    // In a level 100 wide, x = 99.7 rounds to 100 and is brought back to 99.
    const int nx = std::clamp(int(x + 0.5), 0, lv.width - 1), ny = std::clamp(int(y + 0.5), 0, lv.height - 1);
    const size_t i = (size_t(ny) * size_t(lv.width) + size_t(nx)) * size_t(ch);
    for (int k = 0; k < 3; ++k)
        out[k] = sampleAt(img, lv.data, i + std::min(k, ch - 1));
}

// The photo to align at a level position: bilinear where all four
// neighbours exist (smooth), else the truncated position when inside, else
// black.
void alignedSample(const alignViewImage_t &img, int level, double x, double y, bool smooth, uint32_t out[3])
{
    const auto &lv = img.levels[level];
    // Positions outside must turn black here, whereas levelSample would repeat the edge. In a
    // level 100 wide, x = 98.5 is interpolated, 99.5 reads column 99 and 100 is black.
    if (smooth && x >= 0 && y >= 0 && x < lv.width - 1 && y < lv.height - 1) {
        levelSample(img, level, x, y, true, out);
        return;
    }
    if (x >= 0 && y >= 0 && x < lv.width && y < lv.height) {
        const size_t i = (size_t(int(y)) * size_t(lv.width) + size_t(int(x))) * size_t(img.channels);
        for (int k = 0; k < 3; ++k)
            out[k] = sampleAt(img, lv.data, i + std::min(k, img.channels - 1));
        return;
    }
    out[0] = out[1] = out[2] = 0;
}

// Picks the coarsest level that still has at least one pixel per screen pixel. Scale 0.3 gives m =
// 3 and level 1 (half size); 0.25 gives m = 4 and level 2. The search stops at the first level
// that is not ready, even if a coarser one is. The scale must be above 0.
int levelFor(const alignViewImage_t &img, double scale)
{
    const int m = std::max(1, int(1.0 / scale));
    int level = 0;
    while (level + 1 < img.levelCount && (2 << level) <= m && img.levels[level + 1].valid && img.levels[level + 1].data)
        ++level;
    return level;
}

} // namespace

// Copies sizes and pointers only, so the pyramid's buffers must outlive the view's use of the
// result. Levels beyond the 16 that fit in the array are dropped, and at least one channel is
// reported so that the index of the last channel cannot go negative.
alignViewImage_t alignViewImageOf(const pyramid &p)
{
    alignViewImage_t v;
    v.levelCount = std::min<int32_t>(p.levelCount, 16);
    v.bytesPerSample = p.bytesPerSample;
    v.channels = std::max<int32_t>(1, p.channels);
    for (int i = 0; i < v.levelCount; ++i) {
        v.levels[i].valid = p.levels[i].valid || i == 0;
        v.levels[i].width = p.levels[i].width;
        v.levels[i].height = p.levels[i].height;
        v.levels[i].data = p.levels[i].data;
    }
    return v;
}

// Bands share the pixel buffer but each writes only its own rows, so they can run side by side
// without locking. Every pixel is mapped back from the screen to the image, which leaves no holes
// at any zoom.
void alignViewDrawRows(const alignDrawParams_t &p)
{
    const alignViewImage_t &img = *p.first;
    // The screen position of the image's left edge, on a whole pixel. With W = 800, centreX = 500,
    // scale 0.5 and no scroll it is 400 - 250 = 150, so column 250 shows image column 200.
    const double ox = std::floor(p.W / 2.0 - p.centreX * p.scale - p.scrollX);
    const double oy = std::floor(p.H / 2.0 - p.centreY * p.scale - p.scrollY);
    const int w0 = img.levelCount > 0 ? img.levels[0].width : 0;
    const int h0 = img.levelCount > 0 ? img.levels[0].height : 0;
    const int level = levelFor(img, p.scale);
    const double k = double(1 << level);
    bool smooth = p.smooth;
    // While the half-size level is not ready, a reduced view has to read level 0 and skip pixels.
    // Blending direct neighbours would not make up for the skipped ones, so the nearest pixel is
    // taken.
    if (img.levelCount >= 2 && !img.levels[1].valid && p.scale < 1.0)
        smooth = false;
    const int cellShift = p.bigCells ? 5 : 4;
    const uint8_t background[3] = {p.grey0, p.grey1, p.grey2};
    const bool hasImage = p.interactive && !img.empty();
    // Without the second photo or its tables a preview still draws the base photo, with the other
    // side counted as black.
    const bool preview = p.kind == 2 && p.second && !p.second->empty() && p.alignTables[0];
    const int level2 = preview ? std::min(level, p.second->levelCount - 1) : 0;
    for (int row = p.firstRow; row < p.endRow; ++row) {
        uint32_t *out = p.pixels + size_t(row) * size_t(p.W);
        const double v = (row - oy) / p.scale;
        for (int col = 0; col < p.W; ++col) {
            const double u = (col - ox) / p.scale;
            if (u < 0 || v < 0 || u >= w0 || v >= h0) {
                out[col] = canvasCheckerPixel(col, row, cellShift, background);
                continue;
            }
            // Inside the picture's area but with nothing to show yet: a flat colour keeps its
            // outline visible against the checkerboard.
            if (!hasImage || !p.tables[0]) {
                out[col] = canvasFlatPixel(background);
                continue;
            }
            // From level 0 pixels to pixels of the chosen level: at level 2, u = 400 becomes a =
            // 100.
            const double a = u / k, b = v / k;
            uint32_t base[3];
            levelSample(img, level, a, b, smooth, base);
            if (p.kind != 2) {
                // The tables are indexed by 16-bit samples, so they need 65536 entries. The shift
                // takes the high byte of the 16-bit result.
                out[col] = packRgb(p.tables[0][base[0]] >> 8, p.tables[1][base[1]] >> 8, p.tables[2][base[2]] >> 8);
                continue;
            }
            uint32_t al[3] = {0, 0, 0};
            if (preview) {
                // Each level has its own transform, since both the input and the result are in
                // that level's pixels. It maps a base position to the place in the photo to align.
                const double *m = p.transforms[level2].a;
                double X, Y;
                if (p.method == ALIGN_METHOD_SHIFT) {
                    X = a + m[2];
                    Y = b + m[5];
                } else {
                    X = m[0] * a + m[1] * b + m[2];
                    Y = m[3] * a + m[4] * b + m[5];
                    if (p.method == ALIGN_METHOD_PERSPECTIVE) {
                        // Where w is 0 the division gives infinity or NaN. The finite check below
                        // then leaves the sample black.
                        const double w = 1.0 + m[6] * a + m[7] * b;
                        X /= w;
                        Y /= w;
                    }
                }
                if (std::isfinite(X) && std::isfinite(Y))
                    alignedSample(*p.second, level2, X, Y, smooth, al);
            }
            uint32_t rgb[3];
            for (int c = 0; c < 3; ++c) {
                const uint32_t B = p.tables[c][base[c]];
                const uint32_t T = preview ? p.alignTables[c][al[c]] : 0;
                // With B = 40000 and T = 20000: mode 0 averages to 60000 >> 9 = 117, mode 1 shows
                // the difference, 20000 >> 8 = 78, so matching areas turn black, mode 2 shows the
                // photo to align, 78, and any other value the base photo, 156.
                switch (p.previewMode) {
                case 0: rgb[c] = ((B + T) & 0x1FFFF) >> 9; break;
                case 1: rgb[c] = (B > T ? B - T : T - B) >> 8; break;
                case 2: rgb[c] = T >> 8; break;
                default: rgb[c] = B >> 8; break;
                }
            }
            // The crop is compared in level 0 pixels, with its right and bottom pixels counted as
            // inside, hence the - 1. A grey of 100, 100, 100 outside it becomes 228, 50, 50.
            if (u < p.crop.left || u - 1 > p.crop.right || v < p.crop.top || v - 1 > p.crop.bottom) {
                rgb[0] = std::min(rgb[0] + 128, 255u);
                rgb[1] >>= 1;
                rgb[2] >>= 1;
            }
            out[col] = packRgb(rgb[0], rgb[1], rgb[2]);
        }
    }
}

// ---------------------------------------------------------------- area
manualAlignmentArea::manualAlignmentArea(processingProject *project_, manualAlignmentWorkspace *owner, int kind_)
    : scrolledCanvas(owner), project(project_), kind(kind_)
{
    setFocusPolicy(Qt::ClickFocus);
    uiScale = widgetSupport::uiScale();
    const bool hi = dpr() != 1.0;
    const QBitmap mask(hi ? ":/resources/cursors/cross_mask2@2x.bmp" : ":/resources/cursors/cross_mask2.bmp");
    const QBitmap outline(hi ? ":/resources/cursors/cross@2x.bmp" : ":/resources/cursors/cross.bmp");
    const int hot = hi ? 31 : 15;
    // Using the mask as both bitmap and mask makes every set pixel black. If the bitmaps cannot be
    // loaded, the system cross is used.
    solidCross = mask.isNull() ? QCursor(Qt::CrossCursor) : QCursor(mask, mask, hot, hot);
    outlinedCross = (mask.isNull() || outline.isNull()) ? QCursor(Qt::CrossCursor) : QCursor(outline, mask, hot, hot);
    if (kind != 2)
        keyboardHint = QPixmap(":/resources/keyboard.png").scaled(64, 41).toImage();
    pinColours[0] = QColor(255, 0, 0);
    pinColours[1] = QColor(0, 255, 0);
    pinColours[2] = QColor(0, 0, 255);
    pinColours[3] = QColor(255, 255, 0);
}

// Only stores the positions: the screen shows them after the next redraw, and a view centred on a
// selected pin keeps its old centre until then and beyond.
void manualAlignmentArea::setPins(const QPointF p[4])
{
    for (int i = 0; i < 4; ++i)
        pins[i] = p[i];
}

QSize manualAlignmentArea::pictureSize() const
{
    return firstImage.levelCount ? QSize(firstImage.levels[0].width, firstImage.levels[0].height) : QSize(0, 0);
}

QPoint manualAlignmentArea::scrollOffsets() const
{
    return selectedPin >= 0 ? QPoint(0, 0) : QPoint(offsetX, offsetY);
}

bool manualAlignmentArea::makeBuffers()
{
    if (!scrolledCanvas::makeBuffers())
        return false;
    overlayImage = canvasImage;
    return true;
}

// With render false the last rendered picture is reused and only the overlays are painted again,
// which is enough while the centre, scale and tables stay the same. With fast true smoothing is
// left out unless liveAntiAliasing is on.
void manualAlignmentArea::redraw(bool fast, bool render)
{
    if (!buffersReady())
        return;
    const int W = bufferSize.width(), H = bufferSize.height();
    if (render) {
        alignDrawParams_t common;
        common.first = &firstImage;
        common.second = &secondImage;
        common.interactive = interactive;
        common.pixels = rowBuffer.data();
        common.W = W;
        common.H = H;
        common.centreX = int(centre.x());
        common.centreY = int(centre.y());
        common.scrollX = scrollOffsets().x();
        common.scrollY = scrollOffsets().y();
        common.scale = s;
        common.grey0 = background[0];
        common.grey1 = background[1];
        common.grey2 = background[2];
        common.smooth = liveAntiAliasing || !fast;
        common.bigCells = checkerShift() == 5;
        // The six tables are two sets of three: 0 to 2 for the base photo, 3 to 5 for the photo to
        // align. Kind 1 shows the second set as its own; kind 2 needs both.
        for (int c = 0; c < 3; ++c) {
            common.tables[c] = kind == 1 ? tables[3 + c] : tables[c];
            common.alignTables[c] = kind == 2 ? tables[3 + c] : nullptr;
        }
        common.kind = kind;
        common.previewMode = previewMode;
        common.method = method;
        common.crop = crop;
        common.transforms = transforms;
        // The band count is limited to 64, to the core count in the settings when one is set, and
        // to one band per row, but is at least 1 even for an empty view.
        int n = std::min(idealThreadCount(false), 64);
        if (optionsInstance && optionsInstance->performance.coreCount > 0)
            n = std::min(n, optionsInstance->performance.coreCount);
        n = std::max(1, std::min(n, H));
        // The bands differ only in their row range. All must be finished when this call returns,
        // because the display transform below rewrites the same rows in place.
        parallelRanges(H, n,
                       [&common](const range_t &r) {
                           alignDrawParams_t p = common;
                           p.firstRow = int(r.first);
                           p.endRow = int(r.end);
                           return p;
                       },
                       alignViewDrawRows);
        if (project && project->transformsAreValid() && interactive && !firstImage.empty()) {
            // Only the image's own pixels go through the display transform.
            const double ox = originX(), oy = originY();
            // Rounding up finds the first column whose centre mapping is not negative, and the end
            // is exclusive. With ox = 150, a width of 1001 and scale 0.5 the range is 150 to 651.
            // Clamping makes it empty when the picture is scrolled out of view, and the loop's
            // last > first test then skips it.
            const int first = std::clamp(int(std::ceil(ox)), 0, W);
            const int last = std::clamp(int(std::ceil(ox + firstImage.levels[0].width * s)), 0, W);
            const int top = std::clamp(int(std::ceil(oy)), 0, H);
            const int bottom = std::clamp(int(std::ceil(oy + firstImage.levels[0].height * s)), 0, H);
            for (int y = top; y < bottom && last > first; ++y) {
                uint32_t *row = rowBuffer.data() + size_t(y) * size_t(W) + first;
                project->doTransform(processingProject::TRANSFORM_TO_MONITOR_BGRA, row, row, uint32_t(last - first));
            }
        }
        if (!copyRowsToPicture())
            return;
    }
    paintOverlays();
    // A null copy (no memory for it) is refused there too.
    showFrame(overlayImage);
}

void manualAlignmentArea::paintOverlays()
{
    // The pins go on a fresh copy, so canvasImage stays free of them and can serve the next
    // overlay-only redraw.
    overlayImage = canvasImage.copy();
    overlayImage.setDevicePixelRatio(canvasImage.devicePixelRatio());
    if (kind == 2 || !interactive)
        return;
    QPainter painter(&overlayImage);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    if (keyboardPin >= 0 && !keyboardHint.isNull()) {
        // The two corners are inclusive, which leaves a margin of 10 pixels around the hint drawn
        // at (15, 15).
        painter.fillRect(QRect(QPoint(5, 5), QPoint(keyboardHint.width() + 24, keyboardHint.height() + 24)),
                         QColor(0, 0, 0, 200));
        painter.drawImage(15, 15, keyboardHint);
    }
    if (autoContrastCaption) {
        int mode = optionsInstance ? optionsInstance->activeScale : 0;
        // A fixed interface scale selects its own font factor; any other mode follows uiScale.
        // Factor 1.2 gives 13 * 1.2, cut to 15 pixels.
        const double f = mode == 1 ? 0.9 : mode == 3 ? 1.1 : mode == 4 ? 1.2 : mode == 2 ? 1.0 : uiScale;
        QFont font("Segoe UI, Tahoma");
        font.setBold(true);
        font.setPixelSize(std::max(1, int(13 * f)));
        painter.setFont(font);
        const QString text = tr("Auto contrast");
        const QFontMetrics fm(font);
        const int tw = fm.horizontalAdvance(text);
        const int bh = int(fm.height() + 10 * uiScale);
        painter.fillRect(QRect(int(width() / 2.0 - tw / 2.0 - 5 * uiScale), int(5 * uiScale), int(tw + 10 * uiScale), bh),
                         QColor(255, 255, 255, 90));
        painter.setPen(Qt::black);
        painter.drawText(QRect(0, int(5 * uiScale), width(), bh), Qt::AlignCenter, text);
    }
    // The black ring is drawn 2 pixels wider than the coloured one over it, so a 1-pixel black
    // edge remains on both sides and the pin can be seen on any background colour.
    for (int i = 0; i < std::min(pinCount, 4); ++i) {
        const QPointF c = imageToViewF(pins[i]);
        const bool big = i == hoveredPin || i == keyboardPin;
        const double r = big ? 19 : 15;
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::black, i == keyboardPin ? 7 : 5));
        painter.drawEllipse(c, r, r);
        painter.setPen(QPen(pinColours[i], i == keyboardPin ? 5 : 3));
        painter.drawEllipse(c, r, r);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::white, 1));
    // XOR with white inverts what lies below, so the cross shows on dark and on bright areas. It
    // is drawn after all rings and stops 2 pixels short of the centre, leaving the pinned spot
    // itself uncovered.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    for (int i = 0; i < std::min(pinCount, 4); ++i) {
        const QPointF c = imageToViewF(pins[i]);
        const int x = int(c.x()), y = int(c.y());
        painter.drawLine(x - 9, y, x - 2, y);
        painter.drawLine(x + 2, y, x + 9, y);
        painter.drawLine(x, y - 9, x, y - 2);
        painter.drawLine(x, y + 2, x, y + 9);
    }
}

// Hits a square reaching 14 pixels from the pin in each direction. Where pins overlap the lowest
// index wins, and -1 means no pin.
int manualAlignmentArea::pinAt(QPoint p) const
{
    if (kind == 2)
        return -1;
    for (int i = 0; i < std::min(pinCount, 4); ++i) {
        const QPoint c = imageToView(int(pins[i].x()), int(pins[i].y()));
        if (std::abs(c.x() - p.x()) <= 14 && std::abs(c.y() - p.y()) <= 14)
            return i;
    }
    return -1;
}

// Keeps a pin on an existing pixel: in a photo 4000 wide x stays within 0 to 3999. Without a photo
// there is no range, and the pin is left alone.
void manualAlignmentArea::clampPin(QPointF &p) const
{
    if (firstImage.empty())
        return;
    p.setX(std::clamp(p.x(), 0.0, double(firstImage.levels[0].width - 1)));
    p.setY(std::clamp(p.y(), 0.0, double(firstImage.levels[0].height - 1)));
}

void manualAlignmentArea::mousePressEvent(QMouseEvent *event)
{
    if (!interactive)
        return;
    // Only the left button takes hold of a pin; the other buttons pan even when pressed on one.
    const int hit = event->button() == Qt::LeftButton ? pinAt(event->pos()) : -1;
    if (hit >= 0) {
        draggedPin = hit;
        redraw(true, false);
        update();
        return;
    }
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton ||
        event->button() == Qt::MiddleButton) {
        startPan(event->pos());
        setCursor(Qt::OpenHandCursor);
    }
}

void manualAlignmentArea::mouseMoveEvent(QMouseEvent *event)
{
    // Has to come before the drag code: if the button was released elsewhere, the pin must not
    // follow this move.
    if (releaseWasTaken(event, dragging || draggedPin >= 0))
        endDrags();
    trackPoint(event->pos());
    if (draggedPin >= 0) {
        // The pin jumps to the pointer itself; the distance between the press and the pin's centre
        // is not kept.
        QPointF p = viewToImageF(event->localPos());
        clampPin(p);
        pins[draggedPin] = p;
        emit pinMoved(draggedPin, p);
        redraw(true, false);
        update();
        setCursor(lastInside ? solidCross : outlinedCross);
        return;
    }
    const int hover = interactive ? pinAt(event->pos()) : -1;
    // A move that changes the hovered pin only repaints the overlays, and panning goes on with the
    // next move. A selected pin blocks panning, because the scroll offsets do not count then.
    if (hover != hoveredPin) {
        hoveredPin = hover;
        redraw(true, false);
        update();
    } else if (dragging && selectedPin < 0) {
        panTo(event->pos());
    }
    if (hover >= 0)
        setCursor(outlinedCross);
    else if (dragging && lastInside && selectedPin < 0)
        setCursor(Qt::OpenHandCursor);
    else
        setCursor(Qt::ArrowCursor);
}

// The release of any button ends both kinds of drag.
void manualAlignmentArea::mouseReleaseEvent(QMouseEvent *)
{
    endDrags();
}

// Also emits clicked when nothing was being dragged.
void manualAlignmentArea::endDrags()
{
    if (dragging) {
        dragging = false;
        setCursor(Qt::ArrowCursor);
    }
    if (draggedPin >= 0) {
        // The view is centred again only when the drag is over, so the picture stands still under
        // the pointer meanwhile. The changed centre is also why only this case needs a full
        // rendering below.
        const bool selected = draggedPin == selectedPin;
        if (selected) {
            // The view now centres on the pin: the pointer goes along. Its
            // move arrives as a later event, after the drag has ended.
            centre = pins[draggedPin];
            QCursor::setPos(mapToGlobal(QPoint(width() / 2, height() / 2)));
        }
        draggedPin = -1;
        redraw(true, selected);
        update();
    }
    emit clicked();
}

// A right double-click on a pin starts keyboard mode, or moves it to that pin; one away from the
// pins ends it. Other buttons report the image position through dblClick.
void manualAlignmentArea::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        const int hit = pinAt(event->pos());
        if (hit >= 0 && interactive) {
            // With both grabs the arrow keys and the ending double-click arrive here wherever
            // focus and pointer are. endKeyboardMode must give both back.
            grabKeyboard();
            grabMouse();
            keyboardPin = hit;
            redraw(true, false);
            update();
        } else if (keyboardPin >= 0) {
            endKeyboardMode();
        }
        return;
    }
    if (!interactive)
        return;
    int x = 0, y = 0;
    if (viewToImage(event->pos(), x, y))
        emit dblClick(x, y);
}

// The centre has to be taken before keyboardPin is reset. As the centre may have moved, the
// picture is rendered in full and at final quality.
void manualAlignmentArea::endKeyboardMode()
{
    if (keyboardPin == selectedPin && keyboardPin >= 0)
        centre = pins[keyboardPin];
    releaseKeyboard();
    releaseMouse();
    keyboardPin = -1;
    hoveredPin = -1;
    redraw(false, true);
    update();
}

void manualAlignmentArea::keyPressEvent(QKeyEvent *event)
{
    if (keyboardPin < 0) {
        event->ignore();
        return;
    }
    // One key press moves the pin by one pixel on the screen, not in the image: at scale 0.5 that
    // is 2 image pixels, or 20 with Shift.
    const double step = (event->modifiers() & Qt::ShiftModifier ? 10.0 : 1.0) / s;
    QPointF p = pins[keyboardPin];
    switch (event->key()) {
    case Qt::Key_Left: p.rx() -= step; break;
    case Qt::Key_Right: p.rx() += step; break;
    case Qt::Key_Up: p.ry() -= step; break;
    case Qt::Key_Down: p.ry() += step; break;
    case Qt::Key_Space:
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        endKeyboardMode();
        return;
    // Other keys are swallowed, not ignored, so they do not reach the dialog in keyboard mode. The
    // same holds for Escape and Return above, which end the mode without closing the dialog.
    default:
        return;
    }
    clampPin(p);
    pins[keyboardPin] = p;
    emit pinMoved(keyboardPin, p);
    redraw(true, false);
    update();
}

void manualAlignmentArea::leaveEvent(QEvent *)
{
    if (draggedPin < 0 && hoveredPin != -1) {
        hoveredPin = -1;
        redraw(true, false);
    }
}

// The drag state is reset directly and not through endDrags, which would emit clicked and could
// move the pointer.
void manualAlignmentArea::hideEvent(QHideEvent *event)
{
    // The dialog closed (Escape) while a button was held: the release never
    // comes to this view. A pin drag ends here (the canvas ends a pan), or
    // the next showing would move the pin wherever the pointer merely moves.
    draggedPin = -1;
    hoveredPin = -1;
    // Keyboard mode holds the keyboard and the pointer: a dialog closed by
    // the program in that mode would leave them with a hidden view.
    if (keyboardPin >= 0)
        endKeyboardMode();
    scrolledCanvas::hideEvent(event);
}

// ---------------------------------------------------------------- workspace

manualAlignmentWorkspace::manualAlignmentWorkspace(processingProject *project_, int kind_, QWidget *parent)
    : canvasWorkspace(parent), project(project_), viewKind(kind_)
{
    repaintsAtOnce = true;
    storesBackgroundOnPaint = false;
    // The area must exist before attachCanvas and before clearImage, which writes to it.
    area = new manualAlignmentArea(project, this, kind_);
    backgroundButton->setStyleSheet("QPushButton { margin: 1px; border-radius: 0px; }");
    attachCanvas(area);
    if (kind_ != 2)
        connect(area, &manualAlignmentArea::pinMoved, this, &manualAlignmentWorkspace::pinMoved);

    applyStoredBackground(0, true);
    clearImage();
}

void manualAlignmentWorkspace::takeOffsetsFromBars()
{
    barsToCanvas();
    barsToPosition();
}

// Clears interactive for an empty picture but does not set it for a real one: the owner has to
// turn it on, and until then the picture's area is drawn flat.
void manualAlignmentWorkspace::setImage(const pyramid &p)
{
    area->firstImage = alignViewImageOf(p);
    const int w = area->firstImage.levelCount ? area->firstImage.levels[0].width : 0;
    const int h = area->firstImage.levelCount ? area->firstImage.levels[0].height : 0;
    area->centre = QPointF(w / 2, h / 2);
    updateRanges();
    if (area->firstImage.empty()) {
        area->interactive = false;
        area->redraw(true, true);
        takeOffsetsFromBars();
    }
}

// The second photo is stored first, because setImage may redraw and must not combine the new base
// with the old partner.
void manualAlignmentWorkspace::setImages(const pyramid &first, const pyramid &second)
{
    area->secondImage = alignViewImageOf(second);
    setImage(first);
}

// Drops the pointers into the pyramids, so it has to run before their buffers are freed.
void manualAlignmentWorkspace::clearImage()
{
    area->firstImage = alignViewImage_t();
    area->secondImage = alignViewImage_t();
    area->centre = QPointF(0, 0);
    updateRanges();
    area->interactive = false;
    area->redraw(true, true);
    area->update();
    takeOffsetsFromBars();
}

// A negative n returns to the middle of the picture and to scrolling. Otherwise the view is held
// on the pin and the bars are disabled, as scrollOffsets then reports zero.
void manualAlignmentWorkspace::selectPin(int n)
{
    area->selectedPin = n;
    if (n < 0) {
        const int w = area->firstImage.levelCount ? area->firstImage.levels[0].width : 0;
        const int h = area->firstImage.levelCount ? area->firstImage.levels[0].height : 0;
        area->centre = QPointF(w / 2, h / 2);
        hBar->setEnabled(true);
        vBar->setEnabled(true);
    } else {
        area->centre = area->pins[std::min(n, 3)];
        hBar->setEnabled(false);
        vBar->setEnabled(false);
    }
    area->redraw(true, true);
    area->update();
}

void manualAlignmentWorkspace::refreshView()
{
    if (!area->interactive)
        return;
    quickRedraw(true);
}

// Moves the bars first and then reads the offsets back from them. The signal carries the requested
// values; leaving it out for a linked view's call stops the two views from calling each other
// endlessly.
void manualAlignmentWorkspace::setScrollBars(int ox, int oy, bool emitSignal)
{
    setBarsQuietly(ox, oy);
    takeOffsetsFromBars();
    quickRedraw(true);
    if (emitSignal && !suppressScrollSignal)
        emit scrollBarsSet(ox, oy);
}

void manualAlignmentWorkspace::wheelTurned(int dir, int orientation)
{
    if (dir == 0 || !wheelScrolls())
        return;
    // One step covers a share of the vertical range on both axes.
    wheelStep(dir, orientation, vBar->minimum(), vBar->maximum(), orientation == Qt::Vertical ? height() : width());
}

// Toggles between fit and 100 %: any other zoom goes to fit, and from fit the clicked point is
// enlarged.
void manualAlignmentWorkspace::doubleClicked(int x, int y)
{
    if (!zoom)
        return;
    if (zoom->zoomSlider() && !zoom->isFit()) {
        zoom->setFit();
        return;
    }
    // The intermediate states are neither painted nor reported. The linked view gets a single
    // signal with the final position once the zoom is complete.
    setUpdatesEnabled(false);
    zoomAtPoint = true;
    suppressScrollSignal = true;
    setZoomPoint(x, y);
    setScale(1.0);
    zoom->set100();
    suppressScrollSignal = false;
    setUpdatesEnabled(true);
    emit scrollBarsSet(int(positionX), int(positionY));
}
