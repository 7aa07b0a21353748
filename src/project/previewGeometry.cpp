// The project's size rules: preview size and depth, full-size pyramid depth,
// vignette profile length. Pure functions of the image size, kept apart from
// the project so that the project-file reader can use them on its own.
//
// The preview is at most PREVIEW_MAX_SIDE pixels on the long side; its
// pyramid stops when the short side would drop to 64 or below. Full-size
// pyramids stop when the long side reaches about 300 x device-pixel ratio,
// or earlier when the next level would have no rows or columns.
// Every size is computed in 64 bits.

#include "project/processingProject.h"

#include <algorithm>
#include <cmath>

previewGeometry_t previewGeometry(int32_t width, int32_t height)
{
    previewGeometry_t g;
    const int64_t longSide = std::max<int64_t>(width, height);
    g.divisor = int32_t(longSide / PREVIEW_MAX_SIDE + 1);
    g.width = int32_t((int64_t(width) + g.divisor - 1) / g.divisor);
    g.height = int32_t((int64_t(height) + g.divisor - 1) / g.divisor);
    int32_t m = std::min(g.width, g.height);
    int32_t halvings = 0;
    while (m > PREVIEW_MIN_LEVEL_SIDE && halvings < PYRAMID_MAX_LEVELS) {
        m /= 2;
        ++halvings;
    }
    g.levels = std::max(halvings, 1);
    return g;
}

int32_t fullPyramidLevels(int32_t width, int32_t height, double devicePixelRatio)
{
    int32_t n = 1;
    int64_t c = std::max<int64_t>(width, height) / 2;
    const double limit = FULL_PYRAMID_SMALLEST_SIDE * devicePixelRatio;
    while (limit < double(c)) {
        c /= 2;
        ++n;
    }
    // The count above follows the long side alone. An image of a few rows
    // (a wide panorama strip, a crop) stops earlier: each level halves the
    // short side too, and a level without rows or columns holds nothing to
    // show, average or measure.
    int32_t withPixels = 1;
    for (int64_t shortSide = std::min<int64_t>(width, height); shortSide > 1; shortSide /= 2)
        ++withPixels;
    return std::min(n, withPixels);
}

int32_t vignetteProfileCount(int32_t width, int32_t height)
{
    const int64_t w = width, h = height;
    const double halfDiagonal = std::sqrt(double(w * w / 4 + h * h / 4));
    return int32_t(std::floor((halfDiagonal + 1.0) * 10.0));
}
