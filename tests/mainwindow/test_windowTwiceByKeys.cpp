// Keys pressed in the real window offscreen where a person could press
// them by mistake or a second time: a layer's key (Alt and its number)
// reaches a layer only while the layers tool is on display and not once the
// layer is removed, the arrows of the layer strip pass removed rows, Escape
// ends an eyedropper each time it is taken up, the zoom keys step the zoom
// as the menu commands do, and the crop's Ctrl+T, Enter and Escape work a
// second time without a click in between. Keys typed into an open popup stay
// with it, and a key pressed in the middle of a mask stroke leaves the
// stroke whole with one history row (a brush key lets it go on with the new
// brush); a fill held under the button waits for the release, or is dropped
// by a key that changes the tool, the layer or the history, as a gradient
// dragged under the button is.

#include "mainwindow/aboutDialog.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowView.h"
#include "panels/colorAdjustGroup.h"
#include "project/processingProject.h"
#include "qtTestHelpers.h"
#include "mainwindow/windowTransform.h"
#include "views/cropTool.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "views/maskPainter.h"
#include "widgets/myScrollArea.h"
#include "widgets/styledMessageBox.h"
#include "widgets/zoomWidget.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <functional>
#include <vector>

namespace {

class keyPathsTwiceTest : public sceneWindowTest
{
protected:
    mainWindow &openScene()
    {
        return openSceneOf(240, 160, [](int x, int y, float *rgb) {
            rgb[0] = 0.01f + x * 0.003f;
            rgb[1] = rgb[0] * (0.8f + 0.2f * float(y) / 160);
            rgb[2] = rgb[0] * 0.7f;
        });
    }

    // A key typed to the window as a person types it (the window active).
    void kpKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QApplication::setActiveWindow(window.get());
        QTest::keyClick(window.get(), key, modifiers);
        EXPECT_TRUE(waitFor([&] { return idle(); }));
    }

    // The layers tool shown by its key, with layers 1 and 2 added.
    layersTool *showTwoLayers(mainWindow &w)
    {
        layersTool *tool = probe::find<layersTool>(w, "layersTool");
        kpKey(Qt::Key_L, Qt::ControlModifier);
        tool->addButton()->click();
        tool->addButton()->click();
        EXPECT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_TRUE(w.project->layersOn && w.project->layerExists[1] && w.project->layerExists[2]);
        return tool;
    }
};

} // namespace

// The keys Alt+0..Alt+9 pick the layer of that row. They act only while the
// layers tool is on display: with layer mode off the base image stays the
// one the panels edit (switching the mode off chose it), and on the
// Generate HDR and Postprocessing tabs the key changes nothing either. Each check
// runs twice, and the keys work again once the tool is back.
TEST_F(keyPathsTwiceTest, layerKeysActOnlyWhileTheLayersToolIsShown)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    // Yes to the full-size pass the Postprocessing tab asks for, and to the
    // return from it.
    messageAnswer = styledMessageBox::Yes;
    layersTool *tool = showTwoLayers(w);
    ASSERT_TRUE(p->layerExists[1] && p->layerExists[2]);
    ASSERT_TRUE(tool->isVisible());

    const struct {
        const char *what;
        Qt::Key key;
        int current; // the layer current after the key
    } shown[] = {
        {"Alt+1", Qt::Key_1, 1}, {"Alt+0", Qt::Key_0, 0}, {"Alt+2", Qt::Key_2, 2},
        {"Alt+3, no such layer", Qt::Key_3, 2}, {"Alt+1 again", Qt::Key_1, 1}, {"Alt+0 again", Qt::Key_0, 0},
    };
    for (const auto &k : shown) {
        SCOPED_TRACE(k.what);
        kpKey(k.key, Qt::AltModifier);
        EXPECT_EQ(p->currentLayer, k.current);
        EXPECT_TRUE(tool->rowAction(k.current)->isChecked()) << "the row's command shows the layer";
    }

    const struct {
        const char *what;
        std::function<void()> hideTool;
        std::function<void()> showTool;
    } hidden[] = {
        {"layer mode off", [&] { kpKey(Qt::Key_L, Qt::ControlModifier); },
         [&] { kpKey(Qt::Key_L, Qt::ControlModifier); }},
        {"Generate HDR tab", [&] { ASSERT_TRUE(probe::showProcessingTab(w, 0)); },
         [&] { ASSERT_TRUE(probe::showProcessingTab(w, 1)); }},
        // The full-size pass the tab asks for first runs with the tabs off.
        {"Postprocessing tab",
         [&] {
             probe::showProcessingTab(w, 2);
             ASSERT_TRUE(waitFor([&] { return probe::processingTabs(w)->currentIndex() == 2 && idle(); }));
             ASSERT_TRUE(waitFor([&] { return probe::processingTabs(w)->isEnabled(); }));
         },
         [&] {
             probe::showProcessingTab(w, 1);
             ASSERT_TRUE(waitFor([&] { return probe::processingTabs(w)->currentIndex() == 1 && idle(); }));
         }},
    };
    for (const auto &h : hidden) {
        SCOPED_TRACE(h.what);
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            h.hideTool();
            ASSERT_TRUE(waitFor([&] { return idle(); }));
            ASSERT_FALSE(tool->isVisible());
            const int before = p->currentLayer;
            const int rows = w.history->rowCount();
            for (Qt::Key key : {Qt::Key_1, Qt::Key_2, Qt::Key_0, Qt::Key_2}) {
                kpKey(key, Qt::AltModifier);
                EXPECT_EQ(p->currentLayer, before) << "no layer is picked behind the hidden tool";
            }
            EXPECT_EQ(w.history->rowCount(), rows);
            EXPECT_TRUE(tool->rowAction(before)->isChecked());

            h.showTool();
            ASSERT_TRUE(waitFor([&] { return idle(); }));
            ASSERT_TRUE(tool->isVisible());
            const int other = p->currentLayer == 1 ? 2 : 1;
            kpKey(other == 1 ? Qt::Key_1 : Qt::Key_2, Qt::AltModifier);
            EXPECT_EQ(p->currentLayer, other) << "the keys work again with the tool shown";
        }
    }
    for (const shownMessage_t &m : messages)
        EXPECT_EQ(m.kind, styledMessageBox::Confirmation) << m.text.toStdString();
}

// Escape in the picture ends an eyedropper: the mode ends, the button comes
// up, and a click in the picture afterwards takes no sample. Taken up a
// second time, the same eyedropper ends by Escape again, and a sample taken
// after that is one history row.
TEST_F(keyPathsTwiceTest, escapeEndsAnEyedropperEachTimeItIsTakenUp)
{
    mainWindow &w = openScene();
    colorAdjustGroup *adjust = probe::find<colorAdjustGroup>(w);
    if (!adjust->isOpened()) {
        adjust->setOpened(true);
        QCoreApplication::processEvents();
    }
    mainImageArea *area = w.view->workspace()->canvas();
    const QPoint centre(area->width() / 2, area->height() / 2);
    QApplication::setActiveWindow(&w);

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        adjust->eyedropper->click();
        ASSERT_TRUE(adjust->eyedropper->isChecked());
        ASSERT_EQ(area->sampleMode(), 3);
        ASSERT_TRUE(waitFor([&] { return area->hasFocus(); })) << "the picture takes the keys";
        QTest::keyClick(area, Qt::Key_Escape);
        EXPECT_EQ(area->sampleMode(), 0);
        EXPECT_FALSE(adjust->eyedropper->isChecked()) << "the button comes up";

        const int rows = w.history->rowCount();
        clickAt(area, centre);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(w.history->rowCount(), rows) << "a click after Escape samples nothing";
    }

    adjust->eyedropper->click();
    const int rows = w.history->rowCount();
    clickAt(area, centre);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(historyTexts(w).mid(rows), QStringList{"White balance sample taken"});
    EXPECT_FALSE(adjust->eyedropper->isChecked());
    EXPECT_TRUE(messages.empty()) << messages.back().text.toStdString();
}

// The zoom keys give the zoom the menu commands give, pressed twice in a
// row and again after the other keys: "Z" is 100 %, "X" fits the picture,
// Ctrl+= and the platform's zoom keys step by one.
TEST_F(keyPathsTwiceTest, zoomKeysStepAsTheCommandsDo)
{
    mainWindow &w = openScene();
    zoomWidget *zoom = probe::find<zoomWidget>(w, "zoomWidget");
    ASSERT_NE(zoom, nullptr);
    const auto at = [&] { return zoom->zoomSlider()->value(); };
    const int fit = at();

    const struct {
        const char *what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char *command;
    } keys[] = {
        {"Ctrl+=", Qt::Key_Equal, Qt::ControlModifier, "zoomInAct"},
        {"zoom in", Qt::Key_Plus, Qt::ControlModifier, "zoomInAct"},
        {"zoom out", Qt::Key_Minus, Qt::ControlModifier, "zoomOutAct"},
        {"Z", Qt::Key_Z, Qt::NoModifier, "zoom100Act"},
        {"X", Qt::Key_X, Qt::NoModifier, "zoomFitAct"},
    };
    for (const auto &k : keys) {
        SCOPED_TRACE(k.what);
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            probe::action(w, "zoomFitAct")->trigger();
            ASSERT_TRUE(waitFor([&] { return idle(); }));
            ASSERT_EQ(at(), fit);
            probe::action(w, k.command)->trigger();
            probe::action(w, k.command)->trigger();
            ASSERT_TRUE(waitFor([&] { return idle(); }));
            const int byCommand = at();

            probe::action(w, "zoomFitAct")->trigger();
            ASSERT_TRUE(waitFor([&] { return idle(); }));
            kpKey(k.key, k.modifiers);
            kpKey(k.key, k.modifiers);
            EXPECT_EQ(at(), byCommand);
        }
    }
}

namespace {

// A key typed as a person types it: it goes to the widget that has the
// keyboard focus (the window when none has).
void kpTyped(mainWindow &w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QApplication::setActiveWindow(&w);
    QWidget *to = QApplication::focusWidget();
    QTest::keyClick(to ? to : &w, key, modifiers);
}

} // namespace

// The picture clicked once, then the crop done by keys alone, twice in a
// row: Ctrl+T, Enter (or Escape), and again Ctrl+T with Enter (or Escape).
// The second key reaches the picture as the first did: the crop that ran
// in between (its controls off while it worked) leaves the keys with the
// picture.
TEST_F(keyPathsTwiceTest, cropKeysWorkTheSecondTimeWithoutAClick)
{
    const struct {
        const char *what;
        Qt::Key first, second;
    } runs[] = {
        {"Enter, then Enter", Qt::Key_Return, Qt::Key_Return},
        {"Enter, then Escape", Qt::Key_Return, Qt::Key_Escape},
        {"Escape, then Enter", Qt::Key_Escape, Qt::Key_Return},
        {"Escape, then Escape", Qt::Key_Escape, Qt::Key_Escape},
    };
    for (const auto &r : runs) {
        SCOPED_TRACE(r.what);
        mainWindow &w = openScene();
        processingProject *p = w.project;
        mainImageArea *area = w.view->workspace()->canvas();
        cropTool *crop = probe::find<cropTool>(w, "cropTool");
        // (QTest's click comes as the system's does, and gives the focus.)
        QTest::mouseClick(area, Qt::LeftButton, Qt::NoModifier, QPoint(area->width() / 2, area->height() / 2));
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        ASSERT_TRUE(area->hasFocus()) << "a click gives the picture the keys";

        int width = p->width, height = p->height;
        for (Qt::Key key : {r.first, r.second}) {
            SCOPED_TRACE(key == Qt::Key_Return ? "Enter" : "Escape");
            kpTyped(w, Qt::Key_T, Qt::ControlModifier);
            ASSERT_TRUE(w.transform->inCropMode());
            crop->widthBox()->setValue(width - 40);
            crop->heightBox()->setValue(height - 30);
            QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
            kpTyped(w, key);
            if (key == Qt::Key_Return) {
                ASSERT_TRUE(waitFor([&] { return done.count() > 0; })) << "Enter crops";
                EXPECT_TRUE(done.first().at(0).toBool());
                width -= 40;
                height -= 30;
            }
            ASSERT_TRUE(waitFor([&] { return idle(); }));
            EXPECT_FALSE(w.transform->inCropMode()) << "the key ends crop mode";
            EXPECT_EQ(p->width, width);
            EXPECT_EQ(p->height, height);
            if (w.transform->inCropMode())
                w.transform->toggleCropMode();
        }
        EXPECT_TRUE(messages.empty()) << messages.back().text.toStdString();
    }
}

// The arrow keys in the strip of layer rows step to the next shown row and
// stop at the ends, and a removed layer is passed by the arrows and no
// longer reached by its Alt key; a layer added again in its place is.
TEST_F(keyPathsTwiceTest, stripArrowsAndLayerKeysFollowRemovedLayers)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    layersTool *tool = showTwoLayers(w);
    ASSERT_TRUE(p->layerExists[1] && p->layerExists[2]);
    kpKey(Qt::Key_0, Qt::AltModifier);
    ASSERT_EQ(p->currentLayer, 0);

    myScrollArea *strip = tool->scrollArea();
    const auto arrow = [&](Qt::Key key) {
        QTest::keyClick(strip, key);
        EXPECT_TRUE(waitFor([&] { return idle(); }));
    };
    const struct {
        Qt::Key key;
        int current;
    } steps[] = {{Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Right, 2}, {Qt::Key_Down, 2},
                 {Qt::Key_Left, 1},  {Qt::Key_Up, 0},    {Qt::Key_Left, 0}};
    for (const auto &s : steps) {
        arrow(s.key);
        EXPECT_EQ(p->currentLayer, s.current);
    }

    messageAnswer = styledMessageBox::Yes;
    kpKey(Qt::Key_1, Qt::AltModifier);
    ASSERT_EQ(p->currentLayer, 1);
    tool->removeSlot(1);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_FALSE(p->layerExists[1]);
    ASSERT_EQ(p->currentLayer, 0);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        kpKey(Qt::Key_1, Qt::AltModifier);
        EXPECT_EQ(p->currentLayer, 0) << "the removed layer's key does nothing";
        arrow(Qt::Key_Right);
        EXPECT_EQ(p->currentLayer, 2) << "the arrow passes the removed row";
        arrow(Qt::Key_Left);
        EXPECT_EQ(p->currentLayer, 0);
    }

    tool->addButton()->click();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_TRUE(p->layerExists[1]);
    kpKey(Qt::Key_0, Qt::AltModifier);
    kpKey(Qt::Key_1, Qt::AltModifier);
    EXPECT_EQ(p->currentLayer, 1) << "the layer added again answers its key";
    arrow(Qt::Key_Right);
    EXPECT_EQ(p->currentLayer, 2);
}

// The layer keys (Alt and a digit) and the mask tool keys act window-wide,
// yet not through a dialog open in front of the window: typed into the
// About dialog, shown from its menu command over the layers tool, they pick
// no layer, no tool and no brush behind it. Closed by Escape, the dialog
// leaves the keys to the window, where they act again; the same a second
// time.
TEST_F(keyPathsTwiceTest, keysTypedInADialogLeaveTheLayersBehindIt)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    layersTool *tool = showTwoLayers(w);
    ASSERT_TRUE(p->layerExists[1] && p->layerExists[2]);
    kpKey(Qt::Key_2, Qt::AltModifier);
    ASSERT_EQ(p->currentLayer, 2);
    ASSERT_TRUE(tool->isVisible());
    about *dialog = probe::find<about>(w);
    ASSERT_NE(dialog, nullptr);

    const struct {
        const char *what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {
        {"Alt+1", Qt::Key_1, Qt::AltModifier},          {"Alt+0", Qt::Key_0, Qt::AltModifier},
        {"G", Qt::Key_G, Qt::NoModifier},               {"H", Qt::Key_H, Qt::NoModifier},
        {"E", Qt::Key_E, Qt::NoModifier},               {"[", Qt::Key_BracketLeft, Qt::NoModifier},
        {"-", Qt::Key_Minus, Qt::NoModifier},           {"Shift+]", Qt::Key_BracketRight, Qt::ShiftModifier},
        {"Shift+[", Qt::Key_BracketLeft, Qt::ShiftModifier},
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const int layer = p->currentLayer;
        const int row = tool->brushRow(), column = tool->brushColumn();
        const int rows = w.history->rowCount();
        ASSERT_TRUE(tool->toolButton(maskPainter::MODE_BRUSH)->isChecked());

        probe::action(w, "aboutAct")->trigger();
        ASSERT_TRUE(waitFor([&] { return dialog->isVisible(); }));
        QApplication::setActiveWindow(dialog);
        for (const auto &k : keys) {
            SCOPED_TRACE(k.what);
            QWidget *focus = QApplication::focusWidget();
            QTest::keyClick(focus ? focus : static_cast<QWidget *>(dialog), k.key, k.modifiers);
            ASSERT_TRUE(waitFor([&] { return idle(); }));
            EXPECT_EQ(p->currentLayer, layer) << "no layer picked behind the dialog";
            EXPECT_TRUE(tool->toolButton(maskPainter::MODE_BRUSH)->isChecked()) << "no tool chosen behind it";
            EXPECT_EQ(tool->brushRow(), row);
            EXPECT_EQ(tool->brushColumn(), column);
        }
        EXPECT_EQ(w.history->rowCount(), rows);
        ASSERT_TRUE(dialog->isVisible());
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : static_cast<QWidget *>(dialog), Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return !dialog->isVisible(); })) << "Escape closes the dialog";

        // Back in the window the keys act (and put everything back).
        kpKey(Qt::Key_1, Qt::AltModifier);
        EXPECT_EQ(p->currentLayer, 1);
        kpKey(Qt::Key_G);
        EXPECT_TRUE(tool->toolButton(maskPainter::MODE_GRADIENT)->isChecked());
        kpKey(Qt::Key_B);
        EXPECT_TRUE(tool->toolButton(maskPainter::MODE_BRUSH)->isChecked());
        kpKey(Qt::Key_BracketLeft);
        EXPECT_EQ(tool->brushColumn(), std::min(column + 1, 3));
        kpKey(Qt::Key_BracketRight);
        EXPECT_EQ(tool->brushColumn(), column);
        kpKey(Qt::Key_2, Qt::AltModifier);
        EXPECT_EQ(p->currentLayer, 2);
    }
}

// The layer and mask tool keys in a project, and again in the next one
// opened in the same window after "New": Alt and a digit pick the layer,
// G and B the tool, [ and ] the brush size, Shift+] and Shift+[ its style.
// In between, with nothing loaded, the keys change nothing.
TEST_F(keyPathsTwiceTest, layerAndMaskKeysActAgainInTheProjectAfterNew)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    maskPainter &painter = w.view->workspace()->canvas()->painter();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round == 1 ? "first project" : "the project after New");
        if (round == 2) {
            messageAnswer = styledMessageBox::Yes;
            probe::action(w, "newAct")->trigger();
            messageAnswer = styledMessageBox::Ok;
            ASSERT_TRUE(waitFor([&] { return idle(); }));
            ASSERT_TRUE(p->photos.isEmpty());
            const int row = tool->brushRow(), column = tool->brushColumn();
            for (const auto &k : {std::make_pair(Qt::Key_1, Qt::KeyboardModifiers(Qt::AltModifier)),
                                  std::make_pair(Qt::Key_G, Qt::KeyboardModifiers(Qt::NoModifier)),
                                  std::make_pair(Qt::Key_BracketLeft, Qt::KeyboardModifiers(Qt::NoModifier)),
                                  std::make_pair(Qt::Key_BracketRight, Qt::KeyboardModifiers(Qt::ShiftModifier))}) {
                kpKey(k.first, k.second);
                EXPECT_EQ(p->currentLayer, 0) << "key " << k.first;
                EXPECT_TRUE(tool->toolButton(maskPainter::MODE_BRUSH)->isChecked()) << "key " << k.first;
                EXPECT_EQ(tool->brushRow(), row) << "key " << k.first;
                EXPECT_EQ(tool->brushColumn(), column) << "key " << k.first;
            }
            ASSERT_TRUE(plantHdrScene(w, 200, 120, [](int x, int, float *rgb) {
                rgb[0] = 0.02f + x * 0.004f;
                rgb[1] = rgb[0] * 0.9f;
                rgb[2] = rgb[0] * 0.6f;
            }));
            ASSERT_TRUE(waitFor([&] { return p->prepared && idle(); }));
            ASSERT_TRUE(probe::showProcessingTab(w, 1));
            ASSERT_TRUE(waitFor([&] { return idle(); }));
        }
        if (!p->layersOn)
            kpKey(Qt::Key_L, Qt::ControlModifier);
        ASSERT_TRUE(p->layersOn);
        tool->addButton()->click();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        ASSERT_TRUE(p->layerExists[1]);
        ASSERT_TRUE(tool->isVisible());

        kpKey(Qt::Key_0, Qt::AltModifier);
        EXPECT_EQ(p->currentLayer, 0);
        kpKey(Qt::Key_1, Qt::AltModifier);
        EXPECT_EQ(p->currentLayer, 1);
        kpKey(Qt::Key_G);
        EXPECT_TRUE(tool->toolButton(maskPainter::MODE_GRADIENT)->isChecked());
        EXPECT_EQ(painter.mode, maskPainter::MODE_GRADIENT);
        kpKey(Qt::Key_B);
        EXPECT_TRUE(tool->toolButton(maskPainter::MODE_BRUSH)->isChecked());
        EXPECT_EQ(painter.mode, maskPainter::MODE_BRUSH);
        const int row = tool->brushRow(), column = tool->brushColumn();
        ASSERT_LT(column, 3);
        ASSERT_LT(row, 7);
        kpKey(Qt::Key_BracketLeft);
        EXPECT_EQ(tool->brushColumn(), column + 1) << "[ a size smaller";
        kpKey(Qt::Key_BracketRight);
        EXPECT_EQ(tool->brushColumn(), column) << "] a size larger";
        kpKey(Qt::Key_BracketRight, Qt::ShiftModifier);
        EXPECT_EQ(tool->brushRow(), row + 1) << "Shift+] the next style";
        kpKey(Qt::Key_BracketLeft, Qt::ShiftModifier);
        EXPECT_EQ(tool->brushRow(), row) << "Shift+[ back";
    }
}

// While a turn of the picture runs, the window's controls are off, the
// layers tool among them: its tool and brush keys wait as its buttons do
// (a brush or tool chosen then redrew the masks the turn is rewriting).
// Once the turn is done they act again.
TEST_F(keyPathsTwiceTest, maskKeysWaitWhileATurnRuns)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    maskPainter &painter = w.view->workspace()->canvas()->painter();
    kpKey(Qt::Key_L, Qt::ControlModifier);
    tool->addButton()->click();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_EQ(p->currentLayer, 1);
    const struct {
        const char *what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {
        {"G", Qt::Key_G, Qt::NoModifier},
        {"E", Qt::Key_E, Qt::NoModifier},
        {"[", Qt::Key_BracketLeft, Qt::NoModifier},
        {"Shift+]", Qt::Key_BracketRight, Qt::ShiftModifier},
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const int row = tool->brushRow(), column = tool->brushColumn();
        ASSERT_LT(column, 3);
        ASSERT_LT(row, 7);
        ASSERT_TRUE(tool->toolButton(maskPainter::MODE_BRUSH)->isChecked());
        QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
        QApplication::setActiveWindow(window.get());
        QTest::keyClick(window.get(), Qt::Key_BracketRight, Qt::ControlModifier);
        ASSERT_TRUE(w.transform->transformRunning());
        ASSERT_FALSE(tool->isEnabled()) << "the controls are off while the turn runs";
        for (const auto &k : keys) {
            SCOPED_TRACE(k.what);
            QTest::keyClick(window.get(), k.key, k.modifiers);
            EXPECT_TRUE(tool->toolButton(maskPainter::MODE_BRUSH)->isChecked());
            EXPECT_EQ(painter.mode, maskPainter::MODE_BRUSH);
            EXPECT_EQ(tool->brushRow(), row);
            EXPECT_EQ(tool->brushColumn(), column);
        }
        ASSERT_TRUE(waitFor([&] { return done.count() > 0 && idle(); }));
        ASSERT_TRUE(done.first().at(0).toBool());
        ASSERT_TRUE(tool->isEnabled());
        kpKey(Qt::Key_G);
        EXPECT_EQ(painter.mode, maskPainter::MODE_GRADIENT) << "the keys act once the turn is done";
        kpKey(Qt::Key_B);
        EXPECT_EQ(painter.mode, maskPainter::MODE_BRUSH);
        kpKey(Qt::Key_BracketLeft);
        EXPECT_EQ(tool->brushColumn(), column + 1);
        kpKey(Qt::Key_BracketRight);
        EXPECT_EQ(tool->brushColumn(), column);
    }
}

namespace {

// A layer's full-size mask as it is now.
std::vector<uint8_t> kpFullMask(processingProject *p, int layer)
{
    const pyramid &mask = p->layerMasks[layer];
    const uint8_t *m = static_cast<const uint8_t *>(mask.levels[0].data);
    return m ? std::vector<uint8_t>(m, m + mask.levelBytes(0)) : std::vector<uint8_t>();
}

uint8_t kpMaskAt(processingProject *p, int layer, int x, int y)
{
    const pyramidLevel_t &level = p->layerMasks[layer].levels[0];
    return static_cast<const uint8_t *>(level.data)[size_t(y) * size_t(level.width) + size_t(x)];
}

// The canvas point of an image pixel (the offscreen screen's pixel ratio is 1).
QPoint kpCanvasPoint(mainImageArea *canvas, int x, int y)
{
    return QPoint(int(canvas->originX() + x * canvas->zoom() + 0.5), int(canvas->originY() + y * canvas->zoom() + 0.5));
}

// Mouse moves with the left button held, from a to b in six steps.
void kpDragOn(QWidget *canvas, QPoint a, QPoint b)
{
    for (int i = 1; i <= 6; ++i) {
        const QPoint pos = a + (b - a) * i / 6;
        QMouseEvent move(QEvent::MouseMove, pos, canvas->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(canvas, &move);
    }
}

} // namespace

// A popup of the window open (the menu bar's File menu, a layer's context
// menu, the list of a combo box): the layer keys, the mask tool keys and
// Undo typed then go to the popup and change nothing behind it. Closed, the
// popup leaves the keys to the window again; the same holds the second time
// it is opened.
TEST_F(keyPathsTwiceTest, keysTypedIntoAnOpenPopupDoNotActBehindIt)
{
    mainWindow &w = openScene();
    processingProject *p = w.project;
    layersTool *tool = showTwoLayers(w);
    maskPainter &painter = w.view->workspace()->canvas()->painter();
    kpKey(Qt::Key_2, Qt::AltModifier);
    ASSERT_EQ(p->currentLayer, 2);

    const struct {
        const char *what;
        std::function<void()> open;
    } popups[] = {
        {"File menu of the menu bar",
         [&] {
             QAction *file = w.menuBar()->actions().value(0);
             ASSERT_TRUE(file && file->menu());
             w.menuBar()->setActiveAction(file);
         }},
        {"a layer's context menu",
         [&] {
             layerItem *row = tool->existingRow(1);
             ASSERT_TRUE(row && row->thumbnail());
             QTest::mouseRelease(row->thumbnail(), Qt::RightButton, Qt::NoModifier, QPoint(10, 10));
         }},
        {"the mask colour list", [&] { tool->maskColorCombo()->showPopup(); }},
    };
    // The modifier is held already (a press of Alt alone closes a menu):
    // only the key itself comes.
    const struct {
        const char *what;
        Qt::Key key;
        char text;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {
        {"Alt+1", Qt::Key_1, '1', Qt::AltModifier},
        {"Alt+0", Qt::Key_0, '0', Qt::AltModifier},
        {"E", Qt::Key_E, 'e', Qt::NoModifier},
        {"G", Qt::Key_G, 'g', Qt::NoModifier},
        {"[", Qt::Key_BracketLeft, '[', Qt::NoModifier},
        {"Shift+]", Qt::Key_BracketRight, '}', Qt::ShiftModifier},
        {"Ctrl+Z", Qt::Key_Z, 'z', Qt::ControlModifier},
    };
    for (const auto &popup : popups) {
        SCOPED_TRACE(popup.what);
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            const int layer = p->currentLayer, row = tool->brushRow(), column = tool->brushColumn();
            const int mode = painter.mode, historyRow = w.history->currentRow(), rows = w.history->rowCount();
            QApplication::setActiveWindow(&w);
            popup.open();
            ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
            QWidget *open = QApplication::activePopupWidget();
            for (const auto &k : keys) {
                SCOPED_TRACE(k.what);
                ASSERT_EQ(QApplication::activePopupWidget(), open) << "the popup is still open";
                QTest::simulateEvent(open, true, k.key, k.modifiers, QString(QChar(k.text)), false);
                QTest::simulateEvent(open, false, k.key, k.modifiers, QString(QChar(k.text)), false);
                ASSERT_TRUE(waitFor([&] { return idle(); }));
                EXPECT_EQ(p->currentLayer, layer);
                EXPECT_EQ(painter.mode, mode);
                EXPECT_EQ(tool->brushRow(), row);
                EXPECT_EQ(tool->brushColumn(), column);
                EXPECT_EQ(w.history->currentRow(), historyRow);
                EXPECT_EQ(w.history->rowCount(), rows);
            }
            QTest::keyClick(open, Qt::Key_Escape);
            ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }));
            // The menu bar keeps its highlight after Escape; a second Escape
            // hands the keys back to the window.
            if (w.menuBar()->activeAction())
                QTest::keyClick(w.menuBar(), Qt::Key_Escape);

            const int other = layer == 1 ? 2 : 1;
            kpKey(other == 1 ? Qt::Key_1 : Qt::Key_2, Qt::AltModifier);
            EXPECT_EQ(p->currentLayer, other) << "the layer keys act once the popup is closed";
            kpKey(Qt::Key_E);
            EXPECT_EQ(painter.mode, maskPainter::MODE_ERASER) << "so do the tool keys";
            kpKey(Qt::Key_B);
            EXPECT_EQ(painter.mode, maskPainter::MODE_BRUSH);
        }
    }
}

// A key pressed while the left button still holds a brush stroke: the
// stroke stays whole, drawn with one tool, and makes one history row (Undo:
// the row is made and undone at once); the rest of the drag after a tool,
// layer or history key paints nothing, keys that change neither let the
// stroke go on; no row follows the release. The next stroke paints and makes
// its own row.
TEST_F(keyPathsTwiceTest, aKeyInTheMiddleOfAStrokeLeavesOneWholeStroke)
{
    options->misc.maskPaintingIntelligent = false;
    mainWindow &w = openScene();
    processingProject *p = w.project;
    layersTool *tool = showTwoLayers(w);
    mainImageArea *canvas = w.view->workspace()->canvas();
    maskPainter &painter = canvas->painter();

    enum after_t { STOPS, GOES_ON, UNDONE };
    const struct {
        const char *what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        after_t after;
        bool undoFirst = false; // the stroke begins with a row to redo
    } keys[] = {
        {"E, the eraser", Qt::Key_E, Qt::NoModifier, STOPS},
        {"H, the fill", Qt::Key_H, Qt::NoModifier, STOPS},
        {"G, the gradient", Qt::Key_G, Qt::NoModifier, STOPS},
        {"Alt+2, the other layer", Qt::Key_2, Qt::AltModifier, STOPS},
        {"B, the brush it is", Qt::Key_B, Qt::NoModifier, GOES_ON},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, GOES_ON},
        {"Ctrl+Z, Undo", Qt::Key_Z, Qt::ControlModifier, UNDONE},
        {"Ctrl+Shift+Z, Redo (a row to redo)", Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, STOPS, true},
    };
    int y = 20;
    for (const auto &k : keys) {
        SCOPED_TRACE(k.what);
        kpKey(Qt::Key_1, Qt::AltModifier);
        kpKey(Qt::Key_B);
        ASSERT_EQ(p->currentLayer, 1);
        ASSERT_EQ(painter.mode, maskPainter::MODE_BRUSH);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        if (k.undoFirst) {
            kpKey(Qt::Key_Z, Qt::ControlModifier);
            ASSERT_LT(w.history->currentRow() + 1, w.history->rowCount()) << "a row to redo";
        }
        const int rows = w.history->rowCount(), current = w.history->currentRow();
        const std::vector<uint8_t> before = kpFullMask(p, 1);
        const QPoint a = kpCanvasPoint(canvas, 30, y), m = kpCanvasPoint(canvas, 120, y),
                     b = kpCanvasPoint(canvas, 210, y);
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, a);
        kpDragOn(canvas, a, m);
        ASSERT_GT(kpMaskAt(p, 1, 75, y), 0) << "the first half is painted";
        const std::vector<uint8_t> atKey = kpFullMask(p, 1);
        kpKey(k.key, k.modifiers);
        kpDragOn(canvas, m, b);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, b);
        ASSERT_TRUE(waitFor([&] { return idle(); }));

        switch (k.after) {
        case STOPS:
            EXPECT_TRUE(kpFullMask(p, 1) == atKey) << "the rest of the drag changes nothing";
            // The stroke's row in place of any rows to redo.
            EXPECT_EQ(w.history->rowCount(), current + 2);
            EXPECT_EQ(w.history->currentRow(), current + 1);
            break;
        case GOES_ON:
            EXPECT_GT(kpMaskAt(p, 1, 75, y), 0);
            EXPECT_GT(kpMaskAt(p, 1, 190, y), 0) << "the stroke went on with the brush";
            EXPECT_EQ(w.history->rowCount(), rows + 1);
            EXPECT_EQ(w.history->currentRow(), current + 1);
            break;
        case UNDONE:
            EXPECT_TRUE(kpFullMask(p, 1) == before) << "Undo took the stroke back";
            EXPECT_EQ(w.history->rowCount(), rows + 1) << "the stroke's row waits for Redo";
            EXPECT_EQ(w.history->currentRow(), current);
            kpKey(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            EXPECT_TRUE(kpFullMask(p, 1) == atKey) << "Redo brings the stroke back as it was at the key";
            EXPECT_EQ(w.history->currentRow(), current + 1);
            break;
        }
        EXPECT_EQ(tool->toolButton(painter.mode)->isChecked(), true);

        // The next stroke, a little lower, with the brush on layer 1.
        kpKey(Qt::Key_1, Qt::AltModifier);
        kpKey(Qt::Key_B);
        const int rowsNext = w.history->rowCount();
        const QPoint c = kpCanvasPoint(canvas, 30, y + 10), d = kpCanvasPoint(canvas, 210, y + 10);
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, c);
        kpDragOn(canvas, c, d);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, d);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_GT(kpMaskAt(p, 1, 190, y + 10), 0) << "the next stroke paints";
        EXPECT_EQ(w.history->rowCount(), rowsNext + 1);
        y += 17;
    }
}

namespace {

// How many pixels of the image column x the mask of the layer covers.
int kpPaintedHeight(processingProject *p, int layer, int x)
{
    const pyramidLevel_t &level = p->layerMasks[layer].levels[0];
    int n = 0;
    for (int y = 0; y < level.height; ++y)
        n += kpMaskAt(p, layer, x, y) > 0 ? 1 : 0;
    return n;
}

} // namespace

// A brush key ("]", "[", Shift+[ and Shift+]) pressed while the left button
// holds a brush stroke changes the brush, and the stroke goes on with it:
// the second half is painted with the new size, without a gap, and the whole
// stroke is one history row that Undo takes away at once and Redo brings
// back. The stroke after it makes its own row, and Undo and Redo step over
// the two of them.
TEST_F(keyPathsTwiceTest, aBrushKeyInTheMiddleOfAStrokeGoesOnWithTheNewBrush)
{
    options->misc.maskPaintingIntelligent = false;
    mainWindow &w = openScene();
    processingProject *p = w.project;
    layersTool *tool = showTwoLayers(w);
    mainImageArea *canvas = w.view->workspace()->canvas();
    kpKey(Qt::Key_1, Qt::AltModifier);
    kpKey(Qt::Key_B);
    // The brush of the second style row and the third size (the keys move
    // it there from where it starts), so that each key has a cell to go to.
    for (int i = 0; i < 8 && tool->brushRow() > 1; ++i)
        kpKey(Qt::Key_BracketLeft, Qt::ShiftModifier);
    for (int i = 0; i < 8 && tool->brushRow() < 1; ++i)
        kpKey(Qt::Key_BracketRight, Qt::ShiftModifier);
    for (int i = 0; i < 4 && tool->brushColumn() < 2; ++i)
        kpKey(Qt::Key_BracketLeft);
    for (int i = 0; i < 4 && tool->brushColumn() > 2; ++i)
        kpKey(Qt::Key_BracketRight);
    const int startRow = tool->brushRow(), startColumn = tool->brushColumn();
    ASSERT_EQ(startRow, 1);
    ASSERT_EQ(startColumn, 2);

    enum growth_t { LARGER, SMALLER, SAME };
    const struct {
        const char *what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int row, column; // the brush cell after the key
        growth_t size;
        Qt::Key back;
        Qt::KeyboardModifiers backModifiers;
    } keys[] = {
        {"], a larger brush", Qt::Key_BracketRight, Qt::NoModifier, startRow, startColumn - 1, LARGER,
         Qt::Key_BracketLeft, Qt::NoModifier},
        {"[, a smaller brush", Qt::Key_BracketLeft, Qt::NoModifier, startRow, startColumn + 1, SMALLER,
         Qt::Key_BracketRight, Qt::NoModifier},
        {"Shift+[, the style above", Qt::Key_BracketLeft, Qt::ShiftModifier, startRow - 1, startColumn, SAME,
         Qt::Key_BracketRight, Qt::ShiftModifier},
        {"Shift+], the style below", Qt::Key_BracketRight, Qt::ShiftModifier, startRow + 1, startColumn, SAME,
         Qt::Key_BracketLeft, Qt::ShiftModifier},
    };
    for (const auto &k : keys) {
        SCOPED_TRACE(k.what);
        // Undo went back past the first stroke, to the row of layer 2.
        kpKey(Qt::Key_1, Qt::AltModifier);
        ASSERT_EQ(p->currentLayer, 1);
        ASSERT_EQ(canvas->painter().mode, maskPainter::MODE_BRUSH);
        const int current = w.history->currentRow();
        const std::vector<uint8_t> before = kpFullMask(p, 1);
        ASSERT_EQ(kpPaintedHeight(p, 1, 75), 0) << "the mask is clear";

        const int y = 60;
        const QPoint a = kpCanvasPoint(canvas, 30, y), m = kpCanvasPoint(canvas, 120, y),
                     b = kpCanvasPoint(canvas, 210, y);
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, a);
        kpDragOn(canvas, a, m);
        kpKey(k.key, k.modifiers);
        EXPECT_EQ(tool->brushRow(), k.row);
        EXPECT_EQ(tool->brushColumn(), k.column);
        kpDragOn(canvas, m, b);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, b);
        ASSERT_TRUE(waitFor([&] { return idle(); }));

        const int first = kpPaintedHeight(p, 1, 75), second = kpPaintedHeight(p, 1, 190);
        EXPECT_GT(first, 0);
        for (int x = 30; x <= 210; x += 5)
            EXPECT_GT(kpMaskAt(p, 1, x, y), 0) << "no gap at x " << x;
        switch (k.size) {
        case LARGER: EXPECT_GT(second, first) << "the rest of the stroke is wider"; break;
        case SMALLER: EXPECT_LT(second, first) << "the rest of the stroke is narrower"; break;
        case SAME: EXPECT_GT(second, 0) << "the stroke went on"; break;
        }
        EXPECT_EQ(w.history->currentRow(), current + 1) << "one row for the whole stroke";
        EXPECT_EQ(w.history->rowCount(), current + 2) << "in place of the rows to redo";
        const std::vector<uint8_t> stroke = kpFullMask(p, 1);

        kpKey(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_TRUE(kpFullMask(p, 1) == before) << "one Undo takes the whole stroke away";
        kpKey(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(kpFullMask(p, 1) == stroke) << "Redo brings it back whole";

        // A second stroke, lower, with the brush the key chose.
        const QPoint c = kpCanvasPoint(canvas, 30, y + 50), d = kpCanvasPoint(canvas, 210, y + 50);
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, c);
        kpDragOn(canvas, c, d);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, d);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_GT(kpMaskAt(p, 1, 120, y + 50), 0) << "the second stroke paints";
        EXPECT_EQ(w.history->rowCount(), current + 3);
        const std::vector<uint8_t> both = kpFullMask(p, 1);
        kpKey(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_TRUE(kpFullMask(p, 1) == stroke) << "Undo takes the second stroke only";
        kpKey(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_TRUE(kpFullMask(p, 1) == before);
        kpKey(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        kpKey(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(kpFullMask(p, 1) == both) << "two Redos bring both strokes back";
        EXPECT_EQ(w.history->currentRow(), current + 2);

        // The mask clear again (Undo twice) and the brush back where it was.
        kpKey(Qt::Key_Z, Qt::ControlModifier);
        kpKey(Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(kpFullMask(p, 1) == before);
        kpKey(k.back, k.backModifiers);
        ASSERT_EQ(tool->brushRow(), startRow);
        ASSERT_EQ(tool->brushColumn(), startColumn);
    }
}

// A fill comes with the release of the button (a press of the fill tool only
// takes the reference colour). A key that changes the tool or the layer, or
// Undo, pressed while the button is held drops the waiting fill: it neither
// lands with the release on the other layer or under the other tool, nor
// adds a history row; keys that change neither (the fill's own key, a brush
// size, Escape) leave it to the release. Each time the next fill works and
// Undo and Redo step over it.
TEST_F(keyPathsTwiceTest, aHeldFillWaitsForItsReleaseOrIsDroppedByAKey)
{
    options->misc.maskPaintingIntelligent = false;
    mainWindow &w = openScene();
    processingProject *p = w.project;
    layersTool *tool = showTwoLayers(w);
    mainImageArea *canvas = w.view->workspace()->canvas();
    maskPainter &painter = canvas->painter();
    const auto maskIs = [&](int layer, uint8_t v) {
        const std::vector<uint8_t> mask = kpFullMask(p, layer);
        return !mask.empty() && std::all_of(mask.begin(), mask.end(), [v](uint8_t m) { return m == v; });
    };
    // A click of the fill tool: the whole mask 255, or 0 with Ctrl.
    const auto fillClick = [&](Qt::KeyboardModifiers modifiers) {
        const QPoint at = kpCanvasPoint(canvas, 100, 80);
        QTest::mousePress(canvas, Qt::LeftButton, modifiers, at);
        QTest::mouseRelease(canvas, Qt::LeftButton, modifiers, at);
        EXPECT_TRUE(waitFor([&] { return idle(); }));
    };

    enum after_t { FILLS, DROPPED, UNDONE };
    const struct {
        const char *what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        after_t after;
    } keys[] = {
        {"B, the brush", Qt::Key_B, Qt::NoModifier, DROPPED},
        {"G, the gradient", Qt::Key_G, Qt::NoModifier, DROPPED},
        {"Alt+2, the other layer", Qt::Key_2, Qt::AltModifier, DROPPED},
        {"Ctrl+Z, Undo", Qt::Key_Z, Qt::ControlModifier, UNDONE},
        {"H, the fill it is", Qt::Key_H, Qt::NoModifier, FILLS},
        {"], a brush size", Qt::Key_BracketRight, Qt::NoModifier, FILLS},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, FILLS},
    };
    for (const auto &k : keys) {
        SCOPED_TRACE(k.what);
        kpKey(Qt::Key_2, Qt::AltModifier);
        kpKey(Qt::Key_H);
        fillClick(Qt::ControlModifier);
        kpKey(Qt::Key_1, Qt::AltModifier);
        kpKey(Qt::Key_H);
        fillClick(Qt::ControlModifier);
        ASSERT_EQ(p->currentLayer, 1);
        ASSERT_EQ(painter.mode, maskPainter::MODE_FILL);
        ASSERT_TRUE(maskIs(1, 0) && maskIs(2, 0)) << "both masks clear";
        const int rows = w.history->rowCount(), current = w.history->currentRow();

        const QPoint a = kpCanvasPoint(canvas, 60, 80), b = kpCanvasPoint(canvas, 90, 90);
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, a);
        kpKey(k.key, k.modifiers);
        kpDragOn(canvas, a, b);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, b);
        ASSERT_TRUE(waitFor([&] { return idle(); }));

        switch (k.after) {
        case FILLS:
            EXPECT_TRUE(maskIs(1, 255)) << "the release filled the layer";
            EXPECT_EQ(w.history->rowCount(), rows + 1);
            EXPECT_EQ(w.history->currentRow(), current + 1);
            kpKey(Qt::Key_Z, Qt::ControlModifier);
            EXPECT_TRUE(maskIs(1, 0)) << "Undo takes the fill back";
            kpKey(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            EXPECT_TRUE(maskIs(1, 255)) << "Redo brings it again";
            break;
        case DROPPED:
            EXPECT_TRUE(maskIs(1, 0)) << "no fill on the layer it was pressed on";
            EXPECT_EQ(w.history->rowCount(), rows);
            EXPECT_EQ(w.history->currentRow(), current);
            break;
        case UNDONE:
            EXPECT_EQ(w.history->rowCount(), rows) << "the fill made no row";
            EXPECT_EQ(w.history->currentRow(), current - 1);
            kpKey(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            EXPECT_EQ(w.history->currentRow(), current);
            EXPECT_TRUE(maskIs(1, 0)) << "Redo brings back the step before, without the fill";
            break;
        }
        EXPECT_TRUE(maskIs(2, 0)) << "the other layer is never filled";

        // The next fill, the fill tool chosen again on layer 1.
        kpKey(Qt::Key_1, Qt::AltModifier);
        kpKey(Qt::Key_H);
        const int currentNext = w.history->currentRow();
        const std::vector<uint8_t> beforeNext = kpFullMask(p, 1);
        fillClick(Qt::NoModifier);
        EXPECT_TRUE(maskIs(1, 255)) << "the next fill fills";
        EXPECT_EQ(w.history->currentRow(), currentNext + 1);
        EXPECT_EQ(w.history->rowCount(), currentNext + 2);
        kpKey(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_TRUE(kpFullMask(p, 1) == beforeNext);
        kpKey(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_TRUE(maskIs(1, 255));
        EXPECT_EQ(tool->toolButton(maskPainter::MODE_FILL)->isChecked(), true);
    }
}

// A key pressed while the left button drags a gradient's end: a tool key, a
// layer key, Escape or Undo drops the waiting gradient, so Enter then
// applies nothing and no history row comes (Undo steps back under it). The
// keys come to the widget with the focus, as typed keys do: Escape is the
// canvas's own key. The next gradient is applied with one row.
TEST_F(keyPathsTwiceTest, aKeyInTheMiddleOfAGradientDragDropsTheGradient)
{
    options->misc.maskPaintingIntelligent = false;
    mainWindow &w = openScene();
    processingProject *p = w.project;
    showTwoLayers(w);
    mainImageArea *canvas = w.view->workspace()->canvas();
    maskPainter &painter = canvas->painter();
    const auto typed = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QApplication::setActiveWindow(window.get());
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window.get(), key, modifiers);
        EXPECT_TRUE(waitFor([&] { return idle(); }));
    };

    const struct {
        const char *what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool undone; // the history stepped back under the drag
    } keys[] = {
        {"E, the eraser", Qt::Key_E, Qt::NoModifier, false},
        {"Alt+2, the other layer", Qt::Key_2, Qt::AltModifier, false},
        {"Escape", Qt::Key_Escape, Qt::NoModifier, false},
        {"Ctrl+Z, Undo", Qt::Key_Z, Qt::ControlModifier, true},
    };
    for (const auto &k : keys) {
        SCOPED_TRACE(k.what);
        // A brush stroke on layer 1 (its own row).
        kpKey(Qt::Key_1, Qt::AltModifier);
        kpKey(Qt::Key_B);
        const std::vector<uint8_t> beforeStroke = kpFullMask(p, 1);
        const QPoint s0 = kpCanvasPoint(canvas, 30, 30), s1 = kpCanvasPoint(canvas, 210, 30);
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, s0);
        kpDragOn(canvas, s0, s1);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, s1);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        const std::vector<uint8_t> afterStroke = kpFullMask(p, 1), layer2 = kpFullMask(p, 2);
        ASSERT_FALSE(afterStroke == beforeStroke);
        const int current = w.history->currentRow(), rows = w.history->rowCount();

        kpKey(Qt::Key_G);
        ASSERT_EQ(painter.mode, maskPainter::MODE_GRADIENT);
        const QPoint g0 = kpCanvasPoint(canvas, 40, 90), gm = kpCanvasPoint(canvas, 120, 90),
                     g1 = kpCanvasPoint(canvas, 200, 90);
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, g0);
        kpDragOn(canvas, g0, gm);
        typed(k.key, k.modifiers);
        kpDragOn(canvas, gm, g1);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, g1);
        typed(Qt::Key_Return, Qt::NoModifier);

        EXPECT_TRUE(kpFullMask(p, 1) == (k.undone ? beforeStroke : afterStroke)) << "no gradient on layer 1";
        EXPECT_TRUE(kpFullMask(p, 2) == layer2) << "nor on layer 2";
        EXPECT_EQ(w.history->currentRow(), k.undone ? current - 1 : current);
        EXPECT_EQ(w.history->rowCount(), rows);
        if (k.undone) {
            typed(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            EXPECT_TRUE(kpFullMask(p, 1) == afterStroke) << "Redo brings the stroke back, without a gradient";
        }

        // The next gradient, without a key, on layer 1.
        kpKey(Qt::Key_1, Qt::AltModifier);
        kpKey(Qt::Key_G);
        const std::vector<uint8_t> beforeNext = kpFullMask(p, 1);
        const int currentNext = w.history->currentRow();
        QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, g0);
        kpDragOn(canvas, g0, g1);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, g1);
        typed(Qt::Key_Return, Qt::NoModifier);
        EXPECT_FALSE(kpFullMask(p, 1) == beforeNext) << "the next gradient is applied";
        EXPECT_EQ(w.history->currentRow(), currentNext + 1);
        EXPECT_EQ(w.history->rowCount(), currentNext + 2);
    }
}
