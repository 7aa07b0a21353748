/*
 * Drives the selective saturation curve first as a bare canvas, where mouse and keys add, drag,
 * remove and nudge knees, and then inside its tool, where a slider sets the width of the selected
 * knee. Both fixtures write the signals they receive to a text log, so the tests check which
 * reports came and in what order, not just the resulting curve. "live" marks an intermediate state
 * and "final" a finished edit. The number after "changed" tells the kind: 0 added, 1 removed, 2
 * moved, 3 width, 4 reset. Kind 0 builds the hue curve and kind 1 the brightness curve.
 */
#include "editorTestSupport.h"
#include "testSupport.h"

#include "panels/selectiveCurveTool.h"
#include "project/tableSizes.h"
#include "widgets/slider.h"

#include <QLabel>
#include <QPushButton>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

using selectiveStrings = std::vector<std::string>;

// A lone canvas 400 x 100 with its signals logged in order.
struct selectiveCanvasFixture {
    selectiveCurveToolArea area;
    std::vector<std::string> log;

    explicit selectiveCanvasFixture(int kind = 0) : area(kind)
    {
        area.resize(400, 100);
        // Renders the canvas without showing it, so that it has handled its new size before the
        // first click.
        area.grab();
        QObject::connect(&area, &selectiveCurveToolArea::curveChanged, [this]() { log.push_back("final"); });
        QObject::connect(&area, &selectiveCurveToolArea::curveChangedLive, [this]() { log.push_back("live"); });
        QObject::connect(&area, &selectiveCurveToolArea::changed,
                         [this](int r) { log.push_back("changed" + std::to_string(r)); });
        // Only the index is logged; the knee passed along with it is dropped.
        QObject::connect(&area, &selectiveCurveToolArea::selectedKneePointChanged,
                         [this](int i, selKneePoints_t) { log.push_back("selected" + std::to_string(i)); });
    }
    // Turns curve coordinates into a pixel, with y pointing up: (0.5, 0.8) becomes (200, 20).
    // Rounding costs up to half a pixel, about 0.00125 in x and 0.005 in y, which is why tests
    // compare with 0.002 and 0.01.
    QPoint at(double x, double y) const
    {
        return QPoint(int(std::lround(x * 399)), int(std::lround((1.0 - y) * 99)));
    }
};

struct selectiveToolFixture {
    selectiveCurveTool tool;
    std::vector<std::string> log;

    explicit selectiveToolFixture(int kind = 0) : tool(kind)
    {
        tool.resize(400, 160);
        tool.show();
        QApplication::processEvents();
        // The choice of a knee is not logged here, so an empty log means that no change of the
        // curve was reported, even if another knee was selected.
        QObject::connect(&tool, &selectiveCurveTool::curveChanged, [this]() { log.push_back("final"); });
        QObject::connect(&tool, &selectiveCurveTool::curveChangedLive, [this]() { log.push_back("live"); });
        QObject::connect(&tool, &selectiveCurveTool::changed,
                         [this](int r) { log.push_back("changed" + std::to_string(r)); });
    }
};

selKneePoints_t knee(double x, double y, double sigma = 1.0)
{
    selKneePoints_t k;
    k.x = x;
    k.y = y;
    k.sigma = sigma;
    return k;
}

} // namespace

TEST(selectiveCurveToolArea, clicksAddDragAndRemoveKnees)
{
    selectiveCanvasFixture f;
    // The width that the next added knee takes over.
    f.area.setCurrentSigma(1.5);
    clickAt(&f.area, f.at(0.5, 0.8));
    ASSERT_EQ(f.area.kneePoints().size(), 1);
    EXPECT_NEAR(f.area.kneePoints()[0].x, 0.5, 0.002);
    EXPECT_NEAR(f.area.kneePoints()[0].y, 0.8, 0.01);
    EXPECT_DOUBLE_EQ(f.area.kneePoints()[0].sigma, 1.5);
    EXPECT_EQ(f.area.selectedIndex(), 0);
    EXPECT_TRUE(f.area.isModified());
    EXPECT_EQ(f.log, (selectiveStrings{"changed0", "live", "final"}));

    // A second knee to the left is sorted in front.
    clickAt(&f.area, f.at(0.2, 0.3));
    ASSERT_EQ(f.area.kneePoints().size(), 2);
    EXPECT_NEAR(f.area.kneePoints()[0].x, 0.2, 0.002);

    f.log.clear();
    // Dragged in two steps, which gives the two "live" entries. The knee starts at 0.2 and passes
    // the one at 0.5, so the list is sorted again during the drag.
    dragFromTo(&f.area, f.area.kneePosition(0), f.at(0.9, 0.3), 2);
    EXPECT_NEAR(f.area.kneePoints()[1].x, 0.9, 0.002); // passed its neighbour
    // The selection follows the dragged knee to its new index, and the log shows no second
    // "selected" for it.
    EXPECT_EQ(f.area.selectedIndex(), 1);
    EXPECT_EQ(f.log, (selectiveStrings{"selected0", "live", "live", "final", "changed2"}));

    // Removing reports at the press and finishes at the release.
    f.log.clear();
    clickAt(&f.area, f.area.kneePosition(1), Qt::RightButton);
    EXPECT_EQ(f.area.kneePoints().size(), 1);
    EXPECT_EQ(f.area.selectedIndex(), -1);
    EXPECT_EQ(f.log, (selectiveStrings{"changed1", "live", "final"}));

    // The last knee can go too: an empty list and a neutral table.
    clickAt(&f.area, f.area.kneePosition(0), Qt::RightButton);
    EXPECT_TRUE(f.area.kneePoints().isEmpty());
    for (double v : f.area.curveTable())
        ASSERT_EQ(v, 0.0);
}

TEST(selectiveCurveToolArea, mouseAddsAtMostThirtyOneKnees)
{
    selectiveCanvasFixture f;
    // The knees end at 30 / 80 = 0.375, so the click at 0.8 lands on free canvas and would add a
    // knee if there were room.
    QList<selKneePoints_t> list;
    for (int i = 0; i < 31; ++i)
        list << knee(i / 80.0, 0.5);
    ASSERT_TRUE(f.area.setKneePoints(list));
    f.area.rebuildImages(false);
    clickAt(&f.area, f.at(0.8, 0.8));
    EXPECT_EQ(f.area.kneePoints().size(), 31);
    // A click that finds the list full is dropped without any report, not even a "final" at the
    // release.
    EXPECT_TRUE(f.log.empty());
}

TEST(selectiveCurveToolArea, setKneePointsRefusesWhatTheMathsRefuses)
{
    selectiveCanvasFixture f;
    // A valid curve to begin with, so that each refusal can be seen to leave it untouched.
    ASSERT_TRUE(f.area.setKneePoints({knee(0.3, 0.7)}));
    QList<selKneePoints_t> tooMany;
    // 33 knees from 0 to 0.8 are valid one by one; only their number is too high.
    for (int i = 0; i < 33; ++i)
        tooMany << knee(i / 40.0, 0.5);
    const QList<selKneePoints_t> refused[] = {
        tooMany,
        {knee(1.2, 0.5)},
        {knee(0.5, -0.1)},
        {knee(std::nan(""), 0.5)},
        {knee(0.5, 0.5, std::nan(""))},
    };
    for (const auto &l : refused) {
        EXPECT_FALSE(f.area.setKneePoints(l));
        ASSERT_EQ(f.area.kneePoints().size(), 1);
        EXPECT_DOUBLE_EQ(f.area.kneePoints()[0].x, 0.3);
    }
    // 32 knees are accepted from code, one more than the mouse can reach.
    tooMany.removeLast();
    EXPECT_TRUE(f.area.setKneePoints(tooMany));
    EXPECT_FALSE(f.area.isModified()); // the flag belongs to mouse edits
}

TEST(selectiveCurveToolArea, hueAxisWrapsAndBrightnessAxisDoesNot)
{
    for (int kind : {0, 1}) {
        selectiveCanvasFixture f(kind);
        // Close to the right end and wide, so that its bell extends past the edge of the axis.
        ASSERT_TRUE(f.area.setKneePoints({knee(0.99, 1.0, 2.0)}));
        f.area.rebuildImages(false);
        const std::vector<double> &t = f.area.curveTable();
        // Entry 0 lies 0.01 from the knee when the axis is a circle, but 0.99 away when it is
        // open.
        if (kind == 0) {
            EXPECT_LT(t.front(), -0.1) << "hue: the bell reaches across the end";
        } else {
            EXPECT_EQ(t.front(), 0.0) << "brightness: open ends";
        }
        // Index 396. The drawing table is negative for more saturation, since screen rows count
        // downwards.
        EXPECT_LT(t[size_t(0.99 * 400)], -0.9); // the knee itself: full strength (drawn upwards)

        // The panel's processing table is the inverted one.
        std::vector<double> processing(SAMPLE_TABLE_SIZE);
        // The last argument flips the sign, so the same knee that gave less than -0.9 above gives
        // more than 0.9 here.
        ASSERT_TRUE(f.area.selectiveCurveToTable(processing.data(), SAMPLE_TABLE_SIZE, true));
        EXPECT_GT(processing[size_t(0.99 * 65535)], 0.9);
    }
}

TEST(selectiveCurveToolArea, keysSelectAndNudgeTheSelectedKnee)
{
    selectiveCanvasFixture f;
    ASSERT_TRUE(f.area.setKneePoints({knee(0.2, 0.5), knee(0.6, 0.5)}));
    f.area.rebuildImages(false);
    tapKey(&f.area, Qt::Key_Right);
    EXPECT_TRUE(f.log.empty()); // nothing selected: keys do nothing
    f.area.setSelectedIndex(0);
    // Already at the first knee: the choice stops there instead of wrapping round to the last.
    tapKey(&f.area, Qt::Key_Minus, "-");
    EXPECT_EQ(f.area.selectedIndex(), 0);
    tapKey(&f.area, Qt::Key_Plus, "+");
    // The second + finds knee 1 selected and stays on it, so the log holds one entry for three key
    // presses. Selecting from code before that was silent too.
    tapKey(&f.area, Qt::Key_Plus, "+");
    EXPECT_EQ(f.area.selectedIndex(), 1);
    // Choosing is no change of the curve; only the choice itself is told.
    EXPECT_EQ(f.log, (selectiveStrings{"selected1"}));
    f.log.clear();
    tapKey(&f.area, Qt::Key_Left);
    tapKey(&f.area, Qt::Key_Down);
    // An arrow key moves by one part of the canvas size: x goes from 0.6 to 0.5975 and y from 0.5
    // to 0.49.
    EXPECT_NEAR(f.area.kneePoints()[1].x, 0.6 - 1.0 / 400, 1e-12);
    EXPECT_NEAR(f.area.kneePoints()[1].y, 0.5 - 1.0 / 100, 1e-12);
    // Each key press is a whole edit of its own, so there is no "live" before the "final".
    EXPECT_EQ(f.log, (selectiveStrings{"final", "changed2", "final", "changed2"}));
}

TEST(selectiveCurveToolArea, sampleMarkerFollowsHueOrBrightness)
{
    struct hueCase_t {
        double r, g, b, hue;
    };
    // The six pure colours lie 60 degrees apart. Grey and black have no hue and must give 0 rather
    // than a division by zero; the last case falls between two of the pure colours.
    const hueCase_t hues[] = {{1, 0, 0, 0},   {1, 1, 0, 60},    {0, 1, 0, 120}, {0, 1, 1, 180},
                              {0, 0, 1, 240}, {1, 0, 1, 300},   {0.5, 0.5, 0.5, 0}, {0, 0, 0, 0},
                              {1, 0.5, 0, 30}};
    for (const hueCase_t &c : hues)
        EXPECT_NEAR(selectiveCurveToolArea::hueOf(c.r, c.g, c.b), c.hue, 1e-9) << c.r << c.g << c.b;

    selectiveCanvasFixture hue(0), brightness(1);
    QPointF at;
    EXPECT_FALSE(hue.area.sampleMarkerPosition(&at));
    // Taken before any sample is set, for comparison with the picture that carries the marker.
    const QImage plain = hue.area.grab().toImage();
    hue.area.setSampleValue(true, rgbDouble_t{0.4, 0.4, 0.4}); // grey: left edge
    ASSERT_TRUE(hue.area.sampleMarkerPosition(&at));
    EXPECT_DOUBLE_EQ(at.x(), 0.0);
    EXPECT_NE(hue.area.grab().toImage(), plain);
    hue.area.setSampleValue(true, rgbDouble_t{0.0, 0.0, 1.0});
    ASSERT_TRUE(hue.area.sampleMarkerPosition(&at));
    // Blue is 240 of 360 degrees, so the marker stands two thirds along, at pixel 266.
    EXPECT_NEAR(at.x(), 399 * 240.0 / 360.0, 1e-9);
    // The largest channel, 0.5, gives the position; the mean of the three would be about 0.27.
    brightness.area.setSampleValue(true, rgbDouble_t{0.1, 0.5, 0.2});
    ASSERT_TRUE(brightness.area.sampleMarkerPosition(&at));
    EXPECT_NEAR(at.x(), 399 * 0.5, 1e-9);
    EXPECT_NEAR(at.y(), 99 - 50.0, 1e-9); // neutral curve: the middle line
    hue.area.setSampleValue(false, rgbDouble_t{});
    EXPECT_FALSE(hue.area.sampleMarkerPosition(&at));
}

TEST(selectiveCurveToolArea, backgroundShowsTheAxis)
{
    selectiveCanvasFixture hue(0), brightness(1);
    // Converted so that pixel() reads the same layout whatever format the platform grabs in.
    const QImage h = hue.area.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(QColor(h.pixel(0, 0)), QColor(204, 0, 0));      // red at full weight
    EXPECT_EQ(QColor(h.pixel(0, 99)), QColor(127, 127, 127)); // grey at the bottom
    const QImage b = brightness.area.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(QColor(b.pixel(399, 0)), QColor(180, 255, 180));
    EXPECT_EQ(QColor(b.pixel(0, 99)), QColor(0, 0, 0));
}

TEST(selectiveCurveTool, sigmaSliderSetsTheSelectedKneeAndReportsOnRelease)
{
    selectiveToolFixture f;
    EXPECT_EQ(f.tool.captionLabel()->text(), "Hue selective saturation");
    ASSERT_TRUE(f.tool.setKneePoints({knee(0.3, 0.8, 0.35), knee(0.7, 0.2, 1.0)}));
    // Setting the list also selects its first knee and passes that knee's width to the canvas and
    // the slider.
    EXPECT_EQ(f.tool.canvas()->selectedIndex(), 0);
    EXPECT_DOUBLE_EQ(f.tool.canvas()->currentSigma(), 0.35);
    // The slider counts tenths: 0.35 is 3.5 and becomes 3. That rounded value must not be written
    // back, or the knee would shrink to 0.3.
    EXPECT_EQ(f.tool.sigmaSlider()->value(), 3); // the chosen knee's width, truncated
    f.tool.sigmaSlider()->setValue(15);
    EXPECT_DOUBLE_EQ(f.tool.canvas()->kneePoints()[0].sigma, 1.5);
    EXPECT_DOUBLE_EQ(f.tool.canvas()->kneePoints()[1].sigma, 1.0);
    EXPECT_EQ(f.log, (selectiveStrings{"live"}));
    f.log.clear();
    // Emitted by hand, because setValue alone never counts as the end of a drag.
    emit f.tool.sigmaSlider()->sliderReleased();
    EXPECT_EQ(f.log, (selectiveStrings{"final", "changed3"}));
}

TEST(selectiveCurveTool, aWheelOrKeyStepOnTheSliderIsAFinishedChange)
{
    selectiveToolFixture f;
    ASSERT_TRUE(f.tool.setKneePoints({knee(0.3, 0.8, 1.0)}));
    myQSlider *s = f.tool.sigmaSlider();
    // A widget only receives the focus in the active window, and the key press below is meant for
    // a focused slider.
    QApplication::setActiveWindow(&f.tool);
    s->setFocus();
    ASSERT_TRUE(s->hasFocus());
    tapKey(s, Qt::Key_Right);
    EXPECT_DOUBLE_EQ(f.tool.canvas()->kneePoints()[0].sigma, 1.1);
    EXPECT_EQ(f.log, (selectiveStrings{"live", "final", "changed3"}));
    f.log.clear();
    const QPoint centre(s->width() / 2, s->height() / 2);
    // One notch downwards takes the slider from 11 back to 10, so the width returns from 1.1 to
    // 1.0.
    QWheelEvent wheel(centre, s->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(s, &wheel);
    EXPECT_DOUBLE_EQ(f.tool.canvas()->kneePoints()[0].sigma, 1.0);
    EXPECT_EQ(f.log, (selectiveStrings{"live", "final", "changed3"}));
    // At the end of the range a step changes nothing and reports nothing.
    s->setValue(20);
    // Moving to the end from code has just logged a "live", which must not be mistaken for the
    // key's.
    f.log.clear();
    tapKey(s, Qt::Key_Right);
    EXPECT_TRUE(f.log.empty());
    // Moving the slider from code reports only a live change.
    s->setValue(12);
    EXPECT_EQ(f.log, (selectiveStrings{"live"}));
    // A drag of the handle is finished once, by the release.
    f.log.clear();
    const int l = s->handleLength();
    // The centre of the handle for value 12 on a range of 1 to 20. With a width of 200 and a
    // handle of 20 it is 11 / 19 * 180 + 10.5, pixel 114. The press has to hit the handle, or it
    // would not begin a drag.
    const QPoint handle(int((12.0 - 1) / 19 * (s->width() - l) + l * 0.5 + 0.5), s->height() / 2);
    sendMouse(s, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, handle);
    sendMouse(s, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, handle + QPoint(s->width() / 4, 0));
    sendMouse(s, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, handle + QPoint(s->width() / 4, 0));
    EXPECT_GT(s->value(), 12);
    // How many "live" entries a drag gives depends on the slider's width, so only the start, the
    // end and the single "final" are pinned down.
    ASSERT_GE(f.log.size(), 3u);
    EXPECT_EQ(f.log.front(), "live");
    EXPECT_EQ(selectiveStrings(f.log.end() - 2, f.log.end()), (selectiveStrings{"final", "changed3"}));
    EXPECT_EQ(std::count(f.log.begin(), f.log.end(), "final"), 1);
}

TEST(selectiveCurveTool, selectingAKneeMovesOnlyTheSlider)
{
    selectiveToolFixture f;
    ASSERT_TRUE(f.tool.setKneePoints({knee(0.3, 0.8, 0.35), knee(0.7, 0.2, 1.29)}));
    selectiveCurveToolArea *a = f.tool.canvas();
    // Lets the canvas handle its size before kneePosition is asked for a pixel.
    a->grab();
    f.log.clear();
    clickAt(a, a->kneePosition(1));
    EXPECT_EQ(a->selectedIndex(), 1);
    // 1.29 is 12.9 tenths. If moving the slider fed back into the curve, the knee would now be
    // 1.2.
    EXPECT_EQ(f.tool.sigmaSlider()->value(), 12); // truncated
    EXPECT_DOUBLE_EQ(a->kneePoints()[1].sigma, 1.29); // kept exactly
    EXPECT_DOUBLE_EQ(a->currentSigma(), 1.29);
    // Only chosen, not moved: the curve is as it was, and no change is
    // reported for it.
    EXPECT_TRUE(f.log.empty());
}

// The + and - keys choose a knee as a click does: the width slider follows,
// so that its next step widens the chosen knee from its own width rather
// than giving it the width of the knee chosen before.
TEST(selectiveCurveTool, aKneeChosenByItsKeyMovesTheSliderAsAClickDoes)
{
    selectiveToolFixture f;
    ASSERT_TRUE(f.tool.setKneePoints({knee(0.3, 0.8, 0.35), knee(0.7, 0.2, 1.29)}));
    selectiveCurveToolArea *a = f.tool.canvas();
    myQSlider *s = f.tool.sigmaSlider();
    a->grab();
    // Makes knee 0 the one chosen before, with the slider at 3, so that a slider left behind by
    // the key could be told apart.
    clickAt(a, a->kneePosition(0));
    ASSERT_EQ(s->value(), 3);
    QApplication::setActiveWindow(&f.tool);
    a->setFocus();
    tapKey(a, Qt::Key_Plus, "+");
    EXPECT_EQ(a->selectedIndex(), 1);
    EXPECT_EQ(s->value(), 12);
    EXPECT_DOUBLE_EQ(a->currentSigma(), 1.29);
    EXPECT_DOUBLE_EQ(a->kneePoints()[1].sigma, 1.29) << "choosing keeps the width";
    f.log.clear();
    s->setFocus();
    tapKey(s, Qt::Key_Right);
    // One step from 12 to 13 gives 1.3. A slider still at 3 would have stepped to 4 and made this
    // knee 0.4.
    EXPECT_DOUBLE_EQ(a->kneePoints()[1].sigma, 1.3);
    EXPECT_DOUBLE_EQ(a->kneePoints()[0].sigma, 0.35);
    EXPECT_EQ(f.log, (selectiveStrings{"live", "final", "changed3"}));
    // And back with -.
    a->setFocus();
    tapKey(a, Qt::Key_Minus, "-");
    EXPECT_EQ(a->selectedIndex(), 0);
    EXPECT_EQ(s->value(), 3);
    EXPECT_DOUBLE_EQ(a->currentSigma(), 0.35);
}

TEST(selectiveCurveTool, resetEmptiesTheCurve)
{
    selectiveToolFixture f(1);
    EXPECT_EQ(f.tool.captionLabel()->text(), "Brightness selective saturation");
    ASSERT_TRUE(f.tool.setKneePoints({knee(0.5, 0.9, 0.5)}));
    f.tool.sigmaSlider()->setValue(5);
    f.log.clear();
    // Called from code, the reset reports nothing; the button, further down, does.
    f.tool.resetCurve(true);
    EXPECT_TRUE(f.log.empty());
    EXPECT_TRUE(f.tool.canvas()->kneePoints().isEmpty());
    // Ten tenths, the default width of 1.0, so the next knee does not inherit the 0.5 set above.
    EXPECT_EQ(f.tool.sigmaSlider()->value(), 10);
    EXPECT_DOUBLE_EQ(f.tool.canvas()->currentSigma(), 1.0);
    for (double v : f.tool.canvas()->curveTable())
        ASSERT_EQ(v, 0.0);
    // An empty curve stays as it is: its reset reports nothing.
    f.tool.resetButton()->click();
    EXPECT_TRUE(f.log.empty());
    ASSERT_TRUE(f.tool.setKneePoints({knee(0.4, 0.7, 1.0)}));
    // setKneePoints leaves this flag alone, so it is raised by hand to show that the reset lowers
    // it again.
    f.tool.canvas()->setModified(true);
    f.tool.resetButton()->click();
    EXPECT_EQ(f.log, (selectiveStrings{"final", "changed4"}));
    EXPECT_TRUE(f.tool.canvas()->kneePoints().isEmpty());
    EXPECT_FALSE(f.tool.canvas()->isModified());
    // A refused list still ends hover and drag and selects the first knee.
    ASSERT_TRUE(f.tool.setKneePoints({knee(0.2, 0.6, 0.8)}));
    // An x of 2.0 is off the axis. The list before it stays, and with it the width of 0.8.
    EXPECT_FALSE(f.tool.setKneePoints({knee(2.0, 0.6)}));
    EXPECT_EQ(f.tool.canvas()->selectedIndex(), 0);
    EXPECT_DOUBLE_EQ(f.tool.canvas()->currentSigma(), 0.8);
}
