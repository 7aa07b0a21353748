#include "project/unitPower.h"

#include "platform/vectorState.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>

// x^e = exp(e ln x), every step in double-double precision (a value as the
// unevaluated sum of a double and a much smaller one):
//
// e ln x: x = 2^k z with z in [0.7070, 1.4141); z lies in one of 256 equal
// slices (by its bits) and is multiplied by a 10-bit approximation c of the
// inverse of the slice's centre: z c = 1 + r, |r| < 2^-8.4, with r = ra + rb
// exactly (z split into an upper part of 25 bits and the rest, so that both
// products round nowhere) and ra of at most 26 bits, so that e ra is exact
// as the sum of two products with e's halves. Then
// e ln x = k (e ln2) - e ln c + e ln(1 + r), the first two terms from a
// table made for e (high parts multiples of one power of two, so that their
// sum rounds nowhere), ln(1 + r) = r + r^2 Q(r) by its Taylor series (the
// first term left out, r^8 / 8, is below 2^-70).
//
// exp t: t = n ln2 / 256 + s with n an integer, |s| <= ln2 / 512 (plus a
// little), so exp t = 2^(n / 256) (1 + s + s^2 P(s)), 2^(j / 256) from a
// table as a 26-bit high part (its product with s exact in two halves) and
// the rest, the power 2^m with n = 256 m + j put into the exponent.
//
// No fused multiply-add: the plain version has none, and the two versions
// give the same bits.

namespace {

#define UP_INLINE inline __attribute__((always_inline))

#pragma GCC diagnostic ignored "-Wpsabi"

typedef double v2d __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));
typedef std::uint64_t v2u __attribute__((vector_size(16)));
typedef std::uint64_t v4u __attribute__((vector_size(32)));

// Lane shuffles by constant indices (into a, then b). g++ keeps its own
// builtin (its code stays as it was); clang knows only the vector form.
#if defined(__clang__)
#define UP_SHUFFLE(U, a, ...) __builtin_shufflevector(a, a, __VA_ARGS__)
#define UP_SHUFFLE2(U, a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define UP_SHUFFLE(U, a, ...) __builtin_shuffle(a, U{__VA_ARGS__})
#define UP_SHUFFLE2(U, a, b, ...) __builtin_shuffle(a, b, U{__VA_ARGS__})
#endif

template <class V>
struct upBitsOf;
template <>
struct upBitsOf<v2d>
{
    typedef v2u type;
};
template <>
struct upBitsOf<v4d>
{
    typedef v4u type;
};

template <class V>
constexpr int upLanesOf = int(sizeof(V) / sizeof(double));

template <class V>
UP_INLINE V upSplat(double value)
{
    V v;
    for (int k = 0; k < upLanesOf<V>; ++k)
        v[k] = value;
    return v;
}

template <class U>
UP_INLINE U splatBits(std::uint64_t value)
{
    U v;
    for (std::size_t k = 0; k < sizeof(U) / sizeof(std::uint64_t); ++k)
        v[k] = value;
    return v;
}

// ln2 = LN2 + LN2_LOW to 106 bits.
constexpr double LN2 = 0x1.62e42fefa39efp-1;
constexpr double LN2_LOW = 0x1.abc9e3b39803fp-56;
// ln2 / 256 = STEP_HIGH + STEP_LOW, STEP_HIGH with 35 significant bits (n
// STEP_HIGH is exact for |n| < 2^18).
constexpr double STEP_HIGH = 0x1.62e42fefc0000p-9;
constexpr double STEP_LOW = -0x1.c610ca86c3899p-45;
constexpr double STEPS_PER_UNIT = 0x1.71547652b82fep+8; // 256 / ln2
// Adding it rounds a double below 2^51 to an integer, left in the low bits.
constexpr double ROUNDING_SHIFT = 0x1.8p52;
// 2^27 + 1: the multiplier of Dekker's splitting.
constexpr double SPLITTER = 134217729.0;
// Bits of the lower end of the range of z, 0.70703125: a multiple of 2^44 in
// bits, so that each slice is 2^44 apart and 1.0 starts slice 150.
constexpr std::uint64_t Z_START = 0x3FE6A00000000000ull;
// The exp path stays clear of denormal and infinite results.
constexpr double T_LIMIT = 708.0;

// The 10-bit inverse of the centre of slice i (in bits, which within a
// binade is the middle in value too: no slice straddles 1.0).
double sliceInverse(int i)
{
    const std::uint64_t bits = Z_START + (std::uint64_t(i) << 44) + (std::uint64_t(1) << 43);
    double centre;
    std::memcpy(&centre, &bits, sizeof centre);
    const double inverse = 1.0 / centre;
    const int binade = std::ilogb(inverse);
    return std::ldexp(std::nearbyint(std::ldexp(inverse, 9 - binade)), binade - 9);
}

struct tables_t
{
    // 2^(j / 256) rounded to 26 significant bits, then the rest: 2 j, 2 j + 1.
    alignas(16) double exp[512];

    tables_t()
    {
        for (int i = 0; i < 256; ++i) {
            // long double carries 64 bits: the table's part of the error stays
            // near 2^-64.
            const long double power = std::exp2(static_cast<long double>(i) / 256.0L);
            const double high = std::ldexp(std::nearbyint(std::ldexp(double(power), 25)), -25);
            exp[2 * i] = high;
            exp[2 * i + 1] = double(power - high);
        }
    }
};

const tables_t &tables()
{
    static const tables_t built;
    return built;
}

// Whether every lane of a comparison's result is true (its lanes folded
// together by AND).
UP_INLINE bool allSet(const v2u &mask)
{
    const v2u swapped = UP_SHUFFLE(v2u, mask, 1, 0);
    return (mask & swapped)[0] != 0;
}

UP_INLINE bool allSet(const v4u &mask)
{
    const v4u halves = mask & UP_SHUFFLE(v4u, mask, 2, 3, 0, 1);
    return (halves & UP_SHUFFLE(v4u, halves, 1, 0, 3, 2))[0] != 0;
}

// first[l] = table[2 index[l]], second[l] = table[2 index[l] + 1]: both
// in one load per lane, then two unpacks.
template <class V, class U>
UP_INLINE void gatherPairs(const double *table, const U &index, V &first, V &second)
{
    if constexpr (upLanesOf<V> == 2) {
        v2d a, b;
        std::memcpy(&a, table + 2 * index[0], sizeof a);
        std::memcpy(&b, table + 2 * index[1], sizeof b);
        first = UP_SHUFFLE2(v2u, a, b, 0, 2);
        second = UP_SHUFFLE2(v2u, a, b, 1, 3);
    } else {
        v2d e0, e1, e2, e3;
        std::memcpy(&e0, table + 2 * index[0], sizeof e0);
        std::memcpy(&e1, table + 2 * index[1], sizeof e1);
        std::memcpy(&e2, table + 2 * index[2], sizeof e2);
        std::memcpy(&e3, table + 2 * index[3], sizeof e3);
        // The unpacks work within 128-bit halves: lanes 0 and 2 in a, 1 and 3 in b.
        const v4d a = __builtin_shufflevector(e0, e2, 0, 1, 2, 3);
        const v4d b = __builtin_shufflevector(e1, e3, 0, 1, 2, 3);
        first = UP_SHUFFLE2(v4u, a, b, 0, 4, 2, 6);
        second = UP_SHUFFLE2(v4u, a, b, 1, 5, 3, 7);
    }
}

// The first three of the four doubles of row index[l] of a table: one load
// per lane (two with SSE2), then a transposition.
template <class V, class U>
UP_INLINE void gatherRows(const double *table, const U &index, V &first, V &second, V &third)
{
    if constexpr (upLanesOf<V> == 2) {
        v2d a0, b0, a1, b1;
        std::memcpy(&a0, table + 4 * index[0], sizeof a0);
        std::memcpy(&b0, table + 4 * index[0] + 2, sizeof b0);
        std::memcpy(&a1, table + 4 * index[1], sizeof a1);
        std::memcpy(&b1, table + 4 * index[1] + 2, sizeof b1);
        first = UP_SHUFFLE2(v2u, a0, a1, 0, 2);
        second = UP_SHUFFLE2(v2u, a0, a1, 1, 3);
        third = UP_SHUFFLE2(v2u, b0, b1, 0, 2);
    } else {
        v4d r0, r1, r2, r3;
        std::memcpy(&r0, table + 4 * index[0], sizeof r0);
        std::memcpy(&r1, table + 4 * index[1], sizeof r1);
        std::memcpy(&r2, table + 4 * index[2], sizeof r2);
        std::memcpy(&r3, table + 4 * index[3], sizeof r3);
        const v4d even01 = UP_SHUFFLE2(v4u, r0, r1, 0, 4, 2, 6); // first 0 1, third 0 1
        const v4d odd01 = UP_SHUFFLE2(v4u, r0, r1, 1, 5, 3, 7);  // second 0 1, -
        const v4d even23 = UP_SHUFFLE2(v4u, r2, r3, 0, 4, 2, 6);
        const v4d odd23 = UP_SHUFFLE2(v4u, r2, r3, 1, 5, 3, 7);
        first = UP_SHUFFLE2(v4u, even01, even23, 0, 1, 4, 5);
        second = UP_SHUFFLE2(v4u, odd01, odd23, 0, 1, 4, 5);
        third = UP_SHUFFLE2(v4u, even01, even23, 2, 3, 6, 7);
    }
}

// a = upper + lower, each with at most 26 significant bits.
template <class V>
UP_INLINE void split(const V &a, V &upper, V &lower)
{
    const V t = a * SPLITTER;
    upper = t - (t - a);
    lower = a - upper;
}

} // namespace

struct unitPowerKernels
{
    // x^e for one vector of values that are all in the vector path's range
    // (the other lanes come out meaningless); ok marks the lanes that are.
    template <class V>
    static UP_INLINE V power(const V &x, const unitPower_t &p, const tables_t &tab, typename upBitsOf<V>::type &ok)
    {
        typedef typename upBitsOf<V>::type U;

        // x = 2^k z.
        const U bits = (U)x;
        const U u = bits - Z_START + splatBits<U>(std::uint64_t(1024) << 52);
        const U kField = u >> 52; // k + 1024
        const V k = (V)(kField | splatBits<U>(0x4330000000000000ull)) - upSplat<V>(0x1p52 + 1024.0);
        const U zBits = bits - (kField << 52) + splatBits<U>(std::uint64_t(1024) << 52);
        const U slice = (u >> 44) & splatBits<U>(255);

        V c, logHigh, logLow;
        gatherRows(p.logTable, slice, c, logHigh, logLow);

        // z c - 1 = ra + rb exactly: z's upper 25 bits times c rounds nowhere
        // and lies within a factor 2 of 1; z's lower 28 bits times c too.
        const V zUpper = (V)(zBits & splatBits<U>(~((std::uint64_t(1) << 28) - 1)));
        const V zLower = (V)zBits - zUpper;
        const V ra = zUpper * c - 1.0;
        const V rb = zLower * c;
        const V r = ra + rb;
        const V r2 = r * r;
        // Paired terms rather than Horner's rule: a shorter chain of waits.
        const V q = (-0.5 + r * (1.0 / 3.0)) + r2 * (-0.25 + r * 0.2) + (r2 * r2) * (-1.0 / 6.0 + r * (1.0 / 7.0));

        // t = e ln x = a + e ra + (the small parts), a and e ra exact.
        const V a = k * p.eLn2High + logHigh;
        const V era = ra * p.eHigh;
        const V tHigh = a + era;
        const V tb = tHigh - a;
        const V tError = (a - (tHigh - tb)) + (era - tb);
        const V tLow = tError + (ra * p.eLow + ((k * p.eLn2Low + logLow) + (rb + r2 * q) * p.e));

        // t = n ln2 / 256 + da + db, n = 256 m + j.
        const V shifted = tHigh * STEPS_PER_UNIT + ROUNDING_SHIFT;
        const U n = (U)shifted - splatBits<U>(0x4338000000000000ull);
        const V nd = shifted - ROUNDING_SHIFT;
        const U j = n & splatBits<U>(255);
        const U scaleBits = ((n - j) << 44) + splatBits<U>(std::uint64_t(1023) << 52);

        V high, low;
        gatherPairs(tab.exp, j, high, low);

        const V da = tHigh - nd * STEP_HIGH; // exact
        const V db = tLow - nd * STEP_LOW;
        const V d = da + db;
        const V d2 = d * d;
        // Up to d^5: d^6 / 720 < 2^-66.
        const V poly = d2 * ((0.5 + d * (1.0 / 6.0)) + d2 * (1.0 / 24.0 + d * (1.0 / 120.0)));

        // (high + low) (1 + da + db + poly), high da exact as two products.
        V daUpper, daLower;
        split(da, daUpper, daLower);
        const V product = high * daUpper;
        const V sum = high + product;
        const V sumError = product - (sum - high);
        const V tail = sumError + (high * daLower + (high * (db + poly) + (low + low * (d + poly))));
        const V result = (sum + tail) * (V)scaleBits;

        const V one = upSplat<V>(1.0), limit = upSplat<V>(T_LIMIT);
        ok = (U)((x >= upSplat<V>(DBL_MIN)) & (x < one) & (tHigh >= -limit) & (tHigh <= limit));
        return result;
    }

    template <class V>
    static UP_INLINE void run(const unitPower_t &p, const double *x, double *out, int n)
    {
        typedef typename upBitsOf<V>::type U;
        constexpr int lanes = upLanesOf<V>;
        if (p.e == 1.0) {
            // x^1 is x, NaN included.
            for (int i = 0; i < n; ++i)
                out[i] = x[i];
            return;
        }
        if (!p.vectorPath) {
            for (int i = 0; i < n; ++i)
                out[i] = p.outsideValue(x[i]);
            return;
        }
        const tables_t &tab = tables();
        int i = 0;
        for (; i + lanes <= n; i += lanes) {
            V v;
            std::memcpy(&v, x + i, sizeof v);
            U ok;
            const V result = power<V>(v, p, tab, ok);
            std::memcpy(out + i, &result, sizeof result);
            if (!allSet(ok)) {
                for (int l = 0; l < lanes; ++l) {
                    if (ok[l] == 0)
                        out[i + l] = p.outsideValue(v[l]);
                }
            }
        }
        if (i < n) {
            // The last few values through one padded vector (the padding 0.5
            // is in range, so it costs no library call).
            V v = upSplat<V>(0.5);
            for (int l = 0; i + l < n; ++l)
                v[l] = x[i + l];
            U ok;
            const V result = power<V>(v, p, tab, ok);
            for (int l = 0; i + l < n; ++l)
                out[i + l] = ok[l] == 0 ? p.outsideValue(v[l]) : result[l];
        }
    }
};

unitPower_t::unitPower_t(double exponent)
    : e(exponent)
{
    pow0 = std::pow(0.0, e);
    pow1 = std::pow(1.0, e);
    // Up to |e| = 64 the small parts of e ln x stay below 2^-11 and the
    // reduction for exp holds (beyond, x near 1 could put most of t in its
    // low part); the range test on e ln x does the rest.
    // (x^1 is copied: no tables for it.)
    vectorPath = std::isfinite(e) && e != 0.0 && e != 1.0 && std::fabs(e) <= 64.0;
    if (!vectorPath)
        return;
    split(e, eHigh, eLow);
    // e ln2 to 106 bits: the exact product e LN2 (Dekker) plus e LN2_LOW.
    double ln2Upper, ln2Lower;
    split(LN2, ln2Upper, ln2Lower);
    const double product = e * LN2;
    const double productError = ((eHigh * ln2Upper - product) + eHigh * ln2Lower + eLow * ln2Upper) + eLow * ln2Lower;
    // High parts are multiples of quantum, below 2^(quantumBinade + 42) in
    // size: k e ln2 (|k| < 2^10) and its sum with a table entry round nowhere.
    const int binade = std::ilogb(product) + 1;
    const double quantum = std::ldexp(1.0, binade - 42);
    eLn2High = std::nearbyint(product / quantum) * quantum;
    eLn2Low = (product - eLn2High) + (productError + e * LN2_LOW);
    for (int i = 0; i < 256; ++i) {
        // -e ln c in long double: 64 bits, so near 2^-64 of error relative
        // to |e|.
        const long double exact = -static_cast<long double>(e) * std::log(static_cast<long double>(sliceInverse(i)));
        const long double high = std::nearbyint(exact / quantum) * static_cast<long double>(quantum);
        logTable[4 * i] = sliceInverse(i);
        logTable[4 * i + 1] = double(high);
        logTable[4 * i + 2] = double(exact - high);
    }
}

double unitPower_t::outsideValue(double x) const
{
    // +0 compared bit for bit: -0 goes to pow (same value, kept simple).
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    if (bits == 0)
        return pow0;
    if (x == 1.0)
        return pow1;
    return std::pow(x, e);
}

void unitPower_t::applyPlain(const double *x, double *out, int n) const
{
    unitPowerKernels::run<v2d>(*this, x, out, n);
}

__attribute__((target("avx2"))) void unitPower_t::applyAvx2(const double *x, double *out, int n) const
{
    unitPowerKernels::run<v4d>(*this, x, out, n);
    // Leaves the upper halves unused (platform/vectorState.h).
    _mm256_zeroupper();
}

void unitPower_t::apply(const double *x, double *out, int n) const
{
    if (avx2KernelsEnabled())
        applyAvx2(x, out, n);
    else
        applyPlain(x, out, n);
}

double unitPower_t::operator()(double x) const
{
    double out;
    applyPlain(&x, &out, 1);
    return out;
}

#undef UP_INLINE
#undef UP_SHUFFLE
#undef UP_SHUFFLE2
