// The table of quantised powers the luminance passes look their levels up in:
// every input must get the level the pow formula gives.
#include "project/powerLevels.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

struct powerCase
{
    double exponent;
    int shift;
    int levelStride; // the starts whose neighbourhoods are swept (every n-th)
};

// The local contrast's exponents (0.75 times the correction, 0.5 to 1) and
// the mask's, plus exponents above one and a small one.
const powerCase tabulatedCases[] = {
    {0.75, 5, 1}, {0.375, 5, 1}, {0.6, 5, 1}, {0.7425, 5, 1}, {2.0 / 3.0, 0, 7},
    {1.0, 5, 1},  {2.2, 5, 1},   {7.5, 0, 61}, {0.05, 5, 1},
};

double ulpsAway(double x, long n)
{
    const double towards = n < 0 ? 0.0 : std::numeric_limits<double>::infinity();
    for (long i = 0; i < std::labs(n); ++i)
        x = std::nextafter(x, towards);
    return x;
}

} // namespace

// Around every start (the guard's edges and a little beyond, ulp by ulp),
// between starts and over the whole range of inputs the table gives the
// formula's level.
TEST(powerLevels, tableGivesTheFormulasLevelEverywhere)
{
    for (const powerCase &c : tabulatedCases) {
        SCOPED_TRACE(testing::Message() << "exponent " << c.exponent << " shift " << c.shift);
        const powerLevels_t levels(c.exponent, c.shift, 4);
        ASSERT_TRUE(levels.tabulated());
        const int top = 65535 >> c.shift;
        const long reach = long(levels.guardUlps()) + 4;
        int wrong = 0;
        auto check = [&](double x) {
            if (levels.level(x) != levels.formula(x) && ++wrong <= 10)
                ADD_FAILURE() << "x " << x << ": " << levels.level(x) << " instead of " << levels.formula(x);
        };
        for (int k = 1; k <= top; k += c.levelStride) {
            const double start = levels.startOf(k);
            // The start found is where the formula turns to level k.
            ASSERT_GE(levels.formula(start), k);
            ASSERT_LT(levels.formula(std::nextafter(start, 0.0)), k);
            double x = ulpsAway(start, -reach);
            for (long i = -reach; i <= reach; ++i, x = std::nextafter(x, 2.0))
                check(x);
            if (k < top)
                check(0.5 * (start + levels.startOf(k + 1)));
        }
        // A logarithmic sweep from far below the first start to above one.
        for (double x = 1e-30; x < 4.0; x *= 1.0003)
            check(x);
        EXPECT_EQ(wrong, 0);
    }
}

// Zero, negative, subnormal, infinite and NaN inputs, inputs at and above
// one, and exponents the table does not cover.
TEST(powerLevels, specialInputsAndExponents)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inputs[] = {0.0,  -0.0,    -1e-300, -0.5,    -1.0,     -inf,   nan,
                             4.9e-324, DBL_MIN, 1e-200, 0.999999, 1.0,  1.0000001, 3.0,
                             DBL_MAX, inf};
    const struct
    {
        double exponent;
        int shift;
        bool tabulated;
    } cases[] = {
        {0.75, 5, true},   {2.0 / 3.0, 0, true}, {2.0, 5, true}, // pow(-x, 2) > 0
        {0.001, 5, false}, {100.0, 0, false},    {0.0, 5, false}, {-0.5, 5, false},
        {nan, 0, false},   {inf, 5, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "exponent " << c.exponent << " shift " << c.shift);
        const powerLevels_t levels(c.exponent, c.shift);
        EXPECT_EQ(levels.tabulated(), c.tabulated);
        for (double x : inputs)
            EXPECT_EQ(levels.level(x), levels.formula(x)) << "x " << x;
    }
    // The formula itself at its ends.
    const powerLevels_t lc(0.75, 5), mask(2.0 / 3.0, 0);
    EXPECT_EQ(lc.formula(0.0), 0);
    EXPECT_EQ(lc.formula(1.0), 2047);
    EXPECT_EQ(lc.formula(nan), 0);
    EXPECT_EQ(mask.formula(-0.25), 0);
    EXPECT_EQ(mask.formula(1.0), 65535);
    EXPECT_EQ(mask.formula(inf), 65535);
}

namespace {

// The level lookup()'s even buckets give x (0 <= x <= +inf) as the vector
// code reads them, or -1 where they leave it to level().
int evenBucketLevel(const powerLevels_t::lookup_t &t, double x)
{
    const uint64_t v = powerLevels_t::bitsOf(x) >> (t.shift - powerLevels_t::CELL_BITS);
    const int64_t i = std::min<int64_t>(std::max<int64_t>(int64_t(v >> powerLevels_t::CELL_BITS) - t.base + 1, 0),
                                        int64_t(t.count) + 1);
    const uint32_t entry = t.buckets[i], cell = uint32_t(v % powerLevels_t::CELLS);
    const uint32_t c0 = (entry >> 16) & 0xff, c1 = entry >> 24;
    if (cell >= c0 && cell <= c1)
        return -1;
    return int(entry & 0xffff) + (cell > c1);
}

} // namespace

// The even buckets the vector code looks levels up in give level()'s level
// wherever they decide: at the edges of the cells around every start, at
// the table's ends and along a sweep, over the local contrast's exponents;
// and they leave few inputs to level().
TEST(powerLevels, evenBucketsGiveTheLevels)
{
    for (double exponent : {0.375, 0.45, 0.6, 0.75, 0.9, 1.125, 1.5}) {
        SCOPED_TRACE(testing::Message() << "exponent " << exponent);
        const powerLevels_t levels(exponent, 5, 4);
        const powerLevels_t::lookup_t t = levels.lookup();
        ASSERT_NE(t.buckets, nullptr);
        int wrong = 0;
        long decided = 0, asked = 0;
        auto check = [&](double x) {
            const int level = evenBucketLevel(t, x);
            if (level < 0) {
                ++asked;
                return;
            }
            ++decided;
            if (level != levels.level(x) && ++wrong <= 10)
                ADD_FAILURE() << "x " << x << ": " << level << " instead of " << levels.level(x);
        };
        // The first and last input of the cells next to and at the ends of
        // each bucket's cells left to level().
        const int cellShift = t.shift - powerLevels_t::CELL_BITS;
        for (uint32_t i = 1; i <= t.count; ++i) {
            const uint32_t entry = t.buckets[i];
            const int c0 = (entry >> 16) & 0xff, c1 = entry >> 24;
            const uint64_t first = uint64_t(t.base + i - 1) << t.shift;
            for (int c : {0, c0 - 1, c0, c1, c1 + 1, int(powerLevels_t::CELLS) - 1}) {
                if (c < 0 || c >= int(powerLevels_t::CELLS))
                    continue;
                check(powerLevels_t::ofBits(first + (uint64_t(c) << cellShift)));
                check(powerLevels_t::ofBits(first + (uint64_t(c + 1) << cellShift) - 1));
            }
        }
        const long atEdges = decided;
        for (double x : {0.0, 4.9e-324, DBL_MIN, 1e-300, 0.999999, 1.0, 3.0, DBL_MAX,
                         std::numeric_limits<double>::infinity()})
            check(x);
        decided = asked = 0;
        for (double x = 1e-30; x < 4.0; x *= 1.0001)
            check(x);
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(atEdges, 0);
        // Cells left to level() lie around starts: a small share of inputs.
        EXPECT_LT(asked * 50, decided);
    }
}

// The starts searched on several tasks are those searched on one.
TEST(powerLevels, tasksFindTheSameStarts)
{
    const powerLevels_t one(2.0 / 3.0, 0, 1), eight(2.0 / 3.0, 0, 8);
    for (int k = 1; k <= 65535; ++k)
        ASSERT_EQ(one.startOf(k), eight.startOf(k)) << k;
}
