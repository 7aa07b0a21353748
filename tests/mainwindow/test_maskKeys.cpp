// The layer mask tools in the window driven from the keyboard: the brush and
// tool keys at their limits and while a gradient waits or a stroke goes on,
// Space, Enter and Escape on a gradient (once, twice, held, in the middle of
// a drag), the mask overlay switched while a gradient is shown, and a second
// gradient after an undo. Each gives what the same steps give with the mouse
// alone: what the view shows is what Enter applies.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowView.h"
#include "panels/tonemappingGroup.h"
#include "project/processingProject.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "views/maskPainter.h"
#include "widgets/slider.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

class maskKeysTest : public sceneWindowTest
{
protected:
    // A 320 x 200 ramp, layers on and one layer added (current).
    mainImageArea *openLayer()
    {
        // Plain painting: every pixel takes the mask as drawn, whatever its
        // colour.
        options->misc.maskPaintingIntelligent = false;
        openSceneOf(320, 200, [](int x, int y, float *rgb) {
            rgb[0] = 0.01f + x * 0.002f;
            rgb[1] = rgb[0] * (0.85f + 0.15f * float(y) / 200);
            rgb[2] = rgb[0] * 0.8f;
        });
        tool = probe::find<layersTool>(*window, "layersTool");
        probe::action(*window, "layersAct")->trigger();
        tool->addButton()->click();
        EXPECT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(window->project->currentLayer, 1);
        return window->view->workspace()->canvas();
    }

    // A key of the window (the application-wide mask tool keys).
    void windowKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QApplication::setActiveWindow(window.get());
        QTest::keyClick(window.get(), key, modifiers);
        EXPECT_TRUE(waitFor([&] { return idle(); }));
    }

    std::vector<uint8_t> viewMask(int layer) const
    {
        const previewWindow_t &v = window->project->view;
        const uint8_t *m = v.layerMask[layer];
        return m ? std::vector<uint8_t>(m, m + size_t(v.width) * size_t(v.height)) : std::vector<uint8_t>();
    }

    std::vector<uint8_t> fullMask(int layer) const
    {
        const pyramid &mask = window->project->layerMasks[layer];
        const uint8_t *m = static_cast<const uint8_t *>(mask.levels[0].data);
        return std::vector<uint8_t>(m, m + mask.levelBytes(0));
    }

    uint8_t fullMaskAt(int layer, QPoint p) const
    {
        const pyramidLevel_t &level = window->project->layerMasks[layer].levels[0];
        return static_cast<const uint8_t *>(level.data)[size_t(p.y()) * size_t(level.width) + size_t(p.x())];
    }

    layersTool *tool = nullptr;
};

// Canvas point of an image pixel (the offscreen screen has a pixel ratio of 1).
QPoint maskKeysCanvasPoint(mainImageArea *canvas, int x, int y)
{
    return QPoint(int(canvas->originX() + x * canvas->zoom() + 0.5), int(canvas->originY() + y * canvas->zoom() + 0.5));
}

// Image pixel under a canvas point.
QPoint maskKeysImagePoint(mainImageArea *canvas, QPoint p)
{
    int x = 0, y = 0;
    canvas->viewToImage(QPointF(p), x, y);
    return QPoint(x, y);
}

// A mouse move over the canvas to pos with the left button held.
void maskKeysDragTo(QWidget *canvas, QPoint pos)
{
    QMouseEvent move(QEvent::MouseMove, pos, canvas->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &move);
}

// A left-button drag from a to b in a few moves, the button held at the end.
void maskKeysDragHeld(QWidget *canvas, QPoint a, QPoint b)
{
    QTest::mousePress(canvas, Qt::LeftButton, Qt::NoModifier, a);
    for (int i = 1; i <= 6; ++i)
        maskKeysDragTo(canvas, a + (b - a) * i / 6);
}

void maskKeysDrag(QWidget *canvas, QPoint a, QPoint b)
{
    maskKeysDragHeld(canvas, a, b);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, b);
}

void maskKeysSendKey(QWidget *w, QEvent::Type type, Qt::Key key, bool autoRepeat)
{
    QKeyEvent e(type, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString(), autoRepeat);
    QApplication::sendEvent(w, &e);
}

// How many values of two masks of the same size differ by more than tol.
int maskKeysDiffering(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int tol)
{
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += std::abs(int(a[i]) - int(b[i])) > tol;
    return n;
}

} // namespace

// The brush size and style keys and the tool key of the gradient pressed
// while a gradient waits (at a limit and not): the gradient stays, the view
// shows it as before, and Enter applies what was shown.
TEST_F(maskKeysTest, brushAndToolKeysWhileAGradientWaitsKeepItsPreview)
{
    mainImageArea *canvas = openLayer();
    processingProject &p = *window->project;
    windowKey(Qt::Key_G);
    ASSERT_EQ(canvas->painter().mode, maskPainter::MODE_GRADIENT);
    const QPoint a = maskKeysCanvasPoint(canvas, 80, 100), b = maskKeysCanvasPoint(canvas, 240, 100);
    maskKeysDrag(canvas, a, b);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_GE(canvas->gradientMiddlePosition(), 0.0);
    const std::vector<uint8_t> shown = viewMask(1);
    ASSERT_FALSE(shown.empty());
    ASSERT_EQ(shown.front(), 255) << "left of the anchor: the whole layer";
    ASSERT_EQ(shown.back(), 0) << "right of the end: none of it";

    const struct {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {
        {"[ a size smaller", Qt::Key_BracketLeft, Qt::NoModifier},
        {"] a size larger", Qt::Key_BracketRight, Qt::NoModifier},
        {"= at the largest size", Qt::Key_Equal, Qt::NoModifier},
        {"- a size smaller", Qt::Key_Minus, Qt::NoModifier},
        {"Shift+] the next style", Qt::Key_BracketRight, Qt::ShiftModifier},
        {"Shift+[ back", Qt::Key_BracketLeft, Qt::ShiftModifier},
        {"G again", Qt::Key_G, Qt::NoModifier},
        {"G once more", Qt::Key_G, Qt::NoModifier},
    };
    const int rows = window->history->rowCount();
    for (const auto &k : keys) {
        SCOPED_TRACE(k.name);
        windowKey(k.key, k.modifiers);
        EXPECT_GE(canvas->gradientMiddlePosition(), 0.0) << "the gradient still waits";
        EXPECT_EQ(maskKeysDiffering(viewMask(1), shown, 0), 0) << "the view shows the same gradient";
    }
    EXPECT_EQ(window->history->rowCount(), rows) << "no key changed the mask";

    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_LT(canvas->gradientMiddlePosition(), 0.0);
    EXPECT_EQ(window->history->rowCount(), rows + 1);
    // The mask applied at full size, seen again through the view, is the
    // one that was shown.
    EXPECT_LT(maskKeysDiffering(viewMask(1), shown, 2), int(shown.size() / 100));
    EXPECT_EQ(fullMaskAt(1, QPoint(10, 100)), 255);
    EXPECT_EQ(fullMaskAt(1, QPoint(310, 100)), 0);
    EXPECT_NEAR(fullMaskAt(1, QPoint(160, 100)), 128, 3) << "half way: half the layer";
    (void)p;
}

// Space inverts a waiting gradient once per press: pressed twice it is back
// as it was; held, the key's repeats invert nothing more; released over
// another widget (the "Apply gradient" button) it neither inverts again nor
// applies.
TEST_F(maskKeysTest, spaceInvertsAWaitingGradientOncePerPress)
{
    mainImageArea *canvas = openLayer();
    windowKey(Qt::Key_G);
    const QPoint a = maskKeysCanvasPoint(canvas, 60, 80), b = maskKeysCanvasPoint(canvas, 250, 120);
    QPushButton *apply = canvas->applyGradientButton();
    const struct {
        const char *name;
        int repeats;         // auto-repeated presses while held
        bool twice;          // pressed a second time
        bool releaseOnApply; // released over the apply button
        bool inverted;
    } rows[] = {
        {"pressed once", 0, false, false, true},
        {"pressed twice", 0, true, false, false},
        {"held", 5, false, false, true},
        {"held, pressed again", 5, true, false, false},
        {"released over the apply button", 0, false, true, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        maskKeysDrag(canvas, a, b);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        ASSERT_GE(canvas->gradientMiddlePosition(), 0.0);
        const QPoint p1 = canvas->gradientPoint(1), p2 = canvas->gradientPoint(2);
        ASSERT_EQ(p1, maskKeysImagePoint(canvas, a));
        ASSERT_EQ(p2, maskKeysImagePoint(canvas, b));
        const std::vector<uint8_t> before = viewMask(1);
        const int rows = window->history->rowCount();
        canvas->setFocus();
        for (int press = 0; press < (row.twice ? 2 : 1); ++press) {
            maskKeysSendKey(canvas, QEvent::KeyPress, Qt::Key_Space, false);
            for (int r = 0; r < row.repeats; ++r) {
                maskKeysSendKey(canvas, QEvent::KeyRelease, Qt::Key_Space, true);
                maskKeysSendKey(canvas, QEvent::KeyPress, Qt::Key_Space, true);
            }
            maskKeysSendKey(row.releaseOnApply ? static_cast<QWidget *>(apply) : canvas, QEvent::KeyRelease,
                            Qt::Key_Space, false);
        }
        EXPECT_GE(canvas->gradientMiddlePosition(), 0.0) << "still waiting";
        EXPECT_EQ(window->history->rowCount(), rows) << "nothing applied";
        EXPECT_EQ(canvas->gradientPoint(1), row.inverted ? p2 : p1);
        EXPECT_EQ(canvas->gradientPoint(2), row.inverted ? p1 : p2);
        const std::vector<uint8_t> after = viewMask(1);
        if (row.inverted)
            EXPECT_EQ(after.front(), 0) << "the left end lost the layer";
        else
            EXPECT_EQ(maskKeysDiffering(after, before, 0), 0) << "shown as before";
        QTest::keyClick(canvas, Qt::Key_Escape);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        ASSERT_LT(canvas->gradientMiddlePosition(), 0.0);
    }
}

// Keys in the middle of a gradient drag (the button still held): Space
// inverts the gradient and the mouse goes on moving the end it held; Enter
// applies it and Escape drops it, after which the rest of the drag changes
// nothing and makes no second history row.
TEST_F(maskKeysTest, keysInTheMiddleOfAGradientDrag)
{
    mainImageArea *canvas = openLayer();
    windowKey(Qt::Key_G);
    const QPoint a = maskKeysCanvasPoint(canvas, 60, 100), mid = maskKeysCanvasPoint(canvas, 160, 100),
                 b = maskKeysCanvasPoint(canvas, 260, 100);
    const struct {
        const char *name;
        Qt::Key key;
        bool waits;   // a gradient is left waiting
        int newRows;  // history rows made
    } rows[] = {
        {"Space", Qt::Key_Space, true, 0},
        {"Enter", Qt::Key_Return, false, 1},
        {"Escape", Qt::Key_Escape, false, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> maskBefore = fullMask(1);
        const int historyRows = window->history->rowCount();
        maskKeysDragHeld(canvas, a, mid);
        QTest::keyClick(canvas, row.key);
        for (int i = 1; i <= 6; ++i)
            maskKeysDragTo(canvas, mid + (b - mid) * i / 6);
        QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, b);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(canvas->gradientMiddlePosition() >= 0.0, row.waits);
        EXPECT_EQ(canvas->applyGradientButton()->isVisibleTo(canvas), row.waits);
        EXPECT_EQ(window->history->rowCount(), historyRows + row.newRows);
        if (row.waits) {
            // Inverted: the held end is point 1 now and followed the mouse;
            // the anchor stayed where the drag began and is point 2.
            EXPECT_EQ(canvas->gradientPoint(1), maskKeysImagePoint(canvas, b));
            EXPECT_EQ(canvas->gradientPoint(2), maskKeysImagePoint(canvas, a));
            const std::vector<uint8_t> shown = viewMask(1);
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.front(), 0);
            EXPECT_EQ(shown.back(), 255);
            QTest::keyClick(canvas, Qt::Key_Escape);
            ASSERT_TRUE(waitFor([&] { return idle(); }));
        } else if (row.newRows == 1) {
            // Applied where the drag stood when Enter came.
            EXPECT_EQ(fullMaskAt(1, QPoint(20, 100)), 255);
            EXPECT_EQ(fullMaskAt(1, QPoint(200, 100)), 0);
            probe::action(*window, "undoAct")->trigger();
            ASSERT_TRUE(waitFor([&] { return idle(); }));
        }
        EXPECT_EQ(fullMask(1), maskBefore);
    }
}

// Hiding and showing the mask overlay or choosing its colour while a
// gradient waits keeps the gradient shown in the view.
TEST_F(maskKeysTest, theOverlaySwitchedWhileAGradientWaitsKeepsItShown)
{
    mainImageArea *canvas = openLayer();
    windowKey(Qt::Key_G);
    maskKeysDrag(canvas, maskKeysCanvasPoint(canvas, 80, 100), maskKeysCanvasPoint(canvas, 240, 100));
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_GE(canvas->gradientMiddlePosition(), 0.0);
    const std::vector<uint8_t> shown = viewMask(1);
    QComboBox *colours = tool->maskColorCombo();
    const struct {
        const char *name;
        std::function<void()> act;
    } steps[] = {
        {"overlay hidden", [&] { QTest::mouseClick(tool->maskVisibilityButton(), Qt::LeftButton); }},
        {"overlay shown", [&] { QTest::mouseClick(tool->maskVisibilityButton(), Qt::LeftButton); }},
        {"next colour by key",
         [&] {
             colours->setFocus();
             QTest::keyClick(colours, Qt::Key_Down);
         }},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_GE(canvas->gradientMiddlePosition(), 0.0);
        EXPECT_EQ(maskKeysDiffering(viewMask(1), shown, 0), 0);
    }
    EXPECT_EQ(colours->currentIndex(), 2);
}

// A gradient applied, undone, and a second one in the other direction: the
// second is shown and applied on the mask as it was before the first.
TEST_F(maskKeysTest, aSecondGradientAfterUndo)
{
    mainImageArea *canvas = openLayer();
    windowKey(Qt::Key_G);
    const QPoint left = maskKeysCanvasPoint(canvas, 80, 100), right = maskKeysCanvasPoint(canvas, 240, 100);
    const std::vector<uint8_t> empty = fullMask(1);
    maskKeysDrag(canvas, left, right);
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_EQ(fullMaskAt(1, QPoint(10, 100)), 255);
    probe::action(*window, "undoAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_EQ(fullMask(1), empty);

    maskKeysDrag(canvas, right, left);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    const std::vector<uint8_t> shown = viewMask(1);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), 0) << "the undone gradient is not shown";
    EXPECT_EQ(shown.back(), 255);
    QTest::keyClick(canvas, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(fullMaskAt(1, QPoint(10, 100)), 0);
    EXPECT_EQ(fullMaskAt(1, QPoint(310, 100)), 255);
    EXPECT_LT(maskKeysDiffering(viewMask(1), shown, 2), int(shown.size() / 100));
}

// The brush keys at the ends of the grid stop there (no wrap), and neither
// they nor the tool keys make history rows; in the middle of a brush stroke
// they leave one row for the stroke.
TEST_F(maskKeysTest, brushKeysStopAtTheirLimitsAndAStrokeStaysOneRow)
{
    mainImageArea *canvas = openLayer();
    const int rows = window->history->rowCount();
    const struct {
        const char *name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int presses;
        int row, column;
    } steps[] = {
        {"] past the largest size", Qt::Key_BracketRight, Qt::NoModifier, 4, 2, 0},
        {"[ past the smallest size", Qt::Key_BracketLeft, Qt::NoModifier, 6, 2, 3},
        {"+ back to the largest", Qt::Key_Plus, Qt::NoModifier, 5, 2, 0},
        {"Shift+[ past the first style", Qt::Key_BracketLeft, Qt::ShiftModifier, 4, 0, 0},
        {"Shift+] past the last style", Qt::Key_BracketRight, Qt::ShiftModifier, 10, 7, 0},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        for (int i = 0; i < s.presses; ++i)
            windowKey(s.key, s.modifiers);
        EXPECT_EQ(tool->brushRow(), s.row);
        EXPECT_EQ(tool->brushColumn(), s.column);
        const maskPainter &painter = canvas->painter();
        EXPECT_EQ(painter.brush().radius, painter.presets()[size_t(s.row * 4 + s.column)].radius);
    }
    for (Qt::Key key : {Qt::Key_H, Qt::Key_E, Qt::Key_G, Qt::Key_B})
        windowKey(key);
    EXPECT_EQ(canvas->painter().mode, maskPainter::MODE_BRUSH);
    EXPECT_EQ(window->history->rowCount(), rows);

    // A stroke with the size keys pressed half way: painted all along, one row.
    const QPoint a = maskKeysCanvasPoint(canvas, 40, 100), b = maskKeysCanvasPoint(canvas, 280, 100);
    maskKeysDragHeld(canvas, a, (a + b) / 2);
    windowKey(Qt::Key_BracketLeft);
    windowKey(Qt::Key_BracketLeft);
    for (int i = 1; i <= 6; ++i)
        maskKeysDragTo(canvas, (a + b) / 2 + (b - (a + b) / 2) * i / 6);
    const std::vector<uint8_t> painted = viewMask(1);
    QTest::mouseRelease(canvas, Qt::LeftButton, Qt::NoModifier, b);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(window->history->rowCount(), rows + 1);
    // The stroke was shown while painting where the full-size mask got it.
    EXPECT_LT(maskKeysDiffering(viewMask(1), painted, 24), int(painted.size() / 200));
    EXPECT_GT(fullMaskAt(1, QPoint(60, 100)), 0);
    EXPECT_GT(fullMaskAt(1, QPoint(260, 100)), 0);
}

// On the base image (no mask to paint) the gradient, its keys and the brush
// do nothing: no gradient, no history row, no mask changed.
TEST_F(maskKeysTest, maskToolsOnTheBaseImageDoNothing)
{
    mainImageArea *canvas = openLayer();
    windowKey(Qt::Key_G);
    windowKey(Qt::Key_0, Qt::AltModifier);
    ASSERT_EQ(window->project->currentLayer, 0);
    const std::vector<uint8_t> mask = fullMask(1);
    const int rows = window->history->rowCount();
    maskKeysDrag(canvas, maskKeysCanvasPoint(canvas, 80, 100), maskKeysCanvasPoint(canvas, 240, 100));
    canvas->setFocus();
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape, Qt::Key_BracketLeft, Qt::Key_G}) {
        QTest::keyClick(canvas, key);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
    }
    EXPECT_LT(canvas->gradientMiddlePosition(), 0.0);
    EXPECT_FALSE(canvas->applyGradientButton()->isVisibleTo(canvas));
    windowKey(Qt::Key_B);
    maskKeysDrag(canvas, maskKeysCanvasPoint(canvas, 80, 100), maskKeysCanvasPoint(canvas, 240, 100));
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_EQ(window->history->rowCount(), rows) << qPrintable(historyTexts(*window).join(" | "));
    EXPECT_EQ(fullMask(1), mask);
}

// The layer row operations that read the masks again (invert, clear, copy,
// import from a file, a layer added) while a gradient waits: the view shows
// what Enter then applies (the waiting gradient is dropped with the change of
// layer they make), and a second gradient drawn after the operation is shown
// and applied over the mask as the operation left it.
TEST_F(maskKeysTest, layerOperationsWhileAGradientWaitsKeepViewAndEnterAgreed)
{
    mainImageArea *canvas = openLayer();
    processingProject &p = *window->project;
    QImage half(320, 200, QImage::Format_RGB32);
    half.fill(qRgb(100, 100, 100));
    const QString png = dir + "/grey.png";
    ASSERT_TRUE(half.save(png));
    messageAnswer = styledMessageBox::Yes;
    const struct {
        const char *name;
        std::function<void()> act;
    } steps[] = {
        {"invert", [&] { tool->row(1)->thumbnail()->invertAction()->trigger(); }},
        {"clear", [&] { tool->row(1)->thumbnail()->clearAction()->trigger(); }},
        {"import", [&] {
             dialogAnswer = QStringList{png};
             tool->row(1)->thumbnail()->importAction()->trigger();
         }},
        {"copy", [&] { tool->row(1)->thumbnail()->copyAction()->trigger(); }},
        {"add", [&] { tool->addButton()->click(); }},
    };
    const QPoint left = maskKeysCanvasPoint(canvas, 80, 100), right = maskKeysCanvasPoint(canvas, 240, 100);
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        windowKey(Qt::Key_1, Qt::AltModifier);
        ASSERT_EQ(p.currentLayer, 1);
        windowKey(Qt::Key_G);
        ASSERT_EQ(canvas->painter().mode, maskPainter::MODE_GRADIENT);
        maskKeysDrag(canvas, left, right);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        ASSERT_GE(canvas->gradientMiddlePosition(), 0.0);

        s.act();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        const int layer = p.currentLayer;
        ASSERT_GT(layer, 0);
        EXPECT_LT(canvas->gradientMiddlePosition(), 0.0) << "dropped with the change of layer";
        EXPECT_FALSE(canvas->applyGradientButton()->isVisibleTo(canvas));
        const std::vector<uint8_t> shown = viewMask(layer);
        ASSERT_FALSE(shown.empty());
        const std::vector<uint8_t> other = fullMask(1);
        canvas->setFocus();
        QTest::keyClick(canvas, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_LT(canvas->gradientMiddlePosition(), 0.0);
        EXPECT_LT(maskKeysDiffering(viewMask(layer), shown, 2), int(shown.size() / 100))
            << "Enter applied what the view did not show";
        if (layer != 1) {
            EXPECT_EQ(fullMask(1), other) << "Enter changed a layer that is not current";
        }

        // A second gradient, the other way, over the mask as it is now.
        const uint8_t under = fullMaskAt(layer, QPoint(10, 100));
        maskKeysDrag(canvas, right, left);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        ASSERT_GE(canvas->gradientMiddlePosition(), 0.0);
        const std::vector<uint8_t> second = viewMask(layer);
        EXPECT_NEAR(second.front(), under, 2) << "the first gradient is not shown again";
        EXPECT_EQ(second.back(), 255);
        QTest::keyClick(canvas, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(fullMaskAt(layer, QPoint(10, 100)), under);
        EXPECT_EQ(fullMaskAt(layer, QPoint(310, 100)), 255);
        EXPECT_LT(maskKeysDiffering(viewMask(layer), second, 2), int(second.size() / 100));
    }
}

// A zoom alone (by key, in and out) while a gradient waits, and Enter at
// once, before the redraw timer has drawn the new zoom at full quality (the
// frame between shows the untouched source picture): Enter applies the
// gradient as it was drawn, the same as once the view has settled, and the
// settled view shows what was applied.
TEST_F(maskKeysTest, enterRightAfterAZoomAppliesTheGradientAsDrawn)
{
    mainImageArea *canvas = openLayer();
    windowKey(Qt::Key_G);
    mainWorkspace *workspace = window->view->workspace();
    auto settled = [&] { return waitFor([&] { return idle() && !workspace->redrawTimer().isActive(); }); };
    auto drawGradient = [&] {
        maskKeysDrag(canvas, maskKeysCanvasPoint(canvas, 80, 100), maskKeysCanvasPoint(canvas, 240, 100));
        ASSERT_TRUE(settled());
        ASSERT_GE(canvas->gradientMiddlePosition(), 0.0);
    };
    const std::vector<uint8_t> empty = fullMask(1);
    for (const char *zoomKey : {"zoomInAct", "zoomOutAct"}) {
        SCOPED_TRACE(zoomKey);
        // Drawn and applied with the view settled.
        drawGradient();
        canvas->setFocus();
        QTest::keyClick(canvas, Qt::Key_Return);
        ASSERT_TRUE(settled());
        const std::vector<uint8_t> settledResult = fullMask(1);
        ASSERT_NE(settledResult, empty);
        probe::action(*window, "undoAct")->trigger();
        ASSERT_TRUE(settled());
        ASSERT_EQ(fullMask(1), empty);

        // The same gradient, Enter right after a zoom.
        drawGradient();
        probe::action(*window, zoomKey)->trigger();
        ASSERT_TRUE(workspace->redrawTimer().isActive()) << "Enter comes before the timer";
        canvas->setFocus();
        QTest::keyClick(canvas, Qt::Key_Return);
        ASSERT_TRUE(settled());
        EXPECT_LT(canvas->gradientMiddlePosition(), 0.0);
        EXPECT_LT(maskKeysDiffering(fullMask(1), settledResult, 2), int(empty.size() / 100));
        const std::vector<uint8_t> shown = viewMask(1);
        canvas->renderView(false, false, true, 1);
        EXPECT_EQ(viewMask(1), shown) << "the view does not show what was applied";
        probe::action(*window, "undoAct")->trigger();
        ASSERT_TRUE(settled());
        ASSERT_EQ(fullMask(1), empty);
    }
}

// The view's redraw timer ending while a preview pass still runs (a slow
// pass on a loaded machine): the frame it drew read the view's masks again
// after laying the waiting gradient, and the view lost it until something
// else redrew it. The redraw now waits for the pass, then shows it.
TEST_F(maskKeysTest, aRedrawDuringAPreviewPassKeepsAWaitingGradientShown)
{
    mainImageArea *canvas = openLayer();
    windowKey(Qt::Key_G);
    mainWorkspace *workspace = window->view->workspace();
    auto settled = [&] { return waitFor([&] { return idle() && !workspace->redrawTimer().isActive(); }); };
    maskKeysDrag(canvas, maskKeysCanvasPoint(canvas, 80, 100), maskKeysCanvasPoint(canvas, 240, 100));
    ASSERT_TRUE(settled());
    ASSERT_GE(canvas->gradientMiddlePosition(), 0.0);
    const std::vector<uint8_t> shown = viewMask(1);
    ASSERT_FALSE(shown.empty());

    // The timer ends while a pass is said to run.
    QSignalSpy fired(&workspace->redrawTimer(), &QTimer::timeout);
    workspace->setPreviewPassRunning(true);
    workspace->redrawTimer().start(0);
    ASSERT_TRUE(waitFor([&] { return fired.count() > 0; }));
    EXPECT_LT(maskKeysDiffering(viewMask(1), shown, 2), int(shown.size() / 100))
        << "the gradient went from the view while the pass ran";

    // The pass ends: the view is drawn again, with the gradient.
    workspace->setPreviewPassRunning(false);
    ASSERT_TRUE(settled());
    EXPECT_LT(maskKeysDiffering(viewMask(1), shown, 2), int(shown.size() / 100));
    EXPECT_GE(canvas->gradientMiddlePosition(), 0.0);
}

// Changes that read the view masks again without touching them (a tone
// mapping value of the layer, also right after a zoom) while a gradient waits:
// the gradient goes on waiting, shown as Enter then applies it. An undo
// meanwhile drops it, and Enter after it applies nothing.
TEST_F(maskKeysTest, viewChangesWhileAGradientWaitsKeepItShown)
{
    mainImageArea *canvas = openLayer();
    processingProject &p = *window->project;
    windowKey(Qt::Key_G);
    slider *gamma = probe::find<tonemappingGroup>(*window)->gamma;
    const struct {
        const char *name;
        std::function<void()> act;
        bool waits;
    } steps[] = {
        {"gamma of the layer", [&] { gamma->setValue(1.6); }, true},
        // A pass that comes before the view was drawn again for the new
        // zoom reads the view masks first.
        {"zoom in, gamma at once",
         [&] {
             probe::action(*window, "zoomInAct")->trigger();
             gamma->setValue(1.2);
         },
         true},
        {"zoom out, gamma at once",
         [&] {
             probe::action(*window, "zoomOutAct")->trigger();
             gamma->setValue(1.4);
         },
         true},
        {"undo", [&] { probe::action(*window, "undoAct")->trigger(); }, false},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        maskKeysDrag(canvas, maskKeysCanvasPoint(canvas, 80, 100), maskKeysCanvasPoint(canvas, 240, 100));
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        ASSERT_GE(canvas->gradientMiddlePosition(), 0.0);
        const std::vector<uint8_t> before = fullMask(1);
        s.act();
        // A zoom redraws the view (and the waiting gradient in it) once its
        // timer ends: what is shown is read after that.
        ASSERT_TRUE(waitFor([&] { return idle() && !window->view->workspace()->redrawTimer().isActive(); }));
        const int rows = window->history->rowCount();
        ASSERT_EQ(p.currentLayer, 1);
        EXPECT_EQ(canvas->gradientMiddlePosition() >= 0.0, s.waits);
        EXPECT_EQ(canvas->applyGradientButton()->isVisibleTo(canvas), s.waits);
        const std::vector<uint8_t> shown = viewMask(1);
        ASSERT_FALSE(shown.empty());
        const std::vector<uint8_t> undone = fullMask(1);
        canvas->setFocus();
        QTest::keyClick(canvas, Qt::Key_Return);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_LT(maskKeysDiffering(viewMask(1), shown, 2), int(shown.size() / 100))
            << "Enter applied what the view did not show";
        if (s.waits) {
            EXPECT_EQ(window->history->rowCount(), rows + 1);
            EXPECT_NE(fullMask(1), before);
        } else {
            EXPECT_EQ(fullMask(1), undone) << "nothing waited to be applied";
        }
    }
}

// A key that opens a box while a brush stroke is under way (the button still
// held; here the save of a project never saved asks for its file): the box
// takes the release, and the view went on painting wherever the pointer merely
// moved once the box was gone. A move without the button ends the stroke as
// its release would: one history row, nothing painted along the move.
TEST_F(maskKeysTest, aStrokeWhoseReleaseABoxTookEndsAtTheNextMove)
{
    mainImageArea *canvas = openLayer();
    const int rows = window->history->rowCount();
    const QPoint a = maskKeysCanvasPoint(canvas, 40, 40), b = maskKeysCanvasPoint(canvas, 120, 40);
    maskKeysDragHeld(canvas, a, b);
    int fileDialogsShown = 0;
    fileDialogs::setHook([&](const fileDialogs::request_t &) {
        ++fileDialogsShown;
        return QStringList();
    });
    windowKey(Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(fileDialogsShown, 1) << "the key opens a file dialog";
    const QPoint over = maskKeysCanvasPoint(canvas, 260, 160);
    QMouseEvent hover(QEvent::MouseMove, over, canvas->mapToGlobal(over), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(canvas, &hover);
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    EXPECT_GT(fullMaskAt(1, QPoint(80, 40)), 0) << "what the stroke painted stays";
    EXPECT_EQ(fullMaskAt(1, QPoint(260, 160)), 0) << "a move without the button paints nothing";
    EXPECT_EQ(fullMaskAt(1, QPoint(190, 100)), 0);
    EXPECT_EQ(window->history->rowCount(), rows + 1) << "the stroke is one history row";
}
