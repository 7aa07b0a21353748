// The manual ghost-removal dialog driven offscreen as a person would: target
// rows clicked, strokes and fills with the mouse on the view, keys, the Undo,
// Redo, Reset, Save, Load and Apply buttons. The project is a synthetic
// bracket of a brick wall with a bright figure that moves between the photos.
#include "hdrdialogs/manualDeghost.h"

#include "app/programOptionsSettings.h"
#include "app/sharedFlags.h"
#include "documents/ghostMaskFile.h"
#include "hdr/deghostWorker.h"
#include "hdr/generateHDRworker.h"
#include "hdr/ghostMaths.h"
#include "platform/resourceShortage.h"
#include "project/processingProject.h"
#include "views/ghostRemovalWorkspace.h"
#include "widgets/fileDialogs.h"
#include "widgets/imageItem.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"
#include "widgets/zoomWidget.h"
#include "projectFixture.h"
#include "syntheticBracket.h"
#include "testSupport.h"
#include "windowProbe.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeySequence>
#include <QLabel>
#include <QMap>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <gtest/gtest.h>

namespace
{
constexpr int W = 240, H = 160;
constexpr double EVS[3] = {-2.0, 0.0, 2.0};

int figureLeft(int k)
{
    return 40 + 60 * k;
}

std::vector<quint16> photo(const std::vector<double> &response, int k)
{
    std::vector<quint16> img(size_t(W) * H * 3);
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            double r = 0.05 + 0.04 * (((x / 20) * 7 + (y / 10) * 3) % 5) / 5.0;
            if (x >= figureLeft(k) && x < figureLeft(k) + 30 && y >= 40 && y < 130)
                r = 0.3;
            const quint16 s = syntheticBracket::cameraSample(response, r * std::exp2(EVS[k]) * response.back(), true);
            quint16 *p = img.data() + (size_t(y) * W + x) * 3;
            p[0] = p[1] = p[2] = s;
        }
    return img;
}

struct message_t {
    int kind;
    QString text;
};

class manualDeghostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::vector<double> response =
            syntheticBracket::responseTable(syntheticBracket::standardCoefficients, 6);
        for (int k = 0; k < 3; k++)
            ASSERT_TRUE(f.addPhoto(photo(response, k), W, H, EVS[k]));
        f.recentreEvs();
        p = f.project();
        generateHDRoptions_t o;
        o.project = p;
        o.selectivity = 2;
        generateHDRworker prepare(o);
        prepare.generateHDR_prepare();
        styledMessageBox::setMessageHook([this](int kind, const QString &, const QString &text, int) {
            messages.push_back({kind, text});
            return answer;
        });
        fileDialogs::setHook([this](const fileDialogs::request_t &) { return dialogAnswer; });
        d.reset(new manualDeghost);
        d->setProject(p);
        d->resize(1000, 700);
        showDialog();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d.get()));
        area()->repaint();
    }
    void TearDown() override
    {
        d.reset();
        styledMessageBox::setMessageHook(nullptr);
        fileDialogs::setHook(nullptr);
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    // Shows the dialog and waits until it has matched the tones and set
    // itself up (its job's result has come).
    void showDialog()
    {
        d->show();
        ASSERT_TRUE(waitUntilInitialized());
    }
    bool waitUntilInitialized()
    {
        return QTest::qWaitFor([this] { return d->isInitialized(); }, 120000);
    }

    ghostRemovalArea *area() { return probe::find<ghostRemovalWorkspace>(*d, "view")->area; }
    uint8_t *mask() { return static_cast<uint8_t *>(p->ghostLabelMask.levels[0].data); }
    uint8_t at(int x, int y) { return mask()[y * W + x]; }
    QByteArray maskBytes() { return QByteArray(reinterpret_cast<const char *>(mask()), W * H); }
    int valueOf(int photoIndex) { return ghostLabelOf(p->photos[photoIndex].id); }

    // Widget position of image pixel (x, y).
    QPoint pointOf(int x, int y)
    {
        ghostRemovalArea *a = area();
        const double bw = a->width(), bh = a->height();
        const int ox = int(std::floor(bw / 2 - a->centerX * a->scale - a->offsetX));
        const int oy = int(std::floor(bh / 2 - a->centerY * a->scale - a->offsetY));
        return QPoint(int(std::lround(x * a->scale + ox)), int(std::lround(y * a->scale + oy)));
    }
    void move(const QPoint &pos, Qt::KeyboardModifiers mods)
    {
        QMouseEvent e(QEvent::MouseMove, pos, area()->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton, mods);
        QApplication::sendEvent(area(), &e);
    }
    void stroke(int x0, int y0, int x1, int y1, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mousePress(area(), Qt::LeftButton, mods, pointOf(x0, y0));
        for (int i = 1; i <= 8; i++)
            move(pointOf(x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8), mods);
        QTest::mouseRelease(area(), Qt::LeftButton, mods, pointOf(x1, y1));
    }
    void click(int x, int y, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mouseClick(area(), Qt::LeftButton, mods, pointOf(x, y));
    }
    imageItem *rowOf(int id)
    {
        for (imageItem *r : probe::findAll<imageItem>(*d))
            if (r->id() == id)
                return r;
        return nullptr;
    }
    void chooseTarget(int id)
    {
        imageItem *r = rowOf(id);
        ASSERT_NE(r, nullptr);
        QTest::mouseClick(r, Qt::LeftButton);
    }
    int selectedTarget()
    {
        for (imageItem *r : probe::findAll<imageItem>(*d))
            if (r->property("imageItemSelected").toBool())
                return r->id();
        return -1;
    }
    void resetMask()
    {
        answer = styledMessageBox::Yes;
        probe::find<QPushButton>(*d, "resetButton")->click();
        ASSERT_TRUE(d->isEmpty());
    }
    QString undoFile(int i) { return p->sessionPath + QString("/ghostMaskUndo_%1").arg(i); }

    hdrProjectFixture f;
    processingProject *p = nullptr;
    std::unique_ptr<manualDeghost> d;
    std::vector<message_t> messages;
    int answer = styledMessageBox::Yes;
    QStringList dialogAnswer;
};

} // namespace

TEST(ghostRemovalView, brushRadiusAndClippedLines)
{
    const struct {
        int size, longSide, radius;
    } radii[] = {{10, 1400, 35}, {10, 700, 17}, {1, 1400, 5}, {5, 2800, 32}, {0, 1400, 5}, {11, 1400, 35}};
    for (const auto &r : radii)
        EXPECT_EQ(ghostBrushRadius(r.size, r.longSide), r.radius) << r.size << " " << r.longSide;

    // A dot of radius 2 in a corner keeps the part inside the mask; a line
    // along an edge and out past the corners writes nothing outside.
    std::vector<uint8_t> m(size_t(10) * 8 + 16, 0);
    uint8_t *mask = m.data() + 8; // guard bytes either side
    paintMaskLine(mask, 10, 8, 0, 0, 0, 0, 2, 7);
    int painted = 0;
    for (int k = 0; k < 80; k++)
        painted += mask[k] == 7;
    EXPECT_EQ(painted, 6);
    paintMaskLine(mask, 10, 8, -5, 7, 14, 7, 3, 9);
    paintMaskLine(mask, 10, 8, 9, -4, 9, 12, 3, 9);
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(m[size_t(k)], 0);
        EXPECT_EQ(m[m.size() - 1 - size_t(k)], 0);
    }
    // A steep line leaves no gap between its rows.
    std::vector<uint8_t> line(size_t(40) * 40, 0);
    paintMaskLine(line.data(), 40, 40, 5, 2, 9, 37, 0, 1);
    for (int y = 2; y <= 37; y++) {
        int n = 0;
        for (int x = 0; x < 40; x++)
            n += line[size_t(y) * 40 + x];
        EXPECT_EQ(n, 1) << "row " << y;
    }
}

TEST_F(manualDeghostTest, opensWithTheAutomaticMaskAndTheTargets)
{
    EXPECT_FALSE(d->isEmpty()) << "the moving figure gives an automatic mask";
    // The figure's positions are masked, the still wall far from them is not.
    EXPECT_NE(at(figureLeft(1) + 15, 85), 0);
    EXPECT_EQ(at(5, 5), 0);
    for (int k = 0; k < W * H; k++)
        ASSERT_NE(mask()[k], 255) << "automatic regions are resolved to photos";
    // Eraser, Automatic, then the photos by EV; Automatic selected.
    ASSERT_EQ(probe::findAll<imageItem>(*d).size(), 5);
    EXPECT_EQ(probe::findAll<imageItem>(*d)[0]->id(), GHOST_TARGET_ERASER);
    EXPECT_EQ(probe::findAll<imageItem>(*d)[1]->id(), GHOST_TARGET_AUTOMATIC);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(probe::findAll<imageItem>(*d)[2 + k]->id(), p->photos[k].id);
    EXPECT_EQ(selectedTarget(), GHOST_TARGET_AUTOMATIC);
    EXPECT_EQ(area()->paintValue, 255);
    EXPECT_EQ(probe::find<QComboBox>(*d, "baseCombo")->count(), 4);
    EXPECT_EQ(probe::find<QComboBox>(*d, "photoCombo")->count(), 3);
    EXPECT_TRUE(probe::find<QPushButton>(*d, "beforeButton")->isChecked());
    // The colours of the photos are distinct and opaque in the table.
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(d->colorEntry(valueOf(k))[3], 255);
        for (int j = 0; j < k; j++)
            EXPECT_NE(std::memcmp(d->colorEntry(valueOf(k)), d->colorEntry(valueOf(j)), 3), 0);
    }
}

TEST_F(manualDeghostTest, brushStrokesPaintEraseAndPickTargets)
{
    resetMask();
    // "]" five times: the largest brush, radius floor(35 x 240 / 1400) = 6.
    for (int i = 0; i < 5; i++)
        QTest::keyClick(d.get(), Qt::Key_BracketRight);
    EXPECT_EQ(probe::find<slider>(*d, "brushSizeSlider")->value(), 10);
    EXPECT_EQ(area()->brushRadius, 6);
    chooseTarget(p->photos[2].id);
    EXPECT_EQ(area()->paintValue, valueOf(2));
    stroke(40, 80, 200, 80);
    EXPECT_EQ(at(120, 80), valueOf(2));
    EXPECT_EQ(at(120, 86), valueOf(2));
    EXPECT_EQ(at(120, 88), 0);
    EXPECT_EQ(at(20, 80), 0);

    // Ctrl alone erases, whatever the target.
    stroke(100, 80, 140, 80, Qt::ControlModifier);
    EXPECT_EQ(at(120, 80), 0);
    EXPECT_EQ(at(60, 80), valueOf(2));
    // Ctrl and Shift together paint with the target.
    chooseTarget(p->photos[0].id);
    stroke(120, 40, 120, 40, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(at(120, 40), valueOf(0));

    // Shift + click picks the target under the cursor: a photo, or the eraser.
    click(60, 80, Qt::ShiftModifier);
    EXPECT_EQ(selectedTarget(), p->photos[2].id);
    EXPECT_EQ(area()->paintValue, valueOf(2));
    EXPECT_EQ(at(60, 80), valueOf(2)) << "picking paints nothing";
    click(10, 150, Qt::ShiftModifier);
    EXPECT_EQ(selectedTarget(), GHOST_TARGET_ERASER);
    EXPECT_EQ(area()->paintValue, 0);

    // Along the border: only the mask's own pixels change (ASan watches).
    chooseTarget(p->photos[1].id);
    stroke(0, 0, W - 1, 0);
    stroke(W - 1, 0, W - 1, H - 1);
    EXPECT_EQ(at(W / 2, 0), valueOf(1));
    EXPECT_EQ(at(W - 1, H / 2), valueOf(1));

    // The view shows the mask: the painted pixel is the photo's colour
    // blended half into the display image.
    QTest::qWait(300); // the smooth redraw after the stroke
    const QImage shot = area()->grab().toImage();
    const QPoint pt = pointOf(60, 80);
    const QColor shown = shot.pixelColor(pt);
    const uint8_t *colour = d->colorEntry(valueOf(2));
    const uint8_t *base = static_cast<const uint8_t *>(d->display.levels[0].data) + (80 * W + 60) * 3;
    EXPECT_NEAR(shown.red(), base[0] * 0.5 + colour[0] * 0.5, 12);
    EXPECT_NEAR(shown.green(), base[1] * 0.5 + colour[1] * 0.5, 12);
    EXPECT_NEAR(shown.blue(), base[2] * 0.5 + colour[2] * 0.5, 12);
}

// A stroke that leaves the picture over its left or top edge and comes back
// in paints the way back in too: the pointer's position outside (a negative
// column) is a point of the stroke like any other, not "no stroke yet".
TEST_F(manualDeghostTest, aStrokeBackInOverTheLeftOrTopEdgePaintsAllTheWay)
{
    const struct {
        const char *edge;
        QPoint inside, outside1, outside2, backIn, probe;
    } cases[] = {
        {"left", {30, 40}, {-20, 40}, {-20, 100}, {40, 100}, {20, 100}},
        {"top", {60, 30}, {60, -20}, {150, -20}, {150, 40}, {150, 20}},
        {"starting outside on the left", {-30, 120}, {-30, 120}, {-30, 120}, {40, 120}, {20, 120}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.edge);
        resetMask();
        chooseTarget(p->photos[1].id);
        QTest::mousePress(area(), Qt::LeftButton, Qt::NoModifier, pointOf(c.inside.x(), c.inside.y()));
        move(pointOf(c.outside1.x(), c.outside1.y()), Qt::NoModifier);
        move(pointOf(c.outside2.x(), c.outside2.y()), Qt::NoModifier);
        move(pointOf(c.backIn.x(), c.backIn.y()), Qt::NoModifier);
        QTest::mouseRelease(area(), Qt::LeftButton, Qt::NoModifier, pointOf(c.backIn.x(), c.backIn.y()));
        EXPECT_EQ(at(c.backIn.x(), c.backIn.y()), valueOf(1)) << "where the stroke ended";
        EXPECT_EQ(at(c.probe.x(), c.probe.y()), valueOf(1)) << "on the way back in";
    }
}

// The dialog closed with a key while a stroke is under way (the button still
// held): the stroke ends there. Shown again, the view paints nothing while
// the pointer merely moves over it, and nothing stays with the "Automatic"
// value the stroke painted with.
TEST_F(manualDeghostTest, aStrokeCutShortByClosingEndsWithTheDialog)
{
    const struct {
        const char *how;
        Qt::Key key;
    } closings[] = {{"Escape", Qt::Key_Escape}, {"Enter on Apply", Qt::Key_Return}};
    for (const auto &c : closings) {
        SCOPED_TRACE(c.how);
        if (!d->isVisible())
            showDialog();
        area()->repaint();
        resetMask();
        chooseTarget(GHOST_TARGET_AUTOMATIC);
        QTest::mousePress(area(), Qt::LeftButton, Qt::NoModifier, pointOf(figureLeft(1) + 5, 60));
        move(pointOf(figureLeft(1) + 25, 100), Qt::NoModifier);
        probe::find<QPushButton>(*d, "applyButton")->setFocus();
        QTest::keyClick(QApplication::focusWidget(), c.key);
        ASSERT_FALSE(d->isVisible());
        EXPECT_EQ(std::count(mask(), mask() + W * H, uint8_t(255)), 0) << "the stroke's Automatic pixels are resolved";
        showDialog();
        area()->repaint();
        const QByteArray before = maskBytes();
        const QPoint over = pointOf(30, 140);
        QMouseEvent hover(QEvent::MouseMove, over, area()->mapToGlobal(over), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(area(), &hover);
        EXPECT_TRUE(maskBytes() == before) << "a move without a button paints nothing";
    }
    // A dialog destroyed while shown, mid-stroke, ends the stroke without
    // reaching its own slots, which are gone by then (ASan watches).
    QTest::mousePress(area(), Qt::LeftButton, Qt::NoModifier, pointOf(figureLeft(1) + 5, 60));
    move(pointOf(figureLeft(1) + 25, 100), Qt::NoModifier);
    d.reset();
}

// A key that asks a question while a stroke is under way (the button still
// held): the question's box takes the release, and the view went on painting
// wherever the pointer merely moved once the box was gone. A move without the
// button now ends the stroke as its release would: one undo step, nothing
// painted along the move.
TEST_F(manualDeghostTest, aStrokeWhoseReleaseAQuestionTookEndsAtTheNextMove)
{
    const struct {
        const char *how;
        const char *widget;
    } questions[] = {{"Reset by Space", "resetButton"}, {"a strength step by key after an edit", "strengthSlider"}};
    for (const auto &q : questions) {
        SCOPED_TRACE(q.how);
        resetMask();
        chooseTarget(p->photos[0].id);
        // Edited: the strength asks before it makes a new mask.
        stroke(10, 150, 40, 150);
        const int steps = p->ghostUndoIndex;
        QTest::mousePress(area(), Qt::LeftButton, Qt::NoModifier, pointOf(20, 20));
        move(pointOf(40, 20), Qt::NoModifier);
        QWidget *asking = d->findChild<QWidget *>(q.widget);
        ASSERT_NE(asking, nullptr);
        if (auto *s = qobject_cast<slider *>(asking))
            asking = s->sliderWidget();
        asking->setFocus();
        answer = styledMessageBox::No;
        const size_t asked = messages.size();
        QTest::keyClick(asking, asking == d->findChild<QWidget *>("resetButton") ? Qt::Key_Space : Qt::Key_Right);
        answer = styledMessageBox::Yes;
        ASSERT_EQ(messages.size(), asked + 1) << "the key asks";
        EXPECT_EQ(at(30, 20), valueOf(0)) << "what the stroke painted stays";
        // The box is gone; the release never came to the view.
        const QPoint over = pointOf(200, 80);
        QMouseEvent hover(QEvent::MouseMove, over, area()->mapToGlobal(over), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QApplication::sendEvent(area(), &hover);
        EXPECT_EQ(at(200, 80), 0) << "a move without the button paints nothing";
        EXPECT_EQ(at(120, 50), 0);
        EXPECT_EQ(p->ghostUndoIndex, steps + 1) << "the stroke is one undo step";
        // The next stroke paints as ever.
        stroke(100, 140, 140, 140);
        EXPECT_EQ(at(120, 140), valueOf(0));
        EXPECT_EQ(p->ghostUndoIndex, steps + 2);
    }
}

TEST_F(manualDeghostTest, automaticTargetIsResolvedWhenTheStrokeEnds)
{
    resetMask();
    chooseTarget(GHOST_TARGET_AUTOMATIC);
    stroke(figureLeft(0) + 5, 60, figureLeft(2) + 25, 110);
    bool painted = false;
    for (int k = 0; k < W * H; k++) {
        ASSERT_NE(mask()[k], 255);
        painted = painted || mask()[k] != 0;
    }
    EXPECT_TRUE(painted);
    const int v = at(figureLeft(1) + 15, 85);
    EXPECT_TRUE(v == valueOf(0) || v == valueOf(1) || v == valueOf(2)) << v;
}

TEST_F(manualDeghostTest, bucketFillsOnlyPaintedRegions)
{
    resetMask();
    chooseTarget(p->photos[0].id);
    stroke(30, 40, 100, 40);
    const int undoIndex = p->ghostUndoIndex;
    QTest::keyClick(d.get(), Qt::Key_G);
    EXPECT_TRUE(probe::find<QPushButton>(*d, "bucketButton")->isChecked());
    EXPECT_FALSE(probe::find<slider>(*d, "brushSizeSlider")->isEnabled());
    chooseTarget(p->photos[2].id);
    const QByteArray before = maskBytes();
    click(150, 140); // unpainted: nothing happens
    EXPECT_EQ(maskBytes(), before);
    EXPECT_EQ(p->ghostUndoIndex, undoIndex);
    click(60, 40);
    for (int k = 0; k < W * H; k++)
        ASSERT_EQ(mask()[k], before[k] ? valueOf(2) : 0) << k;
    EXPECT_EQ(p->ghostUndoIndex, undoIndex + 1);
    click(60, 40, Qt::ControlModifier);
    EXPECT_TRUE(d->isEmpty());
    QTest::keyClick(d.get(), Qt::Key_B);
    EXPECT_TRUE(probe::find<QPushButton>(*d, "brushButton")->isChecked());
    EXPECT_TRUE(probe::find<slider>(*d, "brushSizeSlider")->isEnabled());
}

TEST_F(manualDeghostTest, undoAndRedoFollowTheStrokes)
{
    resetMask();
    chooseTarget(p->photos[1].id);
    QByteArray after[3];
    const int rows[3] = {30, 80, 130};
    for (int i = 0; i < 3; i++) {
        stroke(20, rows[i], 220, rows[i]);
        after[i] = maskBytes();
    }
    EXPECT_TRUE(probe::find<QPushButton>(*d, "undoButton")->isEnabled());
    EXPECT_FALSE(probe::find<QPushButton>(*d, "redoButton")->isEnabled());
    probe::find<QPushButton>(*d, "undoButton")->click();
    EXPECT_EQ(maskBytes(), after[1]);
    EXPECT_TRUE(probe::find<QPushButton>(*d, "redoButton")->isEnabled());
    probe::find<QPushButton>(*d, "redoButton")->click();
    EXPECT_EQ(maskBytes(), after[2]);
    EXPECT_FALSE(probe::find<QPushButton>(*d, "redoButton")->isEnabled());
    // The platform Undo key does the same.
    QTest::keyClick(d.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(maskBytes(), after[1]);
    // A new stroke drops the redo branch: its snapshot file goes.
    const int index = p->ghostUndoIndex;
    ASSERT_TRUE(QFile::exists(undoFile(index + 1)));
    stroke(20, 150, 220, 150);
    EXPECT_FALSE(probe::find<QPushButton>(*d, "redoButton")->isEnabled());
    EXPECT_EQ(p->ghostUndoIndex, index + 1);
    EXPECT_FALSE(QFile::exists(undoFile(index + 2)));
    probe::find<QPushButton>(*d, "undoButton")->click();
    EXPECT_EQ(maskBytes(), after[1]);
    // The undo index stays with the project when the dialog is shown again.
    d->hide();
    showDialog();
    EXPECT_EQ(p->ghostUndoIndex, index);
    EXPECT_EQ(maskBytes(), after[1]);
    EXPECT_TRUE(probe::find<QPushButton>(*d, "undoButton")->isEnabled());
}

// A snapshot that cannot be read must not clear the mask.
TEST_F(manualDeghostTest, anUnreadableUndoSnapshotKeepsTheMaskAndSaysSo)
{
    resetMask();
    chooseTarget(p->photos[0].id);
    stroke(20, 30, 220, 30);
    stroke(20, 80, 220, 80);
    const QByteArray current = maskBytes();
    const int index = p->ghostUndoIndex;
    const struct {
        const char *what;
        QByteArray bytes;
    } damaged[] = {{"garbage", "not a mask"}, {"empty", QByteArray()}};
    for (const auto &c : damaged) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(testSupport::writeFile(undoFile(index - 1), c.bytes));
        messages.clear();
        probe::find<QPushButton>(*d, "undoButton")->click();
        EXPECT_EQ(maskBytes(), current);
        EXPECT_EQ(p->ghostUndoIndex, index);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, styledMessageBox::Error);
        EXPECT_TRUE(messages[0].text.startsWith("Failed to read file: " + undoFile(index - 1) + "."));
    }
    QFile::remove(undoFile(index - 1));
    messages.clear();
    probe::find<QPushButton>(*d, "undoButton")->click();
    EXPECT_EQ(maskBytes(), current);
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(manualDeghostTest, baseCombosRecolourOrMakeANewAutomaticMask)
{
    const QByteArray automatic = maskBytes();
    chooseTarget(p->photos[0].id);
    stroke(20, 20, 220, 20);
    const QByteArray painted = maskBytes();
    probe::find<QComboBox>(*d, "baseCombo")->setCurrentIndex(probe::find<QComboBox>(*d, "baseCombo")->findData(2));
    for (int k = 0; k < W * H; k++)
        ASSERT_EQ(mask()[k], painted[k] ? valueOf(2) : 0) << k;
    EXPECT_EQ(selectedTarget(), p->photos[2].id);
    probe::find<QComboBox>(*d, "baseCombo")->setCurrentIndex(0);
    EXPECT_EQ(maskBytes(), automatic);
    EXPECT_EQ(selectedTarget(), GHOST_TARGET_AUTOMATIC);
}

// "Undefined" as the base photo makes a new automatic mask; with no memory
// for the detection the dialog says so and the painted mask stays as it
// was, not lost nor half redrawn. The same choice with the memory back
// gives the automatic mask.
TEST_F(manualDeghostTest, anAutomaticMaskWithoutMemorySaysSoAndKeepsThePaintedOne)
{
    const QByteArray automatic = maskBytes();
    QComboBox *base = probe::find<QComboBox>(*d, "baseCombo");
    const auto errors = [this] {
        QStringList texts;
        for (const message_t &m : messages)
            if (m.kind == styledMessageBox::Error)
                texts << m.text;
        return texts.join(" | ").toStdString();
    };
    for (const int refused : {1, 2}) {
        SCOPED_TRACE(refused);
        chooseTarget(p->photos[0].id);
        stroke(20, 20, 220, 20);
        base->setCurrentIndex(base->findData(2));
        ASSERT_NE(base->currentIndex(), 0);
        const QByteArray painted = maskBytes();
        ASSERT_NE(painted, automatic);
        messages.clear();
        simulateResourceShortage(resourceKind_t::memory, refused, true);
        base->setCurrentIndex(0);
        simulateResourceShortage(resourceKind_t::memory, 0);
        EXPECT_EQ(errors(), "Not enough memory!");
        EXPECT_EQ(maskBytes(), painted);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor is left";
        messages.clear();
        base->setCurrentIndex(base->findData(2));
        base->setCurrentIndex(0);
        EXPECT_EQ(errors(), "");
        EXPECT_EQ(maskBytes(), automatic);
    }
}

TEST_F(manualDeghostTest, applyWithAnEmptyMaskAsksFirst)
{
    answer = styledMessageBox::No;
    probe::find<QPushButton>(*d, "resetButton")->click();
    EXPECT_FALSE(d->isEmpty()) << "No keeps the mask";
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Are you sure you want to clear the ghost removal mask?");
    resetMask();
    messages.clear();
    answer = styledMessageBox::No;
    probe::find<QPushButton>(*d, "applyButton")->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "The deghosting mask is empty! Generate HDR without ghost removal?");
    EXPECT_TRUE(d->isVisible());
    answer = styledMessageBox::Yes;
    probe::find<QPushButton>(*d, "applyButton")->click();
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(d->result(), QDialog::Accepted);
}

TEST_F(manualDeghostTest, maskFileRoundTripAndRefusedFilesThroughTheButtons)
{
    resetMask();
    chooseTarget(p->photos[2].id);
    stroke(20, 60, 220, 100);
    const QByteArray painted = maskBytes();
    // A folder of its own: freshDir() without a name is the fixture's
    // scratch folder, which holds the session and its undo snapshots.
    const QString dir = testSupport::freshDir("maskFiles");
    dialogAnswer = QStringList{dir + "/people"};
    probe::find<QPushButton>(*d, "saveButton")->click();
    ASSERT_TRUE(QFile::exists(dir + "/people.lmmx"));
    EXPECT_EQ(optionsInstance->openSaveDialogs.openSavePhoto_LastDir, dir);
    resetMask();
    const int index = p->ghostUndoIndex;
    dialogAnswer = QStringList{dir + "/people.lmmx"};
    messages.clear();
    probe::find<QPushButton>(*d, "loadButton")->click();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(maskBytes(), painted);
    EXPECT_EQ(p->ghostUndoIndex, index + 1) << "a load is one undo step";

    // Saved again under the same name (typed with or without ".lmmx") with
    // another mask: the file there is replaced only after a Yes.
    const QByteArray saved = testSupport::readFile(dir + "/people.lmmx");
    stroke(20, 140, 220, 140);
    for (const QString &chosen : {dir + "/people", dir + "/people.lmmx"}) {
        SCOPED_TRACE(chosen.toStdString());
        messages.clear();
        answer = styledMessageBox::No;
        dialogAnswer = QStringList{chosen};
        probe::find<QPushButton>(*d, "saveButton")->click();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, styledMessageBox::Confirmation);
        EXPECT_TRUE(messages[0].text.contains("people.lmmx already exists")) << messages[0].text.toStdString();
        EXPECT_EQ(testSupport::readFile(dir + "/people.lmmx"), saved);
    }
    answer = styledMessageBox::Yes;
    probe::find<QPushButton>(*d, "saveButton")->click();
    EXPECT_NE(testSupport::readFile(dir + "/people.lmmx"), saved);
    answer = styledMessageBox::Yes;

    const QByteArray good = testSupport::readFile(dir + "/people.lmmx");
    QByteArray wrongSize = good;
    wrongSize.replace("Size = 240 x 160", "Size = 160 x 240");
    QByteArray otherNames = good;
    for (int k = 0; k < 3; k++)
        otherNames.replace(QString("synthetic_%1.tif").arg(p->photos[k].id).toLatin1(), QByteArray("other.tif"));
    const struct {
        const char *what;
        QByteArray bytes;
        const char *message;
    } bad[] = {
        {"truncated", good.left(good.size() - 100), "Failed to read file:"},
        {"longer", good + "tail", "Failed to read file:"},
        {"other size", wrongSize, "Wrong size! Mask does not fit this image."},
        {"other photos", otherNames, "Deghosting mask is not suitable for the current image sequence."},
    };
    resetMask();
    chooseTarget(p->photos[0].id);
    stroke(20, 20, 220, 20);
    const QByteArray current = maskBytes();
    for (const auto &c : bad) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(testSupport::writeFile(dir + "/bad.lmmx", c.bytes));
        dialogAnswer = QStringList{dir + "/bad.lmmx"};
        messages.clear();
        const int before = p->ghostUndoIndex;
        probe::find<QPushButton>(*d, "loadButton")->click();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, styledMessageBox::Error);
        EXPECT_TRUE(messages[0].text.startsWith(c.message)) << messages[0].text.toStdString();
        EXPECT_EQ(maskBytes(), current);
        EXPECT_EQ(p->ghostUndoIndex, before);
    }
}

TEST_F(manualDeghostTest, viewModesAndTheBackgroundButton)
{
    // "HDR after deghosting" hides the mask until the cursor is over the view.
    probe::find<QPushButton>(*d, "afterButton")->click();
    EXPECT_TRUE(probe::find<QCheckBox>(*d, "hideCheck")->isChecked());
    EXPECT_FALSE(area()->alwaysShowOverlay);
    EXPECT_FALSE(probe::find<QComboBox>(*d, "photoCombo")->isEnabled());
    // "Input photo" shows the chosen photo's high bytes.
    probe::find<QPushButton>(*d, "inputButton")->click();
    EXPECT_TRUE(probe::find<QComboBox>(*d, "photoCombo")->isEnabled());
    probe::find<QComboBox>(*d, "photoCombo")->setCurrentIndex(2);
    const int idx = probe::find<QComboBox>(*d, "photoCombo")->currentData().toInt();
    const uint8_t *shown = static_cast<const uint8_t *>(d->display.levels[0].data);
    EXPECT_EQ(shown[(50 * W + 50) * 3], p->photos[idx].preview[(50 * W + 50) * 3] >> 8);
    const int first = optionsInstance->misc.backgroundColor;
    for (int i = 0; i < 8; i++) {
        probe::find<ghostRemovalWorkspace>(*d, "view")->backgroundButton->click();
        EXPECT_EQ(optionsInstance->misc.backgroundColor == first, i == 7);
    }
}

// The "HDR after deghosting" preview when memory runs short: whichever of
// its large buffers (the masks' work buffer, the merge's) is refused, the
// dialog says "Not enough memory!" and the picture stays as it was, rather
// than show a merge with the earlier masks as if it were the one asked for;
// with the memory back the same button shows the preview of a run that
// never ran short.
TEST_F(manualDeghostTest, theAfterPreviewShortOfMemorySaysSoAndComesBackWhole)
{
    QPushButton *after = probe::find<QPushButton>(*d, "afterButton");
    QPushButton *input = probe::find<QPushButton>(*d, "inputButton");
    const auto shown = [this] {
        return QByteArray(static_cast<const char *>(d->display.levels[0].data), W * H * 3);
    };
    const auto errors = [this] {
        QStringList texts;
        for (const message_t &m : messages)
            if (m.kind == styledMessageBox::Error)
                texts << m.text;
        return texts.join(" | ").toStdString();
    };
    after->click();
    const QByteArray reference = shown();
    int refusals = 0;
    for (int nth = 1;; nth++) {
        SCOPED_TRACE(nth);
        ASSERT_LT(nth, 20) << "the preview was never made without a refusal";
        input->click();
        const QByteArray before = shown();
        ASSERT_NE(before, reference);
        messages.clear();
        const quint64 shortages = resourceShortageCount();
        simulateResourceShortage(resourceKind_t::memory, nth, false);
        after->click();
        simulateResourceShortage(resourceKind_t::memory, 0);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor is left";
        if (resourceShortageCount() == shortages) {
            EXPECT_EQ(errors(), "");
            EXPECT_TRUE(shown() == reference);
            break;
        }
        refusals++;
        EXPECT_EQ(errors(), "Not enough memory!");
        EXPECT_TRUE(shown() == before) << "the picture stays as it was";
    }
    EXPECT_GT(refusals, 0);
}

// Undo and Redo answer every key the platform binds to them, and Redo also
// Ctrl+Y, as in the main window (a shortcut made from the standard key took
// only the first binding: Ctrl+Shift+Z on a Linux desktop).
TEST_F(manualDeghostTest, undoAndRedoTakeEveryPlatformKeyAndCtrlY)
{
    resetMask();
    chooseTarget(p->photos[1].id);
    stroke(20, 30, 220, 30);
    const QByteArray before = maskBytes();
    stroke(20, 80, 220, 80);
    const QByteArray after = maskBytes();
    QList<QKeySequence> redoKeys = QKeySequence::keyBindings(QKeySequence::Redo);
    redoKeys << QKeySequence("Ctrl+Y") << QKeySequence("Ctrl+Shift+Z");
    QList<QKeySequence> undoKeys = QKeySequence::keyBindings(QKeySequence::Undo);
    undoKeys << QKeySequence("Ctrl+Z");
    for (const QKeySequence &undo : undoKeys)
        for (const QKeySequence &redo : redoKeys) {
            SCOPED_TRACE(qPrintable(undo.toString() + " then " + redo.toString()));
            QTest::keySequence(d.get(), undo);
            ASSERT_EQ(maskBytes(), before);
            EXPECT_TRUE(probe::find<QPushButton>(*d, "redoButton")->isEnabled());
            QTest::keySequence(d.get(), redo);
            EXPECT_EQ(maskBytes(), after);
            EXPECT_FALSE(probe::find<QPushButton>(*d, "redoButton")->isEnabled());
        }
}

// An undo snapshot that cannot be written (a folder stands where the file
// goes) is said once, not only logged. Undo still returns to the mask
// before the unsaved change, which cannot be redone; the next snapshot that
// can be written takes the free number, so Undo and Redo then walk the
// stored masks one by one, without a hole.
TEST_F(manualDeghostTest, anUndoSnapshotThatCannotBeWrittenIsSaidAndLeavesNoHole)
{
    resetMask();
    chooseTarget(p->photos[1].id);
    stroke(20, 30, 220, 30);
    const QByteArray one = maskBytes();
    const int index = p->ghostUndoIndex;
    ASSERT_TRUE(QDir().mkpath(undoFile(index + 1)));
    messages.clear();
    stroke(20, 80, 220, 80);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, styledMessageBox::Warning);
    EXPECT_TRUE(messages[0].text.contains("could not be saved for Undo")) << qPrintable(messages[0].text);
    stroke(20, 130, 220, 130);
    EXPECT_EQ(messages.size(), 1u) << "said once, not after every stroke";
    EXPECT_TRUE(probe::find<QPushButton>(*d, "undoButton")->isEnabled());

    probe::find<QPushButton>(*d, "undoButton")->click();
    EXPECT_EQ(maskBytes(), one) << "back to the last stored mask";
    EXPECT_EQ(p->ghostUndoIndex, index);
    EXPECT_FALSE(probe::find<QPushButton>(*d, "redoButton")->isEnabled()) << "the unsaved change cannot be redone";
    QTest::keyClick(d.get(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(maskBytes(), one);
    EXPECT_EQ(messages.size(), 1u) << "no read error for the missing snapshot";

    // The folder is gone: the next stroke is stored under the free number.
    ASSERT_TRUE(QDir(undoFile(index + 1)).removeRecursively());
    stroke(20, 150, 220, 150);
    const QByteArray four = maskBytes();
    EXPECT_EQ(p->ghostUndoIndex, index + 1);
    EXPECT_TRUE(QFileInfo(undoFile(index + 1)).isFile());
    probe::find<QPushButton>(*d, "undoButton")->click();
    EXPECT_EQ(maskBytes(), one);
    probe::find<QPushButton>(*d, "redoButton")->click();
    EXPECT_EQ(maskBytes(), four);
    EXPECT_EQ(messages.size(), 1u);
}

// The Undo snapshot's warning names what stood in its way: a shortage of
// memory, or the file that cannot be written and why. Said once while it
// lasts; with the cause gone the next stroke is stored, and a later failure
// is said again with its own cause.
TEST_F(manualDeghostTest, anUndoSnapshotThatFailsNamesMemoryOrTheFile)
{
    resetMask();
    chooseTarget(p->photos[1].id);
    stroke(20, 30, 220, 30);
    struct row_t {
        const char *name;
        bool memory;          // else a folder stands in the snapshot's place
        const char *named;
        const char *notNamed;
    };
    const row_t rows[] = {
        {"memory", true, "Not enough memory!", "cannot be written"},
        {"a folder in the way", false, "cannot be written", "memory"},
        {"memory again", true, "Not enough memory!", "cannot be written"},
    };
    int y = 45;   // each row paints where nothing was painted yet
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.name);
        const int index = p->ghostUndoIndex;
        const QByteArray before = maskBytes();
        messages.clear();
        if (r.memory) {
            // Every large request of the stroke refused: the snapshot's
            // compression buffer among them.
            simulateResourceShortage(resourceKind_t::memory, 1, true);
        } else {
            ASSERT_TRUE(QDir().mkpath(undoFile(index + 1)));
        }
        stroke(20, y, 220, y);
        stroke(20, y + 10, 220, y + 10);
        simulateResourceShortage(resourceKind_t::memory, 0);
        EXPECT_NE(maskBytes(), before) << "the strokes are painted";
        QStringList undoWarnings;
        for (const message_t &m : messages)
            if (m.kind == styledMessageBox::Warning && m.text.contains("could not be saved for Undo"))
                undoWarnings << m.text;
        ASSERT_EQ(undoWarnings.size(), 1) << "said once: " << qPrintable(undoWarnings.join(" | "));
        EXPECT_TRUE(undoWarnings[0].contains(r.named)) << qPrintable(undoWarnings[0]);
        EXPECT_FALSE(undoWarnings[0].contains(r.notNamed)) << qPrintable(undoWarnings[0]);
        if (!r.memory) {
            ASSERT_TRUE(QDir(undoFile(index + 1)).removeRecursively());
        }
        // The cause gone: the next stroke is stored, without a word.
        messages.clear();
        stroke(20, y + 20, 220, y + 20);
        y += 40;
        EXPECT_TRUE(messages.empty()) << qPrintable(messages.empty() ? QString() : messages[0].text);
        EXPECT_EQ(p->ghostUndoIndex, index + 1);
        EXPECT_TRUE(QFileInfo(undoFile(index + 1)).isFile());
    }
}

// Undo steps belong to the photos they were made on: shown again for the
// same photos the chain is kept; once the photos changed (one removed) the
// old snapshots are gone and Undo has nothing to go back to.
// A photo left out of the merge (unticked) after regions were painted with
// it: the dialog opens with those regions given to a photo of the merge, and
// neither Undo, Redo nor a mask file saved before brings the left-out
// photo's label back (no photo of the merge answers to it: those regions
// showed uncovered and were merged with their ghosts).
TEST_F(manualDeghostTest, undoRedoAndLoadGiveNoRegionToAPhotoLeftOut)
{
    resetMask();
    chooseTarget(p->photos[2].id);
    stroke(20, 30, 220, 30);
    const QString dir = testSupport::freshDir("leftOut");
    dialogAnswer = QStringList{dir + "/strokes"};
    probe::find<QPushButton>(*d, "saveButton")->click();
    ASSERT_TRUE(QFile::exists(dir + "/strokes.lmmx"));
    stroke(20, 80, 220, 80);
    d->hide();
    p->photos[2].included = 0;
    showDialog();
    const auto leftOut = [&] { return std::count(mask(), mask() + W * H, uint8_t(valueOf(2))); };
    const auto covered = [&](int x, int y) { return at(x, y) == valueOf(0) || at(x, y) == valueOf(1); };
    ASSERT_EQ(leftOut(), 0) << "as opened";
    ASSERT_TRUE(covered(120, 30));
    const char *const buttons[] = {"undoButton", "redoButton", "loadButton"};
    dialogAnswer = QStringList{dir + "/strokes.lmmx"};
    for (const char *button : buttons) {
        SCOPED_TRACE(button);
        ASSERT_TRUE(probe::find<QPushButton>(*d, button)->isEnabled());
        probe::find<QPushButton>(*d, button)->click();
        EXPECT_EQ(leftOut(), 0);
        EXPECT_TRUE(covered(120, 30)) << "the painted region stays covered by a photo of the merge";
    }
}

// An undo step made while a photo now left out of the merge was in it: its
// regions go to a photo of the merge as it is read back. When the memory
// for that (the mask's copy, a region's fill) is refused, the dialog says
// "Not enough memory!" rather than leaving the regions to a photo the merge
// does not take without a word; the next step read with the memory back
// gives them to a photo of the merge.
TEST_F(manualDeghostTest, regionsOfAPhotoLeftOutShortOfMemoryAreSaid)
{
    resetMask();
    chooseTarget(p->photos[2].id);
    stroke(20, 30, 220, 30);
    stroke(20, 80, 220, 80);
    d->hide();
    p->photos[2].included = 0;
    showDialog();
    const auto leftOut = [&] { return std::count(mask(), mask() + W * H, uint8_t(valueOf(2))); };
    ASSERT_EQ(leftOut(), 0) << "as opened";
    QPushButton *undo = probe::find<QPushButton>(*d, "undoButton");
    QPushButton *redo = probe::find<QPushButton>(*d, "redoButton");
    // The step's buffer and the snapshot's two reads come first (a refused
    // read is memory too, not a damaged file), then the relabelling's.
    for (const int refused : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(refused);
        ASSERT_TRUE(undo->isEnabled());
        messages.clear();
        simulateResourceShortage(resourceKind_t::memory, refused, false);
        undo->click();
        simulateResourceShortage(resourceKind_t::memory, 0);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, styledMessageBox::Error);
        EXPECT_EQ(messages[0].text, "Not enough memory!");
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor is left";
        messages.clear();
        redo->click();
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(leftOut(), 0) << "the second time";
    }
    undo->click();
    EXPECT_EQ(leftOut(), 0);
    EXPECT_GT(std::count(mask(), mask() + W * H, uint8_t(0)), 0);
    EXPECT_TRUE(at(120, 30) == valueOf(0) || at(120, 30) == valueOf(1)) << "the stroke goes to a photo of the merge";
}

// Undo, Redo and Load of a mask painted while a photo now left out was in
// the merge, with no memory for giving its regions to the merge's photos:
// the command is refused as a whole. It used to keep the mask as read (the
// regions still labelled for the photo left out, shown uncovered and merged
// with their ghosts) and to move the undo index on. Now the mask on show,
// the undo index, the snapshot files and the buttons are as before the
// command, "Not enough memory!" is said, and the same command works once the
// memory is back.
TEST_F(manualDeghostTest, aRefusedUndoRedoOrLoadLeavesTheDialogAsItWas)
{
    resetMask();
    chooseTarget(p->photos[2].id);
    stroke(20, 30, 220, 30);
    const QString dir = testSupport::freshDir("refusedRelabel");
    dialogAnswer = QStringList{dir + "/strokes"};
    probe::find<QPushButton>(*d, "saveButton")->click();
    ASSERT_TRUE(QFile::exists(dir + "/strokes.lmmx"));
    stroke(20, 80, 220, 80);
    stroke(20, 130, 220, 130);
    d->hide();
    p->photos[2].included = 0;
    showDialog();
    const auto leftOut = [&] { return std::count(mask(), mask() + W * H, uint8_t(valueOf(2))); };
    ASSERT_EQ(leftOut(), 0) << "as opened";
    dialogAnswer = QStringList{dir + "/strokes.lmmx"};

    struct state_t {
        QByteArray mask, overlay;
        int index;
        QMap<QString, QByteArray> steps;
        bool undo, redo;
        bool operator==(const state_t &o) const
        {
            return mask == o.mask && overlay == o.overlay && index == o.index && steps == o.steps &&
                   undo == o.undo && redo == o.redo;
        }
    };
    const auto state = [&] {
        state_t s;
        s.mask = maskBytes();
        s.overlay = QByteArray(static_cast<const char *>(d->overlay.levels[0].data), W * H * 4);
        s.index = p->ghostUndoIndex;
        for (const QString &name : QDir(p->sessionPath).entryList({"ghostMaskUndo_*"}, QDir::Files))
            s.steps[name] = testSupport::readFile(p->sessionPath + "/" + name);
        s.undo = probe::find<QPushButton>(*d, "undoButton")->isEnabled();
        s.redo = probe::find<QPushButton>(*d, "redoButton")->isEnabled();
        return s;
    };
    const struct {
        const char *button;
        int indexMove; // of the command that works
    } commands[] = {{"undoButton", -1}, {"undoButton", -1}, {"redoButton", 1}, {"loadButton", 1}};
    for (const auto &c : commands) {
        SCOPED_TRACE(c.button);
        QPushButton *button = probe::find<QPushButton>(*d, c.button);
        ASSERT_TRUE(button->isEnabled());
        const state_t before = state();
        messages.clear();
        {
            testSupport::environmentScope refused("LUMIDRA_SIMULATE_SHORTAGE", "memory@ghostRelabel");
            button->click();
        }
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, styledMessageBox::Error);
        EXPECT_EQ(messages[0].text, "Not enough memory!");
        EXPECT_EQ(leftOut(), 0) << "no region is left to the photo left out";
        EXPECT_TRUE(state() == before) << "the dialog is as before the command";
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor is left";
        // With the memory back the same command works.
        messages.clear();
        button->click();
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(p->ghostUndoIndex, before.index + c.indexMove);
        EXPECT_EQ(leftOut(), 0);
        EXPECT_TRUE(at(120, 30) == valueOf(0) || at(120, 30) == valueOf(1))
            << "the stroke goes to a photo of the merge";
    }
}

// The dialog opened on a mask with regions of a photo left out since, with
// no memory to give them to the merge's photos: it says so and closes as
// Cancel does, leaving the mask, the undo index and the snapshots as they
// were; the next opening, with the memory there, gives the regions to the
// merge's photos.
TEST_F(manualDeghostTest, anOpeningRefusedForTheRelabellingLeavesAllAndTheNextOneWorks)
{
    resetMask();
    chooseTarget(p->photos[2].id);
    stroke(20, 30, 220, 30);
    d->hide();
    p->photos[2].included = 0;
    const QByteArray kept = maskBytes();
    const int index = p->ghostUndoIndex;
    const auto steps = [&] {
        QMap<QString, QByteArray> s;
        for (const QString &name : QDir(p->sessionPath).entryList({"ghostMaskUndo_*"}, QDir::Files))
            s[name] = testSupport::readFile(p->sessionPath + "/" + name);
        return s;
    };
    const QMap<QString, QByteArray> keptSteps = steps();
    messages.clear();
    {
        testSupport::environmentScope refused("LUMIDRA_SIMULATE_SHORTAGE", "memory@ghostRelabel");
        d->show();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !d->isVisible(); }, 120000));
    }
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Not enough memory!");
    EXPECT_FALSE(d->isInitialized());
    EXPECT_EQ(maskBytes(), kept);
    EXPECT_EQ(p->ghostUndoIndex, index);
    EXPECT_TRUE(steps() == keptSteps);
    messages.clear();
    showDialog();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(std::count(mask(), mask() + W * H, uint8_t(valueOf(2))), 0);
    EXPECT_TRUE(at(120, 30) == valueOf(0) || at(120, 30) == valueOf(1)) << "the stroke goes to a photo of the merge";
    EXPECT_EQ(p->ghostUndoIndex, index);
    EXPECT_TRUE(probe::find<QPushButton>(*d, "undoButton")->isEnabled());
}

// A photo with painted regions is left out of the merge: the dialog opens
// with those regions given to the merge's photos, while the undo step keeps
// them for the photo. However that opening ends (Cancel, Apply, or after an
// Undo and a Redo back to the same step) the project keeps that mask, its
// undo index and its step files, and opening again with the photo still left
// out shows the same mask. With the photo ticked again the next opening shows
// the step as painted, the mask Undo gives back after a stroke on it. (The
// opening kept the relabelled mask, so the regions were lost to the photo
// and the first Undo brought back a mask the dialog had not shown.)
TEST_F(manualDeghostTest, aStepRelabelledForAPhotoLeftOutComesBackWithThePhoto)
{
    resetMask();
    chooseTarget(p->photos[2].id);
    stroke(20, 30, 220, 30);
    d->hide();
    const auto click = [this](const char *button) { probe::find<QPushButton>(*d, button)->click(); };
    const auto steps = [&] {
        QMap<QString, QByteArray> s;
        for (const QString &name : QDir(p->sessionPath).entryList({"ghostMaskUndo_*"}, QDir::Files))
            s[name] = testSupport::readFile(p->sessionPath + "/" + name);
        return s;
    };
    const struct {
        const char *what;
        std::vector<const char *> buttons; // the last closes the dialog
    } endings[] = {
        {"Cancel", {"cancelButton"}},
        {"Apply", {"applyButton"}},
        {"Undo and Redo, then Cancel", {"undoButton", "redoButton", "cancelButton"}},
    };
    for (const auto &e : endings) {
        SCOPED_TRACE(e.what);
        const QByteArray painted = maskBytes();
        ASSERT_GT(std::count(mask(), mask() + W * H, uint8_t(valueOf(2))), 0);
        const int index = p->ghostUndoIndex;
        const QMap<QString, QByteArray> paintedSteps = steps();

        p->photos[2].included = 0;
        showDialog();
        const QByteArray relabelled = maskBytes();
        ASSERT_EQ(std::count(mask(), mask() + W * H, uint8_t(valueOf(2))), 0) << "as opened";
        for (const char *button : e.buttons)
            click(button);
        ASSERT_FALSE(d->isVisible());
        EXPECT_EQ(maskBytes(), relabelled) << "the mask stays in the project";
        EXPECT_EQ(p->ghostUndoIndex, index);
        EXPECT_TRUE(steps() == paintedSteps) << "the step files are as they were";

        showDialog();
        EXPECT_EQ(maskBytes(), relabelled) << "opened again, the photo still left out";
        EXPECT_EQ(p->ghostUndoIndex, index);
        d->hide();

        p->photos[2].included = 1;
        showDialog();
        EXPECT_EQ(maskBytes(), painted) << "the step as painted, its photo in the merge again";
        EXPECT_EQ(p->ghostUndoIndex, index);
        EXPECT_TRUE(steps() == paintedSteps);
        const QByteArray shown = maskBytes();
        chooseTarget(p->photos[1].id);
        stroke(20, 100, 220, 100);
        ASSERT_NE(maskBytes(), shown);
        QTest::keyClick(d.get(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(maskBytes(), shown) << "Undo gives back the mask shown before the stroke";
        d->hide();
    }
}

// The dialog's own Save with a photo left out keeps that photo's regions in
// the file, as a project file keeps them; Load of such a file shows them
// given to the merge's photos and keeps them in its undo step, so that a
// second Save, or the photo ticked again, has them back. (The file held the
// mask on show, relabelled, and the regions were lost to the photo.)
TEST_F(manualDeghostTest, aMaskFileKeepsTheRegionsOfAPhotoLeftOut)
{
    resetMask();
    chooseTarget(p->photos[2].id);
    stroke(20, 30, 220, 30);
    d->hide();
    const QByteArray painted = maskBytes();
    p->photos[2].included = 0;
    showDialog();
    const QByteArray relabelled = maskBytes();
    ASSERT_EQ(std::count(mask(), mask() + W * H, uint8_t(valueOf(2))), 0) << "as opened";
    const auto fileMask = [this](const QString &path) {
        QByteArray labels;
        QString why;
        EXPECT_TRUE(readGhostMaskFile(*p, path, labels, why)) << why.toStdString();
        return labels;
    };
    const QString dir = testSupport::freshDir("leftOutFiles");
    for (int round = 1; round <= 2; round++) {
        SCOPED_TRACE(round);
        const QString file = dir + QString("/round%1.lmmx").arg(round);
        dialogAnswer = QStringList{file};
        messages.clear();
        probe::find<QPushButton>(*d, "saveButton")->click();
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(fileMask(file), painted) << "the photo left out keeps its regions in the file";
        EXPECT_EQ(maskBytes(), relabelled) << "the mask on show is as it was";

        resetMask();
        const int index = p->ghostUndoIndex;
        messages.clear();
        probe::find<QPushButton>(*d, "loadButton")->click();
        EXPECT_TRUE(messages.empty());
        EXPECT_EQ(maskBytes(), relabelled) << "loaded, the regions go to the merge's photos";
        EXPECT_EQ(p->ghostUndoIndex, index + 1) << "a load is one undo step";
    }
    // Undo and Redo walk over the loaded step as over any other.
    QTest::keyClick(d.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(d->isEmpty());
    QTest::keyClick(d.get(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(maskBytes(), relabelled);
    d->hide();

    p->photos[2].included = 1;
    showDialog();
    EXPECT_EQ(maskBytes(), painted) << "the loaded file's regions, the photo in the merge again";
    const QString again = dir + "/ticked.lmmx";
    dialogAnswer = QStringList{again};
    probe::find<QPushButton>(*d, "saveButton")->click();
    EXPECT_EQ(fileMask(again), painted);
}

// A mask without undo steps (as a project file brings it) that gives
// regions to a photo since left out: the first opening shows them given to
// the merge's photos, and keeps the mask as it came as the first step. A
// second opening with the photo still left out shows the same; with the
// photo ticked again the regions are its own, and Undo after a stroke gives
// that mask back. (The first step held the mask relabelled, so the regions
// were lost to the photo once the dialog had opened.)
TEST_F(manualDeghostTest, aMaskWithoutStepsKeepsTheRegionsOfAPhotoLeftOut)
{
    resetMask();
    chooseTarget(p->photos[2].id);
    stroke(20, 30, 220, 30);
    d->hide();
    const QByteArray painted = maskBytes();
    d->startAfresh();
    ASSERT_EQ(p->ghostUndoIndex, 0);
    ASSERT_FALSE(QFile::exists(undoFile(1)));

    p->photos[2].included = 0;
    showDialog();
    const QByteArray relabelled = maskBytes();
    ASSERT_EQ(std::count(mask(), mask() + W * H, uint8_t(valueOf(2))), 0) << "as opened";
    ASSERT_NE(at(120, 30), 0) << "the stroke stays covered";
    EXPECT_EQ(p->ghostUndoIndex, 1);
    EXPECT_FALSE(probe::find<QPushButton>(*d, "undoButton")->isEnabled());
    EXPECT_FALSE(probe::find<QPushButton>(*d, "redoButton")->isEnabled());
    // A stroke and its Undo come back to the mask as opened.
    chooseTarget(p->photos[1].id);
    stroke(20, 100, 220, 100);
    EXPECT_EQ(p->ghostUndoIndex, 2);
    QTest::keyClick(d.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(maskBytes(), relabelled) << "Undo gives back the mask as opened";
    EXPECT_EQ(p->ghostUndoIndex, 1);
    QTest::mouseClick(probe::find<QPushButton>(*d, "cancelButton"), Qt::LeftButton);
    ASSERT_FALSE(d->isVisible());
    EXPECT_EQ(maskBytes(), relabelled);

    showDialog();
    EXPECT_EQ(maskBytes(), relabelled) << "opened again, the photo still left out";
    d->hide();

    p->photos[2].included = 1;
    showDialog();
    EXPECT_EQ(maskBytes(), painted) << "the mask as it came, its photo in the merge again";
    EXPECT_EQ(p->ghostUndoIndex, 1);
    d->hide();

    // A mask of the merge's photos only is the first step as before.
    d->startAfresh();
    showDialog();
    EXPECT_EQ(maskBytes(), painted);
    EXPECT_EQ(p->ghostUndoIndex, 1);
    EXPECT_TRUE(QFile::exists(undoFile(1)));
}

// The window turns or mirrors the photos between two openings, the mask
// and its step files with them. A mask that the photo left out had its
// regions taken from, left as it was, gives them back on the opening with
// the photo ticked again, in their new place, whether the photo is ticked
// before or after the transform. A mask changed by hand in between, or a
// transform the dialog was not told of beforehand, is taken as it is: no
// step is read over it. (The note of the relabelled step went with the
// transform, so the regions stayed with the merge's photos for good.)
TEST_F(manualDeghostTest, regionsOfAPhotoLeftOutComeBackAfterATurnOrMirror)
{
    const auto flipped = [](const QByteArray &m, bool vertical) {
        QByteArray out(m.size(), 0);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                out[y * W + x] = m[(vertical ? H - 1 - y : y) * W + (W - 1 - x)];
        return out;
    };
    const struct {
        const char *what;
        int mode; // 1 a half turn, 3 a horizontal mirror
        bool tickedBeforeTransform;
        bool editedBeforeTransform;
        bool announced;
        bool comesBack;
    } cases[] = {
        {"mirror, ticked after", 3, false, false, true, true},
        {"half turn, ticked before", 1, true, false, true, true},
        {"mask edited before the mirror", 3, false, true, true, false},
        {"a mirror not announced", 3, false, false, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        d->hide();
        p->photos[2].included = 1;
        showDialog();
        resetMask();
        chooseTarget(p->photos[2].id);
        stroke(20, 30, 220, 30);
        const QByteArray painted = maskBytes();
        const int index = p->ghostUndoIndex;
        d->hide();

        p->photos[2].included = 0;
        showDialog();
        ASSERT_EQ(std::count(mask(), mask() + W * H, uint8_t(valueOf(2))), 0);
        QTest::mouseClick(probe::find<QPushButton>(*d, "cancelButton"), Qt::LeftButton);
        ASSERT_FALSE(d->isVisible());
        if (c.editedBeforeTransform)
            mask()[5 * W + 5] = uint8_t(valueOf(0) == mask()[5 * W + 5] ? valueOf(1) : valueOf(0));
        const QByteArray left = maskBytes();
        if (c.tickedBeforeTransform)
            p->photos[2].included = 1;

        if (c.announced)
            d->photosAboutToTransform();
        ASSERT_TRUE(p->transformImage(c.mode, 0, 0, 0, 0, 0, 0, 0, 0));
        d->photosTransformed();
        ASSERT_EQ(maskBytes(), flipped(left, c.mode == 1));
        EXPECT_EQ(p->ghostUndoIndex, index);

        p->photos[2].included = 1;
        showDialog();
        if (c.comesBack)
            EXPECT_EQ(maskBytes(), flipped(painted, c.mode == 1)) << "the step as painted, turned with the photos";
        else
            EXPECT_EQ(maskBytes(), flipped(left, c.mode == 1)) << "the mask as it was left";
        EXPECT_EQ(p->ghostUndoIndex, index);
    }
}

// Shift+click picks the target from the mask among the photos of the merge
// only. A label of a photo left out (the dialog gives such regions to the
// merge's photos whenever a mask comes in; this one is put there by hand)
// picks the Eraser and names no photo under the pointer: it used to select
// the hidden row of the photo left out, and the strokes after it painted
// regions the merge does not take from any photo.
TEST_F(manualDeghostTest, theShiftClickPickerTakesNoPhotoLeftOut)
{
    d->hide();
    p->photos[2].included = 0;
    showDialog();
    QLabel *name = probe::find<QLabel>(*d, "nameLabel");
    const struct {
        const char *what;
        int photo; // whose label is under the pointer, -1 none
        int picked;
        bool named;
    } cases[] = {
        {"a photo left out", 2, GHOST_TARGET_ERASER, false},
        {"a photo of the merge", 0, p->photos[0].id, true},
        {"no photo", -1, GHOST_TARGET_ERASER, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        for (int y = 50; y < 60; y++)
            for (int x = 100; x < 120; x++)
                mask()[y * W + x] = uint8_t(c.photo >= 0 ? valueOf(c.photo) : 0);
        chooseTarget(p->photos[1].id);
        move(pointOf(110, 55), Qt::NoModifier);
        EXPECT_EQ(name->isVisible(), c.named);
        click(110, 55, Qt::ShiftModifier);
        EXPECT_EQ(selectedTarget(), c.picked);
        stroke(20, 140, 220, 140);
        EXPECT_NE(at(120, 140), valueOf(2)) << "no stroke for the photo left out";
    }
}

TEST_F(manualDeghostTest, undoStepsOfOtherPhotosAreDropped)
{
    chooseTarget(p->photos[1].id);
    stroke(20, 30, 220, 30);
    stroke(20, 80, 220, 80);
    const int index = p->ghostUndoIndex;
    ASSERT_GE(index, 2);
    d->hide();
    showDialog();
    EXPECT_EQ(p->ghostUndoIndex, index);
    EXPECT_TRUE(probe::find<QPushButton>(*d, "undoButton")->isEnabled()) << "the same photos keep their steps";

    d->hide();
    ASSERT_TRUE(p->removePhoto(p->photos[2].id));
    showDialog();
    // As opened (the removed photo's regions went to a photo still there).
    const QByteArray mask = maskBytes();
    EXPECT_FALSE(probe::find<QPushButton>(*d, "undoButton")->isEnabled());
    EXPECT_FALSE(probe::find<QPushButton>(*d, "redoButton")->isEnabled());
    EXPECT_LE(p->ghostUndoIndex, 1);
    for (int k = 2; k <= index; ++k)
        EXPECT_FALSE(QFile::exists(undoFile(k))) << k;
    QTest::keyClick(d.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(maskBytes(), mask) << "nothing of the old photos comes back";
}

// The dialog opens without undo steps on a mask it did not make itself (the
// mask of a project read from its file, or kept while the photos changed):
// that mask is the first step, so the first stroke on it can be undone and
// redone like every other.
TEST_F(manualDeghostTest, theFirstStrokeOnAMaskTheDialogOpenedWithCanBeUndone)
{
    const struct {
        const char *what;
        std::function<bool()> change;
        int row; // of the stroke on the opened mask
    } openings[] = {
        {"a new project's mask", [this] {
             d->startAfresh();
             return true;
         }, 30},
        {"a photo removed", [this] { return p->removePhoto(p->photos[2].id); }, 60},
    };
    for (const auto &o : openings) {
        SCOPED_TRACE(o.what);
        chooseTarget(p->photos[1].id);
        stroke(20, o.row + 60, 220, o.row + 60);
        d->hide();
        ASSERT_TRUE(o.change());
        showDialog();
        ASSERT_FALSE(d->isEmpty());
        const QByteArray opened = maskBytes();
        chooseTarget(p->photos[0].id);
        stroke(20, o.row, 220, o.row);
        const QByteArray stroked = maskBytes();
        ASSERT_NE(stroked, opened);
        EXPECT_TRUE(probe::find<QPushButton>(*d, "undoButton")->isEnabled());
        QTest::keyClick(d.get(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(maskBytes(), opened);
        EXPECT_FALSE(probe::find<QPushButton>(*d, "undoButton")->isEnabled()) << "nothing before the opening";
        QTest::keyClick(d.get(), Qt::Key_Y, Qt::ControlModifier);
        EXPECT_EQ(maskBytes(), stroked);
    }
}

// Smoothness and "Repair over and underexposed" change the merge, not the
// mask: they are no undo step of the mask. Undo after one of them takes the
// last stroke back (it used to go back to the same mask and seem to do
// nothing), and Redo brings the stroke again.
TEST_F(manualDeghostTest, undoAfterAMergeOptionTakesTheLastStrokeBack)
{
    const struct {
        const char *what;
        std::function<void()> change;
    } changes[] = {
        {"smoothness", [this] {
             slider *s = probe::find<slider>(*d, "smoothnessSlider");
             s->setValue(s->value() == 5 ? 6 : 5);
         }},
        {"repair", [this] { probe::find<QCheckBox>(*d, "repairCheck")->click(); }},
    };
    resetMask();
    chooseTarget(p->photos[1].id);
    for (const auto &c : changes) {
        SCOPED_TRACE(c.what);
        const QByteArray before = maskBytes();
        stroke(20, 30, 220, 30);
        const QByteArray stroked = maskBytes();
        ASSERT_NE(stroked, before);
        c.change();
        EXPECT_EQ(maskBytes(), stroked);
        QTest::keyClick(d.get(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(maskBytes(), before);
        QTest::keyClick(d.get(), Qt::Key_Y, Qt::ControlModifier);
        EXPECT_EQ(maskBytes(), stroked);
        chooseTarget(p->photos[c.what[0] == 's' ? 0 : 2].id);
    }
}

// The tones are matched on the dialog's job, not on the screen's thread:
// while the matching runs the dialog shows its work (progress, Break, the
// busy cursor) and takes no mask work; Break stops the matching and leaves
// a dialog to work in, whose merge takes the photos' own tones; Cancel
// meanwhile closes the dialog with the work ended and the break flag
// cleared. The matching is held at its start until it is asked to stop.
TEST_F(manualDeghostTest, toneMatchingRunsOnTheDialogsJob)
{
    std::atomic<bool> held{false};
    manualDeghost::setToneMatchingHook([&held](const std::atomic<bool> &stop) {
        held = true;
        while (!stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    struct unhook_t {
        ~unhook_t() { manualDeghost::setToneMatchingHook(nullptr); }
    } unhook;
    for (const char *stopper : {"breakButton", "cancelButton"}) {
        SCOPED_TRACE(stopper);
        d->hide();
        held = false;
        d->show();
        ASSERT_TRUE(QTest::qWaitFor([&held] { return held.load(); }, 120000));
        EXPECT_FALSE(d->isInitialized());
        QWidget *bar = probe::find<QWidget>(*d, "workBar");
        QPushButton *breakButton = probe::find<QPushButton>(*d, "breakButton");
        QPushButton *apply = probe::find<QPushButton>(*d, "applyButton");
        ASSERT_TRUE(bar && breakButton && apply);
        EXPECT_TRUE(bar->isVisible());
        EXPECT_TRUE(breakButton->isVisible() && breakButton->isEnabled());
        EXPECT_FALSE(apply->isEnabled());
        EXPECT_FALSE(probe::find<QPushButton>(*d, "resetButton")->isEnabled()) << "no mask work meanwhile";
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);

        QTest::mouseClick(probe::find<QPushButton>(*d, stopper), Qt::LeftButton);
        if (QString(stopper) == "breakButton") {
            ASSERT_TRUE(waitUntilInitialized());
            EXPECT_TRUE(d->isVisible());
            EXPECT_FALSE(d->tonesMatched());
            EXPECT_FALSE(bar->isVisible());
            EXPECT_TRUE(apply->isEnabled());
            EXPECT_TRUE(probe::find<QPushButton>(*d, "resetButton")->isEnabled());
        } else {
            EXPECT_FALSE(d->isVisible());
            EXPECT_FALSE(hdrBreakFlag.load()) << "cleared as the dialog closes";
            ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::overrideCursor() == nullptr; }, 120000));
            EXPECT_FALSE(d->isInitialized());
        }
        EXPECT_FALSE(hdrBreakFlag.load());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    // Unheld, the next showing matches the tones again.
    manualDeghost::setToneMatchingHook(nullptr);
    showDialog();
    EXPECT_TRUE(d->tonesMatched());
    EXPECT_FALSE(probe::find<QWidget>(*d, "workBar")->isVisible());
}

// The photos' tones matched to the merge without masks when memory (or the
// thread for the work) is refused: the dialog says "Not enough memory!" and
// closes as Cancel closes it, instead of opening on a merge of the photos'
// own tones that the photographer would take for the real one; the mask and
// its undo steps are as they were. The next showing, with the memory back,
// matches the tones as the first one did.
TEST_F(manualDeghostTest, toneMatchingShortOfMemorySaysSoAndTheNextShowingMatches)
{
    ASSERT_TRUE(d->tonesMatched());
    const auto tablesNow = [this] {
        QByteArray all;
        for (const photoInfo_t &ph : p->photos)
            for (const double *t : ph.workTables)
                all.append(reinterpret_cast<const char *>(t), PHOTO_WORK_TABLE_BYTES);
        return all;
    };
    const auto errors = [this] {
        QStringList texts;
        for (const message_t &m : messages)
            if (m.kind == styledMessageBox::Error)
                texts << m.text;
        return texts.join(" | ").toStdString();
    };
    // A painted mask, and the tables a showing on it matches (the matching
    // leaves the labelled pixels out).
    chooseTarget(p->photos[1].id);
    stroke(20, 20, 220, 20);
    const QByteArray painted = maskBytes();
    const int undoIndex = p->ghostUndoIndex;
    d->hide();
    showDialog();
    ASSERT_TRUE(d->tonesMatched());
    const QByteArray tables = tablesNow();
    struct unhook_t {
        ~unhook_t()
        {
            manualDeghost::setToneMatchingHook(nullptr);
            simulateResourceShortage(resourceKind_t::memory, 0);
            simulateResourceShortage(resourceKind_t::job, 0);
        }
    } unhook;
    const struct {
        const char *name;
        bool noThread; // else no memory once the matching runs
    } rows[] = {{"no thread for the matching", true}, {"no memory for the matching", false}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        d->hide();
        messages.clear();
        if (r.noThread)
            simulateResourceShortage(resourceKind_t::job, 1, false);
        else
            manualDeghost::setToneMatchingHook([](const std::atomic<bool> &) {
                simulateResourceShortage(resourceKind_t::memory, 1, true);
            });
        d->show();
        ASSERT_TRUE(QTest::qWaitFor([this] { return !d->isVisible(); }, 120000)) << "the dialog stays open";
        simulateResourceShortage(resourceKind_t::memory, 0);
        simulateResourceShortage(resourceKind_t::job, 0);
        manualDeghost::setToneMatchingHook(nullptr);
        EXPECT_EQ(errors(), "Not enough memory!");
        EXPECT_EQ(d->result(), QDialog::Rejected);
        EXPECT_FALSE(d->isInitialized());
        EXPECT_FALSE(d->tonesMatched());
        EXPECT_TRUE(maskBytes() == painted) << "the mask was touched";
        EXPECT_EQ(p->ghostUndoIndex, undoIndex);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor is left";

        messages.clear();
        showDialog();
        EXPECT_EQ(errors(), "");
        EXPECT_TRUE(d->isVisible());
        EXPECT_TRUE(d->tonesMatched());
        EXPECT_TRUE(tablesNow() == tables) << "the second time";
        EXPECT_TRUE(maskBytes() == painted);
        EXPECT_EQ(p->ghostUndoIndex, undoIndex);
    }
}

// A bucket fill whose work memory is refused says so and leaves the mask
// and its undo steps as they were (not part of the region painted, no step
// that changes nothing); the same click with the memory back fills the
// whole region.
TEST_F(manualDeghostTest, aBucketFillShortOfMemorySaysSoAndKeepsTheMask)
{
    resetMask();
    chooseTarget(p->photos[0].id);
    stroke(30, 40, 100, 40);
    QTest::keyClick(d.get(), Qt::Key_G);
    ASSERT_TRUE(probe::find<QPushButton>(*d, "bucketButton")->isChecked());
    chooseTarget(p->photos[2].id);
    const QByteArray before = maskBytes();
    const int undoIndex = p->ghostUndoIndex;
    for (const int refused : {1, 2}) {
        SCOPED_TRACE(refused);
        messages.clear();
        simulateResourceShortage(resourceKind_t::memory, refused, true);
        click(60, 40);
        simulateResourceShortage(resourceKind_t::memory, 0);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, styledMessageBox::Error);
        EXPECT_EQ(messages[0].text, "Not enough memory!");
        EXPECT_TRUE(maskBytes() == before) << "the mask was touched";
        EXPECT_EQ(p->ghostUndoIndex, undoIndex);
    }
    messages.clear();
    click(60, 40);
    EXPECT_TRUE(messages.empty());
    for (int k = 0; k < W * H; k++)
        ASSERT_EQ(mask()[k], before[k] ? valueOf(2) : 0) << k;
    EXPECT_EQ(p->ghostUndoIndex, undoIndex + 1);
}

// While the tones are matched the tool buttons are disabled, and so are
// their keys: "G" and "B" leave the tool the view paints with and the
// checked button as they were; once the dialog is ready the keys choose the
// tool again. Focus on Cancel, the one button that answers meanwhile.
TEST_F(manualDeghostTest, theToolKeysWaitWhileTheTonesAreMatched)
{
    std::atomic<bool> held{false};
    manualDeghost::setToneMatchingHook([&held](const std::atomic<bool> &stop) {
        held = true;
        while (!stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    struct unhook_t {
        ~unhook_t() { manualDeghost::setToneMatchingHook(nullptr); }
    } unhook;
    const struct {
        Qt::Key key;
        const char *chosen, *kept;
        int chosenTool, keptTool;
    } keys[] = {{Qt::Key_G, "bucketButton", "brushButton", ghostRemovalArea::toolBucket, ghostRemovalArea::toolBrush},
                {Qt::Key_B, "brushButton", "bucketButton", ghostRemovalArea::toolBrush, ghostRemovalArea::toolBucket}};
    for (const auto &k : keys) {
        SCOPED_TRACE(k.chosen);
        QPushButton *chosen = probe::find<QPushButton>(*d, k.chosen);
        QPushButton *kept = probe::find<QPushButton>(*d, k.kept);
        QTest::mouseClick(kept, Qt::LeftButton);
        ASSERT_TRUE(kept->isChecked());
        ASSERT_EQ(area()->tool, k.keptTool);
        d->hide();
        held = false;
        d->show();
        ASSERT_TRUE(QTest::qWaitFor([&held] { return held.load(); }, 120000));
        ASSERT_FALSE(chosen->isEnabled());
        // The dialog shown again is the active window, as on a desktop.
        QApplication::setActiveWindow(d.get());
        probe::find<QPushButton>(*d, "cancelButton")->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), probe::find<QPushButton>(*d, "cancelButton"));
        QTest::keyClick(d.get(), k.key);
        EXPECT_TRUE(kept->isChecked()) << "the key waits with the button";
        EXPECT_FALSE(chosen->isChecked());
        EXPECT_EQ(area()->tool, k.keptTool);
        QTest::mouseClick(probe::find<QPushButton>(*d, "breakButton"), Qt::LeftButton);
        ASSERT_TRUE(waitUntilInitialized());
        EXPECT_TRUE(kept->isChecked());
        EXPECT_EQ(area()->tool, k.keptTool);
        QTest::keyClick(d.get(), k.key);
        EXPECT_TRUE(chosen->isChecked()) << "ready, the key chooses";
        EXPECT_EQ(area()->tool, k.chosenTool);
    }
}

// The mask's undo steps are kept up to a number: past it each new step
// drops the oldest, the snapshot files stay that many, numbered from the
// first, and Undo walks back through the newest of them to the oldest kept
// (then stops), Redo forward again; a new showing takes the kept steps up.
TEST_F(manualDeghostTest, undoKeepsTheNewestStepsAndDropsTheOldest)
{
    resetMask();
    const int strokes = GHOST_UNDO_STEPS + 4;
    std::vector<QByteArray> after;
    for (int j = 0; j < strokes; j++) {
        if (j % 40 == 0)
            chooseTarget(p->photos[(j / 40) % 3].id);
        const int y = 8 + (j % 36) * 4, x = 10 + (j * 7) % 180;
        stroke(x, y, x + 40, y);
        after.push_back(maskBytes());
    }
    const QDir session(p->sessionPath);
    EXPECT_EQ(session.entryList({"ghostMaskUndo_*"}, QDir::Files).size(), GHOST_UNDO_STEPS);
    EXPECT_EQ(p->ghostUndoIndex, GHOST_UNDO_STEPS);
    EXPECT_TRUE(QFile::exists(undoFile(1)));
    QPushButton *undo = probe::find<QPushButton>(*d, "undoButton");
    QPushButton *redo = probe::find<QPushButton>(*d, "redoButton");
    const int oldestKept = strokes - GHOST_UNDO_STEPS;
    ASSERT_NE(after[size_t(oldestKept)], after[size_t(oldestKept - 1)]) << "the step dropped shows";
    for (int k = 1; k < GHOST_UNDO_STEPS; k++)
        undo->click();
    EXPECT_EQ(maskBytes(), after[size_t(oldestKept)]) << "back to the oldest step kept";
    EXPECT_FALSE(undo->isEnabled());
    QTest::keyClick(d.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(maskBytes(), after[size_t(oldestKept)]) << "no further";
    for (int k = 1; k < GHOST_UNDO_STEPS; k++)
        redo->click();
    EXPECT_EQ(maskBytes(), after.back());
    EXPECT_FALSE(redo->isEnabled());
    // At the limit a stroke after an Undo still drops the redo branch.
    undo->click();
    stroke(20, 150, 220, 150);
    EXPECT_FALSE(redo->isEnabled());
    EXPECT_EQ(p->ghostUndoIndex, GHOST_UNDO_STEPS);
    const QByteArray last = maskBytes();
    d->hide();
    showDialog();
    EXPECT_EQ(maskBytes(), last);
    undo->click();
    EXPECT_EQ(maskBytes(), after[size_t(strokes - 2)]) << "the kept steps after a new showing";
}

// A dialog destroyed while the tones are matched (its check box goes with
// the window) stops the matching and leaves no break behind: the next
// merge must not stop at once.
TEST_F(manualDeghostTest, aDialogDestroyedWhileTheTonesAreMatchedLeavesNoBreakBehind)
{
    std::atomic<bool> held{false};
    manualDeghost::setToneMatchingHook([&held](const std::atomic<bool> &stop) {
        held = true;
        while (!stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    struct unhook_t {
        ~unhook_t() { manualDeghost::setToneMatchingHook(nullptr); }
    } unhook;
    d->hide();
    d->show();
    ASSERT_TRUE(QTest::qWaitFor([&held] { return held.load(); }, 120000));
    d.reset();
    EXPECT_FALSE(hdrBreakFlag.load());
    hdrBreakFlag = false;
}

// Zoomed in with the keys on the zoom slider and scrolled, then the dialog
// is made larger and smaller again: the view keeps showing the part of the
// picture the bars stand at (the bars may have been held back by the new
// ranges). It drew the middle of the picture after a resize while the bars
// stayed where they were, and the next move of a bar jumped back.
TEST_F(manualDeghostTest, aResizeKeepsThePictureWhereTheBarsStand)
{
    auto *view = probe::find<ghostRemovalWorkspace>(*d, "view");
    zoomWidget *zoom = probe::find<zoomWidget>(*d, "zoom");
    myQSlider *zoomBar = zoom->zoomSlider();
    QTest::mouseClick(zoomBar, Qt::LeftButton, Qt::NoModifier, QPoint(1, zoomBar->height() / 2));
    QTest::keyClick(zoomBar, Qt::Key_End);
    QApplication::processEvents();
    ASSERT_DOUBLE_EQ(area()->scale, 4.0);
    QScrollBar *hBar = view->horizontalBar(), *vBar = view->verticalBar();
    ASSERT_GT(hBar->maximum(), 0) << "the picture scrolls at 400 %";
    ASSERT_GT(vBar->maximum(), 0) << "the picture scrolls at 400 %";
    hBar->setValue(hBar->maximum() / 3);
    vBar->setValue(vBar->minimum() / 3);
    QApplication::processEvents();
    // The image point in the middle of the view, and where the bars put it.
    auto middle = [this] {
        area()->repaint();
        int x = -1, y = -1;
        area()->mapToImage(QPoint(area()->width() / 2, area()->height() / 2), x, y);
        return QPoint(x, y);
    };
    auto barsPoint = [&] { return QPoint(W / 2 + hBar->value() / 4, H / 2 + vBar->value() / 4); };
    ASSERT_LE((middle() - barsPoint()).manhattanLength(), 2) << "before the resize";
    for (const QSize size : {QSize(1100, 760), QSize(1000, 700)}) {
        SCOPED_TRACE(size.width());
        d->resize(size);
        QApplication::processEvents();
        ASSERT_NE(hBar->value(), 0);
        ASSERT_NE(vBar->value(), 0);
        EXPECT_LE((middle() - barsPoint()).manhattanLength(), 2) << "the view draws where the bars stand";
        // The picture follows the bar from there.
        hBar->setValue(hBar->value() - 8);
        QApplication::processEvents();
        EXPECT_LE((middle() - barsPoint()).manhattanLength(), 2) << "a bar step moves on from the place shown";
    }
}

// Return on a slider bar that was clicked (twice, and on each slider) goes
// to the dialog, which has no button for it: Qt would press the first button
// of the dialog, the Fill tool, and the next stroke filled instead of
// painting. The tool and the mask stay as they were, and the dialog stays.
TEST_F(manualDeghostTest, returnOnASliderBarPressesNoButton)
{
    QApplication::setActiveWindow(d.get());
    ASSERT_TRUE(probe::find<QPushButton>(*d, "brushButton")->isChecked());
    const QByteArray maskBefore = maskBytes();
    for (const char *name : {"brushSizeSlider", "strengthSlider", "smoothnessSlider", "exposureSlider"}) {
        SCOPED_TRACE(name);
        myQSlider *bar = probe::find<slider>(*d, name)->sliderWidget();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 2, bar->height() / 2));
        ASSERT_TRUE(bar->hasFocus());
        for (int i = 0; i < 2; ++i) {
            QTest::keyClick(bar, Qt::Key_Return);
            QApplication::processEvents();
        }
        EXPECT_TRUE(probe::find<QPushButton>(*d, "brushButton")->isChecked()) << "the brush stays the tool";
        EXPECT_FALSE(probe::find<QPushButton>(*d, "bucketButton")->isChecked());
        EXPECT_TRUE(d->isVisible());
    }
    EXPECT_EQ(maskBytes(), maskBefore);
}

// The ghost view finds no memory for its frame (Qt's own pictures, null
// under a capped address space): while strokes paint the mask, and when the
// dialog grows. The mask takes every stroke, the earlier frame stays on show
// (a null one used to leave the view blank) and the shortage is said once
// however many redraws meet it; with the memory back the view draws the
// mask and the new size. A later shortage is said again.
TEST_F(manualDeghostTest, aViewWithoutMemoryForItsFrameKeepsTheEarlierOne)
{
    resetMask();
    chooseTarget(p->photos[2].id);
    auto memoryBoxes = [&] {
        return std::count_if(messages.begin(), messages.end(),
                             [](const message_t &m) { return m.text == "Not enough memory!"; });
    };
    messages.clear();
    const QByteArray savedSetting = qgetenv("LUMIDRA_SIMULATE_SHORTAGE");
    const struct {
        const char *what;
        int row;
        QSize dialogSize;
    } rounds[] = {{"the first shortage", 60, QSize(1100, 760)},
                  {"a shortage after a frame was drawn", 120, QSize(1000, 700)}};
    int round = 0;
    for (const auto &r : rounds) {
        SCOPED_TRACE(r.what);
        ++round;
        area()->redraw(true);
        const QImage shown = area()->grab().toImage();
        const QSize earlierArea = area()->size();
        qputenv("LUMIDRA_SIMULATE_SHORTAGE", "memory@viewFrame");
        const quint64 shortagesBefore = resourceShortageCount();
        stroke(40, r.row, 200, r.row);
        area()->redraw(true);
        EXPECT_EQ(at(120, r.row), valueOf(2)) << "the stroke is in the mask";
        QCoreApplication::processEvents();
        EXPECT_GT(resourceShortageCount(), shortagesBefore);
        EXPECT_EQ(memoryBoxes(), round) << "one box a shortage";
        EXPECT_TRUE(area()->grab().toImage() == shown) << "the earlier frame stays on show";

        d->resize(r.dialogSize);
        ASSERT_TRUE(QTest::qWaitFor([&] { return area()->size() != earlierArea; }));
        const QImage kept = area()->grab().toImage();
        QCoreApplication::processEvents();
        EXPECT_EQ(memoryBoxes(), round) << "the same shortage";
        const QSize common = shown.size().boundedTo(kept.size());
        EXPECT_TRUE(kept.copy(QRect(QPoint(0, 0), common)) == shown.copy(QRect(QPoint(0, 0), common)))
            << "the earlier frame stays at its size";

        qunsetenv("LUMIDRA_SIMULATE_SHORTAGE");
        const QImage drawn = area()->grab().toImage();
        QCoreApplication::processEvents();
        EXPECT_EQ(memoryBoxes(), round);
        EXPECT_EQ(area()->renderedImage().size(), area()->size() * area()->renderedImage().devicePixelRatio());
        EXPECT_FALSE(drawn == kept) << "the frame with the memory back is drawn";
        // The stroke shows: its pixel is no longer what the earlier frame had.
        const QPoint pt = pointOf(120, r.row);
        area()->redraw(true);
        EXPECT_NE(area()->grab().toImage().pixel(pt), shown.pixel(pt));
    }
    if (!savedSetting.isNull())
        qputenv("LUMIDRA_SIMULATE_SHORTAGE", savedSetting);
}
