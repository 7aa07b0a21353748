// The tone-curve panel: an edit of one curve converts that curve and rebuilds
// the lookup tables it feeds, and names the curve in the history.

#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "panelTestSupport.h"
#include "project/curveMaths.h"
#include "project/tableSizes.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>

namespace {

using curveGroupK = panelTables::tableKind_t;

// Builds a fresh panel on layer 3 for each test, over a project that the fixture only borrows.
// Live tone mapping is switched off in SetUp, so a test that turns it on doesn't affect the next
// one here.
class toneCurveGroupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        project = panelProject::get();
        optionsInstance->performance.liveToneMapping = false;
        project->currentLayer = 3;
        panel.reset(new toneCurveGroup(project, "Tone curve"));
        panel->resize(300, 320);
        panel->show();
        QApplication::processEvents();
    }
    void TearDown() override
    {
        // The panel goes first, so it never lives on while currentLayer points to another layer.
        panel.reset();
        project->currentLayer = 0;
    }
    // Shows curve i's tab and clicks into the middle of its canvas.
    void addPointOn(int i)
    {
        // The tab must be in front and the canvas painted before the click, because the position
        // is worked out from the laid-out size. One third across and one quarter down is about x =
        // 0.33, y = 0.75, well off the identity line, so the click adds a point and doesn't grab
        // one.
        panel->editor()->tabWidget()->setCurrentIndex(i);
        QApplication::processEvents();
        toneCurveToolArea *c = panel->editor()->canvas(i);
        c->grab();
        clickAt(c, QPoint(c->logicalMargin() + c->curveAreaWidth() / 3, c->curveAreaHeight() / 4));
    }
    processingParams_t &record() { return project->layerSettings[3]; }

    processingProject *project = nullptr;
    std::unique_ptr<toneCurveGroup> panel;
};

} // namespace

TEST_F(toneCurveGroupTest, anEditConvertsItsCurveAndRebuildsTheLookupTablesItFeeds)
{
    // Each build is a table kind, an index and the layer. Colour curve c feeds only lookup table c
    // - 1, so curve 2 rebuilds CURVE_LUT 2 and LOOKUP 1. Curve 0 feeds all three lookup tables and
    // so causes four builds.
    struct editCase_t {
        int curve;
        std::set<tableSpy::build_t> tables;
        const char *history;
    } cases[] = {
        {1, {{curveGroupK::CURVE_LUT, 1, 3}, {curveGroupK::LOOKUP, 0, 3}}, "<font size='2'>Tone curve (R),</font> added"},
        {2, {{curveGroupK::CURVE_LUT, 2, 3}, {curveGroupK::LOOKUP, 1, 3}}, "<font size='2'>Tone curve (G),</font> added"},
        {3, {{curveGroupK::CURVE_LUT, 3, 3}, {curveGroupK::LOOKUP, 2, 3}}, "<font size='2'>Tone curve (B),</font> added"},
        {0,
         {{curveGroupK::CURVE_LUT, 0, 3}, {curveGroupK::LOOKUP, 0, 3}, {curveGroupK::LOOKUP, 1, 3}, {curveGroupK::LOOKUP, 2, 3}},
         "<font size='2'>Tone curve (L),</font> added"},
    };
    for (const editCase_t &c : cases) {
        SCOPED_TRACE(c.curve);
        tableSpy spy;
        historyRecorder history(panel.get());
        QSignalSpy modified(panel.get(), &toneCurveGroup::curvesModified);
        addPointOn(c.curve);
        EXPECT_EQ(spy.set(), c.tables);
        // The set drops duplicates, so the plain count is needed to show that no table was built
        // twice.
        EXPECT_EQ(spy.builds.size(), c.tables.size());
        ASSERT_EQ(modified.count(), 1);
        EXPECT_EQ(modified.at(0).at(0).value<QObject *>(), panel->editor());
        EXPECT_EQ(history.entries, QStringList{c.history});
        // The record's table is the editor's curve.
        std::vector<quint16> expected(SAMPLE_TABLE_SIZE);
        const toneCurveToolArea *canvas = panel->editor()->canvas(c.curve);
        // Two end points plus the clicked one: each curve is edited once in this loop, though the
        // panel is kept from case to case.
        ASSERT_EQ(canvas->curvePoints().size(), 3);
        ASSERT_TRUE(curveToLut16(expected.data(), canvas->curvePoints(), canvas->mode()));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), record().curveLut[c.curve]));
    }
}

TEST_F(toneCurveGroupTest, allCurvesAtOnceAndTheHistoryTextsOfEveryReason)
{
    tableSpy spy;
    QSignalSpy modified(panel.get(), &toneCurveGroup::curvesModified);
    // Channel -1 means all curves: four conversions and three lookup tables, announced by one
    // signal and not by one per curve.
    panel->getCurveData(-1, false);
    std::set<tableSpy::build_t> all;
    for (int j = 0; j < 4; ++j)
        all.insert({curveGroupK::CURVE_LUT, j, 3});
    for (int k = 0; k < 3; ++k)
        all.insert({curveGroupK::LOOKUP, k, 3});
    EXPECT_EQ(spy.set(), all);
    EXPECT_EQ(modified.count(), 1);

    spy.clear();
    panel->getCurveData(2, true);
    EXPECT_EQ(spy.set(), all) << "init converts everything";
    EXPECT_EQ(modified.count(), 1) << "and announces nothing";

    historyRecorder history(panel.get());
    // A reset of identity curves changes nothing and makes no entry.
    QTest::mouseClick(panel->editor()->resetAllButton(), Qt::LeftButton);
    EXPECT_TRUE(history.entries.isEmpty());
    // Moves a curve off the identity so the reset has something to undo. This call makes no
    // history entry itself, as the list below holds the reset alone.
    ASSERT_TRUE(panel->editor()->setCurve(1, toneCurveTool::presetPoints(0)));
    QTest::mouseClick(panel->editor()->resetAllButton(), Qt::LeftButton);
    EXPECT_EQ(history.entries, QStringList{"<font size='2'>Tone curve (LRGB),</font> reset"});

    // Each reason from the editor; an unknown curve and reason add nothing;
    // no text from any other sender.
    history.entries.clear();
    for (int reason = 0; reason <= 6; ++reason)
        emit panel->editor()->changed(1, reason);
    // Without a known curve or reason only the opening text is left. The direct call after it has
    // no editor as sender and adds an empty text, which makes nine entries with the seven reasons
    // above.
    emit panel->editor()->changed(7, 9);
    panel->storeHistory(0, 0);
    const QString r = "<font size='2'>Tone curve (R)";
    const QStringList expected = {r + ",</font> added",          r + ",</font> deleted", r + ",</font> moved",
                                  r + ",</font> mode",           r + ",</font> reset",
                                  r + " (LRGB),</font> reset",   r + ",</font> preset",
                                  "<font size='2'>Tone curve",   ""};
    EXPECT_EQ(history.entries, expected);
}

// The record follows the editor at once (a preview pass works on a copy).
TEST_F(toneCurveGroupTest, anEditIsConvertedAtOnce)
{
    tableSpy spy;
    QSignalSpy modified(panel.get(), &toneCurveGroup::curvesModified);
    addPointOn(3);
    EXPECT_EQ(spy.set(), (std::set<tableSpy::build_t>{{curveGroupK::CURVE_LUT, 3, 3}, {curveGroupK::LOOKUP, 2, 3}}));
    EXPECT_EQ(modified.count(), 1);
}

TEST_F(toneCurveGroupTest, disconnectedTheEditorReachesNothingNotEvenLive)
{
    optionsInstance->performance.liveToneMapping = true;
    panel->connectSignals(false);
    // Reconnecting after a disconnect must leave one connection, not two: a doubled one would make
    // the count below 2.
    panel->connectSignals(true);
    QSignalSpy modified(panel.get(), &toneCurveGroup::curvesModified);
    emit panel->editor()->curvesChangedLive(1);
    EXPECT_EQ(modified.count(), 1) << "live edits re-render";
    panel->connectSignals(false);
    emit panel->editor()->curvesChangedLive(1);
    // A real click sends live and finished signals alike, so the unchanged count covers both
    // paths.
    addPointOn(1);
    EXPECT_EQ(modified.count(), 1);
}
