#include "project/localContrast.h"

#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "platform/vectorState.h"
#include "project/colorMaths.h"
#include "project/filterKernels.h"
#include "project/parallelRanges.h"
#include "project/powerLevels.h"
#include "project/pyramid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr double LC_BLACK_LIMIT = 9.999999747378752e-6;

inline bool stopRequested()
{
    return breakFlag.load(std::memory_order_relaxed)
           || abortBackgroundFlag.load(std::memory_order_relaxed);
}

// Geometry of one pass: the sample grid (every s-th pixel) and the task's
// grid columns.
struct passGeometry_t
{
    int W = 0, H = 0, s = 1, r = 0;  // image, step, radius in grid units
    int GW = 0, GH = 0;              // grid size
    int ga = 0, gb = 0;              // the task's grid columns [ga, gb)
    bool panorama = false;

    int sample(const quint16 *in, int gx, int gy) const
    {
        return std::min<int>(in[qint64(gy) * s * W + qint64(gx) * s], LC_LEVELS - 1);
    }
    // Grid column of a window column, or -1 when it lies outside the image.
    int column(int v) const
    {
        if (panorama)
            return ((v % GW) + GW) % GW;
        return (v >= 0 && v < GW) ? v : -1;
    }
    int validColumns(int X) const
    {
        if (panorama)
            return 2 * r + 1;
        return std::min(X + r, GW - 1) - std::max(X - r, 0) + 1;
    }
    int validRows(int Y) const { return std::min(Y + r, GH - 1) - std::max(Y - r, 0) + 1; }
};

passGeometry_t geometryOf(const _localContrast_threadParams_t &p)
{
    passGeometry_t g;
    g.W = p.width;
    g.H = p.height;
    g.s = localContrastStep(p.fine, p.width, p.height);
    g.r = std::max(p.radius, 0) / g.s;
    g.GW = (g.W + g.s - 1) / g.s;
    g.GH = (g.H + g.s - 1) / g.s;
    g.ga = std::max(p.firstColumn, 0) / g.s;
    g.gb = std::min((std::max(p.lastColumn, 0) + g.s - 1) / g.s, g.GW);
    g.panorama = p.panorama;
    return g;
}

// Rows handled by one sweep across the task's columns: the column
// differences are read once for all of them.
constexpr int SWEEP_ROWS = 8;
// The row of a sweep whose window rows the column differences hold; the
// other rows' windows differ from it by a few rows at the top and bottom.
constexpr int SWEEP_MIDDLE = SWEEP_ROWS / 2;

// A window histogram on three levels: single levels, bins of 16 levels and
// bins of 256 levels, each bin with its count and the sum of its levels.
// Unsigned, with wrapping arithmetic: a correction's counts go below zero and
// sums of levels past the type's range, but the query's integer, a
// difference whose true value lies below 2^32 (2^64, see passTypesOf), comes
// out exact.
template <typename Acc>
struct windowHist_t
{
    Acc fine[LC_LEVELS];
    Acc count[LC_COARSE_BINS];
    Acc sum[LC_COARSE_BINS];
    Acc superCount[LC_SUPER_BINS];
    Acc superSum[LC_SUPER_BINS];

    void clear() { std::memset(this, 0, sizeof(*this)); }
    // d is 1 or Acc(-1).
    void add(int q, Acc d)
    {
        fine[q] += d;
        count[q >> 4] += d;
        sum[q >> 4] += d * Acc(q);
        superCount[q >> 8] += d;
        superSum[q >> 8] += d * Acc(q);
    }
    void subtract(const windowHist_t &o)
    {
        Acc *a = fine;
        const Acc *b = o.fine;
        for (size_t i = 0; i < sizeof(*this) / sizeof(Acc); ++i)
            a[i] -= b[i];
    }
};

// The column differences of a task: for every task column X after the first,
// the histogram of window column X + r minus that of window column X - r - 1
// over the rows of the sweep's middle window. A window moves one column to
// the right by adding it. Counts lie in [-n, n] and the offset sums in
// [-8n, 7n] for n = min(2r + 1, grid height): DCount is qint16 where that fits.
template <typename DCount>
struct columnDiffs_t
{
    int n = 0;                // columns
    DCount *fine = nullptr;   // [bin of 16][column][16 levels]
    DCount *pairs = nullptr;  // [column][bin of 16]: count, sum of (level - 16 bin - 8)
    qint32 *super = nullptr;  // [column]: 8 counts, 8 sums of levels (bins of 256)

    static size_t bytesFor(int n)
    {
        return size_t(n) * ((LC_LEVELS + 2 * LC_COARSE_BINS) * sizeof(DCount) + 2 * LC_SUPER_BINS * sizeof(qint32));
    }
    void attach(int columns, unsigned char *store)
    {
        n = columns;
        super = reinterpret_cast<qint32 *>(store);
        pairs = reinterpret_cast<DCount *>(super + size_t(n) * 2 * LC_SUPER_BINS);
        fine = pairs + size_t(n) * 2 * LC_COARSE_BINS;
        prefaultPages(store, bytesFor(n), true);
        std::memset(store, 0, bytesFor(n));
    }
    void add(int c, int q, int d)
    {
        DCount &f = fine[(size_t(q >> 4) * size_t(n) + size_t(c)) * 16 + size_t(q & 15)];
        f = DCount(f + d);
        DCount *pr = pairs + (size_t(c) * LC_COARSE_BINS + size_t(q >> 4)) * 2;
        pr[0] = DCount(pr[0] + d);
        pr[1] = DCount(pr[1] + d * ((q & 15) - 8));
        qint32 *sp = super + size_t(c) * 2 * LC_SUPER_BINS;
        sp[q >> 8] += d;
        sp[LC_SUPER_BINS + (q >> 8)] += d * q;
    }
};

// Scratch bytes of a pass with n column differences.
template <typename DCount, typename Acc>
size_t passScratchBytes(int n)
{
    return (SWEEP_ROWS + 2) * sizeof(windowHist_t<Acc>) + columnDiffs_t<DCount>::bytesFor(std::max(n, 0));
}

namespace plainCode {

// Adds the bins of 16 and 256 levels of column difference c to a window.
template <typename DCount, typename Acc>
void addColumnDiff(windowHist_t<Acc> &w, const columnDiffs_t<DCount> &d, int c)
{
    const DCount *pr = d.pairs + size_t(c) * 2 * LC_COARSE_BINS;
    for (int b = 0; b < LC_COARSE_BINS; ++b) {
        w.count[b] += Acc(pr[2 * b]);
        w.sum[b] += Acc(16 * b + 8) * Acc(pr[2 * b]) + Acc(pr[2 * b + 1]);
    }
    const qint32 *sp = d.super + size_t(c) * 2 * LC_SUPER_BINS;
    for (int b = 0; b < LC_SUPER_BINS; ++b) {
        w.superCount[b] += Acc(sp[b]);
        w.superSum[b] += Acc(sp[LC_SUPER_BINS + b]);
    }
}

// Adds the single levels of bin b of the column differences [c0, c1) to a
// window.
template <typename DCount, typename Acc>
void addFineBin(windowHist_t<Acc> &w, const columnDiffs_t<DCount> &d, int b, int c0, int c1)
{
    Acc *f = w.fine + 16 * b;
    const DCount *src = d.fine + (size_t(b) * size_t(d.n) + size_t(c0)) * 16;
    for (int c = c0; c < c1; ++c, src += 16)
        for (int k = 0; k < 16; ++k)
            f[k] += Acc(src[k]);
}

// S2(x) = sum over the samples below x of (x - q), over the sum of two
// histograms; the query's integer is S2(hi) - S2(lo): the samples below lo
// count hi - lo, those in [lo, hi) hi - q.
template <bool withCorrection, typename Acc>
Acc rampSum(const windowHist_t<Acc> &S, const windowHist_t<Acc> &C, int x)
{
    // S + C, or S alone where the correction is empty.
    auto at = [](const Acc *s, const Acc *c, int i) { return withCorrection ? Acc(s[i] + c[i]) : s[i]; };
    // Fixed counts of lanes, masked (no branch depends on x).
    const int sb = x >> 8, cb = x >> 4, base = sb * 16, f = x & 15;
    Acc n = 0, m = 0;
    for (int b = 0; b < LC_SUPER_BINS; ++b) {
        const Acc in = b < sb ? Acc(-1) : 0;
        n += at(S.superCount, C.superCount, b) & in;
        m += at(S.superSum, C.superSum, b) & in;
    }
    for (int k = 0; k < 16; ++k) {
        const Acc in = k < cb - base ? Acc(-1) : 0;
        n += at(S.count, C.count, base + k) & in;
        m += at(S.sum, C.sum, base + k) & in;
    }
    Acc ramp = 0;
    for (int k = 0; k < 16; ++k)
        ramp += at(S.fine, C.fine, 16 * cb + k) * Acc(std::max(f - k, 0));
    return Acc(x) * n - m + ramp;
}

// Samples times (hi - lo) of the samples below lo plus (hi - q) for every
// sample q in [lo, hi), divided by (hi - lo): exact integers in a double, so
// the same value as summing the window's samples one by one.
template <bool withCorrection, typename Acc>
double rankQuery(const windowHist_t<Acc> &S, const windowHist_t<Acc> &C, int lo, int hi)
{
    const Acc sum = rampSum<withCorrection>(S, C, hi) - rampSum<withCorrection>(S, C, lo);
    return double(sum) / double(hi - lo);
}

#include "project/localContrastSweep.inc"

} // namespace plainCode

} // namespace

// The same code compiled for AVX2 (no FMA: the query's doubles must not
// change), chosen at run time. clang ignores GCC's target pragma: it takes
// the target attribute onto every function of the block instead.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace {
namespace avx2Code {

// Adds the bins of 16 and 256 levels of column difference c to a window:
// vpmaddwd turns eight (count, offset sum) pairs at a time into the counts
// and the sums of levels, (16 bin + 8) count + offset sum.
void addColumnDiff(windowHist_t<quint32> &w, const columnDiffs_t<qint16> &d, int c)
{
    const qint16 *pr = d.pairs + size_t(c) * 2 * LC_COARSE_BINS;
    const __m256i countOnly = _mm256_set1_epi32(1);
    const __m256i binSteps = _mm256_setr_epi32(0, 16, 32, 48, 64, 80, 96, 112);
    for (int b = 0; b < LC_COARSE_BINS; b += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pr + 2 * b));
        const __m256i weights = _mm256_add_epi32(_mm256_set1_epi32((1 << 16) | (16 * b + 8)), binSteps);
        __m256i *count = reinterpret_cast<__m256i *>(w.count + b);
        __m256i *sum = reinterpret_cast<__m256i *>(w.sum + b);
        _mm256_storeu_si256(count, _mm256_add_epi32(_mm256_loadu_si256(count), _mm256_madd_epi16(v, countOnly)));
        _mm256_storeu_si256(sum, _mm256_add_epi32(_mm256_loadu_si256(sum), _mm256_madd_epi16(v, weights)));
    }
    const __m256i *sp = reinterpret_cast<const __m256i *>(d.super + size_t(c) * 2 * LC_SUPER_BINS);
    __m256i *superCount = reinterpret_cast<__m256i *>(w.superCount);
    __m256i *superSum = reinterpret_cast<__m256i *>(w.superSum);
    _mm256_storeu_si256(superCount, _mm256_add_epi32(_mm256_loadu_si256(superCount), _mm256_loadu_si256(sp)));
    _mm256_storeu_si256(superSum, _mm256_add_epi32(_mm256_loadu_si256(superSum), _mm256_loadu_si256(sp + 1)));
}

// Adds the single levels of bin b of the column differences [c0, c1) to a
// window.
void addFineBin(windowHist_t<quint32> &w, const columnDiffs_t<qint16> &d, int b, int c0, int c1)
{
    __m256i *f = reinterpret_cast<__m256i *>(w.fine + 16 * b);
    __m256i lo = _mm256_loadu_si256(f), hi = _mm256_loadu_si256(f + 1);
    const qint16 *src = d.fine + (size_t(b) * size_t(d.n) + size_t(c0)) * 16;
    for (int c = c0; c < c1; ++c, src += 16) {
        lo = _mm256_add_epi32(lo, _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src))));
        hi = _mm256_add_epi32(hi, _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(src + 8))));
    }
    _mm256_storeu_si256(f, lo);
    _mm256_storeu_si256(f + 1, hi);
}

inline __m256i load8(const quint32 *a)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(a));
}

// The lanes of S + C, or of S alone where the correction is empty.
template <bool withCorrection>
inline __m256i lanes8(const quint32 *s, const quint32 *c)
{
    return withCorrection ? _mm256_add_epi32(load8(s), load8(c)) : load8(s);
}

// masks[n]: sixteen lanes, those below n set; weights[f]: max(f - k, 0) for
// the sixteen levels k of a bin.
struct queryTables_t
{
    alignas(32) qint32 masks[17][16];
    alignas(32) qint32 weights[16][16];
    constexpr queryTables_t() : masks(), weights()
    {
        for (int n = 0; n <= 16; ++n)
            for (int k = 0; k < 16; ++k)
                masks[n][k] = k < n ? -1 : 0;
        for (int f = 0; f < 16; ++f)
            for (int k = 0; k < 16; ++k)
                weights[f][k] = f > k ? f - k : 0;
    }
};
constexpr queryTables_t queryTables;

inline __m256i table8(const qint32 *a)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i *>(a));
}

// rampSum of the plain code as eight lanes whose total is S2(x): the bins of
// 256 and of 16 levels below x masked in, times x less their sums of levels,
// and the single levels of x's bin of 16 times max(x - q, 0). The bins of 256
// levels come summed.
template <bool withCorrection>
inline __m256i rampLanes(const windowHist_t<quint32> &S, const windowHist_t<quint32> &C, __m256i superCount,
                         __m256i superSum, int x)
{
    const int sb = x >> 8, cb = x >> 4, base = sb * 16;
    const __m256i superIn = table8(queryTables.masks[sb]);
    const qint32 *in = queryTables.masks[cb - base];
    const __m256i in0 = table8(in), in1 = table8(in + 8);
    __m256i n = _mm256_and_si256(superCount, superIn);
    __m256i m = _mm256_and_si256(superSum, superIn);
    n = _mm256_add_epi32(n, _mm256_and_si256(lanes8<withCorrection>(S.count + base, C.count + base), in0));
    n = _mm256_add_epi32(n, _mm256_and_si256(lanes8<withCorrection>(S.count + base + 8, C.count + base + 8), in1));
    m = _mm256_add_epi32(m, _mm256_and_si256(lanes8<withCorrection>(S.sum + base, C.sum + base), in0));
    m = _mm256_add_epi32(m, _mm256_and_si256(lanes8<withCorrection>(S.sum + base + 8, C.sum + base + 8), in1));
    const qint32 *w = queryTables.weights[x & 15];
    const __m256i ramp =
        _mm256_add_epi32(_mm256_mullo_epi32(lanes8<withCorrection>(S.fine + 16 * cb, C.fine + 16 * cb), table8(w)),
                         _mm256_mullo_epi32(lanes8<withCorrection>(S.fine + 16 * cb + 8, C.fine + 16 * cb + 8),
                                            table8(w + 8)));
    return _mm256_add_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(x), n), m), ramp);
}

template <bool withCorrection>
double rankQuery(const windowHist_t<quint32> &S, const windowHist_t<quint32> &C, int lo, int hi)
{
    const __m256i superCount = lanes8<withCorrection>(S.superCount, C.superCount);
    const __m256i superSum = lanes8<withCorrection>(S.superSum, C.superSum);
    const __m256i d = _mm256_sub_epi32(rampLanes<withCorrection>(S, C, superCount, superSum, hi),
                                       rampLanes<withCorrection>(S, C, superCount, superSum, lo));
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(d), _mm256_extracti128_si256(d, 1));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4e));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xb1));
    return double(quint32(_mm_cvtsi128_si32(t))) / double(hi - lo);
}

#include "project/localContrastSweep.inc"

// The levels of eight inputs 0 <= x <= +inf (their bits as 64-bit lanes,
// four in each) as 32-bit lanes, from the table's even buckets (see
// powerLevels_t::lookup()). The bits of `slow` tell the lanes that level()
// must decide.
inline __m256i tableLevels(const powerLevels_t::lookup_t &t, __m256i b0, __m256i b1, int &slow)
{
    // b >> (shift - CELL_BITS) fits in 31 bits: the 64-bit lanes' low halves.
    const __m128i toCells = _mm_cvtsi32_si128(t.shift - powerLevels_t::CELL_BITS);
    const __m256i v = _mm256_permute4x64_epi64(
        _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(_mm256_srl_epi64(b0, toCells)),
                                              _mm256_castsi256_ps(_mm256_srl_epi64(b1, toCells)), 0x88)),
        0xd8);
    const __m256i bucket = _mm256_max_epi32(
        _mm256_min_epi32(_mm256_sub_epi32(_mm256_srli_epi32(v, powerLevels_t::CELL_BITS),
                                          _mm256_set1_epi32(int(t.base) - 1)),
                         _mm256_set1_epi32(int(t.count) + 1)),
        _mm256_setzero_si256());
    const __m256i entry = _mm256_i32gather_epi32(reinterpret_cast<const int *>(t.buckets), bucket, 4);
    const __m256i cell = _mm256_and_si256(v, _mm256_set1_epi32(powerLevels_t::CELLS - 1));
    const __m256i c0 = _mm256_and_si256(_mm256_srli_epi32(entry, 16), _mm256_set1_epi32(0xff));
    const __m256i c1 = _mm256_srli_epi32(entry, 24);
    const __m256i past = _mm256_cmpgt_epi32(cell, c1);
    const __m256i clear = _mm256_or_si256(_mm256_cmpgt_epi32(c0, cell), past);
    slow = _mm256_movemask_ps(_mm256_castsi256_ps(clear)) ^ 0xff;
    return _mm256_sub_epi32(_mm256_and_si256(entry, _mm256_set1_epi32(0xffff)), past);
}

// The channels of four RGB float pixels as doubles (exact).
inline void loadPixels(const float *px, __m256d &R, __m256d &G, __m256d &B)
{
    // Floats 0-7 and 4-11: R at 0, 3, 6, 9, G at 1, 4, 7, 10, B at 2, 5, 8, 11.
    const __m256 a = _mm256_loadu_ps(px), b = _mm256_loadu_ps(px + 4);
    const __m256 r = _mm256_blend_ps(_mm256_permutevar8x32_ps(a, _mm256_setr_epi32(0, 3, 6, 0, 0, 0, 0, 0)),
                                     _mm256_permutevar8x32_ps(b, _mm256_setr_epi32(0, 0, 0, 5, 0, 0, 0, 0)), 0x8);
    const __m256 g = _mm256_blend_ps(_mm256_permutevar8x32_ps(a, _mm256_setr_epi32(1, 4, 7, 0, 0, 0, 0, 0)),
                                     _mm256_permutevar8x32_ps(b, _mm256_setr_epi32(0, 0, 0, 6, 0, 0, 0, 0)), 0x8);
    const __m256 bl = _mm256_blend_ps(_mm256_permutevar8x32_ps(a, _mm256_setr_epi32(2, 5, 0, 0, 0, 0, 0, 0)),
                                      _mm256_permutevar8x32_ps(b, _mm256_setr_epi32(0, 0, 4, 7, 0, 0, 0, 0)), 0xc);
    R = _mm256_cvtps_pd(_mm256_castps256_ps128(r));
    G = _mm256_cvtps_pd(_mm256_castps256_ps128(g));
    B = _mm256_cvtps_pd(_mm256_castps256_ps128(bl));
}

// c0 R + c1 G + c2 B in the plain code's order.
inline __m256d weightedSum(double c0, double c1, double c2, __m256d R, __m256d G, __m256d B)
{
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(c0), R), _mm256_mul_pd(_mm256_set1_pd(c1), G)),
                         _mm256_mul_pd(_mm256_set1_pd(c2), B));
}

// The local contrast's input, 0.99 Y, of four pixels as
// localContrastPrepareThread computes it.
inline __m256d contrastInput(const float *px)
{
    __m256d R, G, B;
    loadPixels(px, R, G, B);
    const __m256d Y = weightedSum(SRGB_Y_R, SRGB_Y_G, SRGB_Y_B, R, G, B);
    const __m256d X = weightedSum(0.4124564, 0.3575761, 0.1804375, R, G, B);
    const __m256d Z = weightedSum(0.0193339, 0.119192, 0.9503041, R, G, B);
    const __m256d keep = _mm256_and_pd(
        _mm256_cmp_pd(_mm256_add_pd(_mm256_add_pd(X, Y), Z), _mm256_set1_pd(LC_BLACK_LIMIT), _CMP_GT_OQ),
        _mm256_cmp_pd(Y, _mm256_setzero_pd(), _CMP_GT_OQ));
    // Y is +0 or above: so is the input.
    return _mm256_mul_pd(_mm256_set1_pd(0.99), _mm256_and_pd(Y, keep));
}

// The local contrast's levels of n pixels (a multiple of eight) into
// output; the indices of the pixels whose level level() must give (a few in
// a million) into slow. Returns their count.
int contrastLevels(const float *input, quint16 *output, int n, const powerLevels_t::lookup_t &t, quint16 *slow)
{
    int slowCount = 0;
    for (int i = 0; i < n; i += 8) {
        // The input is read well ahead: the processor's own prefetch does
        // not keep up on some virtual machines.
        _mm_prefetch(reinterpret_cast<const char *>(input + i * 3) + 2048, _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(input + i * 3) + 2048 + 64, _MM_HINT_T0);
        int lanes;
        const __m256i levels = tableLevels(t, _mm256_castpd_si256(contrastInput(input + i * 3)),
                                           _mm256_castpd_si256(contrastInput(input + i * 3 + 12)), lanes);
        const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(levels, levels), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(output + i), _mm256_castsi256_si128(words));
        for (; lanes; lanes &= lanes - 1)
            slow[slowCount++] = quint16(i + __builtin_ctz(unsigned(lanes)));
    }
    _mm256_zeroupper();
    return slowCount;
}

} // namespace avx2Code
} // namespace
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace {

std::atomic<localContrastCode_t> codeInUse{localContrastCode_t::best};

bool useAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && codeInUse.load(std::memory_order_relaxed) == localContrastCode_t::best;
}

} // namespace

void localContrastValueWindow(int *table, bool fine)
{
    for (int i = 0; i < LC_LEVELS; ++i) {
        int v = fine ? 40 : int(0.2 * i);
        v = std::min(std::max(v, 80), 320);
        if (i > 1638)
            v = int((2047 - i) * double(v) / 409.0);
        table[i] = std::max(v, 40);
    }
}

int localContrastStep(bool fine, int width, int height)
{
    return (fine && std::min(width, height) < 2000) ? 1 : 2;
}

int localContrastRadius(int pass, int m)
{
    int k;
    switch (pass) {
    case 1:
        k = std::max(int(m / 8.5), 10);
        break;
    case 2:
        k = std::max(int(m / 50.0), 8);
        break;
    default:
        k = std::max(int(m / 2.8), 20);
        break;
    }
    return k & ~1;
}

namespace {

// The local contrast's level of a pixel: quint16(quint16(min(1, (0.99 Y)^e) * 65535) >> 5),
// 0 for black pixels.
inline quint16 contrastLevel(const powerLevels_t &levels, const float *px)
{
    const double R = px[0], G = px[1], B = px[2];
    double Y = SRGB_Y_R * R + SRGB_Y_G * G + SRGB_Y_B * B;
    const double X = 0.4124564 * R + 0.3575761 * G + 0.1804375 * B;
    const double Z = 0.0193339 * R + 0.119192 * G + 0.9503041 * B;
    if (!(X + Y + Z > LC_BLACK_LIMIT) || !(Y > 0.0))
        Y = 0.0;
    return quint16(levels.level(0.99 * Y));
}

// Pixels the AVX2 code does at a time (its list of the pixels left to
// level() fits on the stack).
constexpr int LUMINANCE_BLOCK = 4096;

} // namespace

void localContrastPrepareThread(const _localContrastPrepare_threadParams_t &p)
{
    if (p.end > p.start)
        prefaultPages(p.output + p.start, size_t(p.end - p.start) * sizeof(quint16), true);
    std::unique_ptr<powerLevels_t> own;
    const powerLevels_t *levels = p.levels;
    if (!levels || levels->exponent() != p.exponent) {
        own.reset(new powerLevels_t(p.exponent, 5));
        levels = own.get();
    }
    qint64 i = p.start;
    // The same levels eight pixels at a time in AVX2 doubles, with a lookup
    // that takes no branch; the few pixels it leaves are done here.
    const powerLevels_t::lookup_t lookup = levels->lookup();
    if (lookup.buckets && avx2KernelsEnabled()) {
        quint16 slow[LUMINANCE_BLOCK];
        while (p.end - i >= 8) {
            const int n = int(std::min<qint64>(LUMINANCE_BLOCK, (p.end - i) & ~qint64(7)));
            const int count = avx2Code::contrastLevels(p.input + i * 3, p.output + i, n, lookup, slow);
            for (int j = 0; j < count; ++j)
                p.output[i + slow[j]] = contrastLevel(*levels, p.input + (i + slow[j]) * 3);
            i += n;
        }
    }
    for (; i < p.end; ++i)
        p.output[i] = contrastLevel(*levels, p.input + i * 3);
}

void powHdrLumThread(const _powHdrLum_threadParams_t &p)
{
    if (p.end > p.start)
        prefaultPages(p.output + p.start, size_t(p.end - p.start) * sizeof(quint16), true);
    std::unique_ptr<powerLevels_t> own;
    const powerLevels_t *levels = p.levels;
    if (!levels || levels->exponent() != p.exponent) {
        own.reset(new powerLevels_t(p.exponent, 0));
        levels = own.get();
    }
    for (qint64 i = p.start; i < p.end; ++i) {
        const float *px = p.input + i * 3;
        // quint16(min(1, luminance^e) * 65535)
        p.output[i] = quint16(levels->level(LUMINANCE_R * px[0] + LUMINANCE_G * px[1] + LUMINANCE_B * px[2]));
    }
}

namespace {

// The integer types of a pass: the column differences' counts and sums in
// 16 bits when the window's rows allow it, the window sums in 32 bits when
// no query's integer (at most samples times the widest value window) can
// reach 2^32.
struct passTypes_t
{
    bool wideCounts = false, wideSums = false;
};

passTypes_t passTypesOf(const _localContrast_threadParams_t &p, const passGeometry_t &g)
{
    passTypes_t t;
    const qint64 rows = std::min(2 * g.r + 1, g.GH);
    const qint64 columns = g.panorama ? 2 * g.r + 1 : std::min(2 * g.r + 1, g.GW);
    t.wideCounts = 8 * rows > 32767;
    int widest = 0;
    for (int v = 0; v < LC_LEVELS; ++v) {
        const int w = p.valueWindow[v];
        widest = std::max(widest, std::min(v + w / 2, LC_LEVELS - 1) - std::max(v - w, 0));
    }
    t.wideSums = rows * columns * widest >= (qint64(1) << 32);
    if (codeInUse.load(std::memory_order_relaxed) == localContrastCode_t::plainWide)
        t.wideCounts = t.wideSums = true;
    return t;
}

template <typename Call>
auto withPassTypes(const passTypes_t &t, Call call)
{
    if (!t.wideCounts && !t.wideSums)
        return call(qint16(), quint32());
    if (!t.wideSums)
        return call(qint32(), quint32());
    if (!t.wideCounts)
        return call(qint16(), quint64());
    return call(qint32(), quint64());
}

// Scratch bytes the task of a record needs (0 when it has no columns).
size_t scratchBytesOf(const _localContrast_threadParams_t &p)
{
    const passGeometry_t g = geometryOf(p);
    if (g.ga >= g.gb || !p.valueWindow)
        return 0;
    return withPassTypes(passTypesOf(p, g), [&](auto count, auto sum) {
        return passScratchBytes<decltype(count), decltype(sum)>(g.gb - g.ga - 1);
    });
}

} // namespace

taskResult_t localContrastThread(const _localContrast_threadParams_t &p)
{
    if (!p.input || !p.output || !p.valueWindow || p.width <= 0 || p.height <= 0)
        return taskResult_t::failed;
    // Every value window must leave lo < hi.
    for (int v = 0; v < LC_LEVELS; ++v) {
        if (p.valueWindow[v] < 2)
            return taskResult_t::failed;
    }
    const passGeometry_t g = geometryOf(p);
    if (g.ga >= g.gb)
        return taskResult_t::done;
    const passTypes_t types = passTypesOf(p, g);
    if (!types.wideCounts && !types.wideSums && useAvx2()) {
        const taskResult_t result = avx2Code::slidingPass<qint16, quint32>(p, g);
        // The compiler adds vzeroupper at the AVX2 code's exits only when it
        // optimises (-O2 and above): the plain code that runs next on this
        // thread must not find the upper halves in use.
        clearUpperVectorState();
        return result;
    }
    return withPassTypes(types, [&](auto count, auto sum) {
        return plainCode::slidingPass<decltype(count), decltype(sum)>(p, g);
    });
}

void localContrastUseCode(localContrastCode_t code)
{
    codeInUse.store(code, std::memory_order_relaxed);
}

taskResult_t localContrastThreadReference(const _localContrast_threadParams_t &p)
{
    if (!p.input || !p.output || !p.valueWindow || p.width <= 0 || p.height <= 0)
        return taskResult_t::failed;
    const passGeometry_t g = geometryOf(p);
    std::vector<qint64> count(LC_LEVELS);
    for (int X = g.ga; X < g.gb; ++X) {
        for (int Y = 0; Y < g.GH; ++Y) {
            std::fill(count.begin(), count.end(), 0);
            qint64 samples = 0;
            for (int i = -g.r; i <= g.r; ++i) {
                const int gx = g.column(X + i);
                if (gx < 0)
                    continue;
                for (int j = -g.r; j <= g.r; ++j) {
                    if (Y + j < 0 || Y + j >= g.GH)
                        continue;
                    count[size_t(g.sample(p.input, gx, Y + j))]++;
                    ++samples;
                }
            }
            // The samples below lo in full, those in [lo, hi) by (hi - q) / (hi - lo),
            // summed as integers times (hi - lo).
            plainCode::writeBlock(p, g, X, Y, std::max<qint64>(samples, 1), [&count](int lo, int hi) {
                const qint64 span = hi - lo;
                qint64 sum = 0;
                for (int q = 0; q < lo; ++q)
                    sum += count[size_t(q)] * span;
                for (int q = lo; q < hi; ++q)
                    sum += count[size_t(q)] * (hi - q);
                return double(sum) / double(span);
            });
        }
        if (stopRequested())
            return taskResult_t::cancelled;
    }
    return taskResult_t::done;
}

namespace {

// One per-pixel luminance pass over the HDR image (the local contrast's
// 11-bit luminance, the mask's 16-bit one): ranges handed out as the tasks
// become free, all with the one table of levels.
template <typename Params>
void luminancePass(const float *hdr, qint64 total, quint16 *output, double exponent, int shift,
                   int threads, void (*kernel)(const Params &))
{
    const powerLevels_t levels(exponent, shift, threads);
    parallelRangesBalanced(
        total, threads,
        [&](range_t r) {
            Params p;
            p.start = r.first;
            p.end = r.end;
            p.input = hdr;
            p.output = output;
            p.exponent = exponent;
            p.levels = &levels;
            return p;
        },
        kernel);
}

} // namespace

taskResult_t computeLocalContrastMaps(const float *hdr, int width, int height, double lcCorrection,
                              bool panorama, quint16 *scratch, quint16 *fineMap,
                              quint16 *mediumMap, quint16 *coarseMap, int threads,
                              const std::vector<spareMemory_t> &spare)
{
    if (!hdr || !scratch || !fineMap || !mediumMap || !coarseMap || width <= 0 || height <= 0)
        return taskResult_t::failed;
    debugLog("Local Contrast (panorama mode = %d)...\n", int(panorama));
    debugLog("* preparing...\n");
    const qint64 total = qint64(width) * height;
    luminancePass(hdr, total, scratch, 0.75 * lcCorrection, 5, threads, localContrastPrepareThread);

    const int m = std::min(width, height);
    // The three sweeps are independent: their records go into one queue, so
    // that no task idles at the end of a sweep while the slowest range is
    // still running. A record's setup (its first window, moved down row by
    // row) grows with the radius: the wide sweeps come first, a range per
    // task, and the fine sweep last, in ranges a quarter as wide that fill
    // the tasks' ends. Every task has its own histograms, set up once at the
    // size the largest record needs.
    struct
    {
        int pass;
        bool fine;
        quint16 *out;
        int rangesPerTask;
    } passes[3] = {{1, false, mediumMap, 1}, {3, false, coarseMap, 1}, {2, true, fineMap, BALANCED_RANGES_PER_TASK}};
    std::vector<int> valueWindows[3];
    std::vector<_localContrast_threadParams_t> queue;
    size_t bytes = 0;
    for (int i = 0; i < 3; ++i) {
        const auto &pass = passes[i];
        valueWindows[i].resize(LC_LEVELS);
        localContrastValueWindow(valueWindows[i].data(), pass.fine);
        const int s = localContrastStep(pass.fine, width, height);
        const int gridWidth = (width + s - 1) / s;
        for (const range_t &r : splitRanges(gridWidth, threads * pass.rangesPerTask)) {
            _localContrast_threadParams_t p;
            p.width = width;
            p.height = height;
            p.firstColumn = int(r.first) * s;
            p.lastColumn = int(std::min<qint64>(r.end * s, width));
            p.input = scratch;
            p.output = pass.out;
            p.radius = localContrastRadius(pass.pass, m);
            p.panorama = panorama;
            p.fine = pass.fine;
            p.valueWindow = valueWindows[i].data();
            queue.push_back(p);
            bytes = std::max(bytes, scratchBytesOf(p));
        }
    }
    const int workers = std::max(1, std::min(threads, int(queue.size())));
    std::vector<localContrastScratch_t> histograms(static_cast<size_t>(workers));
    // Each task's block from the spare memory while it lasts (first fit,
    // 64-byte aligned), the rest allocated.
    std::vector<spareMemory_t> left = spare;
    for (localContrastScratch_t &h : histograms) {
        for (spareMemory_t &m : left) {
            unsigned char *begin = static_cast<unsigned char *>(m.data);
            const size_t skip = (64 - reinterpret_cast<uintptr_t>(begin) % 64) % 64;
            if (!begin || m.bytes < skip + bytes)
                continue;
            h.data = begin + skip;
            h.size = bytes;
            m.data = begin + skip + bytes;
            m.bytes -= skip + bytes;
            break;
        }
        h.reserve(bytes);
    }
    // The maps are new memory: their pages are made present a block per task
    // in one call each, cheaper than a fault per page as the passes write.
    const quint16 *maps[3] = {mediumMap, fineMap, coarseMap};
    runRanges(total, threads, [&](range_t r, int) {
        for (const quint16 *map : maps)
            prefaultPages(map + r.first, size_t(r.end - r.first) * sizeof(quint16), true);
    });
    for (const auto &pass : passes)
        debugLog("* step %d (k=%d)...\n", pass.pass, localContrastRadius(pass.pass, m));
    return runBalanced(int(queue.size()), workers, [&](int i, int worker) {
        _localContrast_threadParams_t p = queue[size_t(i)];
        p.scratch = &histograms[size_t(worker)];
        return localContrastThread(p);
    });
}

taskResult_t computeMaskLuminance(const float *hdr, int width, int height, quint16 *scratch,
                          quint16 *maskMap, int threads)
{
    if (!hdr || !scratch || !maskMap || width <= 0 || height <= 0)
        return taskResult_t::failed;
    debugLog("Mask...\n");
    luminancePass(hdr, qint64(width) * height, maskMap, 2.0 / 3.0, 0, threads, powHdrLumThread);

    // Range weights exp(-i / 65535 / (2 x 0.2^2)), spatial sigma 10 (2 sigma^2 = 200).
    std::vector<double> range(SAMPLE_TABLE_SIZE);
    buildRangeWeights(0.2, range.data());
    std::vector<double> byDistance(SAMPLE_TABLE_SIZE);
    buildRangeByDistance(range.data(), byDistance.data());
    double spatial[FILTER_WEIGHT_TAPS];
    const int radius = buildSpatialWeights(10.0, MASK_LUMINANCE_WEIGHT_CUTOFF, spatial);
    _bilateral_threadParams_t common{};
    common.width = width;
    common.height = height;
    common.opacity = 1.0;
    common.spatialWeights = spatial;
    common.radius = radius;
    common.rangeWeights = range.data();
    common.rangeByDistance = byDistance.data();
    for (int pass = 0; pass < 2; ++pass) {
        const bool vertical = pass == 1;
        const taskResult_t result = parallelRangesBalanced(vertical ? width : height, threads,
                               [&](range_t r) {
                                   _bilateral_threadParams_t p = common;
                                   p.vertical = vertical;
                                   p.input = vertical ? scratch : maskMap;
                                   p.output = vertical ? maskMap : scratch;
                                   p.first = int(r.first);
                                   p.end = int(r.end);
                                   return p;
                               },
                               bilateralGrayThread);
        if (result != taskResult_t::done)
            return result;
    }
    return taskResult_t::done;
}
