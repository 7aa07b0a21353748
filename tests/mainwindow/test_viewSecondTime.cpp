// The main view the second time and at its limits: a second picture of
// another size in the same window (zoom, fit, scroll position, navigator),
// pictures of one pixel, a few pixels and thin strips zoomed past both ends
// by keys and wheel, the split view switched while a preview pass runs, full
// screen entered and left twice, and the window made very small and large
// again. What the view shows must belong to the picture on display.

#include "panels/tonemappingGroup.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "views/navigator.h"
#include "widgets/slider.h"
#include "widgets/zoomWidget.h"
#include "windowFixture.h"

#include <QAction>
#include <QScrollBar>
#include <QToolBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

void viewSecondRamp(int x, int y, float *rgb)
{
    rgb[0] = 0.01f + float((x / 7 + y / 5) % 11) * 0.04f;
    rgb[1] = rgb[0] * 0.9f;
    rgb[2] = rgb[0] * 0.7f;
}

std::string viewSecondSize(QSize s)
{
    return std::to_string(s.width()) + " x " + std::to_string(s.height());
}

class viewSecondTimeTest : public sceneWindowTest
{
protected:
    mainWorkspace *workspace() const { return window->view->workspace(); }
    mainImageArea *canvas() const { return workspace()->canvas(); }

    // The fit zoom of the picture on display, in percent.
    double fitPercent() const
    {
        return workspace()->fitScale(window->project->width, window->project->height);
    }

    void act(const char *name)
    {
        QAction *a = probe::action(*window, name);
        ASSERT_NE(a, nullptr) << name;
        ASSERT_TRUE(a->isEnabled()) << name;
        a->trigger();
    }

    bool settle()
    {
        return waitFor([&] { return idle() && !workspace()->redrawTimer().isActive(); });
    }

    // The view describes the picture on display: the visible part lies in
    // it, scroll bars only where the picture is larger than the view, the
    // stored scroll position inside the bars' ranges, and the navigator's
    // rectangle is the view's.
    void expectViewOfPicture(const char *when)
    {
        SCOPED_TRACE(when);
        const int w = window->project->width, h = window->project->height;
        const double s = canvas()->zoom();
        const QRect r = workspace()->imageRect();
        EXPECT_GE(r.left(), 0);
        EXPECT_GE(r.top(), 0);
        EXPECT_LE(r.right(), w - 1);
        EXPECT_LE(r.bottom(), h - 1);
        QScrollBar *hBar = workspace()->horizontalBar(), *vBar = workspace()->verticalBar();
        if (s * w <= canvas()->width()) {
            EXPECT_EQ(hBar->minimum(), hBar->maximum()) << "a picture narrower than the view scrolls";
        }
        if (s * h <= canvas()->height()) {
            EXPECT_EQ(vBar->minimum(), vBar->maximum()) << "a picture lower than the view scrolls";
        }
        const QPointF pos = workspace()->scrollPosition();
        EXPECT_GE(pos.x(), hBar->minimum());
        EXPECT_LE(pos.x(), hBar->maximum());
        EXPECT_GE(pos.y(), vBar->minimum());
        EXPECT_LE(pos.y(), vBar->maximum());
        navigator *nav = window->view->navigatorWidget();
        if (nav->hasPicture()) {
            EXPECT_EQ(nav->viewRect(), r) << "the navigator shows another part than the view";
        }
    }

    // The picture is shown as the fit step shows it: never wider or higher
    // than the view, and no smaller than the largest step that fits. A
    // picture that every step fits is shown at 100 %, as in a new window.
    void expectFitted(const char *when)
    {
        SCOPED_TRACE(when);
        const int w = window->project->width, h = window->project->height;
        const double s = canvas()->zoom();
        const QVector<int> &steps = zoomWidget::zoomSteps();
        const double fit = fitPercent();
        if (fit > steps.last()) {
            EXPECT_DOUBLE_EQ(s, 1.0) << "fit " << fit << " %";
            return;
        }
        int best = 4; // the lowest step the slider offers
        for (int i = best; i < steps.size(); ++i)
            if (steps[i] <= fit)
                best = i;
        EXPECT_DOUBLE_EQ(s, steps[best] / 100.0) << "fit " << fit << " %";
        if (steps[best] <= fit) {
            EXPECT_LE(s * w, canvas()->width());
            EXPECT_LE(s * h, canvas()->height());
        }
    }
};

} // namespace

// A second project of another size in the same window after the first was
// zoomed to 100 % and scrolled to its far corner with the navigator shown:
// the new picture comes fitted (tiny ones at 100 %), with no scroll offset
// of the old one; the fit key fits the new picture and 100 % shows its middle.
TEST_F(viewSecondTimeTest, aSecondPictureOfAnotherSizeGetsItsOwnView)
{
    const struct {
        QSize first, second;
    } cases[] = {
        {{3000, 400}, {300, 900}},
        {{2400, 1600}, {8, 8}},
        {{8, 8}, {2400, 1600}},
        {{1, 1}, {640, 480}},
        {{640, 480}, {1, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(viewSecondSize(c.first) + " then " + viewSecondSize(c.second));
        mainWindow &w = openSceneOf(c.first.width(), c.first.height(), viewSecondRamp);
        ASSERT_TRUE(probe::showToolsTab(w, 2));
        ASSERT_TRUE(settle());
        act("zoom100Act");
        for (int i = 0; i < 3; ++i)
            act("zoomInAct");
        ASSERT_TRUE(settle());
        workspace()->horizontalBar()->setValue(workspace()->horizontalBar()->maximum());
        workspace()->verticalBar()->setValue(workspace()->verticalBar()->maximum());
        ASSERT_TRUE(settle());
        expectViewOfPicture("first picture, scrolled");

        messageAnswer = styledMessageBox::Yes;
        act("closeAct");
        ASSERT_FALSE(canvas()->hasImage());
        ASSERT_TRUE(plantHdrScene(w, c.second.width(), c.second.height(), viewSecondRamp));
        ASSERT_TRUE(waitFor([&] { return w.project->prepared && idle(); }));
        ASSERT_TRUE(probe::showToolsTab(w, 2));
        ASSERT_TRUE(settle());
        ASSERT_EQ(window->project->width, c.second.width());
        if (fitPercent() > 100.0) {
            EXPECT_DOUBLE_EQ(canvas()->zoom(), 1.0);
        } else {
            expectFitted("second picture as it comes");
        }
        expectViewOfPicture("second picture as it comes");

        act("zoomFitAct");
        ASSERT_TRUE(settle());
        expectFitted("fit key");
        expectViewOfPicture("fit key");

        act("zoom100Act");
        ASSERT_TRUE(settle());
        EXPECT_DOUBLE_EQ(canvas()->zoom(), 1.0);
        const QRectF shown = QRectF(workspace()->imageRect());
        EXPECT_NEAR(shown.center().x(), c.second.width() / 2.0, 2.0);
        EXPECT_NEAR(shown.center().y(), c.second.height() / 2.0, 2.0);
        expectViewOfPicture("100 %");
        EXPECT_TRUE(messages.size() <= 1u) << messages.back().text.toStdString();
        messages.clear();
        window.reset();
    }
}

// Pictures of a pixel, a few pixels and thin strips, zoomed by keys past the
// largest and the smallest step, by wheel notches over the view and the
// navigator, and moved by navigator clicks: the zoom stays within the steps
// the slider offers, and the view and navigator describe the picture.
TEST_F(viewSecondTimeTest, picturesAtTheLimitsZoomedPastBothEnds)
{
    const QSize sizes[] = {{1, 1}, {8, 8}, {20000, 64}, {64, 9000}};
    for (const QSize &size : sizes) {
        SCOPED_TRACE(viewSecondSize(size));
        mainWindow &w = openSceneOf(size.width(), size.height(), viewSecondRamp);
        ASSERT_TRUE(probe::showToolsTab(w, 2));
        ASSERT_TRUE(settle());
        zoomWidget *zoom = probe::find<zoomWidget>(w, "zoomWidget");
        ASSERT_NE(zoom, nullptr);
        const QVector<int> &steps = zoomWidget::zoomSteps();
        for (int i = 0; i < 130; ++i)
            act("zoomInAct");
        ASSERT_TRUE(settle());
        EXPECT_DOUBLE_EQ(canvas()->zoom(), steps.last() / 100.0);
        EXPECT_EQ(zoom->valueLabel()->text(), QString("%1%").arg(steps.last()));
        expectViewOfPicture("past the largest step");
        for (int i = 0; i < 130; ++i)
            act("zoomOutAct");
        ASSERT_TRUE(settle());
        EXPECT_DOUBLE_EQ(canvas()->zoom(), steps[4] / 100.0);
        expectViewOfPicture("past the smallest step");

        // Wheel notches over the middle of the view, in and out (four steps
        // a notch).
        const QPointF middle(canvas()->width() / 2.0, canvas()->height() / 2.0);
        for (const int notch : {120, 120, 120, -120}) {
            QWheelEvent e(middle, canvas()->mapToGlobal(middle.toPoint()), QPoint(), QPoint(0, notch), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(canvas(), &e);
        }
        ASSERT_TRUE(settle());
        EXPECT_DOUBLE_EQ(canvas()->zoom(), steps[4 + 8] / 100.0);
        expectViewOfPicture("wheel");

        act("zoom100Act");
        ASSERT_TRUE(settle());
        // Clicks into the navigator's corners and a notch over it.
        navigator *nav = w.view->navigatorWidget();
        ASSERT_TRUE(nav->hasPicture());
        for (const QPoint p : {QPoint(0, 0), QPoint(nav->width() - 1, nav->height() - 1), QPoint(nav->width() / 2, 1)}) {
            QTest::mouseClick(nav, Qt::LeftButton, Qt::NoModifier, p);
            ASSERT_TRUE(settle());
            expectViewOfPicture("navigator click");
        }
        const QPointF corner(1, 1);
        QWheelEvent e(corner, nav->mapToGlobal(corner.toPoint()), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(nav, &e);
        ASSERT_TRUE(settle());
        expectViewOfPicture("navigator wheel");

        // Arrow keys on the view, past either end of the picture.
        canvas()->setFocus();
        for (const Qt::Key key : {Qt::Key_Right, Qt::Key_Down, Qt::Key_Left, Qt::Key_Up}) {
            for (int i = 0; i < 15; ++i)
                QTest::keyClick(canvas(), key);
            ASSERT_TRUE(settle());
            expectViewOfPicture("arrow keys");
        }

        act("zoomFitAct");
        ASSERT_TRUE(settle());
        expectFitted("fit key");
        expectViewOfPicture("fit key");
        window.reset();
    }
}

// The split view switched on, to each mode and off again while a preview
// pass runs: once the pass has ended, the view shows what a fresh render of
// the same state shows.
TEST_F(viewSecondTimeTest, theSplitViewSwitchedWhileAPassRuns)
{
    mainWindow &w = openSceneOf(900, 600, viewSecondRamp);
    slider *gamma = probe::find<tonemappingGroup>(w)->gamma;
    for (int mode : {1, 2, 3, 4, 0, 3}) {
        SCOPED_TRACE(mode);
        gamma->setValue(gamma->value() > 1.5 ? 1.2 : 1.8);
        probe::action(w, QString("splitMode%1Act").arg(mode).toLatin1().constData())->trigger();
        ASSERT_TRUE(settle());
        EXPECT_EQ(canvas()->viewState().splitMode, mode);
        const QImage shown = canvas()->grab().toImage();
        workspace()->redraw();
        EXPECT_TRUE(shown == canvas()->grab().toImage()) << "the view was left as the pass found it";
    }
}

// Full screen and the maximized workspace entered and left twice, and the
// window made very small and large again: a fitted picture stays fitted, the
// frame and tool bars come back, and the navigator's rectangle is the part
// the view shows at its new size (it kept the one measured on the old size).
TEST_F(viewSecondTimeTest, fullScreenTwiceAndATinyWindowKeepTheViewFitted)
{
    mainWindow &w = openSceneOf(1600, 1000, viewSecondRamp);
    ASSERT_TRUE(probe::showToolsTab(w, 2));
    act("zoomFitAct");
    ASSERT_TRUE(settle());
    expectFitted("at start");
    QToolBar *bar = probe::toolBar(w, "fileToolBar");
    ASSERT_NE(bar, nullptr);
    for (const char *name : {"fullScreenAct", "maximizeWorkspaceAct"}) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(std::string(name) + " round " + std::to_string(round));
            act(name);
            QCoreApplication::processEvents();
            ASSERT_TRUE(settle());
            EXPECT_TRUE(probe::action(w, name)->isChecked());
            EXPECT_FALSE(bar->isVisible());
            expectFitted("entered");
            expectViewOfPicture("entered");
            act(name);
            QCoreApplication::processEvents();
            ASSERT_TRUE(settle());
            EXPECT_FALSE(probe::action(w, name)->isChecked());
            EXPECT_TRUE(bar->isVisible());
            EXPECT_FALSE(w.isFullScreen());
            expectFitted("left");
            expectViewOfPicture("left");
        }
    }
    for (const QSize size : {QSize(120, 90), QSize(1, 1), QSize(1200, 800)}) {
        SCOPED_TRACE(viewSecondSize(size));
        w.resize(size);
        QCoreApplication::processEvents();
        ASSERT_TRUE(settle());
        expectViewOfPicture("resized");
    }
    expectFitted("large again");
    act("resetLayoutAct");
    QCoreApplication::processEvents();
    ASSERT_TRUE(settle());
    expectFitted("layout reset");
    expectViewOfPicture("layout reset");
}
