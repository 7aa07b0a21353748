/*
 * Turns the pins placed on a photo pair into a transform and rates how well they are spread.
 * pinTransform scales both pin sets and hands them to the fit, while pinSpreadScore measures from
 * the point findPinCentre returns. No state is kept between calls.
 */
#include "hdr/alignmentPins.h"

#include <algorithm>
#include <cmath>

alignmentPins_t defaultAlignmentPins(int width, int height)
{
    alignmentPins_t p;
    // The order is top left, bottom left, top right, bottom right, so pairs (0,3) and (1,2) are
    // the diagonals. Multiplying before dividing loses less: width 1004 gives 878, where 7 * (1004
    // / 8) would give 875.
    const QPointF pins[4] = {QPointF(width / 8, height / 8), QPointF(width / 8, 7 * height / 8),
                             QPointF(7 * width / 8, height / 8), QPointF(7 * width / 8, 7 * height / 8)};
    for (int i = 0; i < 4; ++i)
        p.basePins[i] = p.alignPins[i] = pins[i];
    p.pinsSet = false;
    return p;
}

int alignMethodIndex(int engineMethod)
{
    return engineMethod == ALIGN_METHOD_SHIFT ? 0 : engineMethod == ALIGN_METHOD_SHIFT_ROTATION ? 1 : 2;
}

int alignEngineMethod(int comboIndex)
{
    return comboIndex == 0 ? ALIGN_METHOD_SHIFT : comboIndex == 1 ? ALIGN_METHOD_SHIFT_ROTATION
                                                                   : ALIGN_METHOD_PERSPECTIVE;
}

int alignMethodPinCount(int engineMethod)
{
    return engineMethod == ALIGN_METHOD_SHIFT ? 1 : engineMethod == ALIGN_METHOD_SHIFT_ROTATION ? 2 : 4;
}

alignTransform_t pinTransform(int engineMethod, const alignmentPins_t &pair, int level)
{
    // Level 3 gives the factor 0.125, so a pin at 100 lands on 12.5; levels outside 0..15 are
    // brought back into that range.
    const double f = std::ldexp(1.0, -std::clamp(level, 0, 15));
    alignPin_t base[4], own[4];
    for (int i = 0; i < 4; ++i) {
        base[i] = {float(pair.basePins[i].x() * f), float(pair.basePins[i].y() * f)};
        own[i] = {float(pair.alignPins[i].x() * f), float(pair.alignPins[i].y() * f)};
    }
    alignTransform_t t;
    fitTransform(engineMethod, own, base, t);
    return t;
}

bool findPinCentre(const QPointF pins[4], QPointF &centre)
{
    static const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    for (const auto &pr : pairs) {
        const int j = pr[0], k = pr[1];
        // These become the two pins outside the pair: for (0,3), m is 1 and n is 2.
        int m = -1, n = -1;
        for (int i = 0; i < 4; ++i)
            if (i != j && i != k)
                (m < 0 ? m : n) = i;
        // Line j-k: pj + t (pk - pj); line m-n: pm + s (pn - pm).
        const double dx1 = pins[k].x() - pins[j].x(), dy1 = pins[k].y() - pins[j].y();
        const double dx2 = pins[n].x() - pins[m].x(), dy2 = pins[n].y() - pins[m].y();
        const double den = dx1 * dy2 - dy1 * dx2;
        if (den == 0.0)
            continue; // parallel (or a pair of coincident pins)
        const double t = ((pins[m].x() - pins[j].x()) * dy2 - (pins[m].y() - pins[j].y()) * dx2) / den;
        const double cx = pins[j].x() + t * dx1, cy = pins[j].y() + t * dy1;
        if (!std::isfinite(cx) || !std::isfinite(cy))
            continue;
        int q[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            const double x = pins[i].x(), y = pins[i].y();
            // Quadrants are numbered clockwise from the top left, so 0 and 2 are opposite, as are
            // 1 and 3. A pin exactly on a dividing line counts as right or lower.
            if (y < cy)
                ++q[x < cx ? 0 : 1];
            else
                ++q[x >= cx ? 2 : 3];
        }
        const bool spread = (q[0] == 2 && q[2] == 2) || (q[1] == 2 && q[3] == 2) ||
                            (q[0] == 1 && q[1] == 1 && q[2] == 1 && q[3] == 1);
        if (spread) {
            centre = QPointF(cx, cy);
            return true;
        }
    }
    return false;
}

int pinSpreadScore(int engineMethod, const QPointF pins[4], int width, int height)
{
    // Squared in 64 bits, since a width of 50000 alone gives 2.5 billion, too much for a 32-bit
    // int.
    const int d = int(std::sqrt(double(int64_t(width) * width + int64_t(height) * height)));
    if (engineMethod != ALIGN_METHOD_PERSPECTIVE || d <= 0)
        return 0;
    QPointF c;
    if (!findPinCentre(pins, c))
        return 0;
    int m = -1;
    for (int i = 0; i < 4; ++i) {
        const int64_t dx = int64_t(pins[i].x() - c.x()), dy = int64_t(pins[i].y() - c.y());
        const int r = int(std::sqrt(double(dx * dx + dy * dy)));
        m = m < 0 ? r : std::min(m, r);
    }
    // Default pins on an 800 x 600 image: diagonal 1000, centre (400, 300), nearest pin 375 away,
    // score 75.
    const int score = int(float(m) / float(d) * 100.0f * 2.0f);
    return std::clamp(score, 0, 100);
}
