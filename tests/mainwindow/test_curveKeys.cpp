// Curve points and selective-curve knees moved with the keys in the real
// window offscreen: a held arrow key ends where a drag ends (one history
// row per release, the record showing the editor's curve, undo and redo
// bringing both back, the second run after undo a row of its own), an undo
// or a layer's key while the arrow is still held leaves no late row behind,
// and the keyboard point stays on its point when the mouse removes another.

#include "mainwindow/historyItem.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPreview.h"
#include "panels/colorSaturationGroup.h"
#include "panels/selectiveCurveTool.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "project/processingProject.h"
#include "qtTestHelpers.h"
#include "views/layersTool.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <functional>

namespace {

class curveKeysTest : public sceneWindowTest
{
protected:
    mainWindow &openScene()
    {
        return openSceneOf(200, 140, [](int x, int y, float *rgb) {
            const float v = 0.003f + 0.5f * float(x) / 200;
            rgb[0] = v;
            rgb[1] = v * (0.7f + 0.3f * float(y) / 140);
            rgb[2] = v * 0.8f;
        });
    }
    void settle() { ASSERT_TRUE(waitFor([&] { return idle(); })); }
};

// An arrow key held down: its press, repeats auto-repeated presses, and
// (unless left held) the release; presses pass the window's shortcuts
// first, as typed keys do.
void ckHoldKey(QWidget *w, Qt::Key key, int repeats, bool release = true)
{
    QTest::simulateEvent(w, true, key, Qt::NoModifier, QString(), false);
    for (int i = 0; i < repeats; ++i)
        QTest::simulateEvent(w, true, key, Qt::NoModifier, QString(), true);
    if (release)
        QTest::simulateEvent(w, false, key, Qt::NoModifier, QString(), false);
}

QPoint ckOnToneCurve(const toneCurveToolArea *c, double x, double y)
{
    return QPoint(int(std::lround(x * (c->curveAreaWidth() - 1))) + c->logicalMargin(),
                  int(std::lround((1.0 - y) * (c->curveAreaHeight() - 1))));
}

QList<QPointF> ckKneeXY(const QList<selKneePoints_t> &knees)
{
    QList<QPointF> xy;
    for (const selKneePoints_t &k : knees)
        xy << QPointF(k.x, k.y);
    return xy;
}

// One editor seen through what the tests need of it: its canvas, a first
// point or knee placed by a click (and chosen for the keys), where the
// chosen one is drawn, and its points as the editor and the layer's record
// hold them.
struct ckEditor
{
    const char *what;
    std::function<QWidget *(mainWindow &)> canvas;
    std::function<void(mainWindow &)> place;
    std::function<QPoint(mainWindow &)> chosenAt;
    std::function<QList<QPointF>(mainWindow &)> shown;
    std::function<QList<QPointF>(mainWindow &, int layer)> record;
    std::function<QPoint(mainWindow &)> freeSpot; // away from every point
};

toneCurveToolArea *ckMaster(mainWindow &w)
{
    return probe::find<toneCurveGroup>(w)->editor()->canvas(0);
}

selectiveCurveToolArea *ckHue(mainWindow &w)
{
    colorSaturationGroup *saturation = probe::find<colorSaturationGroup>(w);
    if (!saturation->isOpened()) {
        saturation->setOpened(true);
        QCoreApplication::processEvents();
    }
    return saturation->hueSelective->canvas();
}

const ckEditor ckEditors[] = {
    {"tone curve", [](mainWindow &w) -> QWidget * { return ckMaster(w); },
     [](mainWindow &w) { clickAt(ckMaster(w), ckOnToneCurve(ckMaster(w), 0.5, 0.6)); },
     [](mainWindow &w) { return ckMaster(w)->pointPosition(ckMaster(w)->keyboardIndex()); },
     [](mainWindow &w) { return ckMaster(w)->curvePoints(); },
     [](mainWindow &w, int layer) { return w.project->layerSettings[layer].curves[0].points; },
     [](mainWindow &w) { return ckOnToneCurve(ckMaster(w), 0.2, 0.5); }},
    {"hue selective curve", [](mainWindow &w) -> QWidget * { return ckHue(w); },
     [](mainWindow &w) { clickAt(ckHue(w), QPoint(ckHue(w)->width() / 2, ckHue(w)->height() / 3)); },
     [](mainWindow &w) { return ckHue(w)->kneePosition(ckHue(w)->selectedIndex()); },
     [](mainWindow &w) { return ckKneeXY(ckHue(w)->kneePoints()); },
     [](mainWindow &w, int layer) { return ckKneeXY(w.project->layerSettings[layer].hueSelectivePoints); },
     [](mainWindow &w) { return QPoint(ckHue(w)->width() / 5, ckHue(w)->height() * 2 / 3); }},
};

} // namespace

// For each editor and each way of moving (a drag, a held Up key with its
// repeats, Down pressed three times), the same end: one row per move, the
// row the drag makes, the record showing the editor's points; undo brings
// the points before the move back and redo the moved ones. The second run
// of the keys after undo makes its row and cuts the redo tail, as a second
// drag does.
TEST_F(curveKeysTest, keyMovesEndAsADragEnds)
{
    const struct {
        const char *what;
        std::function<void(QWidget *, QPoint)> move;
        int rows;
    } moves[] = {
        {"drag", [](QWidget *c, QPoint at) { dragFromTo(c, at, at + QPoint(0, -6)); }, 1},
        {"Up held with repeats", [](QWidget *c, QPoint) { ckHoldKey(c, Qt::Key_Up, 5); }, 1},
        {"Down pressed three times", [](QWidget *c, QPoint) {
             for (int i = 0; i < 3; ++i)
                 ckHoldKey(c, Qt::Key_Down, 0);
         }, 3},
    };
    for (const ckEditor &e : ckEditors) {
        SCOPED_TRACE(e.what);
        mainWindow &w = openScene();
        QWidget *canvas = e.canvas(w);
        e.place(w);
        settle();
        canvas->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(canvas->hasFocus());
        QString dragRow;
        for (const auto &m : moves) {
            SCOPED_TRACE(m.what);
            for (int run = 0; run < 2; ++run) {
                SCOPED_TRACE(run == 0 ? "first run" : "run after undo");
                const QStringList rowsBefore = historyTexts(w);
                // Rows undone before (by the run before) give way to the move's.
                const int kept = historyList()->currentRow() + 1;
                const QList<QPointF> before = e.shown(w);
                ASSERT_EQ(e.record(w, 0), before);
                m.move(canvas, e.chosenAt(w));
                settle();
                const QStringList rowsAfter = historyTexts(w);
                const QList<QPointF> moved = e.shown(w);
                EXPECT_NE(moved, before) << "the move moved something";
                EXPECT_EQ(e.record(w, 0), moved) << "the record shows the editor";
                ASSERT_EQ(rowsAfter.size(), kept + m.rows) << rowsAfter.join(" | ").toStdString();
                EXPECT_EQ(rowsAfter.mid(0, kept), rowsBefore.mid(0, kept));
                if (dragRow.isEmpty())
                    dragRow = rowsAfter.last();
                EXPECT_EQ(rowsAfter.last().toStdString(), dragRow.toStdString()) << "the row a drag makes";
                EXPECT_FALSE(probe::action(w, "redoAct")->isEnabled()) << "nothing left to redo";
                for (int i = 0; i < m.rows; ++i)
                    probe::action(w, "undoAct")->trigger();
                settle();
                EXPECT_EQ(e.shown(w), before) << "undo brings back the points before the move";
                EXPECT_EQ(e.record(w, 0), before);
                if (run == 1)
                    break;
                for (int i = 0; i < m.rows; ++i)
                    probe::action(w, "redoAct")->trigger();
                settle();
                EXPECT_EQ(e.shown(w), moved) << "redo brings the moved points back";
                EXPECT_EQ(e.record(w, 0), moved);
                for (int i = 0; i < m.rows; ++i)
                    probe::action(w, "undoAct")->trigger();
                settle();
                ASSERT_EQ(e.shown(w), before);
            }
        }
    }
}

// An arrow key still held when Undo, a layer's key or a click that adds a
// point comes: the undo drops the move, the move takes its row in the layer
// it was made in before the switch, or its row before the click's; the late
// release then adds no row (which would cut the redo tail, record the move
// in the other layer, or add a row that changes nothing).
TEST_F(curveKeysTest, aMoveByAHeldKeyNeverLandsAfterAnotherChange)
{
    const struct {
        const char *what;
        bool layers;
        std::function<void(mainWindow &, const ckEditor &)> act;
        int rowsAdded; // by the move and the action
    } actions[] = {
        {"Undo", false, [](mainWindow &w, const ckEditor &) { probe::action(w, "undoAct")->trigger(); }, 0},
        {"layer switched by its key", true,
         [](mainWindow &w, const ckEditor &) { probe::find<layersTool>(w, "layersTool")->rowAction(1)->trigger(); },
         1},
        {"point added by a click", false,
         [](mainWindow &w, const ckEditor &e) { clickAt(e.canvas(w), e.freeSpot(w)); }, 2},
    };
    for (const ckEditor &e : ckEditors) {
        SCOPED_TRACE(e.what);
        for (const auto &a : actions) {
            SCOPED_TRACE(a.what);
            mainWindow &w = openScene();
            processingProject *p = w.project;
            QWidget *canvas = e.canvas(w);
            e.place(w);
            settle();
            if (a.layers) {
                probe::action(w, "layersAct")->trigger();
                layersTool *tool = probe::find<layersTool>(w, "layersTool");
                tool->addButton()->click();
                settle();
                tool->rowAction(0)->trigger();
                settle();
                ASSERT_EQ(p->currentLayer, 0);
            }
            const QList<QPointF> otherLayer = e.record(w, 1);
            canvas->setFocus(Qt::MouseFocusReason);
            ASSERT_TRUE(canvas->hasFocus());
            const QList<QPointF> beforeKey = e.record(w, 0);
            const QStringList rowsBeforeKey = historyTexts(w);
            ckHoldKey(canvas, Qt::Key_Up, 2, false);
            ASSERT_NE(e.shown(w), beforeKey);
            a.act(w, e);
            settle();
            const QStringList rowsAfterAction = historyTexts(w);
            const int layer = p->currentLayer;
            const QList<QPointF> afterAction = e.record(w, layer);
            QTest::simulateEvent(canvas, false, Qt::Key_Up, Qt::NoModifier, QString(), false);
            settle();
            EXPECT_EQ(historyTexts(w), rowsAfterAction) << "no row after the action";
            EXPECT_EQ(e.record(w, layer), afterAction);
            EXPECT_EQ(e.shown(w), afterAction) << "the editor shows the record";
            EXPECT_EQ(rowsAfterAction.size(), rowsBeforeKey.size() + a.rowsAdded)
                << rowsAfterAction.join(" | ").toStdString();
            if (a.layers) {
                EXPECT_EQ(layer, 1);
                EXPECT_EQ(e.record(w, 1), otherLayer) << "the layer switched to keeps its curve";
                EXPECT_NE(e.record(w, 0), beforeKey) << "the move stays in its layer";
            } else if (a.rowsAdded == 0) {
                EXPECT_TRUE(probe::action(w, "redoAct")->isEnabled()) << "the redo tail stays";
            }
        }
    }
}

// Points at x 0.25, 0.5 and 0.75 between the ends; one is chosen by a
// click, another (or the same) removed by a right click. The arrow keys then
// move the chosen point when it is still there, the point before it when it
// was the one removed, and the point removed never: the keyboard point
// follows its point as the list shrinks.
TEST_F(curveKeysTest, theKeyboardPointFollowsItsPointWhenOneIsRemoved)
{
    const struct {
        double chosen, removed, moves;
    } cases[] = {
        {0.25, 0.75, 0.25},
        {0.25, 0.5, 0.25},
        {0.5, 0.25, 0.5},
        {0.5, 0.5, 0.25},
        {0.75, 1.0, 0.75},
        {0.25, 0.0, 0.25},
    };
    mainWindow &w = openScene();
    toneCurveToolArea *master = ckMaster(w);
    const QList<QPointF> placed{{0, 0}, {0.25, 0.3}, {0.5, 0.6}, {0.75, 0.7}, {1, 1}};
    auto indexAt = [&](double x) {
        for (int i = 0; i < master->curvePoints().size(); ++i)
            if (std::abs(master->curvePoints()[i].x() - x) < 0.02)
                return i;
        return -1;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "chosen " << c.chosen << ", removed " << c.removed);
        probe::find<toneCurveGroup>(w)->editor()->resetCurrentCurve();
        settle();
        for (int i = 1; i <= 3; ++i)
            clickAt(master, ckOnToneCurve(master, placed[i].x(), placed[i].y()));
        settle();
        ASSERT_EQ(master->curvePoints().size(), 5);
        clickAt(master, master->pointPosition(indexAt(c.chosen)));
        ASSERT_EQ(master->keyboardIndex(), indexAt(c.chosen));
        clickAt(master, master->pointPosition(indexAt(c.removed)), Qt::RightButton);
        settle();
        ASSERT_EQ(master->curvePoints().size(), 4);
        ASSERT_EQ(indexAt(c.removed), -1) << "the point is gone";
        const QList<QPointF> before = master->curvePoints();
        master->setFocus(Qt::MouseFocusReason);
        ckHoldKey(master, Qt::Key_Up, 0);
        settle();
        const QList<QPointF> after = master->curvePoints();
        ASSERT_EQ(after.size(), before.size());
        for (int i = 0; i < before.size(); ++i) {
            const bool shouldMove = std::abs(before[i].x() - c.moves) < 0.02;
            EXPECT_EQ(after[i] != before[i], shouldMove) << "point " << i << " at x " << before[i].x();
        }
    }
}
