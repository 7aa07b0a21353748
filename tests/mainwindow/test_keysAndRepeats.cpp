// The window driven from the keyboard, and things done a second time (undo
// and redo, a shortcut or Enter in the middle of a mouse drag): each gives
// what the same steps give with the mouse alone.

#include "imageio/resultImageWriter.h"
#include "mainwindow/historyItem.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowSaving.h"
#include "mainwindow/windowTransform.h"
#include "mainwindow/windowView.h"
#include "panels/colorAdjustGroup.h"
#include "panels/colorSaturationGroup.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/selectiveCurveTool.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "panels/tonemappingGroup.h"
#include "project/processingProject.h"
#include "qtTestHelpers.h"
#include "testSupport.h"
#include "views/cropTool.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "views/maskPainter.h"
#include "widgets/clickableLabel.h"
#include "widgets/slider.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

class keysAndRepeatsTest : public sceneWindowTest
{
protected:
    // A 320 x 200 ramp.
    mainWindow &openScene()
    {
        return openSceneOf(320, 200, [](int x, int y, float *rgb) {
            rgb[0] = 0.01f + x * 0.002f;
            rgb[1] = rgb[0] * (0.85f + 0.15f * float(y) / 200);
            rgb[2] = rgb[0] * 0.8f;
        });
    }

    // Layers switched on and n layers added (the last one current), once
    // the picture has followed; the layers tool.
    layersTool *layersOnWith(int n)
    {
        layersTool *tool = probe::find<layersTool>(*window, "layersTool");
        probe::action(*window, "layersAct")->trigger();
        for (int i = 0; i < n; ++i)
            tool->addButton()->click();
        EXPECT_TRUE(waitFor([&] { return idle(); }));
        return tool;
    }
};

// A mouse move over w to pos with the buttons held (delivered at once).
void dragTo(QWidget *w, QPoint pos, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, buttons, modifiers);
    QApplication::sendEvent(w, &move);
}

} // namespace

// The interpolation buttons show the mode of the curve on display after
// undo and redo, so that the button lit is the curve's and a click on the
// other one changes it.
TEST_F(keysAndRepeatsTest, curveModeButtonsFollowUndoAndRedo)
{
    mainWindow &w = openScene();
    toneCurveTool *curves = probe::find<toneCurveGroup>(w)->editor();
    toneCurveToolArea *master = curves->canvas(0);
    ASSERT_TRUE(curves->splineButton()->isChecked());

    curves->linearButton()->click();
    ASSERT_EQ(master->mode(), CURVE_LINEAR);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_TRUE(historyTexts(w).last().endsWith("mode")) << historyTexts(w).last().toStdString();

    probe::action(w, "undoAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_EQ(master->mode(), CURVE_SPLINE);
    EXPECT_TRUE(curves->splineButton()->isChecked()) << "undone: the spline button is lit";
    EXPECT_FALSE(curves->linearButton()->isChecked());

    probe::action(w, "redoAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_EQ(master->mode(), CURVE_LINEAR);
    EXPECT_TRUE(curves->linearButton()->isChecked()) << "redone: the linear button is lit";

    probe::action(w, "undoAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // A click on the linear button as it now shows turns the curve linear.
    curves->linearButton()->click();
    EXPECT_EQ(master->mode(), CURVE_LINEAR);
    EXPECT_EQ(w.project->layerSettings[0].curves[0].type, CURVE_LINEAR);
}

// Rotating by its shortcut while the crop tool is open (the menu offers no
// rotation then, the keys still do): the crop frame and the tool's boxes
// follow the turned picture, and Enter crops it without a complaint.
TEST_F(keysAndRepeatsTest, rotateShortcutWhileCroppingKeepsTheFrameOnThePicture)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    mainImageArea *area = w.view->workspace()->canvas();
    cropTool *crop = probe::find<cropTool>(w, "cropTool");
    QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(w.transform->inCropMode());

    QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
    QTest::keyClick(&w, Qt::Key_BracketRight, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return done.count() > 0; }));
    ASSERT_TRUE(done.first().at(0).toBool());
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_EQ(p->width, 200);
    ASSERT_EQ(p->height, 320);

    const cropRect r = area->crop();
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, p->width) << "the frame lies on the turned picture";
    EXPECT_LE(r.bottom, p->height);
    EXPECT_LE(crop->widthBox()->maximum(), p->width);
    EXPECT_LE(crop->heightBox()->maximum(), p->height);
    EXPECT_EQ(crop->widthBox()->value(), r.width) << "the boxes show the frame";
    EXPECT_EQ(crop->heightBox()->value(), r.height);

    if (w.transform->inCropMode()) {
        done.clear();
        area->setFocus();
        QTest::keyClick(area, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return done.count() > 0; }));
        EXPECT_TRUE(done.first().at(0).toBool());
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(p->width, 200);
        EXPECT_EQ(p->height, 320);
    }
    EXPECT_TRUE(messages.empty()) << messages.back().text.toStdString();
}

// Enter confirms the crop while the mouse still holds a drag on the picture
// (the release then comes to a view that is busy cropping and takes no
// input): the drag ends with the crop. Back in crop mode, moving the mouse
// without a button turns nothing and moves no frame.
TEST_F(keysAndRepeatsTest, enterInTheMiddleOfACropDragEndsTheDrag)
{
    const struct {
        const char *what;
        Qt::MouseButton button;
        Qt::KeyboardModifiers modifiers;
    } drags[] = {
        {"turning with Shift", Qt::LeftButton, Qt::ShiftModifier},
        {"a new frame", Qt::LeftButton, Qt::NoModifier},
        {"panning", Qt::RightButton, Qt::NoModifier},
    };
    for (const auto &d : drags) {
        SCOPED_TRACE(d.what);
        mainWindow &w = openScene();
        processingProject *p = w.project;
        mainImageArea *area = w.view->workspace()->canvas();
        cropTool *crop = probe::find<cropTool>(w, "cropTool");
        QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
        ASSERT_TRUE(w.transform->inCropMode());
        // A frame of its own, so that the crop changes the picture.
        crop->widthBox()->setValue(120);
        crop->heightBox()->setValue(80);

        // Zoomed in, so that the picture can be panned.
        auto zoomIn = [&] {
            for (int i = 0; i < 30; ++i)
                probe::action(w, "zoomInAct")->trigger();
            ASSERT_TRUE(waitFor([&] { return idle(); }));
        };
        zoomIn();
        const QPoint centre(area->width() / 2, area->height() / 2);
        // Inside the frame a left press would move it: a new frame starts
        // on the picture left of it.
        QPoint start = centre;
        if (d.button == Qt::LeftButton && d.modifiers == Qt::NoModifier) {
            start = QPoint(-1, -1);
            for (int x = centre.x(); x > 0 && start.x() < 0; --x) {
                int ix = 0, iy = 0;
                if (area->viewToImage(QPointF(x, centre.y()), ix, iy) && ix < area->crop().left - 5)
                    start = QPoint(x, centre.y());
            }
            ASSERT_GE(start.x(), 0);
        }
        QTest::mousePress(area, d.button, d.modifiers, start);
        dragTo(area, start + QPoint(30, 20), d.button, d.modifiers);
        if (d.button == Qt::LeftButton && d.modifiers == Qt::NoModifier) {
            ASSERT_GT(area->crop().width, 0) << "a frame was drawn";
        }

        QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
        area->setFocus();
        QTest::keyClick(area, Qt::Key_Return, d.modifiers);
        // The button goes up while the crop runs.
        QTest::mouseRelease(area, d.button, Qt::NoModifier, start + QPoint(30, 20));
        ASSERT_TRUE(waitFor([&] { return done.count() > 0; }));
        EXPECT_TRUE(done.first().at(0).toBool());
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_TRUE(messages.empty()) << messages.back().text.toStdString();
        messages.clear();

        QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
        ASSERT_TRUE(w.transform->inCropMode());
        zoomIn();
        const cropRect before = area->crop();
        const QPoint scroll = area->scrollOffset();
        for (int i = 1; i <= 3; ++i)
            dragTo(area, centre + QPoint(-40 * i, 25 * i), Qt::NoButton, Qt::NoModifier);
        EXPECT_DOUBLE_EQ(crop->angleBox()->value(), 0.0) << "no turn without a button";
        const cropRect after = area->crop();
        EXPECT_EQ(after.left, before.left) << "the frame stays";
        EXPECT_EQ(after.top, before.top);
        EXPECT_EQ(after.width, before.width);
        EXPECT_EQ(after.height, before.height);
        EXPECT_EQ(area->scrollOffset(), scroll) << "the picture stays";

        // And a crop from here is the frame on display.
        done.clear();
        QTest::keyClick(area, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return done.count() > 0; }));
        EXPECT_TRUE(done.first().at(0).toBool());
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(p->width, after.width);
        EXPECT_EQ(p->height, after.height);
        EXPECT_TRUE(messages.empty()) << messages.back().text.toStdString();
    }
}

// The history list walked with the keys while layers are off (the rows of
// the other layers are greyed): Up goes past greyed rows to the row above
// them, as Undo does, and never makes a greyed row's layer the one the
// panels edit.
TEST_F(keysAndRepeatsTest, arrowKeysInTheHistoryPassGreyedRows)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    slider *compression = probe::find<tonemappingGroup>(w)->compression;
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    w.history->clearHistory();
    const double start = p->layerSettings[0].compression;

    probe::action(w, "layersAct")->trigger();
    tool->addButton()->click();
    ASSERT_EQ(p->currentLayer, 1);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    compression->setValue(2.5); // a row of layer 1
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    tool->itemChanged(0);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    compression->setValue(1.5); // a row of the base
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_EQ(w.history->rowCount(), 4) << historyTexts(w).join(" | ").toStdString();

    probe::action(w, "layersAct")->trigger(); // layers off: rows 1 and 2 greyed
    ASSERT_FALSE(p->layersOn);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_EQ(w.history->currentRow(), 3);
    ASSERT_FALSE(w.history->historyRow(1)->rowEnabled());
    ASSERT_FALSE(w.history->historyRow(2)->rowEnabled());

    QListWidget *list = historyList();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Up);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(w.history->currentRow(), 0) << "past the greyed rows";
    EXPECT_EQ(p->currentLayer, 0);
    EXPECT_DOUBLE_EQ(p->layerSettings[0].compression, start);

    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(w.history->currentRow(), 3) << "and back past them";
    EXPECT_EQ(p->currentLayer, 0);
    EXPECT_DOUBLE_EQ(p->layerSettings[0].compression, 1.5);
}

// With layers off and a greyed row last, neither the keys nor Redo make that
// row current: the panels keep editing the base image.
TEST_F(keysAndRepeatsTest, aGreyedLastRowIsNotReachedByKeysOrRedo)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    slider *compression = probe::find<tonemappingGroup>(w)->compression;
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    w.history->clearHistory();

    probe::action(w, "layersAct")->trigger();
    tool->addButton()->click();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    compression->setValue(2.5); // the last row, of layer 1
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    probe::action(w, "layersAct")->trigger();
    ASSERT_FALSE(p->layersOn);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_EQ(p->currentLayer, 0);
    ASSERT_EQ(w.history->rowCount(), 3) << historyTexts(w).join(" | ").toStdString();

    QListWidget *list = historyList();
    list->setFocus();
    const struct {
        const char *what;
        std::function<void()> act;
    } moves[] = {
        {"Home", [&] { QTest::keyClick(list, Qt::Key_Home); }},
        {"End", [&] { QTest::keyClick(list, Qt::Key_End); }},
        {"Up", [&] { QTest::keyClick(list, Qt::Key_Up); }},
        {"Redo", [&] { probe::action(w, "redoAct")->trigger(); }},
        {"Down", [&] { QTest::keyClick(list, Qt::Key_Down); }},
    };
    for (const auto &m : moves) {
        SCOPED_TRACE(m.what);
        m.act();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(p->currentLayer, 0) << "the panels edit the base image";
        historyItem *row = w.history->historyRow(w.history->currentRow());
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->rowEnabled()) << "row " << w.history->currentRow();
    }
}

// A click on the picture outside the crop frame starts a new frame of no
// size; Enter or Apply right after it crop nothing (there is nothing to
// crop to) and say nothing: the crop tool stays, and a frame drawn next is
// cropped as usual.
TEST_F(keysAndRepeatsTest, anEmptyCropFrameIsNotApplied)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    mainImageArea *area = w.view->workspace()->canvas();
    cropTool *crop = probe::find<cropTool>(w, "cropTool");
    QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
    ASSERT_TRUE(w.transform->inCropMode());
    crop->widthBox()->setValue(120);
    crop->heightBox()->setValue(80);
    const QPoint centre(area->width() / 2, area->height() / 2);
    QPoint outside(-1, -1);
    for (int x = centre.x(); x > 0 && outside.x() < 0; --x) {
        int ix = 0, iy = 0;
        if (area->viewToImage(QPointF(x, centre.y()), ix, iy) && ix < area->crop().left - 5)
            outside = QPoint(x, centre.y());
    }
    ASSERT_GE(outside.x(), 0);

    QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
    const struct {
        const char *what;
        std::function<void()> confirm;
    } confirms[] = {
        {"Enter", [&] { QTest::keyClick(area, Qt::Key_Return); }},
        {"Apply", [&] { crop->applyButton()->click(); }},
    };
    for (const auto &c : confirms) {
        SCOPED_TRACE(c.what);
        QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, outside);
        ASSERT_EQ(area->crop().width, 0);
        area->setFocus();
        c.confirm();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(done.count(), 0) << "nothing is cropped";
        EXPECT_EQ(p->width, 320);
        EXPECT_EQ(p->height, 200);
        EXPECT_TRUE(w.transform->inCropMode()) << "the crop tool stays";
        EXPECT_TRUE(crop->isVisible());
        EXPECT_TRUE(messages.empty()) << messages.back().text.toStdString();
        messages.clear();
    }

    // Away from the empty frame's corner (which a press would take).
    const QPoint from = outside + QPoint(0, 20);
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, from);
    dragTo(area, from + QPoint(60, 40), Qt::LeftButton, Qt::NoModifier);
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, from + QPoint(60, 40));
    const cropRect r = area->crop();
    ASSERT_GT(r.width, 0);
    ASSERT_GT(r.height, 0);
    QTest::keyClick(area, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return done.count() > 0; }));
    EXPECT_TRUE(done.first().at(0).toBool());
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(p->width, r.width);
    EXPECT_EQ(p->height, r.height);
}

// A clip percentage typed into the levels editor is one change when it is
// entered, whatever its digits on the way: typing 0.35 does not pass
// through 0, which would have switched automatic clipping off, and makes
// one history row.
TEST_F(keysAndRepeatsTest, aTypedClipPercentageIsOneChange)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    histogramTool *levels = probe::find<histogramGroup>(w)->editor();
    // Automatic clipping on with its default percentages, as the built-in
    // presets have it.
    levels->defaultButton()->click();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    for (int click = 0; click < 2 && !p->layerSettings[0].autoClipping; ++click) {
        levels->padlockButton()->click();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
    ASSERT_TRUE(levels->isLocked());
    ASSERT_TRUE(p->layerSettings[0].autoClipping);
    w.history->clearHistory();

    typeInto(levels->blackClipSpinBox(), "0.35");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_TRUE(levels->isLocked()) << "automatic clipping stays on";
    EXPECT_TRUE(p->layerSettings[0].autoClipping);
    EXPECT_NEAR(p->layerSettings[0].blackPoint, 0.35, 1e-9);
    EXPECT_EQ(historyTexts(w).size(), 2) << historyTexts(w).join(" | ").toStdString();
}

// The padlock opened and closed again: automatic clipping goes on with the
// shares the points clip now, and the boxes show them, the first time and
// the second. The project saved then opens again with what was shown.
TEST_F(keysAndRepeatsTest, thePadlockClosedAgainShowsTheClipsItUses)
{
    mainWindow &w = openScene();
    processingParams_t &record = w.project->layerSettings[0];
    histogramTool *levels = automaticClippingOn();
    ASSERT_TRUE(record.autoClipping);
    QDoubleSpinBox *black = levels->blackClipSpinBox(), *white = levels->whiteClipSpinBox();
    for (const char *typed : {"0.2", "0.1"}) {
        typeInto(black, typed);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
    ASSERT_NEAR(record.blackPoint, 0.1, 1e-9);
    // Whole columns of the ramp are clipped: more than was asked for.
    ASSERT_NE(black->textFromValue(record.clippedBelow), black->textFromValue(0.1));
    auto shown = [](QDoubleSpinBox *box) { return box->textFromValue(box->value()); };

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        for (int click = 0; click < 2; ++click) {
            levels->padlockButton()->click();
            ASSERT_TRUE(waitFor([&] { return idle(); }));
        }
        ASSERT_TRUE(levels->isLocked());
        ASSERT_TRUE(record.autoClipping);
        EXPECT_EQ(shown(black), black->textFromValue(record.blackPoint)) << "the box shows the clip used";
        EXPECT_EQ(shown(white), white->textFromValue(record.whitePoint));
        EXPECT_NEAR(record.blackPoint, record.clippedBelow, 1e-12);
    }
    const QString blackShown = shown(black), whiteShown = shown(white);

    const QString target = dir + "/padlock.lmpx";
    ASSERT_TRUE(saveWindowProject(w, target));
    typeInto(black, "0.5");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_NE(shown(black), blackShown);
    messageAnswer = styledMessageBox::Yes;
    ASSERT_TRUE(loadWindowProject(w, target));
    ASSERT_TRUE(waitFor([&] { return w.project->prepared && idle(); }));
    EXPECT_TRUE(w.project->layerSettings[0].autoClipping);
    EXPECT_EQ(shown(black), blackShown) << "reopened with what was shown";
    EXPECT_EQ(shown(white), whiteShown);
}

// A clip percentage being typed when a tone-mapping pass ends keeps its
// digits: the pass shows the layer's percentages in the boxes, but a box
// already showing them is left as it is, so Enter takes what was typed.
TEST_F(keysAndRepeatsTest, aClipPercentageTypedWhileAPassRunsIsKept)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    histogramTool *levels = probe::find<histogramGroup>(w)->editor();
    slider *gamma = probe::find<tonemappingGroup>(w)->gamma;
    // Automatic clipping on with its default percentages: a percentage
    // typed then is one change.
    levels->defaultButton()->click();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_TRUE(levels->isLocked());
    const struct {
        QDoubleSpinBox *box;
        const char *typed;
        double processingParams_t::*field;
    } boxes[] = {
        {levels->blackClipSpinBox(), "0.35", &processingParams_t::blackPoint},
        {levels->whiteClipSpinBox(), "0.45", &processingParams_t::whitePoint},
    };
    for (const auto &b : boxes) {
        SCOPED_TRACE(b.typed);
        const int rows = w.history->rowCount();
        gamma->setValue(gamma->value() + 0.1);
        ASSERT_FALSE(idle()) << "the gamma's pass runs";
        b.box->setFocus();
        b.box->selectAll();
        QTest::keyClicks(b.box, b.typed);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_TRUE(b.box->text().startsWith(b.typed)) << b.box->text().toStdString();
        QTest::keyClick(b.box, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_NEAR(p->layerSettings[0].*b.field, std::atof(b.typed), 1e-9);
        EXPECT_EQ(w.history->rowCount(), rows + 2) << historyTexts(w).join(" | ").toStdString();
        EXPECT_TRUE(levels->isLocked());
    }
}

// A value typed into a panel slider and entered leaves the keyboard with
// that slider: the arrow keys then step it on, as after a click on its bar.
// They used to reach whatever came next in the focus chain, which moved a
// knee of the hue saturation curve, in another panel.
TEST_F(keysAndRepeatsTest, arrowKeysAfterATypedValueStepTheSameSlider)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    selectiveCurveToolArea *hue = probe::find<colorSaturationGroup>(w)->hueSelective->canvas();
    // A knee on the hue curve, selected: arrow keys reaching the curve move it.
    QTest::mouseClick(hue, Qt::LeftButton, Qt::NoModifier, QPoint(hue->width() / 2, hue->height() / 2));
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_EQ(hue->kneePoints().size(), 1);
    ASSERT_GE(hue->selectedIndex(), 0);
    const selKneePoints_t knee = hue->kneePoints().first();

    tonemappingGroup *toneMapping = probe::find<tonemappingGroup>(w);
    const struct {
        slider *control;
        const char *typed;
        double processingParams_t::*field;
    } sliders[] = {
        {toneMapping->compression, "2", &processingParams_t::compression},
        {toneMapping->gamma, "1.5", &processingParams_t::gamma},
    };
    for (const auto &s : sliders) {
        SCOPED_TRACE(s.typed);
        const int rows = w.history->rowCount();
        QTest::mouseClick(s.control->findChild<clickableLabel *>(), Qt::LeftButton);
        ASSERT_TRUE(s.control->spinBox()->hasFocus());
        typeInto(s.control->spinBox(), s.typed);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key_Up);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        const double stepped = std::atof(s.typed) + 0.01;
        EXPECT_NEAR(s.control->value(), stepped, 1e-9);
        EXPECT_NEAR(p->layerSettings[0].*s.field, stepped, 1e-9);
        EXPECT_EQ(w.history->rowCount(), rows + 2) << historyTexts(w).join(" | ").toStdString();
        ASSERT_EQ(hue->kneePoints().size(), 1);
        EXPECT_EQ(hue->kneePoints().first().x, knee.x);
        EXPECT_EQ(hue->kneePoints().first().y, knee.y);
    }
}

// Arrow keys in a clip percentage box step it as a drag of the marker moves
// it: a run of steps is one history row (it used to be a row per step), the
// next run or a click in between a row of its own, and a step at the end of
// the range changes nothing and makes no row. Undo brings back the value
// before the run.
TEST_F(keysAndRepeatsTest, arrowStepsOfAClipPercentageMakeOneRowPerRun)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    const processingParams_t &record = p->layerSettings[0];
    histogramTool *levels = automaticClippingOn();
    ASSERT_TRUE(record.autoClipping);
    QDoubleSpinBox *black = levels->blackClipSpinBox();
    QDoubleSpinBox *white = levels->whiteClipSpinBox();
    typeInto(black, "0.15");
    typeInto(white, "0.25");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_NEAR(record.blackPoint, black->value(), 1e-9);
    ASSERT_NEAR(record.whitePoint, white->value(), 1e-9);
    const double black0 = black->value(), white0 = white->value();
    w.history->clearHistory();
    const int start = w.history->rowCount();

    black->setFocus();
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(black, Qt::Key_Up);
    EXPECT_NEAR(black->value(), black0 + 0.0003, 1e-9);
    EXPECT_NEAR(record.blackPoint, black0 + 0.0003, 1e-9) << "the record has the value shown";
    EXPECT_EQ(w.history->rowCount(), start + 1) << historyTexts(w).join(" | ").toStdString();
    ASSERT_TRUE(waitFor([&] { return idle(); }));

    // Another key ends the run: the steps in the white box are a row of
    // their own, and so are the steps after a click.
    QTest::keyClick(black, Qt::Key_Tab);
    white->setFocus();
    QTest::keyClick(white, Qt::Key_PageUp);
    QTest::keyClick(white, Qt::Key_Up);
    EXPECT_NEAR(record.whitePoint, white0 + 0.0011, 1e-9);
    EXPECT_EQ(w.history->rowCount(), start + 2) << historyTexts(w).join(" | ").toStdString();
    QTest::mouseClick(levels->canvas(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    white->setFocus();
    QTest::keyClick(white, Qt::Key_Down);
    EXPECT_NEAR(record.whitePoint, white0 + 0.0010, 1e-9);
    EXPECT_EQ(w.history->rowCount(), start + 3) << historyTexts(w).join(" | ").toStdString();
    ASSERT_TRUE(waitFor([&] { return idle(); }));

    // At the top of the range a further step changes nothing and adds no row.
    typeInto(white, "99.9998");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    const int typed = w.history->rowCount();
    QTest::keyClick(white, Qt::Key_Up);
    QTest::keyClick(white, Qt::Key_Up);
    QTest::keyClick(white, Qt::Key_Up);
    EXPECT_NEAR(white->value(), 99.9999, 1e-9);
    EXPECT_EQ(w.history->rowCount(), typed + 1) << historyTexts(w).join(" | ").toStdString();
    ASSERT_TRUE(waitFor([&] { return idle(); }));

    // Back to the row of the first run, and to the start.
    for (int row : {start, start - 1}) {
        historyList()->setCurrentRow(row);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
    EXPECT_NEAR(record.blackPoint, black0, 1e-4);
    EXPECT_NEAR(black->value(), black0, 1e-4);
    historyList()->setCurrentRow(start);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_NEAR(record.blackPoint, black0 + 0.0003, 1e-9);
    EXPECT_NEAR(record.whitePoint, white0, 1e-4);
}

// A corner of the crop frame dragged far past the picture's edge, with a
// free frame and with an aspect ratio: the frame stops at the edge, the
// boxes show it, and Enter crops the picture to it without a complaint.
TEST_F(keysAndRepeatsTest, aCropCornerDraggedPastTheEdgeStopsThere)
{
    const struct {
        const char *what;
        const char *aspect;
        bool bottomRight;
    } drags[] = {
        {"free, bottom right", "Custom", true},
        {"free, top left", "Custom", false},
        {"16:9, bottom right", "16:9", true},
        {"16:9, top left", "16:9", false},
        {"1:1, top left", "1:1", false},
    };
    for (const auto &d : drags) {
        SCOPED_TRACE(d.what);
        mainWindow &w = openScene();
        processingProject *p = w.project;
        mainImageArea *area = w.view->workspace()->canvas();
        cropTool *crop = probe::find<cropTool>(w, "cropTool");
        QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
        ASSERT_TRUE(w.transform->inCropMode());
        crop->aspectCombo()->setCurrentIndex(crop->aspectCombo()->findText(d.aspect));
        crop->widthBox()->setValue(160);
        crop->heightBox()->setValue(90);
        const cropRect r0 = area->crop();
        ASSERT_GT(r0.width, 0);
        // The view point of the corner: scanned along a row and a column.
        const int cx = d.bottomRight ? r0.right : r0.left, cy = d.bottomRight ? r0.bottom : r0.top;
        QPoint corner(-1, -1);
        for (int x = 0; x < area->width() && corner.x() < 0; ++x) {
            int ix = 0, iy = 0;
            if (area->viewToImage(QPointF(x, area->height() / 2), ix, iy) && ix == cx)
                corner.setX(x);
        }
        for (int y = 0; y < area->height() && corner.y() < 0; ++y) {
            int ix = 0, iy = 0;
            if (area->viewToImage(QPointF(area->width() / 2, y), ix, iy) && iy == cy)
                corner.setY(y);
        }
        ASSERT_GE(corner.x(), 0);
        ASSERT_GE(corner.y(), 0);
        const QPoint far = d.bottomRight ? QPoint(area->width() + 80, area->height() + 80) : QPoint(-80, -80);
        QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, corner);
        for (int i = 1; i <= 4; ++i)
            dragTo(area, corner + (far - corner) * i / 4, Qt::LeftButton, Qt::NoModifier);
        QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, far);
        const cropRect r = area->crop();
        EXPECT_GE(r.left, 0);
        EXPECT_GE(r.top, 0);
        EXPECT_LE(r.right, 320);
        EXPECT_LE(r.bottom, 200);
        EXPECT_GT(r.width, r0.width) << "the frame grew";
        EXPECT_EQ(crop->widthBox()->value(), r.width) << "the boxes show the frame";
        EXPECT_EQ(crop->heightBox()->value(), r.height);

        QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
        area->setFocus();
        QTest::keyClick(area, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return done.count() > 0; }));
        EXPECT_TRUE(done.first().at(0).toBool());
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(p->width, r.width);
        EXPECT_EQ(p->height, r.height);
        EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages.back().text.toStdString());
        messages.clear();
    }
}

// With automatic clipping off, a clip percentage of 0 at one end leaves it
// off (the padlock stays open): it is not switched on again.
TEST_F(keysAndRepeatsTest, aZeroClipPercentageLeavesAutomaticClippingOff)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    histogramTool *levels = probe::find<histogramGroup>(w)->editor();
    for (int click = 0; click < 2 && (levels->isLocked() || p->layerSettings[0].autoClipping); ++click) {
        levels->padlockButton()->click();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
    ASSERT_FALSE(levels->isLocked());
    ASSERT_FALSE(p->layerSettings[0].autoClipping);

    const struct {
        QDoubleSpinBox *box;
        const char *typed;
    } steps[] = {
        {levels->whiteClipSpinBox(), "0.2"},
        {levels->blackClipSpinBox(), "0.3"},
        {levels->blackClipSpinBox(), "0"},
        {levels->whiteClipSpinBox(), "0"},
        {levels->whiteClipSpinBox(), "0.1"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.typed);
        typeInto(s.box, s.typed);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_FALSE(levels->isLocked()) << "the padlock stays open";
        EXPECT_FALSE(p->layerSettings[0].autoClipping);
    }
}

// A shortcut that starts a transform in the middle of a brush stroke ends
// the stroke: back on the painted layer, moving the mouse without a button
// paints nothing.
TEST_F(keysAndRepeatsTest, aTransformInTheMiddleOfAStrokeEndsIt)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    mainImageArea *area = w.view->workspace()->canvas();
    layersTool *tool = layersOnWith(1);
    ASSERT_EQ(p->currentLayer, 1);
    ASSERT_EQ(area->painter().mode, maskPainter::MODE_BRUSH);

    const QPoint centre(area->width() / 2, area->height() / 2);
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, centre);
    dragTo(area, centre + QPoint(10, 5), Qt::LeftButton, Qt::NoModifier);
    const pyramid &mask = p->layerMasks[1];
    ASSERT_GT(mask.levelCount, 0);
    auto painted = [&] {
        const auto *m = static_cast<const uint8_t *>(mask.levels[0].data);
        return std::vector<uint8_t>(m, m + mask.levelBytes(0));
    };
    ASSERT_NE(painted(), std::vector<uint8_t>(mask.levelBytes(0), 0)) << "the stroke painted";

    QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
    QTest::keyClick(&w, Qt::Key_BracketRight, Qt::ControlModifier);
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, centre + QPoint(10, 5));
    ASSERT_TRUE(waitFor([&] { return done.count() > 0; }));
    ASSERT_TRUE(done.first().at(0).toBool());
    ASSERT_TRUE(waitFor([&] { return idle(); }));

    tool->itemChanged(1);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    const std::vector<uint8_t> before = painted();
    for (int i = 1; i <= 3; ++i)
        dragTo(area, centre + QPoint(-30 * i, 20 * i), Qt::NoButton, Qt::NoModifier);
    EXPECT_TRUE(painted() == before) << "no paint without a button";
}

// Saving by its shortcut in the middle of a brush stroke: what the stroke
// painted is kept as an undo step of its own once the save is done, and
// moving the mouse without a button afterwards paints nothing.
TEST_F(keysAndRepeatsTest, aSaveInTheMiddleOfAStrokeKeepsTheStroke)
{
    options->savingResult.format = resultPng; // no options dialog
    mainWindow &w = openScene();
    processingProject *p = w.project;
    mainImageArea *area = w.view->workspace()->canvas();
    layersOnWith(1);
    ASSERT_EQ(p->currentLayer, 1);
    const pyramid &mask = p->layerMasks[1];
    ASSERT_GT(mask.levelCount, 0);
    auto levelHoldsPaint = [&](int level) {
        const auto *m = static_cast<const uint8_t *>(mask.levels[level].data);
        return std::any_of(m, m + mask.levelBytes(level), [](uint8_t v) { return v != 0; });
    };
    const int rows = w.history->rowCount();

    const QPoint centre(area->width() / 2, area->height() / 2);
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, centre);
    dragTo(area, centre + QPoint(10, 5), Qt::LeftButton, Qt::NoModifier);
    ASSERT_TRUE(levelHoldsPaint(0));

    dialogAnswer = QStringList{dir + "/result.png"};
    QSignalSpy saved(w.saving.get(), &windowSaving::resultSaveEnded);
    QTest::keyClick(&w, Qt::Key_S, Qt::ControlModifier);
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, centre + QPoint(10, 5));
    ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
    ASSERT_TRUE(saved.first().first().toBool());
    ASSERT_TRUE(waitFor([&] { return idle(); }));

    EXPECT_TRUE(levelHoldsPaint(0)) << "the stroke is kept";
    ASSERT_EQ(w.history->rowCount(), rows + 1) << historyTexts(w).join(" | ").toStdString();
    EXPECT_EQ(historyTexts(w).last(), "Layer #1 mask modified");

    const auto *m = static_cast<const uint8_t *>(mask.levels[0].data);
    const std::vector<uint8_t> before(m, m + mask.levelBytes(0));
    for (int i = 1; i <= 3; ++i)
        dragTo(area, centre + QPoint(-30 * i, 20 * i), Qt::NoButton, Qt::NoModifier);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), m)) << "no paint without a button";
}

// Another layer chosen by its key (Alt and its number) in the middle of a
// brush stroke: the stroke ends on the layer it was painted on, as an undo
// step of that layer, and the rest of the drag paints nothing on the layer
// chosen.
TEST_F(keysAndRepeatsTest, aLayerChosenByKeyInTheMiddleOfAStrokeEndsIt)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    mainImageArea *area = w.view->workspace()->canvas();
    layersTool *tool = layersOnWith(2);
    ASSERT_TRUE(p->layerExists[2]);
    tool->itemChanged(1);
    ASSERT_EQ(p->currentLayer, 1);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    auto holdsPaint = [&](int layer) {
        const pyramid &mask = p->layerMasks[layer];
        const auto *m = static_cast<const uint8_t *>(mask.levels[0].data);
        return std::any_of(m, m + mask.levelBytes(0), [](uint8_t v) { return v != 0; });
    };
    const int rows = w.history->rowCount();

    const QPoint centre(area->width() / 2, area->height() / 2);
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, centre);
    dragTo(area, centre + QPoint(10, 5), Qt::LeftButton, Qt::NoModifier);
    ASSERT_TRUE(holdsPaint(1));
    QTest::keyClick(&w, Qt::Key_2, Qt::AltModifier);
    ASSERT_EQ(p->currentLayer, 2);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    for (int i = 1; i <= 3; ++i)
        dragTo(area, centre + QPoint(10 - 30 * i, 5 + 20 * i), Qt::LeftButton, Qt::NoModifier);
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, centre + QPoint(-80, 65));
    ASSERT_TRUE(waitFor([&] { return idle(); }));

    EXPECT_FALSE(holdsPaint(2)) << "the layer chosen is not painted";
    EXPECT_EQ(historyTexts(w).mid(rows), QStringList{"Layer #1 mask modified"}) << "an undo step of the painted layer";
}

namespace {

// A slider of a tone-mapping tab panel and the record field it edits.
struct panelSlider_t {
    const char *what;
    slider *control;
    double processingParams_t::*field;
};

// The sliders of the tone-mapping, colour saturation and colour adjustment
// panels, with both operators on so that every one of them is enabled.
std::vector<panelSlider_t> toneMappingTabSliders(mainWindow &w)
{
    tonemappingGroup *tm = probe::find<tonemappingGroup>(w);
    colorAdjustGroup *ca = probe::find<colorAdjustGroup>(w);
    colorSaturationGroup *cs = probe::find<colorSaturationGroup>(w);
    for (QCheckBox *box : {tm->localContrast, tm->mask})
        if (!box->isChecked())
            box->click();
    using P = processingParams_t;
    return {
        {"compression", tm->compression, &P::compression},  {"gamma", tm->gamma, &P::gamma},
        {"strength", tm->strength, &P::lcStrength},         {"highlights", tm->highlights, &P::lcHighlights},
        {"shadows", tm->shadows, &P::lcShadows},            {"blackness", tm->blackness, &P::lcBlackness},
        {"range", tm->range, &P::lcRange},                  {"micro", tm->micro, &P::lcMicro},
        {"mask highlights", tm->maskHighlights, &P::maskHighlights},
        {"mask shadows", tm->maskShadows, &P::maskShadows}, {"sharpness", tm->sharpness, &P::sharpness},
        {"saturation", cs->saturation, &P::saturation},     {"temperature", ca->temperature, &P::temperature},
        {"tint", ca->tint, &P::tint},                       {"hue", ca->hue, &P::hue},
    };
}

} // namespace

// Every slider of the tone-mapping tab stepped with the keys to both ends
// and past them: Home and End reach the ends, a step past an end changes
// nothing and makes no row, and each step that changes the value is one
// row (the pause that ends a run of steps is stood in for by endKeyRun).
// The record always holds the value shown, and Undo brings back the value
// of the row before.
TEST_F(keysAndRepeatsTest, sliderKeysStopAtTheEndsWithOneRowPerChange)
{
    mainWindow &w = openScene();
    const processingParams_t &record = w.project->layerSettings[0];
    const std::vector<panelSlider_t> sliders = toneMappingTabSliders(w);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    for (const panelSlider_t &s : sliders) {
        SCOPED_TRACE(s.what);
        ASSERT_TRUE(s.control->isEnabled());
        myQSlider *bar = s.control->sliderWidget();
        bar->setFocus();
        const double low = s.control->minimum(), high = s.control->maximum(), unit = 0.01;
        const struct {
            Qt::Key key;
            double value; // after the key
        } steps[] = {
            {Qt::Key_Home, low},
            {Qt::Key_Left, low},
            {Qt::Key_Down, low},
            {Qt::Key_PageDown, low},
            {Qt::Key_PageUp, low + unit},
            {Qt::Key_End, high},
            {Qt::Key_Right, high},
            {Qt::Key_Up, high},
            {Qt::Key_PageUp, high},
            {Qt::Key_Down, high - unit},
        };
        double before = s.control->value();
        std::vector<double> rowValues;
        for (const auto &step : steps) {
            SCOPED_TRACE(int(step.key));
            s.control->endKeyRun();
            // A new row follows the current one (cutting the rows the undo
            // below left); no change leaves the rows as they are.
            const int current = w.history->currentRow(), count = w.history->rowCount();
            QTest::keyClick(bar, step.key);
            ASSERT_TRUE(waitFor([&] { return idle(); }));
            EXPECT_NEAR(s.control->value(), step.value, 1e-9);
            EXPECT_NEAR(record.*s.field, s.control->value(), 1e-9) << "the record holds the value shown";
            const bool changed = std::abs(s.control->value() - before) > 1e-9;
            const int rows = changed ? current + 1 : count;
            EXPECT_EQ(w.history->rowCount(), rows + (changed ? 1 : 0)) << historyTexts(w).join(" | ").toStdString();
            if (changed)
                rowValues.push_back(s.control->value());
            before = s.control->value();
        }
        // Undo walks back through the rows the steps made.
        ASSERT_GE(rowValues.size(), 3u);
        for (size_t i = rowValues.size() - 1; i > rowValues.size() - 3; --i) {
            probe::action(w, "undoAct")->trigger();
            ASSERT_TRUE(waitFor([&] { return idle(); }));
            EXPECT_NEAR(s.control->value(), rowValues[i - 1], 1e-9);
            EXPECT_NEAR(record.*s.field, rowValues[i - 1], 1e-9);
        }
    }
}

// A point of the tone curve and a knee of the hue curve moved with the arrow
// keys: they stop at the edges of the canvas, a key that moves nothing
// there makes no row, and each key that moves one makes one row that Undo
// takes back.
TEST_F(keysAndRepeatsTest, curvePointsMovedByKeysStopAtTheEdges)
{
    mainWindow &w = openScene();
    toneCurveToolArea *curve = probe::find<toneCurveGroup>(w)->editor()->canvas(0);
    selectiveCurveToolArea *hue = probe::find<colorSaturationGroup>(w)->hueSelective->canvas();
    // A knee at the bottom left corner of the hue canvas, selected, like the
    // first point of the tone curve.
    selKneePoints_t corner;
    corner.x = corner.y = 0.0;
    corner.sigma = 1.0;
    ASSERT_TRUE(probe::find<colorSaturationGroup>(w)->hueSelective->setKneePoints({corner}));
    ASSERT_EQ(hue->selectedIndex(), 0);
    ASSERT_EQ(curve->curvePoints().size(), 2);
    ASSERT_EQ(curve->keyboardIndex(), 0);

    const struct {
        const char *what;
        QWidget *canvas;
        std::function<QPointF()> point; // the point the keys move
    } canvases[] = {
        {"tone curve", curve, [&] { return curve->curvePoints().value(curve->keyboardIndex()); }},
        {"hue curve", hue,
         [&] {
             const selKneePoints_t k = hue->kneePoints().value(hue->selectedIndex());
             return QPointF(k.x, k.y);
         }},
    };
    for (const auto &c : canvases) {
        SCOPED_TRACE(c.what);
        c.canvas->setFocus();
        // Both points sit at the bottom left: Left and Down move nothing.
        ASSERT_EQ(c.point(), QPointF(0, 0));
        const Qt::Key outward = Qt::Key_Down, inward = Qt::Key_Up;
        const struct {
            Qt::Key key;
            bool moves;
        } keys[] = {{Qt::Key_Left, false}, {outward, false}, {inward, true}, {outward, true},
                    {outward, false},      {Qt::Key_Right, true}, {Qt::Key_Left, true}, {Qt::Key_Left, false}};
        const QPointF start = c.point();
        for (const auto &k : keys) {
            SCOPED_TRACE(int(k.key));
            const QPointF before = c.point();
            // A new row follows the current one (cutting the row undone
            // below); no change leaves the rows as they are.
            const int rows = k.moves ? w.history->currentRow() + 1 : w.history->rowCount();
            QTest::keyClick(c.canvas, k.key);
            ASSERT_TRUE(waitFor([&] { return idle(); }));
            const QPointF after = c.point();
            EXPECT_GE(after.x(), 0.0);
            EXPECT_LE(after.x(), 1.0);
            EXPECT_GE(after.y(), 0.0);
            EXPECT_LE(after.y(), 1.0);
            EXPECT_EQ(after != before, k.moves);
            EXPECT_EQ(w.history->rowCount(), rows + (k.moves ? 1 : 0)) << historyTexts(w).join(" | ").toStdString();
        }
        EXPECT_EQ(c.point(), start);
        // Undo: the row of the last move takes back that move.
        probe::action(w, "undoAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_NEAR(c.point().x(), start.x() + 1.0 / c.canvas->width(), 1e-9);
        EXPECT_NEAR(c.point().y(), start.y(), 1e-9);
    }
}

// A value typed into a slider's box beyond its range is taken as the end of
// the range, not as the digits that happened to fit (typing 10 into the
// gamma, whose top is 4, used to give 1), nor dropped for the value before.
// A clip percentage beyond 99.9999 likewise. Each is one row.
TEST_F(keysAndRepeatsTest, typedValuesBeyondTheRangeAreTakenAsItsEnd)
{
    mainWindow &w = openScene();
    const processingParams_t &record = w.project->layerSettings[0];
    tonemappingGroup *tm = probe::find<tonemappingGroup>(w);
    histogramTool *levels = automaticClippingOn();
    const struct {
        const char *typed;
        slider *control;
        double processingParams_t::*field;
        double expected;
    } typings[] = {
        {"10", tm->gamma, &processingParams_t::gamma, 4.0},
        {"0.05", tm->compression, &processingParams_t::compression, 0.1},
        {"2.5", tm->compression, &processingParams_t::compression, 2.5},
        {"5", probe::find<colorAdjustGroup>(w)->temperature, &processingParams_t::temperature, 2.0},
    };
    for (const auto &t : typings) {
        SCOPED_TRACE(t.typed);
        const int rows = w.history->rowCount();
        QTest::mouseClick(t.control->findChild<clickableLabel *>(), Qt::LeftButton);
        ASSERT_TRUE(t.control->spinBox()->hasFocus());
        typeInto(t.control->spinBox(), t.typed);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_NEAR(t.control->value(), t.expected, 1e-9);
        EXPECT_NEAR(record.*t.field, t.expected, 1e-9);
        EXPECT_EQ(w.history->rowCount(), rows + 1) << historyTexts(w).join(" | ").toStdString();
    }
    const int rows = w.history->rowCount();
    typeInto(levels->whiteClipSpinBox(), "150");
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_NEAR(levels->whiteClipSpinBox()->value(), 99.9999, 1e-9);
    EXPECT_NEAR(record.whitePoint, 99.9999, 1e-9);
    EXPECT_EQ(w.history->rowCount(), rows + 1) << historyTexts(w).join(" | ").toStdString();
}

// The ways back to a default, each one row that Undo takes back: a panel
// slider's default button, a right click and a double-click on its handle,
// the white balance reset, and the reset buttons of the two curve editors.
TEST_F(keysAndRepeatsTest, eachResetIsOneRowAndUndoTakesItBack)
{
    mainWindow &w = openScene();
    const processingParams_t &record = w.project->layerSettings[0];
    tonemappingGroup *tm = probe::find<tonemappingGroup>(w);
    colorAdjustGroup *ca = probe::find<colorAdjustGroup>(w);
    toneCurveTool *curves = probe::find<toneCurveGroup>(w)->editor();
    selectiveCurveTool *hueTool = probe::find<colorSaturationGroup>(w)->hueSelective;
    auto handle = [](slider *s) {
        myQSlider *bar = s->sliderWidget();
        const double f = double(bar->value() - bar->minimum()) / (bar->maximum() - bar->minimum());
        const int l = bar->handleLength();
        return QPoint(int(f * (bar->width() - l) + l * 0.5 + 0.5), bar->height() / 2);
    };
    const struct {
        const char *what;
        std::function<void()> change;   // away from the default
        std::function<void()> reset;
        std::function<bool()> atDefault;
    } resets[] = {
        {"default button", [&] { tm->compression->setValue(2.5); },
         [&] {
             QTest::mouseClick(tm->compression->findChild<clickableLabel *>(), Qt::LeftButton);
             tm->compression->findChild<QPushButton *>()->click();
         },
         [&] { return tm->compression->value() == tm->compression->defaultValue() &&
                      record.compression == tm->compression->defaultValue(); }},
        {"right click on the handle", [&] { tm->gamma->setValue(2.0); },
         [&] { QTest::mouseClick(tm->gamma->sliderWidget(), Qt::RightButton, Qt::NoModifier, handle(tm->gamma)); },
         [&] { return tm->gamma->value() == tm->gamma->defaultValue() && record.gamma == tm->gamma->defaultValue(); }},
        {"double-click on the handle", [&] { ca->tint->setValue(1.5); },
         [&] {
             myQSlider *bar = ca->tint->sliderWidget();
             const QPoint at = handle(ca->tint);
             QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, at);
             QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, at);
             QTest::mouseDClick(bar, Qt::LeftButton, Qt::NoModifier, at);
             QTest::mouseRelease(bar, Qt::LeftButton, Qt::NoModifier, at);
         },
         [&] { return ca->tint->value() == 1.0 && record.tint == 1.0; }},
        {"white balance reset",
         [&] {
             ca->temperature->setValue(0.7);
             ca->tint->setValue(1.3);
         },
         [&] { ca->reset->click(); },
         [&] { return ca->temperature->value() == 1.0 && ca->tint->value() == 1.0 && record.temperature == 1.0 &&
                      record.tint == 1.0; }},
        {"tone curve reset", [&] { curves->presetActTriggered(0); }, [&] { curves->resetButton()->click(); },
         [&] { return curves->canvas(0)->curvePoints() == QList<QPointF>{{0, 0}, {1, 1}}; }},
        {"hue curve reset",
         [&] {
             selectiveCurveToolArea *a = hueTool->canvas();
             QTest::mouseClick(a, Qt::LeftButton, Qt::NoModifier, QPoint(a->width() / 2, a->height() / 4));
         },
         [&] { hueTool->resetButton()->click(); }, [&] { return hueTool->canvas()->kneePoints().isEmpty(); }},
    };
    for (const auto &r : resets) {
        SCOPED_TRACE(r.what);
        r.change();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        ASSERT_FALSE(r.atDefault());
        const processingParams_t changed = record;
        const int rows = w.history->rowCount();
        r.reset();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_TRUE(r.atDefault());
        EXPECT_EQ(historyTexts(w).size(), rows + 1) << historyTexts(w).join(" | ").toStdString();
        EXPECT_FALSE(historyTexts(w).last().isEmpty());
        probe::action(w, "undoAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_FALSE(r.atDefault()) << "undone";
        EXPECT_EQ(record.compression, changed.compression);
        EXPECT_EQ(record.gamma, changed.gamma);
        EXPECT_EQ(record.temperature, changed.temperature);
        EXPECT_EQ(record.tint, changed.tint);
        probe::action(w, "redoAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_TRUE(r.atDefault()) << "redone";
    }
}

// Two projects opened in turn, each twice: the sliders show the values of
// the project opened last, and a key step on one of them changes that value
// alone; none of the other project's values comes back into the record.
TEST_F(keysAndRepeatsTest, aSecondProjectsValuesStayWhenASliderIsStepped)
{
    mainWindow &w = openScene();
    const processingParams_t &record = w.project->layerSettings[0];
    const std::vector<panelSlider_t> sliders = toneMappingTabSliders(w);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    // Project one near the low ends, project two near the high ends.
    const QString paths[2] = {dir + "/one.lmpx", dir + "/two.lmpx"};
    for (int p = 0; p < 2; ++p) {
        for (size_t i = 0; i < sliders.size(); ++i) {
            slider *s = sliders[i].control;
            const double f = p == 0 ? 0.1 + 0.01 * i : 0.9 - 0.01 * i;
            s->setValue(std::round((s->minimum() + f * (s->maximum() - s->minimum())) * 100) / 100);
        }
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        ASSERT_TRUE(saveWindowProject(w, paths[p]));
    }
    messageAnswer = styledMessageBox::Yes;
    for (int round = 0; round < 2; ++round) {
        for (int p = 0; p < 2; ++p) {
            SCOPED_TRACE(std::to_string(round) + " " + paths[p].toStdString());
            ASSERT_TRUE(loadWindowProject(w, paths[p]));
            ASSERT_TRUE(waitFor([&] { return w.project->prepared && idle(); }));
            const processingParams_t opened = record;
            for (const panelSlider_t &s : sliders)
                EXPECT_NEAR(s.control->value(), opened.*s.field, 1e-9) << s.what << " shows the record";
            // One key step on each slider in turn.
            for (size_t i = 0; i < sliders.size(); ++i) {
                const panelSlider_t &s = sliders[i];
                s.control->sliderWidget()->setFocus();
                s.control->endKeyRun();
                QTest::keyClick(s.control->sliderWidget(), Qt::Key_Right);
                ASSERT_TRUE(waitFor([&] { return idle(); }));
                EXPECT_NEAR(record.*s.field, opened.*s.field + 0.01, 1e-9) << s.what;
                for (size_t j = i + 1; j < sliders.size(); ++j)
                    EXPECT_NEAR(record.*sliders[j].field, opened.*sliders[j].field, 1e-9)
                        << sliders[j].what << " after stepping " << s.what;
            }
        }
    }
}

// The width slider of a selective curve stepped with the keys to both ends
// and past them, with a knee chosen: each step that changes the knee's width
// is one row, a step past an end none, and Undo gives the knee its width
// before. Without a knee a step only sets the width of knees to come,
// which no row holds: it makes none.
TEST_F(keysAndRepeatsTest, kneeWidthKeysStopAtTheEndsWithOneRowPerChange)
{
    mainWindow &w = openScene();
    selectiveCurveTool *tool = probe::find<colorSaturationGroup>(w)->brightnessSelective;
    selectiveCurveToolArea *area = tool->canvas();
    ASSERT_TRUE(area->kneePoints().isEmpty());
    tool->sigmaSlider()->setFocus();
    const int empty = w.history->rowCount();
    QTest::keyClick(tool->sigmaSlider(), Qt::Key_Right);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(tool->sigmaSlider()->value(), 11);
    EXPECT_EQ(w.history->rowCount(), empty) << historyTexts(w).join(" | ").toStdString();
    QTest::keyClick(tool->sigmaSlider(), Qt::Key_Left);
    ASSERT_TRUE(waitFor([&] { return idle(); }));

    QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(area->width() / 2, area->height() / 4));
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_EQ(area->selectedIndex(), 0);
    myQSlider *bar = tool->sigmaSlider();
    bar->setFocus();
    const struct {
        Qt::Key key;
        double sigma;
    } steps[] = {{Qt::Key_Home, 0.1}, {Qt::Key_Left, 0.1}, {Qt::Key_PageDown, 0.1}, {Qt::Key_Right, 0.2},
                 {Qt::Key_End, 2.0},  {Qt::Key_Up, 2.0},   {Qt::Key_PageUp, 2.0},   {Qt::Key_Down, 1.9}};
    double before = area->kneePoints()[0].sigma;
    for (const auto &s : steps) {
        SCOPED_TRACE(int(s.key));
        const int rows = w.history->rowCount();
        QTest::keyClick(bar, s.key);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        const double sigma = area->kneePoints()[0].sigma;
        EXPECT_NEAR(sigma, s.sigma, 1e-9);
        EXPECT_NEAR(w.project->layerSettings[0].brightnessSelectivePoints.value(0).sigma, sigma, 1e-9);
        EXPECT_EQ(w.history->rowCount(), rows + (std::abs(sigma - before) > 1e-9 ? 1 : 0))
            << historyTexts(w).join(" | ").toStdString();
        before = sigma;
    }
    probe::action(w, "undoAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_NEAR(area->kneePoints()[0].sigma, 2.0, 1e-9);
    EXPECT_EQ(bar->value(), 20) << "the slider shows the knee's width";
}
