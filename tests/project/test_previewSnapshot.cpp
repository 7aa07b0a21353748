// The preview pass over a snapshot of the layer records: its pictures,
// histograms and clip points are those of the pass over the live records,
// the records change only when the result is applied, and the apply keeps
// what changed meanwhile; a removed layer's copies are not kept.

#include "app/programOptionsSettings.h"
#include "app/sharedFlags.h"
#include "project/curveMaths.h"
#include "project/previewSnapshot.h"
#include "project/processingProject.h"
#include "project/toneMappingTables.h"

#include "projectTestSupport.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int W = 96, H = 64;
constexpr int UPPER = 2; // the upper layer of the fixture

// What a pass leaves behind, in the records and the buffers it writes.
struct passResult_t {
    std::vector<quint8> output[LAYER_COUNT];
    std::vector<quint8> overview;
    std::vector<quint32> histograms[LAYER_COUNT];
    std::vector<double> cumulative[LAYER_COUNT];
    double clip[LAYER_COUNT][4] = {};
    bool disable = false;
};

class previewSnapshotTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        options.reset(new programOptionsSettings);
        options->scratchpad.pathCurrent = testSupport::freshDir();
        optionsInstance = options.get();
        project.reset(new processingProject(nullptr));
        ASSERT_TRUE(plantColourRamps(*project, W, H));
        float *hdr = static_cast<float *>(project->hdrImage.levels[0].data);
        ASSERT_TRUE(project->computeMask());
        ASSERT_TRUE(project->localContrast());

        // The view shows the whole image at zoom 1 with the full-size maps;
        // the upper layer covers its right half.
        previewWindow_t &v = project->view;
        v.width = W;
        v.height = H;
        v.zoom = 1.0;
        v.hdr = hdr;
        v.localFine = static_cast<quint16 *>(project->lcPyramids[LC_PYRAMID_FINE].levels[0].data);
        v.localMedium = static_cast<quint16 *>(project->lcPyramids[LC_PYRAMID_MEDIUM].levels[0].data);
        v.localCoarse = static_cast<quint16 *>(project->lcPyramids[LC_PYRAMID_COARSE].levels[0].data);
        v.maskLuminance = static_cast<quint16 *>(project->lcPyramids[LC_PYRAMID_MASK].levels[0].data);
        for (int l : {0, UPPER}) {
            outputs[l].assign(size_t(W) * H * 3, 0);
            v.layerOutput[l] = outputs[l].data();
            project->layerExists[l] = project->layerEnabled[l] = 1;
        }
        upperMask.assign(size_t(W) * H, 0);
        for (int y = 0; y < H; ++y)
            for (int x = W / 2; x < W; ++x)
                upperMask[size_t(y) * W + x] = 255;
        v.layerMask[UPPER] = upperMask.data();
    }
    void TearDown() override
    {
        project->view = previewWindow_t(); // the buffers are the test's
        project.reset();
        optionsInstance = nullptr;
        abortBackgroundFlag = false;
    }

    // Builds the record's tables from its settings, as the panels do.
    void buildTables(processingParams_t &p)
    {
        for (int c = 0; c < PP_CURVE_COUNT; ++c)
            if (p.curves[c].points.isEmpty())
                p.curves[c].points = {QPointF(0, 0), QPointF(1, 1)};
        precalculateTables(*project, p);
    }

    // Plain settings for both layers, differing from each other.
    void plainSettings()
    {
        for (int l : {0, UPPER}) {
            processingParams_t &p = project->layerSettings[l];
            for (curveEntry_t &c : p.curves)
                c.points.clear();
            p.lcEnabled = true;
            p.lcStrength = 0.6;
            p.compression = l == 0 ? 1.4 : 0.8;
            p.gamma = l == 0 ? 1.0 : 1.6;
            p.maskEnabled = p.vignetteEnabled = p.autoClipping = false;
            p.saturationActive = p.hueSelectiveSet = p.brightnessSelectiveSet = false;
            p.blackPoint = p.whitePoint = 0.0;
            p.blackPointValue = 0.0;
            p.whitePointValue = 1.0;
        }
    }

    // The outputs, the overview and the records' statistics as they are now.
    passResult_t current(bool disable) const
    {
        passResult_t r;
        r.disable = disable;
        const pyramidLevel_t &small = project->hdrImage.levels[project->hdrImage.levelCount - 1];
        r.overview.assign(project->displayBuffer, project->displayBuffer + size_t(small.width) * small.height * 3);
        for (int l : {0, UPPER}) {
            const processingParams_t &p = project->layerSettings[l];
            r.output[l] = outputs[l];
            r.histograms[l].assign(p.histograms[0], p.histograms[0] + PP_HISTOGRAM_SIZE);
            r.cumulative[l].assign(p.cumulative[3], p.cumulative[3] + PP_HISTOGRAM_SIZE);
            r.clip[l][0] = p.blackPointValue;
            r.clip[l][1] = p.whitePointValue;
            r.clip[l][2] = p.clippedBelow;
            r.clip[l][3] = p.clippedAbove;
        }
        return r;
    }

    // Empties what a pass writes: its outputs and the records' statistics.
    void clearResults()
    {
        const pyramidLevel_t &small = project->hdrImage.levels[project->hdrImage.levelCount - 1];
        std::memset(project->displayBuffer, 0, size_t(small.width) * small.height * 3);
        for (int l : {0, UPPER}) {
            std::fill(outputs[l].begin(), outputs[l].end(), 0);
            processingParams_t &p = project->layerSettings[l];
            for (int k = 0; k < 4; ++k) {
                std::fill(p.histograms[k], p.histograms[k] + PP_HISTOGRAM_SIZE, 0u);
                std::fill(p.cumulative[k], p.cumulative[k] + PP_HISTOGRAM_SIZE, 0.0);
            }
            p.clippedBelow = p.clippedAbove = -1.0;
        }
    }

    previewPassOptions_t passOptions() const
    {
        previewPassOptions_t o;
        o.overview = true;
        return o;
    }

    // The pass over the live records, layer by layer.
    passResult_t livePass()
    {
        clearResults();
        bool disable = false;
        for (int l : {0, UPPER})
            disable = project->previewLayer(&project->layerSettings[l], passOptions()).disableAutoClipping || disable;
        return current(disable);
    }

    // The pass over a snapshot, run on a read-only project, then applied.
    passResult_t snapshotPass(previewSnapshot_t &snapshot, bool *recordsUntouched = nullptr)
    {
        clearResults();
        project->previewOutputReady = false;
        const bool render[LAYER_COUNT] = {true, false, true};
        snapshot.take(*project, render);
        const passResult_t before = current(false);
        const processingProject &readOnly = *project;
        const std::atomic<bool> stop{false};
        EXPECT_TRUE(snapshot.run(readOnly, project->previewTargets(), passOptions(), stop).done());
        if (recordsUntouched) {
            const passResult_t ran = current(false);
            *recordsUntouched = true;
            for (int l : {0, UPPER})
                *recordsUntouched = *recordsUntouched && ran.histograms[l] == before.histograms[l]
                                    && ran.cumulative[l] == before.cumulative[l]
                                    && std::memcmp(ran.clip[l], before.clip[l], sizeof ran.clip[l]) == 0;
        }
        const bool disable = snapshot.applyTo(*project);
        EXPECT_TRUE(project->previewOutputReady);
        return current(disable);
    }

    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<processingProject> project;
    std::vector<quint8> outputs[LAYER_COUNT];
    std::vector<quint8> upperMask;
};

void expectSame(const passResult_t &a, const passResult_t &b, const char *name)
{
    for (int l : {0, UPPER}) {
        EXPECT_TRUE(a.output[l] == b.output[l]) << name << ": the picture of layer " << l;
        EXPECT_TRUE(a.histograms[l] == b.histograms[l]) << name << ": the histogram of layer " << l;
        EXPECT_TRUE(a.cumulative[l] == b.cumulative[l]) << name << ": the counts of layer " << l;
        for (int k = 0; k < 4; ++k)
            EXPECT_DOUBLE_EQ(a.clip[l][k], b.clip[l][k]) << name << ": clip value " << k << " of layer " << l;
    }
    EXPECT_TRUE(a.overview == b.overview) << name << ": the overview";
    EXPECT_EQ(a.disable, b.disable) << name;
}

} // namespace

// Every table the pass reads comes with the snapshot: whichever of them the
// settings use, the snapshot's pass leaves the pictures, the overview, the
// histograms and the clip points the pass over the live records leaves, and
// a second pass over the same snapshot (its memory kept) does again.
TEST_F(previewSnapshotTest, theSnapshotPassMatchesTheLivePass)
{
    const struct {
        const char *name;
        std::function<void(processingParams_t &)> change;
    } cases[] = {
        {"plain", [](processingParams_t &) {}},
        {"mask", [](processingParams_t &p) {
             p.maskEnabled = true;
             p.maskHighlights = 0.7;
             p.maskShadows = 0.4;
         }},
        {"vignette", [](processingParams_t &p) {
             p.vignetteEnabled = true;
             p.vignetteAmount = -0.6;
             p.vignetteSize = 0.5;
             p.vignetteSmoothness = 0.4;
         }},
        {"selective saturation", [](processingParams_t &p) {
             p.saturationActive = true;
             p.hueSelectiveSet = p.brightnessSelectiveSet = true;
             for (int i = 0; i < SAMPLE_TABLE_SIZE; ++i) {
                 p.hueSelectiveTable[i] = 0.8 * std::sin(i * 6.283 / SAMPLE_TABLE_SIZE);
                 p.brightnessSelectiveTable[i] = -0.5 * i / SAMPLE_TABLE_SIZE;
             }
         }},
        {"colour curves", [](processingParams_t &p) {
             p.curves[1].points = {QPointF(0, 0), QPointF(0.5, 0.7), QPointF(1, 1)};
             p.curves[3].points = {QPointF(0, 0.1), QPointF(1, 0.8)};
         }},
        {"automatic clipping", [](processingParams_t &p) {
             p.autoClipping = true;
             p.blackPoint = p.layerIndex == 0 ? 2.0 : 0.0; // 0: switches the clipping off
             p.whitePoint = 1.5;
         }},
    };
    passResult_t plain;
    for (const auto &c : cases) {
        plainSettings();
        for (int l : {0, UPPER}) {
            c.change(project->layerSettings[l]);
            buildTables(project->layerSettings[l]);
        }
        const passResult_t live = livePass();
        if (std::string(c.name) == "plain")
            plain = live;
        else
            EXPECT_FALSE(live.output[0] == plain.output[0] && live.output[UPPER] == plain.output[UPPER]
                         && live.clip[0][0] == plain.clip[0][0])
                << c.name << ": the case changes nothing";

        previewSnapshot_t snapshot;
        for (int round = 1; round <= 2; ++round) {
            bool untouched = false;
            const passResult_t copied = snapshotPass(snapshot, &untouched);
            EXPECT_TRUE(untouched) << c.name << ": the pass wrote into the live records";
            expectSame(copied, live, c.name);
        }
    }
}

// The apply gives every rendered layer that still exists its histograms, and
// its clip points only when its clip settings did not change meanwhile; a
// stopped pass ends at once.
TEST_F(previewSnapshotTest, theApplyKeepsWhatChangedMeanwhile)
{
    plainSettings();
    for (int l : {0, UPPER}) {
        processingParams_t &p = project->layerSettings[l];
        p.autoClipping = true;
        p.blackPoint = 3.0;
        p.whitePoint = 2.0;
        buildTables(p);
    }
    const passResult_t live = livePass();
    clearResults();

    previewSnapshot_t snapshot;
    const bool render[LAYER_COUNT] = {true, false, true};
    snapshot.take(*project, render);
    const std::atomic<bool> stop{false};
    ASSERT_TRUE(snapshot.run(*project, project->previewTargets(), passOptions(), stop).done());
    // Meanwhile the base layer's clip percentage moves and the upper layer
    // is removed.
    project->layerSettings[0].blackPoint = 5.0;
    project->layerSettings[0].blackPointValue = 0.25;
    project->layerExists[UPPER] = 0;
    EXPECT_FALSE(snapshot.applyTo(*project));
    const passResult_t applied = current(false);
    EXPECT_TRUE(applied.histograms[0] == live.histograms[0]);
    EXPECT_DOUBLE_EQ(project->layerSettings[0].blackPointValue, 0.25) << "the new setting stays";
    EXPECT_DOUBLE_EQ(project->layerSettings[0].clippedBelow, -1.0) << "no clip result of the old setting";
    EXPECT_TRUE(applied.histograms[UPPER] == std::vector<quint32>(PP_HISTOGRAM_SIZE, 0u)) << "a removed layer";
    EXPECT_TRUE(applied.output[UPPER] == live.output[UPPER]) << "the pass rendered it before it went";

    // A stop ends the pass after the layer it was rendering.
    project->layerExists[UPPER] = 1;
    clearResults();
    snapshot.take(*project, render);
    const std::atomic<bool> stopped{true};
    EXPECT_TRUE(snapshot.run(*project, project->previewTargets(), passOptions(), stopped).cancelled());
    EXPECT_TRUE(current(false).output[UPPER] == std::vector<quint8>(size_t(W) * H * 3, 0));
}

// A layer removed between two passes: the next snapshot keeps no copy of its
// tables (its mask tone table alone is 16 MB), removed a second time too, and
// a layer back in its place is copied anew.
TEST_F(previewSnapshotTest, aRemovedLayersTableCopiesAreNotKept)
{
    plainSettings();
    for (int l : {0, UPPER}) {
        processingParams_t &p = project->layerSettings[l];
        p.maskEnabled = true;
        p.maskHighlights = 0.4;
        buildTables(p);
    }
    const size_t maskToneEntries = size_t(PP_MASK_TABLE_SIZE) * PP_MASK_TABLE_SIZE;
    previewSnapshot_t snapshot;
    const bool render[LAYER_COUNT] = {true, false, true};
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        project->layerExists[UPPER] = 1;
        snapshot.take(*project, render);
        ASSERT_TRUE(snapshot.renders(UPPER));
        const float *copy = snapshot.record(UPPER).maskToneTable;
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(std::memcmp(copy, project->layerSettings[UPPER].maskToneTable, maskToneEntries * sizeof(float)), 0);

        project->layerExists[UPPER] = 0;
        snapshot.take(*project, render);
        EXPECT_FALSE(snapshot.renders(UPPER));
        EXPECT_EQ(snapshot.record(UPPER).maskToneTable, nullptr) << "the removed layer's copy is kept";
        EXPECT_EQ(snapshot.record(UPPER).channelLut[0], nullptr);
        EXPECT_NE(snapshot.record(0).maskToneTable, nullptr) << "the base layer's stays";
    }
}
