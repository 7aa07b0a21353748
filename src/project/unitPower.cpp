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
// ln x: x = 2^k z with z in [0.7070, 1.4141); z lies in one of 256 equal
// slices (by its bits) and is multiplied by a 26-bit approximation c of the
// inverse of the slice's centre, z c = 1 + r with |r| < 2^-9 exactly
// representable as the sum of two doubles (z is split into two halves so
// that both products are exact). Then ln x = k ln2 - ln c + ln(1 + r), with
// ln c from a table (high part a multiple of 2^-42 so that k ln2 - ln c
// rounds nowhere) and ln(1 + r) = r + r^2 Q(r) by its Taylor series (the
// first term left out, r^8 / 8, is below 2^-75).
//
// exp t: t = n ln2 / 256 + s with n an integer, |s| <= ln2 / 512 (plus a
// little), so exp t = 2^(n / 256) (1 + s + s^2 P(s)), 2^(j / 256) from a
// table in double-double, the rest a power of two put into the exponent.
//
// Products whose rounding would matter are made exact by Dekker's splitting
// (two 26-bit halves, four exact partial products), as there is no fused
// multiply-add to lean on in the plain version.

namespace {

#define UP_INLINE inline __attribute__((always_inline))

#pragma GCC diagnostic ignored "-Wpsabi"

typedef double v2d __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));
typedef std::uint64_t v2u __attribute__((vector_size(16)));
typedef std::uint64_t v4u __attribute__((vector_size(32)));

template <class V>
struct bitsOf;
template <>
struct bitsOf<v2d>
{
    typedef v2u type;
};
template <>
struct bitsOf<v4d>
{
    typedef v4u type;
};

template <class V>
constexpr int lanesOf = int(sizeof(V) / sizeof(double));

template <class V>
UP_INLINE V splat(double value)
{
    V v;
    for (int k = 0; k < lanesOf<V>; ++k)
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

// ln2 = LN2_HIGH + LN2_LOW, LN2_HIGH a multiple of 2^-42 (k LN2_HIGH is exact
// for every exponent k of a double).
constexpr double LN2_HIGH = 0x1.62e42fefa3800p-1;
constexpr double LN2_LOW = 0x1.ef35793c76730p-45;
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

struct logEntry_t
{
    double inverse;  // c: 26 significant bits
    double logHigh;  // -ln c rounded to a multiple of 2^-42
    double logLow;   // -ln c - logHigh
};

struct expEntry_t
{
    double high;      // 2^(j / 256) rounded to double
    double highUpper; // high split into two 26-bit halves
    double highLower;
    double low;       // 2^(j / 256) - high
};

struct tables_t
{
    logEntry_t log[256];
    expEntry_t exp[256];

    tables_t()
    {
        for (int i = 0; i < 256; ++i) {
            // The centre of the slice (in bits, which within a binade is the
            // middle in value too: no slice straddles 1.0).
            const std::uint64_t bits = Z_START + (std::uint64_t(i) << 44) + (std::uint64_t(1) << 43);
            double centre;
            std::memcpy(&centre, &bits, sizeof centre);
            const double inverse = 1.0 / centre;
            const int binade = std::ilogb(inverse);
            const double c = std::ldexp(std::nearbyint(std::ldexp(inverse, 25 - binade)), binade - 25);
            // long double carries 64 bits: the table's part of the error stays
            // near 2^-65 (|ln c| < 0.35).
            const long double exact = -std::log(static_cast<long double>(c));
            const long double high = std::nearbyint(exact * 0x1p42L) * 0x1p-42L;
            log[i] = {c, double(high), double(exact - high)};

            const long double power = std::exp2(static_cast<long double>(i) / 256.0L);
            const double h = double(power);
            const double t = h * SPLITTER;
            const double upper = t - (t - h);
            exp[i] = {h, upper, h - upper, double(power - h)};
        }
    }
};

const tables_t &tables()
{
    static const tables_t built;
    return built;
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
    static UP_INLINE V power(const V &x, const unitPower_t &p, const tables_t &tab, typename bitsOf<V>::type &ok)
    {
        typedef typename bitsOf<V>::type U;
        constexpr int lanes = lanesOf<V>;

        // x = 2^k z.
        const U bits = (U)x;
        const U u = bits - Z_START + splatBits<U>(std::uint64_t(1024) << 52);
        const U kField = u >> 52; // k + 1024
        const V k = (V)(kField | splatBits<U>(0x4330000000000000ull)) - splat<V>(0x1p52 + 1024.0);
        const U zBits = bits - (kField << 52) + splatBits<U>(std::uint64_t(1024) << 52);
        const U slice = (u >> 44) & splatBits<U>(255);

        V c, logHigh, logLow;
        for (int l = 0; l < lanes; ++l) {
            const logEntry_t &entry = tab.log[slice[l]];
            c[l] = entry.inverse;
            logHigh[l] = entry.logHigh;
            logLow[l] = entry.logLow;
        }

        // z c - 1 = ra + rb exactly: z's upper 26 bits times c rounds nowhere
        // and lies within a factor 2 of 1; its lower 27 bits times c too.
        const V zUpper = (V)(zBits & splatBits<U>(~((std::uint64_t(1) << 27) - 1)));
        const V zLower = (V)zBits - zUpper;
        const V ra = zUpper * c - 1.0;
        const V rb = zLower * c;
        const V r = ra + rb;
        const V r2 = r * r;
        const V q = -0.5 + r * (1.0 / 3.0 + r * (-0.25 + r * (0.2 + r * (-1.0 / 6.0 + r * (1.0 / 7.0)))));

        // ln x = a + ra + (the small parts), a exact.
        const V a = k * LN2_HIGH + logHigh;
        const V s = a + ra;
        const V sb = s - a;
        const V sError = (a - (s - sb)) + (ra - sb);
        const V lnLow = sError + (rb + (k * LN2_LOW + (logLow + r2 * q)));

        // t = e ln x.
        V sUpper, sLower;
        split(s, sUpper, sLower);
        const V tHigh = s * p.e;
        const V tError = ((sUpper * p.eHigh - tHigh) + sUpper * p.eLow + sLower * p.eHigh) + sLower * p.eLow;
        const V tLow = tError + lnLow * p.e;

        // t = n ln2 / 256 + sa + sb', n = 256 m + j.
        const V shifted = tHigh * STEPS_PER_UNIT + ROUNDING_SHIFT;
        const U n = (U)shifted - splatBits<U>(0x4338000000000000ull);
        const V nd = shifted - ROUNDING_SHIFT;
        const U j = n & splatBits<U>(255);
        const U scaleBits = ((n - j) << 44) + splatBits<U>(std::uint64_t(1023) << 52);

        V high, highUpper, highLower, low;
        for (int l = 0; l < lanes; ++l) {
            const expEntry_t &entry = tab.exp[j[l]];
            high[l] = entry.high;
            highUpper[l] = entry.highUpper;
            highLower[l] = entry.highLower;
            low[l] = entry.low;
        }

        const V da = tHigh - nd * STEP_HIGH; // exact
        const V db = tLow - nd * STEP_LOW;
        const V d = da + db;
        const V poly = d * d * (0.5 + d * (1.0 / 6.0 + d * (1.0 / 24.0 + d * (1.0 / 120.0 + d * (1.0 / 720.0)))));

        // 2^(j/256) (1 + da + db + poly), the product high da exact.
        V daUpper, daLower;
        split(da, daUpper, daLower);
        const V product = high * da;
        const V productError = ((highUpper * daUpper - product) + highUpper * daLower + highLower * daUpper) + highLower * daLower;
        const V sum = high + product;
        const V sumError = product - (sum - high);
        const V tail = sumError + (productError + (high * (db + poly) + low * (1.0 + d)));
        const V result = (sum + tail) * (V)scaleBits;

        const V one = splat<V>(1.0), limit = splat<V>(T_LIMIT);
        ok = (U)((x >= splat<V>(DBL_MIN)) & (x < one) & (tHigh >= -limit) & (tHigh <= limit));
        return result;
    }

    template <class V>
    static UP_INLINE void run(const unitPower_t &p, const double *x, double *out, int n)
    {
        typedef typename bitsOf<V>::type U;
        constexpr int lanes = lanesOf<V>;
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
            for (int l = 0; l < lanes; ++l) {
                if (ok[l] == 0)
                    out[i + l] = p.outsideValue(v[l]);
            }
        }
        if (i < n) {
            // The last few values through one padded vector (the padding 0.5
            // is in range, so it costs no library call).
            V v = splat<V>(0.5);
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
    // |e| up to 2^20 keeps the splitting clear of overflow; the range test on
    // e ln x does the rest.
    vectorPath = std::isfinite(e) && std::fabs(e) <= 0x1p20;
    if (vectorPath)
        split(e, eHigh, eLow);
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
