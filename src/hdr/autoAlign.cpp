#include "hdr/autoAlign.h"

#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "platform/resourceShortage.h"
#include "hdr/cornerDetection.h"
#include "project/parallelRanges.h"
#include "project/tableSizes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>

namespace {

// Tiles are extracted and matched in batches of this many corners, so that
// the memory they take stays bounded however many corners a photo has.
const int TILE_BATCH = 1024;
const int MIN_BASE_CORNERS = 12;
const int FITS_PER_PASS = 400;
// Least normalised cross-correlation of a matched tile with the base.
const double MIN_TILE_CORRELATION = 0.5;

inline const uint8_t *levelData(const pyramid &p, int level)
{
    return static_cast<const uint8_t *>(p.levels[level].data);
}

} // namespace

alignSizes_t alignmentSizes(int width, int height)
{
    alignSizes_t s;
    int side = std::min(width, height);
    int d = 0;
    while (side > 64 && d < 16) {
        side /= 2;
        ++d;
    }
    s.depth = d;
    s.matchDepth = std::min(d, 3);
    s.tileRadius = 12 + 4 * std::min(9, std::max(width, height) / 240);
    s.cornerLevel = std::max(0, s.matchDepth - 1);
    // The tile search starts at most two levels up, and never above the
    // pyramid's last level: small images (depth 1 or 2) match from the top
    // level they really have.
    s.topMatchLevel = std::max(0, std::min(std::min(s.matchDepth, 2), d - 1));
    return s;
}

namespace {

// Grey value of one pixel: the channel mean, corrected through the
// histogram-matching tables when they are given.
inline uint32_t greyOf(const uint16_t *p, const double *photoTable, const double *baseTable)
{
    uint32_t g = (uint32_t(p[0]) + p[1] + p[2]) / 3;
    if (photoTable && baseTable) {
        const double den = baseTable[g >> 4];
        if (den > 0) {
            const double v = std::trunc(g * photoTable[g >> 4] / den);
            g = v > 65535 ? 65535 : uint32_t(v);
        }
    }
    return g;
}

} // namespace

void matchLevels(const uint16_t *rgb, int width, int height, bool isBase, double maxEvGap,
                 matchLevelsState_t &state, pyramid &target, const double *photoGreyTable,
                 const double *baseGreyTable, int photoIndex, int threadCount)
{
    const int64_t count = int64_t(width) * height;
    const double *t1 = isBase ? nullptr : photoGreyTable;
    const double *t2 = isBase ? nullptr : baseGreyTable;

    // Pass 1: histogram of the grey values (one per task, then summed).
    const int tasks = std::max(1, threadCount);
    const std::vector<range_t> ranges = splitRanges(count, tasks);
    std::vector<std::vector<int64_t>> partial(ranges.size());
    runTasks(int(ranges.size()), [&](int r) {
        std::vector<int64_t> &local = partial[size_t(r)];
        local.assign(SAMPLE_TABLE_SIZE, 0);
        for (int64_t i = ranges[size_t(r)].first; i < ranges[size_t(r)].end; ++i)
            ++local[greyOf(rgb + i * 3, t1, t2)];
    });
    std::vector<int64_t> histogram(SAMPLE_TABLE_SIZE, 0);
    for (const std::vector<int64_t> &local : partial)
        for (size_t v = 0; v < SAMPLE_TABLE_SIZE; ++v)
            histogram[v] += local[v];

    const double half = double(count / 2);
    int p1 = -1, p2 = -1, p3 = -1;
    int64_t cumulative = 0;
    for (int v = 0; v < SAMPLE_TABLE_SIZE && p3 < 0; ++v) {
        cumulative += histogram[size_t(v)];
        const int value = v == 0 ? 1 : v;
        if (p1 < 0 && cumulative > 0.95 * half)
            p1 = value;
        if (p2 < 0 && cumulative > half)
            p2 = value;
        if (p3 < 0 && cumulative > 1.05 * half)
            p3 = value;
    }
    p1 = std::max(p1, 1);
    p2 = std::max(p2, 1);
    p3 = std::max(p3, 1);
    debugLog("middle[%d]=%d,%d,%d\n", photoIndex, p1, p2, p3);
    const double m = std::max(1, (p1 + p2 + p3) / 3) / 65536.0;

    // Pass 2: level 0 of the 8-bit pyramid.
    uint8_t *level0 = static_cast<uint8_t *>(target.levels[0].data);
    double ratio = 1.0;
    if (isBase) {
        const double goal = std::min(0.5, (maxEvGap + 1) * m);
        debugLog("targetMedian=%lf, maxEvDiff=%lf\n", goal, maxEvGap);
        state.baseScale = goal > m ? goal / m : 1.0;
        state.baseMedian = m;
        debugLog("Base (%d) median = %lf\n", photoIndex, m);
    } else {
        debugLog("ToAlign (%d) median = %lf\n", photoIndex, m);
        ratio = m / state.baseMedian;
    }
    // The 8-bit value depends on the grey value alone: one table for all pixels.
    const double f = state.baseScale / 65535.0 * 255.0;
    std::vector<uint8_t> table(SAMPLE_TABLE_SIZE);
    for (int g = 0; g < SAMPLE_TABLE_SIZE; ++g) {
        if (isBase)
            table[size_t(g)] = uint8_t(std::min(255.0, std::trunc(g * f)));
        else if (g >= 62259.2)
            table[size_t(g)] = 255;
        else if (g <= 3276.8)
            table[size_t(g)] = 0;
        else
            table[size_t(g)] = uint8_t(std::min(255.0, std::trunc(std::trunc(g / ratio) * f)));
    }
    const uint8_t *lut = table.data();
    auto toLevel0 = [=](const range_t &r) {
        for (int64_t i = r.first; i < r.end; ++i)
            level0[i] = lut[greyOf(rgb + i * 3, t1, t2)];
    };
    runThreadRecords(ranges, toLevel0);
    target.buildLevelsFrom(0);
    for (int l = 0; l < target.levelCount; ++l) {
        uint8_t *d = static_cast<uint8_t *>(target.levels[l].data);
        const int64_t n = int64_t(target.levels[l].width) * target.levels[l].height;
        for (int64_t i = 0; i < n; ++i)
            if (d[i] == 0)
                d[i] = 1;
    }
}

std::vector<fastXY_t> detectChunkCorners(const uint8_t *chunk, int width, int height,
                                         int stride, int &threshold)
{
    int32_t offsets[16];
    fastMakeOffsets(offsets, stride);
    int t = 140;
    for (;;) {
        t -= t > 60 ? 5 : (t > 20 ? 2 : 1);
        int n = 0;
        fastXY_t *found = fast9Detect(chunk, width, height, stride, t, &n);
        std::vector<int> scores(size_t(std::max(n, 0)));
        for (int i = 0; i < n; ++i)
            scores[i] = fast9CornerScore(chunk + int64_t(found[i].y) * stride + found[i].x,
                                         offsets, t);
        int kept = 0;
        fastXY_t *best = fastNonmaxSuppression(found, scores.data(), n, &kept);
        free(found);
        if (kept > 20 || t <= 15) {
            std::vector<fastXY_t> result(best, best + kept);
            free(best);
            threshold = t;
            return result;
        }
        free(best);
    }
}

std::vector<corner> findCornersInChunks(const pyramid &p, int level)
{
    std::vector<corner> corners;
    if (level < 0 || level >= p.levelCount || !p.levels[level].data)
        return corners;
    const int f = 1 << level;
    const int w = p.levels[level].width, ht = p.levels[level].height;
    const int nx = f * w / 1000 + 2, ny = f * ht / 1000 + 2;
    debugLog("%dx%d: Nx=%d, Ny=%d\n", w, ht, nx, ny);
    const uint8_t *data = levelData(p, level);
    const int cw = w / nx, ch = ht / ny;
    for (int i = 0; i < nx; ++i) {
        const int x0 = i * cw, x1 = i == nx - 1 ? w : x0 + cw;
        for (int j = 0; j < ny; ++j) {
            const int y0 = j * ch, y1 = j == ny - 1 ? ht : y0 + ch;
            int threshold = 0;
            const std::vector<fastXY_t> found = detectChunkCorners(
                data + int64_t(y0) * w + x0, x1 - x0, y1 - y0, w, threshold);
            for (const fastXY_t &c : found)
                corners.push_back({(x0 + c.x) * f, (y0 + c.y) * f, threshold});
            debugLog("Chunk_%dx%d: n=%d, threshold=%d\n", i + 1, j + 1, int(found.size()),
                     threshold);
        }
    }
    return corners;
}

void coarseOffset(const pyramid &photo, const pyramid &base, int depth, int &ox, int &oy,
                  int threadCount)
{
    int ax = 0, ay = 0, bx = 0, by = 0;
    ox = oy = 0;
    if (depth <= 1)
        return;
    for (int L = depth - 1; L >= 1; --L) {
        ax = 2 * (ax + bx);
        ay = 2 * (ay + by);
        const int r = L == depth - 1 ? 8 : 1;
        const int w = base.levels[L].width, h = base.levels[L].height;
        const uint8_t *P = levelData(photo, L), *Q = levelData(base, L);
        double bestScore = 1e9;
        int winX = ax, winY = ay;
        for (int dy = ay - r; dy <= ay + r; ++dy) {
            // Rows y with y + dy in [r, h - r), columns x with x + dx in [r, w - r).
            const int yFrom = std::max(0, r - dy), yTo = std::min(h, h - r - dy);
            for (int dx = ax - r; dx <= ax + r; ++dx) {
                const int xFrom = std::max(0, r - dx), xTo = std::min(w, w - r - dx);
                // Sum and weight of rows [y0, y1).
                auto rows = [&](int y0, int y1, int64_t &sum, int64_t &weight) {
                    for (int y = y0; y < y1; ++y) {
                        const uint8_t *q = Q + int64_t(y) * w;
                        const uint8_t *pp = P + int64_t(y + dy) * w + dx;
                        int64_t rowSum = 0, rowWeight = 0;
                        for (int x = xFrom; x < xTo; ++x) {
                            const int pv = pp[x], qv = q[x];
                            const bool counted = !(pv > 245 && qv < 245);
                            rowSum += counted ? (qv - pv) * (qv - pv) : 0;
                            rowWeight += counted;
                        }
                        sum += rowSum;
                        weight += rowWeight;
                    }
                };
                int64_t sum = 0, weight = 0;
                const int n = int64_t(w) * h > 200000 ? std::max(1, threadCount) : 1;
                const std::vector<range_t> bands = splitRanges(std::max(0, yTo - yFrom), n);
                if (bands.size() <= 1) {
                    rows(yFrom, yTo, sum, weight);
                } else {
                    std::vector<int64_t> sums(bands.size(), 0), weights(bands.size(), 0);
                    runTasks(int(bands.size()), [&](int b) {
                        rows(yFrom + int(bands[size_t(b)].first), yFrom + int(bands[size_t(b)].end),
                             sums[size_t(b)], weights[size_t(b)]);
                    });
                    for (size_t b = 0; b < bands.size(); ++b) {
                        sum += sums[b];
                        weight += weights[b];
                    }
                }
                const double score = double(sum) / (1.0 + double(weight));
                if (score < bestScore) {
                    bestScore = score;
                    winX = dx;
                    winY = dy;
                }
            }
        }
        bx = winX - ax;
        by = winY - ay;
    }
    ox = -2 * (ax + bx);
    oy = -2 * (ay + by);
}

void extractTileThread(const _extractTile_threadParams_t &p)
{
    const int R = p.tileRadius;
    const int w = p.photo->levels[0].width, ht = p.photo->levels[0].height;
    const uint8_t *img = levelData(*p.photo, 0);
    const int n0 = 2 * R + 1, R1 = R / 2, n1 = 2 * R1 + 1, R2 = R / 4, n2 = 2 * R2 + 1;
    for (int i = p.firstCorner; i < p.endCorner; ++i) {
        alignTile &t = p.tiles[i - p.batchStart];
        t.valid = 0;
        t.matchX = t.matchY = 0;
        t.subX = t.subY = 0;
        const int cx = p.corners[i].x - p.ox, cy = p.corners[i].y - p.oy;
        if (cx - (R + 8) < 0 || cx + R + 8 >= w || cy - (R + 8) < 0 || cy + R + 8 >= ht)
            continue;
        int64_t sum = 0;
        for (int u = 0; u < n0; ++u)
            for (int v = 0; v < n0; ++v) {
                const uint8_t s = img[int64_t(cy - R + v) * w + (cx - R + u)];
                t.level0[v * ALIGN_TILE_STRIDE0 + u] = s;
                sum += s;
            }
        const float mean = float(sum) / float(n0 * n0);
        t.valid = mean > 10 && mean < 245 ? 1 : 0;
        // Lower levels by 2 x 2 averaging; the last row and column copy the
        // one corresponding sample.
        auto halve = [](const uint8_t *src, int srcStride, int srcN, uint8_t *dst, int dstStride,
                        int dstN) {
            for (int u = 0; u < dstN; ++u)
                for (int v = 0; v < dstN; ++v) {
                    const int su = 2 * u, sv = 2 * v;
                    if (su + 1 >= srcN || sv + 1 >= srcN) {
                        dst[u * dstStride + v] = src[std::min(su, srcN - 1) * srcStride +
                                                     std::min(sv, srcN - 1)];
                        continue;
                    }
                    const int a = src[su * srcStride + sv], b = src[(su + 1) * srcStride + sv],
                              c = src[su * srcStride + sv + 1],
                              d = src[(su + 1) * srcStride + sv + 1];
                    dst[u * dstStride + v] = uint8_t((a + b + c + d) >> 2);
                }
        };
        halve(t.level0, ALIGN_TILE_STRIDE0, n0, t.level1, ALIGN_TILE_STRIDE1, n1);
        halve(t.level1, ALIGN_TILE_STRIDE1, n1, t.level2, ALIGN_TILE_STRIDE2, n2);
    }
}

namespace {

struct tileCandidate_t {
    int64_t n = 0;
    int64_t sumSq = 0;
    int64_t sumAbs = 0;
};

// Sums over the tile samples (u, v) in [-s, s]^2 whose base position
// (centre + d + (u, v)) lies inside the base level.
tileCandidate_t compareTile(const uint8_t *tile, int stride, int s, const uint8_t *base, int w,
                            int h, int px, int py)
{
    tileCandidate_t c;
    const int uFrom = std::max(-s, -px), uTo = std::min(s, w - 1 - px);
    const int vFrom = std::max(-s, -py), vTo = std::min(s, h - 1 - py);
    if (uTo < uFrom || vTo < vFrom)
        return c;
    const int len = uTo - uFrom + 1;
    for (int v = vFrom; v <= vTo; ++v) {
        const uint8_t *row = base + int64_t(py + v) * w + px + uFrom;
        const uint8_t *t = tile + (v + s) * stride + (uFrom + s);
        // A row holds at most 97 samples: 32-bit sums cannot overflow.
        int32_t sq = 0, ab = 0;
        for (int u = 0; u < len; ++u) {
            const int32_t d = int32_t(row[u]) - int32_t(t[u]);
            sq += d * d;
            ab += d < 0 ? -d : d;
        }
        c.sumSq += sq;
        c.sumAbs += ab;
    }
    c.n = int64_t(len) * (vTo - vFrom + 1);
    return c;
}

// Median (first value whose cumulative count reaches n / 2, 255 when none)
// and mean of the base and tile samples of one placement.
void placementStats(const uint8_t *tile, int stride, int s, const uint8_t *base, int w, int h,
                    int px, int py, int &baseMedian, int &tileMedian, double &baseMean,
                    double &tileMean, double &correlation)
{
    int hb[256] = {0}, ht[256] = {0};
    int64_t n = 0, sb = 0, st = 0, sbb = 0, stt = 0, sbt = 0;
    const int uFrom = std::max(-s, -px), uTo = std::min(s, w - 1 - px);
    const int vFrom = std::max(-s, -py), vTo = std::min(s, h - 1 - py);
    for (int v = vFrom; v <= vTo; ++v)
        for (int u = uFrom; u <= uTo; ++u) {
            const int b = base[int64_t(py + v) * w + px + u];
            const int t = tile[(v + s) * stride + (u + s)];
            ++hb[b];
            ++ht[t];
            sb += b;
            st += t;
            sbb += b * b;
            stt += t * t;
            sbt += b * t;
            ++n;
        }
    // Normalised cross-correlation of the two sets of samples; 0 when either
    // is flat (varies by less than a grey level), since a flat tile fits
    // anywhere.
    correlation = 0;
    if (n > 0) {
        const double N = double(n);
        const double vb = double(sbb) - double(sb) * double(sb) / N;
        const double vt = double(stt) - double(st) * double(st) / N;
        if (vb >= N && vt >= N)
            correlation = (double(sbt) - double(sb) * double(st) / N) / std::sqrt(vb * vt);
    }
    auto median = [n](const int *hist) {
        int64_t c = 0;
        for (int i = 0; i < 256; ++i) {
            c += hist[i];
            if (c >= n / 2)
                return i;
        }
        return 255;
    };
    baseMedian = median(hb);
    tileMedian = median(ht);
    baseMean = n ? double(sb) / n : 0;
    tileMean = n ? double(st) / n : 0;
}

void matchTile(alignTile &t, const corner &c, const pyramid &base, int topLevel, int R,
               int searchRadius, int ox, int oy)
{
    int ax = 0, ay = 0, bx = 0, by = 0;
    for (int L = topLevel; L >= 0; --L) {
        ax = 2 * (ax + bx);
        ay = 2 * (ay + by);
        if (L == topLevel)
            ax = ay = 0;
        const int radius = L == topLevel ? searchRadius : 2;
        const int s = R >> L;
        const int cx = c.x >> L, cy = c.y >> L;
        const uint8_t *tile = L == 0 ? t.level0 : (L == 1 ? t.level1 : t.level2);
        const int stride =
            L == 0 ? ALIGN_TILE_STRIDE0 : (L == 1 ? ALIGN_TILE_STRIDE1 : ALIGN_TILE_STRIDE2);
        const int w = base.levels[L].width, h = base.levels[L].height;
        const uint8_t *img = levelData(base, L);
        double best = 1e9;
        int64_t bestAbs = 0, bestN = 0;
        int winX = ax, winY = ay;
        for (int dx = ax - radius; dx <= ax + radius; ++dx)
            for (int dy = ay - radius; dy <= ay + radius; ++dy) {
                const tileCandidate_t k = compareTile(tile, stride, s, img, w, h, cx + dx, cy + dy);
                if (k.n == 0)
                    continue;
                const double score = double(k.sumSq) / double(k.n);
                if (score < best) {
                    best = score;
                    bestAbs = k.sumAbs;
                    bestN = k.n;
                    winX = dx;
                    winY = dy;
                }
            }
        bx = winX - ax;
        by = winY - ay;
        if (bestN == 0) {
            t.valid = 0;
            continue;
        }
        const double mad = double(bestAbs) / double(bestN);
        int baseMedian = 255, tileMedian = 255;
        double baseMean = 0, tileMean = 0, correlation = 0;
        placementStats(tile, stride, s, img, w, h, cx + winX, cy + winY, baseMedian, tileMedian,
                       baseMean, tileMean, correlation);
        if (std::abs(tileMedian - baseMedian) + 20 < mad || baseMean > 245 || baseMean < 10 ||
            tileMean > 245 || tileMean < 10)
            t.valid = 0;
        // At full resolution the tile must also look like the place it was
        // matched to: a tile of a flat wall, or of a dark frame's noise
        // brought up to the base photo's tones, lands anywhere (often at the
        // edge of the search), and such tiles agreeing on one wrong shift
        // would outvote the few real ones.
        if (L == 0 && correlation < MIN_TILE_CORRELATION)
            t.valid = 0;
        if (L == 0 && t.valid) {
            // The best placement to a fraction of a pixel: the vertex of the
            // parabola through the scores of the placements beside it.
            auto scoreAt = [&](int dx, int dy) {
                const tileCandidate_t k = compareTile(tile, stride, s, img, w, h, cx + dx, cy + dy);
                return k.n ? double(k.sumSq) / double(k.n) : -1.0;
            };
            auto vertex = [best](double before, double after) {
                const double curve = before - 2 * best + after;
                if (before < 0 || after < 0 || curve <= 0)
                    return 0.0;
                return std::max(-0.5, std::min(0.5, (before - after) / (2 * curve)));
            };
            t.subX = float(vertex(scoreAt(winX - 1, winY), scoreAt(winX + 1, winY)));
            t.subY = float(vertex(scoreAt(winX, winY - 1), scoreAt(winX, winY + 1)));
        }
    }
    t.matchX = ox + ax + bx;
    t.matchY = oy + ay + by;
}

} // namespace

void matchTileThread(const _matchTile_threadParams_t &p)
{
    for (int i = p.firstTile; i < p.endTile; ++i) {
        alignTile &t = p.tiles[i - p.batchStart];
        if (t.valid)
            matchTile(t, p.corners[i], *p.base, p.topLevel, p.tileRadius, p.searchRadius, p.ox,
                      p.oy);
    }
}

bool pinsSpreadCheck(const int x[4], const int y[4], int &centreX, int &centreY)
{
    static const int pairs[6][4] = {{0, 1, 2, 3}, {0, 2, 1, 3}, {0, 3, 1, 2},
                                    {1, 2, 0, 3}, {1, 3, 0, 2}, {2, 3, 0, 1}};
    for (const auto &q : pairs) {
        const int i = q[0], j = q[1], k = q[2], l = q[3];
        const float s1 = (float(y[i] - y[j]) + 0.5f) / (float(x[i] - x[j]) + 0.5f);
        const float s2 = (float(y[k] - y[l]) - 0.5f) / (float(x[k] - x[l]) - 0.5f);
        if (s1 == s2 || !std::isfinite(s1) || !std::isfinite(s2))
            continue;
        const float ix = (float(y[k] - y[i]) + s1 * x[i] - s2 * x[k]) / (s1 - s2);
        const float iy = float(y[i]) + s1 * (ix - float(x[i]));
        if (!std::isfinite(ix) || !std::isfinite(iy) || std::fabs(ix) > 1e9f ||
            std::fabs(iy) > 1e9f)
            continue;
        const int cx = int(ix + 0.5f), cy = int(iy + 0.5f);
        int tl = 0, tr = 0, bl = 0, br = 0;
        for (int m = 0; m < 4; ++m) {
            const bool left = x[m] < cx, top = y[m] < cy;
            if (left && top)
                ++tl;
            else if (!left && top)
                ++tr;
            else if (left)
                ++bl;
            else
                ++br;
        }
        if ((tl == 2 && br == 2) || (tr == 2 && bl == 2) ||
            (tl == 1 && tr == 1 && bl == 1 && br == 1)) {
            centreX = cx;
            centreY = cy;
            return true;
        }
    }
    return false;
}

bool pickPins(std::function<uint32_t()> &rng, const corner *corners, int count, int shortSide,
              int picked[4], int &centreX, int &centreY)
{
    if (count < 1)
        return false;
    int dmin = shortSide / 2;
    for (int attempt = 0; attempt < 15000; ++attempt) {
        if (attempt == 300 || attempt == 1000 || attempt == 2000)
            dmin /= 2;
        int x[4], y[4];
        for (int i = 0; i < 4; ++i) {
            picked[i] = int(rng() % uint32_t(count));
            x[i] = corners[picked[i]].x;
            y[i] = corners[picked[i]].y;
        }
        bool apart = true;
        for (int i = 0; i < 4 && apart; ++i)
            for (int j = i + 1; j < 4 && apart; ++j)
                apart = int(std::hypot(double(x[i] - x[j]), double(y[i] - y[j]))) >= dmin;
        if (!apart || !pinsSpreadCheck(x, y, centreX, centreY))
            continue;
        bool farFromCentre = true;
        for (int i = 0; i < 4; ++i)
            farFromCentre = farFromCentre &&
                            std::hypot(double(x[i] - centreX), double(y[i] - centreY)) >= dmin;
        if (farFromCentre)
            return true;
    }
    return false;
}

void sortPinsByQuadrant(int picked[4], const corner *corners, int centreX, int centreY)
{
    int resultSlots[4] = {picked[0], picked[1], picked[2], picked[3]};
    for (int i = 0; i < 4; ++i) {
        const corner &c = corners[picked[i]];
        const bool left = c.x < centreX, top = c.y < centreY;
        const int slot = left && top ? 0 : (!left && !top ? 1 : (left ? 2 : 3));
        resultSlots[slot] = picked[i];
    }
    for (int i = 0; i < 4; ++i)
        picked[i] = resultSlots[i];
}

namespace {

using consensusSlot_t = consensusPart_t::slot_t;

// Weighted success limit of one photo's search.
int64_t minimumSuccess(const _findTransform_threadParams_t &p, int &validCount)
{
    int64_t validWeight = 0, allWeight = 0;
    validCount = 0;
    for (int i = 0; i < p.cornerCount; ++i) {
        allWeight += p.corners[i].weight;
        if (p.matches[i].valid) {
            validWeight += p.corners[i].weight;
            ++validCount;
        }
    }
    return std::max(int64_t(0.2 * double(validWeight)), int64_t(0.1 * double(allWeight)));
}

inline double consensusTolerance(int shortSide)
{
    return std::min(1.2, std::max(0.4, shortSide / 1500.0));
}

} // namespace

uint32_t consensusSeed(uint32_t seed, int photoIndex, int part)
{
    const uint32_t s = (seed ? seed : ALIGN_DEFAULT_SEED) + uint32_t(photoIndex) * 101u +
                       uint32_t(part);
    return s ? s : ALIGN_DEFAULT_SEED;
}

void consensusPassesThread(const _findTransform_threadParams_t &p, consensusPart_t &out)
{
    out = consensusPart_t();
    const int N = p.cornerCount;
    const double tau = consensusTolerance(p.shortSide);
    const int J = int(50 * tau);
    const double jitterDivisor = 20 / tau;

    std::mt19937 engine(p.seed ? p.seed : consensusSeed(0, p.photoIndex, p.part));
    std::function<uint32_t()> rng = [&engine]() { return uint32_t(engine() >> 1); };
    auto jitter = [&]() { return (double(rng() % uint32_t(J)) - J * 0.5) / jitterDivisor; };

    // Corner positions and their tracked photo positions, valid tiles only.
    std::vector<double> bx, by, px, py;
    std::vector<int> weight;
    for (int i = 0; i < N; ++i)
        if (p.matches[i].valid) {
            bx.push_back(p.corners[i].x);
            by.push_back(p.corners[i].y);
            px.push_back(p.corners[i].x - p.matches[i].matchX - double(p.matches[i].subX));
            py.push_back(p.corners[i].y - p.matches[i].matchY - double(p.matches[i].subY));
            weight.push_back(p.corners[i].weight);
        }
    const size_t nv = bx.size();

    int failedDraws = 0;
    for (int pass = 0; pass < p.passes;) {
        if (hdrBreakFlag)
            break;
        int picked[4], centreX = 0, centreY = 0;
        if (!pickPins(rng, p.corners, N, p.shortSide, picked, centreX, centreY)) {
            out.status = CONSENSUS_NO_SPREAD;
            return;
        }
        bool allValid = true;
        for (int i = 0; i < 4; ++i)
            allValid = allValid && p.matches[picked[i]].valid;
        if (!allValid) {
            if (++failedDraws >= p.failedDrawLimit) {
                out.status = CONSENSUS_DRAWS_EXHAUSTED;
                return;
            }
            continue;
        }
        ++pass;
        sortPinsByQuadrant(picked, p.corners, centreX, centreY);

        for (int fit = 0; fit < FITS_PER_PASS; ++fit) {
            alignPin_t basePins[4], photoPins[4];
            for (int i = 0; i < 4; ++i) {
                const corner &c = p.corners[picked[i]];
                const alignMatch_t &m = p.matches[picked[i]];
                const double j1 = jitter(), j2 = jitter(), j3 = jitter(), j4 = jitter();
                basePins[i] = {float(c.x + j1), float(c.y + j2)};
                photoPins[i] = {float(c.x - m.matchX - double(m.subX) + j3),
                                float(c.y - m.matchY - double(m.subY) + j4)};
            }
            alignTransform_t t;
            fitTransform(ALIGN_METHOD_PERSPECTIVE, photoPins, basePins, t);
            const double *a = t.a;
            int64_t score = 0;
            double error = 0;
            for (size_t k = 0; k < nv; ++k) {
                const double iw = 1.0 / (a[6] * bx[k] + a[7] * by[k] + 1.0);
                const double ex = std::fabs((a[0] * bx[k] + a[1] * by[k] + a[2]) * iw - px[k]);
                const double ey = std::fabs((a[3] * bx[k] + a[4] * by[k] + a[5]) * iw - py[k]);
                const bool inlier = ex <= tau && ey <= tau;
                score += inlier ? weight[k] : 0;
                error += inlier ? std::sqrt(ex * ex + ey * ey) : 0.0;
            }
            const double meanError = score > 0 ? error / double(score) : 0;
            consensusSlot_t *results = out.results;
            if (!out.fitted) {
                results[0] = {score, meanError, t};
                out.fitted = true;
            } else {
                int lowest = 0;
                for (int s = 1; s < CONSENSUS_SLOTS; ++s)
                    if (results[s].score < results[lowest].score)
                        lowest = s;
                bool beats = false;
                for (int s = 0; s < CONSENSUS_SLOTS && !beats; ++s)
                    beats = score > results[s].score ||
                            (score == results[s].score && meanError < results[s].error);
                if (beats)
                    results[lowest] = {score, meanError, t};
            }
            if (score > out.bestScore) {
                out.bestScore = score;
                for (int i = 0; i < 4; ++i) {
                    out.basePins[i] = basePins[i];
                    out.photoPins[i] = photoPins[i];
                }
            }
        }
    }
}

namespace {

// Solves the 8 x 8 system m x = r in place (Gaussian elimination with
// partial pivoting); false when it is singular.
bool solve8(double m[8][8], double r[8], double x[8])
{
    for (int c = 0; c < 8; ++c) {
        int pivot = c;
        for (int i = c + 1; i < 8; ++i)
            if (std::fabs(m[i][c]) > std::fabs(m[pivot][c]))
                pivot = i;
        if (!(std::fabs(m[pivot][c]) > 1e-12))
            return false;
        if (pivot != c) {
            std::swap(m[pivot], m[c]);
            std::swap(r[pivot], r[c]);
        }
        for (int i = c + 1; i < 8; ++i) {
            const double f = m[i][c] / m[c][c];
            for (int k = c; k < 8; ++k)
                m[i][k] -= f * m[c][k];
            r[i] -= f * r[c];
        }
    }
    for (int c = 7; c >= 0; --c) {
        double v = r[c];
        for (int k = c + 1; k < 8; ++k)
            v -= m[c][k] * x[k];
        x[c] = v / m[c][c];
    }
    for (int c = 0; c < 8; ++c)
        if (!std::isfinite(x[c]))
            return false;
    return true;
}

// 3 x 3 product c = a b.
void mul3(const double a[9], const double b[9], double c[9])
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            c[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
}

} // namespace

bool refineTransform(const corner *corners, const alignMatch_t *matches, int count, double tolerance,
                     alignTransform_t &t)
{
    std::vector<double> bx, by, qx, qy;
    for (int i = 0; i < count; ++i)
        if (matches[i].valid) {
            bx.push_back(corners[i].x);
            by.push_back(corners[i].y);
            qx.push_back(corners[i].x - matches[i].matchX - double(matches[i].subX));
            qy.push_back(corners[i].y - matches[i].matchY - double(matches[i].subY));
        }
    const size_t n = bx.size();
    if (n < 8)
        return false;
    // Positions centred and scaled to a spread of about 1, so that the
    // eight unknowns are of like size.
    double mx = 0, my = 0;
    for (size_t i = 0; i < n; ++i) {
        mx += bx[i];
        my += by[i];
    }
    mx /= double(n);
    my /= double(n);
    double spread = 0;
    for (size_t i = 0; i < n; ++i)
        spread += (bx[i] - mx) * (bx[i] - mx) + (by[i] - my) * (by[i] - my);
    spread = std::sqrt(spread / double(n));
    if (!(spread > 1))
        return false;
    const double N[9] = {1 / spread, 0, -mx / spread, 0, 1 / spread, -my / spread, 0, 0, 1};
    const double Ninv[9] = {spread, 0, mx, 0, spread, my, 0, 0, 1};
    auto agreeing = [&](const double *a) {
        int k = 0;
        for (size_t i = 0; i < n; ++i) {
            const double d = a[6] * bx[i] + a[7] * by[i] + 1;
            const double ex = (a[0] * bx[i] + a[1] * by[i] + a[2]) / d - qx[i];
            const double ey = (a[3] * bx[i] + a[4] * by[i] + a[5]) / d - qy[i];
            k += std::fabs(ex) <= tolerance && std::fabs(ey) <= tolerance ? 1 : 0;
        }
        return k;
    };
    const int before = agreeing(t.a);
    if (before < 8)
        return false;

    const double H[9] = {t.a[0], t.a[1], t.a[2], t.a[3], t.a[4], t.a[5], t.a[6], t.a[7], 1};
    double tmp[9], h[9];
    mul3(N, H, tmp);
    mul3(tmp, Ninv, h);
    if (!(std::fabs(h[8]) > 1e-12))
        return false;
    for (double &v : h)
        v /= h[8];
    std::vector<double> u(n), v(n), U(n), V(n);
    for (size_t i = 0; i < n; ++i) {
        u[i] = (bx[i] - mx) / spread;
        v[i] = (by[i] - my) / spread;
        U[i] = (qx[i] - mx) / spread;
        V[i] = (qy[i] - my) / spread;
    }
    const double limit = tolerance / spread;  // agreement, normalised
    const double huber = 0.25 / spread;        // residuals beyond count less
    for (int round = 0; round < 6; ++round) {
        double m[8][8] = {}, r[8] = {}, step[8] = {};
        int used = 0;
        for (size_t i = 0; i < n; ++i) {
            const double d = h[6] * u[i] + h[7] * v[i] + 1;
            if (!(std::fabs(d) > 1e-9))
                continue;
            const double fx = (h[0] * u[i] + h[1] * v[i] + h[2]) / d;
            const double fy = (h[3] * u[i] + h[4] * v[i] + h[5]) / d;
            const double ex = U[i] - fx, ey = V[i] - fy;
            if (std::fabs(ex) > limit || std::fabs(ey) > limit)
                continue;
            const double e = std::sqrt(ex * ex + ey * ey);
            const double w = e <= huber ? 1.0 : huber / e;
            ++used;
            const double jx[8] = {u[i] / d, v[i] / d, 1 / d, 0, 0, 0, -u[i] * fx / d, -v[i] * fx / d};
            const double jy[8] = {0, 0, 0, u[i] / d, v[i] / d, 1 / d, -u[i] * fy / d, -v[i] * fy / d};
            for (int a = 0; a < 8; ++a) {
                r[a] += w * (jx[a] * ex + jy[a] * ey);
                for (int b = 0; b < 8; ++b)
                    m[a][b] += w * (jx[a] * jx[b] + jy[a] * jy[b]);
            }
        }
        if (used < 8 || !solve8(m, r, step))
            return false;
        for (int a = 0; a < 8; ++a)
            h[a] += step[a];
    }
    mul3(Ninv, h, tmp);
    double out[9];
    mul3(tmp, N, out);
    if (!(std::fabs(out[8]) > 1e-12))
        return false;
    alignTransform_t refined;
    for (int a = 0; a < 8; ++a) {
        refined.a[a] = out[a] / out[8];
        if (!std::isfinite(refined.a[a]))
            return false;
    }
    if (agreeing(refined.a) < before)
        return false;
    t = refined;
    return true;
}

namespace {

// Where a tracked corner shows in the photo.
inline void trackedPosition(const corner &c, const alignMatch_t &m, double &x, double &y)
{
    x = c.x - m.matchX - double(m.subX);
    y = c.y - m.matchY - double(m.subY);
}

// The spread of the corners that agree with t: the standard deviation of
// their positions along the direction in which they spread least (0 with
// fewer than three), their count and their weight. A perspective fit is pinned down only inside the area
// its corners cover; corners bunched on one lamp, or strung along one edge,
// leave it free to tilt the rest of the picture.
double agreeingSpread(const _findTransform_threadParams_t &p, const alignTransform_t &t,
                      double tolerance, int &agreeing, int64_t &support)
{
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    agreeing = 0;
    support = 0;
    for (int i = 0; i < p.cornerCount; ++i) {
        if (!p.matches[i].valid)
            continue;
        const double x = p.corners[i].x, y = p.corners[i].y;
        double X, Y, qx, qy;
        applyTransform(ALIGN_METHOD_PERSPECTIVE, t, x, y, X, Y);
        trackedPosition(p.corners[i], p.matches[i], qx, qy);
        if (std::fabs(X - qx) > tolerance || std::fabs(Y - qy) > tolerance)
            continue;
        sx += x;
        sy += y;
        sxx += x * x;
        syy += y * y;
        sxy += x * y;
        ++agreeing;
        support += p.corners[i].weight;
    }
    if (agreeing < 3)
        return 0;
    const double n = agreeing, mx = sx / n, my = sy / n;
    const double cxx = sxx / n - mx * mx, cyy = syy / n - my * my, cxy = sxy / n - mx * my;
    const double half = (cxx + cyy) / 2;
    const double least = half - std::sqrt(std::max(0.0, half * half - (cxx * cyy - cxy * cxy)));
    return std::sqrt(std::max(0.0, least));
}

// The shift that the most corner weight agrees with: every tracked corner
// proposes its own displacement, the one with the largest weight of corners
// within the tolerance wins (the smaller spread of their displacements on a
// tie), and the shift is the weighted mean displacement of those corners.
// Returns the weight that agrees with the final shift.
// The least displacement a shift is taken for (pixels).
const double MIN_SHIFT_PIXELS = 0.25;

int64_t fitTranslation(const _findTransform_threadParams_t &p, double tolerance,
                       alignTransform_t &t, int &agreeing)
{
    std::vector<double> dx, dy;
    std::vector<int> w;
    for (int i = 0; i < p.cornerCount; ++i)
        if (p.matches[i].valid) {
            double qx, qy;
            trackedPosition(p.corners[i], p.matches[i], qx, qy);
            dx.push_back(qx - p.corners[i].x);
            dy.push_back(qy - p.corners[i].y);
            w.push_back(p.corners[i].weight);
        }
    const size_t n = dx.size();
    t.setIdentity();
    agreeing = 0;
    if (n == 0)
        return 0;
    auto support = [&](double sx, double sy, double *meanX, double *meanY, int *count,
                       double *error) {
        int64_t score = 0;
        double mx = 0, my = 0, e = 0;
        int c = 0;
        for (size_t j = 0; j < n; ++j) {
            const double ex = std::fabs(dx[j] - sx), ey = std::fabs(dy[j] - sy);
            if (ex > tolerance || ey > tolerance)
                continue;
            score += w[j];
            mx += w[j] * dx[j];
            my += w[j] * dy[j];
            e += std::sqrt(ex * ex + ey * ey);
            ++c;
        }
        if (meanX && score > 0) {
            *meanX = mx / double(score);
            *meanY = my / double(score);
        }
        if (count)
            *count = c;
        if (error)
            *error = e;
        return score;
    };
    int64_t best = -1;
    double bestError = 0, sx = 0, sy = 0;
    for (size_t i = 0; i < n; ++i) {
        double e = 0, mx = 0, my = 0;
        const int64_t score = support(dx[i], dy[i], &mx, &my, nullptr, &e);
        if (score > best || (score == best && e < bestError)) {
            best = score;
            bestError = e;
            sx = mx;
            sy = my;
        }
    }
    // A mean displacement under a quarter of a pixel is within what the
    // tracking can tell apart from none. Taken as none, photos that are
    // aligned already (a project's stored photos, aligned once more) keep
    // their place instead of being resampled and cropped by a row for noise.
    if (std::fabs(sx) < MIN_SHIFT_PIXELS)
        sx = 0;
    if (std::fabs(sy) < MIN_SHIFT_PIXELS)
        sy = 0;
    t.a[2] = sx;
    t.a[5] = sy;
    return support(sx, sy, nullptr, nullptr, &agreeing, nullptr);
}

// Least corners a shift must agree with: one lucky corner is no alignment.
const int MIN_SHIFT_CORNERS = 4;

// The fallback when no sound perspective fit exists: a shift, when enough
// corner weight agrees with it. Pins at the middles of the four quadrants
// carry it to manual alignment.
bool shiftFallback(const _findTransform_threadParams_t &p, int64_t minSuccess, const char *why)
{
    alignTransform_t t;
    int agreeing = 0;
    const int64_t score = fitTranslation(p, consensusTolerance(p.shortSide), t, agreeing);
    debugLog("#%d: %s; shift (%.2f, %.2f): %d/%d from %d corners\n", p.photoIndex, why, t.a[2],
             t.a[5], int(score), int(minSuccess), agreeing);
    if (score < minSuccess || score <= 0 || agreeing < MIN_SHIFT_CORNERS)
        return false;
    *p.transform = t;
    // The pins stand a quarter of the short side from the picture's middle.
    double cx = 0, cy = 0, maxX = 0, maxY = 0;
    for (int i = 0; i < p.cornerCount; ++i) {
        maxX = std::max(maxX, double(p.corners[i].x));
        maxY = std::max(maxY, double(p.corners[i].y));
    }
    cx = maxX / 2;
    cy = maxY / 2;
    const double d = p.shortSide / 4.0;
    const double offsets[4][2] = {{-d, -d}, {d, d}, {-d, d}, {d, -d}}; // TL, BR, BL, TR
    for (int i = 0; i < 4; ++i) {
        const double x = cx + offsets[i][0], y = cy + offsets[i][1];
        p.basePins[i] = {float(x), float(y)};
        p.photoPins[i] = {float(x + t.a[2]), float(y + t.a[5])};
    }
    return true;
}

// Agreeing corners that spread less than this share of the short side
// (standard deviation across their thinnest direction) cannot carry a
// perspective fit; corners spread over a whole frame reach 0.29.
const double MIN_PERSPECTIVE_SPREAD = 0.06;
// A shift is taken instead of a perspective fit when the corners agreeing
// with it weigh at least this share of those agreeing with the perspective.
const double SHIFT_PREFERENCE = 0.85;

} // namespace

bool finishTransform(const _findTransform_threadParams_t &p, const consensusPart_t *parts,
                     int partCount)
{
    p.transform->setIdentity();
    int validCount = 0;
    const int64_t minSuccess = minimumSuccess(p, validCount);

    bool anySpread = false, exhausted = false;
    int64_t best = -1;
    const consensusPart_t *bestPart = nullptr;
    std::vector<consensusSlot_t> all;
    for (int i = 0; i < partCount; ++i) {
        const consensusPart_t &part = parts[i];
        anySpread = anySpread || part.status != CONSENSUS_NO_SPREAD;
        exhausted = exhausted || part.status == CONSENSUS_DRAWS_EXHAUSTED;
        if (part.fitted)
            all.insert(all.end(), part.results, part.results + CONSENSUS_SLOTS);
        if (part.fitted && part.bestScore > best) {
            best = part.bestScore;
            bestPart = &part;
        }
    }
    // Where no four spread corners could be tracked (a dark frame that shows
    // little but a lamp), a shift may still fit the corners that were.
    if (!anySpread) {
        debugLog("#%d: Error! Failed to align images (#1)\n", p.photoIndex);
        return shiftFallback(p, minSuccess, "no perspective fit");
    }
    if (exhausted) {
        if (best < minSuccess) {
            debugLog("#%d: Error! Failed to align images (#2): %d/%d\n", p.photoIndex, int(best),
                     int(minSuccess));
            return shiftFallback(p, minSuccess, "no perspective fit");
        }
        debugLog("#%d: Failed to find good set of pins, but we already got a good result: "
                 "%d/%d\n",
                 p.photoIndex, int(best), int(minSuccess));
    }
    // The best results of every part: highest score first, then smallest error.
    std::stable_sort(all.begin(), all.end(), [](const consensusSlot_t &a, const consensusSlot_t &b) {
        return a.score > b.score || (a.score == b.score && a.error < b.error);
    });
    if (all.size() > size_t(CONSENSUS_SLOTS))
        all.resize(size_t(CONSENSUS_SLOTS));
    int64_t maxc = 0;
    for (const consensusSlot_t &s : all)
        maxc = std::max(maxc, s.score);
    debugLog("#%d: maxc=%d, min_success=%d | valid corners: %d/%d\n", p.photoIndex, int(maxc),
             int(minSuccess), validCount, p.cornerCount);
    if (maxc < minSuccess || maxc == 0) {
        debugLog("#%d: Error! No matches are good enough (#3): %d/%d\n", p.photoIndex, int(maxc),
                 int(minSuccess));
        return shiftFallback(p, minSuccess, "no perspective fit");
    }
    alignTransform_t mean;
    for (double &v : mean.a)
        v = 0;
    int used = 0;
    for (const consensusSlot_t &s : all)
        if (double(s.score) >= 0.95 * double(maxc)) {
            for (int i = 0; i < 8; ++i)
                mean.a[i] += s.t.a[i];
            ++used;
        }
    for (double &v : mean.a)
        v /= used;
    // The mean of the best four-corner fits carries their jitter; the final
    // fit over every corner that agrees with it takes that out.
    const double tolerance = consensusTolerance(p.shortSide);
    if (refineTransform(p.corners, p.matches, p.cornerCount, tolerance, mean))
        debugLog("#%d: refined over the agreeing corners\n", p.photoIndex);
    int agreeing = 0;
    int64_t support = 0;
    const double spread = agreeingSpread(p, mean, tolerance, agreeing, support);
    debugLog("#%d: %d corners agree, spread %.1f\n", p.photoIndex, agreeing, spread);
    if (spread < MIN_PERSPECTIVE_SPREAD * p.shortSide)
        return shiftFallback(p, minSuccess, "the agreeing corners bunch together");
    // Eight free coefficients fit the tracking errors too: on a tripod they
    // turn a one-pixel shift into a slight zoom and tilt that moves the
    // frame's edges by pixels. A shift that explains nearly the same corner
    // weight is the better fit.
    alignTransform_t shift;
    int shiftAgreeing = 0;
    const int64_t shiftSupport = fitTranslation(p, tolerance, shift, shiftAgreeing);
    debugLog("#%d: a shift agrees with %d of the weight %d\n", p.photoIndex, int(shiftSupport),
             int(support));
    if (double(shiftSupport) >= SHIFT_PREFERENCE * double(support))
        return shiftFallback(p, minSuccess, "a shift fits as well");
    *p.transform = mean;
    // The pins handed to manual alignment: the best fit's base pins and
    // where the final transform puts them, so that a fit from the four pins
    // gives the final transform again (not the jittered best fit).
    if (bestPart)
        for (int i = 0; i < 4; ++i) {
            p.basePins[i] = bestPart->basePins[i];
            double X, Y;
            applyTransform(ALIGN_METHOD_PERSPECTIVE, mean, p.basePins[i].x, p.basePins[i].y, X, Y);
            p.photoPins[i] = {float(X), float(Y)};
        }
    return true;
}

bool findTransformThread(const _findTransform_threadParams_t &p)
{
    consensusPart_t part;
    consensusPassesThread(p, part);
    return finishTransform(p, &part, 1);
}

namespace {

void reportProgress(const autoAlignSource_t &s, int rows)
{
    progressCounter += uint64_t(rows);
    if (s.progress)
        s.progress(rows);
}

// Extracts and matches the tiles of one photo batch by batch and keeps only
// the match of every corner.
bool trackCorners(const autoAlignSource_t &src, const alignSizes_t &sz, const pyramid &photo,
                  const pyramid &base, const std::vector<corner> &corners, int ox, int oy,
                  std::vector<alignMatch_t> &matches)
{
    const int N = int(corners.size());
    matches.assign(size_t(N), alignMatch_t());
    const int batch = std::min(N, TILE_BATCH);
    std::unique_ptr<alignTile[]> tiles(new (std::nothrow) alignTile[size_t(batch)]);
    if (!tiles)
        return false;
    const int n = std::max(1, src.threadCount);
    const int searchRadius =
        std::min(8, std::max(3, std::min(src.width, src.height) / 300));
    for (int start = 0; start < N; start += batch) {
        const int end = std::min(N, start + batch);
        std::vector<_extractTile_threadParams_t> extract;
        for (const range_t &r : splitRanges(end - start, n))
            extract.push_back({int(start + r.first), int(start + r.end), &photo, tiles.get(),
                               start, sz.tileRadius, corners.data(), ox, oy});
        runThreadRecords(extract, extractTileThread);
        std::vector<_matchTile_threadParams_t> match;
        for (const range_t &r : splitRanges(end - start, n))
            match.push_back({int(start + r.first), int(start + r.end), &base, sz.topMatchLevel,
                             tiles.get(), start, sz.tileRadius, corners.data(), searchRadius,
                             ox, oy});
        runThreadRecords(match, matchTileThread);
        for (int i = start; i < end; ++i) {
            const alignTile &t = tiles[size_t(i - start)];
            matches[size_t(i)] = {t.matchX, t.matchY, t.valid != 0, t.subX, t.subY};
        }
    }
    return true;
}

} // namespace

namespace {

// What one alignment run shares between its links: the photos, the sizes,
// the scratch image and the two pyramids.
struct alignRun_t {
    const autoAlignSource_t &src;
    alignSizes_t sz;
    uint16_t *work;
    pyramid &refPyr;
    pyramid &photoPyr;
    std::vector<double> photoTable = std::vector<double>(4096);
    std::vector<double> refTable = std::vector<double>(4096);
};

// One link of the chain: photo k aligned against the reference photo r, both
// brought to tones of their own (the brightening and the histogram match
// follow the exposure gap of this pair, not the bracket's widest one). The
// transform maps r's positions onto k's; the pins are in r's and k's pixels.
bool alignLink(alignRun_t &run, int r, int k, bool brighten, alignTransform_t &link,
               alignPin_t basePins[4], alignPin_t photoPins[4])
{
    const autoAlignSource_t &src = run.src;
    const int W = src.width, H = src.height;
    const double evR = r < int(src.ev.size()) ? src.ev[size_t(r)] : 0.0;
    const double evK = k < int(src.ev.size()) ? src.ev[size_t(k)] : 0.0;
    const double gap = std::fabs(evR - evK);
    debugLog("#%d: aligning against photo %d (%.2f EV apart%s)\n", k, r, gap,
             brighten ? "" : ", highlights kept");
    if (!src.readPhoto(r, run.work)) {
        debugLog("#%d: the photo cannot be read\n", r);
        return false;
    }
    matchLevelsState_t state;
    matchLevels(run.work, W, H, true, brighten ? gap : 0.0, state, run.refPyr, nullptr, nullptr, r,
                src.threadCount);
    const std::vector<corner> corners = findCornersInChunks(run.refPyr, run.sz.cornerLevel);
    const int N = int(corners.size());
    if (N < MIN_BASE_CORNERS) {
        debugLog("#%d: photo %d has too few corners (%d)\n", k, r, N);
        return false;
    }
    if (hdrBreakFlag || !src.readPhoto(k, run.work)) {
        if (!hdrBreakFlag)
            debugLog("#%d: the photo cannot be read\n", k);
        return false;
    }
    const bool matched = src.histogramMatch &&
                         src.histogramMatch(k, r, run.photoTable.data(), run.refTable.data());
    matchLevels(run.work, W, H, false, gap, state, run.photoPyr,
                matched ? run.photoTable.data() : nullptr, matched ? run.refTable.data() : nullptr,
                k, src.threadCount);
    int ox = 0, oy = 0;
    coarseOffset(run.photoPyr, run.refPyr, run.sz.depth, ox, oy, src.threadCount);
    debugLog("%d: ox=%d, oy=%d\n", k, ox, oy);
    std::vector<alignMatch_t> matches;
    if (!trackCorners(src, run.sz, run.photoPyr, run.refPyr, corners, ox, oy, matches)) {
        debugLog("%s: memory alloc failed\n", "alignmentWorker::autoAlignEx");
        return false;
    }
    if (hdrBreakFlag)
        return false;

    // The 200 passes are cut into the same shares whatever the thread count
    // (each share with its own seed, its results kept in share order): the
    // transform depends on the photos alone.
    _findTransform_threadParams_t p;
    p.shortSide = std::min(W, H);
    p.photoIndex = k;
    p.matches = matches.data();
    p.corners = corners.data();
    p.cornerCount = N;
    p.basePins = basePins;
    p.photoPins = photoPins;
    p.transform = &link;
    p.failedDrawLimit = std::max(1, MAX_FAILED_DRAWS / CONSENSUS_PARTS);
    std::vector<_findTransform_threadParams_t> records;
    const std::vector<range_t> shares = splitRanges(CONSENSUS_PASSES, CONSENSUS_PARTS);
    for (size_t s = 0; s < shares.size(); ++s) {
        p.part = int(s);
        p.passes = int(shares[s].end - shares[s].first);
        p.seed = consensusSeed(src.seed, k, p.part);
        records.push_back(p);
    }
    std::vector<consensusPart_t> parts(records.size());
    runBalanced(int(records.size()), std::max(1, src.threadCount), [&records, &parts](int i, int) {
        consensusPassesThread(records[size_t(i)], parts[size_t(i)]);
    });
    if (hdrBreakFlag)
        return false;
    return finishTransform(records[0], parts.data(), int(parts.size()));
}

} // namespace

bool autoAlignPhotos(const autoAlignSource_t &src, int baseIndex, int toAlign,
                     autoAlignResult_t &result)
{
    const int W = src.width, H = src.height, count = src.photoCount;
    result.transforms.assign(size_t(std::max(count, 0)), alignTransform_t());
    result.basePins.assign(size_t(std::max(count, 0)), {});
    result.photoPins.assign(size_t(std::max(count, 0)), {});
    result.aligned.assign(size_t(std::max(count, 0)), true);
    result.error.clear();
    if (count < 1 || baseIndex < 0 || baseIndex >= count || !src.readPhoto || W < 1 || H < 1) {
        result.error = QStringLiteral("nothing to align");
        return false;
    }

    const alignSizes_t sz = alignmentSizes(W, H);
    debugLog("- auto align: init...\n");
    if (sz.depth == 0) {
        debugLog("%s: lvlb=0\n", "alignmentWorker::autoAlignEx");
        result.error = QStringLiteral("the photos are too small to align");
        return false;
    }
    pyramid basePyr, photoPyr;
    std::unique_ptr<uint16_t[]> ownBuffer;
    uint16_t *work = src.workBuffer;
    if (!work) {
        ownBuffer.reset(newLargeArray<uint16_t>(size_t(W) * size_t(H) * 3, "autoAlign"));
        work = ownBuffer.get();
    }
    if (!work || !basePyr.makePyramid(W, H, sz.depth, 1, 1, true) ||
        !photoPyr.makePyramid(W, H, sz.depth, 1, 1, true)) {
        debugLog("%s: memory alloc failed\n", "alignmentWorker::autoAlignEx");
        result.error = QStringLiteral("not enough memory");
        return false;
    }
    auto evOf = [&src](int k) { return k < int(src.ev.size()) ? src.ev[size_t(k)] : 0.0; };
    double maxGap = 0;
    for (int k = 0; k < count; ++k)
        maxGap = std::max(maxGap, std::fabs(evOf(baseIndex) - evOf(k)));

    // Whether the base photo can carry an alignment at all.
    debugLog("- auto align: step 1...\n");
    {
        matchLevelsState_t state;
        if (!src.readPhoto(baseIndex, work)) {
            result.error = QStringLiteral("the base photo cannot be read");
            return false;
        }
        matchLevels(work, W, H, true, maxGap, state, basePyr, nullptr, nullptr, baseIndex,
                    src.threadCount);
        if (hdrBreakFlag)
            return true;
        if (int(findCornersInChunks(basePyr, sz.cornerLevel).size()) < MIN_BASE_CORNERS) {
            debugLog("  base corners < 12\n");
            result.error = QStringLiteral("the base photo has too few corners");
            return false;
        }
    }
    reportProgress(src, H);
    if (hdrBreakFlag)
        return true;

    // Steps 2 to 4 link by link. A bracket's far ends share few tones with
    // the base photo (a frame 7 EV darker shows little but the lamps, and the
    // base brightened to meet it clips most of its own picture), so every
    // photo is aligned against its exposure neighbour on the way to the base,
    // which shares most of its tones, and takes that neighbour's transform
    // along. A photo whose neighbour cannot take it tries the next photo
    // towards the base, the base itself last; only a photo that aligns with
    // none of them stays unaligned. Photos are done from the base outwards,
    // so the reference of every link is settled before it is used.
    debugLog("- auto align: step 2 (toAlign=%d)...\n", toAlign);
    std::vector<int> order(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
        order[size_t(k)] = k;
    std::stable_sort(order.begin(), order.end(),
                     [&evOf](int a, int b) { return evOf(a) < evOf(b); });
    const int basePos = int(std::find(order.begin(), order.end(), baseIndex) - order.begin());
    const int targetPos =
        toAlign == -1 ? -1 : int(std::find(order.begin(), order.end(), toAlign) - order.begin());
    std::vector<bool> settled(size_t(count), false);
    std::vector<alignTransform_t> toPhoto(static_cast<size_t>(count)); // base onto the photo
    settled[size_t(baseIndex)] = true;
    alignRun_t run{src, sz, work, basePyr, photoPyr};
    for (int step : {1, -1})
        for (int pos = basePos + step; pos >= 0 && pos < count; pos += step) {
            // With one photo to align, only the photos between it and the base.
            if (targetPos >= 0 && (targetPos - basePos) * step < (pos - basePos) * step)
                break;
            const int k = order[size_t(pos)];
            if (hdrBreakFlag)
                return true;
            bool done = false;
            for (int refPos = pos - step; !done && refPos != basePos - step; refPos -= step) {
                const int r = order[size_t(refPos)];
                if (!settled[size_t(r)])
                    continue;
                alignTransform_t link;
                alignPin_t refPins[4], photoPins[4];
                bool linked = false;
                for (bool brighten : {true, false}) {
                    linked = alignLink(run, r, k, brighten, link, refPins, photoPins);
                    if (linked || hdrBreakFlag)
                        break;
                }
                if (hdrBreakFlag)
                    return true;
                if (!linked)
                    continue;
                done = true;
                toPhoto[size_t(k)] = chainTransforms(toPhoto[size_t(r)], link);
                // The pins of the link's best fit, on the base's grid: where
                // the base shows the reference's four corners, and where the
                // whole chain puts them in the photo.
                alignTransform_t refToBase;
                invertTransform(toPhoto[size_t(r)], refToBase);
                for (int i = 0; i < 4; ++i) {
                    double x, y, X, Y;
                    applyTransform(ALIGN_METHOD_PERSPECTIVE, refToBase, refPins[i].x, refPins[i].y,
                                   x, y);
                    applyTransform(ALIGN_METHOD_PERSPECTIVE, toPhoto[size_t(k)], x, y, X, Y);
                    result.basePins[size_t(k)][size_t(i)] = {float(x), float(y)};
                    result.photoPins[size_t(k)][size_t(i)] = {float(X), float(Y)};
                }
                debugLog("#%d: aligned against photo %d\n", k, r);
            }
            settled[size_t(k)] = done;
            reportProgress(src, H);
            reportProgress(src, H / 4);
        }
    basePyr.freeAll();
    photoPyr.freeAll();
    ownBuffer.reset();
    if (hdrBreakFlag)
        return true;

    debugLog("- auto align: step 4...\n");
    for (int k = 0; k < count; ++k) {
        const bool selected = k != baseIndex && (toAlign == -1 || toAlign == k);
        if (!selected) {
            result.basePins[size_t(k)] = {};
            result.photoPins[size_t(k)] = {};
            continue;
        }
        result.aligned[size_t(k)] = settled[size_t(k)];
        result.transforms[size_t(k)] = toPhoto[size_t(k)];
        if (!settled[size_t(k)])
            result.transforms[size_t(k)].setIdentity();
    }
    for (int k = 0; k < count; ++k)
        debugLog("==> ALIGN STATUS #%d %s\n", k, result.aligned[size_t(k)] ? "ok" : "failed");
    reportProgress(src, H);
    return true;
}
