/*
 * Works out how many EV steps separate the photos of a bracket, from their camera settings, their
 * exposure bias or their pixels. sortPhotosByEV drives the work: it fills the EXIF and bias
 * values, ranks the photos by brightness, has evRange recentre ev on a middle photo, then chains
 * computeAutoEV over neighbours in brightness order. The pixel search runs on small grey pyramids
 * and narrows from whole EVs to sixteenths. The chosen middle photo and the two source flags
 * travel in evState_t, so aebEVdiff gives a meaningful answer after sortPhotosByEV has run, while
 * minEVdiff reads just ev.
 */
#include "project/exposureValues.h"

#include "app/debugLog.h"
#include "platform/processorCount.h"
#include "project/parallelRanges.h"
#include "project/pyramid.h"
#include "project/tableSizes.h"

#include <QSet>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

constexpr double MISSING = 1e-7;
// Levels asked of each grey pyramid; the search uses the last of them, so this sets how coarse the
// compared images are.
constexpr int AUTO_EV_LEVELS = 3;

// values[k] = measure(k) for k in [0, count), computed side by side: each
// value is one independent pass over the small images, the same in any split.
template <typename Measure>
std::vector<double> measureAll(int count, Measure measure)
{
    std::vector<double> values(size_t(std::max(count, 0)));
    const int tasks = std::max(1, std::min(count, processorCount()));
    runTasks(tasks, [&](int t) {
        const range_t r = taskRange(count, tasks, t);
        // Each task writes the slots of its own range, so the shared vector needs no lock.
        for (int64_t k = r.first; k < r.end; ++k)
            values[size_t(k)] = measure(int(k));
    });
    return values;
}

// One-channel grey pyramid of a photo's preview: level 0 = (R + G + B) / 3.
bool greyPyramid(const photoInfo_t &photo, int w, int h, pyramid &out)
{
    if (!photo.preview || w <= 0 || h <= 0)
        return false;
    if (!out.makePyramid(w, h, AUTO_EV_LEVELS, 2, 1, true))
        return false;
    // Level 0 has to be filled before buildLevelsFrom(0), which derives the smaller levels from
    // it.
    uint16_t *dst = static_cast<uint16_t *>(out.levels[0].data);
    const size_t n = size_t(w) * h;
    for (size_t i = 0; i < n; ++i) {
        const uint16_t *p = photo.preview + i * 3;
        // The sum can reach 3 x 65535 = 196605, beyond 16 bits, so it is taken as unsigned; the
        // quotient fits again.
        dst[i] = uint16_t((unsigned(p[0]) + p[1] + p[2]) / 3);
    }
    out.buildLevelsFrom(0);
    return true;
}

// Holds borrowed pointers to the two images and to L, so the pyramids must outlive the search.
// Both images are read with the same w and h.
struct autoEvSearch {
    const uint16_t *a = nullptr;
    const uint16_t *b = nullptr;
    int w = 0, h = 0;
    const double *L = nullptr;
    std::vector<double> weight; // W' : 0 below 0.1, else W

    // Rates the guess that b is x EV brighter than a, lower being better: a weighted mean of (p -
    // q)^2 / (p + q). With L values 0.2 in a and 0.4 in b, x = 1 halves b to 0.2 and the pixel
    // adds nothing.
    double score(double x, int dx, int dy) const
    {
        const double f = 1.0 / std::pow(2.0, x);
        // n starts above zero so that the final division is defined even when no pixel counts.
        double s = 0.0, n = 0.01;
        for (int row = 0; row < h; ++row) {
            // Pixel (col, row) of a is compared with (col + dx, row + dy) of b; pairs that fall
            // outside b are skipped.
            const int rb = row + dy;
            if (rb < 0 || rb >= h)
                continue;
            for (int col = 0; col < w; ++col) {
                const int cb = col + dx;
                if (cb < 0 || cb >= w)
                    continue;
                const uint16_t va = a[size_t(row) * w + col];
                const uint16_t vb = b[size_t(rb) * w + cb];
                const double p = L[va];
                const double q = L[vb] * f;
                // A pair counts fully once the product passes 0.5: weights 0.8 and 0.8 give 0.64,
                // taken as 1, while 0.6 and 0.6 stay at 0.36.
                double wt = weight[va] * weight[vb];
                if (wt > 0.5)
                    wt = 1.0;
                // Two black pixels would divide zero by zero below.
                if (wt <= 0.0 || p + q <= 0.0)
                    continue;
                s += (p - q) * (p - q) * wt / (p + q);
                n += wt;
            }
        }
        return s / n;
    }

    // Mean absolute difference at a fixed EV, without weights. Dividing by the number of
    // overlapping pixels keeps large shifts, which overlap less, comparable with small ones.
    double shiftMeasure(double x, int dx, int dy) const
    {
        const double f = 1.0 / std::pow(2.0, x);
        double s = 0.0;
        double count = 1.0;
        for (int row = 0; row < h; ++row) {
            const int rb = row + dy;
            if (rb < 0 || rb >= h)
                continue;
            for (int col = 0; col < w; ++col) {
                const int cb = col + dx;
                if (cb < 0 || cb >= w)
                    continue;
                s += std::fabs(L[a[size_t(row) * w + col]] - L[b[size_t(rb) * w + cb]] * f);
                count += 1.0;
            }
        }
        return s / count;
    }

    // The x of the smallest score among centre + j x step (first on ties).
    double bestOf(double centre, double step, int range, int dx, int dy) const
    {
        double best = centre, bestScore = 0.0;
        bool first = true;
        // Scores are computed in parallel but compared in order afterwards, so the choice on ties
        // doesn't depend on which task ends first.
        const std::vector<double> scores =
            measureAll(2 * range + 1, [&](int k) { return score(centre + (k - range) * step, dx, dy); });
        for (int j = -range; j <= range; ++j) {
            const double x = centre + j * step;
            const double sc = scores[size_t(j + range)];
            if (first || sc < bestScore) {
                best = x;
                bestScore = sc;
                first = false;
            }
        }
        return best;
    }
};

} // namespace

namespace exposureValues {

double evFromExposure(double t, double n, double s, bool &fromExif)
{
    // Only a positive, finite value is a setting of the camera: a negative
    // one (a signed EXIF format) or one that is not a number would make the
    // EV not a number, and every merge weight after it.
    const auto present = [](double v) { return std::isfinite(v) && v > MISSING; };
    // Tested before any default is filled in, because the replaced values would pass as present.
    const bool hasT = present(t), hasN = present(n), hasS = present(s);
    if (!hasT && !hasN && !hasS) {
        fromExif = false;
        return 0.0;
    }
    fromExif = true;
    if (!hasT)
        t = 1.0;
    if (!hasN)
        n = 1.0;
    if (!hasS)
        s = 100.0;
    // For t = 1/4, n = 2, s = 400 this is log2(0.25 / 4 x 4) = -2.
    return std::log2(t / (n * n) * s / 100.0);
}

// Coarse to fine: whole steps within 6 EV, then the image shift at that EV, then quarter steps
// within 1 EV and sixteenths within 0.25 EV. The result can therefore reach 7.25 EV either way.
double computeAutoEV(const photoInfo_t &a, const photoInfo_t &b, int previewWidth, int previewHeight,
                     const double *L, const double *W)
{
    if (!L || !W)
        return 0.0;
    pyramid pa, pb;
    if (!greyPyramid(a, previewWidth, previewHeight, pa) || !greyPyramid(b, previewWidth, previewHeight, pb))
        return 0.0;
    // The smallest level available, in case the pyramid has fewer than asked for.
    const int level = std::min(AUTO_EV_LEVELS, pa.levelCount) - 1;
    autoEvSearch search;
    search.a = static_cast<const uint16_t *>(pa.levels[level].data);
    search.b = static_cast<const uint16_t *>(pb.levels[level].data);
    search.w = pa.levels[level].width;
    search.h = pa.levels[level].height;
    search.L = L;
    search.weight.resize(SAMPLE_TABLE_SIZE);
    // The cut drops badly exposed values from the score altogether, since a zero factor makes the
    // pair's weight zero.
    for (int i = 0; i < SAMPLE_TABLE_SIZE; ++i)
        search.weight[i] = W[i] < 0.1 ? 0.0 : W[i];

    // Round 0: whole EVs without a shift.
    double best = search.bestOf(0.0, 1.0, 6, 0, 0);
    // Then the shift of b against a that matches best at that EV.
    int bestDx = 0, bestDy = 0;
    double bestMeasure = 0.0;
    bool first = true;
    // k encodes the shift as (dx + 6) x 13 + dy + 6, and the loop below reads it back the same
    // way: k = 7 is dx = -6, dy = 1.
    const std::vector<double> measures =
        measureAll(13 * 13, [&](int k) { return search.shiftMeasure(best, k / 13 - 6, k % 13 - 6); });
    for (int dx = -6; dx <= 6; ++dx) {
        for (int dy = -6; dy <= 6; ++dy) {
            const double m = measures[size_t((dx + 6) * 13 + dy + 6)];
            if (first || m < bestMeasure) {
                bestMeasure = m;
                bestDx = dx;
                bestDy = dy;
                first = false;
            }
        }
    }
    debugLog("ai=%d, bj=%d\n", bestDx, bestDy);
    // Rounds 1 and 2: quarter and sixteenth steps around the best so far.
    best = search.bestOf(best, 0.25, 4, bestDx, bestDy);
    best = search.bestOf(best, 1.0 / 16.0, 4, bestDx, bestDy);
    debugLog("Auto EV diff = %lf\n", best);
    return best;
}

// EVs 8, 10, 13 have the mean 10.33, so the second photo becomes the middle and they turn into -2,
// 0, 3 with a new mean of 0.33.
void evRange(QList<photoInfo_t> &photos, evState_t &state)
{
    const int count = photos.size();
    if (count == 0)
        return;
    double sum = 0.0;
    for (const photoInfo_t &p : photos)
        sum += p.ev;
    state.evMean = sum / count;
    // The photo nearest the mean; on equal distance the later one.
    int mid = 0;
    double nearest = 0.0;
    for (int i = 0; i < count; ++i) {
        const double d = std::fabs(photos[i].ev - state.evMean);
        if (i == 0 || d <= nearest) {
            nearest = d;
            mid = i;
        }
    }
    state.idxMid = mid;
    // Copied, because the loop sets the middle photo's own ev to 0 on the way.
    const double centre = photos[mid].ev;
    for (photoInfo_t &p : photos) {
        p.ev -= centre;
        // With the ln 2 factor, exp(evLn) equals 2^ev.
        p.evLn = p.ev * M_LN2;
    }
    state.evMin = state.evMax = photos[0].ev;
    state.idxMin = state.idxMax = 0;
    // The mean is taken again, now relative to the middle photo.
    sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const double ev = photos[i].ev;
        if (ev < state.evMin) {
            state.evMin = ev;
            state.idxMin = i;
        }
        if (ev > state.evMax) {
            state.evMax = ev;
            state.idxMax = i;
        }
        sum += ev;
    }
    state.evMean = sum / count;
    state.evMinLn = state.evMin * M_LN2;
    state.evMaxLn = state.evMax * M_LN2;
    state.evMeanLn = state.evMean * M_LN2;
    debugLog("evMin=%lf, evMax=%lf, evMean=%lf\n", state.evMin, state.evMax, state.evMean);
}

// The list keeps its order; only brightnessRank records the sorted one. With neither EXIF values
// nor distinct biases, ev and the range fields stay as they were.
void sortPhotosByEV(QList<photoInfo_t> &photos, evState_t &state, int previewWidth, int previewHeight,
                    const double *L, const double *W)
{
    const int count = photos.size();
    if (count == 0)
        return;
    state.biasDistinct = true;
    QSet<long long> keys;
    for (const photoInfo_t &p : photos) {
        // Truncated to hundredths, so biases 0.333 and 0.337 share the key 33 and count as equal.
        const long long key = (long long)std::trunc(double(p.exif.exposureBias) * 100.0);
        if (keys.contains(key))
            state.biasDistinct = false;
        keys.insert(key);
    }
    for (photoInfo_t &p : photos) {
        bool fromExif = false;
        p.evExif = evFromExposure(p.exif.exposureTime, p.exif.fNumber, p.exif.iso, fromExif);
        state.evFromExif = fromExif;
        p.exifBias = p.exif.exposureBias;
        if (state.evFromExif)
            p.ev = p.evExif;
        else if (state.biasDistinct)
            p.ev = p.exifBias;
    }
    // Brightness order: brightest first; equal means keep list order.
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int i, int j) { return photos[i].meanBrightness > photos[j].meanBrightness; });
    // Inverts the order: means 10, 30, 20 give order 1, 2, 0 and ranks 2, 0, 1.
    for (int k = 0; k < count; ++k)
        photos[order[k]].brightnessRank = k;

    // Must come before the reference is chosen below, which reads idxMid.
    if (state.evFromExif || state.biasDistinct)
        evRange(photos, state);

    // The neighbours' EV differences are independent searches: one task each
    // (on the program's thread pool), added up in order afterwards.
    // (Read through a const list: the tasks must not make it detach.)
    const QList<photoInfo_t> &list = photos;
    // One step per neighbouring pair, none for a single photo; count is at least 1 here, so the
    // size can't wrap.
    std::vector<double> steps(size_t(count - 1), 0.0);
    runTasks(count - 1, [&](int k) {
        steps[size_t(k)] = computeAutoEV(list.at(order[size_t(k)]), list.at(order[size_t(k) + 1]), previewWidth,
                                         previewHeight, L, W);
    });
    // Running sum from the brightest photo: steps -1 and -2 give 0, -1, -3, and with the middle
    // one as reference 1, 0, -2.
    photos[order[0]].evAuto = 0.0;
    for (int k = 0; k + 1 < count; ++k)
        photos[order[k + 1]].evAuto = photos[order[k]].evAuto + steps[size_t(k)];
    const int reference = (state.evFromExif || state.biasDistinct) ? state.idxMid : order[count / 2];
    // A copy, since the reference photo's own evAuto becomes 0 inside the loop.
    const double refAuto = photos[reference].evAuto;
    for (photoInfo_t &p : photos)
        p.evAuto -= refAuto;

    // Puts evExif on the same recentred scale as ev, so it has to follow evRange.
    if (state.evFromExif)
        for (photoInfo_t &p : photos)
            p.evExif = p.ev;
}

bool aebEVdiff(const QList<photoInfo_t> &photos, const evState_t &state)
{
    if (photos.isEmpty() || !state.biasDistinct || state.idxMid < 0 || state.idxMid >= photos.size())
        return false;
    // Aligns both scales on the middle photo, whose own difference becomes 0. If that photo has
    // EXIF EV 0 and bias 0, another with -2 and -1.33 differs by 0.67 and gives true.
    const double offset = photos[state.idxMid].exifBias - photos[state.idxMid].evExif;
    // No early return, so the log shows every photo's difference.
    bool differs = false;
    for (const photoInfo_t &p : photos) {
        const double d = p.evExif - p.exifBias + offset;
        debugLog("AEB EV diff = %0.2f (EV=%0.2f, AEB_EV=%0.2f, offset=%0.2f)\n", d, p.evExif, p.exifBias, offset);
        if (std::fabs(d) >= 0.5)
            differs = true;
    }
    return differs;
}

bool minEVdiff(const QList<photoInfo_t> &photos)
{
    // Starts far above the limit, so a list with fewer than two photos gives false.
    double smallest = 100.0;
    for (int i = 0; i < photos.size(); ++i)
        for (int j = i + 1; j < photos.size(); ++j)
            smallest = std::min(smallest, std::fabs(photos[i].ev - photos[j].ev));
    debugLog("EV minDiff = %0.2f\n", smallest);
    return smallest < 0.01;
}

} // namespace exposureValues
