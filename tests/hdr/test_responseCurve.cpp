// Response-curve recovery on synthetic previews rendered through a known curve.

#include "hdr/responseCurve.h"
#include "project/tableSizes.h"
#include "syntheticBracket.h"
#include "testSupport.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define HEAP_WATCH 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_WATCH 1
#endif
#endif

#ifdef HEAP_WATCH
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
#endif

namespace {

// The largest block this thread takes from the heap while watched: the
// address sanitizer's allocation hook sees every one (other builds cannot
// watch; their tests skip).
thread_local bool heapWatched = false;
thread_local size_t largestBlock = 0;

bool watchHeap()
{
#ifdef HEAP_WATCH
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(
        [](const volatile void *, size_t size) {
            if (heapWatched)
                largestBlock = std::max(largestBlock, size);
        },
        [](const volatile void *) {}) != 0;
    return installed;
#else
    return false;
#endif
}

// Previews of one scene at the given EVs with ghost tables and a standard response.
struct recoveryFixture {
    int width, height;
    std::vector<std::vector<quint16>> previews;
    std::vector<const quint16 *> previewPtr;
    std::vector<double> evLn, defaultResponse, ghostWeight;
    bool included[CURVE_MAX_PHOTOS];
    responsePhotoSet_t set;

    recoveryFixture(const double *cameraCurve, const std::vector<double> &evs, int w = 160, int h = 120)
        : width(w), height(h)
    {
        const std::vector<double> camera = syntheticBracket::responseTable(cameraCurve, 6);
        defaultResponse = syntheticBracket::responseTable(syntheticBracket::standardCoefficients, 6);
        ghostWeight.assign(SAMPLE_TABLE_SIZE, 1.0);
        double mean = 0.0;
        for (double ev : evs)
            mean += ev;
        mean /= double(evs.size());
        for (size_t k = 0; k < evs.size(); k++) {
            // Scene spans 8 stops around the middle exposure, with a 2-D texture.
            std::vector<quint16> img(size_t(width) * height * 3);
            for (int y = 0; y < height; y++)
                for (int x = 0; x < width; x++) {
                    const double sceneEv = -6.0 + 8.0 * x / (width - 1) + 1.5 * std::sin(y * 0.13);
                    const double linear = std::exp2(sceneEv + evs[k] - mean) * camera.back();
                    const quint16 s = syntheticBracket::cameraSample(camera, linear, true);
                    quint16 *p = img.data() + (size_t(y) * width + x) * 3;
                    p[0] = p[1] = p[2] = s;
                }
            previews.push_back(std::move(img));
            evLn.push_back((evs[k] - mean) * M_LN2);
            included[k] = true;
        }
        for (auto &p : previews)
            previewPtr.push_back(p.data());
        set.photoCount = int(evs.size());
        set.previews = previewPtr.data();
        set.included = included;
        set.evLn = evLn.data();
        set.width = width;
        set.height = height;
        set.evMinLn = *std::min_element(evLn.begin(), evLn.end());
        set.evMeanLn = 0.0;
        set.defaultResponse = defaultResponse.data();
        set.ghostWeightTable = ghostWeight.data();
    }
};

} // namespace

TEST(responseCurve, tableFollowsThePolynomialAndNeverDropsToZero)
{
    std::vector<double> table(SAMPLE_TABLE_SIZE);
    fillResponseTable(table.data(), syntheticBracket::standardCoefficients, 6);
    EXPECT_NEAR(table[0], syntheticBracket::standardCoefficients[0], 1e-15);
    EXPECT_NEAR(table[65535], 2.1100, 1e-3);
    const double negative[2] = {-1.0, 0.5};
    fillResponseTable(table.data(), negative, 2);
    EXPECT_EQ(table[0], 0.001);
    EXPECT_EQ(table[65535], 0.001);
    fillResponseTable(table.data(), negative, 0);
    EXPECT_EQ(table[1000], 0.001);
}

TEST(responseCurve, samplesAreSpreadOverLevelsAndAvoidGhosts)
{
    recoveryFixture f(syntheticBracket::standardCoefficients, {-2.0, 0.0, 2.0});
    std::vector<quint8> samples(size_t(CURVE_SAMPLE_COUNT) * 3);
    const int n = selectCurveSamples(f.set, samples.data());
    EXPECT_GT(n, 102);
    // The three photos' bytes keep the brightness order of the exposures.
    int ordered = 0;
    for (int s = 0; s < n; s++)
        ordered += samples[size_t(s) * 3] <= samples[size_t(s) * 3 + 1]
                   && samples[size_t(s) * 3 + 1] <= samples[size_t(s) * 3 + 2];
    EXPECT_EQ(ordered, n);

    // A label mask over everything leaves nothing to sample.
    std::vector<quint8> labels(size_t(f.width) * f.height, 1);
    f.set.labelMask = labels.data();
    EXPECT_EQ(selectCurveSamples(f.set, samples.data()), 0);
}

// At most CURVE_SAMPLE_COUNT pixels are ever taken: the selection keeps them
// without a buffer the size of the previews, so the recovery has nothing to
// fail (or to throw) for under a memory cap.
TEST(responseCurve, sampleSelectionTakesNoPreviewSizedBuffer)
{
    if (!watchHeap())
        GTEST_SKIP() << "the heap can be watched only in a build with the address sanitizer";
    const int w = 640, h = 480;
    recoveryFixture f(syntheticBracket::standardCoefficients, {-2.0, 0.0, 2.0}, w, h);
    std::vector<quint8> samples(size_t(CURVE_SAMPLE_COUNT) * 3);
    largestBlock = 0;
    heapWatched = true;
    const int n = selectCurveSamples(f.set, samples.data());
    heapWatched = false;
    EXPECT_GT(n, 102);
    EXPECT_LT(largestBlock, size_t(w) * h / 16) << "bytes in one block";
}

TEST(responseCurve, recoveredCurveFollowsTheCamera)
{
    // The camera's curve differs from the standard start in c1..c4 within the
    // search grid; the fit must move towards it.
    double camera[6];
    std::copy(syntheticBracket::standardCoefficients, syntheticBracket::standardCoefficients + 6, camera);
    camera[2] *= 1.4;
    camera[4] *= 0.6;
    recoveryFixture f(camera, {-2.0, -1.0, 0.0, 1.0, 2.0});
    double c[6];
    std::copy(syntheticBracket::standardCoefficients, syntheticBracket::standardCoefficients + 6, c);
    std::vector<double> evlFix;
    ASSERT_TRUE(recoverResponseCoefficients(f.set, c, 6, evlFix));

    // Compare the shapes (normalised to the top value) over the usable range.
    auto shape = [](const double *k, double x) {
        return responsePolynomial(k, 6, x) / responsePolynomial(k, 6, 1.0);
    };
    double errStart = 0.0, errFit = 0.0;
    for (int i = 1; i <= 19; i++) {
        const double x = i / 20.0;
        errStart = std::max(errStart, std::fabs(shape(syntheticBracket::standardCoefficients, x) - shape(camera, x)));
        errFit = std::max(errFit, std::fabs(shape(c, x) - shape(camera, x)));
    }
    EXPECT_LT(errFit, 0.03) << "largest difference of the normalised curves";
    EXPECT_LT(errFit, errStart / 2);
    // Correct EVs need no fix worth mentioning.
    for (double v : evlFix)
        EXPECT_LT(std::fabs(v), 0.2 * M_LN2);
}

TEST(responseCurve, exposureFixCorrectsAWrongEv)
{
    // The middle photo was really shot one stop brighter than its EV says.
    recoveryFixture f(syntheticBracket::standardCoefficients, {-2.0, 1.0, 2.0});
    f.evLn = {-2.0 * M_LN2, 0.0, 2.0 * M_LN2};
    f.set.evLn = f.evLn.data();
    bool use[3] = {true, true, true};
    std::vector<double> evlFix(3, 0.0);
    fixExposureValues(f.set, use, syntheticBracket::standardCoefficients, 6, 1, evlFix.data());
    EXPECT_EQ(evlFix[1], 0.0);   // the reference
    // Against the reference the outer photos look one stop darker than their EVs
    // say. The levels compared are square-root brightness, so the fix moves the
    // photos half of the way (-0.5 EV) towards the measured exposure.
    EXPECT_NEAR(evlFix[0] / M_LN2, -0.5, 0.15);
    EXPECT_NEAR(evlFix[2] / M_LN2, -0.5, 0.15);
}

TEST(responseCurve, photosTooCloseOrTooFarAreSkipped)
{
    // Reference 0 EV; one photo 1 EV away (used), one 4 EV away (skipped): two
    // usable photos are enough.
    recoveryFixture f(syntheticBracket::standardCoefficients, {-1.0, 0.0, 4.0});
    f.set.evMeanLn = f.evLn[1];
    double c[6];
    std::copy(syntheticBracket::standardCoefficients, syntheticBracket::standardCoefficients + 6, c);
    std::vector<double> evlFix;
    EXPECT_TRUE(recoverResponseCoefficients(f.set, c, 6, evlFix));
    EXPECT_EQ(evlFix[2], 0.0);
    // Only photos a quarter stop apart: nothing usable but the reference.
    recoveryFixture g(syntheticBracket::standardCoefficients, {0.0, 0.25});
    std::copy(syntheticBracket::standardCoefficients, syntheticBracket::standardCoefficients + 6, c);
    EXPECT_FALSE(recoverResponseCoefficients(g.set, c, 6, evlFix));
    for (int j = 0; j < 6; j++)
        EXPECT_EQ(c[j], syntheticBracket::standardCoefficients[j]);
}

// The curve search and the exposure fix are split over tasks; the coefficients
// and the fixes they find stay exactly those of the search in grid order and
// the whole-photo histograms (values written down from them), for brackets of
// two to five photos and cameras whose curves differ from the start in
// different coefficients.
TEST(responseCurve, searchAndFixKeepTheirExactResults)
{
    struct case_t {
        double scale[6];            // the camera's curve: the standard one times these
        std::vector<double> evs;
        double coefficients[6];     // the recovered curve
        double evlFix[5];
    };
    const case_t cases[] = {
        {{1, 1, 1, 1, 1, 1},
         {-2.0, 0.0, 2.0},
         {0x1.7b32b3b3cfdfp-7, 0x1.1c63dc44ed644p-2, 0x1.c51eeaf296675p-1, 0x1.e93d553499acdp-4,
          -0x1.2199885293f75p-3, 0x1.159de1cdf20bfp+0},
         {-0x1.e3a9a77bf871fp-8, 0x0p+0, -0x1.38d2df62d8762p-4}},
        {{1, 1, 1.4, 1, 0.6, 1},
         {-2.0, -1.0, 0.0, 1.0, 2.0},
         {0x1.7b32b3b3cfdfp-7, 0x1.028953e191fep-2, 0x1.3d2f3e1036152p+0, 0x1.31c65540e00cp-4,
          -0x1.cf5c0d50ecbedp-4, 0x1.159de1cdf20bfp+0},
         {0x0p+0, 0x1.e3a9a77bf86cap-8, 0x0p+0, 0x1.e3a9a77bf86cap-8, -0x1.1a9844eb18efp-4}},
        {{1, 1.2, 1, 0.7, 1, 1},
         {-1.0, 1.0},
         {0x1.7b32b3b3cfdfp-7, 0x1.363e64a848ca6p-2, 0x1.c51eeaf296675p-1, 0x1.6eedffe773419p-5,
          -0x1.5b8509fcb18f3p-3, 0x1.159de1cdf20bfp+0},
         {0x0p+0, 0x1.571fa13d02a3ap-7}},
        {{1, 0.8, 0.8, 1.3, 1.2, 1},
         {-3.0, -1.5, 0.0, 1.5},
         {0x1.7b32b3b3cfdfp-7, 0x1.d15d96fc6d2fap-3, 0x1.6a7f225bab85ep-1, 0x1.13327fed96713p-3,
          -0x1.5b8509fcb18f3p-3, 0x1.159de1cdf20bfp+0},
         {0x0p+0, 0x0p+0, 0x1.39925f93d8631p-7, -0x1.281a340adfa43p-3}},
    };
    for (const case_t &t : cases) {
        double camera[6];
        for (int j = 0; j < 6; j++)
            camera[j] = syntheticBracket::standardCoefficients[j] * t.scale[j];
        recoveryFixture f(camera, t.evs);
        double c[6];
        std::copy(syntheticBracket::standardCoefficients, syntheticBracket::standardCoefficients + 6, c);
        std::vector<double> evlFix;
        ASSERT_TRUE(recoverResponseCoefficients(f.set, c, 6, evlFix));
        SCOPED_TRACE(testing::Message() << t.evs.size() << " photos, camera " << t.scale[1] << " " << t.scale[2]
                                        << " " << t.scale[3] << " " << t.scale[4]);
        for (int j = 0; j < 6; j++)
            EXPECT_EQ(c[j], t.coefficients[j]) << "coefficient " << j;
        ASSERT_EQ(evlFix.size(), t.evs.size());
        for (size_t k = 0; k < evlFix.size(); k++)
            EXPECT_EQ(evlFix[k], t.evlFix[k]) << "photo " << k;
    }
}
