// The scroll and zoom arithmetic the dialogs' image views share: the bar
// ranges for a zoom, a centre and a canvas size, the scroll position after a
// zoom at a point, and, on the real lens-correction, RAW preview and
// manual-alignment views, that a wheel zoom keeps the image point under the
// mouse in place, that a resize keeps the picture where the bars stand and
// the fitted zoom up to date, and that a scroll is kept by the next zoom.

#include "app/programOptionsSettings.h"
#include "project/pyramid.h"
#include "optionsScope.h"
#include "testSupport.h"
#include "views/lensCorrectionView.h"
#include "views/manualAlignmentView.h"
#include "views/rawLoadWorkspace.h"
#include "views/scrolledWorkspace.h"
#include "views/viewMaths.h"
#include "widgets/slider.h"
#include "widgets/zoomWidget.h"

#include <QLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <memory>

namespace {

void wheel(QWidget *w, QPoint pos, int delta)
{
    QWheelEvent e(QPointF(pos), QPointF(w->mapToGlobal(pos)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

} // namespace

TEST(scrolledWorkspace, scrollRangeOfOneAxis)
{
    struct {
        const char *what;
        double extent; // device pixels
        int image;
        double centre, s;
        int minimum, maximum, pageStep;
    } cases[] = {
        {"1000 px at fit (59 %) in 600", 600, 1000, 500, 0.59, 0, 0, 0},
        {"1000 px at 100 % in 600", 600, 1000, 500, 1.0, -219, 219, 43},
        {"1000 px at 200 % in 600", 600, 1000, 500, 2.0, -719, 719, 143},
        {"picture smaller than the view", 600, 200, 100, 1.0, 0, 0, 0},
        {"picture as wide as the view", 600, 600, 300, 1.0, 0, 0, 0},
        {"two pixels wider: rounds to nothing", 600, 602, 301, 1.0, 0, 0, 0},
        {"four pixels wider scrolls", 600, 604, 302, 1.0, -21, 21, 4},
        {"device pixel ratio 2 doubles the extent", 1200, 1000, 500, 1.0, 0, 0, 0},
        {"off-centre (a pin) at 100 %", 600, 1000, 250.5, 1.0, 30, 469, 43},
        {"no picture", 600, 0, 0, 1.0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        const scrollAxis_t a = scrollAxis(c.extent, c.image, c.centre, c.s);
        EXPECT_EQ(a.minimum, c.minimum) << c.what;
        EXPECT_EQ(a.maximum, c.maximum) << c.what;
        EXPECT_EQ(a.pageStep, c.pageStep) << c.what;
    }
}

TEST(scrolledWorkspace, zoomAtAPointKeepsItWhereItWas)
{
    // Image point p shows at p * s + W / 2 - c * s - position (device pixels).
    struct {
        const char *what;
        double position, s0, s;
        int centre, point;
    } cases[] = {
        {"zoom in right of the centre", 0, 0.5, 1.0, 500, 800},
        {"zoom in left of the centre, scrolled", 120, 1.0, 2.0, 500, 100},
        {"zoom out", -300, 2.0, 0.25, 500, 900},
        {"at the centre the position only scales", 80, 1.0, 3.0, 500, 500},
        {"at the image corner", 10, 0.33, 0.5, 2000, 0},
    };
    const double W = 600;
    for (const auto &c : cases) {
        const double position = zoomedScrollPosition(c.position, c.s0, c.s, c.centre, c.point, true);
        const double before = c.point * c.s0 + W / 2 - c.centre * c.s0 - c.position;
        const double after = c.point * c.s + W / 2 - c.centre * c.s - position;
        EXPECT_NEAR(after, before, 1e-9) << c.what;
    }
    // Without a point the position scales with the zoom (the view centre stays).
    EXPECT_DOUBLE_EQ(zoomedScrollPosition(120, 0.5, 2.0, 500, 800, false), 480);
    EXPECT_DOUBLE_EQ(zoomedScrollPosition(-40, 2.0, 1.0, 500, 800, false), -20);
}

namespace {

// A dialog view as its dialog wires it: a 1200 x 800 picture, the zoom
// widget driving setScale and taking the wheel, shown at 200 x 160.
constexpr int pictureW = 1200, pictureH = 800;

struct wiredView {
    pyramid picture;
    zoomWidget zoom{"Zoom:", false};
    std::unique_ptr<scrolledWorkspace> ws;
    QWidget *canvas = nullptr;
    std::function<bool(QPoint, int &, int &)> imageAt;
    std::function<double()> scale;
    std::function<void(double)> setScale;

    void show()
    {
        ws->resize(200, 160);
        ws->show();
        QApplication::processEvents();
        zoom.setScaleValue(fitZoomPercent(pictureW, pictureH, canvas->width(), canvas->height(), 1.0));
    }
};

template <class workspace_t>
void wire(wiredView &v, workspace_t *ws)
{
    v.ws.reset(ws);
    v.canvas = ws->canvas();
    ws->setZoomWidget(&v.zoom);
    QObject::connect(&v.zoom, &zoomWidget::zoomChanged, ws, &workspace_t::setScale);
    QObject::connect(ws, &workspace_t::wheelChanged, &v.zoom, &zoomWidget::incDecZoom);
    v.imageAt = [ws](QPoint p, int &x, int &y) { return ws->canvas()->viewToImage(p, x, y); };
    v.scale = [ws] { return ws->canvas()->scale(); };
    v.setScale = [ws](double s) { ws->setScale(s); };
    ws->setImage(v.picture);
}

void makeLensView(wiredView &v)
{
    ASSERT_TRUE(v.picture.makePyramid(pictureW, pictureH, 1, 2, 3, true));
    v.picture.levels[0].valid = true;
    auto *ws = new lensCorrectionWorkspace;
    wire(v, ws);
    ws->canvas()->setImageShown(true);
}

void makeRawView(wiredView &v)
{
    ASSERT_TRUE(v.picture.makePyramid(pictureW, pictureH, 1, 1, 3, true));
    v.picture.levels[0].valid = true;
    wire(v, new rawLoadWorkspace);
}

void makeAlignView(wiredView &v)
{
    ASSERT_TRUE(v.picture.makePyramid(pictureW, pictureH, 1, 2, 3, true));
    v.picture.levels[0].valid = true;
    auto *ws = new manualAlignmentWorkspace(nullptr, 0);
    wire(v, ws);
    ws->canvas()->interactive = true;
}

// Runs `test` on each real view, shown (or only laid out, never painted),
// with the wheel zooming.
void forEachRealView(const std::function<void(wiredView &)> &test, bool shown = true)
{
    const struct {
        const char *name;
        void (*make)(wiredView &);
    } views[] = {{"lens correction", makeLensView}, {"RAW preview", makeRawView}, {"manual alignment", makeAlignView}};
    optionsScope scope;
    scope.options.misc.zoomWithCtrl = false;
    for (const auto &view : views) {
        SCOPED_TRACE(view.name);
        wiredView v;
        view.make(v);
        if (shown) {
            v.show();
        } else {
            v.ws->resize(200, 160);
            v.ws->layout()->activate();
        }
        test(v);
    }
}

} // namespace

TEST(scrolledWorkspace, wheelZoomInTheRealViewsKeepsThePointUnderTheMouse)
{
    // Wheels in and back out over a few places of the picture shown at 100 %
    // and checks the image point under the mouse after each step: it may move
    // by the rounding of one device pixel. (Near the picture's edges the
    // bars' ranges may clamp the position; not tested here.)
    forEachRealView([](wiredView &v) {
        v.zoom.setFit();
        QApplication::processEvents();
        ASSERT_EQ(v.ws->horizontalBar()->maximum(), 0) << "the fitted picture does not scroll";
        ASSERT_EQ(v.ws->verticalBar()->maximum(), 0) << "the fitted picture does not scroll";

        const QPoint places[] = {QPoint(70, 55), QPoint(120, 90), QPoint(95, 70)};
        const int steps[] = {120, 120, -120};
        for (const QPoint &p : places) {
            v.zoom.set100();
            QApplication::processEvents();
            ASSERT_DOUBLE_EQ(v.scale(), 1.0);
            int x0 = 0, y0 = 0;
            ASSERT_TRUE(v.imageAt(p, x0, y0)) << p.x() << "," << p.y();
            int n = 0;
            for (int delta : steps) {
                const double s0 = v.scale();
                wheel(v.canvas, p, delta);
                QApplication::processEvents();
                ASSERT_NE(v.scale(), s0) << "the wheel zooms";
                const double tolerance = 1.0 + 1.0 / v.scale();
                int x = 0, y = 0;
                ASSERT_TRUE(v.imageAt(p, x, y));
                EXPECT_NEAR(x, x0, tolerance) << "step " << n << " at " << p.x() << "," << p.y() << ", zoom " << v.scale();
                EXPECT_NEAR(y, y0, tolerance) << "step " << n << " at " << p.x() << "," << p.y() << ", zoom " << v.scale();
                ++n;
            }
            EXPECT_GT(v.ws->horizontalBar()->maximum(), 0) << "zoomed in, the picture scrolls";
            EXPECT_GT(v.ws->verticalBar()->maximum(), 0) << "zoomed in, the picture scrolls";
            v.zoom.setFit();
            QApplication::processEvents();
        }
    });
}

TEST(scrolledWorkspace, aZoomAfterFittingStartsFromTheMiddleAgain)
{
    // Zoomed in at a corner, then fitted (nothing scrolls), then back to
    // 100 % from the zoom slider: the view shows the middle of the picture,
    // not a position left over from before the fit.
    forEachRealView([](wiredView &v) {
        v.zoom.set100();
        QApplication::processEvents();
        for (int i = 0; i < 3; ++i)
            wheel(v.canvas, QPoint(20, 15), 120);
        QApplication::processEvents();
        ASSERT_LT(v.ws->horizontalBar()->value(), 0) << "zoomed in at the top left corner";
        ASSERT_LT(v.ws->verticalBar()->value(), 0) << "zoomed in at the top left corner";
        v.zoom.setFit();
        QApplication::processEvents();
        ASSERT_EQ(v.ws->horizontalBar()->maximum(), 0);
        ASSERT_EQ(v.ws->verticalBar()->maximum(), 0);
        v.zoom.set100();
        QApplication::processEvents();
        EXPECT_EQ(v.ws->horizontalBar()->value(), 0);
        EXPECT_EQ(v.ws->verticalBar()->value(), 0);
    });
}

TEST(scrolledWorkspace, aWheelThatScrollsLeavesNoZoomPointBehind)
{
    // With "Misc/ZoomWithCtrl" the plain wheel scrolls; a later zoom from the
    // slider then keeps the view's middle, not the place the wheel turned at.
    forEachRealView([](wiredView &v) {
        optionsInstance->misc.zoomWithCtrl = true;
        v.zoom.set100();
        QApplication::processEvents();
        ASSERT_EQ(v.ws->horizontalBar()->value(), 0);
        const int before = v.ws->verticalBar()->value();
        wheel(v.canvas, QPoint(20, 15), -120);
        QApplication::processEvents();
        ASSERT_DOUBLE_EQ(v.scale(), 1.0) << "the plain wheel does not zoom";
        const int scrolled = v.ws->verticalBar()->value();
        ASSERT_GT(scrolled, before) << "the plain wheel scrolls down";
        v.zoom.incZoom();
        QApplication::processEvents();
        ASSERT_GT(v.scale(), 1.0);
        EXPECT_EQ(v.ws->horizontalBar()->value(), 0);
        EXPECT_EQ(v.ws->verticalBar()->value(), int(scrolled * v.scale()));
    });
}

TEST(scrolledWorkspace, aResizeKeepsThePictureWhereTheBarsStand)
{
    // Zoomed in and scrolled, then the dialog grows: the canvas must still
    // draw at the bars' values (the RAW and alignment views used to draw the
    // middle of the picture while the bars stayed where they were).
    forEachRealView([](wiredView &v) {
        v.zoom.set100();
        QApplication::processEvents();
        v.ws->horizontalBar()->setValue(60);
        v.ws->verticalBar()->setValue(-40);
        QApplication::processEvents();
        v.ws->resize(260, 210);
        QApplication::processEvents();
        const int barX = v.ws->horizontalBar()->value(), barY = v.ws->verticalBar()->value();
        ASSERT_NE(barX, 0) << "the picture still scrolls at the new size";
        ASSERT_NE(barY, 0) << "the picture still scrolls at the new size";
        const QPoint middle(v.canvas->width() / 2, v.canvas->height() / 2);
        int x = 0, y = 0;
        ASSERT_TRUE(v.imageAt(middle, x, y));
        EXPECT_NEAR(x, pictureW / 2 + barX, 1) << "the canvas draws where the horizontal bar stands";
        EXPECT_NEAR(y, pictureH / 2 + barY, 1) << "the canvas draws where the vertical bar stands";
    });
}

TEST(scrolledWorkspace, fitAfterAResizeFitsTheNewSize)
{
    // The lens-correction view kept the fitted zoom of its first size: after
    // the dialog grew, "Fit" showed the picture at the old, smaller zoom.
    forEachRealView([](wiredView &v) {
        v.zoom.setFit();
        QApplication::processEvents();
        const double small = v.scale();
        v.ws->resize(420, 330);
        QApplication::processEvents();
        v.zoom.setFit();
        QApplication::processEvents();
        const double fit = fitZoomPercent(pictureW, pictureH, v.canvas->width(), v.canvas->height(), 1.0);
        const QVector<int> steps = zoomWidget::zoomSteps();
        EXPECT_DOUBLE_EQ(v.scale(), steps[zoomWidget::fitStepIndex(steps, fit, -1)] / 100.0);
        EXPECT_GT(v.scale(), small);
        EXPECT_EQ(v.ws->horizontalBar()->maximum(), 0) << "the fitted picture does not scroll";
        EXPECT_EQ(v.ws->verticalBar()->maximum(), 0) << "the fitted picture does not scroll";
    });
}

TEST(scrolledWorkspace, aScrollBeforeTheFirstPaintIsKeptByTheNextZoom)
{
    // The alignment views dropped a bar move made while the canvas waited for
    // its first paint: the next zoom then jumped back to the middle.
    forEachRealView(
        [](wiredView &v) {
            v.zoom.set100();
            ASSERT_DOUBLE_EQ(v.scale(), 1.0);
            v.ws->horizontalBar()->setValue(100);
            ASSERT_EQ(v.ws->horizontalBar()->value(), 100);
            v.setScale(2.0);
            EXPECT_EQ(v.ws->horizontalBar()->value(), 200) << "the scrolled position doubles with the zoom";
        },
        false);
}

namespace {

void sendMouse(QWidget *to, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, to->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(to, &e);
}

} // namespace

TEST(scrolledWorkspace, aPressThatStartsAPanRunsNoQueuedWorkInsideIt)
{
    // Work queued before the press (a dialog's close, a deferred delete of
    // the view) runs after the press handler has returned, never inside it.
    forEachRealView([](wiredView &v) {
        v.zoom.set100();
        QApplication::processEvents();
        const QPoint middle(v.canvas->width() / 2, v.canvas->height() / 2);
        bool pressReturned = false, ran = false, ranInside = false;
        QMetaObject::invokeMethod(
            v.canvas,
            [&] {
                ran = true;
                ranInside = !pressReturned;
            },
            Qt::QueuedConnection);
        sendMouse(v.canvas, QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
        pressReturned = true;
        QApplication::processEvents();
        EXPECT_TRUE(ran);
        EXPECT_FALSE(ranInside) << "the press handler ran the event loop";
        sendMouse(v.canvas, QEvent::MouseButtonRelease, middle, Qt::LeftButton, Qt::NoButton);
    });
}

TEST(scrolledWorkspace, theSelectedPinStaysWhereItWasDropped)
{
    // After a drag of the selected pin the alignment view centres on it and
    // moves the mouse pointer to the middle; that pointer move comes after
    // the drag and must not move the pin once more.
    optionsScope scope;
    wiredView v;
    makeAlignView(v);
    auto *ws = static_cast<manualAlignmentWorkspace *>(v.ws.get());
    manualAlignmentArea *a = ws->canvas();
    const QPointF pins[4] = {{600.25, 400.5}, {100, 100}, {1100, 100}, {100, 700}};
    a->setPins(pins);
    v.show();
    v.zoom.set100();
    ws->selectPin(0);
    QApplication::processEvents();
    QSignalSpy moved(ws, &manualAlignmentWorkspace::pinMoved);
    const QPoint from = a->imageToView(600, 400);
    const QPoint to = from + QPoint(7, 5);
    sendMouse(a, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    sendMouse(a, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    ASSERT_EQ(moved.count(), 1) << "the drag moves the pin";
    const QPointF dropped = a->pinList()[0];
    sendMouse(a, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    QApplication::processEvents();
    EXPECT_EQ(moved.count(), 1) << "no pin move after the release";
    EXPECT_EQ(a->pinList()[0], dropped);
}

TEST(scrolledWorkspace, aDoubleClickTogglesAPictureFittedBelowTheLowestStep)
{
    // A picture more than twenty times the view's size fits below 5 %, the
    // lowest step the zoom slider offers, so "Fit" shows it at 5 %. A double
    // click there went to "Fit" again instead of 100 %: the view never left
    // 5 %. It toggles between the two, the second time too.
    forEachRealView([](wiredView &v) {
        v.ws->resize(60, 50);
        QApplication::processEvents();
        ASSERT_LT(v.zoom.fitIndex(), v.zoom.zoomSlider()->minimum()) << "the picture fits below 5 %";
        v.zoom.setFit();
        QApplication::processEvents();
        ASSERT_DOUBLE_EQ(v.scale(), 0.05);
        const QPoint middle(v.canvas->width() / 2, v.canvas->height() / 2);
        sendMouse(v.canvas, QEvent::MouseMove, middle, Qt::NoButton, Qt::NoButton);
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            QTest::mouseDClick(v.canvas, Qt::LeftButton, Qt::NoModifier, middle);
            QApplication::processEvents();
            EXPECT_DOUBLE_EQ(v.scale(), 1.0) << "a double click on the fitted picture shows 100 %";
            QTest::mouseDClick(v.canvas, Qt::LeftButton, Qt::NoModifier, middle);
            QApplication::processEvents();
            EXPECT_DOUBLE_EQ(v.scale(), 0.05) << "a double click at 100 % fits the picture again";
        }
    });
}
