/*
 * Draws a zoomable preview of a 16-bit photo with lens distortion, colour fringing, gamma and crop
 * applied at drawing time, leaving the photo's pixels unchanged. The workspace hands the image
 * levels and the correction to its area, whose redraw fills the canvas in bands of rows, paints
 * the centre marker on top and shows the frame. Each canvas pixel is traced back to a source
 * position, so a changed correction needs only a redraw. The image holds pointers into the
 * pyramid, which must outlive its use here.
 */
#include "views/lensCorrectionView.h"

#include "platform/debugLog.h"
#include "app/utils.h"
#include "project/parallelRanges.h"
#include "project/processingProject.h"
#include "project/pyramid.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// One channel of a level at (lx, ly) in level pixels, 16 bits; 0 where the
// position lies outside the level (the corrected photo has no data there).
inline double sampleChannel(const lensPreviewImage_t::level_t &lv, double lx, double ly, int channel, bool bilinear)
{
    // Written as a negated test so that a NaN position also returns 0 instead of reaching the int
    // conversions.
    if (!(lx >= 0.0 && ly >= 0.0 && lx <= lv.width - 1 && ly <= lv.height - 1))
        return 0.0;
    // Nearest sample: 2.6 becomes int(3.1) = 3, and the min keeps a position on the last column or
    // row inside the level.
    if (!bilinear) {
        const int nx = std::min(lv.width - 1, int(lx + 0.5));
        const int ny = std::min(lv.height - 1, int(ly + 0.5));
        return lv.data[(size_t(ny) * lv.width + nx) * 3 + channel];
    }
    const int ix = std::min(lv.width - 1, int(lx)), iy = std::min(lv.height - 1, int(ly));
    // The neighbour is clamped, so on the last column or row the pixel is blended with itself
    // instead of reading past the data.
    const int ix1 = std::min(lv.width - 1, ix + 1), iy1 = std::min(lv.height - 1, iy + 1);
    const double fx = lx - ix, fy = ly - iy;
    const uint16_t *row0 = lv.data + size_t(iy) * lv.width * 3;
    const uint16_t *row1 = lv.data + size_t(iy1) * lv.width * 3;
    return (row0[ix * 3 + channel] * (1 - fx) + row0[ix1 * 3 + channel] * fx) * (1 - fy) +
           (row1[ix * 3 + channel] * (1 - fx) + row1[ix1 * 3 + channel] * fx) * fy;
}

} // namespace

// Maps the high byte of a 16-bit sample to an 8-bit output through the power 1 / gamma,
// truncating. With gamma 2, entry 64 gives sqrt(64 / 255) * 255 = 127.7, stored as 127. A gamma of
// zero or less counts as 1.
std::vector<uint8_t> lensPreviewGammaTable(double gamma)
{
    std::vector<uint8_t> t(256);
    const double g = gamma > 0 ? gamma : 1.0;
    for (int i = 0; i < 256; ++i)
        t[size_t(i)] = uint8_t(std::clamp(int(std::pow(i / 255.0, 1.0 / g) * 255.0), 0, 255));
    return t;
}

// Fills rows rowStart to rowEnd - 1. Rows are addressed from the start of the whole canvas, so
// bands with separate ranges write separate memory.
void lensPreviewDrawRows(const _lensDrawThreadParams_t &p)
{
    const lensPreviewImage_t &img = *p.image;
    const lensPreviewCorrection_t &corr = *p.correction;
    // Canvas position of the image's left edge, floored to a whole pixel. With W = 800, cx = 1000,
    // s = 0.5 and no offset it is 400 - 500 = -100, so column 0 shows image x = 200.
    const double originX = std::floor(p.W * 0.5 - p.cx * p.s - p.offsetX);
    const double originY = std::floor(p.H * 0.5 - p.cy * p.s - p.offsetY);
    const int w0 = img.levelCount > 0 ? img.levels[0].width : 0;
    const int h0 = img.levelCount > 0 ? img.levels[0].height : 0;

    // The level that matches the zoom: k = floor(log2(int(1 / scale))).
    int level = 0;
    // At s = 0.15, m starts at 6 and goes 6, 3, 1, which gives level 2. The walk ends early at the
    // last level that has data.
    for (int m = std::max(1, int(1.0 / p.s)); m >= 2 && level + 1 < img.levelCount && img.levels[level + 1].data;
         m /= 2)
        ++level;
    const lensPreviewImage_t::level_t &lv = img.levels[level];
    // Taken from the real sizes rather than a power of two, so levels whose sizes were rounded
    // still line up with level 0.
    const double levelScaleX = lv.width > 0 && w0 > 0 ? double(lv.width) / w0 : 1.0;
    const double levelScaleY = lv.height > 0 && h0 > 0 ? double(lv.height) / h0 : 1.0;

    const bool correcting = corr.calib.lens.enabled || corr.calib.tca.enabled;
    const double ccx = corr.centreX * w0, ccy = corr.centreY * h0;
    const lensCropRect_t crop = corr.crop;

    for (int r = p.rowStart; r < p.rowEnd; ++r) {
        uint32_t *out = p.rows + size_t(r) * p.W;
        const double y = (r - originY) / p.s;
        for (int c = 0; c < p.W; ++c) {
            const double x = (c - originX) / p.s;
            // Without levels w0 and h0 are 0, so every pixel ends here and the level's data is not
            // touched.
            if (x < 0 || y < 0 || x >= w0 || y >= h0) {
                out[c] = canvasCheckerPixel(c, r, p.checkerShift, p.background);
                continue;
            }
            if (!p.hasImage || !lv.data || lv.width <= 0 || lv.height <= 0) {
                out[c] = canvasFlatPixel(p.background);
                continue;
            }
            uint32_t rgb[3];
            const double dx = x - ccx, dy = y - ccy;
            // Radius and distortion are shared by the three channels; only the TCA factor differs,
            // so it alone is evaluated inside the channel loop.
            const double radius = correcting ? std::sqrt(dx * dx + dy * dy) * p.radiusFactor : 0.0;
            const double distortion = correcting ? lensDistortionFactor(corr.calib, radius) : 1.0;
            for (int k = 0; k < 3; ++k) {
                double sx = x, sy = y;
                if (correcting) {
                    // The factor stretches the offset from the lens centre: with dx = 100 and a
                    // scale of 1.02 the sample comes from 102 pixels right of the centre.
                    const double scale = lensTcaFactor(corr.calib, k, radius) * distortion;
                    sx = ccx + dx * scale;
                    sy = ccy + dy * scale;
                }
                const double v = sampleChannel(lv, sx * levelScaleX, sy * levelScaleY, k, p.bilinear);
                rgb[k] = p.gammaTable[std::min(255, int(v) >> 8)];
            }
            const int ix = int(x), iy = int(y);
            // The crop's right and bottom edges are inclusive. Pixels outside it are tinted red:
            // 200, 100, 50 becomes 255, 50, 25.
            if (ix < crop.left || ix > crop.right || iy < crop.top || iy > crop.bottom) {
                rgb[0] = std::min(255u, rgb[0] + 90);
                rgb[1] /= 2;
                rgb[2] /= 2;
            }
            out[c] = 0xff000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
        }
        // Converts only the photo's span of the row, in place, so the checker pattern around it
        // keeps its own colours. With originX = -100, w0 = 1000 and s = 0.5 the span is columns 0
        // to 399.
        if (p.displayTransform && p.hasImage && lv.data && y >= 0 && y < h0) {
            // Columns c with 0 <= (c - originX) / s < w0.
            const int first = std::clamp(int(std::ceil(originX)), 0, p.W);
            const int end = std::clamp(int(std::ceil(originX + w0 * p.s)), 0, p.W);
            if (end > first)
                p.displayTransform->doTransform(processingProject::TRANSFORM_TO_MONITOR_BGRA, out + first,
                                                out + first, uint32_t(end - first));
        }
    }
}

// ---------------------------------------------------------------- lensCorrectionArea

lensCorrectionArea::lensCorrectionArea(lensCorrectionWorkspace *owner) : scrolledCanvas(owner) {}

// A live redraw uses nearest sampling unless liveAntiAliasing is set; any other redraw is
// bilinear.
void lensCorrectionArea::redraw(bool live)
{
    if (!buffersReady())
        return;
    const int H = bufferSize.height();
    // Must stay in scope until renderBands returns, because the parameters carry only a pointer to
    // it.
    const std::vector<uint8_t> gammaTable = lensPreviewGammaTable(corr.gamma);
    _lensDrawThreadParams_t base;
    base.image = &image;
    base.hasImage = imageShown;
    base.bilinear = !(live && !liveAntiAliasing);
    base.correction = &corr;
    base.radiusFactor = lensRadiusFactor(imageWidth(), imageHeight(), corr.calib);
    base.gammaTable = gammaTable.data();
    base.displayTransform = project && project->transformsAreValid() ? project : nullptr;
    // At least one band, and no more than the rows, the ideal thread count or 64. If rendering
    // reports failure, neither the marker nor the frame is shown.
    if (!renderBands(base, std::max(1, std::min({H, idealThreadCount(false), 64})), lensPreviewDrawRows))
        return;
    drawCentreMarker();
    showFrame(canvasImage);
}

// Paints into the canvas image itself, so it has to run after the bands, which overwrite the
// previous marker, and before the frame is shown.
void lensCorrectionArea::drawCentreMarker()
{
    if (!imageShown || image.levelCount == 0)
        return;
    const QPointF c = imageToViewF(QPointF(corr.centreX * imageWidth(), corr.centreY * imageHeight()));
    QPainter painter(&canvasImage);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    // The wider black ring stays visible as a one-pixel edge on both sides of the white one, which
    // keeps it readable on bright and dark areas.
    painter.setPen(QPen(Qt::black, 5));
    painter.drawEllipse(c, 15, 15);
    painter.setPen(QPen(Qt::white, 3));
    painter.drawEllipse(c, 15, 15);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // XOR with white inverts the pixels under the cross. Its arms leave a gap around the exact
    // centre so that spot remains visible.
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(QPen(Qt::white, 1));
    const QPoint p = c.toPoint();
    painter.drawLine(p.x() - 9, p.y(), p.x() - 2, p.y());
    painter.drawLine(p.x() + 2, p.y(), p.x() + 9, p.y());
    painter.drawLine(p.x(), p.y() - 9, p.x(), p.y() - 2);
    painter.drawLine(p.x(), p.y() + 2, p.x(), p.y() + 9);
}

// All three main buttons start a pan; the right one also redraws at full quality and shows the
// hand at once instead of on the first move.
void lensCorrectionArea::mousePressEvent(QMouseEvent *event)
{
    if (!imageShown)
        return;
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton ||
        event->button() == Qt::MiddleButton) {
        startPan(event->pos());
        if (event->button() == Qt::RightButton) {
            redraw(false);
            update();
            setCursor(Qt::OpenHandCursor);
        }
    }
}

void lensCorrectionArea::mouseMoveEvent(QMouseEvent *event)
{
    // Ends the pan before this position is used, so the move no longer drags the view.
    if (releaseWasTaken(event, dragging))
        endPan();
    trackPoint(event->pos());
    setCursor(dragging && lastInside ? Qt::OpenHandCursor : Qt::ArrowCursor);
    if (dragging)
        panTo(event->pos());
}

// Every release emits clicked, including one that ends a drag, and only after the pan is closed.
void lensCorrectionArea::mouseReleaseEvent(QMouseEvent *)
{
    endPan();
    emit clicked();
}

// Replaces the last frame of a drag with a full-quality one. Without a drag in progress only the
// cursor is reset.
void lensCorrectionArea::endPan()
{
    if (dragging) {
        dragging = false;
        redraw(false);
        update();
    }
    setCursor(Qt::ArrowCursor);
}

// Qt sends this in place of the second press, so clicked is emitted before it and again after it.
// A right double click picks a new lens centre; other buttons report dblClick.
void lensCorrectionArea::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (!trackPoint(event->pos()))
        return;
    if (event->button() == Qt::RightButton)
        emit LCcenterMoved(lastImageX, lastImageY);
    else
        emit dblClick(lastImageX, lastImageY);
}

// ---------------------------------------------------------------- lensCorrectionWorkspace

lensCorrectionWorkspace::lensCorrectionWorkspace(QWidget *parent) : canvasWorkspace(parent)
{
    backgroundButton->setStyleSheet("QPushButton { margin: 1px; border-radius: 0px; }");
    // The area must exist before clearImage below, which writes to it directly.
    area = new lensCorrectionArea(this);
    attachCanvas(area);
    connect(area, &lensCorrectionArea::LCcenterMoved, this, &lensCorrectionWorkspace::LCcenterMoved);

    applyStoredBackground(0, false);
    clearImage();
}

// Never falls below 1 for a loaded image: a base result of 0.4 becomes 1, while 37.5 is kept.
// Without an image it is 100.
double lensCorrectionWorkspace::fitScale() const
{
    if (imageSize().isEmpty())
        return 100;
    return std::max(1.0, canvasWorkspace::fitScale());
}

// Takes over sizes and data pointers without copying pixels, so the pyramid's memory must stay
// valid until another setImage or clearImage.
void lensCorrectionWorkspace::setImage(const pyramid &photo)
{
    lensPreviewImage_t d;
    d.levelCount = std::min(photo.levelCount, 16);
    // Samples are read as 16-bit values, so any other depth leaves zero levels and an empty view.
    if (photo.bytesPerSample != 2) {
        debugLog("%s_%d: Not supported image data type.\n", "drawThread", __LINE__);
        d.levelCount = 0;
    }
    for (int i = 0; i < d.levelCount; ++i) {
        // Level 0 needs only data, the smaller ones also their valid flag. The list is cut at the
        // first gap: if level 2 is not valid, levels 0 and 1 remain.
        const bool present = photo.levels[i].data && (i == 0 || photo.levels[i].valid);
        if (!present) {
            d.levelCount = i;
            break;
        }
        d.levels[i].width = photo.levels[i].width;
        d.levels[i].height = photo.levels[i].height;
        d.levels[i].data = static_cast<const uint16_t *>(photo.levels[i].data);
    }
    area->image = d;
    area->centre = QPointF(area->imageWidth() / 2, area->imageHeight() / 2);
    // Until this flag is set, drawing fills the photo's rectangle with the flat background and
    // omits the marker.
    area->imageShown = false;
    updateRanges();
    area->redraw(true);
    area->update();
    rememberScroll();
}

// Drops the pointers into the pyramid, so call it before that memory is released. The correction
// is kept for the next image.
void lensCorrectionWorkspace::clearImage()
{
    area->image = lensPreviewImage_t();
    area->centre = QPointF(0, 0);
    area->imageShown = false;
    updateRanges();
    area->redraw(true);
    area->update();
    rememberScroll();
}

// Keeps its own copy and redraws at full quality on each call; zoom and position are unaffected.
void lensCorrectionWorkspace::setCorrection(const lensPreviewCorrection_t &correction)
{
    area->corr = correction;
    area->redraw(false);
    area->update();
}
