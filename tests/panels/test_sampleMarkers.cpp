// The colour under the pointer in the main view is marked by the tone curve
// (all four channel canvases), the levels editor and both selective
// saturation curves: fed the same sample, every canvas holds the same red,
// green, blue and luminance, and none once the pointer leaves the image.

#include "panels/histogramTool.h"
#include "panels/selectiveCurveTool.h"
#include "panels/toneCurveTool.h"
#include "panelTestSupport.h"
#include "project/colorMaths.h"

#include <functional>

TEST(sampleMarkers, everyCurveToolMarksTheSameSampleAndDropsItOutsideTheImage)
{
    toneCurveTool curves;
    histogramTool levels;
    selectiveCurveTool hue(0), brightness(1);
    // The window hands every mouse move to the tools, not to their canvases.
    const std::function<void(bool, rgbDouble_t)> tools[] = {
        [&](bool in, rgbDouble_t v) { curves.setSampleValue(in, v); },
        [&](bool in, rgbDouble_t v) { levels.setSampleValue(in, v); },
        [&](bool in, rgbDouble_t v) { hue.setSampleValue(in, v); },
        [&](bool in, rgbDouble_t v) { brightness.setSampleValue(in, v); },
    };
    const sampleMarkingArea *canvases[] = {curves.canvas(0), curves.canvas(1), curves.canvas(2), curves.canvas(3),
                                           levels.canvas(),  hue.canvas(),     brightness.canvas()};

    const struct {
        const char *name;
        bool inImage;
        rgbDouble_t value;
        double expected[4];
    } cases[] = {
        {"inside", true, {0.2, 0.5, 0.9}, {0.2, 0.5, 0.9, LUMINANCE_R * 0.2 + LUMINANCE_G * 0.5 + LUMINANCE_B * 0.9}},
        {"black inside", true, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0, 0.0}},
        {"outside", false, {0.2, 0.5, 0.9}, {-1.0, -1.0, -1.0, -1.0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto &feed : tools)
            feed(c.inImage, c.value);
        for (const sampleMarkingArea *canvas : canvases)
            for (int k = 0; k < 4; ++k)
                EXPECT_DOUBLE_EQ(canvas->sampleValue()[k], c.expected[k]) << "channel " << k;
    }
}
