/*
 * Turns the picture, the tone-mapped window and the layer masks into the pixels of the main view.
 * renderViewStripe() maps each view pixel to a pyramid level, picks the source or the tone-mapped
 * result, and on a full-quality pass also refills the window buffers from the project's pyramids.
 * It tags picture pixels in the top byte, and compositeViewRows() later reads that tag to dim,
 * draw guidelines and set the final alpha. The window buffers belong to previewWindow_t and are
 * created and released by the last two functions; they have to match its width and height while
 * stripes run.
 */
#include "views/renderView.h"

#include "app/debugLog.h"
#include "project/processingProject.h"
#include "views/viewMaths.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>
#include <vector>

pyramidView_t describePyramid(const pyramid &p)
{
    pyramidView_t v;
    v.levelCount = std::max(0, std::min(int(p.levelCount), PYRAMID_MAX_LEVELS));
    v.bytesPerSample = p.bytesPerSample;
    v.channels = p.channels;
    for (int k = 0; k < v.levelCount; ++k) {
        v.levels[k].width = p.levels[k].width;
        v.levels[k].height = p.levels[k].height;
        v.levels[k].data = p.levels[k].data;
        // Level 0 counts as ready as soon as it has data, while the reduced levels must also be
        // marked valid. Only pointers are taken over, so the pyramid has to outlive the view of
        // it.
        v.levels[k].ready = p.levels[k].data && (k == 0 || p.levels[k].valid);
    }
    return v;
}

namespace {

// Top byte of a pixel that belongs to the picture area. Checkerboard and flat-tone pixels carry 0
// there, which is how compositeViewRows() knows to leave them undimmed.
constexpr uint32_t MARKER = 0x01000000u;

inline uint32_t packRgb(int r, int g, int b, uint32_t marker)
{
    // The components are shifted in without masking, so each must already be within 0..255 or it
    // would spill into its neighbour or the marker.
    return marker | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

inline uint32_t greyPixel(uint8_t v)
{
    return packRgb(v, v, v, 0);
}

// Sample of one channel at an index, by sample size.
inline double rawSample(const void *data, int bytes, int64_t index)
{
    switch (bytes) {
    case 1:
        return static_cast<const uint8_t *>(data)[index];
    case 2:
        return static_cast<const uint16_t *>(data)[index];
    default:
        return static_cast<const float *>(data)[index];
    }
}

// Position of a sample between four neighbours; levels one pixel wide or
// high use the same pixel twice.
struct samplePos_t {
    int64_t i00, i10, i01, i11;
    double fx, fy;
};

inline samplePos_t bilinearPos(double x, double y, int w, int h, int channels)
{
    int x0 = int(std::floor(x)), y0 = int(std::floor(y));
    // Holding x0 at w - 2 keeps the right neighbour inside the level, and the fraction then makes
    // up the difference. For x = 9.5 and w = 10 this gives x0 = 8, x1 = 9 and a fraction held at
    // 1, so pixel 9 counts alone.
    x0 = std::min(std::max(x0, 0), std::max(0, w - 2));
    y0 = std::min(std::max(y0, 0), std::max(0, h - 2));
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    samplePos_t p;
    p.fx = std::min(1.0, std::max(0.0, x - x0));
    p.fy = std::min(1.0, std::max(0.0, y - y0));
    p.i00 = (int64_t(y0) * w + x0) * channels;
    p.i10 = (int64_t(y0) * w + x1) * channels;
    p.i01 = (int64_t(y1) * w + x0) * channels;
    p.i11 = (int64_t(y1) * w + x1) * channels;
    return p;
}

inline int64_t nearestIndex(double x, double y, int w, int h, int channels)
{
    const int nx = std::min(std::max(int(x + 0.5), 0), w - 1);
    const int ny = std::min(std::max(int(y + 0.5), 0), h - 1);
    return (int64_t(ny) * w + nx) * channels;
}

// The part of a sample position along one axis: the two neighbours, the
// fraction between them and the nearest pixel (bilinearPos and nearestIndex
// along x or along y).
struct axisPos_t {
    int lo = 0, hi = 0, nearest = 0;
    double f = 0.0;
};

inline axisPos_t axisPos(double v, int n)
{
    axisPos_t a;
    // The rounding and clamping must stay the same as in bilinearPos() and nearestIndex(), or a
    // picture would shift slightly when crop mode, which uses those, is switched on. For v = 9.5
    // and n = 10: lo 8, hi 9, f 1, nearest 9.
    a.lo = std::min(std::max(int(std::floor(v)), 0), std::max(0, n - 2));
    a.hi = std::min(a.lo + 1, n - 1);
    a.f = std::min(1.0, std::max(0.0, v - a.lo));
    a.nearest = std::min(std::max(int(v + 0.5), 0), n - 1);
    return a;
}

inline samplePos_t combine(const axisPos_t &ax, const axisPos_t &ay, int w, int channels)
{
    samplePos_t p;
    p.fx = ax.f;
    p.fy = ay.f;
    p.i00 = (int64_t(ay.lo) * w + ax.lo) * channels;
    p.i10 = (int64_t(ay.lo) * w + ax.hi) * channels;
    p.i01 = (int64_t(ay.hi) * w + ax.lo) * channels;
    p.i11 = (int64_t(ay.hi) * w + ax.hi) * channels;
    return p;
}

// The level of a project pyramid to read for a level index chosen on the
// picture: the same index when it holds data, else the nearest finer one.
inline int usableLevel(const pyramid &p, int level)
{
    // Needs at least one level, which projectLevel() checks beforehand; with none the index would
    // be -1. Level 0 is returned even without data, so the caller tests the pointer.
    level = std::min(level, int(p.levelCount) - 1);
    while (level > 0 && !p.levels[level].data)
        --level;
    return level;
}

// One level of a project pyramid, chosen once per stripe.
struct levelReader_t {
    const void *data = nullptr;
    int w = 0, h = 0, channels = 1, bytes = 1;
    double scale = 1.0; // level pixels per level-0 pixel
};

inline levelReader_t projectLevel(const pyramid &p, int level)
{
    levelReader_t r;
    if (p.levelCount < 1)
        return r;
    const int l = usableLevel(p, level);
    const pyramidLevel_t &lv = p.levels[l];
    // A reader whose data stays null means there is nothing to read: readLevel() then returns
    // false and the window buffer keeps its value.
    if (!lv.data || lv.width <= 0 || lv.height <= 0)
        return r;
    r.data = lv.data;
    r.w = lv.width;
    r.h = lv.height;
    r.channels = std::max(1, int(p.channels));
    r.bytes = p.bytesPerSample;
    // Each level halves the one before, so level 3 has 0.125 level pixels per level-0 pixel. It is
    // taken from the level really used, which can be finer than the one asked for.
    r.scale = 1.0 / double(1 << l);
    return r;
}

template <typename T>
inline void bilinearChannels(const T *d, const samplePos_t &p, int n, double *out)
{
    // The four weights add up to 1. With fx = 0.25 and fy = 0.5 they are 0.375, 0.125, 0.375 and
    // 0.125.
    const double w00 = (1 - p.fx) * (1 - p.fy), w10 = p.fx * (1 - p.fy), w01 = (1 - p.fx) * p.fy, w11 = p.fx * p.fy;
    for (int c = 0; c < n; ++c)
        out[c] = d[p.i00 + c] * w00 + d[p.i10 + c] * w10 + d[p.i01 + c] * w01 + d[p.i11 + c] * w11;
}

// Bilinear read of every channel at a sample position of the level.
inline void readAt(const levelReader_t &r, const samplePos_t &pos, double *out)
{
    // Writes r.channels values into out. The callers pass room for four and compare the channel
    // count with 3 or 1 before they read.
    switch (r.bytes) {
    case 1:
        bilinearChannels(static_cast<const uint8_t *>(r.data), pos, r.channels, out);
        break;
    case 2:
        bilinearChannels(static_cast<const uint16_t *>(r.data), pos, r.channels, out);
        break;
    default:
        bilinearChannels(static_cast<const float *>(r.data), pos, r.channels, out);
        break;
    }
}

// Bilinear read of every channel at a level-0 position.
inline bool readLevel(const levelReader_t &r, double x0, double y0, double *out)
{
    if (!r.data)
        return false;
    readAt(r, bilinearPos(x0 * r.scale, y0 * r.scale, r.w, r.h, r.channels), out);
    return true;
}

// The column positions (and the current row's position) of one reader
// geometry, for the straight mapping outside crop mode.
struct readerAxes_t {
    int w = 0, h = 0;
    double scale = 0.0;
    std::vector<axisPos_t> columns;
    axisPos_t row;
};

inline bool onSourceSide(int mode, int x, int row, int splitX, int splitY)
{
    // Modes 1 to 4 show the source left of, right of, above or below the split. The split line
    // itself belongs to the source side, and other modes have no source side.
    switch (mode) {
    case 1:
        return x <= splitX;
    case 2:
        return x >= splitX;
    case 3:
        return row <= splitY;
    case 4:
        return row >= splitY;
    default:
        return false;
    }
}

} // namespace

void renderViewStripe(const _viewDrawThreadParams_t &p)
{
    // Each stripe writes only its own rows of the pixels and of the window buffers, so stripes
    // with separate row ranges do not overlap in what they write.
    const pyramidView_t &pic = *p.picture;
    processingProject *proj = p.project;
    previewWindow_t &win = proj->view;
    const double s = p.zoom;
    // The view position of the picture's left edge, and from it the first column of the window.
    // With a view 1000 wide, zoom 0.5, centre 500 and no scroll, ox is 250 and the window starts
    // at column 250. A picture that begins left of the view gives a negative ox, and the window
    // then starts at 0.
    const double ox = std::floor(p.viewWidth * 0.5 - p.centreX * s - p.scrollX);
    const double oy = std::floor(p.viewHeight * 0.5 - p.centreY * s - p.scrollY);
    const int wx = std::max(0, int(ox + 0.5)), wy = std::max(0, int(oy + 0.5));
    const int winW = win.width, winH = win.height;

    bool ready[PYRAMID_MAX_LEVELS] = {};
    for (int k = 0; k < pic.levelCount; ++k)
        ready[k] = pic.levels[k].ready;
    int level = 0, t = 1;
    // Sets the level and its reduction t. View positions are divided by the zoom to get level-0
    // pixels and by t to get level pixels; multiplying by t leads back.
    pyramidLevelFor(s, ready, pic.levelCount, level, t);
    bool smooth = p.smooth != 0;
    if (pic.levelCount > 1 && !pic.levels[1].ready && s < 1.0)
        smooth = false;
    const pyramidView_t::level_t &lv = pic.levels[std::max(0, level)];
    const int lw = lv.width, lh = lv.height;
    const bool image = p.hasImage && lv.data && lw > 0 && lh > 0;

    // Crop-transform constants (level pixels of the chosen level).
    const double mx = double((t * lw) / 2), my = double((t * lh) / 2);
    // Scales distances so that half the shorter side is 1: with a shorter side of 101 level pixels
    // norm is 0.02, and a point 50 from the centre has radius 1. The lower bound avoids a division
    // by zero for levels one pixel wide or high.
    const double norm = 2.0 / std::max(1, std::min(lw, lh) - 1);

    const bool tmView = p.toneMappedView != 0;
    const bool resample = p.resample != 0 && tmView;
    // A full-quality pass shows the source picture, not the tone-mapped window, because it is just
    // refilling the buffers that window is made from.
    const bool showToneMapped = tmView && !p.resample && !p.showSource && win.ready;
    const bool overlayOn = p.maskPainting && p.overlayMode != 0;
    const bool warnings = (p.shadowWarning || p.highlightWarning) && !overlayOn;
    const int cur = p.currentLayer;
    const bool curShown = cur > 0 && cur < LAYER_COUNT && proj->layerEnabled[cur]
                          && (!p.layerVisible || p.layerVisible[cur]) && win.layerMask[cur];

    // Layers composited while a mask is painted.
    const uint8_t *layerRgb[LAYER_COUNT] = {};
    const uint8_t *layerMask[LAYER_COUNT] = {};
    double opacity[LAYER_COUNT] = {};
    int layerCount = 0;
    if (p.maskPainting) {
        for (int l = 1; l < LAYER_COUNT; ++l) {
            if (!proj->layerEnabled[l] || (p.layerVisible && !p.layerVisible[l]) || !win.layerOutput[l]
                || !win.layerMask[l])
                continue;
            // The usable layers are packed to the front, so the index here is not the layer
            // number. Output, mask and opacity must be added together to stay in step.
            layerRgb[layerCount] = win.layerOutput[l];
            layerMask[layerCount] = win.layerMask[l];
            opacity[layerCount] = proj->layerSettings[l].opacity;
            ++layerCount;
        }
    }

    levelReader_t hdrReader, mapReader[PROJECT_LC_PYRAMIDS], maskReader[LAYER_COUNT];
    if (resample) {
        hdrReader = projectLevel(proj->hdrImage, level);
        for (int m = 0; m < PROJECT_LC_PYRAMIDS; ++m)
            mapReader[m] = projectLevel(proj->lcPyramids[m], level);
        for (int l = 1; l < LAYER_COUNT; ++l)
            maskReader[l] = projectLevel(proj->layerMasks[l], level);
    }
    // Entry m receives proj->lcPyramids[m], so the order of this list must follow the order of the
    // pyramids.
    quint16 *const maps[PROJECT_LC_PYRAMIDS] = {win.maskLuminance, win.localFine, win.localMedium, win.localCoarse};
    // Rows that show the base layer's window untouched: no crop, split,
    // composited layers, mask overlay or clipping warnings.
    const bool maskOverlay = curShown && p.overlayMode >= 1 && p.overlayMode <= 4;
    // Rows of this kind skip the general loop. Anything added there that changes a tone-mapped
    // pixel has to be excluded here too, or it would have no effect on such rows.
    const bool plainToneMapped = !p.cropMode && image && showToneMapped && win.layerOutput[0] && layerCount == 0
                                 && !maskOverlay && !warnings && (p.splitMode < 1 || p.splitMode > 4);
    const int bytes = pic.bytesPerSample, ch = std::max(1, int(pic.channels));

    // Outside crop mode a column maps to the same level position on every
    // row: its position and sampling neighbours are worked out once here.
    const bool straight = !p.cropMode;
    std::vector<double> columnX;
    std::vector<axisPos_t> columnPos;
    if (straight && p.viewWidth > 0) {
        columnX.resize(size_t(p.viewWidth));
        columnPos.resize(size_t(p.viewWidth));
        for (int x = 0; x < p.viewWidth; ++x) {
            columnX[size_t(x)] = ((x - ox) / s) / t;
            if (image)
                columnPos[size_t(x)] = axisPos(columnX[size_t(x)], lw);
        }
    }

    // The same for the pyramids the full-quality pass reads (they mostly
    // share one geometry).
    std::vector<readerAxes_t> axes;
    auto axesFor = [&](const levelReader_t &r) {
        // In crop mode a column's position changes from row to row, so there is no table; the -1
        // makes read() compute the position for each pixel.
        if (!resample || !straight || !r.data)
            return -1;
        // The scales are exact powers of two, so comparing them for equality is reliable.
        for (size_t i = 0; i < axes.size(); ++i)
            if (axes[i].w == r.w && axes[i].h == r.h && axes[i].scale == r.scale)
                return int(i);
        readerAxes_t a;
        a.w = r.w;
        a.h = r.h;
        a.scale = r.scale;
        a.columns.resize(columnX.size());
        for (size_t x = 0; x < columnX.size(); ++x)
            a.columns[x] = axisPos((columnX[x] * t) * r.scale, r.w);
        axes.push_back(std::move(a));
        // An index is handed out, not a pointer, because a later push_back can move the elements.
        return int(axes.size()) - 1;
    };
    const int hdrAxes = axesFor(hdrReader);
    int mapAxes[PROJECT_LC_PYRAMIDS], maskAxes[LAYER_COUNT] = {};
    for (int m = 0; m < PROJECT_LC_PYRAMIDS; ++m)
        mapAxes[m] = axesFor(mapReader[m]);
    for (int l = 1; l < LAYER_COUNT; ++l)
        maskAxes[l] = axesFor(maskReader[l]);
    // Reads reader r (with axes a, -1 for none) at level-0 position (x0, y0) of column x.
    auto read = [&](const levelReader_t &r, int a, int x, double x0, double y0, double *out) {
        if (a < 0)
            return readLevel(r, x0, y0, out);
        const readerAxes_t &ax = axes[size_t(a)];
        readAt(r, combine(ax.columns[size_t(x)], ax.row, r.w, r.channels), out);
        return true;
    };

    for (int k = p.firstRow; k < p.endRow; ++k) {
        uint32_t *row = p.pixels + int64_t(k) * p.viewWidth;
        int firstImage = -1, lastImage = -1;
        const double Y = (k - oy) / s;
        const bool rowInWindow = k >= wy && k < wy + winH;
        const double rowY = Y / t;
        const axisPos_t rowPos = straight && image ? axisPos(rowY, lh) : axisPos_t();
        // Has to run before the first read() of the row, which combines this row position with the
        // stored columns; otherwise it would sample at the row before.
        for (readerAxes_t &a : axes)
            a.row = axisPos((rowY * t) * a.scale, a.h);
        if (plainToneMapped && rowInWindow) {
            // The tone-mapped window as it is, checkerboard on either side:
            // what the loop below does for such a row, without its per-pixel
            // choices (a slider's every frame comes this way).
            const int first = std::min(wx, p.viewWidth), end = std::min(wx + winW, p.viewWidth);
            for (int x = 0; x < first; ++x)
                row[x] = greyPixel(checkerTone(k, x, p.dpr, p.checkerA, p.checkerB));
            const uint8_t *from = win.layerOutput[0] + int64_t(k - wy) * winW * 3;
            for (int x = first; x < end; ++x, from += 3)
                row[x] = packRgb(from[0], from[1], from[2], MARKER);
            for (int x = std::max(first, end); x < p.viewWidth; ++x)
                row[x] = greyPixel(checkerTone(k, x, p.dpr, p.checkerA, p.checkerB));
            if (end > first) {
                firstImage = first;
                lastImage = end - 1;
            }
        }
        for (int x = 0; x < p.viewWidth && !(plainToneMapped && rowInWindow); ++x) {
            double sx, sy; // level pixels
            if (straight) {
                sx = columnX[size_t(x)];
                sy = rowY;
            } else {
                const double X = (x - ox) / s;
                const double r = std::hypot(X - mx, Y - my) * norm / t;
                // The distortion factor is 1 at radius 1, so the scale there does not change with
                // the setting. With distortion 0.1 the factor is 0.9 at the centre and 1.125 at
                // radius 1.5.
                const double f = p.distortion * r * r + (1.0 - p.distortion);
                const double dx = f * (X - mx), dy = f * (Y - my);
                const double rx = p.cosAngle * dx - p.sinAngle * dy;
                const double ry = p.cosAngle * dy + p.sinAngle * dx;
                // Perspective stretches each axis in proportion to the position on the other one.
                // With no distortion, rotation or perspective the result is X / t, the same as the
                // straight mapping.
                sx = ((ry * norm / t * p.perspectiveX + 1.0) * rx + mx) / t;
                sy = ((rx * norm / t * p.perspectiveY + 1.0) * ry + my) / t;
            }
            const bool outside = sx < 0 || sy < 0 || sx >= lw || sy >= lh;
            const bool inWindow = rowInWindow && x >= wx && x < wx + winW;

            if (!inWindow) {
                // In crop mode, picture parts that the window buffers do not cover are yellow.
                // Magenta, further down, marks window pixels whose transformed position lies
                // outside the picture.
                if (p.cropMode && image && !outside)
                    row[x] = packRgb(255, 255, 0, MARKER);
                else
                    row[x] = greyPixel(checkerTone(k, x, p.dpr, p.checkerA, p.checkerB));
                continue;
            }
            if (!image) {
                row[x] = greyPixel(p.flatTone);
                continue;
            }
            if (p.cropMode && outside) {
                row[x] = packRgb(255, 0, 255, MARKER);
                continue;
            }
            // Index into the window buffers, which start at (wx, wy) and are winW wide, unlike the
            // view's own rows.
            const int64_t wi = int64_t(x - wx) + int64_t(k - wy) * winW;
            if (resample) {
                const double x0 = sx * t, y0 = sy * t;
                // A refreshLayer of 0 or less refills the HDR pixels and maps, and the masks too
                // while painting. From 1 up only that layer's mask is refilled, again only while
                // painting.
                if (p.refreshLayer <= 0) {
                    double v[4];
                    if (win.hdr && hdrReader.channels == 3 && read(hdrReader, hdrAxes, x, x0, y0, v)) {
                        float *h = win.hdr + wi * 3;
                        h[0] = float(v[0]);
                        h[1] = float(v[1]);
                        h[2] = float(v[2]);
                    }
                    for (int m = 0; m < PROJECT_LC_PYRAMIDS; ++m) {
                        if (maps[m] && mapReader[m].channels == 1 && read(mapReader[m], mapAxes[m], x, x0, y0, v))
                            maps[m][wi] = quint16(std::min(65535.0, v[0]));
                    }
                }
                if (p.maskPainting) {
                    for (int l = 1; l < LAYER_COUNT; ++l) {
                        // Switched off or not, a layer's view mask follows
                        // the view, ready for when it is switched on.
                        if (!proj->layerExists[l] || !win.layerMask[l] || (p.refreshLayer >= 1 && p.refreshLayer != l))
                            continue;
                        double v[4];
                        if (maskReader[l].channels == 1 && read(maskReader[l], maskAxes[l], x, x0, y0, v))
                            win.layerMask[l][wi] = quint8(std::min(255.0, v[0]));
                    }
                }
            }
            int r, g, b;
            if (showToneMapped && win.layerOutput[0] && !onSourceSide(p.splitMode, x, k, p.splitX, p.splitY)) {
                const uint8_t *base = win.layerOutput[0] + wi * 3;
                uint8_t out[3] = {base[0], base[1], base[2]};
                if (layerCount > 0) {
                    const uint8_t *rgbAt[LAYER_COUNT];
                    double w[LAYER_COUNT];
                    for (int l = 0; l < layerCount; ++l) {
                        rgbAt[l] = layerRgb[l] + wi * 3;
                        // Weights are on the mask's 0..255 scale: a mask value of 128 at opacity
                        // 0.5 gives 64.
                        w[l] = layerMask[l][wi] * opacity[l];
                    }
                    compositeLayers(base, layerCount, rgbAt, w, out);
                }
                // The overlay goes on after the layers are blended, so it tints the finished
                // pixel. Mode 4 replaces the pixel with the mask value as grey.
                if (curShown && p.overlayMode >= 1 && p.overlayMode <= 3) {
                    const uint8_t m = win.layerMask[cur][wi];
                    for (int c = 0; c < 3; ++c)
                        out[c] = overlayTint(out[c], c, p.overlayMode, m);
                } else if (curShown && p.overlayMode == 4) {
                    out[0] = out[1] = out[2] = win.layerMask[cur][wi];
                }
                r = out[0];
                g = out[1];
                b = out[2];
                if (warnings) {
                    // Judged on the composited values before the monitor transform at the end of
                    // the row, so the warning does not depend on the display profile.
                    const int warn = clippingWarning(r, g, b, p.shadowWarning, p.highlightWarning);
                    if (warn == 1) {
                        r = 255;
                        g = b = 0;
                    } else if (warn == 2) {
                        r = g = 0;
                        b = 255;
                    }
                }
            } else {
                double v[4];
                if (smooth) {
                    const samplePos_t pos = straight ? combine(columnPos[size_t(x)], rowPos, lw, ch)
                                                     : bilinearPos(sx, sy, lw, lh, ch);
                    const int n = std::min(ch, 3);
                    if (bytes == 1)
                        bilinearChannels(static_cast<const uint8_t *>(lv.data), pos, n, v);
                    else if (bytes == 2)
                        bilinearChannels(static_cast<const uint16_t *>(lv.data), pos, n, v);
                    else
                        bilinearChannels(static_cast<const float *>(lv.data), pos, n, v);
                    // Missing channels repeat the last one, so a one-channel picture comes out
                    // grey.
                    for (int c = n; c < 3; ++c)
                        v[c] = v[n - 1];
                } else {
                    const int64_t idx = straight ? (int64_t(rowPos.nearest) * lw + columnPos[size_t(x)].nearest) * ch
                                                 : nearestIndex(sx, sy, lw, lh, ch);
                    for (int c = 0; c < 3; ++c)
                        v[c] = rawSample(lv.data, bytes, idx + std::min(c, ch - 1));
                }
                int out[3];
                for (int c = 0; c < 3; ++c) {
                    // 8-bit values are used as they are, 16-bit ones keep their high byte (51400
                    // gives 200), and floats map 0..1 to 0..255 and are clamped.
                    if (bytes == 1)
                        out[c] = int(v[c]);
                    else if (bytes == 2)
                        out[c] = int(v[c]) >> 8;
                    else
                        out[c] = int(std::min(255.0, std::max(0.0, v[c] * 255.0)));
                }
                r = out[0];
                g = out[1];
                b = out[2];
            }
            row[x] = packRgb(r, g, b, MARKER);
            if (firstImage < 0)
                firstImage = x;
            lastImage = x;
        }
        // Only the span from the first to the last picture pixel is converted, so the checkerboard
        // on either side keeps its own tones.
        if (firstImage >= 0 && proj->transformsAreValid()) {
            // The display transform works on BGRA; the marker bytes are kept.
            const int n = lastImage - firstImage + 1;
            std::vector<uint8_t> markers(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                markers[size_t(i)] = uint8_t(row[firstImage + i] >> 24);
            proj->doTransform(processingProject::TRANSFORM_TO_MONITOR_BGRA, row + firstImage, row + firstImage,
                              uint32_t(n));
            for (int i = 0; i < n; ++i)
                row[firstImage + i] = (row[firstImage + i] & 0x00ffffffu) | uint32_t(markers[size_t(i)]) << 24;
        }
    }
}

void compositeViewRows(const viewCompositeRows_t &p)
{
    // Finishes the rendered rows for display: outside crop mode it only makes them opaque, and in
    // crop mode it dims the picture around the crop rectangle and draws the guidelines. Guide
    // columns are the same on every row and are marked once up front, while guide rows are tested
    // per row. The source is packed at p.width pixels a row, whereas targetStride counts bytes.
    const int rowsN = guidelineCount(p.cropBottom - p.cropTop, p.dense);
    const int colsN = guidelineCount(p.cropRight - p.cropLeft, p.dense);
    std::vector<uint8_t> guideColumn(size_t(std::max(0, p.width)), 0);
    if (p.cropMode && p.guidelines) {
        for (int i = 1; i <= colsN; ++i) {
            const int c = guidelinePosition(p.cropLeft, p.cropRight, i, colsN);
            if (c >= 0 && c < p.width)
                guideColumn[size_t(c)] = 1;
        }
    }
    for (int y = p.firstRow; y < p.endRow; ++y) {
        const uint32_t *src = p.source + int64_t(y) * p.width;
        uint32_t *dst = reinterpret_cast<uint32_t *>(p.target + int64_t(y) * p.targetStride);
        if (!p.cropMode) {
            for (int x = 0; x < p.width; ++x)
                dst[x] = src[x] | 0xff000000u;
            continue;
        }
        bool guideRow = false;
        if (p.guidelines && y >= p.cropTop && y < p.cropBottom) {
            for (int i = 1; i <= rowsN && !guideRow; ++i)
                guideRow = y == guidelinePosition(p.cropTop, p.cropBottom, i, rowsN);
        }
        const bool rowInside = y >= p.cropTop && y < p.cropBottom;
        for (int x = 0; x < p.width; ++x) {
            uint32_t v = src[x];
            const uint32_t marker = v >> 24;
            if (marker != 0) {
                const bool inside = rowInside && x >= p.cropLeft && x < p.cropRight;
                if (!inside) {
                    // Divides each channel by four in one step, so 200 becomes 50. The mask
                    // removes the bits that slide in from the neighbouring channel and from the
                    // marker.
                    v = (v >> 2) & 0x003f3f3fu;
                } else if (p.guidelines && marker == 1 && (guideRow || guideColumn[size_t(x)])) {
                    // Inverts the pixel so the line stands out against what is below it: 200 and
                    // 201 both give 55, since the lowest bit is dropped first.
                    v = (v & 0x00fefefeu) ^ 0x00ffffffu;
                }
            }
            dst[x] = (v & 0x00ffffffu) | 0xff000000u;
        }
    }
}

void freeWindowBuffers(previewWindow_t &view)
{
    // The arrays must come from new[], as in allocateWindowBuffers(). Pointers are cleared, so
    // calling this twice is harmless, and a size of 0 with ready false makes the renderer treat
    // every row as outside the window.
    delete[] view.hdr;
    delete[] view.localFine;
    delete[] view.localMedium;
    delete[] view.localCoarse;
    delete[] view.maskLuminance;
    delete[] view.detail;
    delete[] view.maskBackup;
    view.hdr = nullptr;
    view.localFine = view.localMedium = view.localCoarse = view.maskLuminance = nullptr;
    view.detail = nullptr;
    view.maskBackup = nullptr;
    for (int l = 0; l < LAYER_COUNT; ++l) {
        delete[] view.layerOutput[l];
        delete[] view.layerMask[l];
        view.layerOutput[l] = nullptr;
        view.layerMask[l] = nullptr;
    }
    view.width = view.height = 0;
    view.ready = false;
}

bool allocateWindowBuffers(previewWindow_t &view, int width, int height, const uint8_t *layers,
                           int64_t byteLimit)
{
    freeWindowBuffers(view);
    // An empty view is no failure: the old buffers are gone and there is nothing to allocate.
    if (width <= 0 || height <= 0)
        return true;
    const int64_t n = int64_t(width) * height;
    // Bytes per pixel: 12 for the float RGB, five 16-bit planes and one mask backup byte, 23 in
    // all. Layer 0 adds 3, each other layer 4 for RGB and mask. A view of 1000 x 500 with layer 0
    // and one more layer needs 500000 x 30 = 15 million bytes, which is compared with the limit
    // before anything is allocated.
    int64_t total = n * (12 + 2 * 5 + 1);
    for (int l = 0; l < LAYER_COUNT; ++l) {
        if (layers && layers[l])
            total += n * (l > 0 ? 4 : 3);
    }
    bool ok = total <= byteLimit;
    auto grab = [&](auto *&ptr, int64_t count) {
        using T = std::remove_reference_t<decltype(*ptr)>;
        // After the limit check or one allocation fails, the remaining calls do nothing, and the
        // branch below releases what was already obtained. The buffers therefore exist all
        // together or not at all.
        if (!ok)
            return;
        ptr = new (std::nothrow) T[size_t(count)]();
        if (!ptr)
            ok = false;
    };
    grab(view.hdr, n * 3);
    grab(view.localFine, n);
    grab(view.localMedium, n);
    grab(view.localCoarse, n);
    grab(view.maskLuminance, n);
    grab(view.detail, n);
    for (int l = 0; l < LAYER_COUNT; ++l) {
        if (!layers || !layers[l])
            continue;
        grab(view.layerOutput[l], n * 3);
        if (l > 0)
            grab(view.layerMask[l], n);
    }
    grab(view.maskBackup, n);
    if (!ok) {
        debugLog("%s: Not enough memory for a view of %d x %d\n", "mainImageArea::updatePixmap", width, height);
        freeWindowBuffers(view);
        return false;
    }
    // The size is set last, only once all buffers exist. ready stays false here, because the
    // buffers hold zeros and no rendered result yet.
    view.width = width;
    view.height = height;
    return true;
}
