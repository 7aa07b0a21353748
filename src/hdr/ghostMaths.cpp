/*
 * Measures how much bracketed photos disagree at a pixel, turns a detected ghost mask into regions
 * and subjects, and derives the gains that bring a photo's tones to the merge's. The mask walks
 * share one byte convention: 128 is detected, 255 is still waiting for a label, and labels run
 * from 1 to 100. Growing and filling write 128 into the mask, ghostRegions then only reads it, and
 * ghostSubjects works on the boxes that gives. Tone matching has two routes over the same
 * square-root bins: cumulative histograms compared by ghostToneGains, or direct still-pixel ratios
 * in ghostStillToneGains. No state outlives a call; callers own all buffers.
 */
#include "hdr/ghostMaths.h"

#include "app/debugLog.h"
#include "app/rawFileIO.h"
#include "platform/resourceShortage.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

// Samples are first brought to a common scale as square roots of response over exposure. Every
// pair of included photos is then compared per channel by relative difference, and the single
// worst value decides, so one disagreeing photo is enough to mark the pixel.
double ghostDeviation(const ghostDeviationTables_t &t, const quint16 *r, const quint16 *g,
                      const quint16 *b, const double *exposure)
{
    // The scratch array on the stack has room for GHOST_MAX_PHOTOS, so photos beyond that position
    // take no part.
    const int count = std::min(t.photoCount, GHOST_MAX_PHOTOS);
    double n[GHOST_MAX_PHOTOS][3];
    for (int i = 0; i < count; i++) {
        if (!t.included[i])
            continue;
        // A zero or negative exposure becomes a tiny divisor, which keeps the division defined.
        const double e = exposure[i] > 0.0 ? exposure[i] : 1e-30;
        n[i][0] = std::sqrt(std::max(0.0, t.responseR[r[i]] / e));
        n[i][1] = std::sqrt(std::max(0.0, t.responseG[g[i]] / e));
        n[i][2] = std::sqrt(std::max(0.0, t.responseB[b[i]] / e));
    }

    double worst = 0.0;
    for (int a = 0; a < count; a++) {
        if (!t.included[a])
            continue;
        const quint16 sa[3] = {r[a], g[a], b[a]};
        for (int bb = 0; bb < count; bb++) {
            // The second photo must be at least as exposed as the first, so a pair is taken once.
            // Two photos of equal exposure are met in both orders, which is harmless because the
            // measure is symmetric.
            if (bb == a || !t.included[bb] || t.evLn[bb] < t.evLn[a])
                continue;
            const quint16 sb[3] = {r[bb], g[bb], b[bb]};
            // Photos further apart in exposure are allowed to differ more. One stop apart (ln 2,
            // about 0.69) gives a factor of about 1.44; the floor of 0.5 limits it to 2 for equal
            // exposures.
            const double m = 1.0 / std::max(t.evLn[bb] - t.evLn[a], 0.5);
            for (int c = 0; c < 3; c++) {
                // The difference over the sum lies between 0 and 1 whatever the brightness, and
                // 1e-5 avoids 0/0 when both samples are black. The 0.5 turns the sum of the two
                // ghost weights into their mean.
                const double d = std::fabs(n[a][c] - n[bb][c]) / (n[a][c] + n[bb][c] + 1e-5) * 0.5 * m
                                 * (t.ghostWeightTable[sa[c]] + t.ghostWeightTable[sb[c]]);
                worst = std::max(worst, d);
            }
        }
    }
    return std::min(worst, 1.0);
}

double ghostSpread(int smoothness)
{
    static const double spread[10] = {0.4, 0.5, 0.6, 0.8, 1.0, 1.25, 1.5, 2.0, 2.5, 3.0};
    return spread[std::clamp(smoothness, 1, 10) - 1];
}

double ghostThresholdForStrength(int strength, int photoCount)
{
    const int s = std::clamp(strength, 0, 9);
    // The slope changes at the default strength: 0 gives 0.4 + 4 x 0.075 = 0.7, while 9 gives 0.4
    // - 5 x 0.05 = 0.15.
    const double step = s < 4 ? 0.075 : 0.05;
    const double t0 = 0.4 - (s - 4) * step;
    if (photoCount <= 3)
        return t0;
    const double factor = photoCount <= 5 ? 1.1 : photoCount <= 7 ? 1.2 : photoCount <= 9 ? 1.3 : 1.4;
    // The base stays below 1 (at most 0.7 x 1.4 = 0.98), so an exponent under 1 raises the
    // threshold. Five photos at strength 4 give 0.44 to the power 0.833, about 0.50. The
    // exponent's floor of 0.2 takes hold from 13 photos on.
    const double exponent = std::max(0.2, 1.0 - (photoCount - 3) / 12.0);
    return std::pow(t0 * factor, exponent);
}

void ghostMaskRadii(int smoothness, int previewLongSide, int *expand, int *smooth)
{
    const double g = ghostSpread(smoothness);
    // Radii follow the preview size. At 1400 pixels the scale is 0.5, so smoothness 5 (spread 1.0)
    // gives expand 6 and smooth 25; small previews end at the minimums of 2 and 8.
    const double scale = previewLongSide / 1400.0 * 0.5;
    const int e = int(g * 12.0 * scale);
    const int s = int(g * 50.0 * scale);
    debugLog("makeAntiGhostMasks, %d, expand=%d, smooth=%d", smoothness, e, s);
    *expand = std::max(2, e);
    *smooth = std::max(8, s);
    debugLog("-> expand=%d, smooth=%d\n", *expand, *smooth);
}

void ghostMaskRamp(quint8 *ramp256)
{
    for (int i = 0; i < 256; i++) {
        const double x = i / 255.0;
        // The square holds faint values down and the factor 450 saturates early: inputs up to 12
        // give 0, 191 gives 252, and everything from 192 on gives 255.
        ramp256[i] = quint8(std::min(255.0, std::floor(x * x * 450.0)));
    }
}

void fillUnsetLabels(quint8 *labelMask, qint64 pixelCount, int label)
{
    // For an id that isn't negative the result is 1..100, so a label can't be mistaken for 128
    // (detected) or 255 (unset). Ids 100 apart share a label.
    const quint8 value = quint8(label % 100 + 1);
    for (qint64 i = 0; i < pixelCount; i++)
        if (labelMask[i] == 255)
            labelMask[i] = value;
}

double ghostRegionScore(const quint8 *labelMask, qint64 pixelCount, qint64 start,
                        const quint16 *preview)
{
    double score = 0.0;
    // The walk runs backwards from the end; the test against 0 keeps a negative start from reading
    // before the mask.
    for (qint64 i = pixelCount - 1; i >= start && i >= 0; i--) {
        if (labelMask[i] != 255)
            continue;
        const quint16 *p = preview + i * 3;
        const int l = (int(p[0]) + p[1] + p[2]) / 3;
        // Distance from middle grey: a black pixel has x = -0.5 and scores exp(-0.25 / 0.08),
        // about 0.04, against 1 for a middle tone.
        const double x = l / 65535.0 - 0.5;
        score += std::exp(-x * x / (2.0 * GHOST_EXPOSEDNESS_SPREAD * GHOST_EXPOSEDNESS_SPREAD));
    }
    return score;
}

namespace {

// Pixel indices for the walks over regions: as many as the walk reaches,
// had through the large-buffer allocator. push() is false, counted as a
// shortage of where, once memory for more is refused.
class pixelStack_t
{
public:
    explicit pixelStack_t(const char *where) : where(where) {}
    bool push(qint64 p)
    {
        // Room is made before the push, so push_back itself never has to reallocate. Capacity
        // starts at 4096 and doubles; on refusal the pixels already held remain.
        if (items.size() == items.capacity()) {
            const size_t more = std::max<size_t>(4096, items.capacity() * 2);
            if (!largeAllocationAllowed(more * sizeof(qint64))) {
                noteResourceShortage(where);
                return false;
            }
            try {
                items.reserve(more);
            } catch (const std::bad_alloc &) {
                noteResourceShortage(where);
                return false;
            }
        }
        items.push_back(p);
        return true;
    }
    bool empty() const { return items.empty(); }
    qint64 pop()
    {
        // The caller must check empty() first, since back() on an empty vector is undefined.
        const qint64 p = items.back();
        items.pop_back();
        return p;
    }
    // The capacity stays, so a stack reused for many areas does not allocate again for each.
    void clear() { items.clear(); }
    size_t size() const { return items.size(); }
    const std::vector<qint64> &all() const { return items; }

private:
    const char *where;
    std::vector<qint64> items;
};

// One bit per pixel, all clear; empty when memory is refused.
class pixelBits_t
{
public:
    pixelBits_t(qint64 n, const char *where)
        : words(newLargeArray<quint64>(size_t((n + 63) / 64), where, true))
    {
    }
    explicit operator bool() const { return bool(words); }
    // The upper bits of the index choose the 64-bit word and the low six the bit: pixel 130 is bit
    // 2 of word 2.
    bool test(qint64 k) const { return (words[k >> 6] >> (k & 63)) & 1u; }
    void set(qint64 k) { words[k >> 6] |= quint64(1) << (k & 63); }

private:
    std::unique_ptr<quint64[]> words;
};

} // namespace

bool ghostRegions(const quint8 *labelMask, int width, int height, std::vector<ghostRegion_t> &regions)
{
    regions.clear();
    if (!labelMask || width <= 0 || height <= 0)
        return true;
    const char *where = "ghostRegions";
    // Widened before the multiplication so that a large image can't overflow int.
    const qint64 n = qint64(width) * height;
    pixelBits_t seen(n, where);
    if (!seen)
        return false;
    pixelStack_t stack(where);
    for (qint64 k = 0; k < n; k++) {
        if (labelMask[k] != 128 || seen.test(k))
            continue;
        ghostRegion_t r;
        r.seed = k;
        r.left = r.right = int(k % width);
        r.top = r.bottom = int(k / width);
        // A pixel is marked when pushed, not when popped. Otherwise several neighbours could push
        // it, and the stack could outgrow the pixel count.
        seen.set(k);
        if (!stack.push(k))
            return false;
        while (!stack.empty()) {
            const qint64 p = stack.pop();
            const int x = int(p % width), y = int(p / width);
            r.left = std::min(r.left, x);
            r.right = std::max(r.right, x);
            r.top = std::min(r.top, y);
            r.bottom = std::max(r.bottom, y);
            // Neighbours outside the image become -1. Without the x tests, p - 1 in the first
            // column would be the last pixel of the row above and join unrelated regions.
            const qint64 next[4] = {x > 0 ? p - 1 : -1, x + 1 < width ? p + 1 : -1, y > 0 ? p - width : -1,
                                    y + 1 < height ? p + width : -1};
            for (qint64 q : next)
                if (q >= 0 && labelMask[q] == 128 && !seen.test(q)) {
                    seen.set(q);
                    if (!stack.push(q))
                        return false;
                }
        }
        try {
            regions.push_back(r);
        } catch (const std::bad_alloc &) {
            noteResourceShortage(where);
            return false;
        }
    }
    return true;
}

bool ghostGrowRegions(quint8 *labelMask, const quint8 *support, int width, int height, int low)
{
    if (!labelMask || !support || width <= 0 || height <= 0)
        return true;
    const qint64 n = qint64(width) * height;
    pixelStack_t stack("ghostGrowRegions");
    // The seeds first, the mask untouched until they are all held.
    for (qint64 k = 0; k < n; k++)
        if (labelMask[k] == 128 && !stack.push(k))
            return false;
    while (!stack.empty()) {
        const qint64 p = stack.pop();
        const int x = int(p % width), y = int(p / width);
        const qint64 next[4] = {x > 0 ? p - 1 : -1, x + 1 < width ? p + 1 : -1, y > 0 ? p - width : -1,
                                y + 1 < height ? p + width : -1};
        for (qint64 q : next)
            if (q >= 0 && labelMask[q] != 128 && support[q] >= low) {
                // Writing 128 doubles as the visited mark, so no pixel is pushed twice and no
                // separate bit map is needed.
                labelMask[q] = 128;
                if (!stack.push(q))
                    return false;
            }
    }
    return true;
}

bool ghostFillHoles(quint8 *labelMask, int width, int height, qint64 largestHole)
{
    if (!labelMask || width <= 0 || height <= 0)
        return true;
    const char *where = "ghostFillHoles";
    const qint64 n = qint64(width) * height;
    // Every 4-connected area of other bytes; those that touch no border and
    // are at most largestHole pixels become 128. An area is held only while
    // it can still be a hole.
    pixelBits_t seen(n, where);
    if (!seen)
        return false;
    pixelStack_t stack(where), area(where);
    for (qint64 k = 0; k < n; k++) {
        if (labelMask[k] == 128 || seen.test(k))
            continue;
        bool hole = true;
        area.clear();
        seen.set(k);
        if (!stack.push(k))
            return false;
        while (!stack.empty()) {
            const qint64 p = stack.pop();
            const int x = int(p % width), y = int(p / width);
            // The size is tested before the pixel is added, so an area of exactly largestHole
            // pixels still counts as a hole and the next pixel rules it out. The walk goes on
            // after that: stopping would leave pixels unseen, and a later scan could take the
            // remainder for a small hole.
            if (hole && (x == 0 || y == 0 || x == width - 1 || y == height - 1 ||
                         qint64(area.size()) >= largestHole)) {
                hole = false;
                area.clear();
            }
            if (hole && !area.push(p))
                return false;
            const qint64 next[4] = {x > 0 ? p - 1 : -1, x + 1 < width ? p + 1 : -1, y > 0 ? p - width : -1,
                                    y + 1 < height ? p + width : -1};
            for (qint64 q : next)
                if (q >= 0 && labelMask[q] != 128 && !seen.test(q)) {
                    seen.set(q);
                    if (!stack.push(q))
                        return false;
                }
        }
        if (hole)
            for (qint64 p : area.all())
                labelMask[p] = 128;
    }
    return true;
}

bool ghostSubjects(const std::vector<ghostRegion_t> &regions, int *group)
{
    const size_t count = regions.size();
    if (count == 0)
        return true;
    struct box_t {
        qint64 left, top, right, bottom;
    };
    std::unique_ptr<box_t[]> grown(newLargeArray<box_t>(count, "ghostSubjects"));
    if (!grown)
        return false;
    // group holds the union-find parents until it holds the roots.
    int *parent = group;
    for (size_t i = 0; i < count; i++)
        parent[i] = int(i);
    // Finds the root and halves the path on the way, pointing each visited entry at its
    // grandparent so that later lookups are shorter.
    auto root = [parent](int i) {
        while (parent[size_t(i)] != i) {
            parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
            i = parent[size_t(i)];
        }
        return i;
    };
    for (size_t i = 0; i < count; i++) {
        const ghostRegion_t &r = regions[i];
        // A box 40 wide and 20 high grows by 10 on every side; one whose longer side is under 4
        // pixels does not grow.
        const qint64 g = std::max(r.right - r.left + 1, r.bottom - r.top + 1) / 4;
        grown[i] = {r.left - g, r.top - g, r.right + g, r.bottom + g};
    }
    for (int i = 0; i < int(count); i++)
        for (int j = i + 1; j < int(count); j++) {
            const box_t &a = grown[size_t(i)], &b = grown[size_t(j)];
            if (a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom) {
                const int ri = root(i), rj = root(j);
                // The larger root is hung under the smaller, so parents never exceed their own
                // index and the root is the first region of its subject.
                if (ri != rj)
                    parent[size_t(std::max(ri, rj))] = std::min(ri, rj);
            }
        }
    // Every root is the smallest index of its subject: in place, an entry
    // set to its root stays a valid parent for the entries after it.
    for (int i = 0; i < int(count); i++)
        group[size_t(i)] = root(i);
    return true;
}

int ghostToneBin(double radiance, double invScale)
{
    const double x = radiance * invScale;
    // Written as a negation so that NaN goes to bin 0 too, along with zero and negative radiance.
    if (!(x > 0.0))
        return 0;
    const double b = std::sqrt(x) * (GHOST_TONE_BINS - 1);
    // The limit is tested before the conversion, since a huge or infinite value can't be converted
    // to int. A scaled radiance of 0.25 gives 0.5 x 4095, hence bin 2047.
    return b >= GHOST_TONE_BINS - 1 ? GHOST_TONE_BINS - 1 : int(b);
}

namespace {

// Running sums over the bins, divided by the pixel count, then smoothed.
void finishCumulative(double *const tables[4], qint64 pixelCount)
{
    // With no pixels the divisor is 1, so the tables stay zero instead of becoming NaN.
    const double n = pixelCount > 0 ? double(pixelCount) : 1.0;
    for (int t = 0; t < 4; t++) {
        double running = 0.0;
        for (int i = 0; i < GHOST_TONE_BINS; i++) {
            running += tables[t][i];
            tables[t][i] = running / n;
        }
        gaussianSmoothHistogram4096(tables[t]);
    }
}

} // namespace

void ghostPhotoCumulative(const quint16 *preview, qint64 pixelCount, const double *const response[3],
                          double exposureFactor, double invScale, double *const cumulative[4])
{
    for (int t = 0; t < 4; t++)
        std::fill(cumulative[t], cumulative[t] + GHOST_TONE_BINS, 0.0);
    // Exposure and scale are folded into one factor for the loop. An exposure that isn't positive
    // gives 0, which puts every sample in bin 0.
    const double s = exposureFactor > 0.0 ? invScale / exposureFactor : 0.0;
    for (qint64 k = 0; k < pixelCount; k++) {
        const quint16 *p = preview + k * 3;
        int bin[3];
        for (int c = 0; c < 3; c++) {
            bin[c] = ghostToneBin(response[c][p[c]], s);
            cumulative[c][bin[c]] += 1.0;
        }
        cumulative[3][(bin[0] + bin[1] + bin[2]) / 3] += 1.0;
    }
    finishCumulative(cumulative, pixelCount);
}

void ghostHdrCumulative(const float *hdr, qint64 pixelCount, double invScale, double *const cumulative[4])
{
    for (int t = 0; t < 4; t++)
        std::fill(cumulative[t], cumulative[t] + GHOST_TONE_BINS, 0.0);
    for (qint64 k = 0; k < pixelCount; k++) {
        const float *p = hdr + k * 3;
        int bin[3];
        for (int c = 0; c < 3; c++) {
            bin[c] = ghostToneBin(double(p[c]), invScale);
            cumulative[c][bin[c]] += 1.0;
        }
        cumulative[3][(bin[0] + bin[1] + bin[2]) / 3] += 1.0;
    }
    finishCumulative(cumulative, pixelCount);
}

void ghostToneGains(const double *photoCumulative, const double *hdrCumulative, double *gain)
{
    // The first bin whose value reaches v is the first whose running maximum
    // does, and the running maximum can be searched by halves.
    double reached[GHOST_TONE_BINS];
    double top = 0.0;
    for (int j = 0; j < GHOST_TONE_BINS; j++) {
        top = j == 0 ? hdrCumulative[0] : std::max(top, hdrCumulative[j]);
        reached[j] = top;
    }
    for (int i = 0; i < GHOST_TONE_BINS; i++) {
        const double *found = std::lower_bound(reached, reached + GHOST_TONE_BINS, photoCumulative[i]);
        const int j = found == reached + GHOST_TONE_BINS ? GHOST_TONE_BINS - 1 : int(found - reached);
        // The half offsets use bin centres and keep bin 0 from dividing by zero. Photo bin 1000
        // matched to merge bin 1200 gives a gain of about 1.44.
        const double ratio = (j + 0.5) / (i + 0.5);
        gain[i] = ratio * ratio;
    }
}

namespace {

// Gains of one table from its per-bin sums of log(merge / photo) and pixel
// counts (see ghostStillToneGains).
void stillGainsOfTable(const double *logSum, const double *count, double *gain)
{
    constexpr double enough = 3.0;   // pixels (window-weighted) a bin needs
    std::vector<double> mean(GHOST_TONE_BINS, 0.0);
    std::vector<bool> valid(GHOST_TONE_BINS, false);
    bool any = false;
    for (int i = 0; i < GHOST_TONE_BINS; i++) {
        // The window widens with the bin: bin 100 gets the minimum, sigma 4 and reach 8, while bin
        // 2000 gets sigma 50 and reach 100.
        const double sigma = std::max(double(GHOST_TONE_MIN_WINDOW), i / 20.0) / 2.0;
        const int reach = int(std::ceil(2.0 * sigma));
        double s = 0.0, w = 0.0;
        for (int j = std::max(0, i - reach); j <= std::min(GHOST_TONE_BINS - 1, i + reach); j++) {
            if (count[j] <= 0.0)
                continue;
            const double d = (j - i) / sigma;
            const double g = std::exp(-0.5 * d * d);
            s += g * logSum[j];
            w += g * count[j];
        }
        // The quotient is the mean log ratio per pixel, weighted by closeness. Bins with less
        // weight than this stay invalid and are filled from their neighbours below.
        if (w >= enough) {
            mean[size_t(i)] = s / w;
            valid[size_t(i)] = true;
            any = true;
        }
    }
    if (!any) {
        std::fill(gain, gain + GHOST_TONE_BINS, 1.0);
        return;
    }
    // Gaps: straight lines between the neighbours; the ends keep the
    // nearest value.
    int last = -1;
    for (int i = 0; i < GHOST_TONE_BINS; i++) {
        if (!valid[size_t(i)])
            continue;
        if (last < 0) {
            std::fill(mean.begin(), mean.begin() + i, mean[size_t(i)]);
        } else {
            // Interpolation is done on logarithms: with 0 at bin 10 and 0.4 at bin 14, bin 12 gets
            // 0.2.
            for (int k = last + 1; k < i; k++)
                mean[size_t(k)] = mean[size_t(last)] + (mean[size_t(i)] - mean[size_t(last)]) * (k - last) / (i - last);
        }
        last = i;
    }
    std::fill(mean.begin() + last + 1, mean.end(), mean[size_t(last)]);
    // Rising output: the bin's radiance (proportional to (i + 0.5)^2) times
    // its gain never falls.
    double top = 0.0;
    for (int i = 0; i < GHOST_TONE_BINS; i++) {
        const double x = (i + 0.5) * (i + 0.5);
        // A bin that would come out darker than the one before is lifted to it. Bin 10 with gain 2
        // gives 220.5; bin 11 with gain 1.5 would give 198.4, so its gain becomes 220.5 / 132.25,
        // about 1.67.
        const double out = std::max(top, x * std::exp(mean[size_t(i)]));
        top = out;
        gain[i] = out / x;
    }
}

} // namespace

void ghostStillToneGains(const quint16 *preview, const float *hdr, const quint8 *still, qint64 pixelCount,
                         const double *const response[3], double exposureFactor, double invScale,
                         double *const count[4], double *const gain[4])
{
    std::vector<double> logSum(size_t(4) * GHOST_TONE_BINS, 0.0);
    for (int t = 0; t < 4; t++)
        std::fill(count[t], count[t] + GHOST_TONE_BINS, 0.0);
    // An exposure factor that isn't positive makes every radiance 0, so no sample is usable and
    // all gains end as 1.
    const double inv = exposureFactor > 0.0 ? 1.0 / exposureFactor : 0.0;
    for (qint64 k = 0; k < pixelCount; k++) {
        if (!still[k])
            continue;
        const quint16 *p = preview + k * 3;
        const float *h = hdr + k * 3;
        int bin[3];
        double ratio[3];
        int usable = 0;
        for (int c = 0; c < 3; c++) {
            const double x = response[c][p[c]] * inv, y = double(h[c]);
            // Both radiances must be positive for the logarithm, and the negated tests also drop
            // NaN. Each channel is judged alone, so a clipped red does not discard the pixel's
            // green and blue.
            if (p[c] < GHOST_TONE_LOW_SAMPLE || p[c] > GHOST_TONE_HIGH_SAMPLE || !(x > 0.0) || !(y > 0.0))
                continue;
            bin[c] = ghostToneBin(x, invScale);
            ratio[c] = std::log(y / x);
            logSum[size_t(c) * GHOST_TONE_BINS + size_t(bin[c])] += ratio[c];
            count[c][bin[c]] += 1.0;
            usable++;
        }
        // bin and ratio are set only for usable channels, so the combined table may read them only
        // when all three passed.
        if (usable == 3) {
            const int b = (bin[0] + bin[1] + bin[2]) / 3;
            logSum[size_t(3) * GHOST_TONE_BINS + size_t(b)] += (ratio[0] + ratio[1] + ratio[2]) / 3.0;
            count[3][b] += 1.0;
        }
    }
    for (int t = 0; t < 4; t++)
        stillGainsOfTable(logSum.data() + size_t(t) * GHOST_TONE_BINS, count[t], gain[t]);
}
