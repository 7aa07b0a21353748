// The project's tone-mapping drivers, the preparation and post-processing
// workers, on a small synthetic HDR image.

#include "app/programOptionsSettings.h"
#include "app/sharedFlags.h"
#include "platform/resourceShortage.h"
#include "project/toneMappingPreprocessWorker.h"
#include "project/curveMaths.h"
#include "project/postProcessWorker.h"
#include "project/processingProject.h"
#include "project/toneMappingTables.h"

#include "projectTestSupport.h"
#include "testSupport.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

class toneMappingProjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        options.reset(new programOptionsSettings);
        options->scratchpad.pathCurrent = testSupport::freshDir();
        optionsInstance = options.get();
        project.reset(new processingProject(nullptr));
        ASSERT_TRUE(plantColourRamps(*project, W, H));
        prepareLayer(project->layerSettings[0]);
    }
    void TearDown() override
    {
        project.reset();
        optionsInstance = nullptr;
        breakFlag = false;
        abortBackgroundFlag = false;
    }

    void prepareLayer(processingParams_t &p)
    {
        for (int c = 0; c < PP_CURVE_COUNT; ++c)
            p.curves[c].points = {QPointF(0, 0), QPointF(1, 1)};
        p.lcEnabled = true;
        p.lcStrength = 0.6;
        p.compression = 1.4;
        precalculateTables(*project, p);
    }

    const quint16 *output() const
    {
        return static_cast<const quint16 *>(project->outputImage.levels[0].data);
    }

    static constexpr int W = 96, H = 64;
    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<processingProject> project;
};

} // namespace

TEST_F(toneMappingProjectTest, preparationSetsReadinessOnlyForCompleteMaps)
{
    // Stopped by the Break button or by a background abort: not ready.
    for (std::atomic<bool> *flag : {&breakFlag, &abortBackgroundFlag}) {
        project->maskReady = project->localContrastReady = project->prepared = false;
        *flag = true;
        toneMappingPreprocessWorker worker(project.get());
        QSignalSpy finished(&worker, &toneMappingPreprocessWorker::finished);
        worker.doIt();
        *flag = false;
        EXPECT_EQ(finished.count(), 1);
        EXPECT_FALSE(worker.mapsReady());
        EXPECT_FALSE(project->maskReady);
        EXPECT_FALSE(project->localContrastReady);
        EXPECT_FALSE(project->prepared);
    }
    toneMappingPreprocessWorker worker(project.get());
    worker.doIt();
    EXPECT_TRUE(worker.mapsReady());
    EXPECT_TRUE(project->maskReady && project->localContrastReady && project->prepared);
    // The maps are filled, and the lower levels rebuilt.
    for (int k = 0; k < 4; ++k) {
        const pyramid &p = project->lcPyramids[k];
        const quint16 *d = static_cast<const quint16 *>(p.levels[0].data);
        EXPECT_GT(d[size_t(H / 2) * W + W - 3], 0) << k;
        if (p.levelCount > 1) {
            const quint16 *s = static_cast<const quint16 *>(p.levels[1].data);
            EXPECT_GT(s[p.levels[1].width - 2], 0) << k;
        }
    }
    // The worker computes the two side by side in separate scratch; the maps
    // are those of the passes run one after the other.
    std::vector<std::vector<quint16>> together;
    for (int k = 0; k < 4; ++k) {
        const quint16 *d = static_cast<const quint16 *>(project->lcPyramids[k].levels[0].data);
        together.emplace_back(d, d + size_t(W) * H);
    }
    ASSERT_TRUE(project->localContrast());
    ASSERT_TRUE(project->computeMask());
    for (int k = 0; k < 4; ++k) {
        const quint16 *d = static_cast<const quint16 *>(project->lcPyramids[k].levels[0].data);
        EXPECT_EQ(std::vector<quint16>(d, d + size_t(W) * H), together[size_t(k)]) << k;
    }

    // Without the mask (the automatic run's settings use none): ready with
    // the local contrast alone; the mask is left for a later preparation.
    project->maskReady = project->localContrastReady = project->prepared = false;
    project->layerSettings[0].maskEnabled = false;
    EXPECT_FALSE(project->maskUsedByLayers());
    toneMappingPreprocessWorker noMask(project.get());
    noMask.setMaskWanted(false);
    noMask.doIt();
    EXPECT_TRUE(noMask.mapsReady());
    EXPECT_TRUE(project->localContrastReady && project->prepared);
    EXPECT_FALSE(project->maskReady);
    toneMappingPreprocessWorker later(project.get());
    later.doIt();
    EXPECT_TRUE(later.mapsReady());
    EXPECT_TRUE(project->maskReady);
    // A layer in use with its mask on needs it; a layer that does not exist
    // or layers turned off do not.
    project->layerSettings[3].maskEnabled = true;
    EXPECT_FALSE(project->maskUsedByLayers());
    project->layersOn = true;
    EXPECT_FALSE(project->maskUsedByLayers());
    project->layerExists[3] = 1;
    EXPECT_TRUE(project->maskUsedByLayers());
    project->layersOn = false;
    project->layerSettings[0].maskEnabled = true;
    EXPECT_TRUE(project->maskUsedByLayers());

    // A batch task that makes no image prepares nothing.
    project->maskReady = project->localContrastReady = false;
    project->batchRunning = true;
    project->batchOutputType = 21;
    toneMappingPreprocessWorker none(project.get());
    none.doIt();
    EXPECT_FALSE(project->maskReady);
}

// The automatic run starts the local-contrast maps as soon as the merged
// image is ready; the preparation takes them (the same maps as its own), or
// computes them itself when a stop flag ended them; freeing the images waits
// for them.
TEST_F(toneMappingProjectTest, mapsComputedAheadAreTakenByThePreparation)
{
    auto maps = [this] {
        std::vector<std::vector<quint16>> m;
        for (int k = LC_PYRAMID_FINE; k <= LC_PYRAMID_COARSE; ++k)
            for (int level = 0; level < std::min(2, project->lcPyramids[k].levelCount); ++level) {
                const pyramidLevel_t &l = project->lcPyramids[k].levels[level];
                const quint16 *d = static_cast<const quint16 *>(l.data);
                m.emplace_back(d, d + size_t(l.width) * l.height);
            }
        return m;
    };
    auto clearMaps = [this] {
        for (int k = LC_PYRAMID_FINE; k <= LC_PYRAMID_COARSE; ++k)
            for (int level = 0; level < project->lcPyramids[k].levelCount; ++level)
                std::memset(project->lcPyramids[k].levels[level].data, 0, project->lcPyramids[k].levelBytes(level));
    };
    ASSERT_TRUE(project->localContrast());
    const auto reference = maps();
    project->layerSettings[0].maskEnabled = false;
    EXPECT_FALSE(project->joinLocalContrastAhead()); // none started

    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "ended by a stop flag" : "complete");
        clearMaps();
        project->localContrastReady = project->prepared = false;
        abortBackgroundFlag = stopped;
        project->startLocalContrastAhead();
        project->startLocalContrastAhead(); // a second start while it runs changes nothing
        if (stopped) {
            // Long enough for the tiny image's passes to see the flag.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            abortBackgroundFlag = false;
        }
        toneMappingPreprocessWorker worker(project.get());
        worker.setMaskWanted(false);
        worker.doIt();
        EXPECT_TRUE(worker.mapsReady());
        EXPECT_TRUE(project->localContrastReady && project->prepared);
        EXPECT_TRUE(maps() == reference);
        EXPECT_FALSE(project->joinLocalContrastAhead()); // taken
    }

    // Freeing the images while the maps are computed ahead waits for them.
    project->startLocalContrastAhead();
    project->cleanup();
    EXPECT_FALSE(project->joinLocalContrastAhead());
    project->width = W;
    project->height = H;
    ASSERT_TRUE(project->allocatePyramids());
    project->startLocalContrastAhead();
    ASSERT_TRUE(project->allocatePyramids()); // new buffers: the same wait
    EXPECT_FALSE(project->joinLocalContrastAhead());
}

// The automatic run with a single layer and no mask computes the detail
// image of the full-size tone mapping once the maps computed ahead are done:
// the result is the one computed at the save. A mask's pass, which uses the
// same part of the output image, drops it.
TEST_F(toneMappingProjectTest, detailComputedAheadGivesTheSameResult)
{
    project->layerExists[0] = project->layerEnabled[0] = 1;
    project->layerSettings[0].maskEnabled = false;
    project->layerSettings[0].sharpness = 0.8; // the detail shows in the result
    ASSERT_TRUE(project->localContrast());
    ASSERT_TRUE(project->doToneMappingFull());
    const std::vector<quint16> reference(output(), output() + size_t(W) * H * 3);

    for (bool maskAfterwards : {false, true}) {
        SCOPED_TRACE(maskAfterwards ? "a mask pass after it" : "taken by the save");
        std::memset(project->outputImage.levels[0].data, 0, project->outputImage.levelBytes(0));
        project->wantDetailAhead();
        project->startLocalContrastAhead();
        toneMappingPreprocessWorker worker(project.get());
        worker.setMaskWanted(maskAfterwards);
        worker.doIt();
        ASSERT_TRUE(worker.mapsReady());
        ASSERT_TRUE(project->doToneMappingFull());
        EXPECT_TRUE(std::vector<quint16>(output(), output() + size_t(W) * H * 3) == reference);
        // Taken once: the next full-size pass computes it anew.
        ASSERT_TRUE(project->doToneMappingFull());
        EXPECT_TRUE(std::vector<quint16>(output(), output() + size_t(W) * H * 3) == reference);
        project->maskReady = false;
    }
    // Freeing the images waits for it.
    project->wantDetailAhead();
    project->startLocalContrastAhead();
    project->cleanup();
}

TEST_F(toneMappingProjectTest, fullSizeToneMappingReportsCompletion)
{
    ASSERT_TRUE(project->computeMask());
    ASSERT_TRUE(project->localContrast());
    ASSERT_TRUE(project->doToneMappingFull());
    const std::vector<quint16> first(output(), output() + size_t(W) * H * 3);
    EXPECT_GT(first[(size_t(H / 2) * W + W / 2) * 3], 1000);

    postProcessWorker worker(project.get(), postProcessParams_t());
    worker.prepareForPostProcessing();
    EXPECT_TRUE(worker.success());

    // Aborted: never passes as complete.
    abortBackgroundFlag = true;
    EXPECT_FALSE(project->doToneMappingFull());
    postProcessWorker aborted(project.get(), postProcessParams_t());
    QSignalSpy finished(&aborted, &postProcessWorker::finished);
    aborted.prepareForPostProcessing();
    EXPECT_FALSE(aborted.success());
    EXPECT_EQ(finished.count(), 1);
    abortBackgroundFlag = false;

    // A layer without its tables is refused.
    project->layerSettings[0].precalculated = false;
    EXPECT_FALSE(project->doToneMappingFull());
}

TEST_F(toneMappingProjectTest, filterWorkerAndUndo)
{
    ASSERT_TRUE(project->doToneMappingFull());
    const std::vector<quint16> before(output(), output() + size_t(W) * H * 3);
    postProcessUndo undo;
    ASSERT_TRUE(undo.save(project->outputImage, project->sessionDirPath()));
    postProcessParams_t params;
    params.sigma = 3.0;
    params.opacity = 1.0;
    postProcessWorker worker(project.get(), params);
    worker.gaussianBlur();
    EXPECT_TRUE(worker.success());
    EXPECT_NE(std::vector<quint16>(output(), output() + before.size()), before);
    ASSERT_TRUE(undo.restore(project->outputImage));
    EXPECT_EQ(std::vector<quint16>(output(), output() + before.size()), before);
}

TEST_F(toneMappingProjectTest, previewRenderAndStatistics)
{
    ASSERT_TRUE(project->computeMask());
    ASSERT_TRUE(project->localContrast());
    ASSERT_TRUE(project->doToneMappingFull());
    const std::vector<quint16> full(output(), output() + size_t(W) * H * 3);

    // The view shows the whole image at zoom 1 with the full-size maps.
    std::vector<quint8> view(size_t(W) * H * 3, 0);
    std::vector<qint16> detail(size_t(W) * H, 0);
    project->view.width = W;
    project->view.height = H;
    project->view.zoom = 1.0;
    project->view.hdr = static_cast<float *>(project->hdrImage.levels[0].data);
    project->view.localFine = static_cast<quint16 *>(project->lcPyramids[LC_PYRAMID_FINE].levels[0].data);
    project->view.localMedium = static_cast<quint16 *>(project->lcPyramids[LC_PYRAMID_MEDIUM].levels[0].data);
    project->view.localCoarse = static_cast<quint16 *>(project->lcPyramids[LC_PYRAMID_COARSE].levels[0].data);
    project->view.maskLuminance = static_cast<quint16 *>(project->lcPyramids[LC_PYRAMID_MASK].levels[0].data);
    project->view.layerOutput[0] = view.data();

    // Refused: a layer that does not exist, settings without tables.
    processingParams_t missing = project->layerSettings[0];
    missing.layerIndex = 4;
    project->doToneMapping(&missing, nullptr, true, true);
    processingParams_t stale = project->layerSettings[0];
    stale.precalculated = false;
    project->doToneMapping(&stale, nullptr, true, true);
    EXPECT_EQ(view, std::vector<quint8>(view.size(), 0));

    project->doToneMapping(&project->layerSettings[0], nullptr, true, true);
    EXPECT_TRUE(project->previewOutputReady);
    EXPECT_FALSE(imageBusyFlag.load());
    // Same pixels as the full-size result without its sharpening detail.
    int worst = 0;
    for (size_t i = 0; i < view.size(); ++i)
        worst = std::max(worst, std::abs(int(view[i]) - int(full[i] / 257)));
    EXPECT_LE(worst, 3);

    // Statistics with auto clipping and a black percentage of 0: one signal per
    // pass, none when rendering into an external buffer.
    processingParams_t &s = project->layerSettings[0];
    s.autoClipping = true;
    s.blackPoint = 0.0;
    s.whitePoint = 0.5;
    QSignalSpy disable(project.get(), &processingProject::disableAutoClipping);
    project->doToneMapping(&s, nullptr, false, true);
    EXPECT_EQ(disable.count(), 1);
    quint64 counted = 0;
    for (int j = 0; j < 4096; ++j)
        counted += s.histograms[0][j];
    const pyramidLevel_t &small = project->hdrImage.levels[project->hdrImage.levelCount - 1];
    EXPECT_EQ(counted, quint64(small.width) * small.height);
    EXPECT_LT(s.whitePointValue, 1.0);
    std::vector<quint8> thumb(size_t(small.width) * small.height * 3, 0);
    project->doToneMapping(&s, thumb.data(), false, false);
    EXPECT_EQ(disable.count(), 1);
    EXPECT_NE(thumb, std::vector<quint8>(thumb.size(), 0));
}

TEST_F(toneMappingProjectTest, smallQueries)
{
    // No display transform: the colour comes back as it is.
    EXPECT_EQ(project->transformColor(QColor(10, 200, 30)), QColor(10, 200, 30));
    EXPECT_EQ(project->enabledLayerCount(), 1);
    project->layersOn = true;
    project->layerExists[3] = project->layerExists[5] = 1;
    EXPECT_EQ(project->enabledLayerCount(), 3);
    EXPECT_FALSE(project->isProjectInput());
    photoInfo_t photo;
    photo.filePath = "/tmp/shot-lmpx_0.tif";
    project->photos.append(photo);
    EXPECT_TRUE(project->isProjectInput());
    project->photos.clear();
}

TEST_F(toneMappingProjectTest, histogramMatchBringsTheDarkerPhotoUp)
{
    project->previewWidth = 32;
    project->previewHeight = 16;
    const size_t n = size_t(32) * 16 * 3;
    std::vector<quint16> dark(n), bright(n);
    for (size_t i = 0; i < n; ++i) {
        dark[i] = quint16((i * 37) % 20000);
        bright[i] = quint16(dark[i] * 2);
    }
    photoInfo_t a, b;
    a.preview = dark.data();
    b.preview = bright.data();
    a.evLn = b.evLn = 0.0; // equal EV: the first photo counts as the darker
    std::vector<double> ta(4 * 4096), tb(4 * 4096);
    double *tablesA[4] = {&ta[0], &ta[4096], &ta[8192], &ta[12288]};
    double *tablesB[4] = {&tb[0], &tb[4096], &tb[8192], &tb[12288]};
    bool aDarker = false;
    project->prepareHistogramMatch(a, b, tablesA, tablesB, &aDarker);
    a.preview = b.preview = nullptr;
    EXPECT_TRUE(aDarker);
    EXPECT_EQ(tb[500], 1.0);
    EXPECT_NEAR(ta[600], 2.0, 0.3); // twice as bright at mid levels
}

// With no thread to be had (memory short), the preparation still makes both
// maps: the mask follows the local contrast on the preparation's own thread,
// and maps asked for ahead are left to the preparation. Its maps are those of
// a preparation with threads.
TEST_F(toneMappingProjectTest, preparationWithoutThreadsMakesBothMapsInTurn)
{
    toneMappingPreprocessWorker withThreads(project.get());
    withThreads.doIt();
    ASSERT_TRUE(withThreads.mapsReady());
    std::vector<std::vector<quint16>> expected;
    for (int k = 0; k < 4; ++k) {
        const quint16 *d = static_cast<const quint16 *>(project->lcPyramids[k].levels[0].data);
        expected.emplace_back(d, d + size_t(W) * H);
    }
    for (int k = 0; k < 4; ++k)
        std::memset(project->lcPyramids[k].levels[0].data, 0, size_t(W) * H * 2);

    project->maskReady = project->localContrastReady = project->prepared = false;
    simulateResourceShortage(resourceKind_t::thread, 1, true);
    project->startLocalContrastAhead();
    toneMappingPreprocessWorker without(project.get());
    without.doIt();
    simulateResourceShortage(resourceKind_t::thread, 0);
    EXPECT_TRUE(without.mapsReady());
    EXPECT_TRUE(project->maskReady && project->localContrastReady && project->prepared);
    for (int k = 0; k < 4; ++k) {
        const quint16 *d = static_cast<const quint16 *>(project->lcPyramids[k].levels[0].data);
        EXPECT_EQ(std::vector<quint16>(d, d + size_t(W) * H), expected[size_t(k)]) << k;
    }
}

// A picture of a few rows or columns, as a crop or a photo read back from a
// project may leave it: the pyramids keep only levels with pixels, and the
// maps, the mask, the full-size result and the preview's statistics over the
// smallest level all run (a level without rows was refused as out of memory).
TEST_F(toneMappingProjectTest, thinPicturesToneMapOverLevelsWithPixels)
{
    const struct { int w, h, levels; } sizes[] = {{2400, 3, 2}, {3, 2400, 2}, {2400, 1, 1}, {5000, 12, 4}};
    for (const auto &c : sizes) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        project->cleanup();
        ASSERT_TRUE(plantColourRamps(*project, c.w, c.h));
        ASSERT_EQ(project->hdrImage.levelCount, c.levels);
        const pyramidLevel_t &small = project->hdrImage.levels[c.levels - 1];
        ASSERT_GE(small.width, 1);
        ASSERT_GE(small.height, 1);
        ASSERT_NE(project->displayBuffer, nullptr);
        processingParams_t &s = project->layerSettings[0];
        prepareLayer(s);
        s.autoClipping = true;
        s.blackPoint = 0.0;
        s.whitePoint = 0.5;
        ASSERT_TRUE(project->computeMask());
        ASSERT_TRUE(project->localContrast());
        ASSERT_TRUE(project->doToneMappingFull());
        const std::vector<quint16> full(output(), output() + size_t(c.w) * c.h * 3);
        EXPECT_TRUE(std::any_of(full.begin(), full.end(), [](quint16 v) { return v > 0; }));
        expectSmallestLevelToneMaps(*project, s);
    }
}

// The mask tone table is filled only when its strength changes: after any
// sequence of settings, layers and projects each layer's table is the one a
// fresh build gives for that layer's settings, never one left from another
// strength, another layer or an earlier project at the same address.
TEST_F(toneMappingProjectTest, eachMaskToneTableHoldsItsLayersStrength)
{
    const size_t entries = size_t(PP_MASK_TABLE_SIZE) * PP_MASK_TABLE_SIZE;
    const auto expectFreshBuild = [&](processingParams_t &p) {
        std::vector<float> fresh(entries);
        processingParams_t copy = p;
        copy.maskToneTable = fresh.data();
        ASSERT_TRUE(buildMaskToneTable(&copy, 2));
        EXPECT_EQ(std::memcmp(p.maskToneTable, fresh.data(), entries * sizeof(float)), 0);
    };
    // (layer, highlights, shadows): back to an earlier strength, the same
    // strength by the other control, another layer at a strength layer 0 had.
    const struct { int layer; double highlights, shadows; } steps[] = {
        {0, 0.0, 0.0}, {0, 0.8, 0.1}, {0, 0.0, 0.0}, {0, 0.1, 0.8}, {3, 0.1, 0.8}, {3, 0.0, 0.0}, {0, 0.5, 0.5},
        {3, 0.1, 0.8}, {9, 0.0, 0.0},
    };
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("project " + std::to_string(round + 1));
        for (const auto &s : steps) {
            SCOPED_TRACE("layer " + std::to_string(s.layer) + ", " + std::to_string(s.highlights) + "/"
                         + std::to_string(s.shadows));
            processingParams_t &p = project->layerSettings[s.layer];
            p.maskHighlights = s.highlights;
            p.maskShadows = s.shadows;
            project->generateTMtable(&p);
            expectFreshBuild(p);
            project->generateTMtable(&p);
            expectFreshBuild(p);
        }
        // A new project often takes the memory of the one before.
        project.reset();
        project.reset(new processingProject(nullptr));
    }
}
