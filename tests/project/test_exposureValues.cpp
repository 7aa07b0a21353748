/*
 * Builds synthetic exposure brackets with a known camera response and checks how EVs are derived
 * from exposure settings, exposure bias and preview content. A scene function is rendered at
 * chosen exposures into preview buffers, so the correct EV steps are known in advance. Most tests
 * fill a bracket, run the sorting step over its photos with the camera's tables, then compare the
 * per-photo EVs and the summary state. The last test sets EVs directly to pin down tie-breaking
 * and empty lists.
 */
#include "project/exposureValues.h"

#include "project/tableSizes.h"
#include "testSupport.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// A known camera: linear light = (v / 65535)^2.2, hat-shaped weights.
struct camera_t {
    std::vector<double> L, W;
    // The 1e-6 offset keeps every L entry above zero, so its logarithm stays finite. W is 0 at
    // both ends of the table and close to 1 in the middle, so black and clipped samples carry no
    // weight.
    camera_t() : L(SAMPLE_TABLE_SIZE), W(SAMPLE_TABLE_SIZE)
    {
        for (int i = 0; i < SAMPLE_TABLE_SIZE; ++i) {
            const double x = i / 65535.0;
            L[i] = std::pow(x, 2.2) + 1e-6;
            W[i] = 1.0 - std::fabs(2.0 * x - 1.0);
        }
    }
    uint16_t encode(double linear) const
    {
        // Inverts the 2.2 power of L, ignoring its small offset. The clamp must precede the
        // conversion: linear 1.28 becomes 65535 like a clipped sensor value instead of overflowing
        // 16 bits.
        const double v = std::pow(std::min(1.0, std::max(0.0, linear)), 1.0 / 2.2) * 65535.0;
        return uint16_t(std::lround(v));
    }
};

// Owns the preview buffers of a synthetic bracket (photo records share them).
struct bracket_t {
    int w = 160, h = 120;
    // Photos hold raw pointers into these arrays, so the bracket must outlive any use of its
    // photos. Growth of the vector moves only the owning pointers, and the arrays stay in place.
    std::vector<std::unique_ptr<uint16_t[]>> buffers;
    QList<photoInfo_t> photos;

    // A textured scene of about five stops, seen at exposure 2^ev, shifted
    // by (sx, sy) preview pixels.
    void add(const camera_t &cam, double ev, int sx = 0, int sy = 0)
    {
        std::unique_ptr<uint16_t[]> buf(new uint16_t[size_t(w) * h * 3]);
        double sum = 0;
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const double u = (x - sx) / double(w), v = (y - sy) / double(h);
                // The bracketed exponent factor runs from 0 to 1, so the scene lies within 0.02 to
                // 0.64. At ev = 1 the top reaches 1.28 and clips.
                const double scene = 0.02 * std::pow(2.0, 5.0 * (0.5 + 0.25 * std::sin(9 * u) + 0.25 * std::cos(7 * v)));
                for (int c = 0; c < 3; ++c) {
                    const uint16_t s = cam.encode(scene * std::pow(2.0, ev) * (1.0 + 0.1 * c));
                    buf[(size_t(y) * w + x) * 3 + c] = s;
                    sum += s;
                }
            }
        }
        photoInfo_t p;
        // Zeroed EXIF means no exposure settings and no bias; tests that need them fill them in
        // after add().
        memset(&p.exif, 0, sizeof p.exif);
        p.preview = buf.get();
        p.meanBrightness = sum / (double(w) * h * 3);
        buffers.push_back(std::move(buf));
        photos.append(p);
    }
};

} // namespace

TEST(exposureValues, evFromExposureRules)
{
    // Expected values follow log2(t / n² · s / 100), where a missing factor drops out: time 0.25
    // alone gives log2(0.25) = -2.
    struct { const char *name; double t, n, s, expect; bool fromExif; } cases[] = {
        {"all three", 2.0, 4.5, 200.0, std::log2(2.0 / 20.25 * 2.0), true},
        {"no f-number", 0.5, 0.0, 100.0, -1.0, true},
        {"only time", 0.25, 0.0, 0.0, -2.0, true},
        {"nothing", 0.0, 0.0, 0.0, 0.0, false},
        {"tiny values count as missing", 1e-8, -1e-8, 1e-9, 0.0, false},
        // Signed EXIF formats can hold negative values; none is a setting.
        {"negative time", -0.5, 4.0, 100.0, std::log2(1.0 / 16.0), true},
        {"negative f-number", 0.5, -2.0, 100.0, -1.0, true},
        {"negative speed", 0.5, 1.0, -400.0, -1.0, true},
        {"all negative", -1.0, -2.0, -100.0, 0.0, false},
        {"time not a number", std::nan(""), 2.0, 100.0, -2.0, true},
        {"infinite speed", 1.0, 1.0, HUGE_VAL, 0.0, true},
    };
    for (const auto &c : cases) {
        // Starts as the opposite of the expected flag, so the check fails if the function leaves
        // it unwritten.
        bool fromExif = !c.fromExif;
        EXPECT_NEAR(exposureValues::evFromExposure(c.t, c.n, c.s, fromExif), c.expect, 1e-12) << c.name;
        EXPECT_EQ(fromExif, c.fromExif) << c.name;
    }
}

TEST(exposureValues, computeAutoEVFindsKnownSteps)
{
    const camera_t cam;
    struct { double step; int sx, sy; } cases[] = {{1.0, 0, 0}, {-1.0, 0, 0}, {2.0, 0, 0}, {1.3, 0, 0},
                                                  {-0.7, 0, 0}, {1.0, 8, -4}, {0.25, 0, 0}};
    for (const auto &c : cases) {
        bracket_t b;
        b.add(cam, -1.0);
        b.add(cam, -1.0 + c.step, c.sx, c.sy);
        // The result is the second photo's EV relative to the first, hence the signed step. The
        // shifted case must give the same step although its pixels no longer line up.
        const double ev = exposureValues::computeAutoEV(b.photos[0], b.photos[1], b.w, b.h, cam.L.data(), cam.W.data());
        EXPECT_NEAR(ev, c.step, 1.0 / 16.0) << "step " << c.step << " shift " << c.sx << "," << c.sy;
    }
    // Without previews (or tables) there is nothing to compare.
    photoInfo_t empty;
    EXPECT_EQ(exposureValues::computeAutoEV(empty, empty, 10, 10, cam.L.data(), cam.W.data()), 0.0);
}

TEST(exposureValues, biasSeriesWithoutExposureData)
{
    const camera_t cam;
    bracket_t b;
    const double biases[3] = {0.0, -2.0, 2.0};
    for (double bias : biases) {
        // Rendering one stop below the bias limits clipping in the +2 frame; the common offset
        // cancels because EVs are relative to the middle photo.
        b.add(cam, bias - 1.0);
        b.photos.last().exif.exposureBias = float(bias);
    }
    evState_t s;
    // Sorting leaves the list order alone and records the order in brightnessRank, so photos[i]
    // still matches biases[i] below.
    exposureValues::sortPhotosByEV(b.photos, s, b.w, b.h, cam.L.data(), cam.W.data());
    EXPECT_FALSE(s.evFromExif);
    EXPECT_TRUE(s.biasDistinct);
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(b.photos[i].ev, biases[i]);
        EXPECT_DOUBLE_EQ(b.photos[i].evLn, biases[i] * M_LN2);
        EXPECT_NEAR(b.photos[i].evAuto, biases[i], 1.0 / 16.0);
    }
    EXPECT_EQ(s.idxMid, 0);
    EXPECT_DOUBLE_EQ(s.evMin, -2.0);
    EXPECT_DOUBLE_EQ(s.evMax, 2.0);
    EXPECT_EQ(s.idxMin, 1);
    EXPECT_EQ(s.idxMax, 2);
    EXPECT_NEAR(s.evMean, 0.0, 1e-12);
    // Ranks: the brightest (+2) first.
    EXPECT_EQ(b.photos[2].brightnessRank, 0);
    EXPECT_EQ(b.photos[0].brightnessRank, 1);
    EXPECT_EQ(b.photos[1].brightnessRank, 2);
    EXPECT_FALSE(exposureValues::minEVdiff(b.photos));
}

TEST(exposureValues, noExposureDataKeepsEv)
{
    const camera_t cam;
    bracket_t b;
    const double evs[3] = {0.5, 1.5, -0.5}; // set by hand before; equal (zero) bias
    for (double ev : evs) {
        b.add(cam, ev - 1.0);
        // With neither settings nor distinct biases to derive an EV from, this value must survive
        // the sort unchanged.
        b.photos.last().ev = ev;
    }
    evState_t s;
    exposureValues::sortPhotosByEV(b.photos, s, b.w, b.h, cam.L.data(), cam.W.data());
    EXPECT_FALSE(s.evFromExif);
    EXPECT_FALSE(s.biasDistinct);
    for (int i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(b.photos[i].ev, evs[i]);
    // Content estimate recentred on the middle of the brightness order (0.5).
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(b.photos[i].evAuto, evs[i] - 0.5, 1.0 / 16.0) << i;
    EXPECT_FALSE(exposureValues::aebEVdiff(b.photos, s));
}

TEST(exposureValues, exifSeriesAndChecks)
{
    const camera_t cam;
    bracket_t b;
    // 1/100, 1/25, 1/400 s at f/8 ISO 100 with biases 0, +2, -2: consistent.
    const double times[3] = {0.01, 0.04, 0.0025};
    // Times alone set the differences: 0.04 / 0.01 = 4 gives +2 EV and 0.0025 / 0.01 = 1/4 gives
    // -2, matching the biases.
    const double bias[3] = {0.0, 2.0, -2.0};
    for (int i = 0; i < 3; ++i) {
        b.add(cam, bias[i] - 1.0);
        b.photos.last().exif.exposureTime = float(times[i]);
        b.photos.last().exif.fNumber = 8.0f;
        b.photos.last().exif.iso = 100;
        b.photos.last().exif.exposureBias = float(bias[i]);
    }
    evState_t s;
    exposureValues::sortPhotosByEV(b.photos, s, b.w, b.h, cam.L.data(), cam.W.data());
    EXPECT_TRUE(s.evFromExif);
    EXPECT_TRUE(s.biasDistinct);
    EXPECT_EQ(s.idxMid, 0);
    for (int i = 0; i < 3; ++i) {
        // The tolerance is wider than for the bias series because the times are stored as float.
        EXPECT_NEAR(b.photos[i].ev, bias[i], 1e-5);
        EXPECT_DOUBLE_EQ(b.photos[i].evExif, b.photos[i].ev); // recentred EXIF values
        EXPECT_NEAR(b.photos[i].evAuto, bias[i], 1.0 / 16.0);
    }
    EXPECT_FALSE(exposureValues::aebEVdiff(b.photos, s));
    // A bias that disagrees with the exposure settings by 0.5 EV.
    b.photos[2].exifBias = -1.5;
    // Photo 2 has ev -2 against a bias of -1.5. The change comes after the sort, so the check
    // works on the stored values.
    EXPECT_TRUE(exposureValues::aebEVdiff(b.photos, s));
    // Two equal EVs.
    b.photos[1].ev = b.photos[0].ev;
    EXPECT_TRUE(exposureValues::minEVdiff(b.photos));
}

TEST(exposureValues, evRangeTiesAndEmpty)
{
    QList<photoInfo_t> none;
    evState_t s;
    s.idxMid = 7;
    exposureValues::evRange(none, s);
    // An empty list leaves the state as it was, so the 7 set above remains.
    EXPECT_EQ(s.idxMid, 7);
    exposureValues::sortPhotosByEV(none, s, 0, 0, nullptr, nullptr);
    EXPECT_FALSE(exposureValues::aebEVdiff(none, s));
    EXPECT_FALSE(exposureValues::minEVdiff(none));

    // Mean 1: photos 0 (ev 0) and 1 (ev 2) are equally near; the later wins.
    QList<photoInfo_t> two;
    two.append(photoInfo_t());
    two.append(photoInfo_t());
    two[0].ev = 0.0;
    two[1].ev = 2.0;
    exposureValues::evRange(two, s);
    EXPECT_EQ(s.idxMid, 1);
    // Recentring subtracts the middle photo's EV of 2, turning 0 and 2 into -2 and 0. The mean
    // becomes -1, which is -ln 2 in natural log units.
    EXPECT_DOUBLE_EQ(two[0].ev, -2.0);
    EXPECT_DOUBLE_EQ(two[1].ev, 0.0);
    EXPECT_DOUBLE_EQ(s.evMeanLn, -M_LN2);
}
