// History rows of the tone-mapping panels, driven with the mouse and the
// keyboard in the real window offscreen: an action that changes nothing
// (a reset of what is already the default, a click that only picks a curve
// point, a width slider let go on the width it had or with no knee, a click
// on a full curve) adds no row, while the real change next to it adds one;
// a curve filled to its limit by clicks takes no more and stays sound
// through undo and redo; a slider's double-click reset happens at once,
// without running other events meanwhile; and the sliders of the tone
// panels moved by Page Up, Page Down and the wheel, on the bar or in the
// value box, make one row per run, update the record and the picture, and
// undo brings the value back.

#include "documents/presetLibrary.h"
#include "documents/settingsFile.h"
#include "mainwindow/historyItem.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowSettings.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPreview.h"
#include "panels/colorAdjustGroup.h"
#include "panels/colorSaturationGroup.h"
#include "panels/panelSupport.h"
#include "panels/selectiveCurveTool.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "panels/tonemappingGroup.h"
#include "panels/vignetteGroup.h"
#include "project/processingParamsTable.h"
#include "project/processingProject.h"
#include "qtTestHelpers.h"
#include "widgets/clickableLabel.h"
#include "widgets/presetItem.h"
#include "views/layersTool.h"
#include "widgets/slider.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QWheelEvent>
#include <cmath>
#include <functional>
#include <iterator>
#include <vector>

namespace {

class historyRowsTest : public sceneWindowTest
{
protected:
    mainWindow &openScene()
    {
        return openSceneOf(240, 160, [](int x, int y, float *rgb) {
            const float v = 0.002f + 0.6f * float(x) / 240;
            rgb[0] = v;
            rgb[1] = v * (0.8f + 0.2f * float(y) / 160);
            rgb[2] = v * 0.7f;
        });
    }
    int rows() const { return window->history->rowCount(); }
    void settle() { ASSERT_TRUE(waitFor([&] { return idle(); })); }
    // Layers on and layer 1 added, then the base image current again.
    void secondLayerAddedBaseCurrent()
    {
        probe::action(*window, "layersAct")->trigger();
        layersTool *tool = probe::find<layersTool>(*window, "layersTool");
        tool->addButton()->click();
        settle();
        tool->rowAction(0)->trigger();
        settle();
        ASSERT_EQ(window->project->currentLayer, 0);
    }
};

// Where curve coordinates (x, y) lie on a tone-curve canvas.
QPoint onToneCurve(const toneCurveToolArea *c, double x, double y)
{
    return QPoint(int(std::lround(x * (c->curveAreaWidth() - 1))) + c->logicalMargin(),
                  int(std::lround((1.0 - y) * (c->curveAreaHeight() - 1))));
}

QPoint rowsHandleCentre(const myQSlider *s)
{
    const int w = s->width(), l = s->handleLength();
    const double f = double(s->value() - s->minimum()) / (s->maximum() - s->minimum());
    return QPoint(int(f * (w - l) + l * 0.5 + 0.5), s->height() / 2);
}

} // namespace

// One table through the tone-curve, white-balance and selective-curve
// editors: each action in order, with the rows it must add (0 for an action
// that leaves every setting as it was).
TEST_F(historyRowsTest, actionsThatChangeNothingAddNoRowAndChangesAddOne)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    toneCurveTool *curves = probe::find<toneCurveGroup>(w)->editor();
    toneCurveToolArea *master = curves->canvas(0);
    colorAdjustGroup *balance = probe::find<colorAdjustGroup>(w);
    colorSaturationGroup *saturation = probe::find<colorSaturationGroup>(w);
    saturation->setOpened(true);
    balance->setOpened(true);
    QCoreApplication::processEvents();
    selectiveCurveTool *hue = saturation->hueSelective;
    selectiveCurveToolArea *hueCanvas = hue->canvas();
    myQSlider *width = hue->sigmaSlider();
    ASSERT_GT(master->curveAreaWidth(), 60);
    ASSERT_GT(width->width(), 4 * width->handleLength());
    const QList<QPointF> identity{{0, 0}, {1, 1}};
    double sigmaBefore = 0.0;
    auto farEndOf = [](myQSlider *s) {
        // The end away from the handle: a click there makes it jump.
        const bool low = s->value() - s->minimum() > s->maximum() - s->value();
        return QPoint(low ? 3 : s->width() - 3, s->height() / 2);
    };

    const struct {
        const char *what;
        std::function<void()> act;
        int rowsAdded;
        std::function<bool()> after; // what must hold then (on the record)
    } steps[] = {
        {"tone curve reset of the identity", [&] { curves->resetButton()->click(); }, 0,
         [&] { return p->layerSettings[0].curves[0].points == identity; }},
        {"reset of all four identity curves", [&] { curves->resetAllButton()->click(); }, 0, nullptr},
        {"click on the interpolation already chosen", [&] { curves->splineButton()->click(); }, 0,
         [&] { return p->layerSettings[0].curves[0].type == CURVE_SPLINE; }},
        {"right click on an end of a two-point curve", [&] { clickAt(master, master->pointPosition(0), Qt::RightButton); },
         0, [&] { return master->curvePoints() == identity; }},
        {"point added by a click", [&] { clickAt(master, onToneCurve(master, 0.5, 0.7)); }, 1,
         [&] { return p->layerSettings[0].curves[0].points.size() == 3; }},
        {"click that picks the point without moving it", [&] { clickAt(master, master->pointPosition(1)); }, 0,
         [&] { return master->keyboardIndex() == 1; }},
        {"point dragged", [&] { dragFromTo(master, master->pointPosition(1), master->pointPosition(1) + QPoint(0, 15)); },
         1, [&] { return std::abs(p->layerSettings[0].curves[0].points[1].y() - 0.7) > 0.05; }},
        {"tone curve reset of a changed curve", [&] { curves->resetButton()->click(); }, 1,
         [&] { return p->layerSettings[0].curves[0].points == identity; }},
        {"linear interpolation chosen", [&] { curves->linearButton()->click(); }, 1,
         [&] { return p->layerSettings[0].curves[0].type == CURVE_LINEAR; }},
        {"reset of a linear identity curve", [&] { curves->resetButton()->click(); }, 1,
         [&] { return p->layerSettings[0].curves[0].type == CURVE_SPLINE; }},

        {"white balance reset when neutral", [&] { balance->reset->click(); }, 0, nullptr},
        {"temperature changed", [&] { balance->temperature->setValue(1.3); }, 1,
         [&] { return std::abs(p->layerSettings[0].temperature - 1.3) < 1e-9; }},
        {"white balance reset after the change", [&] { balance->reset->click(); }, 1,
         [&] { return p->layerSettings[0].temperature == 1.0 && p->layerSettings[0].tint == 1.0; }},

        {"knee width slider clicked with no knee", [&] { clickAt(width, rowsHandleCentre(width)); }, 0, nullptr},
        {"knee width slider moved with no knee", [&] { clickAt(width, farEndOf(width)); }, 0,
         [&] { return p->layerSettings[0].hueSelectivePoints.isEmpty(); }},
        {"reset of an empty selective curve", [&] { hue->resetButton()->click(); }, 0, nullptr},
        {"knee added by a click", [&] { clickAt(hueCanvas, QPoint(hueCanvas->width() / 2, hueCanvas->height() / 4)); },
         1, [&] { return p->layerSettings[0].hueSelectivePoints.size() == 1; }},
        {"click that picks the knee without moving it", [&] { clickAt(hueCanvas, hueCanvas->kneePosition(0)); }, 0,
         [&] { return hueCanvas->selectedIndex() == 0; }},
        {"knee width slider let go on the knee's width", [&] { clickAt(width, rowsHandleCentre(width)); }, 0,
         nullptr},
        {"knee width slider moved for the knee",
         [&] {
             sigmaBefore = hueCanvas->kneePoints().first().sigma;
             clickAt(width, farEndOf(width));
         },
         1,
         [&] {
             const double sigma = p->layerSettings[0].hueSelectivePoints.first().sigma;
             return sigma != sigmaBefore && sigma == hueCanvas->kneePoints().first().sigma;
         }},
        {"knee dragged", [&] { dragFromTo(hueCanvas, hueCanvas->kneePosition(0), hueCanvas->kneePosition(0) + QPoint(0, 12)); },
         1, nullptr},
        {"reset of the selective curve", [&] { hue->resetButton()->click(); }, 1,
         [&] { return p->layerSettings[0].hueSelectivePoints.isEmpty(); }},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        settle();
        const QStringList before = historyTexts(w);
        s.act();
        const QStringList after = historyTexts(w);
        EXPECT_EQ(after.size(), before.size() + s.rowsAdded) << after.join(" | ").toStdString();
        EXPECT_EQ(after.mid(0, before.size()), before) << "the rows before stay";
        if (s.after) {
            EXPECT_TRUE(s.after());
        }
    }
    settle();
}

// Clicks fill the curve up to the points a click may make; a click on the
// full curve adds no point and no row; undo and redo bring the curves back
// with the picture of each, and the curve undone to takes a click again.
TEST_F(historyRowsTest, aCurveFilledByClicksTakesNoMoreAndStaysSoundThroughUndo)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    toneCurveToolArea *master = probe::find<toneCurveGroup>(w)->editor()->canvas(0);
    const int limit = toneCurveToolArea::MAX_POINTS_BY_MOUSE;
    // The added points zigzag over three levels, so that each click lands
    // away from every point already there.
    const int added = limit - 2;
    ASSERT_GT(master->curveAreaWidth() / (added + 1) * 3, 20) << "canvas too narrow for the clicks";
    auto spot = [&](int i) {
        static const double levels[3] = {0.3, 0.55, 0.8};
        return onToneCurve(master, double(i + 1) / (added + 1), levels[i % 3]);
    };
    std::vector<uint8_t> pictureBeforeLast;
    for (int i = 0; i < added; ++i) {
        SCOPED_TRACE(i);
        settle();
        if (i == added - 1)
            pictureBeforeLast = viewOutput(*p);
        const int before = rows();
        clickAt(master, spot(i));
        ASSERT_EQ(master->curvePoints().size(), 3 + i);
        ASSERT_EQ(rows(), before + 1);
    }
    settle();
    ASSERT_EQ(master->curvePoints().size(), limit);
    ASSERT_EQ(p->layerSettings[0].curves[0].points.size(), limit);
    const QList<QPointF> full = master->curvePoints();
    const std::vector<uint8_t> fullPicture = viewOutput(*p);

    // One more click, between two points: nothing.
    const int rowsFull = rows();
    const QPoint free = onToneCurve(master, 0.5 / (added + 1), 0.05);
    clickAt(master, free);
    EXPECT_EQ(master->curvePoints(), full);
    EXPECT_EQ(rows(), rowsFull) << historyTexts(w).join(" | ").toStdString();
    settle();
    EXPECT_EQ(viewOutput(*p), fullPicture);

    // Undo: one point less, in the editor, the record and the picture.
    probe::action(w, "undoAct")->trigger();
    settle();
    EXPECT_EQ(master->curvePoints().size(), limit - 1);
    EXPECT_EQ(p->layerSettings[0].curves[0].points, master->curvePoints());
    EXPECT_EQ(viewOutput(*p), pictureBeforeLast);
    probe::action(w, "redoAct")->trigger();
    settle();
    EXPECT_EQ(master->curvePoints(), full);
    EXPECT_EQ(viewOutput(*p), fullPicture);

    // Undone once more, the curve takes one click (and one row) again.
    probe::action(w, "undoAct")->trigger();
    settle();
    const int rowsUndone = rows();
    clickAt(master, free);
    EXPECT_EQ(master->curvePoints().size(), limit);
    EXPECT_EQ(rows(), rowsUndone - 1 + 1) << "the redo tail goes, the new row comes";
    settle();
    EXPECT_EQ(p->layerSettings[0].curves[0].points, master->curvePoints());
}

// A double-click on a slider returns it to its default there and then: no
// other event is run meanwhile (the window is not held up, and nothing can
// slip in between the click's row and the default's).
TEST_F(historyRowsTest, doubleClickResetRunsNoOtherEventsMeanwhile)
{
    mainWindow &w = openScene();
    slider *gamma = probe::find<tonemappingGroup>(w)->gamma;
    myQSlider *bar = gamma->sliderWidget();
    gamma->setValue(1.6);
    settle();
    const int before = rows();
    bool otherEventRan = false;
    QTimer::singleShot(0, &w, [&] { otherEventRan = true; });
    // The events as the system delivers a double-click: press, release,
    // double-click, release.
    const QPoint at = rowsHandleCentre(bar);
    sendMouse(bar, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, at);
    sendMouse(bar, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
    sendMouse(bar, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton, at);
    sendMouse(bar, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, at);
    EXPECT_FALSE(otherEventRan);
    EXPECT_DOUBLE_EQ(gamma->value(), gamma->defaultValue());
    EXPECT_DOUBLE_EQ(w.project->layerSettings[0].gamma, gamma->defaultValue());
    EXPECT_EQ(rows(), before + 1);
    EXPECT_EQ(historyTexts(w).last(), panelSupport::valueText("Gamma", gamma->defaultValue()));
    settle();
    EXPECT_TRUE(otherEventRan);
}

// Every slider of the tone-mapping, saturation, white-balance and vignette
// panels, moved by Page Up, Page Down and the wheel (the arrows, Home and End
// have tests of their own): a run of two steps makes one row, the record
// holds the value shown, a pass is asked for at once, and going back a row
// brings the value before the run back.
TEST_F(historyRowsTest, toneSlidersStepByPageKeysAndTheWheelWithOneRowPerRun)
{
    mainWindow &w = openScene();
    processingParams_t &record = w.project->layerSettings[0];
    tonemappingGroup *toneMapping = probe::find<tonemappingGroup>(w);
    // Their operators on, so that every slider of the panel is enabled.
    toneMapping->localContrast->setChecked(true);
    toneMapping->mask->setChecked(true);
    settle();
    std::vector<panelSupport::paramControl_t> controls;
    for (const panelSupport::paramControls_t *list :
         {&toneMapping->boundControls(), &probe::find<colorSaturationGroup>(w)->boundControls(),
          &probe::find<colorAdjustGroup>(w)->boundControls(), &probe::find<vignetteGroup>(w)->boundControls()})
        for (const panelSupport::paramControl_t &c : *list)
            if (c.valueControl && c.field)
                controls.push_back(c);
    ASSERT_GE(controls.size(), size_t(15));

    const int WHEEL_UP = -1;
    const struct {
        const char *what;
        int key;
        int direction; // +1 up, -1 down
    } inputs[] = {
        {"Page Up", Qt::Key_PageUp, +1},
        {"Page Down", Qt::Key_PageDown, -1},
        {"wheel", WHEEL_UP, +1},
    };
    // Each slider takes two of the inputs, in turn, so that every input
    // meets several sliders.
    const int inputCount = int(std::size(inputs));
    for (size_t n = 0; n < controls.size(); ++n) {
        const panelSupport::paramControl_t &c = controls[n];
        slider *control = c.valueControl;
        myQSlider *bar = control->sliderWidget();
        SCOPED_TRACE(c.field->key().toStdString());
        ASSERT_TRUE(bar->isEnabled());
        const double middle = std::round((control->minimum() + control->maximum()) / 2 * 100) / 100;
        for (const int which : {int(n) % inputCount, (int(n) + 1) % inputCount}) {
            const auto &in = inputs[which];
            SCOPED_TRACE(in.what);
            control->setValue(middle);
            settle();
            const int before = rows();
            const double start = control->value();
            bar->setFocus();
            ASSERT_TRUE(bar->hasFocus());
            for (int i = 0; i < 2; ++i) {
                if (in.key == WHEEL_UP) {
                    QWheelEvent notch(QPointF(5, 5), bar->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, 120),
                                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                    QApplication::sendEvent(bar, &notch);
                } else {
                    QTest::keyClick(bar, Qt::Key(in.key));
                }
            }
            const double reached = control->value();
            EXPECT_EQ(reached > start ? 1 : reached < start ? -1 : 0, in.direction);
            EXPECT_NEAR(c.field->get(record), reached, 1e-9) << "the record holds the value shown";
            EXPECT_FALSE(idle()) << "a pass is asked for";
            EXPECT_EQ(rows(), before + 1) << historyTexts(w).join(" | ").toStdString();
            control->endKeyRun();
            settle();
            historyList()->setCurrentRow(rows() - 2);
            settle();
            EXPECT_NEAR(control->value(), start, 1e-9) << "undone";
            EXPECT_NEAR(c.field->get(record), start, 1e-9) << "undone in the record";
        }
    }
}

// The value box a click on a slider's value opens steps by keys and the
// wheel as the slider does: each step reaches the record and asks for a
// pass at once, a run of steps makes one row, and closing the box adds
// none; undo brings the value before back.
TEST_F(historyRowsTest, valueBoxStepsReachTheRecordWithOneRowPerRun)
{
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live tone mapping" : "no live tone mapping");
        options->performance.liveToneMapping = live;
        mainWindow &w = openScene();
        processingParams_t &record = w.project->layerSettings[0];
        slider *gamma = probe::find<tonemappingGroup>(w)->gamma;
        gamma->setValue(1.5);
        settle();
        const int before = rows();
        auto *label = gamma->findChild<clickableLabel *>();
        ASSERT_NE(label, nullptr);
        QTest::mouseClick(label, Qt::LeftButton);
        QDoubleSpinBox *box = gamma->spinBox();
        ASSERT_TRUE(box->isVisible());
        ASSERT_TRUE(box->hasFocus());

        QTest::keyClick(box, Qt::Key_Up);
        QTest::keyClick(box, Qt::Key_Up);
        QWheelEvent notch(QPointF(5, 5), box->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(box, &notch);
        const double reached = gamma->value();
        EXPECT_NEAR(reached, 1.53, 1e-9);
        EXPECT_NEAR(record.gamma, reached, 1e-9) << "the record holds the value shown";
        EXPECT_FALSE(idle()) << "a pass is asked for";
        EXPECT_EQ(rows(), before + 1) << historyTexts(w).join(" | ").toStdString();
        EXPECT_EQ(historyTexts(w).last(), panelSupport::valueText("Gamma", reached));

        // Enter closes the box: the value was recorded already.
        QTest::keyClick(box, Qt::Key_Return);
        EXPECT_FALSE(box->isVisible());
        EXPECT_EQ(rows(), before + 1);

        settle();
        probe::action(w, "undoAct")->trigger();
        settle();
        EXPECT_NEAR(gamma->value(), 1.5, 1e-9);
        EXPECT_NEAR(record.gamma, 1.5, 1e-9);
    }
}

// A value typed into a slider's value box and not yet confirmed (no Return,
// the box still focused) while something else changes the settings: Undo,
// Redo, a row of the History list chosen, a preset, the panel's reset, a new
// or an opened project, another layer by its key. The typed value is either
// taken before the action (as its own row, and for the layer it was typed
// for) or dropped, never taken after it: when the box finally loses the
// focus, no row comes and the record and the slider keep what the action
// left. A layer switched to keeps its own value.
TEST_F(historyRowsTest, aTypedValueNotConfirmedNeverLandsAfterAnotherChange)
{
    const QString preset = dir + "/user/presets/bright.lmsx";
    {
        processingParams_t look;
        look.gamma = 1.8;
        ASSERT_TRUE(saveSettingsFile(preset, look));
    }
    const QString saved = dir + "/pending.lmpx";
    auto layerKey = [](int layer) {
        return [layer](mainWindow &w) { probe::find<layersTool>(w, "layersTool")->rowAction(layer)->trigger(); };
    };
    // What the record holds in the end: the value before the value box was
    // opened, the one before the last row, the preset's, the saved project's,
    // the default, or the typed one.
    enum result_e { BEFORE_TYPING, ROW_BEFORE, PRESET, SAVED, DEFAULT, TYPED };
    enum prepare_e { NOTHING, UNDONE_ONCE, PROJECT_SAVED, SECOND_LAYER };
    const struct {
        const char *what;
        bool live;
        bool whiteBalance; // the temperature slider instead of the gamma
        prepare_e prepare;
        std::function<void(mainWindow &)> act;
        result_e result;
    } cases[] = {
        // Undo and Redo enter the typed value first: Undo takes it back,
        // Redo finds the redo tail gone.
        {"Undo", false, false, NOTHING, [](mainWindow &w) { probe::action(w, "undoAct")->trigger(); }, BEFORE_TYPING},
        {"Undo, live", true, false, NOTHING, [](mainWindow &w) { probe::action(w, "undoAct")->trigger(); },
         BEFORE_TYPING},
        {"Redo", false, false, UNDONE_ONCE, [](mainWindow &w) { probe::action(w, "redoAct")->trigger(); }, TYPED},
        {"History row chosen", false, false, NOTHING,
         [this](mainWindow &) { historyList()->setCurrentRow(historyList()->count() - 2); }, ROW_BEFORE},
        {"preset applied", true, false, NOTHING,
         [preset](mainWindow &w) { w.settings->loadSettingsSlot(preset, true); }, PRESET},
        {"white balance reset clicked", false, true, NOTHING,
         [](mainWindow &w) { QTest::mouseClick(probe::find<colorAdjustGroup>(w)->reset, Qt::LeftButton); }, DEFAULT},
        // The settings carry over into a new project.
        {"new project", false, false, NOTHING,
         [this](mainWindow &w) {
             messageAnswer = styledMessageBox::Yes;
             options->newProject.showFileOpen = false;
             probe::action(w, "newAct")->trigger();
         },
         TYPED},
        {"project opened", true, false, PROJECT_SAVED,
         [this, saved](mainWindow &w) {
             messageAnswer = styledMessageBox::Yes;
             EXPECT_TRUE(loadWindowProject(w, saved));
         },
         SAVED},
        {"layer switched by its key", false, false, SECOND_LAYER, layerKey(1), TYPED},
        {"layer switched by its key, live", true, false, SECOND_LAYER, layerKey(1), TYPED},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        options->performance.liveToneMapping = c.live;
        mainWindow &w = openScene();
        slider *control = c.whiteBalance ? probe::find<colorAdjustGroup>(w)->temperature
                                         : probe::find<tonemappingGroup>(w)->gamma;
        auto recordOf = [&](int layer) {
            const processingParams_t &r = w.project->layerSettings[layer];
            return c.whiteBalance ? r.temperature : r.gamma;
        };
        if (c.whiteBalance)
            probe::find<colorAdjustGroup>(w)->setOpened(true);
        const double start = recordOf(0);
        control->setValue(1.5);
        settle();
        if (c.prepare == PROJECT_SAVED) {
            control->setValue(1.3);
            ASSERT_TRUE(saveWindowProject(w, saved));
            control->setValue(1.5);
            settle();
        } else if (c.prepare == UNDONE_ONCE) {
            probe::action(w, "undoAct")->trigger();
            settle();
        } else if (c.prepare == SECOND_LAYER) {
            secondLayerAddedBaseCurrent();
            if (HasFatalFailure())
                return;
        }
        const double beforeTyping = recordOf(0);
        const double otherLayer = recordOf(1);
        QTest::mouseClick(control->findChild<clickableLabel *>(), Qt::LeftButton);
        QDoubleSpinBox *box = control->spinBox();
        ASSERT_TRUE(box->hasFocus());
        QTest::keyClicks(box, QString("1") + box->locale().decimalPoint() + "2");
        ASSERT_NEAR(box->value(), 1.2, 1e-9);
        c.act(w);
        settle();
        const QStringList rowsAfterAction = historyTexts(w);
        const int layer = w.project->currentLayer;
        const double afterAction = recordOf(layer);
        box->clearFocus();
        settle();
        EXPECT_EQ(historyTexts(w), rowsAfterAction) << "no row after the action";
        EXPECT_NEAR(recordOf(layer), afterAction, 1e-9) << "the record as the action left it";
        EXPECT_NEAR(control->value(), recordOf(layer), 1e-9) << "the slider shows the record";
        const double results[] = {beforeTyping,
                                  c.prepare == UNDONE_ONCE ? 1.5 : start,
                                  1.8,
                                  1.3,
                                  control->defaultValue(),
                                  1.2};
        EXPECT_NEAR(recordOf(0), results[c.result], 1e-9);
        if (c.prepare == SECOND_LAYER) {
            EXPECT_TRUE(rowsAfterAction.contains(panelSupport::valueText("Gamma", 1.2)))
                << "a row for the layer typed for: " << rowsAfterAction.join(" | ").toStdString();
            EXPECT_EQ(layer, 1);
            EXPECT_NEAR(recordOf(1), otherLayer, 1e-9) << "the layer switched to keeps its value";
        }
    }
}

// The same typed value, not confirmed, while Undo or Redo is chosen from
// the History menu or the tool bar with the mouse, or a preset's tile is
// clicked: the value is entered first, with its row, and the action comes
// after it, as a click elsewhere in the window enters it. (Undo then takes
// back the typed value; the typed row ends the redo tail, so Redo has
// nothing left to do.)
TEST_F(historyRowsTest, aTypedValueIsEnteredBeforeUndoRedoOrAPresetTile)
{
    const QString preset = dir + "/user/presets/bright.lmsx";
    {
        processingParams_t look;
        look.gamma = 1.8;
        ASSERT_TRUE(saveSettingsFile(preset, look));
    }
    const QString typedRow = panelSupport::valueText("Gamma", 1.2);
    auto fromHistoryMenu = [](const char *actionName) {
        return [actionName](mainWindow &w) {
            QMenuBar *bar = w.findChild<QMenuBar *>();
            QMenu *menu = probe::find<QMenu>(w, "historyMenu");
            ASSERT_NE(bar, nullptr);
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(menu->menuAction()).center());
            ASSERT_TRUE(waitFor([menu] { return menu->isVisible(); }));
            // Redo is disabled by then: the typed value came first.
            QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                              menu->actionGeometry(probe::action(w, actionName)).center());
            menu->close();
        };
    };
    auto fromToolBar = [](const char *actionName) {
        return [actionName](mainWindow &w) {
            QWidget *button = nullptr;
            for (QToolBar *bar : w.findChildren<QToolBar *>())
                if (QWidget *b = bar->widgetForAction(probe::action(w, actionName)))
                    button = b;
            ASSERT_NE(button, nullptr);
            ASSERT_TRUE(button->isEnabled());
            QTest::mouseClick(button, Qt::LeftButton);
        };
    };
    const struct {
        const char *what;
        bool undoneOnce; // Undo before the typing
        std::function<void(mainWindow &)> act;
        QString lastRow; // the row the action leaves current
        double result;
    } cases[] = {
        {"Undo from the menu", false, fromHistoryMenu("undoAct"), panelSupport::valueText("Gamma", 1.5), 1.5},
        {"Redo from the menu", true, fromHistoryMenu("redoAct"), typedRow, 1.2},
        {"Undo from the tool bar", false, fromToolBar("undoAct"), panelSupport::valueText("Gamma", 1.5), 1.5},
        {"Redo from the tool bar", true, fromToolBar("redoAct"), typedRow, 1.2},
        {"preset tile clicked", false,
         [this](mainWindow &w) {
             ASSERT_TRUE(probe::showToolsTab(w, 0));
             QCoreApplication::processEvents();
             presetItem *row = nullptr;
             for (presetItem *r : w.settings->presets()->items())
                 if (r->displayedName() == "bright")
                     row = r;
             ASSERT_NE(row, nullptr);
             QTest::mouseClick(row->tile(), Qt::LeftButton);
         },
         "Preset: bright", 1.8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mainWindow &w = openScene();
        slider *gamma = probe::find<tonemappingGroup>(w)->gamma;
        gamma->setValue(1.5);
        settle();
        if (c.undoneOnce) {
            probe::action(w, "undoAct")->trigger();
            settle();
        }
        QTest::mouseClick(gamma->findChild<clickableLabel *>(), Qt::LeftButton);
        QDoubleSpinBox *box = gamma->spinBox();
        ASSERT_TRUE(box->hasFocus());
        QTest::keyClicks(box, QString("1") + box->locale().decimalPoint() + "2");
        c.act(w);
        if (HasFatalFailure())
            return;
        settle();
        const QStringList rows = historyTexts(w);
        EXPECT_TRUE(rows.contains(typedRow)) << "the typed value has its row: " << rows.join(" | ").toStdString();
        historyItem *current = w.history->historyRow(historyList()->currentRow());
        EXPECT_EQ((current ? current->description() : QString()).toStdString(), c.lastRow.toStdString())
            << rows.join(" | ").toStdString();
        EXPECT_NEAR(w.project->layerSettings[0].gamma, c.result, 1e-9);
        EXPECT_NEAR(gamma->value(), c.result, 1e-9) << "the slider shows the record";
        box->clearFocus();
        settle();
        EXPECT_EQ(historyTexts(w), rows) << "no row after the action";
        EXPECT_NEAR(w.project->layerSettings[0].gamma, c.result, 1e-9);
    }
}

// A tone-curve point moved by an arrow key makes its row when the key is let
// go. Undo or another layer's key while the arrow is still held: the move
// is dropped by the undo, or takes its row in the layer it was made in
// before the switch; the late release adds no row (which would cut the redo
// tail, or record the move in the other layer).
TEST_F(historyRowsTest, aCurvePointMovedByAHeldKeyNeverLandsAfterAnotherChange)
{
    const QString moved = "<font size='2'>Tone curve (L),</font> moved";
    const struct {
        const char *what;
        bool layers;
        std::function<void(mainWindow &)> act;
        bool rowOfTheMove; // before the action
    } cases[] = {
        {"Undo", false, [](mainWindow &w) { probe::action(w, "undoAct")->trigger(); }, false},
        {"layer switched by its key", true,
         [](mainWindow &w) { probe::find<layersTool>(w, "layersTool")->rowAction(1)->trigger(); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mainWindow &w = openScene();
        processingProject *p = w.project;
        toneCurveToolArea *master = probe::find<toneCurveGroup>(w)->editor()->canvas(0);
        clickAt(master, onToneCurve(master, 0.5, 0.7));
        settle();
        if (c.layers) {
            secondLayerAddedBaseCurrent();
            if (HasFatalFailure())
                return;
        }
        const QList<QPointF> otherLayer = p->layerSettings[1].curves[0].points;
        clickAt(master, master->pointPosition(1));
        ASSERT_EQ(master->keyboardIndex(), 1);
        master->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(master->hasFocus());
        const QList<QPointF> beforeKey = p->layerSettings[0].curves[0].points;
        QTest::keyPress(master, Qt::Key_Up);
        ASSERT_NE(master->curvePoints(), beforeKey);
        c.act(w);
        settle();
        const QStringList rowsAfterAction = historyTexts(w);
        const int layer = p->currentLayer;
        const QList<QPointF> afterAction = p->layerSettings[layer].curves[0].points;
        QTest::keyRelease(master, Qt::Key_Up);
        settle();
        EXPECT_EQ(historyTexts(w), rowsAfterAction) << "no row after the action";
        EXPECT_EQ(p->layerSettings[layer].curves[0].points, afterAction);
        EXPECT_EQ(master->curvePoints(), afterAction) << "the editor shows the record";
        EXPECT_EQ(rowsAfterAction.contains(moved), c.rowOfTheMove) << rowsAfterAction.join(" | ").toStdString();
        if (c.layers) {
            EXPECT_EQ(layer, 1);
            EXPECT_EQ(p->layerSettings[1].curves[0].points, otherLayer) << "the layer switched to keeps its curve";
            EXPECT_NE(p->layerSettings[0].curves[0].points, beforeKey) << "the move stays in its layer";
        } else {
            EXPECT_EQ(probe::action(w, "redoAct")->isEnabled(), true) << "the redo tail stays";
        }
    }
}

// A clip percentage typed into the Levels box and not entered yet (the box
// takes a typed number only when it is entered) while a layer's key
// switches layers: it is entered for the layer it was typed for, as a click
// on the layer's row (which takes the focus) enters it, and the layer
// switched to keeps its own percentage.
TEST_F(historyRowsTest, aTypedClipPercentageIsEnteredForItsLayerBeforeASwitch)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    histogramTool *levels = probe::find<histogramGroup>(w)->editor();
    secondLayerAddedBaseCurrent();
    if (HasFatalFailure())
        return;
    const double otherLayer = p->layerSettings[1].blackPoint;
    QDoubleSpinBox *black = levels->blackClipSpinBox();
    black->setFocus();
    ASSERT_TRUE(black->hasFocus());
    black->selectAll();
    QTest::keyClicks(black, QString("0") + black->locale().decimalPoint() + "35");
    probe::find<layersTool>(w, "layersTool")->rowAction(1)->trigger();
    settle();
    const QStringList rowsAfterSwitch = historyTexts(w);
    black->clearFocus();
    settle();
    EXPECT_EQ(historyTexts(w), rowsAfterSwitch) << "no row after the switch";
    EXPECT_EQ(p->currentLayer, 1);
    EXPECT_NEAR(p->layerSettings[0].blackPoint, 0.35, 1e-9) << rowsAfterSwitch.join(" | ").toStdString();
    EXPECT_NEAR(p->layerSettings[1].blackPoint, otherLayer, 1e-9);
    EXPECT_NEAR(black->value(), otherLayer, 1e-9) << "the box shows the layer switched to";
}
