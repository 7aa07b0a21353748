#include "projectTestSupport.h"

#include "project/processingProject.h"

bool plantColourRamps(processingProject &project, int width, int height)
{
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
            px[2] = 0.05f + 0.3f * ((x / 9 + y / 7) % 2);
        }
    project.hdrImage.buildLevelsFrom(0);
    project.hdrState.hdrMedian = 0.25;
    return true;
}
