// The vector pow of the tone mapping: within one ulp of std::pow everywhere,
// std::pow's own results where the vector path steps aside, and the same
// bits from the plain and the AVX2 version and whatever the grouping.
#include "platform/vectorState.h"
#include "project/unitPower.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

std::uint64_t bitsOf(double v)
{
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Distance in ulps of two positive finite doubles.
std::uint64_t ulpDistance(double a, double b)
{
    const std::uint64_t x = bitsOf(a), y = bitsOf(b);
    return x > y ? x - y : y - x;
}

// The tone mapping's exponents (shadow 0.3..1, compression around 1/gamma
// and above) and a few beyond them, negative ones included.
const double exponents[] = {0.3, 0.45, 1.0 / 2.2, 0.7425, 0.9, 1.0 / 1.4, 1.4, 2.2, 3.0, 7.5, -0.5, -1.7};

// Inputs: uniform in (0, 1), spread over every binade down to the smallest
// normal, and the doubles next to 1 and next to the slice edges' powers of
// two, where the reductions change.
std::vector<double> sampleInputs(int uniformCount)
{
    std::mt19937_64 random(12345);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> x;
    for (int i = 0; i < uniformCount; ++i)
        x.push_back(unit(random));
    for (int binade = -1022; binade < 0; ++binade) {
        for (int i = 0; i < 64; ++i)
            x.push_back(std::ldexp(1.0 + unit(random), binade));
    }
    double below = 1.0, above = DBL_MIN;
    for (int i = 0; i < 5000; ++i) {
        below = std::nextafter(below, 0.0);
        x.push_back(below);
        x.push_back(above);
        above = std::nextafter(above, 1.0);
    }
    for (int binade = -60; binade < 0; ++binade) {
        x.push_back(std::ldexp(1.0, binade));
        x.push_back(std::nextafter(std::ldexp(1.0, binade), 0.0));
        x.push_back(std::ldexp(0.70703125, binade));
        x.push_back(std::ldexp(1.4140625, binade));
    }
    return x;
}

} // namespace

// Over millions of inputs per exponent no result is more than one ulp from
// std::pow's, and one ulp apart stays rare (std::pow is itself nearly always
// the correctly rounded value); plain and AVX2 agree to the bit.
TEST(unitPower, withinOneUlpOfPowAndSameInBothVersions)
{
    const std::vector<double> x = sampleInputs(1 << 20);
    std::vector<double> plain(x.size()), avx2(x.size());
    for (double e : exponents) {
        SCOPED_TRACE(e);
        const unitPower_t power(e);
        power.applyPlain(x.data(), plain.data(), int(x.size()));
        std::uint64_t worst = 0, differing = 0;
        double worstInput = 0.0;
        for (size_t i = 0; i < x.size(); ++i) {
            const std::uint64_t d = ulpDistance(plain[i], std::pow(x[i], e));
            differing += d != 0;
            if (d > worst) {
                worst = d;
                worstInput = x[i];
            }
        }
        EXPECT_LE(worst, 1u) << "at x = " << worstInput;
        EXPECT_LT(differing, x.size() / 200) << "results one ulp from std::pow";
        if (avx2KernelsEnabled()) {
            power.applyAvx2(x.data(), avx2.data(), int(x.size()));
            EXPECT_EQ(std::memcmp(plain.data(), avx2.data(), x.size() * sizeof(double)), 0);
        }
    }
}

// The inputs whose results the tone mapping relies on to the bit, and those
// the vector path leaves to std::pow, give std::pow's results exactly, in
// the middle of a vector or alone.
TEST(unitPower, specialInputsGivePowsResults)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double inputs[] = {0.0, -0.0, 1.0, nan, DBL_TRUE_MIN, DBL_MIN / 3.0, std::nextafter(DBL_MIN, 0.0),
                             DBL_MIN, 1e-300, 1.5, 2.0, inf, -0.25, -inf};
    const double specialExponents[] = {0.3, 1.0, 2.2, 0.0, -0.5, 700.0, 1e-300};
    const int count = int(sizeof inputs / sizeof inputs[0]);
    for (double e : specialExponents) {
        const unitPower_t power(e);
        std::vector<double> plain(count), avx2(count);
        power.applyPlain(inputs, plain.data(), count);
        if (avx2KernelsEnabled())
            power.applyAvx2(inputs, avx2.data(), count);
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(testing::Message() << "x = " << inputs[i] << ", e = " << e);
            const double expected = std::pow(inputs[i], e);
            if (std::isnan(expected)) {
                EXPECT_TRUE(std::isnan(plain[i]));
                EXPECT_TRUE(std::isnan(power(inputs[i])));
            } else if (inputs[i] >= DBL_MIN && inputs[i] < 1.0 && e != 0.0 && e < 100.0) {
                // In the vector path: within an ulp (exactly for e = 1).
                EXPECT_LE(ulpDistance(plain[i], expected), e == 1.0 ? 0u : 1u);
            } else {
                EXPECT_EQ(bitsOf(plain[i]), bitsOf(expected));
                EXPECT_EQ(bitsOf(power(inputs[i])), bitsOf(expected));
            }
            if (avx2KernelsEnabled()) {
                EXPECT_EQ(bitsOf(avx2[i]), bitsOf(plain[i]));
            }
        }
    }
}

// Results do not depend on where a value falls in a vector or on the count:
// every start and length over a column gives the whole column's bits.
TEST(unitPower, resultsIndependentOfGrouping)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> x(37);
    for (double &v : x)
        v = unit(random);
    x[5] = 0.0;
    x[11] = 1.0;
    x[20] = DBL_MIN / 8.0;
    const unitPower_t power(0.6);
    std::vector<double> whole(x.size());
    power.applyPlain(x.data(), whole.data(), int(x.size()));
    for (int version = 0; version < 2; ++version) {
        if (version == 1 && !avx2KernelsEnabled())
            break;
        for (size_t start = 0; start < 9; ++start) {
            for (size_t length = 1; start + length <= x.size(); ++length) {
                std::vector<double> part(length);
                if (version == 0)
                    power.applyPlain(x.data() + start, part.data(), int(length));
                else
                    power.applyAvx2(x.data() + start, part.data(), int(length));
                ASSERT_EQ(std::memcmp(part.data(), whole.data() + start, length * sizeof(double)), 0)
                    << "version " << version << ", start " << start << ", length " << length;
            }
        }
    }
    // In place, as the tone mapping may use it.
    std::vector<double> inPlace = x;
    power.apply(inPlace.data(), inPlace.data(), int(inPlace.size()));
    EXPECT_EQ(std::memcmp(inPlace.data(), whole.data(), x.size() * sizeof(double)), 0);
}

// Large exponents with x near 1 (finite, moderate results from tiny
// logarithms) stay within an ulp too, whichever path takes them.
TEST(unitPower, largeExponentsNearOne)
{
    const double largeExponents[] = {100.0, 5000.0, 40000.0, -3000.0, 1e6};
    std::vector<double> x;
    for (int i = 1; i <= 4000; ++i)
        x.push_back(1.0 - std::ldexp(double(i), -28));
    std::vector<double> out(x.size());
    for (double e : largeExponents) {
        SCOPED_TRACE(e);
        const unitPower_t power(e);
        power.apply(x.data(), out.data(), int(x.size()));
        std::uint64_t worst = 0;
        for (size_t i = 0; i < x.size(); ++i)
            worst = std::max(worst, ulpDistance(out[i], std::pow(x[i], e)));
        EXPECT_LE(worst, 1u);
    }
}
