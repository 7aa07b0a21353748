/*
 * Renders small pictures of presets from one project shared by the whole suite and compares them
 * with references: the project's own tone mapping and display transform, or another thumbnail.
 * Single pictures come from the static renderThumbnail, while runs over a job go through a worker
 * whose signals a spy records. The tests share the project, its options and a global abort flag,
 * so a change made in one test is visible to the next unless the test or TearDown undoes it.
 */
#include "documents/presetThumbWorker.h"

#include "presetTestProject.h"

#include <QSignalSpy>
#include <algorithm>
#include <lcms2.h>
#include <vector>
#include <gtest/gtest.h>

namespace
{
class presetThumbWorkerTest : public ::testing::Test
{
protected:
    // One prepared project for the whole suite (building one is the slow part).
    static void SetUpTestSuite()
    {
        // The suite owns this object through a raw pointer, and TearDownTestSuite deletes it once
        // after the last test.
        shared = new presetTestProject;
        loaded = shared->load();
    }
    static void TearDownTestSuite()
    {
        delete shared;
        shared = nullptr;
    }
    // A fatal failure in SetUp makes gtest skip the test body, so no test works on a project that
    // failed to load.
    void SetUp() override { ASSERT_TRUE(loaded); }
    void TearDown() override
    {
        // The flag outlives the test. An ASSERT that leaves the abort test early would otherwise
        // let the next worker start with a stop already requested.
        abortBackgroundFlag = false;
        // One test empties the shared photo list. A default entry makes it non-empty again, but
        // the original entries are not brought back.
        if (project()->photos.isEmpty())
            project()->photos.append(photoInfo_t());
    }

    // Settings that differ only in the two arguments, so a difference between two thumbnails comes
    // from these alone. Local contrast stays on, which brings the pyramids into the picture.
    processingParams_t look(double temperature, double saturation = 1.0)
    {
        processingParams_t p;
        p.compression = 1.4;
        p.lcEnabled = true;
        p.lcStrength = 0.5;
        p.temperature = temperature;
        p.saturation = saturation;
        return p;
    }

    // Static because gtest builds a new fixture object for each test, while the project has to
    // survive from one to the next.
    static presetTestProject *shared;
    static bool loaded;
    processingProject *project() { return shared->project.get(); }
};
presetTestProject *presetThumbWorkerTest::shared = nullptr;
bool presetThumbWorkerTest::loaded = false;
} // namespace

// The thumbnail is the main view's picture at the same size: same pixels,
// same channel order.
TEST_F(presetThumbWorkerTest, thumbnailMatchesTheMainViewAtTheSameSize)
{
    const processingParams_t warm = look(1.6, 1.3);
    // No locked panels are passed, so the default settings in the last argument contribute no
    // panel values.
    const QImage thumb = presetThumbWorker::renderThumbnail(project(), warm, {}, processingParams_t());
    const pyramidLevel_t &lv = project()->hdrImage.levels[project()->hdrImage.levelCount - 1];
    ASSERT_EQ(thumb.size(), QSize(lv.width, lv.height));
    ASSERT_EQ(thumb.format(), QImage::Format_RGB32);

    // This is the shared project's own layer, not a copy. The tables are prepared after the
    // settings are copied, so that they match the new values.
    processingParams_t &layer = project()->layerSettings[0];
    copySettingsKeepingTables(&layer, warm);
    preparePresetTables(project(), &layer);
    const int level = project()->hdrImage.levelCount - 1;
    // Three bytes per pixel with no padding between rows. The first factor is widened to size_t so
    // the product is not computed in int.
    std::vector<quint8> view(size_t(lv.width) * lv.height * 3, 0);
    previewWindow_t &v = project()->view;
    v.width = lv.width;
    v.height = lv.height;
    // Zoom is the level's width relative to the full picture: a level a quarter as wide gives
    // 0.25.
    v.zoom = double(lv.width) / presetTestProject::W;
    v.hdr = static_cast<float *>(lv.data);
    // The HDR data and the four local pyramids are all taken at the same level index, so one pixel
    // position means the same place in each buffer.
    v.localFine = static_cast<quint16 *>(project()->lcPyramids[LC_PYRAMID_FINE].levels[level].data);
    v.localMedium = static_cast<quint16 *>(project()->lcPyramids[LC_PYRAMID_MEDIUM].levels[level].data);
    v.localCoarse = static_cast<quint16 *>(project()->lcPyramids[LC_PYRAMID_COARSE].levels[level].data);
    v.maskLuminance = static_cast<quint16 *>(project()->lcPyramids[LC_PYRAMID_MASK].levels[level].data);
    v.layerOutput[0] = view.data();
    // The settled view, at full quality: during live tone mapping the view
    // renders only every Performance/Resample-th pixel, and that setting
    // defaults to 2 on a single processor.
    project()->doToneMapping(&layer, nullptr, true, true);
    // Without finished output the buffer would still hold its initial zeros, and the comparison
    // below would say nothing.
    ASSERT_TRUE(project()->previewOutputReady);

    int worst = 0;
    bool warmer = false;
    for (int y = 0; y < lv.height; ++y)
        for (int x = 0; x < lv.width; ++x) {
            // Row by row, three bytes each: in a level 10 pixels wide, pixel (2, 1) starts at byte
            // (1 * 10 + 2) * 3 = 36.
            const quint8 *px = view.data() + (size_t(y) * lv.width + x) * 3;
            const QRgb t = thumb.pixel(x, y);
            EXPECT_EQ(qAlpha(t), 255);
            worst = std::max({worst, std::abs(qRed(t) - px[0]), std::abs(qGreen(t) - px[1]),
                              std::abs(qBlue(t) - px[2])});
            // Proves that the channel order is really tested. Where red exceeds blue by more than
            // 20, swapping the two would give a difference far above the tolerance of 3.
            warmer = warmer || qRed(t) > qBlue(t) + 20;
        }
    EXPECT_LE(worst, 3);
    EXPECT_TRUE(warmer) << "a warm look must show more red than blue somewhere";
}

TEST_F(presetThumbWorkerTest, everyPresetOnceInJobOrderOrOnlyTheAskedOne)
{
    presetThumbJob_t job;
    // The ids are deliberately out of numeric order, so sorting by id would be noticed. 0x8001 is
    // 32769, which a signed 16-bit id could not hold.
    job.items = {{7, look(0.8)}, {3, look(1.0)}, {0x8001, look(1.2)}};
    presetThumbWorker worker(project(), job);
    QSignalSpy single(&worker, &presetThumbWorker::finishedSingle);
    QSignalSpy finished(&worker, &presetThumbWorker::finished);
    worker.generateThumbs();
    // Fatal, because the lines below index into the recorded signals.
    ASSERT_EQ(single.count(), 3);
    EXPECT_EQ(single[0][0].toInt(), 7);
    EXPECT_EQ(single[1][0].toInt(), 3);
    EXPECT_EQ(single[2][0].toInt(), 0x8001);
    EXPECT_NE(single[0][1].value<QImage>(), single[2][1].value<QImage>());
    EXPECT_EQ(finished.count(), 1);

    // Only this spy is cleared. The other keeps counting, which is why it stands at 2 after the
    // second run.
    single.clear();
    // The argument is a preset id and not a position: 3 is the second item of the job.
    worker.generateThumbs(3);
    ASSERT_EQ(single.count(), 1);
    EXPECT_EQ(single[0][0].toInt(), 3);
    EXPECT_EQ(finished.count(), 2);
}

TEST_F(presetThumbWorkerTest, abortStopsAfterTheCurrentPresetWithoutReportingIt)
{
    presetThumbJob_t job;
    job.items = {{1, look(0.8)}, {2, look(1.0)}, {3, look(1.2)}};
    presetThumbWorker worker(project(), job);
    QSignalSpy finished(&worker, &presetThumbWorker::finished);
    QList<int> reported;
    // Called directly from within generateThumbs, so the flag is set after preset 1 is reported
    // and before preset 2 can be.
    QObject::connect(&worker, &presetThumbWorker::finishedSingle, [&](int id, const QImage &) {
        reported.append(id);
        abortBackgroundFlag = true; // asked to stop while the next preset renders
    });
    const jobResult_t stopped = worker.generateThumbs();
    EXPECT_EQ(reported, QList<int>{1});
    ASSERT_EQ(finished.count(), 1);
    EXPECT_TRUE(stopped.cancelled()) << "a stopped run says so";
    EXPECT_TRUE(finished[0][0].value<jobResult_t>().cancelled()) << "and finished carries it";

    // The lock is free again: the next run renders everything.
    abortBackgroundFlag = false;
    reported.clear();
    // Removes the lambda, which would set the flag again at the first preset. It has to come
    // before the new spy is made, since this call cuts every connection of the signal.
    QObject::disconnect(&worker, &presetThumbWorker::finishedSingle, nullptr, nullptr);
    QSignalSpy single(&worker, &presetThumbWorker::finishedSingle);
    EXPECT_TRUE(worker.generateThumbs().done());
    EXPECT_EQ(single.count(), 3);
}

// The mask table follows the strength of each thumbnail, in one run and from
// run to run: back at an earlier strength the thumbnail is the one that
// strength gave (a table is filled only when its strength changes; a new
// project starts with tables that hold none).
TEST_F(presetThumbWorkerTest, theMaskTableFollowsEachThumbnailsStrength)
{
    const auto masked = [this](double strength) {
        processingParams_t p = look(1.0);
        p.maskEnabled = true;
        p.maskHighlights = strength;
        p.maskShadows = strength;
        return p;
    };
    const QImage first = presetThumbWorker::renderThumbnail(project(), masked(0.6), {}, processingParams_t());
    ASSERT_FALSE(first.isNull());
    const QImage other = presetThumbWorker::renderThumbnail(project(), masked(1.0), {}, processingParams_t());
    // If both strengths gave the same picture, the equalities below would hold even with a stale
    // table.
    ASSERT_NE(other, first) << "the strength shows";
    EXPECT_EQ(presetThumbWorker::renderThumbnail(project(), masked(0.6), {}, processingParams_t()), first);

    presetThumbJob_t job;
    // The last direct render used 0.6, so each item here changes the strength: 0.6 to 1.0, back to
    // 0.6, then to 1.0. None can pass by reusing its predecessor's table.
    job.items = {{1, masked(1.0)}, {2, masked(0.6)}, {3, masked(1.0)}};
    presetThumbWorker worker(project(), job);
    QSignalSpy single(&worker, &presetThumbWorker::finishedSingle);
    worker.generateThumbs();
    ASSERT_EQ(single.count(), 3);
    EXPECT_EQ(single[0][1].value<QImage>(), other);
    EXPECT_EQ(single[1][1].value<QImage>(), first);
    EXPECT_EQ(single[2][1].value<QImage>(), other);
}

// With colour management on, the display transform works on the RGB bytes
// before they are packed into the image: each thumbnail pixel is the
// transformed pixel of the unmanaged thumbnail, channel for channel.
TEST_F(presetThumbWorkerTest, displayTransformKeepsTheChannelOrder)
{
    const processingParams_t warm = look(1.6, 1.3);
    // Rendered while colour management is still off; it serves both as input to the reference
    // transform and as the picture that must change.
    const QImage plain = presetThumbWorker::renderThumbnail(project(), warm, {}, processingParams_t());
    ASSERT_FALSE(plain.isNull());

    programOptionsSettings &options = *shared->options;
    options.colorManagement.enabled = true;
    options.colorManagement.intent = INTENT_RELATIVE_COLORIMETRIC;
    options.colorManagement.inputProfile = 2;  // Adobe RGB (1998): reds and blues move differently
    options.colorManagement.outputProfile = 1; // sRGB display
    // The options are set first, because the transforms are made from the profiles and intent
    // chosen there.
    ASSERT_TRUE(project()->setMonitorProfile(photoInfo_t()));
    ASSERT_TRUE(project()->transformsAreValid());
    const QImage managed = presetThumbWorker::renderThumbnail(project(), warm, {}, processingParams_t());
    std::vector<quint8> rgb, want(size_t(plain.width()) * plain.height() * 3);
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x)
            rgb.insert(rgb.end(), {quint8(qRed(plain.pixel(x, y))), quint8(qGreen(plain.pixel(x, y))),
                                   quint8(qBlue(plain.pixel(x, y)))});
    // The result is kept and asserted only after the clean-up below. An ASSERT here would leave
    // the test with colour management still on for the tests that follow.
    const bool transformed = project()->doTransform(processingProject::TRANSFORM_TO_MONITOR_8, rgb.data(),
                                                    want.data(), uint32_t(plain.width() * plain.height()));
    project()->deleteProfileTransform();
    options.colorManagement.enabled = false;
    ASSERT_TRUE(transformed);
    ASSERT_EQ(managed.size(), plain.size());

    int worst = 0;
    bool changed = false;
    for (int y = 0; y < plain.height(); ++y)
        for (int x = 0; x < plain.width(); ++x) {
            const quint8 *w = want.data() + (size_t(y) * plain.width() + x) * 3;
            const QRgb got = managed.pixel(x, y);
            EXPECT_EQ(qAlpha(got), 255);
            // A transform that did nothing would also pass the tolerance check, so at least one
            // pixel has to differ from the unmanaged picture.
            changed = changed || got != plain.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(got) - w[0]), std::abs(qGreen(got) - w[1]),
                              std::abs(qBlue(got) - w[2])});
        }
    EXPECT_LE(worst, 1);
    EXPECT_TRUE(changed) << "the display transform must have changed the picture";
}

// An empty project reports no preset but still emits finished once, so a listener waiting for the
// end of the run is not left waiting.
TEST_F(presetThumbWorkerTest, projectWithoutPhotosFinishesAtOnce)
{
    project()->photos.clear();
    presetThumbJob_t job;
    job.items = {{1, look(1.0)}};
    presetThumbWorker worker(project(), job);
    QSignalSpy single(&worker, &presetThumbWorker::finishedSingle);
    QSignalSpy finished(&worker, &presetThumbWorker::finished);
    worker.generateThumbs();
    EXPECT_EQ(single.count(), 0);
    EXPECT_EQ(finished.count(), 1);
}

TEST_F(presetThumbWorkerTest, lockedPanelsKeepTheFirstLayersValues)
{
    // Preset and first layer differ in each value checked, so the result shows which of the two it
    // came from.
    processingParams_t preset = look(0.4, 0.2);
    preset.vignetteAmount = -0.8;
    preset.vignetteCenterX = 0.1;
    // The first layer has no such points. Locking colour saturation must therefore empty this
    // list, not merely leave it alone.
    preset.hueSelectivePoints = {{0.5, 0.9, 1.0}};
    preset.gamma = 2.0;
    processingParams_t first = look(1.5, 1.4);
    first.vignetteAmount = 0.3;
    first.vignetteCenterX = 0.7;
    first.gamma = 0.7;

    processingParams_t p = preset;
    keepLockedPanelValues(&p, first, {processingPanel_e::colorAdjustment, processingPanel_e::vignette});
    EXPECT_DOUBLE_EQ(p.temperature, 1.5);
    EXPECT_DOUBLE_EQ(p.vignetteAmount, 0.3);
    EXPECT_DOUBLE_EQ(p.vignetteCenterX, 0.7);
    EXPECT_DOUBLE_EQ(p.saturation, 0.2);      // colour saturation is not locked
    EXPECT_EQ(p.hueSelectivePoints.size(), 1);
    EXPECT_DOUBLE_EQ(p.gamma, 2.0);           // the tone-mapping panel has no padlock

    // Applied to the already changed p: saturation goes from the preset's 0.2 to the first layer's
    // 1.4.
    keepLockedPanelValues(&p, first, {processingPanel_e::colorSaturation});
    EXPECT_DOUBLE_EQ(p.saturation, 1.4);
    EXPECT_TRUE(p.hueSelectivePoints.isEmpty());

    // Two presets that differ only in colour adjustment look the same with it locked.
    const lockedPanels_t locked{processingPanel_e::colorAdjustment};
    // Temperatures 0.3 and 1.9 are both replaced by the first layer's 1.5, which leaves two
    // identical looks.
    const QImage a = presetThumbWorker::renderThumbnail(project(), look(0.3), locked, first);
    const QImage b = presetThumbWorker::renderThumbnail(project(), look(1.9), locked, first);
    EXPECT_EQ(a, b);
    // The same preset without the lock keeps 0.3 and must look different, or the equality above
    // would prove nothing.
    EXPECT_NE(a, presetThumbWorker::renderThumbnail(project(), look(0.3), {}, first));
}

// Automatic clipping takes the output levels from the picture's own histogram.
TEST_F(presetThumbWorkerTest, automaticClippingUsesThePicturesHistogram)
{
    processingParams_t p = look(1.0);
    p.autoClipping = true;
    p.blackPoint = 0.1;
    p.whitePoint = 0.2;
    const QImage image = presetThumbWorker::renderThumbnail(project(), p, {}, processingParams_t());
    ASSERT_FALSE(image.isNull());
    // Each starts at the opposite end of the range, so the first pixel already replaces both.
    int darkest = 255, brightest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int g = qGray(image.pixel(x, y));
            darkest = std::min(darkest, g);
            brightest = std::max(brightest, g);
        }
    // Both bounds are needed: an all-black picture passes the first and fails the second, an
    // all-white one the reverse.
    EXPECT_LT(darkest, 40);
    EXPECT_GT(brightest, 180);
}
