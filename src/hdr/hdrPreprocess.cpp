#include "hdr/hdrPreprocess.h"

#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "platform/vectorState.h"
#include "project/colorMaths.h"
#include "project/parallelRanges.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <vector>

namespace {

// The normalising curves give what the single-precision chain
//     l = logf(x);  1.5385f * expf(0.6f * l) - 0.5385f * expf(1.3f * l)
// (True HDR) or expf(1.35f * logf(x)) (Smart Merge) gives, with logf and expf
// rounded correctly: the logarithm and the exponentials are found in double
// precision (errors near 2^-52, far below half a float step, so they round to
// the nearest float almost always) and every step between them is the same
// float operation as in that chain. Blocks of samples go through vectors of
// four (SSE2) or eight (AVX2) lanes doing the same operations in the same
// order, so both give the same floats.
//
// Logarithm: x = 2^k * m with m in [0.699, 1.398); m falls into one of
// LOG_STEPS equal steps of its float bits, whose centre c is stored as 1/c (22
// significant bits, so m / c = m * (1/c) is exact in double) and log c. Then
// log x = k log 2 + log c + log(1 + r), r = m / c - 1, |r| < 2^-7, and
// log(1 + r) is its Taylor series up to r^7 (the rest is below 2^-59). The two
// steps next to 1 use c = 1, so that log x stays accurate relative to its size
// for x just below 1.
//
// Exponential: t = (n + j / 64) log 2 + r with whole n, j in 0..63 and
// |r| <= log 2 / 128; exp t = 2^n 2^(j/64) exp r, 2^(j/64) from a table and
// exp r from its Taylor series up to r^5 (the rest is below 2^-54).

constexpr int LOG_STEPS = 128;
constexpr int EXP_STEPS = 64;
constexpr qint32 LOG_OFFSET = 0x3f330000;   // float bits of 0.69921875

struct curveTables_t {
    double logInverse[LOG_STEPS];   // 1 / c
    double logCentre[LOG_STEPS];    // log c
    double exp2Steps[EXP_STEPS];    // 2^(j / 64)
    double ln2High, ln2Low;         // log 2 in two parts, k * ln2High exact for |k| < 2^8
    double expScale;                // 64 / log 2
    double expStepHigh, expStepLow; // log 2 / 64 in two parts, n * expStepHigh exact for |n| < 2^14
};

float floatFromBits(qint32 bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// Splits v into a part with the given number of bits after the binary point
// and the remainder.
void splitConstant(long double v, int fractionBits, double &high, double &low)
{
    const long double h = std::nearbyint(std::ldexp(v, fractionBits));
    high = double(std::ldexp(h, -fractionBits));
    low = double(v - (long double)high);
}

// Built once with long double (64-bit significand) arithmetic, rounded to double.
curveTables_t makeCurveTables()
{
    curveTables_t t;
    const long double ln2 = 0.693147180559945309417232121458176568L;
    const qint32 oneIndex = (0x3f800000 - LOG_OFFSET) >> 16;   // the step starting at 1
    for (int i = 0; i < LOG_STEPS; i++) {
        const double low = floatFromBits(LOG_OFFSET + (i << 16));
        const double high = floatFromBits(LOG_OFFSET + ((i + 1) << 16));
        double inverse = std::ldexp(std::nearbyint(std::ldexp(2.0 / (low + high), 21)), -21);
        if (i == oneIndex || i == oneIndex - 1)
            inverse = 1.0;
        t.logInverse[i] = inverse;
        t.logCentre[i] = double(-std::log((long double)inverse));
    }
    for (int j = 0; j < EXP_STEPS; j++)
        t.exp2Steps[j] = double(std::exp2((long double)j / EXP_STEPS));
    splitConstant(ln2, 36, t.ln2High, t.ln2Low);
    splitConstant(ln2 / EXP_STEPS, 38, t.expStepHigh, t.expStepLow);
    t.expScale = double(EXP_STEPS / ln2);
    return t;
}

const curveTables_t &curveTables()
{
    static const curveTables_t tables = makeCurveTables();
    return tables;
}

#define CURVE_INLINE inline __attribute__((always_inline))

// The helpers below pass vectors by value; they are always inlined, so no
// call ever passes an eight-float vector outside an AVX2 function.
#pragma GCC diagnostic ignored "-Wpsabi"

// W lanes of floats, 32-bit integers, doubles and unsigned 64-bit integers.
template <int W>
struct lanes_t {
    typedef float f __attribute__((vector_size(4 * W)));
    typedef qint32 i __attribute__((vector_size(4 * W)));
    typedef double d __attribute__((vector_size(8 * W)));
    typedef quint64 u __attribute__((vector_size(8 * W)));
};

// Table entries by lane, loaded two by two straight into vector registers
// (building the vector lane by lane would pass it through memory, slowly).
template <class Index>
CURVE_INLINE __m128d lookupPair(const double *table, Index index, int lane)
{
    return _mm_loadh_pd(_mm_load_sd(table + index[lane]), table + index[lane + 1]);
}

template <int W, class Index>
CURVE_INLINE typename lanes_t<W>::d lookup(const double *table, Index index)
{
    static_assert(W == 4 || W == 8, "four or eight lanes");
    typedef double d4 __attribute__((vector_size(32)));
    const d4 low = __builtin_shufflevector(lookupPair(table, index, 0), lookupPair(table, index, 2), 0, 1, 2, 3);
    if constexpr (W == 4) {
        return low;
    } else {
        const d4 high = __builtin_shufflevector(lookupPair(table, index, 4), lookupPair(table, index, 6), 0, 1, 2, 3);
        return __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
    }
}

// log x rounded to float, for x > 0 finite (denormals included).
template <int W>
CURVE_INLINE typename lanes_t<W>::f logRounded(typename lanes_t<W>::f x, const curveTables_t &t)
{
    typedef typename lanes_t<W>::f F;
    typedef typename lanes_t<W>::i I;
    typedef typename lanes_t<W>::d D;
    // Denormals are brought up by 2^23 (exactly) first.
    const I tiny = x < 0x1p-126f;
    x = tiny ? x * 0x1p23f : x;
    const I bits = (I)x;
    const I offset = bits - LOG_OFFSET;
    const I index = (offset >> 16) & (LOG_STEPS - 1);
    const I k = (offset >> 23) - (tiny & 23);
    const F m = (F)(bits - (offset & qint32(0xff800000)));
    const D inverse = lookup<W>(t.logInverse, index);
    const D centre = lookup<W>(t.logCentre, index);
    const D kd = __builtin_convertvector(k, D);
    const D r = __builtin_convertvector(m, D) * inverse - 1.0;
    const D q = -1.0 / 2 + r * (1.0 / 3 + r * (-1.0 / 4 + r * (1.0 / 5 + r * (-1.0 / 6 + r * (1.0 / 7)))));
    const D high = kd * t.ln2High + centre;
    const D y = high + (r + (r * r * q + kd * t.ln2Low));
    return __builtin_convertvector(y, F);
}

// exp v rounded to float, for -150 < v <= 0.
template <int W>
CURVE_INLINE typename lanes_t<W>::f expRounded(typename lanes_t<W>::f v, const curveTables_t &t)
{
    typedef typename lanes_t<W>::f F;
    typedef typename lanes_t<W>::d D;
    typedef typename lanes_t<W>::u U;
    const D vd = __builtin_convertvector(v, D);
    // Adding 1.5 * 2^52 rounds to a whole number, found in the low bits.
    const double roundShift = 0x1.8p52;
    const D shifted = vd * t.expScale + roundShift;
    const U steps = (U)shifted;
    const D n = shifted - roundShift;
    const D r = (vd - n * t.expStepHigh) - n * t.expStepLow;
    D scale = lookup<W>(t.exp2Steps, steps & (EXP_STEPS - 1));
    // 2^(n / 64 rounded down) into the exponent field (the shift's own bits
    // leave at the top).
    scale = (D)((U)scale + ((steps & ~quint64(EXP_STEPS - 1)) << 46));
    const D q = r * (1.0 + r * (1.0 / 2 + r * (1.0 / 6 + r * (1.0 / 24 + r * (1.0 / 120)))));
    return __builtin_convertvector(scale + scale * q, F);
}

// The curve (method 0 True HDR, 1 Smart Merge) for W samples in place: 0 for
// x <= 0 and NaN, 1 for x >= 1.
template <int W>
CURVE_INLINE void curveLanes(float *samples, int method, const curveTables_t &t)
{
    typedef typename lanes_t<W>::f F;
    typedef typename lanes_t<W>::i I;
    F x;
    std::memcpy(&x, samples, sizeof x);
    const F zero = {};
    const F one = zero + 1.0f;
    const I inside = (x > 0.0f) & (x < 1.0f);
    const F l = logRounded<W>(inside ? x : one, t);
    F y;
    if (method == 0)
        y = 1.5385f * expRounded<W>(0.6f * l, t) - 0.5385f * expRounded<W>(1.3f * l, t);
    else
        y = expRounded<W>(1.35f * l, t);
    y = inside ? y : (x > 0.0f ? one : zero);
    std::memcpy(samples, &y, sizeof y);
}

template <int W>
CURVE_INLINE void curveSamples(float *samples, int n, int method, const curveTables_t &t)
{
    const int padded = (n + W - 1) / W * W;
    std::fill(samples + n, samples + padded, 0.0f);
    for (int s = 0; s < padded; s += W)
        curveLanes<W>(samples + s, method, t);
}

// Samples in a block; a multiple of 8 (both vector widths) and of 3 (pixels).
constexpr int CURVE_BLOCK = 768;

void curveSamplesPlain(float *samples, int n, int method, const curveTables_t &t)
{
    curveSamples<4>(samples, n, method, t);
}

__attribute__((target("avx2"))) void curveSamplesAvx2(float *samples, int n, int method,
                                                      const curveTables_t &t)
{
    curveSamples<8>(samples, n, method, t);
    // Leaves the upper halves unused (platform/vectorState.h): GCC adds this
    // itself only from -O2 on.
    _mm256_zeroupper();
}

// Applies the curve to n samples of a CURVE_BLOCK buffer in place (the buffer
// past n is scratch).
struct curveKernel_t {
    void (*run)(float *, int, int, const curveTables_t &);
    const curveTables_t &tables;
    void operator()(float *samples, int n, int method) const { run(samples, n, method, tables); }
};

curveKernel_t curveKernel()
{
    return {avx2KernelsEnabled() ? curveSamplesAvx2 : curveSamplesPlain, curveTables()};
}

inline float preprocessClamp01(float x)
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

// Mirrors an index into 0..n-1 (index -k reads k, index n-1+k reads n-1-k).
inline int mirror(int j, int n)
{
    if (n <= 1)
        return 0;
    while (j < 0 || j >= n) {
        if (j < 0)
            j = -j;
        if (j >= n)
            j = 2 * (n - 1) - j;
    }
    return j;
}

} // namespace

void applyResponseCurveThread(const _applyResponseCurve_threadParams_t &p)
{
    std::fill(p.histogram, p.histogram + p.binCount, 0);
    const float range = std::max(p.maximum - p.minimum, 1e-7f);
    const float inv = 1.0f / range;
    const float top = float(p.binCount - 1);
    const bool curved = p.method == 0 || p.method == 1;
    const curveKernel_t curve = curveKernel();
    alignas(32) float x[CURVE_BLOCK];
    for (qint64 i = p.first; i < p.end;) {
        const int pixels = int(std::min<qint64>(CURVE_BLOCK / 3, p.end - i));
        const int n = pixels * 3;
        float *px = p.image + i * 3;
        for (int s = 0; s < n; s++)
            x[s] = preprocessClamp01((px[s] - p.minimum) * inv);
        if (curved)
            curve(x, n, p.method);
        for (int k = 0; k < n; k += 3) {
            const float v0 = preprocessClamp01(x[k]), v1 = preprocessClamp01(x[k + 1]), v2 = preprocessClamp01(x[k + 2]);
            const float l = preprocessClamp01(LUMINANCE_WEIGHT_R * v0 + LUMINANCE_WEIGHT_G * v1 + LUMINANCE_WEIGHT_B * v2);
            p.histogram[int(top * l)]++;
            px[k] = v0;
            px[k + 1] = v1;
            px[k + 2] = v2;
        }
        i += pixels;
    }
}

exposureStatistics_t exposureCorrection(const qint64 *histogram, int binCount, qint64 pixelCount)
{
    exposureStatistics_t out;
    const double n = pixelCount > 0 ? double(pixelCount) : 1.0;
    std::vector<double> cumulative(static_cast<size_t>(binCount));
    qint64 sum = 0;
    for (int k = 0; k < binCount; k++) {
        sum += histogram[k];
        cumulative[size_t(k)] = sum / n;
    }
    const double unit = 1.0 / binCount;
    double lo = 0.0, med = 0.0, hi = 1.0;
    for (int k = 0; k < binCount; k++)
        if (cumulative[size_t(k)] >= 0.1) {
            lo = k * unit;
            break;
        }
    for (int k = binCount - 1; k >= 0; k--)
        if (cumulative[size_t(k)] <= 0.9) {
            hi = k * unit;
            break;
        }
    for (int k = 0; k < binCount; k++)
        if (cumulative[size_t(k)] >= 0.5) {
            med = k * unit;
            break;
        }

    // The exponent moves in whole hundredths so that it never passes its floor 0.5.
    int hundredths = 100;
    double p = 1.0;
    while (std::pow(hi, p) < 0.2) {
        const double loP = std::pow(lo, p), hiP = std::pow(hi, p);
        if (loP < 0.04 && hundredths > 50) {
            hundredths--;
            p = hundredths / 100.0;
            debugLog("hs2=%lf, he2=%lf, project->pi.lcCorrection=%lf\n", loP, hiP, p);
        } else {
            break;
        }
    }
    out.lcCorrection = p;
    debugLog("project->pi.lcCorrection=%lf\n", p);
    out.hdrMedian = std::max(med, 0.001);
    debugLog("hdrMedian=%lf\n", out.hdrMedian);
    if (out.hdrMedian > 0.9) {
        out.hdrMedian = 0.9;
        debugLog("hdrMedianFixed=%lf\n", out.hdrMedian);
    }
    return out;
}

taskResult_t ldrEnhancementPreprocessThread(const _LDRenhancementPreprocess_threadParams_t &p)
{
    const qint64 width = p.width > 0 ? p.width : std::max<qint64>(1, p.end - p.first);
    const float scale = 1.0f / 65535.0f;
    const curveKernel_t curve = curveKernel();
    alignas(32) float x[CURVE_BLOCK];
    for (qint64 i = p.first; i < p.end;) {
        if (i % width == 0 || i == p.first) {
            if (hdrBreakFlag.load(std::memory_order_relaxed))
                return taskResult_t::cancelled;
            if (i % width == 0)
                progressCounter.fetch_add(1, std::memory_order_relaxed);
        }
        // Blocks end at row ends, where the break flag is read.
        const qint64 rowEnd = std::min(p.end, (i / width + 1) * width);
        const int pixels = int(std::min<qint64>(CURVE_BLOCK / 3, rowEnd - i));
        const int n = pixels * 3;
        const quint16 *s = p.source + i * 3;
        for (int k = 0; k < n; k++)
            x[k] = std::min(1.0f, s[k] * scale);
        if (p.applyCurve)
            curve(x, n, 0);
        std::copy(x, x + n, p.destination + i * 3);
        i += pixels;
    }
    return taskResult_t::done;
}

namespace {

// Reads sample j of row y of the level's source (the image channel or a plane).
struct waveletSource_t {
    const float *base;
    qint64 stride;   // distance between neighbouring samples of a row
};

inline waveletSource_t sourceOf(const _waveletDenoise_threadParams_t &p)
{
    if (p.sourcePlane == 0)
        return {p.image + p.channel, 3};
    return {p.planes[p.sourcePlane - 1], 1};
}

} // namespace

void waveletRowsThread(const _waveletDenoise_threadParams_t &p)
{
    const waveletSource_t src = sourceOf(p);
    float *target = p.planes[p.targetPlane - 1];
    const int w = p.width, sp = p.spacing;
    for (qint64 y = p.first; y < p.end; y++) {
        const float *row = src.base + y * w * src.stride;
        float *out = target + y * w;
        auto at = [&](int j) { return row[qint64(mirror(j, w)) * src.stride]; };
        const int safeEnd = w - sp;
        for (int j = 0; j < w; j++) {
            const float center = row[qint64(j) * src.stride];
            float left, right;
            if (j >= sp && j < safeEnd) {
                left = row[qint64(j - sp) * src.stride];
                right = row[qint64(j + sp) * src.stride];
            } else {
                left = at(j - sp);
                right = at(j + sp);
            }
            out[j] = 0.25f * (left + right) + 0.5f * center;
        }
        progressCounter.fetch_add(1, std::memory_order_relaxed);
    }
}

void waveletColumnsThread(const _waveletDenoise_threadParams_t &p)
{
    float *target = p.planes[p.targetPlane - 1];
    const int w = p.width, h = p.height, sp = p.spacing;
    // Columns are handled in blocks: the block's rows are copied into the
    // scratch (contiguous), then filtered down the rows back into the plane.
    for (qint64 x0 = p.first; x0 < p.end; x0 += WAVELET_COLUMN_BLOCK) {
        const int n = int(std::min<qint64>(WAVELET_COLUMN_BLOCK, p.end - x0));
        for (int y = 0; y < h; y++)
            std::copy(target + qint64(y) * w + x0, target + qint64(y) * w + x0 + n,
                      p.line + qint64(y) * WAVELET_COLUMN_BLOCK);
        for (int y = 0; y < h; y++) {
            const float *up = p.line + qint64(mirror(y - sp, h)) * WAVELET_COLUMN_BLOCK;
            const float *mid = p.line + qint64(y) * WAVELET_COLUMN_BLOCK;
            const float *down = p.line + qint64(mirror(y + sp, h)) * WAVELET_COLUMN_BLOCK;
            float *out = target + qint64(y) * w + x0;
            for (int k = 0; k < n; k++)
                out[k] = 0.25f * (up[k] + down[k]) + 0.5f * mid[k];
        }
        progressCounter.fetch_add(quint64(n), std::memory_order_relaxed);
    }
}

void waveletThresholdThread(const _waveletDenoise_threadParams_t &p)
{
    float *target = p.planes[p.targetPlane - 1];
    float *sourcePlane = p.sourcePlane == 0 ? nullptr : p.planes[p.sourcePlane - 1];
    float *image = p.image + p.channel;
    const float t = p.threshold;
    const qint64 w = std::max(1, p.width);
    for (qint64 i = p.first; i < p.end; i++) {
        const float source = sourcePlane ? sourcePlane[i] : image[i * 3];
        const float diff = source - target[i];
        const float a = diff < -t ? diff + t : diff > t ? diff - t : 0.0f;
        if (p.level == 0) {
            image[i * 3] = a;
        } else {
            image[i * 3] += a;
            sourcePlane[i] = a;
        }
        if ((i + 1) % w == 0)
            progressCounter.fetch_add(1, std::memory_order_relaxed);
    }
}

void waveletResidualThread(const _waveletDenoise_threadParams_t &p)
{
    const float *target = p.planes[p.targetPlane - 1];
    float *image = p.image + p.channel;
    for (qint64 i = p.first; i < p.end; i++)
        image[i * 3] += target[i];
}

double denoiseSoftness(int step)
{
    static const double table[10] = {10, 3, 2, 1, 0.85, 0.7, 0.6, 0.52, 0.44, 0.36};
    return table[std::clamp(step, 1, 10) - 1];
}

namespace {

int denoiseTasks(int tasks)
{
    return std::max(1, std::min(tasks, 64));
}

} // namespace

size_t denoiseScratchFloats(int height, int tasks)
{
    return size_t(denoiseTasks(tasks)) * size_t(std::max(height, 1)) * WAVELET_COLUMN_BLOCK;
}

bool denoiseChannel(int width, int height, double strength, double softness, float *image,
                    float *plane1, float *plane2, float *scratch, int channel, int tasks)
{
    tasks = denoiseTasks(tasks);
    const qint64 pixels = qint64(width) * height;
    if (pixels <= 0)
        return true;
    // The column pass of each task keeps a block of columns, all rows of it.
    const size_t lineFloats = size_t(height) * WAVELET_COLUMN_BLOCK;

    const double d2 = softness * softness;
    const double base = std::exp(-2.6 * d2);
    _waveletDenoise_threadParams_t common;
    common.width = width;
    common.height = height;
    common.image = image;
    common.planes[0] = plane1;
    common.planes[1] = plane2;
    common.channel = channel;

    auto run = [&](qint64 total, void (*kernel)(const _waveletDenoise_threadParams_t &),
                   const _waveletDenoise_threadParams_t &level) {
        const int n = int(std::min<qint64>(tasks, std::max<qint64>(1, total)));
        runTasks(n, [&](int i) {
            _waveletDenoise_threadParams_t p = level;
            const range_t part = taskRange(total, n, i);
            p.first = part.first;
            p.end = part.end;
            p.line = scratch + size_t(i) * lineFloats;
            kernel(p);
        });
    };
    auto broken = [] { return hdrBreakFlag.load(std::memory_order_relaxed); };

    int lastTarget = 1;
    for (int e = 0; e < 5; e++) {
        _waveletDenoise_threadParams_t level = common;
        level.level = e;
        level.spacing = 1 << e;
        level.sourcePlane = e == 0 ? 0 : lastTarget;
        level.targetPlane = (e % 2) + 1;
        level.threshold = float(std::exp(-2.6 * d2 * double(std::sqrt(float(e + 1)))) * strength * 0.8 / base);
        debugLog(" # denoise step 1\n");
        run(height, waveletRowsThread, level);
        if (broken())
            return false;
        debugLog(" # denoise step 2\n");
        run(width, waveletColumnsThread, level);
        if (broken())
            return false;
        debugLog(" # denoise step 3\n");
        run(pixels, waveletThresholdThread, level);
        lastTarget = level.targetPlane;
        if (broken())
            return false;
    }
    debugLog(" # denoise step 4\n");
    _waveletDenoise_threadParams_t last = common;
    last.targetPlane = lastTarget;
    run(pixels, waveletResidualThread, last);
    debugLog(" # denoise end\n");
    return true;
}

#undef CURVE_INLINE
