// Drags on the main picture, in the navigator and in the panel editors whose
// button release never comes: a key pressed under the held button opens a
// box (the save of a project never saved asks for its file) and the box
// takes the release. The next move without the button must not go on
// panning, moving the split divider, the crop rectangle or its handles,
// turning or warping the picture; in the panels it must not go on moving a
// curve point, a knee, a Levels marker or a slider, and it records the
// drag as the release would have.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowTransform.h"
#include "panels/colorSaturationGroup.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/selectiveCurveTool.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "panels/tonemappingGroup.h"
#include "mainwindow/windowView.h"
#include "project/processingProject.h"
#include "views/cropTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "views/navigator.h"
#include "widgets/slider.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>
#include <functional>

namespace {

class viewDragsTest : public sceneWindowTest
{
protected:
    mainImageArea *canvas() const { return window->view->workspace()->canvas(); }

    // Canvas point of an image pixel (the offscreen screen has a pixel ratio
    // of 1).
    QPoint at(int x, int y) const
    {
        return QPoint(int(canvas()->originX() + x * canvas()->zoom() + 0.5),
                      int(canvas()->originY() + y * canvas()->zoom() + 0.5));
    }

    void windowKey(Qt::Key key, Qt::KeyboardModifiers modifiers)
    {
        QApplication::setActiveWindow(window.get());
        QTest::keyClick(window.get(), key, modifiers);
        EXPECT_TRUE(waitFor([&] { return idle(); }));
    }

    // Ctrl+S on a project never saved: its file dialog (answered by the hook,
    // nothing chosen) takes a held button's release. How many opened.
    int fileDialogsOnCtrlS()
    {
        fileDialogsShown = 0;
        fileDialogs::setHook([this](const fileDialogs::request_t &) {
            ++fileDialogsShown;
            return QStringList();
        });
        windowKey(Qt::Key_S, Qt::ControlModifier);
        return fileDialogsShown;
    }
    int fileDialogsShown = 0;

    // Zoomed in until the picture scrolls both ways, scrolled to the middle.
    void zoomInToScroll()
    {
        QScrollBar *h = window->view->workspace()->horizontalBar(), *v = window->view->workspace()->verticalBar();
        for (int round = 0; round < 10 && (h->maximum() <= h->minimum() || v->maximum() <= v->minimum()); ++round) {
            for (int i = 0; i < 10; ++i)
                probe::action(*window, "zoomInAct")->trigger();
            settle();
        }
        ASSERT_GT(h->maximum(), h->minimum());
        ASSERT_GT(v->maximum(), v->minimum());
        h->setValue((h->minimum() + h->maximum()) / 2);
        v->setValue((v->minimum() + v->maximum()) / 2);
        settle();
    }

    // No pass running and the view drawn again for its zoom.
    void settle()
    {
        ASSERT_TRUE(waitFor([&] { return idle() && !window->view->workspace()->redrawTimer().isActive(); }));
    }

    QString scrollState() const
    {
        const QPoint s = canvas()->scrollOffset();
        return QString("scroll %1,%2 bars %3,%4")
            .arg(s.x())
            .arg(s.y())
            .arg(window->view->workspace()->horizontalBar()->value())
            .arg(window->view->workspace()->verticalBar()->value());
    }
};

// A move over w to pos with the buttons given held.
void viewDragsMove(QWidget *w, QPoint pos, Qt::MouseButtons buttons)
{
    QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
}

QString viewDragsPoints(const QList<QPointF> &points)
{
    QStringList parts;
    for (const QPointF &p : points)
        parts << QString("%1,%2").arg(p.x()).arg(p.y());
    return parts.join(' ');
}

QString viewDragsKnees(const QList<selKneePoints_t> &knees)
{
    QList<QPointF> points;
    for (const selKneePoints_t &k : knees)
        points << QPointF(k.x, k.y);
    return viewDragsPoints(points);
}

} // namespace

// Each drag: pressed, moved with the button held, a key opens a box that
// takes the release, and the pointer merely moves on. The move ends the drag
// as the release would: what the drag did stays, nothing more moves.
TEST_F(viewDragsTest, aDragWhoseReleaseABoxTookEndsAtTheNextMove)
{
    openSceneOf(640, 400, [](int x, int y, float *rgb) {
        rgb[0] = 0.01f + x * 0.002f;
        rgb[1] = 0.01f + y * 0.002f;
        rgb[2] = 0.2f;
    });
    cropTool *crop = probe::find<cropTool>(*window, "cropTool");
    ASSERT_NE(crop, nullptr);
    navigator *nav = window->view->navigatorWidget();
    auto centre = [this](double fx, double fy) {
        return QPoint(int(canvas()->width() * fx), int(canvas()->height() * fy));
    };
    auto cropState = [&] {
        const cropRect r = canvas()->crop();
        return QString("crop %1,%2 %3,%4").arg(r.left).arg(r.top).arg(r.right).arg(r.bottom);
    };
    const struct {
        const char *name;
        std::function<void()> setUp; // the mode the drag needs
        QWidget *target;             // null: the picture
        Qt::KeyboardModifiers modifiers;
        std::function<QPoint()> from, to, away; // away: where the pointer goes on without the button
        std::function<QString()> state;         // what the drag changes
    } drags[] = {
        {"pan", [&] { zoomInToScroll(); }, nullptr, Qt::NoModifier, [&] { return centre(0.5, 0.5); },
         [&] { return centre(0.4, 0.4); }, [&] { return centre(0.7, 0.7); }, [&] { return scrollState(); }},
        {"navigator rectangle",
         [&] {
             QTabWidget *tools = probe::toolsTabs(*window);
             ASSERT_TRUE(probe::showToolsTab(*window, tools->indexOf(nav->parentWidget())));
             QCoreApplication::processEvents();
             ASSERT_TRUE(nav->hasPicture());
         },
         nav, Qt::NoModifier, [&] { return nav->QWidget::rect().center(); },
         [&] { return nav->QWidget::rect().center() + QPoint(12, 8); },
         [&] { return nav->QWidget::rect().center() - QPoint(20, 14); },
         [&] { return QString("navigator %1,%2 ").arg(nav->viewRect().x()).arg(nav->viewRect().y()) + scrollState(); }},
        {"split divider", [&] { probe::action(*window, "splitMode1Act")->trigger(); }, nullptr, Qt::NoModifier,
         [&] { return centre(0.5, 0.5); }, [&] { return centre(0.35, 0.5); }, [&] { return centre(0.75, 0.4); },
         [&] { return QString::number(canvas()->splitFractions().x()); }},
        {"crop handle",
         [&] {
             probe::action(*window, "splitMode0Act")->trigger();
             probe::action(*window, "zoomFitAct")->trigger();
             settle();
             probe::action(*window, "cropAct")->trigger();
             ASSERT_TRUE(window->transform->inCropMode());
             settle();
         },
         nullptr, Qt::NoModifier, [&] { return at(640, 400); }, [&] { return at(560, 340); },
         [&] { return at(400, 250); }, cropState},
        {"crop rectangle moved", [] {}, nullptr, Qt::NoModifier, [&] { return at(200, 150); },
         [&] { return at(240, 180); }, [&] { return at(120, 90); }, cropState},
        {"turn (Shift)", [] {}, nullptr, Qt::ShiftModifier, [&] { return at(500, 200); }, [&] { return at(500, 290); },
         [&] { return at(500, 80); }, [&] { return QString::number(crop->angleBox()->value()); }},
        {"distortion (Ctrl)", [] {}, nullptr, Qt::ControlModifier, [&] { return at(200, 200); },
         [&] { return at(320, 200); }, [&] { return at(80, 200); },
         [&] { return QString::number(crop->distortionSlider()->value()); }},
        {"perspective (Alt)", [] {}, nullptr, Qt::AltModifier, [&] { return at(200, 150); },
         [&] { return at(300, 250); }, [&] { return at(90, 60); },
         [&] {
             return QString("%1 %2").arg(crop->perspectiveXSlider()->value()).arg(crop->perspectiveYSlider()->value());
         }},
    };
    for (const auto &d : drags) {
        SCOPED_TRACE(d.name);
        d.setUp();
        if (HasFatalFailure())
            return;
        QWidget *w = d.target ? d.target : canvas();
        const QPoint a = d.from(), b = d.to(), away = d.away();
        const QString before = d.state();
        QTest::mousePress(w, Qt::LeftButton, d.modifiers, a);
        for (int i = 1; i <= 4; ++i)
            viewDragsMove(w, a + (b - a) * i / 4, Qt::LeftButton);
        settle();
        const QString dragged = d.state();
        ASSERT_NE(dragged, before) << "the drag moves something";
        ASSERT_EQ(fileDialogsOnCtrlS(), 1) << "the key opens a file dialog";
        viewDragsMove(w, away, Qt::NoButton);
        viewDragsMove(w, away + QPoint(6, 4), Qt::NoButton);
        settle();
        EXPECT_EQ(d.state().toStdString(), dragged.toStdString()) << "a move without the button goes on dragging";
        // A click ends whatever drag is left before the next one.
        QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, away);
        settle();
    }
    crop->cancelButton()->click();
    EXPECT_FALSE(window->transform->inCropMode());
}

// The window dragged by its title bar, and the release taken by a box. A
// press elsewhere in the window that no child takes (it comes on to the
// window) and a move with the button held must not drag the window on.
TEST_F(viewDragsTest, aTitleDragWhoseReleaseABoxTookEndsThere)
{
    openSceneOf(160, 100, [](int x, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.01f + x * 0.003f; });
    mainWindow *w = window.get();
    auto send = [w](QEvent::Type type, QPoint pos, Qt::MouseButtons held) {
        QMouseEvent e(type, pos, w->mapToGlobal(pos), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    const QPoint before = w->pos();
    send(QEvent::MouseButtonPress, QPoint(200, 10), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(230, 25), Qt::LeftButton);
    const QPoint dragged = w->pos();
    ASSERT_NE(dragged, before) << "the title bar drags the window";
    ASSERT_EQ(fileDialogsOnCtrlS(), 1) << "the key opens a file dialog";
    // Below the title bar: no drag starts there.
    send(QEvent::MouseButtonPress, QPoint(400, 400), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(460, 430), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, QPoint(460, 430), Qt::NoButton);
    EXPECT_EQ(w->pos(), dragged) << "a press below the title bar went on dragging the window";
    // A move without the button after the lost release does not drag it either.
    send(QEvent::MouseButtonPress, QPoint(200, 10), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(210, 12), Qt::LeftButton);
    const QPoint second = w->pos();
    ASSERT_EQ(fileDialogsOnCtrlS(), 1);
    send(QEvent::MouseMove, QPoint(500, 300), Qt::NoButton);
    EXPECT_EQ(w->pos(), second);
}

// The panel editors the same way: a curve point, a knee of the hue curve,
// the black Levels marker and the gamma slider's handle dragged, the
// release taken by the box. The move without the button ends the drag where
// it was, and the drag gets its history row and reaches the record as with
// a release.
TEST_F(viewDragsTest, aPanelDragWhoseReleaseABoxTookEndsAtTheNextMove)
{
    openSceneOf(240, 160, [](int x, int y, float *rgb) {
        const float v = 0.002f + 0.6f * float(x) / 240;
        rgb[0] = v;
        rgb[1] = v * (0.8f + 0.2f * float(y) / 160);
        rgb[2] = v * 0.7f;
    });
    const processingParams_t &record = window->project->layerSettings[0];
    toneCurveToolArea *curve = probe::find<toneCurveGroup>(*window)->editor()->canvas(0);
    colorSaturationGroup *saturation = probe::find<colorSaturationGroup>(*window);
    saturation->setOpened(true);
    QCoreApplication::processEvents();
    selectiveCurveToolArea *hue = saturation->hueSelective->canvas();
    histogramToolArea *levels = probe::find<histogramGroup>(*window)->editor()->canvas();
    slider *gamma = probe::find<tonemappingGroup>(*window)->gamma;
    myQSlider *gammaBar = gamma->sliderWidget();
    auto gammaHandle = [gammaBar] {
        const int w = gammaBar->width(), l = gammaBar->handleLength();
        const double f = double(gammaBar->value() - gammaBar->minimum()) / (gammaBar->maximum() - gammaBar->minimum());
        return QPoint(int(f * (w - l) + l * 0.5 + 0.5), gammaBar->height() / 2);
    };
    ASSERT_GT(gammaBar->width(), 4 * gammaBar->handleLength());
    const int markerY = levels->markerStripTop() + 3;
    const struct {
        const char *name;
        std::function<void()> setUp;
        QWidget *target;
        std::function<QPoint()> from, to, away;
        std::function<QString()> shown, recorded; // the editor's state, the record's
    } drags[] = {
        {"tone curve point",
         [&] {
             const QPoint at(curve->logicalMargin() + curve->curveAreaWidth() / 2, curve->curveAreaHeight() / 3);
             viewDragsMove(curve, at, Qt::NoButton);
             QTest::mouseClick(curve, Qt::LeftButton, Qt::NoModifier, at);
             ASSERT_EQ(curve->curvePoints().size(), 3);
         },
         curve, [&] { return curve->pointPosition(1); }, [&] { return curve->pointPosition(1) + QPoint(10, 20); },
         [&] { return curve->pointPosition(1) - QPoint(30, 25); },
         [&] { return viewDragsPoints(curve->curvePoints()); },
         [&] { return viewDragsPoints(record.curves[0].points); }},
        {"hue curve knee",
         [&] {
             const QPoint at(hue->width() / 2, hue->height() / 4);
             viewDragsMove(hue, at, Qt::NoButton);
             QTest::mouseClick(hue, Qt::LeftButton, Qt::NoModifier, at);
             ASSERT_EQ(hue->kneePoints().size(), 1);
         },
         hue, [&] { return hue->kneePosition(0); }, [&] { return hue->kneePosition(0) + QPoint(-12, 15); },
         [&] { return hue->kneePosition(0) + QPoint(30, -20); }, [&] { return viewDragsKnees(hue->kneePoints()); },
         [&] { return viewDragsKnees(record.hueSelectivePoints); }},
        {"black Levels marker", [] {}, levels,
         [&] { return QPoint(int(levels->width() * levels->blackPoint()), markerY); },
         [&] { return QPoint(levels->width() / 5, markerY); }, [&] { return QPoint(levels->width() / 2, markerY); },
         [&] { return QString::number(levels->blackPoint()); },
         [&] { return QString::number(record.blackPointValue); }},
        {"gamma slider", [] {}, gammaBar, gammaHandle, [&] { return gammaHandle() + QPoint(gammaBar->width() / 5, 0); },
         [&] { return QPoint(gammaBar->width() - 2, gammaBar->height() / 2); },
         [&] { return QString::number(gamma->value()); }, [&] { return QString::number(record.gamma); }},
    };
    for (const auto &d : drags) {
        SCOPED_TRACE(d.name);
        d.setUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        QWidget *w = d.target;
        const QPoint a = d.from(), b = d.to(), away = d.away();
        const QString before = d.shown();
        // The pointer comes to the spot first: the editors pick what lies
        // under it then.
        viewDragsMove(w, a, Qt::NoButton);
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, a);
        for (int i = 1; i <= 4; ++i)
            viewDragsMove(w, a + (b - a) * i / 4, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        const QString dragged = d.shown();
        ASSERT_NE(dragged, before) << "the drag moves something";
        const int rows = historyTexts(*window).size();
        ASSERT_EQ(fileDialogsOnCtrlS(), 1) << "the key opens a file dialog";
        viewDragsMove(w, away, Qt::NoButton);
        viewDragsMove(w, away + QPoint(6, 4), Qt::NoButton);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(d.shown().toStdString(), dragged.toStdString()) << "a move without the button goes on dragging";
        EXPECT_EQ(d.recorded().toStdString(), dragged.toStdString()) << "the drag reaches the record";
        EXPECT_EQ(historyTexts(*window).size(), rows + 1) << historyTexts(*window).join(" | ").toStdString();
        // A click elsewhere ends whatever is left before the next drag.
        QTest::mouseClick(canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
}
