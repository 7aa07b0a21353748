#include "app/sharedFlags.h"
#include "platform/vectorState.h"
#include "project/localContrast.h"
#include "project/parallelRanges.h"
#include "project/powerLevels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace {

// Deterministic 11-bit test image: smooth gradients with sharp blocks and
// every level reachable.
std::vector<quint16> patternImage(int w, int h)
{
    std::vector<quint16> img(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int v = (x * 37 + y * 11) % 2048;
            if (((x / 7) + (y / 5)) % 3 == 0)
                v = (v * 13 + 500) % 2048;
            if (x % 17 == 0)
                v = 2047;
            if (y % 19 == 0)
                v = 0;
            img[size_t(y) * w + x] = quint16(v);
        }
    }
    return img;
}

// Uniform noise over the 11 bits: every bin boundary is crossed everywhere.
std::vector<quint16> noiseImage(int w, int h)
{
    std::vector<quint16> img(size_t(w) * h);
    quint32 state = 12345;
    for (quint16 &v : img) {
        state = state * 1664525u + 1013904223u;
        v = quint16(state >> 21);
    }
    return img;
}

struct passCase
{
    const char *name;
    int width, height, radius;
    bool fine, panorama;
    int tasks;
    bool noise = false;
};

class localContrastPass : public ::testing::TestWithParam<passCase>
{
};

// The pass's parameters for the columns [firstColumn, lastColumn) of a case.
_localContrast_threadParams_t passParams(const passCase &c, const std::vector<quint16> &input,
                                         const std::vector<int> &window, int firstColumn, int lastColumn)
{
    _localContrast_threadParams_t p;
    p.width = c.width;
    p.height = c.height;
    p.firstColumn = firstColumn;
    p.lastColumn = lastColumn;
    p.input = input.data();
    p.radius = c.radius;
    p.panorama = c.panorama;
    p.fine = c.fine;
    p.valueWindow = window.data();
    return p;
}

// Runs a test body with the passes on one code, back to the best at the end.
struct codeInUse
{
    explicit codeInUse(localContrastCode_t code) { localContrastUseCode(code); }
    ~codeInUse() { localContrastUseCode(localContrastCode_t::best); }
};

const localContrastCode_t allCodes[] = {localContrastCode_t::best, localContrastCode_t::plain,
                                        localContrastCode_t::plainWide};

} // namespace

// The sliding-histogram pass gives the same map as counting every window, on
// each of its codes.
TEST_P(localContrastPass, matchesDirectCount)
{
    const passCase &c = GetParam();
    const std::vector<quint16> input = c.noise ? noiseImage(c.width, c.height) : patternImage(c.width, c.height);
    std::vector<int> window(LC_LEVELS);
    localContrastValueWindow(window.data(), c.fine);
    const int s = localContrastStep(c.fine, c.width, c.height);
    const int gridWidth = (c.width + s - 1) / s;
    std::vector<quint16> slow(input.size(), 2);
    for (const range_t &r : splitRanges(gridWidth, c.tasks)) {
        _localContrast_threadParams_t p =
            passParams(c, input, window, int(r.first) * s, std::min(int(r.end) * s, c.width));
        p.output = slow.data();
        ASSERT_EQ(localContrastThreadReference(p), taskResult_t::done);
    }
    for (localContrastCode_t code : allCodes) {
        SCOPED_TRACE(testing::Message() << "code " << int(code));
        const codeInUse use(code);
        std::vector<quint16> fast(input.size(), 1);
        for (const range_t &r : splitRanges(gridWidth, c.tasks)) {
            _localContrast_threadParams_t p =
                passParams(c, input, window, int(r.first) * s, std::min(int(r.end) * s, c.width));
            p.output = fast.data();
            ASSERT_EQ(localContrastThread(p), taskResult_t::done);
        }
        // Both sum exact integers: the same map to the unit.
        size_t differing = 0;
        for (size_t i = 0; i < input.size(); ++i)
            differing += fast[i] != slow[i];
        EXPECT_EQ(differing, 0u) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    localContrast, localContrastPass,
    ::testing::Values(passCase{"fineStep1", 61, 47, 8, true, false, 3},
                      passCase{"mediumStep2", 75, 58, 10, false, false, 2},
                      passCase{"oddSizesStep2", 53, 41, 20, false, false, 4},
                      passCase{"radiusLargerThanImage", 33, 29, 80, false, false, 2},
                      passCase{"panoramaWrap", 64, 40, 12, false, true, 3},
                      passCase{"panoramaFine", 45, 30, 8, true, true, 5},
                      // The window wraps round the whole panorama: columns count twice.
                      passCase{"panoramaWindowWiderThanImage", 20, 26, 14, false, true, 2},
                      passCase{"singleTask", 40, 90, 14, true, false, 1},
                      // Fewer grid rows than half a sweep, and one more than a sweep.
                      passCase{"fewerRowsThanASweep", 40, 5, 10, false, false, 2},
                      passCase{"oneRowOverASweep", 36, 18, 6, false, false, 2},
                      // Tasks of one grid column each: no column moves right.
                      passCase{"oneColumnTasks", 24, 30, 8, false, false, 12},
                      passCase{"tallNoise", 30, 203, 30, false, false, 3, true},
                      passCase{"noiseStep1", 50, 44, 8, true, false, 2, true},
                      // Long rows under a small window: many levels go unread
                      // for more columns than the window holds.
                      passCase{"longRowsSmallWindow", 301, 37, 6, false, false, 2}),
    [](const ::testing::TestParamInfo<passCase> &info) { return std::string(info.param.name); });

// The driver hands every pass of a task the same histograms: what a larger
// pass (or a different image) left in them must not leak into the next one.
TEST(localContrast, scratchKeptFromPassToPassChangesNothing)
{
    const passCase passes[] = {{"large", 75, 58, 30, false, false, 1},
                               {"small", 61, 47, 8, true, false, 1},
                               {"panorama", 64, 40, 12, false, true, 1},
                               {"large again", 75, 58, 20, false, false, 1}};
    localContrastScratch_t kept;
    int round = 0;
    for (const passCase &c : passes) {
        SCOPED_TRACE(c.name);
        std::vector<quint16> input = patternImage(c.width, c.height);
        for (quint16 &v : input)
            v = quint16((v + 97 * round) % 2048);
        ++round;
        std::vector<int> window(LC_LEVELS);
        localContrastValueWindow(window.data(), c.fine);
        std::vector<quint16> fresh(input.size(), 1), reused(input.size(), 2);
        _localContrast_threadParams_t p = passParams(c, input, window, 0, c.width);
        p.output = fresh.data();
        ASSERT_EQ(localContrastThread(p), taskResult_t::done);
        p.output = reused.data();
        p.scratch = &kept;
        ASSERT_EQ(localContrastThread(p), taskResult_t::done);
        EXPECT_EQ(fresh, reused);
    }
}

// The three maps of a larger image on every code and several tasks: the AVX2
// code (where the processor has it) and the plain code with narrow and wide
// counters give the same bytes.
TEST(localContrast, codesGiveTheSameMaps)
{
    const int w = 420, h = 310;
    std::vector<float> hdr(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double base = 0.03 * std::pow(20.0, double(x) / w) * (1.0 + 0.3 * std::sin(x * 0.11 + y * 0.07));
            for (int c = 0; c < 3; ++c)
                hdr[(size_t(y) * w + x) * 3 + c] = float(base * (0.8 + 0.2 * c) * (1.0 + 0.1 * ((x * 7 + y * 13 + c) % 5)));
        }
    }
    std::vector<quint16> maps[3][3];
    for (int k = 0; k < 3; ++k) {
        const codeInUse use(allCodes[k]);
        std::vector<quint16> scratch(size_t(w) * h);
        for (std::vector<quint16> &map : maps[k])
            map.assign(scratch.size(), 0);
        ASSERT_EQ(computeLocalContrastMaps(hdr.data(), w, h, 0.8, false, scratch.data(), maps[k][0].data(),
                                           maps[k][1].data(), maps[k][2].data(), 3),
                  taskResult_t::done);
    }
    for (int k = 1; k < 3; ++k) {
        for (int m = 0; m < 3; ++m)
            EXPECT_EQ(maps[k][m], maps[0][m]) << "code " << k << " map " << m;
    }
}

// The AVX2 code hands its thread back with the upper halves of the vector
// registers unused, in optimised and in unoptimised builds: the plain code
// that runs next on the thread would otherwise wait on them.
TEST(localContrast, passLeavesTheUpperVectorStateClear)
{
    const passCase c{"state", 80, 60, 12, false, false, 1};
    const std::vector<quint16> input = patternImage(c.width, c.height);
    std::vector<int> window(LC_LEVELS);
    localContrastValueWindow(window.data(), false);
    std::vector<quint16> out(input.size());
    _localContrast_threadParams_t p = passParams(c, input, window, 0, c.width);
    p.output = out.data();
    clearUpperVectorState();
    ASSERT_EQ(localContrastThread(p), taskResult_t::done);
    EXPECT_FALSE(upperVectorStateInUse());
}

TEST(localContrast, radiiAndValueWindow)
{
    // Short side 1000: 116, 20 and 356 pixels.
    EXPECT_EQ(localContrastRadius(1, 1000), 116);
    EXPECT_EQ(localContrastRadius(2, 1000), 20);
    EXPECT_EQ(localContrastRadius(3, 1000), 356);
    // Small images keep the minimum radii.
    EXPECT_EQ(localContrastRadius(1, 50), 10);
    EXPECT_EQ(localContrastRadius(2, 50), 8);
    EXPECT_EQ(localContrastRadius(3, 50), 20);
    EXPECT_EQ(localContrastStep(true, 1999, 3000), 1);
    EXPECT_EQ(localContrastStep(true, 2000, 3000), 2);
    EXPECT_EQ(localContrastStep(false, 100, 100), 2);

    int table[LC_LEVELS];
    localContrastValueWindow(table, false);
    EXPECT_EQ(table[0], 80);
    EXPECT_EQ(table[1000], 200);
    EXPECT_EQ(table[1638], 320);
    EXPECT_EQ(table[1639], int(408 * 320 / 409.0));
    EXPECT_EQ(table[2047], 40);
    localContrastValueWindow(table, true);
    EXPECT_EQ(table[1000], 80);
    EXPECT_EQ(table[2000], 40);
}

TEST(localContrast, mapsAreMonotoneOnARamp)
{
    // A horizontal luminance ramp narrow enough to lie inside every window (the
    // smallest radii are 8, 10 and 20 pixels): every pixel sees the same samples,
    // so each map rises with the pixel's own level, from dark to bright.
    const int w = 9, h = 6;
    std::vector<float> hdr(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float v = 0.02f + 0.9f * x / (w - 1);
            for (int c = 0; c < 3; ++c)
                hdr[(size_t(y) * w + x) * 3 + c] = v;
        }
    }
    std::vector<quint16> scratch(size_t(w) * h), fine(scratch.size()), medium(scratch.size()),
        coarse(scratch.size());
    ASSERT_EQ(computeLocalContrastMaps(hdr.data(), w, h, 1.0, false, scratch.data(), fine.data(),
                                       medium.data(), coarse.data(), 4),
              taskResult_t::done);
    for (const std::vector<quint16> *map : {&fine, &medium, &coarse}) {
        for (int y = 0; y < h; ++y) {
            for (int x = 1; x < w; ++x)
                ASSERT_GE((*map)[size_t(y) * w + x], (*map)[size_t(y) * w + x - 1])
                    << "x " << x << " y " << y;
        }
        EXPECT_LT((*map)[0], 10000);
        EXPECT_GT((*map)[size_t(w) - 1], 50000);
    }
    // The prepared luminance: (0.99 Y)^0.75 as 11 bits.
    const double Y = 0.02f * (0.2126729 + 0.7151522 + 0.072175);
    EXPECT_EQ(scratch[0], quint16(quint16(std::min(1.0, std::pow(0.99 * Y, 0.75)) * 65535.0) >> 5));
}

// Both luminance passes give the levels of their pow formulas for every
// pixel: black, negative, NaN and infinite channels, pixels at the black
// limit, values above one and a dense sweep of grey and coloured pixels;
// with their own table, the driver's table, or one of another exponent.
TEST(localContrast, luminancePassesGiveTheFormulasLevels)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> rgb = {0, 0, 0,     -0.0f, 0, 0,    -1, -1, -1,   nan, 0.5f, 0.5f,
                              0.5f, nan, 0,  inf, 1, 1,     1, 1, inf,    -inf, 1, 1,
                              1e-5f, 0, 0,   0, 1e-5f, 0,   3.3e-6f, 3.3e-6f, 3.3e-6f,
                              1, 1, 1,       2, 0.5f, 7,    -0.2f, 0.9f, -0.1f,
                              1e-38f, 1e-38f, 1e-38f,       1.5e-45f, 0, 0};
    for (double v = 1e-12; v < 3.0; v *= 1.00037) {
        const float f = float(v);
        rgb.insert(rgb.end(), {f, f, f, f, 0.5f * f, 0.25f * f, 0.1f * f, f, 2.0f * f});
    }
    const qint64 pixels = qint64(rgb.size() / 3);
    for (double exponent : {0.75, 0.375, 0.6}) {
        SCOPED_TRACE(testing::Message() << "exponent " << exponent);
        std::vector<quint16> expected(static_cast<size_t>(pixels));
        for (qint64 i = 0; i < pixels; ++i) {
            const double R = rgb[size_t(i) * 3], G = rgb[size_t(i) * 3 + 1], B = rgb[size_t(i) * 3 + 2];
            double Y = 0.2126729 * R + 0.7151522 * G + 0.072175 * B;
            const double X = 0.4124564 * R + 0.3575761 * G + 0.1804375 * B;
            const double Z = 0.0193339 * R + 0.119192 * G + 0.9503041 * B;
            if (!(X + Y + Z > 9.999999747378752e-6) || !(Y > 0.0))
                Y = 0.0;
            double v = std::pow(0.99 * Y, exponent);
            if (!(v > 0.0))
                v = 0.0;
            expected[size_t(i)] = quint16(quint16(std::min(v, 1.0) * 65535.0) >> 5);
        }
        const powerLevels_t shared(exponent, 5), other(0.5, 5);
        for (const powerLevels_t *levels : {(const powerLevels_t *)nullptr, &shared, &other}) {
            std::vector<quint16> out(static_cast<size_t>(pixels), 9999);
            _localContrastPrepare_threadParams_t p;
            p.start = 0;
            p.end = pixels;
            p.input = rgb.data();
            p.output = out.data();
            p.exponent = exponent;
            p.levels = levels;
            localContrastPrepareThread(p);
            ASSERT_EQ(out, expected);
        }
    }
    std::vector<quint16> expected(static_cast<size_t>(pixels)), out(static_cast<size_t>(pixels), 9999);
    for (qint64 i = 0; i < pixels; ++i) {
        const float *px = &rgb[size_t(i) * 3];
        double v = std::pow(0.3086 * px[0] + 0.6094 * px[1] + 0.082 * px[2], 2.0 / 3.0);
        if (!(v > 0.0))
            v = 0.0;
        expected[size_t(i)] = quint16(std::min(v, 1.0) * 65535.0);
    }
    _powHdrLum_threadParams_t p;
    p.start = 0;
    p.end = pixels;
    p.input = rgb.data();
    p.output = out.data();
    powHdrLumThread(p);
    EXPECT_EQ(out, expected);
}

// The AVX2 copy of the local contrast's luminance pass gives the plain
// code's levels for every pixel, over the exponents the correction gives
// (0.75 times 0.5 to 2): a table of edge values (black, negative, -0, NaN,
// infinite, subnormal and huge channels, the black limit), grey pixels
// around the inputs where levels start, and a few hundred thousand random
// pixels over 40 stops; on ranges that start and end off the vector width.
TEST(localContrast, vectorLuminancePassGivesThePlainLevels)
{
    if (!avx2KernelsEnabled())
        GTEST_SKIP() << "no AVX2";
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const float edges[] = {0.0f,    -0.0f,    1.0f,     -1.0f,          nan,     -nan,           inf,
                           -inf,    1.5e-45f, -1.5e-45f, 1.17549435e-38f, 1e-30f, 3.3333e-6f,     3.3334e-6f,
                           1e-5f,   0.5f,     0.99f,    1.0101f,        2.0f,    3.4028235e38f, -3.4028235e38f};
    std::vector<float> rgb;
    for (float r : edges)
        for (float g : edges)
            for (float b : edges)
                rgb.insert(rgb.end(), {r, g, b});
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> stops(-36.0, 4.0), tint(0.5, 1.5);
    for (int i = 0; i < 300000; ++i) {
        const double base = std::exp2(stops(rng));
        float px[3];
        for (float &c : px)
            c = float(base * tint(rng));
        // Now and then a channel at zero or below.
        if (i % 97 == 0)
            px[i % 3] = -px[i % 3];
        if (i % 89 == 0)
            px[(i + 1) % 3] = 0.0f;
        rgb.insert(rgb.end(), px, px + 3);
    }
    const double grey = 0.99 * (0.2126729 + 0.7151522 + 0.072175);
    for (double lcCorrection : {0.5, 0.6, 0.8, 1.0, 1.3, 1.7, 2.0}) {
        const double exponent = 0.75 * lcCorrection;
        SCOPED_TRACE(testing::Message() << "exponent " << exponent);
        const powerLevels_t levels(exponent, 5, 4);
        // The vector code runs for these exponents.
        ASSERT_NE(levels.lookup().buckets, nullptr);
        std::vector<float> input = rgb;
        // Grey pixels a few float steps around the starts of the levels.
        for (int k = 1; k <= 2047; k += 3) {
            float f = float(levels.startOf(k) / grey);
            for (int j = 0; j < 4; ++j)
                f = std::nextafter(f, 0.0f);
            for (int j = 0; j < 9; ++j, f = std::nextafter(f, inf))
                input.insert(input.end(), {f, f, f});
        }
        const qint64 pixels = qint64(input.size() / 3);
        for (const qint64 first : {qint64(0), qint64(5)}) {
            std::vector<quint16> out[2];
            for (int plain = 0; plain < 2; ++plain) {
                out[plain].assign(size_t(pixels), 9999);
                _localContrastPrepare_threadParams_t p;
                p.start = first;
                p.end = pixels - first / 2;
                p.input = input.data();
                p.output = out[plain].data();
                p.exponent = exponent;
                p.levels = &levels;
                forcePlainVectorKernels(plain == 1);
                clearUpperVectorState();
                localContrastPrepareThread(p);
                forcePlainVectorKernels(false);
                EXPECT_FALSE(upperVectorStateInUse());
            }
            int wrong = 0;
            for (qint64 i = 0; i < pixels; ++i) {
                if (out[0][size_t(i)] != out[1][size_t(i)] && ++wrong <= 10)
                    ADD_FAILURE() << "pixel " << i << " (" << input[size_t(i) * 3] << ", " << input[size_t(i) * 3 + 1]
                                  << ", " << input[size_t(i) * 3 + 2] << "): " << out[0][size_t(i)] << " instead of "
                                  << out[1][size_t(i)];
            }
            ASSERT_EQ(wrong, 0) << "from " << first;
        }
    }
}

TEST(localContrast, breakStopsThePassAndReportsIt)
{
    const int w = 64, h = 64;
    std::vector<float> hdr(size_t(w) * h * 3, 0.3f);
    std::vector<quint16> a(size_t(w) * h), b(a.size()), c(a.size()), d(a.size());
    breakFlag = true;
    EXPECT_EQ(computeLocalContrastMaps(hdr.data(), w, h, 1.0, false, a.data(), b.data(), c.data(),
                                       d.data(), 2),
              taskResult_t::cancelled);
    breakFlag = false;
    abortBackgroundFlag = true;
    EXPECT_EQ(computeLocalContrastMaps(hdr.data(), w, h, 1.0, false, a.data(), b.data(), c.data(),
                                       d.data(), 2),
              taskResult_t::cancelled);
    abortBackgroundFlag = false;
    EXPECT_EQ(computeLocalContrastMaps(hdr.data(), w, h, 1.0, false, a.data(), b.data(), c.data(),
                                       d.data(), 2),
              taskResult_t::done);
}

TEST(localContrast, maskLuminance)
{
    // A flat image stays flat through the bilateral smoothing: every value is
    // min(1, luminance^(2/3)) as 16 bits; an edge stays an edge.
    const int w = 120, h = 30;
    std::vector<float> hdr(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                hdr[(size_t(y) * w + x) * 3 + c] = x < w / 2 ? 0.125f : 0.9f;
    std::vector<quint16> scratch(size_t(w) * h), mask(scratch.size());
    ASSERT_EQ(computeMaskLuminance(hdr.data(), w, h, scratch.data(), mask.data(), 3), taskResult_t::done);
    const double lum = 0.125f * (0.3086 + 0.6094 + 0.082);
    const int dark = int(std::pow(lum, 2.0 / 3.0) * 65535.0);
    EXPECT_NEAR(mask[size_t(5) * w + 2], dark, 2);
    EXPECT_NEAR(mask[size_t(5) * w + w / 2 - 1], dark, 400);
    EXPECT_GT(mask[size_t(5) * w + w / 2], 55000);

    abortBackgroundFlag = true;
    EXPECT_EQ(computeMaskLuminance(hdr.data(), w, h, scratch.data(), mask.data(), 3), taskResult_t::cancelled);
    abortBackgroundFlag = false;
}
