// The pin maths of manual alignment: default pins, the transform per method
// and pyramid level, the spread score and the crop the pins give.

#include "hdr/alignmentPins.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A hand-held frame of a 6000 x 4000 bracket: roll about the centre, shift
// and a little perspective (base position -> photo position).
alignTransform_t handHeld(double angle, double sx, double sy, double p6, double p7)
{
    const double W = 6000, H = 4000;
    alignTransform_t t;
    const double c = std::cos(angle), s = std::sin(angle), cx = W / 2.0, cy = H / 2.0;
    t.a[0] = c;
    t.a[1] = -s;
    t.a[2] = cx - c * cx + s * cy + sx;
    t.a[3] = s;
    t.a[4] = c;
    t.a[5] = cy - s * cx - c * cy + sy;
    t.a[6] = p6;
    t.a[7] = p7;
    return t;
}

// RMS distance between two transforms' images of a 21 x 21 grid over w x h.
double gridRms(int method, const alignTransform_t &a, const alignTransform_t &b, int w, int h)
{
    double sum = 0;
    int n = 0;
    for (int j = 0; j <= 20; ++j)
        for (int i = 0; i <= 20; ++i) {
            const double x = w * i / 20.0, y = h * j / 20.0;
            double X1, Y1, X2, Y2;
            applyTransform(method, a, x, y, X1, Y1);
            applyTransform(3, b, x, y, X2, Y2);
            sum += (X1 - X2) * (X1 - X2) + (Y1 - Y2) * (Y1 - Y2);
            ++n;
        }
    return std::sqrt(sum / n);
}

// The pair whose alignment pins sit where the truth maps the base pins.
alignmentPins_t truePins(const alignTransform_t &truth, int w, int h)
{
    alignmentPins_t p = defaultAlignmentPins(w, h);
    for (int i = 0; i < 4; ++i) {
        double X, Y;
        applyTransform(3, truth, p.basePins[i].x(), p.basePins[i].y(), X, Y);
        p.alignPins[i] = QPointF(X, Y);
    }
    p.pinsSet = true;
    return p;
}

} // namespace

TEST(alignmentPins, defaultPinsSitAtAnEighthFromEachCorner)
{
    struct Case {
        int w, h;
        QPointF pins[4];
    };
    const Case cases[] = {
        {800, 600, {QPointF(100, 75), QPointF(100, 525), QPointF(700, 75), QPointF(700, 525)}},
        {6001, 3999, {QPointF(750, 499), QPointF(750, 3499), QPointF(5250, 499), QPointF(5250, 3499)}},
        {7, 7, {QPointF(0, 0), QPointF(0, 6), QPointF(6, 0), QPointF(6, 6)}},
    };
    for (const Case &c : cases) {
        const alignmentPins_t p = defaultAlignmentPins(c.w, c.h);
        EXPECT_FALSE(p.pinsSet);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(p.basePins[i], c.pins[i]) << c.w << "x" << c.h << " pin " << i;
            EXPECT_EQ(p.alignPins[i], c.pins[i]) << c.w << "x" << c.h << " pin " << i;
        }
    }
}

TEST(alignmentPins, methodIndexAndEngineNumberMapBothWays)
{
    const int engine[] = {0, 1, 3};
    const int pinsUsed[] = {1, 2, 4};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(alignEngineMethod(i), engine[i]);
        EXPECT_EQ(alignMethodIndex(engine[i]), i);
        EXPECT_EQ(alignMethodPinCount(engine[i]), pinsUsed[i]);
    }
    // A stored engine method 2 (or anything unknown) opens the perspective model.
    EXPECT_EQ(alignMethodIndex(2), 2);
    EXPECT_EQ(alignMethodIndex(-5), 2);
}

// Each model, fed the true matches of a frame it can describe, maps every
// base position where the truth does; at level L the transform is the one of
// the pins divided by 2^L.
TEST(alignmentPins, eachMethodRecoversAFrameItCanDescribe)
{
    const int w = 6000, h = 4000;
    struct Case {
        const char *name;
        int method;
        alignTransform_t truth;
        double tolerance;
    };
    const Case cases[] = {
        {"shift", ALIGN_METHOD_SHIFT, handHeld(0, 12.5, -7.25, 0, 0), 1e-3},
        {"shift and rotation", ALIGN_METHOD_SHIFT_ROTATION, handHeld(0.006, -4.4, 3.1, 0, 0), 0.02},
        {"perspective", ALIGN_METHOD_PERSPECTIVE, handHeld(-0.004, -15.5, -3.3, 2e-7, -1e-7), 0.01},
    };
    for (const Case &c : cases) {
        const alignmentPins_t pins = truePins(c.truth, w, h);
        EXPECT_LT(gridRms(c.method, pinTransform(c.method, pins, 0), c.truth, w, h), c.tolerance) << c.name;
        // Level 2: positions in quarter-size pixels.
        const alignTransform_t t2 = pinTransform(c.method, pins, 2);
        double X, Y, Xt, Yt;
        applyTransform(c.method, t2, 3000 / 4.0, 1000 / 4.0, X, Y);
        applyTransform(3, c.truth, 3000, 1000, Xt, Yt);
        EXPECT_NEAR(X * 4, Xt, 0.1) << c.name;
        EXPECT_NEAR(Y * 4, Yt, 0.1) << c.name;
    }
}

// Pins placed at the true matching points of the hand-held frames of the
// alignment benchmark (6000 x 4000, shifts to 16 px, roll to 0.25 degrees,
// perspective): the perspective model leaves well under 0.3 px anywhere.
TEST(alignmentPins, truePinsUnderThePerspectiveModelLeaveUnderAThirdOfAPixel)
{
    const int w = 6000, h = 4000;
    const alignTransform_t frames[] = {handHeld(0.003, 12.3, -7.6, 1e-7, -2e-7), handHeld(-0.002, -4.4, 3.1, 0, 0),
                                       handHeld(0.0015, 6.25, 9.8, -1e-7, 1e-7),
                                       handHeld(-0.004, -15.5, -3.3, 2e-7, 0)};
    for (const alignTransform_t &truth : frames) {
        const alignmentPins_t pins = truePins(truth, w, h);
        const double rms = gridRms(3, pinTransform(ALIGN_METHOD_PERSPECTIVE, pins, 0), truth, w, h);
        EXPECT_LT(rms, 0.3);
    }
}

TEST(alignmentPins, spreadScoreRatesHowWellThePinsSurroundTheirCentre)
{
    const int w = 800, h = 600; // diagonal 1000
    struct Case {
        const char *name;
        int method;
        QPointF pins[4];
        int score;
    };
    const Case cases[] = {
        // Corner pins: 3/8 of the diagonal from the centre, twice that is 75.
        {"default corners", 3, {QPointF(100, 75), QPointF(100, 525), QPointF(700, 75), QPointF(700, 525)}, 75},
        // A slightly turned diamond: pins 1-2 cross pins 3-4 at (400, 300),
        // one pin in each quadrant, the nearest 200 away.
        {"turned diamond", 3, {QPointF(410, 100), QPointF(390, 500), QPointF(200, 290), QPointF(600, 310)}, 40},
        // An exact diamond: the crossing lies on the column of pins 1 and 2
        // and the row of pins 3 and 4, which count into the same half, so no
        // crossing splits the pins and the score is 0 (with slopes, the
        // vertical line would have made the centre NaN).
        {"exact diamond", 3, {QPointF(400, 100), QPointF(400, 500), QPointF(200, 300), QPointF(600, 300)}, 0},
        // Pins 1-2 on a vertical line, pins 3-4 on a horizontal one; they
        // cross at (750, 300) with two pins above right and two below left,
        // the nearest 250 away. With slopes this first centre would have
        // been NaN and a later pair's (scoring 35) taken instead.
        {"vertical pair", 3, {QPointF(750, 50), QPointF(750, 0), QPointF(450, 300), QPointF(500, 300)}, 50},
        {"four in line", 3, {QPointF(100, 100), QPointF(200, 200), QPointF(300, 300), QPointF(400, 400)}, 0},
        {"four in a vertical line", 3, {QPointF(100, 10), QPointF(100, 200), QPointF(100, 300), QPointF(100, 590)}, 0},
        {"all on one point", 3, {QPointF(50, 50), QPointF(50, 50), QPointF(50, 50), QPointF(50, 50)}, 0},
        {"shift method", 0, {QPointF(100, 75), QPointF(100, 525), QPointF(700, 75), QPointF(700, 525)}, 0},
        {"shift and rotation method", 1, {QPointF(100, 75), QPointF(100, 525), QPointF(700, 75), QPointF(700, 525)}, 0},
        // Far outside the image the score stops at 100.
        {"beyond the corners", 3, {QPointF(-900, -900), QPointF(-900, 1500), QPointF(1700, -900), QPointF(1700, 1500)}, 100},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pinSpreadScore(c.method, c.pins, w, h), c.score) << c.name;
}

TEST(alignmentPins, pinCentreIsFoundWithoutSlopes)
{
    // Pins 1-2 vertical and pins 3-4 vertical (parallel: skipped), 1-3 and
    // 2-4 horizontal (parallel: skipped), then the diagonals cross.
    const QPointF square[4] = {QPointF(10, 10), QPointF(10, 90), QPointF(90, 10), QPointF(90, 90)};
    QPointF c;
    ASSERT_TRUE(findPinCentre(square, c));
    EXPECT_DOUBLE_EQ(c.x(), 50);
    EXPECT_DOUBLE_EQ(c.y(), 50);
    const QPointF line[4] = {QPointF(0, 0), QPointF(1, 0), QPointF(2, 0), QPointF(3, 0)};
    EXPECT_FALSE(findPinCentre(line, c));
}

// The crop the pins give: a photo shifted right and down by (10, 6) covers
// the base grid up to 10 columns and 6 rows short of its right and bottom
// edges.
TEST(alignmentPins, shiftedPinsCropTheUncoveredEdges)
{
    const int w = 800, h = 600;
    alignmentPins_t pins = defaultAlignmentPins(w, h);
    for (QPointF &p : pins.alignPins)
        p += QPointF(10, 6);
    alignTransform_t transforms[2];
    transforms[1] = pinTransform(ALIGN_METHOD_SHIFT, pins, 0);
    const alignCrop_t crop = computeAlignedCrop(w, h, 0, ALIGN_METHOD_SHIFT, transforms, 2);
    EXPECT_EQ(crop.left, 0);
    EXPECT_EQ(crop.top, 0);
    EXPECT_NEAR(crop.right, w - 11, 1);
    EXPECT_NEAR(crop.bottom, h - 7, 1);
    // The reverse shift crops the left and top edges.
    for (QPointF &p : pins.alignPins)
        p -= QPointF(20, 12);
    transforms[1] = pinTransform(ALIGN_METHOD_SHIFT, pins, 0);
    const alignCrop_t back = computeAlignedCrop(w, h, 0, ALIGN_METHOD_SHIFT, transforms, 2);
    EXPECT_NEAR(back.left, 10, 1);
    EXPECT_NEAR(back.top, 6, 1);
    EXPECT_EQ(back.right, w - 1);
    EXPECT_EQ(back.bottom, h - 1);
}
