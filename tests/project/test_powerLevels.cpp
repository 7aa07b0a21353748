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

// The starts searched on several tasks are those searched on one.
TEST(powerLevels, tasksFindTheSameStarts)
{
    const powerLevels_t one(2.0 / 3.0, 0, 1), eight(2.0 / 3.0, 0, 8);
    for (int k = 1; k <= 65535; ++k)
        ASSERT_EQ(one.startOf(k), eight.startOf(k)) << k;
}
