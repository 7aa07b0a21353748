// Controls of the window driven as a person drives them, offscreen: the
// levels panel's exposure marks reach the view, the mask tools answer their
// keys ("+" and "-" a curve editor's too, with the pointer on it), keyboard
// and wheel steps on a panel slider reach the settings and the
// history (one row per run of steps), the width slider of a selective curve
// follows undo and redo, a click that changes nothing leaves no
// row and a double-click reset no stray one, every preset applied is a
// history step, and the crop tool's angle box takes a negative angle.

#include "documents/presetLibrary.h"
#include "documents/settingsFile.h"
#include "mainwindow/historyItem.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowSettings.h"
#include "mainwindow/windowTransform.h"
#include "mainwindow/windowView.h"
#include "panels/colorAdjustGroup.h"
#include "panels/colorSaturationGroup.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/panelSupport.h"
#include "panels/selectiveCurveTool.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "panels/tonemappingGroup.h"
#include "panels/vignetteGroup.h"
#include "project/imageTransform.h"
#include "project/processingProject.h"
#include "testSupport.h"
#include "views/cropTool.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "views/maskPainter.h"
#include "widgets/presetItem.h"
#include "widgets/slider.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QImage>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <memory>
#include <vector>

namespace {

class windowControlsTest : public sceneWindowTest
{
protected:
    // A 320 x 200 scene: a black band on the left, a ramp, and a band far
    // brighter than white on the right (so both ends clip).
    mainWindow &openScene()
    {
        return openSceneOf(320, 200, [](int x, int y, float *rgb) {
            float v = x < 60 ? 0.0f : x >= 260 ? 60.0f : 0.001f + 0.5f * float(x - 60) / 200;
            rgb[0] = v;
            rgb[1] = v * (0.85f + 0.15f * float(y) / 200);
            rgb[2] = v * 0.8f;
        });
    }
    // Makes a history row current as a click on it does, and waits for the
    // picture to follow.
    void goToRow(int row)
    {
        historyList()->setCurrentRow(row);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
};

int countColour(const QImage &image, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            n += (line[x] & 0xffffff) == (colour & 0xffffff);
    }
    return n;
}

// A double-click as the system delivers it: press, release, double-click,
// release.
void doubleClick(QWidget *w, QPoint at)
{
    QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(w, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, at);
}

QPoint handleCentre(const myQSlider *s)
{
    const int w = s->width(), l = s->handleLength();
    const double f = double(s->value() - s->minimum()) / (s->maximum() - s->minimum());
    return QPoint(int(f * (w - l) + l * 0.5 + 0.5), s->height() / 2);
}

const QRgb RED = qRgb(255, 0, 0);
const QRgb BLUE = qRgb(0, 0, 255);

} // namespace

// The two boxes of the levels panel mark the clipped areas of the picture:
// blue where it is black, red where it is white, on every later pass too,
// and the view is plain again when they are unticked.
TEST_F(windowControlsTest, exposureMarksPaintTheClippedAreasOfTheView)
{
    mainWindow &w = openScene();
    histogramGroup *levels = probe::find<histogramGroup>(w);
    // The brightest 10 % of the pixels (the bright band) clipped to white.
    levels->editor()->whiteClipSpinBox()->setValue(10.0);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    QCheckBox *under = levels->underexposureMark();
    QCheckBox *over = levels->overexposureMark();
    // The boxes show while the pointer is over the panel.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(levels, &enter);
    ASSERT_TRUE(under->isVisible() && over->isVisible());

    const QImage plain = drawnCanvas(*window);
    ASSERT_EQ(countColour(plain, RED), 0);
    ASSERT_EQ(countColour(plain, BLUE), 0);

    QTest::mouseClick(under, Qt::LeftButton);
    ASSERT_TRUE(under->isChecked());
    const QImage shadows = drawnCanvas(*window);
    EXPECT_GT(countColour(shadows, BLUE), 1000) << "the black band is marked";
    EXPECT_EQ(countColour(shadows, RED), 0);

    QTest::mouseClick(over, Qt::LeftButton);
    const QImage both = drawnCanvas(*window);
    EXPECT_GT(countColour(both, BLUE), 1000);
    EXPECT_GT(countColour(both, RED), 1000) << "the bright band is marked";

    // Leaving the panel with a box ticked keeps both boxes in view.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(levels, &leave);
    EXPECT_TRUE(under->isVisible() && over->isVisible());

    // A new picture after a change is marked as well.
    probe::find<tonemappingGroup>(w)->gamma->setValue(1.3);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    const QImage later = drawnCanvas(*window);
    EXPECT_GT(countColour(later, BLUE), 1000);
    EXPECT_GT(countColour(later, RED), 1000);

    QTest::mouseClick(under, Qt::LeftButton);
    QTest::mouseClick(over, Qt::LeftButton);
    const QImage unmarked = drawnCanvas(*window);
    EXPECT_EQ(countColour(unmarked, RED), 0);
    EXPECT_EQ(countColour(unmarked, BLUE), 0);
    QApplication::sendEvent(levels, &leave);
    EXPECT_FALSE(under->isVisible() || over->isVisible());
}

// H, B, E and G choose the mask tool, [ ] - = + the brush size and
// Shift+[ Shift+] its style, wherever the focus is, while the layers tool is
// shown; without it the keys stay free for the widgets that use them.
TEST_F(windowControlsTest, maskToolKeysChooseToolsAndBrushesWhileTheLayersToolIsShown)
{
    mainWindow &w = openScene();
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    maskPainter &painter = w.view->workspace()->canvas()->painter();
    ASSERT_TRUE(tool->toolButton(maskPainter::MODE_BRUSH)->isChecked());
    QTest::keyClick(&w, Qt::Key_G);
    EXPECT_TRUE(tool->toolButton(maskPainter::MODE_BRUSH)->isChecked()) << "no layers tool, no tool key";

    probe::action(w, "layersAct")->trigger();
    ASSERT_TRUE(tool->isVisible());
    const struct {
        Qt::Key key;
        int tool;
    } tools[] = {
        {Qt::Key_G, maskPainter::MODE_GRADIENT},
        {Qt::Key_E, maskPainter::MODE_ERASER},
        {Qt::Key_H, maskPainter::MODE_FILL},
        {Qt::Key_B, maskPainter::MODE_BRUSH},
    };
    for (const auto &t : tools) {
        QTest::keyClick(&w, t.key);
        EXPECT_TRUE(tool->toolButton(t.tool)->isChecked()) << "key " << t.key;
        EXPECT_EQ(painter.mode, t.tool) << "key " << t.key;
    }
    // Also with the focus on a panel slider.
    slider *gamma = probe::find<tonemappingGroup>(w)->gamma;
    gamma->sliderWidget()->setFocus();
    QTest::keyClick(gamma->sliderWidget(), Qt::Key_E);
    EXPECT_TRUE(tool->toolButton(maskPainter::MODE_ERASER)->isChecked());

    // Brush size (columns from the largest) and style (rows).
    const int row = tool->brushRow(), column = tool->brushColumn();
    ASSERT_EQ(column, 0) << "the largest size to start with";
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int row, column;
    } brushes[] = {
        {Qt::Key_BracketRight, Qt::NoModifier, row, 0}, // already the largest
        {Qt::Key_BracketLeft, Qt::NoModifier, row, 1},
        {Qt::Key_Minus, Qt::NoModifier, row, 2},
        {Qt::Key_Minus, Qt::NoModifier, row, 3},
        {Qt::Key_BracketLeft, Qt::NoModifier, row, 3},  // already the smallest
        {Qt::Key_Equal, Qt::NoModifier, row, 2},
        {Qt::Key_Plus, Qt::NoModifier, row, 1},
        {Qt::Key_BracketRight, Qt::NoModifier, row, 0},
        {Qt::Key_BracketRight, Qt::ShiftModifier, row + 1, 0},
        {Qt::Key_BracketLeft, Qt::ShiftModifier, row, 0},
    };
    for (const auto &b : brushes) {
        QTest::keyClick(&w, b.key, b.modifiers);
        EXPECT_EQ(tool->brushRow(), b.row) << "key " << b.key << " modifiers " << int(b.modifiers);
        EXPECT_EQ(tool->brushColumn(), b.column) << "key " << b.key << " modifiers " << int(b.modifiers);
    }

    // The "Generate HDR" tab hides the tool, and the keys are off.
    ASSERT_TRUE(probe::showProcessingTab(w, 0));
    ASSERT_FALSE(tool->isVisible());
    QTest::keyClick(&w, Qt::Key_G);
    EXPECT_TRUE(tool->toolButton(maskPainter::MODE_ERASER)->isChecked());
    QTest::keyClick(&w, Qt::Key_BracketLeft);
    EXPECT_EQ(tool->brushColumn(), 0);
}

// Beside the layers tool, "+" and "-" with the pointer on a curve editor
// (the tone curve, the two selective curves) choose its point, and the arrow
// keys then move the one chosen, on the layer shown; with the pointer
// elsewhere the two keys size the brush as before.
TEST_F(windowControlsTest, plusAndMinusOnACurveChooseItsPointBesideTheLayersTool)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    probe::action(w, "layersAct")->trigger();
    tool->addButton()->click();
    ASSERT_TRUE(tool->isVisible());
    ASSERT_EQ(p->currentLayer, 1);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    colorSaturationGroup *saturation = probe::find<colorSaturationGroup>(w);
    saturation->setOpened(true);
    toneCurveToolArea *toneCurve = probe::find<toneCurveGroup>(w)->editor()->canvas(0);
    selectiveCurveToolArea *hue = saturation->hueSelective->canvas();
    selectiveCurveToolArea *brightness = saturation->brightnessSelective->canvas();
    const struct {
        const char *what;
        QWidget *canvas;
        std::function<int()> chosen;
        std::function<QList<double>()> levels; // on the layer's record
        int first;                             // points before the two clicks
    } editors[] = {
        {"tone curve", toneCurve, [&] { return toneCurve->keyboardIndex(); },
         [&] {
             QList<double> out;
             for (const QPointF &pt : p->layerSettings[1].curves[0].points)
                 out << pt.y();
             return out;
         },
         1},
        {"hue selective", hue, [&] { return hue->selectedIndex(); },
         [&] {
             QList<double> out;
             for (const selKneePoints_t &k : p->layerSettings[1].hueSelectivePoints)
                 out << k.y;
             return out;
         },
         0},
        {"brightness selective", brightness, [&] { return brightness->selectedIndex(); },
         [&] {
             QList<double> out;
             for (const selKneePoints_t &k : p->layerSettings[1].brightnessSelectivePoints)
                 out << k.y;
             return out;
         },
         0},
    };
    for (const auto &e : editors) {
        SCOPED_TRACE(e.what);
        QWidget *canvas = e.canvas;
        QScrollArea *column = nullptr;
        for (QWidget *up = canvas->parentWidget(); up && !column; up = up->parentWidget())
            column = qobject_cast<QScrollArea *>(up);
        ASSERT_NE(column, nullptr);
        column->ensureWidgetVisible(canvas);
        QCoreApplication::processEvents();
        ASSERT_TRUE(canvas->isVisible());
        for (const QPoint at : {QPoint(canvas->width() / 3, canvas->height() / 2),
                                QPoint(2 * canvas->width() / 3, canvas->height() / 3)}) {
            QTest::mouseMove(canvas, at);
            QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, at);
        }
        ASSERT_EQ(e.chosen(), e.first + 1) << "the point added last";
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        const int brush = tool->brushColumn();

        QTest::mouseMove(canvas, QPoint(canvas->width() / 2, canvas->height() / 2));
        ASSERT_TRUE(canvas->hasFocus());
        QTest::keyClick(canvas, Qt::Key_Minus);
        EXPECT_EQ(e.chosen(), e.first);
        QTest::keyClick(canvas, Qt::Key_Minus);
        QTest::keyClick(canvas, Qt::Key_Plus, Qt::ShiftModifier);
        EXPECT_EQ(e.chosen(), std::max(e.first - 1, 0) + 1);
        QTest::keyClick(canvas, Qt::Key_Minus);
        EXPECT_EQ(e.chosen(), std::max(e.first - 1, 0));
        EXPECT_EQ(tool->brushColumn(), brush) << "the brush keeps its size";

        const int index = e.chosen();
        const QList<double> before = e.levels();
        const int rows = w.history->rowCount();
        QTest::keyClick(canvas, Qt::Key_Up);
        ASSERT_EQ(w.history->rowCount(), rows + 1);
        EXPECT_TRUE(historyTexts(*window).last().endsWith("moved")) << historyTexts(*window).last().toStdString();
        const QList<double> after = e.levels();
        ASSERT_EQ(after.size(), before.size());
        for (int i = 0; i < after.size(); ++i) {
            if (i == index)
                EXPECT_GT(after[i], before[i]) << "the chosen point went up on the layer shown";
            else
                EXPECT_EQ(after[i], before[i]) << "point " << i;
        }
        ASSERT_TRUE(waitFor([&] { return idle(); }));

        // The pointer on the picture: the keys are the brush's again.
        QTest::mouseMove(w.view->workspace()->canvas(), QPoint(20, 20));
        QTest::keyClick(canvas, Qt::Key_Minus);
        EXPECT_EQ(tool->brushColumn(), brush + 1);
        EXPECT_EQ(e.chosen(), index);
        QTest::keyClick(canvas, Qt::Key_BracketRight);
        ASSERT_EQ(tool->brushColumn(), brush);
    }
}

// The width slider under a selective curve shows the width of the chosen
// knee also after undo and redo, so its next key step starts from the
// knee's width on display rather than from a width of another step.
TEST_F(windowControlsTest, selectiveCurveWidthSliderFollowsUndoAndRedo)
{
    mainWindow &w = openScene();
    colorSaturationGroup *saturation = probe::find<colorSaturationGroup>(w);
    saturation->setOpened(true);
    QCoreApplication::processEvents();
    const struct {
        const char *what;
        selectiveCurveTool *editor;
        std::function<const QList<selKneePoints_t> &()> stored;
    } editors[] = {
        {"hue", saturation->hueSelective, [&]() -> const QList<selKneePoints_t> & {
             return w.project->layerSettings[0].hueSelectivePoints;
         }},
        {"brightness", saturation->brightnessSelective, [&]() -> const QList<selKneePoints_t> & {
             return w.project->layerSettings[0].brightnessSelectivePoints;
         }},
    };
    for (const auto &e : editors) {
        SCOPED_TRACE(e.what);
        selectiveCurveToolArea *canvas = e.editor->canvas();
        myQSlider *width = e.editor->sigmaSlider();
        const QPoint at(canvas->width() / 2, canvas->height() / 3);
        QTest::mouseMove(canvas, at);
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, at);
        ASSERT_EQ(e.stored().size(), 1);
        ASSERT_DOUBLE_EQ(e.stored().first().sigma, 1.0);
        ASSERT_TRUE(waitFor([&] { return idle(); }));

        width->setFocus();
        QTest::keyClick(width, Qt::Key_End);
        ASSERT_DOUBLE_EQ(e.stored().first().sigma, 2.0);
        ASSERT_TRUE(waitFor([&] { return idle(); }));

        probe::action(w, "undoAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        ASSERT_DOUBLE_EQ(e.stored().first().sigma, 1.0);
        EXPECT_EQ(width->value(), 10) << "the slider shows the knee's width";
        probe::action(w, "redoAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(width->value(), 20);
        probe::action(w, "undoAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));

        width->setFocus();
        QTest::keyClick(width, Qt::Key_Right);
        EXPECT_NEAR(e.stored().first().sigma, 1.1, 1e-9) << "one step from the width on display";
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
}

// Arrow keys on a panel slider, with live tone mapping on and off: each step
// goes into the layer's record at once, a run of steps is one history row
// with the value reached, the next run a row of its own, and going through
// the history brings each value back.
TEST_F(windowControlsTest, keyStepsOnASliderReachTheRecordAndMakeOneRowPerRun)
{
    for (const bool live : {true, false}) {
        SCOPED_TRACE(live ? "live tone mapping" : "no live tone mapping");
        options->performance.liveToneMapping = live;
        mainWindow &w = openScene();
        processingParams_t &record = w.project->layerSettings[0];
        slider *compression = probe::find<tonemappingGroup>(w)->compression;
        myQSlider *bar = compression->sliderWidget();
        compression->setValue(2.0);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        w.history->clearHistory();
        ASSERT_EQ(w.history->rowCount(), 1);
        const std::vector<uint8_t> before = viewOutput(*window->project);

        // A click on the handle takes the focus and changes nothing.
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, handleCentre(bar));
        bar->setFocus();
        ASSERT_TRUE(bar->hasFocus());
        EXPECT_EQ(w.history->rowCount(), 1) << "no row for no change";

        for (int i = 0; i < 10; ++i)
            QTest::keyClick(bar, Qt::Key_Right);
        EXPECT_DOUBLE_EQ(compression->value(), 2.10);
        EXPECT_DOUBLE_EQ(record.compression, 2.10) << "the record has the value shown";
        EXPECT_EQ(historyTexts(*window), (QStringList{"START", "Compression: 2.10"}));
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_NE(viewOutput(*window->project), before) << "the picture follows";

        // The run ends after a pause (cut short here): the next steps, by key
        // and by wheel, are a run and a row of their own.
        compression->endKeyRun();
        QTest::keyClick(bar, Qt::Key_Right);
        QWheelEvent notch(QPointF(5, 5), bar->mapToGlobal(QPoint(5, 5)), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(bar, &notch);
        const double reached = compression->value();
        EXPECT_GT(reached, 2.11);
        EXPECT_DOUBLE_EQ(record.compression, reached);
        ASSERT_EQ(w.history->rowCount(), 3);
        EXPECT_EQ(historyTexts(*window).last(), panelSupport::valueText("Compression", reached));

        // Any other key ends the run as well.
        QTest::keyClick(bar, Qt::Key_E);
        EXPECT_FALSE(compression->keyRunActive());
        QTest::keyClick(bar, Qt::Key_Left);
        ASSERT_EQ(w.history->rowCount(), 4);

        ASSERT_TRUE(waitFor([&] { return idle(); }));
        goToRow(0);
        EXPECT_DOUBLE_EQ(record.compression, 2.0);
        EXPECT_DOUBLE_EQ(compression->value(), 2.0);
        goToRow(1);
        EXPECT_DOUBLE_EQ(record.compression, 2.10);
        EXPECT_DOUBLE_EQ(compression->value(), 2.10);
        goToRow(2);
        EXPECT_DOUBLE_EQ(record.compression, reached);

        // The saved settings carry the value shown.
        dialogAnswer = QStringList{dir + "/keys.lmsx"};
        probe::action(w, "saveSettingsAct")->trigger();
        processingParams_t saved;
        ASSERT_EQ(loadSettingsFile(dir + "/keys.lmsx", &saved), SETTINGS_LOADED);
        EXPECT_NEAR(saved.compression, reached, 1e-6) << "stored in single precision";
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
}

// A click on a slider's handle that leaves the value as it was adds no row;
// a double-click returns the setting to its default with one row, whether
// its first click moved the handle or not.
TEST_F(windowControlsTest, clicksThatChangeNothingAndDoubleClickResetsLeaveNoStrayRow)
{
    mainWindow &w = openScene();
    slider *compression = probe::find<tonemappingGroup>(w)->compression;
    myQSlider *bar = compression->sliderWidget();
    const QString defaultRow = panelSupport::valueText("Compression", compression->defaultValue());
    const struct {
        const char *what;
        std::function<QPoint()> where;
        bool dblClick;
        int rowsAdded;
        const char *lastRow; // nullptr: the row before stays the last
    } cases[] = {
        {"click on the handle", [&] { return handleCentre(bar); }, false, 0, nullptr},
        {"double-click on the handle", [&] { return handleCentre(bar); }, true, 1, "default"},
        {"double-click on the groove", [&] { return QPoint(bar->width() - 4, bar->height() / 2); }, true, 1,
         "default"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        compression->setValue(2.0);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        const QStringList before = historyTexts(*window);
        if (c.dblClick)
            doubleClick(bar, c.where());
        else
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, c.where());
        const QStringList after = historyTexts(*window);
        EXPECT_EQ(after.size(), before.size() + c.rowsAdded) << after.join(" | ").toStdString();
        if (c.lastRow) {
            EXPECT_EQ(after.last(), defaultRow);
            EXPECT_DOUBLE_EQ(w.project->layerSettings[0].compression, compression->defaultValue());
        }
        EXPECT_EQ(after.mid(0, before.size()), before) << "the rows before stay";
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
}

// On every slider that makes history rows (each panel's, a layer's
// opacity) a run of arrow keys reaches the record and makes one row, and a
// double-click reset one more; going back a row brings the run's value back.
TEST_F(windowControlsTest, keyRunsAndResetsOnEverySliderMakeOneRowEach)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    struct sliderCase_t {
        const char *what;
        slider *control;
        std::function<double()> stored;
        Qt::Key key;
    };
    std::vector<sliderCase_t> cases = {
        {"saturation", probe::find<colorSaturationGroup>(w)->saturation,
         [p] { return p->layerSettings[0].saturation; }, Qt::Key_Right},
        {"temperature", probe::find<colorAdjustGroup>(w)->temperature,
         [p] { return p->layerSettings[0].temperature; }, Qt::Key_Left},
        {"vignette amount", probe::find<vignetteGroup>(w)->amount,
         [p] { return p->layerSettings[0].vignetteAmount; }, Qt::Key_Right},
    };
    auto run = [&](const sliderCase_t &c) {
        SCOPED_TRACE(c.what);
        myQSlider *bar = c.control->sliderWidget();
        const int rowsBefore = w.history->rowCount();
        const double start = c.control->value();
        bar->setFocus();
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(bar, c.key);
        const double reached = c.control->value();
        EXPECT_NEAR(std::abs(reached - start), 0.03, 1e-9);
        EXPECT_NEAR(c.stored(), reached, 1e-9) << "the record has the value shown";
        EXPECT_EQ(w.history->rowCount(), rowsBefore + 1) << historyTexts(*window).join(" | ").toStdString();
        ASSERT_TRUE(waitFor([&] { return idle(); }));

        doubleClick(bar, handleCentre(bar));
        EXPECT_DOUBLE_EQ(c.control->value(), c.control->defaultValue());
        EXPECT_NEAR(c.stored(), c.control->defaultValue(), 1e-9);
        EXPECT_EQ(w.history->rowCount(), rowsBefore + 2) << historyTexts(*window).join(" | ").toStdString();
        ASSERT_TRUE(waitFor([&] { return idle(); }));

        goToRow(w.history->rowCount() - 2);
        EXPECT_NEAR(c.stored(), reached, 1e-9) << "the run's row keeps its value";
        goToRow(w.history->rowCount() - 1);
        EXPECT_NEAR(c.stored(), c.control->defaultValue(), 1e-9);
    };
    for (const sliderCase_t &c : cases)
        run(c);

    // A layer's opacity, in the layers tool.
    probe::action(w, "layersAct")->trigger();
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    ASSERT_TRUE(tool->isVisible());
    tool->addButton()->click();
    ASSERT_TRUE(p->layerExists[1]);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    run({"layer opacity", tool->row(1)->opacitySlider(), [p] { return p->layerSettings[1].opacity; },
         Qt::Key_Left});
}

// Every preset applied is a history step, also the last-used settings: the
// row marked in the history is always the look on display, and each row
// brings its look back.
TEST_F(windowControlsTest, everyPresetAppliedIsAHistoryStep)
{
    processingParams_t dramatic;
    dramatic.gamma = 1.6;
    dramatic.compression = 2.5;
    const QString presets = options->installer.userFolder + "/presets/";
    ASSERT_TRUE(saveSettingsFile(presets + "dramatic.lmsx", dramatic));
    processingParams_t lastUsed;
    lastUsed.gamma = 1.1;
    lastUsed.compression = 0.8;
    ASSERT_TRUE(saveSettingsFile(presets + "___last.lmsx", lastUsed));
    mainWindow &w = openScene();
    w.history->clearHistory();
    const processingParams_t &record = w.project->layerSettings[0];
    const double startGamma = record.gamma;
    auto rowNamed = [&](const QString &name) -> presetItem * {
        for (presetItem *item : w.settings->presets()->items())
            if (item->displayedName() == name)
                return item;
        return nullptr;
    };
    auto click = [&](const QString &name) {
        presetItem *row = rowNamed(name);
        ASSERT_NE(row, nullptr) << name.toStdString();
        QTest::mouseClick(row->tile(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    };
    // The row marked current holds the settings on display.
    auto currentRowMatches = [&] {
        historyItem *row = w.history->historyRow(w.history->currentRow());
        return row && std::abs(row->settings.gamma - record.gamma) < 1e-9
               && std::abs(row->settings.compression - record.compression) < 1e-9;
    };

    click("dramatic");
    EXPECT_NEAR(record.gamma, 1.6, 1e-9);
    click("last used");
    EXPECT_NEAR(record.gamma, 1.1, 1e-9);
    EXPECT_EQ(historyTexts(*window), (QStringList{"START", "Preset: dramatic", "Preset: last used"}));
    EXPECT_EQ(w.history->currentRow(), 2);
    EXPECT_TRUE(currentRowMatches());

    goToRow(0);
    EXPECT_NEAR(record.gamma, startGamma, 1e-9);
    goToRow(1);
    EXPECT_NEAR(record.gamma, 1.6, 1e-9);
    EXPECT_NEAR(record.compression, 2.5, 1e-9);
    EXPECT_TRUE(currentRowMatches());
    goToRow(2);
    EXPECT_NEAR(record.gamma, 1.1, 1e-9);
    EXPECT_TRUE(currentRowMatches());
}

// The crop tool's angle box takes -180..0 as well and keeps it as the same
// turn in 0..360; the crop then turns the picture.
TEST_F(windowControlsTest, cropAngleBoxTakesANegativeAngle)
{
    mainWindow &w = openScene();
    cropTool *crop = probe::find<cropTool>(w, "cropTool");
    probe::action(w, "cropAct")->trigger();
    ASSERT_TRUE(w.transform->inCropMode());
    QDoubleSpinBox *angle = crop->angleBox();
    QSignalSpy sent(crop, &cropTool::paramsChanged);
    const struct {
        const char *typed;
        double value;
    } cases[] = {
        {"-3", 357.0},     {"-0.25", 359.75}, {"-180", 180.0}, {"12.5", 12.5},
        {"-181", 342.0}, // the last digit would pass -180 and is refused: -18
        {"-0", 0.0},       {"-3", 357.0},
    };
    for (const auto &c : cases) {
        angle->setFocus();
        angle->selectAll();
        QTest::keyClicks(angle, QString::fromLatin1(c.typed));
        QTest::keyClick(angle, Qt::Key_Return);
        EXPECT_NEAR(angle->value(), c.value, 1e-9) << c.typed;
        ASSERT_FALSE(sent.isEmpty()) << c.typed;
        EXPECT_NEAR(sent.last().at(0).toDouble(), c.value, 1e-9) << c.typed;
    }
    // Applied, the crop turns the picture (not a plain crop).
    QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
    crop->applyButton()->click();
    ASSERT_TRUE(waitFor([&] { return done.count() > 0; }));
    EXPECT_EQ(w.transform->lastTransformMode(), TRANSFORM_WARP);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
}
