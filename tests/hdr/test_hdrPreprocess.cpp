// Normalising curve and statistics, LDR conversion and the wavelet noise filter.

#include "app/sharedFlags.h"
#include "hdr/hdrPreprocess.h"
#include "platform/vectorState.h"
#include "testSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

// Runs the curve kernel over the whole image as one range and returns its bin counts. The kernel
// writes its result back into `image`, so callers that still need the raw samples must keep a
// copy. The counts are widened to 64 bits, the type that `exposureCorrection` is given below.
std::vector<qint64> histogramOf(std::vector<float> &image, float mn, float mx, int method)
{
    std::vector<int> h(HDR_HISTOGRAM_BINS);
    _applyResponseCurve_threadParams_t p;
    p.histogram = h.data();
    p.image = image.data();
    p.minimum = mn;
    p.maximum = mx;
    p.method = method;
    p.first = 0;
    // The range is counted in pixels, not floats, so 300 samples give an end of 100.
    p.end = qint64(image.size() / 3);
    applyResponseCurveThread(p);
    return std::vector<qint64>(h.begin(), h.end());
}

// For non-negative floats the bit pattern, read as an integer, grows by exactly one from each
// float to the next. The tests rely on this both to walk through neighbouring floats and to
// measure errors in float steps.
qint32 bitsOf(float f)
{
    qint32 b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

float floatOf(qint32 b)
{
    float f;
    std::memcpy(&f, &b, sizeof f);
    return f;
}

// Distance in float steps between two finite non-negative floats.
qint64 stepsApart(float a, float b)
{
    // The subtraction is done in 64 bits so that it cannot overflow. A result of -0.0f has only
    // the sign bit set and therefore counts as about two thousand million steps from 0.0f, which
    // makes a wrong sign of zero fail the tests.
    return std::abs(qint64(bitsOf(a)) - qint64(bitsOf(b)));
}

float clampUnit(float x)
{
    // The comparison is written so that NaN fails it and becomes 0, as do negative values and
    // -0.0f; infinity becomes 1.
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

// The curves as single-precision chains, with the given logarithm and
// exponential: the maths library's, or the nearest floats to the exact values.
struct floatMaths_t {
    float (*log)(float);
    float (*exp)(float);
};
const floatMaths_t libraryMaths = {[](float v) { return std::log(v); }, [](float v) { return std::exp(v); }};
// The value is worked out in long double and rounded to float at the end, so the result does not
// depend on the quality of the library's float versions.
const floatMaths_t nearestMaths = {[](float v) { return float(std::log((long double)v)); },
                                   [](float v) { return float(std::exp((long double)v)); }};

// Powers are formed as exp(p * log x). Method 0 gives 1.5385 x^0.6 - 0.5385 x^1.3, which is 1 at x
// = 1; for x = 0.25 it is 1.5385 * 0.4353 - 0.5385 * 0.1649, about 0.581. Other methods get
// x^1.35, so the caller has to handle method 2, which only clamps, by itself.
float chainCurve(float x, int method, const floatMaths_t &m)
{
    x = clampUnit(x);
    // Both ends return before the logarithm: log(0) is minus infinity, and 1 must come out as
    // exactly 1 rather than as a rounded difference of two powers.
    if (!(x > 0.0f))
        return 0.0f;
    if (x >= 1.0f)
        return 1.0f;
    const float l = m.log(x);
    if (method == 0)
        return clampUnit(1.5385f * m.exp(0.6f * l) - 0.5385f * m.exp(1.3f * l));
    return clampUnit(m.exp(1.35f * l));
}

// Every float of a few stretches (the denormals' start, around 1e-3, the last
// tenth below 1) and a spread over the whole range (0, 1), ascending.
std::vector<float> curveSweep()
{
    std::vector<qint32> bits;
    // Appends the bit patterns from `from` up to but not including `to`, so the last stretch stops
    // at the float just below 1.
    auto every = [&](qint32 from, qint32 to) {
        for (qint32 b = from; b < to; b++)
            bits.push_back(b);
    };
    every(1, 1 << 18);
    every(bitsOf(1e-3f), bitsOf(1.1e-3f));
    every(bitsOf(0.9f), bitsOf(1.0f));
    // A step of 173 patterns spreads about six million samples evenly over the bit patterns, so
    // each power of two gets the same share, however small its values are.
    for (qint32 b = 1; b < bitsOf(1.0f); b += 173)
        bits.push_back(b);
    // The strided samples overlap the dense stretches, so duplicates are removed. The ascending
    // order matters beyond that: the test for falls in the curve reads the results as a rising
    // sequence and takes the first one as the smallest denormal.
    std::sort(bits.begin(), bits.end());
    bits.erase(std::unique(bits.begin(), bits.end()), bits.end());
    std::vector<float> x(bits.size());
    std::transform(bits.begin(), bits.end(), x.begin(), floatOf);
    return x;
}

// The curve through the preprocessing kernel with range 0..1 (so x is the
// sample itself), in ranges of the given length.
std::vector<float> curveThroughKernel(const std::vector<float> &x, int method, qint64 rangePixels,
                                      std::vector<qint64> *histogram = nullptr)
{
    std::vector<float> image = x;
    // The kernel works on whole pixels of three samples, so the length is rounded up and padded
    // with zeros: 600001 samples become 600003, or 200001 pixels. The padding is cut off again
    // before returning, but it does take part in the histogram.
    image.resize((x.size() + 2) / 3 * 3, 0.0f);
    const qint64 pixels = qint64(image.size() / 3);
    std::vector<int> h(HDR_HISTOGRAM_BINS);
    if (histogram)
        histogram->assign(HDR_HISTOGRAM_BINS, 0);
    // One histogram buffer serves all ranges and is not cleared here, so the sum below is right
    // only if the kernel starts its counts afresh on each call. Callers pass the sample count as
    // the range length to get a single range, since it is at least the pixel count.
    for (qint64 first = 0; first < pixels; first += rangePixels) {
        _applyResponseCurve_threadParams_t p;
        p.histogram = h.data();
        p.image = image.data();
        p.minimum = 0.0f;
        p.maximum = 1.0f;
        p.method = method;
        p.first = first;
        p.end = std::min(pixels, first + rangePixels);
        applyResponseCurveThread(p);
        if (histogram)
            for (int k = 0; k < HDR_HISTOGRAM_BINS; k++)
                (*histogram)[size_t(k)] += h[size_t(k)];
    }
    image.resize(x.size());
    return image;
}

} // namespace

TEST(hdrPreprocess, curvesFollowTheSinglePrecisionChain)
{
    const std::vector<float> x = curveSweep();
    for (int method : {0, 1}) {
        SCOPED_TRACE(method == 0 ? "True HDR" : "Smart Merge");
        const std::vector<float> y = curveThroughKernel(x, method, qint64(x.size()));
        qint64 worst = 0, libraryOff = 0;
        for (size_t i = 0; i < x.size(); i++) {
            const qint64 off = stepsApart(y[i], chainCurve(x[i], method, libraryMaths));
            // One float step of difference from the library chain is accepted at once; only larger
            // differences go on to the stricter checks.
            if (off <= 1)
                continue;
            // Only where the library's float logarithm or exponential is not
            // the nearest float: then the chain with the nearest ones is met.
            ++libraryOff;
            const float nearest = chainCurve(x[i], method, nearestMaths);
            // The exception holds only if the two reference chains really differ at this x. If
            // they agree, the library is not to blame and the kernel's error counts as a failure.
            ASSERT_NE(chainCurve(x[i], method, libraryMaths), nearest) << "x = " << x[i] << " off by " << off;
            const qint64 nearestOff = stepsApart(y[i], chainCurve(x[i], method, nearestMaths));
            ASSERT_LE(nearestOff, 1) << "x = " << x[i];
            worst = std::max(worst, nearestOff);
        }
        EXPECT_LE(worst, 1);
        // Caps the exceptions below one sample in a thousand, so that a kernel with a widespread
        // error cannot pass by way of them.
        EXPECT_LT(libraryOff, qint64(x.size() / 1000));
    }
}

TEST(hdrPreprocess, curvesMeetSpecialValues)
{
    const float denormalMax = floatOf(0x007fffff);
    const float belowOne = std::nextafter(1.0f, 0.0f);
    // Fifteen values fill five pixels exactly, so no padding is added, and special values share
    // pixels with ordinary ones.
    const std::vector<float> x = {0.0f, -0.0f, -1.0f, -std::numeric_limits<float>::infinity(),
                                  std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  1.0f, 2.0f, belowOne, std::nextafter(belowOne, 0.0f),
                                  std::numeric_limits<float>::denorm_min(), denormalMax,
                                  std::numeric_limits<float>::min(), 0.5f, 0.25f};
    for (int method : {0, 1, 2}) {
        SCOPED_TRACE(method);
        const std::vector<float> y = curveThroughKernel(x, method, qint64(x.size()));
        for (size_t i = 0; i < x.size(); i++) {
            const float expect = method == 2 ? clampUnit(x[i]) : chainCurve(x[i], method, libraryMaths);
            EXPECT_LE(stepsApart(y[i], expect), 1) << "x = " << x[i] << ": " << y[i] << " for " << expect;
            // NaN fails both comparisons, so this also catches a NaN that got through the curve.
            EXPECT_TRUE(y[i] >= 0.0f && y[i] <= 1.0f) << "x = " << x[i];
        }
    }
}

// Largest fall below the highest value so far, in float steps, of y over
// ascending inputs.
qint64 largestFall(const std::vector<float> &y)
{
    // Each value is compared with the highest so far, not with its predecessor, so a slow drift of
    // several one-step falls adds up instead of passing as falls of one step.
    qint64 fall = 0;
    float highest = 0.0f;
    for (const float v : y) {
        if (v < highest)
            fall = std::max(fall, stepsApart(v, highest));
        highest = std::max(highest, v);
    }
    return fall;
}

// The Smart Merge curve rises with x. The True HDR chain is the difference of
// two separately rounded powers: where the second steps up while the first does
// not, it falls by a float step or two; the kernel may fall no further than the
// chain itself does.
TEST(hdrPreprocess, curvesRiseOverTheSweep)
{
    const std::vector<float> x = curveSweep();
    for (int method : {1, 0}) {
        SCOPED_TRACE(method);
        const std::vector<float> y = curveThroughKernel(x, method, qint64(x.size()));
        std::vector<float> chain(x.size());
        // The reference uses the nearest-float maths, so irregularities of the library's own
        // functions do not loosen the limit set for the kernel.
        for (size_t i = 0; i < x.size(); i++)
            chain[i] = chainCurve(x[i], method, nearestMaths);
        const qint64 chainFall = largestFall(chain);
        if (method == 1) {
            EXPECT_EQ(chainFall, 0);
        }
        EXPECT_LE(chainFall, 3);
        EXPECT_LE(largestFall(y), chainFall);
        EXPECT_LT(y.front(), 1e-20f);   // the smallest denormal
        EXPECT_GT(y.back(), 0.99f);
    }
}

TEST(hdrPreprocess, curveVectorWidthsAndRangesAgree)
{
    // Without AVX2 there is no wide result to compare the plain one with.
    if (!avx2KernelsEnabled())
        GTEST_SKIP() << "no AVX2";
    std::vector<float> x = curveSweep();
    x.resize(600001);   // a pixel count that fills no block exactly
    for (int method : {0, 1}) {
        SCOPED_TRACE(method);
        std::vector<qint64> histogramWide, histogram;
        const std::vector<float> wide = curveThroughKernel(x, method, qint64(x.size()), &histogramWide);
        // This switch is global and stays on until it is turned off after the loop. The checks in
        // between are EXPECTs, which carry on after a failure; an ASSERT would leave the function
        // with the switch still set and affect later tests.
        forcePlainVectorKernels(true);
        // The lengths cut the image at different places, down to one pixel at a time, because
        // neither the samples nor the summed histogram may depend on how the work is split.
        for (const qint64 rangePixels : {qint64(x.size()), qint64(1), qint64(7), qint64(255), qint64(1001)}) {
            SCOPED_TRACE(rangePixels);
            const std::vector<float> plain = curveThroughKernel(x, method, rangePixels, &histogram);
            // Comparing bytes demands identical bits, which is stricter than comparing floats,
            // where 0.0f equals -0.0f.
            EXPECT_EQ(std::memcmp(plain.data(), wide.data(), x.size() * sizeof(float)), 0);
            EXPECT_EQ(histogram, histogramWide);
        }
        forcePlainVectorKernels(false);
    }
}

// The histogram counts each pixel's luminance of its curved samples.
TEST(hdrPreprocess, curveHistogramCountsTheCurvedLuminance)
{
    std::mt19937 rng(11);
    // The samples reach beyond the range 0 to 3 on both sides, so clamping is exercised as well.
    std::uniform_real_distribution<float> u(-0.2f, 3.2f);
    std::vector<float> img(3 * 5000);
    for (float &v : img)
        v = u(rng);
    for (int method : {0, 1, 2}) {
        std::vector<float> curved = img;
        const std::vector<qint64> h = histogramOf(curved, 0.0f, 3.0f, method);
        std::vector<qint64> expect(HDR_HISTOGRAM_BINS, 0);
        for (size_t i = 0; i < curved.size(); i += 3) {
            // The weights add up to 1, so a white pixel has luminance 1 and lands in the last bin.
            // The clamp keeps a sum that rounds slightly above 1 from indexing past the end.
            const float l = clampUnit(0.3086f * curved[i] + 0.6094f * curved[i + 1] + 0.082f * curved[i + 2]);
            expect[size_t(int(float(HDR_HISTOGRAM_BINS - 1) * l))]++;
        }
        EXPECT_EQ(h, expect) << "method " << method;
    }
}

TEST(hdrPreprocess, curvesNormaliseToTheUnitRange)
{
    struct caseRow {
        int method;
        float in;
        float expect;
    };
    // Range 0..4: x = in / 4.
    const caseRow cases[] = {
        {0, 0.0f, 0.0f},
        {0, 4.0f, 1.0f},
        {0, 1.0f, float(1.5385 * std::pow(0.25, 0.6) - 0.5385 * std::pow(0.25, 1.3))},
        {1, 2.0f, float(std::pow(0.5, 1.35))},
        {2, 3.0f, 0.75f},
    };
    for (const caseRow &c : cases) {
        // A single pixel holds both ends of the range and the value under test as its third
        // sample. With method 1, for example, 2 becomes 0.5 and then 0.5^1.35, about 0.392.
        std::vector<float> img = {0.0f, 4.0f, c.in};
        histogramOf(img, 0.0f, 4.0f, c.method);
        EXPECT_NEAR(img[2], c.expect, 1e-5) << "method " << c.method << " value " << c.in;
    }
}

TEST(hdrPreprocess, flatImageKeepsTheNeutralExponent)
{
    // Minimum and maximum are equal here, so normalising has a range of zero width. All 100 pixels
    // are expected in bin 0, with the exponent left at 1 and the median at its lower limit of
    // 0.001.
    std::vector<float> img(300, 0.5f);
    const std::vector<qint64> h = histogramOf(img, 0.5f, 0.5f, 0);
    EXPECT_EQ(h[0], 100);
    const exposureStatistics_t s = exposureCorrection(h.data(), HDR_HISTOGRAM_BINS, 100);
    EXPECT_EQ(s.lcCorrection, 1.0);
    EXPECT_EQ(s.hdrMedian, 0.001);
}

TEST(hdrPreprocess, darkImageLowersTheExponentStepByStep)
{
    struct caseRow {
        const char *name;
        int loBin, hiBin;   // 10 % of pixels at loBin, the rest at hiBin
        double minP, maxP;
    };
    const caseRow cases[] = {
        // 90 % level at 0.05: p falls until 0.05^p reaches 0.2 (p ~ 0.54), while 10 % stays dark.
        {"dark", 10, 819, 0.53, 0.55},
        // Very dark: p stops at its floor 0.5.
        {"very dark", 1, 16, 0.5, 0.5},
        // Bright 10 % level: no change.
        {"bright shadows", 8000, 1000, 1.0, 1.0},
    };
    for (const caseRow &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<qint64> h(HDR_HISTOGRAM_BINS, 0);
        // The counts add up to the 100 pixels passed on below. In the last row the first bin is
        // the higher one, so 95 pixels end up in bin 1000 and 5 in bin 8000.
        h[size_t(std::min(c.loBin, c.hiBin))] += 5;
        h[size_t(c.loBin)] += 5;
        h[size_t(c.hiBin)] += 90;
        const exposureStatistics_t s = exposureCorrection(h.data(), HDR_HISTOGRAM_BINS, 100);
        EXPECT_GE(s.lcCorrection, c.minP - 1e-9);
        EXPECT_LE(s.lcCorrection, c.maxP + 1e-9);
        EXPECT_GE(s.hdrMedian, 0.001);
        EXPECT_LE(s.hdrMedian, 0.9);
    }
    // With all pixels in one very bright bin, the median is held at its upper limit of 0.9.
    std::vector<qint64> bright(HDR_HISTOGRAM_BINS, 0);
    bright[16383] = 10;
    EXPECT_EQ(exposureCorrection(bright.data(), HDR_HISTOGRAM_BINS, 10).hdrMedian, 0.9);
}

TEST(hdrPreprocess, ldrConversionScalesAndStopsOnBreak)
{
    const int w = 4, h = 3;
    std::vector<quint16> src(size_t(w) * h * 3, 65535);
    src[0] = 0;
    src[1] = 32768;
    std::vector<float> dst(src.size(), -1.0f);
    _LDRenhancementPreprocess_threadParams_t p;
    p.source = src.data();
    p.destination = dst.data();
    p.first = 0;
    p.end = w * h;
    p.width = w;
    EXPECT_EQ(ldrEnhancementPreprocessThread(p), taskResult_t::done);
    EXPECT_EQ(dst[0], 0.0f);
    EXPECT_NEAR(dst[1], 32768 / 65535.0, 1e-6);
    EXPECT_EQ(dst[5], 1.0f);
    // Refilling with -1 lets the check after the cancelled run show that nothing was written. The
    // break flag is global and must be cleared again, or later conversions would stop too.
    std::fill(dst.begin(), dst.end(), -1.0f);
    hdrBreakFlag = true;
    EXPECT_EQ(ldrEnhancementPreprocessThread(p), taskResult_t::cancelled);
    hdrBreakFlag = false;
    EXPECT_EQ(dst[0], -1.0f);
}

// Every 16-bit level through the LDR curve, with both vector widths and rows
// shorter and longer than a block.
TEST(hdrPreprocess, ldrCurveFollowsTheSinglePrecisionChain)
{
    std::vector<quint16> src(65536 * 3);
    // 7919 is odd, so multiplying by it modulo 65536 visits each level once per 65536 samples. The
    // buffer therefore holds each level three times, in scattered order, and the 15 samples
    // skipped at the start occur again later.
    for (size_t i = 0; i < src.size(); i++)
        src[i] = quint16((i * 7919) % 65536);
    auto convert = [&](int width, bool plain) {
        std::vector<float> dst(src.size());
        _LDRenhancementPreprocess_threadParams_t p;
        p.source = src.data();
        p.destination = dst.data();
        // Starting at pixel 5 puts the beginning in the middle of a row; the comparison below
        // accordingly starts at sample 15.
        p.first = 5;
        p.end = 65536;
        p.width = width;
        p.applyCurve = true;
        forcePlainVectorKernels(plain);
        EXPECT_EQ(ldrEnhancementPreprocessThread(p), taskResult_t::done);
        forcePlainVectorKernels(false);
        return dst;
    };
    const std::vector<float> y = convert(4096, false);
    for (size_t i = 15; i < src.size(); i++) {
        // Multiplying by the rounded reciprocal can take the top level slightly past 1, hence the
        // limit.
        const float v = std::min(1.0f, src[i] * (1.0f / 65535.0f));
        const float expect = chainCurve(v, 0, libraryMaths);
        if (stepsApart(y[i], expect) > 1) {
            ASSERT_LE(stepsApart(y[i], chainCurve(v, 0, nearestMaths)), 1) << "level " << src[i];
        }
    }
    // Width 7 leaves a last row of two pixels, since 65536 = 7 * 9362 + 2, while 65536 puts the
    // whole image in one row. The results must match the first conversion exactly.
    for (const int width : {7, 300, 65536}) {
        SCOPED_TRACE(width);
        EXPECT_EQ(convert(width, true), y);
        EXPECT_EQ(convert(width, false), y);
    }
}

TEST(hdrPreprocess, waveletWithoutThresholdRestoresTheChannel)
{
    const int w = 37, h = 23;   // odd sizes, smaller than the largest spacing
    std::vector<float> img(size_t(w) * h * 3);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (float &v : img)
        v = u(rng);
    const std::vector<float> before = img;
    // The planes hold one float per pixel. The scratch size is computed from the height and the
    // same last argument, 4, that is passed to `denoiseChannel`, so the two have to be changed
    // together.
    std::vector<float> p1(size_t(w) * h), p2(size_t(w) * h), scratch(denoiseScratchFloats(h, 4));
    ASSERT_TRUE(denoiseChannel(w, h, 0.0, 1.0, img.data(), p1.data(), p2.data(), scratch.data(), 1, 4));
    // With a threshold of 0 nothing is removed, so the processed channel 1 must add up to its
    // input again. The loop covers all samples, which also checks that channels 0 and 2 are
    // unchanged.
    for (size_t i = 0; i < img.size(); i++)
        EXPECT_NEAR(img[i], before[i], 1e-5);
}

TEST(hdrPreprocess, waveletReducesNoiseAndKeepsTheMean)
{
    const int w = 96, h = 64;
    std::vector<float> img(size_t(w) * h * 3, 0.5f);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (size_t i = 0; i < img.size(); i += 3)
        img[i] += noise(rng);
    // Reads channel 0 of `img` by reference, so the second call measures the filtered data. The
    // variance is the mean square minus the squared mean; rounding can make that slightly
    // negative, so it is limited to 0 before the root.
    auto stats = [&](double *mean, double *sd) {
        double s = 0, s2 = 0;
        for (size_t i = 0; i < img.size(); i += 3) {
            s += img[i];
            s2 += double(img[i]) * img[i];
        }
        const double n = double(w) * h;
        *mean = s / n;
        *sd = std::sqrt(std::max(0.0, s2 / n - *mean * *mean));
    };
    double m0, sd0, m1, sd1;
    stats(&m0, &sd0);
    std::vector<float> p1(size_t(w) * h), p2(size_t(w) * h), scratch(denoiseScratchFloats(h, 3));
    ASSERT_TRUE(denoiseChannel(w, h, 0.1, denoiseSoftness(4), img.data(), p1.data(), p2.data(), scratch.data(), 0, 3));
    stats(&m1, &sd1);
    EXPECT_NEAR(m1, m0, 0.005);
    EXPECT_LT(sd1, sd0 * 0.5);
    // The other channels are untouched.
    EXPECT_EQ(img[1], 0.5f);

    hdrBreakFlag = true;
    EXPECT_FALSE(denoiseChannel(w, h, 0.1, 1.0, img.data(), p1.data(), p2.data(), scratch.data(), 0, 3));
    hdrBreakFlag = false;
}

TEST(hdrPreprocess, softnessTableClampsOutOfRangeSteps)
{
    // Steps run from 1 to 10 with falling values; 0 is treated as 1 and 42 as 10.
    EXPECT_EQ(denoiseSoftness(1), 10.0);
    EXPECT_EQ(denoiseSoftness(10), 0.36);
    EXPECT_EQ(denoiseSoftness(0), 10.0);
    EXPECT_EQ(denoiseSoftness(42), 0.36);
}
