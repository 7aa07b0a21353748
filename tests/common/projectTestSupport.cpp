/*
 * Sets up a project for tone mapping in memory and checks the outcome with gtest. The image is
 * planted first, the layer's tables are built next, and the check then reads both through
 * doToneMapping(). Nothing here tests that order, so callers have to keep it.
 */
#include "projectTestSupport.h"

#include "project/curveMaths.h"
#include "project/processingProject.h"
#include "project/toneMappingTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

bool plantColourRamps(processingProject &project, int width, int height)
{
    // Set before allocatePyramids(), which is handed no size of its own.
    project.width = width;
    project.height = height;
    if (!project.allocatePyramids())
        return false;
    float *hdr = static_cast<float *>(project.hdrImage.levels[0].data);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float *px = hdr + (size_t(y) * width + x) * 3;
            px[0] = 0.02f + 0.9f * x / width;
            px[1] = 0.02f + 0.6f * y / height;
            // Integer division makes cells 9 wide and 7 high: (0,0) gives 0.05, (9,0) gives 0.35,
            // (9,7) gives 0.05 again.
            px[2] = 0.05f + 0.3f * ((x / 9 + y / 7) % 2);
        }
    project.hdrImage.buildLevelsFrom(0);
    project.hdrState.hdrMedian = 0.25;
    return true;
}

void precalculateTables(processingProject &project, processingParams_t &p)
{
    for (int c = 0; c < PP_CURVE_COUNT; ++c)
        curveToLut16(p.curveLut[c], p.curves[c].points, 0);
    for (int c = 0; c < 3; ++c)
        buildLookupTableParallel(&project, &p, c);
    project.generateTMtable(&p);
    project.toneCurveTable(&p);
    updateColorMatrix(&p);
    project.vignetteProfile(&p);
    p.precalculated = true;
}

void expectSmallestLevelToneMaps(processingProject &project, processingParams_t &s)
{
    // Keeps levelCount - 1 from going below zero. A failed ASSERT leaves only this function; the
    // calling test runs on.
    ASSERT_GE(project.hdrImage.levelCount, 1);
    const pyramidLevel_t &small = project.hdrImage.levels[project.hdrImage.levelCount - 1];
    std::vector<quint8> thumb(size_t(small.width) * small.height * 3, 0);
    project.doToneMapping(&s, thumb.data(), false, false);
    quint64 counted = 0;
    for (int j = 0; j < 4096; ++j)
        counted += s.histograms[0][j];
    EXPECT_EQ(counted, quint64(small.width) * small.height);
    EXPECT_TRUE(std::isfinite(s.whitePointValue));
    EXPECT_NE(thumb, std::vector<quint8>(thumb.size(), 0));
}
