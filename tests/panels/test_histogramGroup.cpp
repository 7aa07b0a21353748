// The levels panel: the clip search through the cumulative histogram, typed
// clip percentages, marker drags, the automatic-clipping padlock and the
// floating exposure marks.

#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panelTestSupport.h"
#include "widgets/widgetSupport.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalSpy>

#include <cmath>
#include <vector>

namespace {

// cum[i] = 100 * (i / 4095)^power: a smooth histogram.
std::vector<double> cumulativeRamp(double power = 1.0)
{
    // The divisor 4095 is the top index of a 4096 level table, so the ramp ends at exactly 100.
    // With power 1, entry 409 holds 9.988 and entry 410 holds 10.012, which is why a 10 percent
    // black clip lands on 410 in the tests below.
    std::vector<double> c(PP_HISTOGRAM_SIZE);
    for (int i = 0; i < PP_HISTOGRAM_SIZE; ++i)
        c[i] = 100.0 * std::pow(i / 4095.0, power);
    return c;
}

// Gives every test a shown panel on layer 4, whose record has a linear cumulative histogram, no
// clipping and the full 0 to 1 range. The project is used through a plain pointer and not owned,
// so SetUp writes the values the tests start from.
class histogramGroupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        project = panelProject::get();
        optionsInstance->performance.liveToneMapping = false;
        // Must name the same layer as record(), which has the index 4 built in. Otherwise the
        // panel would edit one record and the tests would read another.
        project->currentLayer = 4;
        processingParams_t &r = record();
        const std::vector<double> ramp = cumulativeRamp();
        std::copy(ramp.begin(), ramp.end(), r.cumulative[0]);
        r.autoClipping = false;
        r.blackPoint = r.whitePoint = r.clippedBelow = r.clippedAbove = 0.0;
        r.blackPointValue = 0.0;
        r.whitePointValue = 1.0;
        // The doubled ampersand is Qt's escape for a literal one in a label. The history entries
        // checked below carry a single ampersand.
        panel.reset(new histogramGroup(project, "Histogram, black && white point"));
        panel->resize(300, 260);
        panel->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // The panel goes first, while the project still has the layer it was built for.
        panel.reset();
        project->currentLayer = 0;
    }
    processingParams_t &record() { return project->layerSettings[4]; }
    // Types both clip percentages into the editor's boxes.
    void typeClips(double b, double w)
    {
        // Black is entered and confirmed before white, so the panel also sees the new black clip
        // paired with the old white one. Tests that count signals after typing therefore use lower
        // bounds. Selecting all first makes the typed number replace the old text.
        for (auto [spin, v] : {std::pair{panel->editor()->blackClipSpinBox(), b},
                               std::pair{panel->editor()->whiteClipSpinBox(), w}}) {
            spin->setFocus();
            spin->selectAll();
            QTest::keyClicks(spin, QString::number(v, 'f', 4));
            QTest::keyClick(spin, Qt::Key_Return);
        }
    }

    processingProject *project = nullptr;
    std::unique_ptr<histogramGroup> panel;
};

} // namespace

TEST(levelsClipSearch, findsTheClipIndicesAndKeepsBlackBelowWhite)
{
    struct searchCase_t {
        const char *name;
        std::vector<double> cum;
        double b, w;
        int black, white;
    };
    std::vector<double> narrow(PP_HISTOGRAM_SIZE, 100.0); // every pixel at level 0
    std::vector<double> step(PP_HISTOGRAM_SIZE, 0.0);    // every pixel at level 2000
    // The table jumps from 0 to 100 at entry 2000 with nothing in between. The first entry
    // reaching 1 percent is 2000 and the last one not above 99 percent is 1999, so the two cross
    // and black is expected one below white, at 1998.
    std::fill(step.begin() + 2000, step.end(), 100.0);
    // Black is the first entry that reaches b, and white the last that does not exceed 100 - w: on
    // the ramp 3685 holds 89.988 and 3686 already 90.012. With all pixels at level 0 both ends
    // meet at 0 and white moves up to 1. An empty table yields the full range.
    const std::vector<searchCase_t> cases = {
        {"ramp", cumulativeRamp(), 10.0, 10.0, 410, 3685},
        {"ramp no clip", cumulativeRamp(), 0.0, 0.0, 0, 4095},
        {"all at level 0", narrow, 0.5, 0.5, 0, 1},
        {"empty histogram", std::vector<double>(PP_HISTOGRAM_SIZE, 0.0), 0.5, 0.5, 0, 4095},
        {"one level", step, 1.0, 1.0, 1998, 1999},
    };
    for (const searchCase_t &c : cases) {
        const levelsClipIndices_t r = levelsClipSearch(c.cum.data(), PP_HISTOGRAM_SIZE, c.b, c.w);
        EXPECT_EQ(r.black, c.black) << c.name;
        EXPECT_EQ(r.white, c.white) << c.name;
        EXPECT_LT(r.black, r.white) << c.name;
    }
}

TEST_F(histogramGroupTest, zeroClipsWithoutAutoClippingGiveTheFullRange)
{
    QSignalSpy disable(project, &processingProject::disableAutoClipping);
    // A stale point that the 0/0 case has to overwrite with 0.
    record().blackPointValue = 0.3;
    typeClips(0.0, 0.0);
    // The boxes start at 0: set one and back to reach the 0/0 case.
    typeClips(0.5, 0.0);
    // Drops what the detour over 0.5 percent has emitted, so the count below belongs to the 0/0
    // case alone.
    disable.clear();
    QSignalSpy moved(panel.get(), &histogramGroup::histogramPointsMoved);
    typeClips(0.0, 0.0);
    EXPECT_DOUBLE_EQ(record().blackPointValue, 0.0);
    EXPECT_DOUBLE_EQ(record().whitePointValue, 1.0);
    EXPECT_EQ(disable.count(), 0);
    EXPECT_GE(moved.count(), 1);
    EXPECT_DOUBLE_EQ(panel->editor()->blackPoint(), 0.0);
    EXPECT_DOUBLE_EQ(panel->editor()->whitePoint(), 1.0);
}

TEST_F(histogramGroupTest, aBlackClipAloneMovesOnlyTheBlackPointAndSwitchesAutoClippingOff)
{
    QSignalSpy disable(project, &processingProject::disableAutoClipping);
    QSignalSpy withData(panel.get(), &histogramGroup::histogramPointsMovedWithData);
    historyRecorder history(panel.get());
    record().whitePointValue = 0.9;
    // Brings the 0.9 into the editor. Without this the editor would still hold the white point 1.0
    // from construction, and the check that white stays put would not test it.
    panel->update(true); // show the record
    typeClips(10.0, 0.0);
    EXPECT_NEAR(record().blackPointValue, 410 / 4095.0, 1e-12);
    EXPECT_DOUBLE_EQ(record().whitePointValue, 0.9) << "left unchanged";
    EXPECT_GE(disable.count(), 1);
    EXPECT_DOUBLE_EQ(record().blackPoint, 10.0);
    // The request and the result are kept apart: blackPoint stays at the typed 10, while
    // clippedBelow is the table at entry 410, about 10.012. For white, 0.9 * 4095 is 3685.5, cut
    // to entry 3685, so clippedAbove is 100 - 89.988.
    EXPECT_NEAR(record().clippedBelow, 100.0 * 410 / 4095.0, 1e-9);
    EXPECT_NEAR(record().clippedAbove, 100.0 - 100.0 * int(0.9 * 4095) / 4095.0, 1e-9);
    ASSERT_GE(withData.count(), 1);
    EXPECT_NEAR(withData.last().at(0).toDouble(), 410 / 4095.0, 1e-12);
    EXPECT_NEAR(withData.last().at(1).toDouble(), 0.9, 1e-12);
    ASSERT_FALSE(history.entries.isEmpty());
    EXPECT_EQ(history.entries.last(), "Histogram, black & white point");
}

TEST_F(histogramGroupTest, draggingAMarkerStoresThePointAndShowsTheClippedShare)
{
    histogramToolArea *a = panel->editor()->canvas();
    a->grab();
    QSignalSpy moved(panel.get(), &histogramGroup::histogramPointsMoved);
    historyRecorder history(panel.get());
    // Three pixels into the marker strip. The black marker stands at x = 0 because the black point
    // starts at 0.
    const int y = a->markerStripTop() + 3;
    dragFromTo(a, QPoint(0, y), QPoint(a->width() / 4, y), 2);
    const double b = panel->editor()->blackPoint();
    EXPECT_GT(b, 0.2);
    EXPECT_DOUBLE_EQ(record().blackPointValue, b);
    // The point is cut to a table index first: 0.25 * 4095 is 1023.75, so entry 1023 counts and
    // the share is about 24.98 percent. The box rounds to four decimals, hence its wider
    // tolerance.
    const double clipped = 100.0 * int(b * 4095) / 4095.0;
    EXPECT_NEAR(record().clippedBelow, clipped, 1e-9);
    EXPECT_NEAR(record().blackPoint, clipped, 1e-9) << "the actual share becomes the requested one";
    EXPECT_NEAR(panel->editor()->blackClipSpinBox()->value(), clipped, 1e-4);
    // The drag has two steps but is announced once, with the editor as the argument and one
    // history entry.
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(moved.at(0).at(0).value<QObject *>(), panel->editor());
    EXPECT_EQ(history.entries, QStringList{"Histogram, black & white point"});
}

TEST_F(histogramGroupTest, switchingAutoClippingOnTurnsZeroRequestsIntoTheActualShares)
{
    // The editor starts locked; the first click opens the padlock, the second closes it.
    QTest::mouseClick(panel->editor()->padlockButton(), Qt::LeftButton);
    EXPECT_FALSE(record().autoClipping);
    // Clears requests and shares between the two clicks, so that closing the padlock starts from
    // zero in all four fields.
    record().blackPoint = record().whitePoint = 0.0;
    record().clippedBelow = record().clippedAbove = 0.0;
    QTest::mouseClick(panel->editor()->padlockButton(), Qt::LeftButton);
    EXPECT_TRUE(record().autoClipping);
    // A share of zero is raised to 0.0001, the smallest nonzero number a box with four decimals
    // can show, and the requests then take over that share.
    EXPECT_DOUBLE_EQ(record().clippedBelow, 0.0001);
    EXPECT_DOUBLE_EQ(record().clippedAbove, 0.0001);
    EXPECT_DOUBLE_EQ(record().blackPoint, 0.0001);
    EXPECT_DOUBLE_EQ(record().whitePoint, 0.0001);
    // The boxes show the shares now asked for.
    EXPECT_NEAR(panel->editor()->blackClipSpinBox()->value(), 0.0001, 1e-9);
    EXPECT_NEAR(panel->editor()->whiteClipSpinBox()->value(), 0.0001, 1e-9);
}

TEST_F(histogramGroupTest, initShowsTheRecordsPointsWithoutSignals)
{
    record().blackPointValue = 0.7;
    record().whitePointValue = 0.2; // black above white: the invariant pulls black down
    QSignalSpy moved(panel.get(), &histogramGroup::histogramPointsMoved);
    panel->update(true);
    EXPECT_NEAR(panel->editor()->whitePoint(), 0.2, 1e-12);
    // White wins and black moves to just under it, 0.19999. The corrected value also goes back
    // into the record, so record and editor agree even though nothing is signalled.
    EXPECT_NEAR(panel->editor()->blackPoint(), 0.2 - 1e-5, 1e-12);
    EXPECT_DOUBLE_EQ(record().blackPointValue, panel->editor()->blackPoint());
    EXPECT_EQ(moved.count(), 0);
}

TEST_F(histogramGroupTest, aTypedClipThenADragLeaveTheDragInTheRecord)
{
    histogramToolArea *a = panel->editor()->canvas();
    a->grab();
    QSignalSpy moved(panel.get(), &histogramGroup::histogramPointsMoved);
    const int y = a->markerStripTop() + 3;
    typeClips(5.0, 0.0); // typed first, then superseded by the drag
    const int typed = moved.count();
    // Starts on the last pixel column, where the white marker stands at 1.0, and ends near 0.75,
    // hence the bound of 0.8.
    dragFromTo(a, QPoint(a->width() - 1, y), QPoint(a->width() * 3 / 4, y), 2);
    EXPECT_DOUBLE_EQ(record().whitePointValue, panel->editor()->whitePoint());
    EXPECT_LT(record().whitePointValue, 0.8);
    EXPECT_GT(moved.count(), typed) << "the drag is announced at once";
}

TEST_F(histogramGroupTest, exposureMarksFloatOverTheEditor)
{
    QCheckBox *under = panel->underexposureMark();
    QCheckBox *over = panel->overexposureMark();
    EXPECT_TRUE(under->isHidden());
    EXPECT_EQ(under->parentWidget(), panel.get());
    EXPECT_EQ(under->toolTip(), "Mark underexposed areas");
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    // Enter and Leave are sent by hand, so the result does not depend on where the real cursor is.
    QApplication::sendEvent(panel.get(), &enter);
    EXPECT_TRUE(under->isVisible());
    EXPECT_TRUE(over->isVisible());
    const double sc = widgetSupport::uiScale();
    // The right mark is placed from the panel's right edge, the left one from its left edge. At
    // scale 1 and a width of 300 they stand at x = 277 and x = 8, both at y = 25.
    EXPECT_EQ(over->pos(), QPoint(int(panel->width() - 23 * sc), int(25 * sc)));
    EXPECT_EQ(under->pos(), QPoint(int(8 * sc), int(25 * sc)));
    QSignalSpy marks(panel.get(), &histogramGroup::toggleMarkOverUnder);
    clickCheckBox(over);
    ASSERT_EQ(marks.count(), 1);
    // The underexposure state comes first and the overexposure state second.
    EXPECT_FALSE(marks.at(0).at(0).toBool());
    EXPECT_TRUE(marks.at(0).at(1).toBool());
    QApplication::sendEvent(panel.get(), &leave);
    EXPECT_TRUE(under->isVisible()) << "one mark checked keeps both";
    clickCheckBox(over);
    QApplication::sendEvent(panel.get(), &leave);
    EXPECT_TRUE(under->isHidden());
    EXPECT_TRUE(over->isHidden());
}
