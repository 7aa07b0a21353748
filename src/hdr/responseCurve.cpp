/*
 * Recovers a camera response polynomial from differently exposed previews of one scene. Pixels are
 * sampled first, one brightness byte per photo. A grid search then bends the starting coefficients
 * until those bytes, turned into light and divided by exposure, agree between photos. The
 * previews' middle brightness under the fitted curve finally gives a per-photo exposure correction
 * in natural-log units. The steps share only the caller's buffers, and the fit must come before
 * the correction, which reads the coefficients it rewrote. At most CURVE_MAX_PHOTOS photos take
 * part.
 */
#include "hdr/responseCurve.h"

#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "app/utils.h"
#include "hdr/ghostMaths.h"
#include "project/colorMaths.h"
#include "project/parallelRanges.h"
#include "project/tableSizes.h"

#include <algorithm>
#include <cmath>
#include <random>

// Ascending powers with a running product, so no pow call is needed. A count of 0 gives 0.
double responsePolynomial(const double *c, int count, double x)
{
    double v = 0.0, p = 1.0;
    for (int j = 0; j < count; j++) {
        v += c[j] * p;
        p *= x;
    }
    return v;
}

// The test v > 0.0 also fails for NaN, so every entry ends up positive and can be divided by or
// put through a logarithm.
void fillResponseTable(double *table65536, const double *c, int count)
{
    for (int i = 0; i < SAMPLE_TABLE_SIZE; i++) {
        const double v = count > 0 ? responsePolynomial(c, count, i / 65535.0) : 0.0;
        table65536[i] = v > 0.0 ? v : 0.001;
    }
}

namespace {

inline int lumaOf(const quint16 *p)
{
    return int(std::floor(LUMINANCE_R * p[0] + LUMINANCE_G * p[1] + LUMINANCE_B * p[2]));
}

} // namespace

// Draws random pixels and keeps those that pass the position, quota, mask and ghost tests. Rows in
// out are packed by the capped photo count, the same stride fitResponsePolynomial uses to read
// them.
int selectCurveSamples(const responsePhotoSet_t &set, quint8 *out, quint32 seed)
{
    const int photos = std::min(set.photoCount, CURVE_MAX_PHOTOS);
    const int w = set.width, h = set.height;
    // The border test below needs 5 < x < w - 5: a width of 12 leaves only x = 6, and 11 would
    // leave nothing to pick.
    if (photos < 1 || w < 12 || h < 12)
        return 0;
    for (int k = 0; k < photos; k++)
        if (!set.previews[k])
            return 0;

    double exposure[CURVE_MAX_PHOTOS];
    // Linear exposure factors relative to evMinLn, so a photo at that value without a fix gets 1.
    for (int k = 0; k < photos; k++)
        exposure[k] = std::exp(set.evLn[k] - set.evMinLn + (set.evlFix ? set.evlFix[k] : 0.0));

    ghostDeviationTables_t dev;
    dev.photoCount = photos;
    dev.included = set.included;
    dev.evLn = set.evLn;
    dev.responseR = dev.responseG = dev.responseB = set.defaultResponse;
    dev.ghostWeightTable = set.ghostWeightTable;

    // The pixels taken so far, sorted: at most CURVE_SAMPLE_COUNT of them, so
    // no mark per preview pixel is needed.
    std::vector<qint64> taken;
    taken.reserve(CURVE_SAMPLE_COUNT);
    // Accepted pixels per mean level. With four allowed on each of 256 levels the quotas add up to
    // 1024, exactly CURVE_SAMPLE_COUNT, so a full set has to cover every level.
    int levelCount[256] = {0};
    // The generator's sequence is laid down by the C++ standard and is reduced with a plain
    // remainder, so the same seed and previews give the same samples.
    std::mt19937 rng(seed);
    // Keeps samples out of the far corners: at 600 x 400 the limit is about 286 pixels from the
    // centre, while a corner lies about 361 away.
    const double maxDistance = (w + h) / 3.5;
    int accepted = 0, failures = 0;
    quint16 r[CURVE_MAX_PHOTOS], g[CURVE_MAX_PHOTOS], b[CURVE_MAX_PHOTOS];
    int luma[CURVE_MAX_PHOTOS];

    // failures counts rejections in a row, since each accepted pixel resets it. The loop therefore
    // ends even when the remaining levels can't be filled.
    while (accepted < CURVE_SAMPLE_COUNT && failures <= 1000) {
        const int x = int(rng() % quint32(w));
        const int y = int(rng() % quint32(h));
        const qint64 idx = qint64(y) * w + x;
        qint64 sumLM = 0, sumM = 0;
        for (int k = 0; k < photos; k++) {
            const quint16 *p = set.previews[k] + idx * 3;
            r[k] = p[0];
            g[k] = p[1];
            b[k] = p[2];
            luma[k] = lumaOf(p);
            const int l = luma[k] >> 8;
            // A triangular weight that is 0 at black and white and 127 in the middle, so clipped
            // photos hardly influence the pixel's mean level.
            const int m = luma[k] > 32767 ? 255 - l : l;
            sumLM += l * m;
            sumM += m;
        }
        // The added 1 avoids a division by zero when every photo is clipped. Bytes 40 and 200 have
        // weights 40 and 55, giving 12600 / 96, level 131.
        const int level = int(std::min<qint64>(255, sumLM / (1 + sumM)));
        const double dx = x - w / 2.0, dy = y - h / 2.0;
        bool ok = levelCount[level] < 4 && !std::binary_search(taken.cbegin(), taken.cend(), idx)
                  && std::sqrt(dx * dx + dy * dy) < maxDistance && x > 5 && x < w - 5 && y > 5
                  && y < h - 5 && (!set.labelMask || set.labelMask[idx] == 0);
        // The ghost test runs only for pixels that passed the cheaper ones. It accepts a deviation
        // up to 0.4 * 0.23 = 0.092.
        if (ok)
            ok = ghostDeviation(dev, r, g, b, exposure) / 0.23 <= 0.4;
        if (!ok) {
            failures++;
            continue;
        }
        quint8 *dst = out + size_t(accepted) * size_t(photos);
        for (int k = 0; k < photos; k++)
            dst[k] = quint8(luma[k] >> 8);
        levelCount[level]++;
        // Inserting at the lower bound keeps the list sorted, which the binary search above relies
        // on.
        taken.insert(std::lower_bound(taken.begin(), taken.end(), idx), idx);
        accepted++;
        failures = 0;
    }
    debugLog("  ctrOK=%d/%d N=%d\n", accepted, 102, CURVE_SAMPLE_COUNT);
    // A tenth of 1024 is 102.4, so 103 samples are the fewest that count as a success.
    return accepted > CURVE_SAMPLE_COUNT * 0.1 ? accepted : 0;
}

// For the right curve, the square root of a pixel's light over exposure is the same in every
// photo; the search minimises the relative departure from that. Exposures 1 and 4 with curve
// values 0.1 and 0.4 both give 0.316, an error of 0. Unusable arguments leave c as it was.
void fitResponsePolynomial(int photoCount, const quint8 *samples, int sampleCount, const bool *use,
                           const double *exposures, double *c, int count, double scale)
{
    const int photos = std::min(photoCount, CURVE_MAX_PHOTOS);
    if (count < 6 || count > CURVE_MAX_COEFFICIENTS || sampleCount <= 0 || photos < 1 || scale <= 0.0)
        return;

    // Two weights per byte. average shapes the mean: it rises from 3 at black to a plateau of 150
    // and falls back to 3 at white. confidence weighs the errors: it is 0 for bytes 0 to 2 and 253
    // to 255, and about 0.9 in the middle.
    double confidence[256], average[256];
    for (int i = 0; i < 256; i++) {
        const double e = i <= 128 ? std::pow((255 - i) / 255.0, 10.0) : std::pow(i / 255.0, 10.0);
        confidence[i] = std::max(0.0, 1.0 - e - 0.1);
        average[i] = i < 128 ? std::min(150, 3 * (i + 1)) : std::min(150, 3 * (256 - i));
    }
    double invSqrtExposure[CURVE_MAX_PHOTOS];
    for (int k = 0; k < photos; k++)
        invSqrtExposure[k] = exposures[k] > 0.0 ? 1.0 / std::sqrt(exposures[k]) : 0.0;

    // The candidate grid is searched in a hundred slices (one per step of
    // the first two coefficients), which the tasks take as they become free
    // (ten slices left two of eight cores a second round); the slices'
    // winners are then taken in grid order with the same rule as within a
    // slice (the first candidate with a strictly smaller error), so the
    // result is the serial search's.
    struct slice_t {
        double best[CURVE_MAX_COEFFICIENTS];
        double bestError = 0.0;
        bool haveBest = false;
        int steps[4] = {0, 0, 0, 0};
    };
    constexpr int SLICES = 100;
    // Each task writes only to its own slice's entry, so no lock is needed.
    std::vector<slice_t> slices(SLICES);
    runBalanced(SLICES, idealThreadCount(false), [&](int slice, int) {
        // The slice number holds both steps as decimal digits: slice 37 gives a = -2 and b = 2.
        const int a = slice / 10 - 5;
        const int b = slice % 10 - 5;
        slice_t &out = slices[size_t(slice)];
        std::copy(c, c + count, out.best);
        double cand[CURVE_MAX_COEFFICIENTS];
        std::copy(c, c + count, cand);
        double rootT[256];
        double error[CURVE_MAX_PHOTOS], weight[CURVE_MAX_PHOTOS], rk[CURVE_MAX_PHOTOS];
        bool stop = false;
        {
            for (int cc = -5; cc <= 4 && !stop; cc++) {
                for (int d = -5; d <= 4 && !stop; d++) {
                    // Steps are relative, so a coefficient of 0 stays 0, and a larger scale
                    // narrows the grid around the start. At scale 1, c[1] is tried from 0.5 to 1.4
                    // times its value and c[2] from 0 to 1.8 times.
                    cand[1] = c[1] * (1.0 + a / (10.0 * scale));
                    cand[2] = c[2] * (1.0 + b / (5.0 * scale));
                    cand[3] = c[3] * (1.0 + cc / (5.0 * scale));
                    cand[4] = c[4] * (1.0 + d / (7.0 * scale));

                    bool valid = true;
                    double previous = 0.0;
                    // A candidate must be non-negative and must not fall anywhere over the 256
                    // levels, otherwise it is skipped. The roots are stored on the way, so the
                    // sample loop only looks them up.
                    for (int l = 0; l < 256 && valid; l++) {
                        const double t = responsePolynomial(cand, count, l / 256.0);
                        if (t < 0.0 || (l > 0 && t < previous))
                            valid = false;
                        previous = t;
                        rootT[l] = std::sqrt(std::max(t, 0.0));
                    }
                    if (valid) {
                        std::fill(error, error + photos, 0.0);
                        std::fill(weight, weight + photos, 0.0);
                        for (int s = sampleCount - 1; s >= 0; s--) {
                            const quint8 *row = samples + size_t(s) * size_t(photos);
                            double sumRS = 0.0, sumS = 0.0;
                            // The mean and the errors run over every photo;
                            // only the used ones choose the candidate below.
                            for (int k = 0; k < photos; k++) {
                                rk[k] = rootT[row[k]] * invSqrtExposure[k];
                                sumRS += rk[k] * average[row[k]];
                                sumS += average[row[k]];
                            }
                            if (sumS <= 0.0)
                                continue;
                            const double mean = sumRS / sumS;
                            // Written as a negation so that a NaN mean is skipped as well as 0, by
                            // which the errors would be divided.
                            if (!(mean > 0.0))
                                continue;
                            for (int k = 0; k < photos; k++) {
                                // Dividing by the mean makes the error relative, so bright and
                                // dark pixels count alike.
                                error[k] += std::fabs(rk[k] - mean) * confidence[row[k]] / mean;
                                weight[k] += confidence[row[k]];
                            }
                        }
                        for (int k = 0; k < photos; k++) {
                            // The used photos' average errors compete one by one, so a candidate's
                            // score is the lowest of them. A photo whose samples all have
                            // confidence 0 has no average and is passed over.
                            if (!use[k] || weight[k] <= 0.0)
                                continue;
                            const double e = error[k] / weight[k];
                            if (!out.haveBest || e < out.bestError) {
                                out.haveBest = true;
                                out.bestError = e;
                                std::copy(cand, cand + count, out.best);
                                out.steps[0] = a;
                                out.steps[1] = b;
                                out.steps[2] = cc;
                                out.steps[3] = d;
                            }
                        }
                    }
                    // Checked after each candidate. A stopped slice keeps the best it has found,
                    // and the merge below still uses it.
                    if (hdrBreakFlag.load(std::memory_order_relaxed))
                        stop = true;
                }
            }
        }
    });
    double best[CURVE_MAX_COEFFICIENTS];
    // Starts from the caller's coefficients, so c keeps its values when no slice found a valid
    // candidate.
    std::copy(c, c + count, best);
    double bestError = 0.0;
    bool haveBest = false;
    int bestSteps[4] = {0, 0, 0, 0};
    for (const slice_t &sl : slices) {
        if (!sl.haveBest || (haveBest && !(sl.bestError < bestError)))
            continue;
        haveBest = true;
        bestError = sl.bestError;
        std::copy(sl.best, sl.best + count, best);
        std::copy(sl.steps, sl.steps + 4, bestSteps);
    }
    for (int j = 0; j < 4; j++)
        debugLog("--- %d: %d\n", j + 1, bestSteps[j]);
    std::copy(best, best + count, c);
}

// Brings each photo to the reference's exposure through the curve, finds its median brightness
// there and stores the log of its ratio to the reference's. Photos not in use get 0.
void fixExposureValues(const responsePhotoSet_t &set, const bool *use, const double *c, int count,
                       int reference, double *evlFix)
{
    const int photos = std::min(set.photoCount, CURVE_MAX_PHOTOS);
    if (photos < 1 || reference < 0 || reference >= photos)
        return;
    debugLog("evlFix_1\n");
    double m[CURVE_MAX_PHOTOS];
    for (int i = 0; i < photos; i++) {
        m[i] = std::exp(set.evLn[i] - set.evLn[reference]);
        debugLog("m[%d]=%lf\n", i, m[i]);
    }
    double t[256];
    for (int i = 0; i < 256; i++)
        t[i] = responsePolynomial(c, count, i / 255.0);
    debugLog("evlFix_2 (gmax=%lf)\n", t[255]);
    const double top = t[255] > 0.0 ? t[255] : 1.0;

    const qint64 n = qint64(set.width) * set.height;
    const qint64 half = n / 2;
    std::vector<qint64> histogram(size_t(photos) * 256, 0);
    // Per photo a 256-entry map from the grey level to the normalised bin.
    std::vector<quint8> binOf(size_t(photos) * 256);
    for (int k = 0; k < photos; k++)
        for (int g = 0; g < 256; g++) {
            // Light relative to the curve's top, divided by the exposure ratio and square-rooted
            // to spread the dark bins. Half of the top at ratio 2 gives sqrt(0.25) * 255, bin 127;
            // results above the top collect in bin 255.
            const double v = std::sqrt(std::max(0.0, t[g] / top / m[k])) * 255.0;
            binOf[size_t(k) * 256 + g] = quint8(std::min(255.0, std::floor(v)));
        }
    // Every photo's histogram in a few parts at once, the parts' counts then
    // added (whole numbers: the same in any order).
    const int parts = int(std::clamp<qint64>(n / 4096, 1, 8));
    std::vector<qint64> partial(size_t(photos) * size_t(parts) * 256, 0);
    // Items run photo by photo, and each counts into its own 256 entries of partial, so the tasks
    // never share a counter.
    runBalanced(photos * parts, idealThreadCount(false), [&](int item, int) {
        const int k = item / parts;
        const quint16 *preview = set.previews[k];
        if (!preview)
            return;
        const range_t r = taskRange(n, parts, item % parts);
        qint64 *hist = partial.data() + size_t(item) * 256;
        const quint8 *bins = binOf.data() + size_t(k) * 256;
        const quint16 *p = preview + r.first * 3;
        for (qint64 i = r.first; i < r.end; i++, p += 3) {
            const int g = std::min(255, (int(p[0]) + p[1] + p[2]) / 3 / 256);
            hist[bins[g]]++;
        }
    });
    for (int item = 0; item < photos * parts; item++)
        for (int bin = 0; bin < 256; bin++)
            histogram[size_t(item / parts) * 256 + size_t(bin)] += partial[size_t(item) * 256 + size_t(bin)];

    debugLog("evlFix_3\n");
    double f[CURVE_MAX_PHOTOS];
    for (int k = 0; k < photos; k++) {
        f[k] = 1.0;
        if (!use[k])
            continue;
        const qint64 *hist = histogram.data() + size_t(k) * 256;
        // Bins where the running count reaches 47.5, 50 and 52.5 percent of the pixels. Averaging
        // the three steadies the median against a gap or spike in the histogram.
        int k95 = 0, k100 = 0, k105 = 0;
        qint64 cumulative = 0;
        for (int bin = 0; bin < 256; bin++) {
            cumulative += hist[bin];
            if (k95 == 0 && cumulative >= 0.95 * half)
                k95 = bin;
            if (k100 == 0 && cumulative >= half)
                k100 = bin;
            if (k105 == 0 && cumulative >= 1.05 * half)
                k105 = bin;
        }
        // Bins 60, 64 and 68 give level 64 and a factor of 0.5. The floor of 48 keeps the factor
        // at 0.375 or more, so neither the division by fmida nor the logarithm meets a 0.
        const int level = std::max(48, (k95 + k100 + k105) / 3);
        f[k] = level / 128.0;
    }
    debugLog("evlFix_4\n");
    const double fmida = f[reference];
    debugLog("evlFix_5 (fmida=%lf)\n", fmida);
    for (int k = 0; k < photos; k++) {
        // A factor of 0.75 against a reference of 0.5 gives 1.5x, stored as 0.405 and logged as
        // 0.58 EV. The reference itself gets 0.
        const double v = use[k] ? f[k] / fmida : 1.0;
        evlFix[k] = std::log(v);
        debugLog("FIX: %d: %0.2fx (%0.2f EV)\n", k, v, evlFix[k] / M_LN2);
    }
    debugLog("evlFix_done\n");
}

// Chooses the reference, samples, selects the photos to use, fits, then corrects the exposures.
// Every return of false comes before the fit, so the coefficients are still the starting ones.
bool recoverResponseCoefficients(const responsePhotoSet_t &set, double *coefficients, int count,
                                 std::vector<double> &evlFix)
{
    const int photos = std::min(set.photoCount, CURVE_MAX_PHOTOS);
    // Sized for the whole photo list and zeroed up front, so early returns and photos beyond the
    // cap leave a correction of 0.
    evlFix.assign(size_t(std::max(0, set.photoCount)), 0.0);
    debugLog("Recover response curve...\n");

    int reference = -1;
    double nearest = 0.0;
    for (int i = 0; i < photos; i++) {
        if (!set.included[i])
            continue;
        const double d = std::fabs(set.evLn[i] - set.evMeanLn);
        // The strict comparison keeps the earlier photo when two are equally near the mean.
        if (reference < 0 || d < nearest) {
            reference = i;
            nearest = d;
        }
    }
    if (reference < 0)
        return false;

    std::vector<quint8> samples(size_t(CURVE_SAMPLE_COUNT) * size_t(std::max(photos, 1)));
    responsePhotoSet_t noFix = set;
    // Sampling and correction work from the plain exposure values, so a fix already held in the
    // set can't feed into the new one.
    noFix.evlFix = nullptr;
    const int sampleCount = selectCurveSamples(noFix, samples.data());
    if (sampleCount == 0) {
        debugLog("  Too few valid pixels found to be used for curve recovery. Using standard curve.\n");
        return false;
    }

    double exposure[CURVE_MAX_PHOTOS];
    bool use[CURVE_MAX_PHOTOS];
    int used = 0;
    for (int i = 0; i < photos; i++) {
        // Not relative to evMinLn as in the sampling: a factor common to all photos cancels out of
        // the fit's relative error.
        exposure[i] = std::exp(set.evLn[i]);
        const double d = std::fabs(set.evLn[i] - set.evLn[reference]);
        // Besides the reference, a photo must differ from it by 0.5 to 3 EV: one 2 EV away is
        // used, those at 0.3 or 4 EV are not. The reference passes with a difference of 0, so
        // fixExposureValues has a measured level to divide by.
        use[i] = set.included[i] && !((i != reference && d < 0.5 * M_LN2) || d > 3.0 * M_LN2);
        if (use[i])
            used++;
        else
            debugLog("  %d: too small or too big EV difference, skipping this photo\n", i);
    }
    // The reference is one of the two, so at least one other photo has to qualify.
    if (used < 2) {
        debugLog("  Too few photos can be used for curve recovery. Using standard curve.\n");
        return false;
    }
    fitResponsePolynomial(photos, samples.data(), sampleCount, use, exposure, coefficients, count, 1.0);
    fixExposureValues(noFix, use, coefficients, count, reference, evlFix.data());
    return true;
}
