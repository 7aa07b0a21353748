/*
 * Runs the alignment and lens-correction stages and the alignment worker on synthetic photos whose
 * true offsets are known in advance. stagePhotos renders one random scene at the given shifts,
 * writes the results to temporary files and hands out a geometryPass_t that points back into
 * itself, so a stage changes the set's own photos. The tests then look at which tempFiles slot was
 * filled, slot 1 by lens correction and slot 2 by alignment, and read the photos back at the size
 * the stage reported.
 */
#include "hdr/hdrGeometryStages.h"

#include "app/sharedFlags.h"
#include "testSupport.h"
#include "../imageio/writeFailure.h"

#include <QDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// Photos rendered from one textured scene, each shifted by its own amount,
// stored in session temporary files as the project keeps them.
struct stagePhotos {
    int W, H;
    QString session;
    // Owns the QTemporaryFile objects in tempFiles; the preview pointers are borrowed from
    // previews below.
    std::vector<photoInfo_t> photos;
    std::vector<std::vector<uint16_t>> previews;
    std::vector<float> scene;

    stagePhotos(int w, int h, const std::vector<std::pair<double, double>> &shifts)
        : W(w), H(h), session(testSupport::freshDir()), scene(size_t(w) * h, 0.3f)
    {
        // The fixed seed gives the same scene on each run, so the tolerances in the tests meet the
        // same picture.
        std::mt19937 rng(9);
        // Corners may fall left of or above the scene, or on its far edge; the loops below clip
        // the rectangles. A 400 x 300 scene gets 1000 of them, which gives the search plenty of
        // edges.
        std::uniform_int_distribution<int> px(-10, w), py(-10, h), size(5, 30);
        std::uniform_real_distribution<float> value(0.05f, 0.9f);
        for (int i = 0; i < w * h / 120; ++i) {
            const int x0 = px(rng), y0 = py(rng), sw = size(rng), sh = size(rng);
            const float v = value(rng);
            for (int y = std::max(0, y0); y < std::min(h, y0 + sh); ++y)
                for (int x = std::max(0, x0); x < std::min(w, x0 + sw); ++x)
                    scene[size_t(y) * w + x] = v;
        }
        photos.resize(shifts.size());
        previews.resize(shifts.size());
        for (size_t k = 0; k < shifts.size(); ++k) {
            const std::vector<uint16_t> img = render(shifts[k].first, shifts[k].second);
            // Sizes are passed in bytes, two per 16-bit sample.
            photos[k].tempFiles[0] = writeNewPhotoFile(session, img.data(), int64_t(img.size() * 2));
            previews[k].assign(size_t(w) * h * 3, 0);
            // The pointer stays valid because previews got its final size before the loop and its
            // inner vectors are not resized later.
            photos[k].preview = previews[k].data();
        }
    }
    ~stagePhotos()
    {
        for (photoInfo_t &p : photos)
            for (QTemporaryFile *&f : p.tempFiles) {
                // Slots that no stage has filled are null, which delete accepts. Iterating by
                // reference lets the null below reach the array itself.
                delete f;
                f = nullptr;
            }
    }
    // The photo point (x, y) shows the scene point (x - dx, y - dy).
    std::vector<uint16_t> render(double dx, double dy) const
    {
        std::vector<uint16_t> rgb(size_t(W) * H * 3);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const double sx = x - dx, sy = y - dy;
                float v = 0.3f;
                // The upper bounds stop one short of the last column and row because the
                // interpolation also reads p[1], p[W] and p[W + 1]. Points outside keep the
                // background value 0.3.
                if (sx >= 0 && sy >= 0 && sx < W - 1 && sy < H - 1) {
                    const int ix = int(sx), iy = int(sy);
                    const double fx = sx - ix, fy = sy - iy;
                    const float *p = &scene[size_t(iy) * W + ix];
                    v = float((1 - fy) * ((1 - fx) * p[0] + fx * p[1]) +
                              fy * ((1 - fx) * p[W] + fx * p[W + 1]));
                }
                // Gamma-encodes the linear value. Scene values lie between 0.05 and 0.9, so the
                // result neither overflows nor reaches 0; the lens test relies on this to tell
                // image data from empty pixels.
                const uint16_t g = uint16_t(std::pow(v, 1 / 2.2) * 65535);
                for (int c = 0; c < 3; ++c)
                    rgb[(size_t(y) * W + x) * 3 + c] = g;
            }
        return rgb;
    }
    geometryPass_t pass()
    {
        geometryPass_t p;
        // The pass refers to this set's photos, so the set has to outlive whatever uses the pass.
        p.photos = photos.data();
        p.photoCount = int(photos.size());
        p.width = W;
        p.height = H;
        p.sessionPath = session;
        p.previewDivisor = 4;
        p.threadCount = 4;
        return p;
    }
    // Reads photo k as the stages left it. The caller supplies the present size, which after a
    // cropping stage is newWidth x newHeight. A failed read is reported, but the test goes on with
    // a buffer of zeros.
    std::vector<uint16_t> current(int k, int w, int h)
    {
        std::vector<uint16_t> out(size_t(w) * h * 3);
        EXPECT_TRUE(readPhotoImage(photos[size_t(k)], out.data(), int64_t(out.size() * 2)));
        return out;
    }
};

// Averages the absolute difference over the middle of two equally sized images, leaving out an
// eighth on each side so that borders without scene content don't count. One channel is enough,
// since render() writes the same value to all three.
double meanDifference(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b, int w, int h)
{
    double sum = 0;
    int n = 0;
    for (int y = h / 8; y < h - h / 8; ++y)
        for (int x = w / 8; x < w - w / 8; ++x) {
            sum += std::abs(int(a[(size_t(y) * w + x) * 3]) - int(b[(size_t(y) * w + x) * 3]));
            ++n;
        }
    return sum / n;
}

} // namespace

TEST(hdrGeometryStages, autoAlignStageAlignsAndCropsThePhotos)
{
    // The flag is a global that outlives a single test, so it is put into a known state first.
    hdrBreakFlag = false;
    stagePhotos set(400, 300, {{4, -3}, {0, 0}, {-6, 5}});
    const std::vector<uint16_t> before0 = set.current(0, 400, 300);
    const double unaligned = meanDifference(before0, set.current(1, 400, 300), 400, 300);
    int resizedW = 0, resizedH = 0;
    bool applied = false;
    const geometryStageResult_t r = autoAlignStage(
        set.pass(), {0, 0, 0}, 1, [&](int w, int h) { resizedW = w, resizedH = h; }, &applied);
    ASSERT_TRUE(r.ok) << qPrintable(r.statusText);
    EXPECT_TRUE(applied);
    EXPECT_EQ(resizedW, r.newWidth);
    EXPECT_EQ(resizedH, r.newHeight);
    // Each photo's transform maps a base position to where the photo shows
    // the same scene point: photo k shows scene point p at p + its shift.
    ASSERT_EQ(r.transforms.size(), size_t(3));
    EXPECT_TRUE(r.transforms[1].isIdentity());
    const double shifts[3][2] = {{4, -3}, {0, 0}, {-6, 5}};
    for (int k : {0, 2}) {
        double X = 0, Y = 0;
        // For photo 0 the base point (200, 150) should land near (204, 147), for photo 2 near
        // (194, 155).
        applyTransform(ALIGN_METHOD_PERSPECTIVE, r.transforms[size_t(k)], 200, 150, X, Y);
        EXPECT_NEAR(X - 200, shifts[k][0], 0.5) << k;
        EXPECT_NEAR(Y - 150, shifts[k][1], 0.5) << k;
    }
    // The common area loses about the largest shifts on each side.
    EXPECT_NEAR(r.newWidth, 400 - 10, 3);
    // In x, photo 0 covers base columns up to 395 and photo 2 those from 6 on, which leaves 390.
    // In y, rows 3 to 294 remain, which makes 292. The tolerance allows for an estimated, not
    // exact, transform.
    EXPECT_NEAR(r.newHeight, 300 - 8, 3);
    const std::vector<uint16_t> base = set.current(1, r.newWidth, r.newHeight);
    for (int k : {0, 2}) {
        ASSERT_NE(set.photos[size_t(k)].tempFiles[2], nullptr) << k;
        const double aligned =
            meanDifference(set.current(k, r.newWidth, r.newHeight), base, r.newWidth, r.newHeight);
        EXPECT_LT(aligned, unaligned / 4) << k << ": " << aligned << " vs " << unaligned;
    }

    // Photos without texture: the search fails and nothing is applied.
    stagePhotos flat(300, 200, {{0, 0}, {0, 0}});
    // The constructor has already stored textured photos, so the scene is levelled and the files
    // are written again. Just the last column and row differ, as render() gives them the
    // background value.
    for (float &v : flat.scene)
        v = 0.5f;
    for (size_t k = 0; k < 2; ++k) {
        const std::vector<uint16_t> img = flat.render(0, 0);
        // The set owns this file, so it is deleted before its pointer is replaced.
        delete flat.photos[k].tempFiles[0];
        flat.photos[k].tempFiles[0] = writeNewPhotoFile(flat.session, img.data(), int64_t(img.size() * 2));
    }
    // applied is still true from the first run, so the stage itself has to clear it.
    const geometryStageResult_t failed = autoAlignStage(flat.pass(), {0, 1}, 0, nullptr, &applied);
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(applied);
    EXPECT_FALSE(failed.statusText.isEmpty());
    EXPECT_EQ(flat.photos[1].tempFiles[2], nullptr);
}

// The aligned photos cannot be stored (a full session folder; here the
// file-size limit): the search found its transforms, the photos stay as they
// were, and the reason names the cause, so that the alignment is not blamed
// on the photos' features. With room again the same stage aligns them.
TEST(hdrGeometryStages, autoAlignStageThatCannotStoreThePhotosSaysWhy)
{
    hdrBreakFlag = false;
    stagePhotos set(400, 300, {{4, -3}, {0, 0}, {-6, 5}});
    const std::vector<uint16_t> before0 = set.current(0, 400, 300);
    bool applied = true;
    geometryStageResult_t r;
    {
        // The set is built and read before the limit applies, because its own files of 720000
        // bytes would not fit either. The block ends the limit before the retry.
        writeFailure::fileSizeLimit limit(1024); // far below a photo's file
        r = autoAlignStage(set.pass(), {0, 0, 0}, 1, nullptr, &applied);
    }
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(applied);
    EXPECT_EQ(r.transforms.size(), size_t(3)) << "the search itself went well";
    EXPECT_TRUE(r.statusText.contains("The file-size limit of this process (ulimit -f) is reached."))
        << qPrintable(r.statusText);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(set.photos[size_t(k)].tempFiles[2], nullptr) << k;
    EXPECT_TRUE(set.current(0, 400, 300) == before0) << "the photos are as they were";

    const geometryStageResult_t again = autoAlignStage(set.pass(), {0, 0, 0}, 1, nullptr, &applied);
    ASSERT_TRUE(again.ok) << qPrintable(again.statusText);
    EXPECT_TRUE(applied);
    EXPECT_NEAR(again.newWidth, 400 - 10, 3);
}

TEST(hdrGeometryStages, lensStageCorrectsWithTheDetectedLens)
{
    if (!QDir(LENSFUN_SYSTEM_FOLDER).exists())
        GTEST_SKIP() << "lensfun data not installed";
    lensfunDb db(LENSFUN_SYSTEM_FOLDER, QString());
    ASSERT_TRUE(db.load());
    stagePhotos set(300, 200, {{0, 0}, {1, 1}});

    // No camera model in the metadata: nothing can be determined, nothing changes.
    geometryStageResult_t r = lensCorrectionStage(db, "", "", 0, set.pass(), nullptr);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.statusText, "Camera and lens models cannot be determined.");
    EXPECT_EQ(set.photos[0].tempFiles[1], nullptr);

    int resizedW = 0;
    r = lensCorrectionStage(db, "Canon EOS 5D Mark III", "EF16-35mm f/2.8L USM", 16, set.pass(),
                            [&](int w, int) { resizedW = w; });
    ASSERT_TRUE(r.ok) << qPrintable(r.statusText);
    EXPECT_TRUE(r.statusText.startsWith("Detected camera and lens: Canon EOS 5D Mark III, "))
        << qPrintable(r.statusText);
    EXPECT_TRUE(r.statusText.contains("16-35mm"));
    EXPECT_EQ(resizedW, r.newWidth);
    EXPECT_LE(r.newWidth, 300);
    // The exact crop depends on the installed lens data, so only a plausible range is checked.
    EXPECT_GE(r.newWidth, 150);
    for (int k = 0; k < 2; ++k) {
        ASSERT_NE(set.photos[size_t(k)].tempFiles[1], nullptr);
        // The kept rectangle is fully covered by image data.
        const std::vector<uint16_t> now = set.current(k, r.newWidth, r.newHeight);
        for (size_t i = 0; i < now.size(); ++i)
            ASSERT_NE(now[i], 0) << k << " sample " << i;
    }
}

TEST(alignmentWorker, pinsAndSlots)
{
    stagePhotos set(120, 90, {{0, 0}, {3, 2}});
    alignmentWorker worker(set.pass(), {0, 0}, 0);
    alignmentParams_t params;
    params.baseIndex = 0;
    params.method = ALIGN_METHOD_SHIFT;
    params.cropAutomatically = true;
    // Set before the pins are used, so that the shift method and the base index are in place.
    worker.setParams(params);

    const alignPin_t base[4] = {{10, 10}, {50, 50}, {10, 50}, {50, 10}};
    const alignPin_t photo[4] = {{13, 12}, {53, 52}, {13, 52}, {53, 12}};
    worker.transformFromPins(1, base, photo);
    // Each photo pin lies 3 right of and 2 below its base pin. As in the stage, the transform
    // leads from base to photo, so its translation is (+3, +2).
    EXPECT_DOUBLE_EQ(worker.transforms[1].a[2], 3);
    EXPECT_DOUBLE_EQ(worker.transforms[1].a[5], 2);
    // Photo 0 is the base, so it gets the identity and needs no base pins.
    worker.transformFromPins(0, nullptr, photo);
    EXPECT_TRUE(worker.transforms[0].isIdentity());

    int finished = 0, rows = 0;
    // Starts as a failure, so the later check passes only if the signal really delivered a result.
    jobResult_t emitted = jobResult_t::failure("none");
    // Without a context object the lambdas run directly during the emit, so their counts can be
    // checked as soon as doApplyAlignment() returns.
    QObject::connect(&worker, &alignmentWorker::finished, [&](const jobResult_t &r) {
        ++finished;
        emitted = r;
    });
    QObject::connect(&worker, &alignmentWorker::incProgress, [&rows](int inc) { rows += inc; });
    const jobResult_t result = worker.doApplyAlignment();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(result.done()) << qPrintable(result.message);
    EXPECT_TRUE(emitted.done()) << "finished carries the result";
    EXPECT_TRUE(worker.applied);
    // Progress adds up to the height times the number of photos, 180 here.
    EXPECT_EQ(rows, 2 * 90);
    // The photo's content moves 3 columns left and 2 rows up onto the base grid.
    EXPECT_EQ(worker.cropRect.right, 120 - 4);
    EXPECT_EQ(worker.cropRect.bottom, 90 - 3);
    ASSERT_NE(set.photos[1].tempFiles[2], nullptr);
}
