// The History tab: rows per layer with their text, undo and redo restoring
// every layer from its nearest row, the redo tail cut by a new change (but not
// its starting points), layer mode hiding the rows of layers 1..9, and the
// mask undo files, including one that can no longer be read or written.

#include "../imageio/writeFailure.h"
#include "mainwindow/historyItem.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPreview.h"
#include "panels/colorSaturationGroup.h"
#include "panels/tonemappingGroup.h"
#include "platform/resourceShortage.h"
#include "project/processingProject.h"
#include "testSupport.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <cstring>
#include <vector>

namespace {

// A project with the base layer and layer 1, layer mode on, and a small
// mask for layer 1.
void twoLayers(mainWindow &w, int maskWidth = 40, int maskHeight = 30)
{
    processingProject *p = w.project;
    p->layerExists[1] = p->layerEnabled[1] = 1;
    p->layersOn = true;
    p->layerSettings[1].layerIndex = 1;
    ASSERT_TRUE(p->layerMasks[1].makePyramid(maskWidth, maskHeight, 2, 1, 1, true));
    w.history->clearHistory();
}

uint8_t *maskData(mainWindow &w, int layer)
{
    return static_cast<uint8_t *>(w.project->layerMasks[layer].levels[0].data);
}

size_t maskBytes(mainWindow &w, int layer)
{
    return w.project->layerMasks[layer].levelBytes(0);
}

QString undoFile(mainWindow &w, int layer, int counter)
{
    return QDir(w.project->sessionPath).filePath(QString("layerUndo_%1_%2").arg(layer).arg(counter));
}

// Paints the layer's whole mask with one value and records the change.
void paint(mainWindow &w, int layer, uint8_t value)
{
    w.project->currentLayer = layer;
    std::memset(maskData(w, layer), value, maskBytes(w, layer));
    w.history->addMaskUndoStep();
}

// Counts the style changes of the objects it watches.
class styleChanges_t : public QObject
{
public:
    int count = 0;
    void watch(mainWindow &w)
    {
        for (int i = 0; i < w.history->rowCount(); ++i)
            w.history->historyRow(i)->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::StyleChange)
            ++count;
        return false;
    }
};

bool maskIs(mainWindow &w, int layer, uint8_t value)
{
    const uint8_t *m = maskData(w, layer);
    for (size_t i = 0; i < maskBytes(w, layer); ++i)
        if (m[i] != value)
            return false;
    return true;
}

} // namespace

TEST(historyItem, rowTextCarriesTheLayerPrefixFromLayerOneOn)
{
    const struct {
        int layer;
        const char *expected;
    } cases[] = {
        {0, "<html>&nbsp;Gamma changed&nbsp;</html>"},
        {1, "<html>&nbsp;L1:&nbsp;Gamma changed&nbsp;</html>"},
        {4, "<html>&nbsp;L4:&nbsp;Gamma changed&nbsp;</html>"},
        {9, "<html>&nbsp;L9:&nbsp;Gamma changed&nbsp;</html>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(historyItem::rowText("Gamma changed", c.layer), QString(c.expected)) << c.layer;
}

TEST_F(mainWindowTest, undoAndRedoThroughTenStepsOnTwoLayers)
{
    mainWindow w;
    twoLayers(w);
    processingProject *p = w.project;
    ASSERT_EQ(w.history->rowCount(), 2) << "one START row per layer";
    const double startGamma[2] = {p->layerSettings[0].gamma, p->layerSettings[1].gamma};

    // Row i (after the two START rows) sets gamma 1 + i / 10 on layer i % 2
    // (0, 1, 0, 1, ...; the last four all on layer 1).
    struct row_t {
        int layer;
        double gamma;
    };
    std::vector<row_t> rows = {{0, startGamma[0]}, {1, startGamma[1]}};
    for (int i = 1; i <= 10; ++i) {
        const int layer = i <= 6 ? i % 2 : 1;
        const double gamma = 1.0 + i / 10.0;
        p->currentLayer = layer;
        p->layerSettings[layer].gamma = gamma;
        w.history->doAddToHistory(QString("Gamma %1").arg(i));
        rows.push_back({layer, gamma});
    }
    ASSERT_EQ(w.history->rowCount(), 12);
    EXPECT_EQ(w.history->currentRow(), 11);
    EXPECT_EQ(w.history->historyRow(2)->text(), "<html>&nbsp;L1:&nbsp;Gamma 1&nbsp;</html>");
    EXPECT_EQ(w.history->historyRow(3)->text(), "<html>&nbsp;Gamma 2&nbsp;</html>");

    // What each layer must hold with row `current` applied: its nearest row
    // at or above, else the nearest below.
    auto expected = [&](int current, int layer) {
        for (int i = current; i >= 0; --i)
            if (rows[size_t(i)].layer == layer)
                return rows[size_t(i)].gamma;
        for (size_t i = size_t(current) + 1; i < rows.size(); ++i)
            if (rows[i].layer == layer)
                return rows[i].gamma;
        return -1.0;
    };
    auto check = [&](int current, const char *when) {
        ASSERT_EQ(w.history->currentRow(), current) << when;
        for (int layer = 0; layer < 2; ++layer)
            EXPECT_DOUBLE_EQ(p->layerSettings[layer].gamma, expected(current, layer))
                << when << " at row " << current << ", layer " << layer;
        EXPECT_EQ(p->currentLayer, rows[size_t(current)].layer) << when;
        for (int i = 0; i < w.history->rowCount(); ++i)
            EXPECT_EQ(w.history->historyRow(i)->state(), i == current ? 0 : i > current ? 1 : -1) << when << " row " << i;
    };
    for (int current = 10; current >= 0; --current) {
        w.history->undo();
        check(current, "undo");
    }
    w.history->undo();
    check(0, "undo at the first row");
    for (int current = 1; current <= 11; ++current) {
        w.history->redo();
        check(current, "redo");
    }
    w.history->redo();
    check(11, "redo at the last row");

    // A click on a row applies it as well.
    w.findChild<QListWidget *>("historyList")->setCurrentRow(5);
    check(5, "row chosen");
}

TEST_F(mainWindowTest, newChangeAfterUndoCutsTheRedoTailButKeepsStartingPoints)
{
    mainWindow w;
    processingProject *p = w.project;
    w.history->clearHistory();
    for (int i = 1; i <= 3; ++i) {
        p->layerSettings[0].gamma = 1.0 + i;
        w.history->doAddToHistory(QString("Gamma %1").arg(i));
    }
    // A START row of a layer added later sits after the changes.
    p->layerExists[1] = p->layerEnabled[1] = 1;
    p->layersOn = true;
    w.history->doAddToHistory("START", 1, true, false);
    ASSERT_EQ(w.history->rowCount(), 5);
    w.history->undo();
    w.history->undo();
    w.history->undo();
    ASSERT_EQ(w.history->currentRow(), 1);
    EXPECT_DOUBLE_EQ(p->layerSettings[0].gamma, 2.0);

    p->currentLayer = 0;
    p->layerSettings[0].gamma = 7.0;
    w.history->doAddToHistory("Gamma 7");
    QStringList texts = historyTexts(w);
    EXPECT_EQ(texts, QStringList({"START", "Gamma 1", "START", "Gamma 7"}));
    EXPECT_EQ(w.history->currentRow(), 3);

    // A placeholder row goes with the next addition.
    w.history->removeLastFromHistory();
    EXPECT_TRUE(w.history->historyRow(3)->isPlaceholder());
    w.history->doAddToHistory("Gamma 8");
    texts = historyTexts(w);
    EXPECT_EQ(texts, QStringList({"START", "Gamma 1", "START", "Gamma 8"}));

    // Reset: one START row per layer, counters untouched; clearing one layer
    // resets its counter.
    p->layerUndoCount[1] = 3;
    // The Reset button (its tab is disabled without an image, so its signal).
    emit w.findChild<QPushButton *>("historyReset")->clicked(false);
    ASSERT_EQ(w.history->rowCount(), 2);
    EXPECT_EQ(w.history->historyRow(0)->layer(), 0);
    EXPECT_EQ(w.history->historyRow(1)->layer(), 1);
    EXPECT_TRUE(w.history->historyRow(1)->isStartingPoint());
    EXPECT_EQ(p->layerUndoCount[1], 3);
    w.history->clearHistory(1);
    EXPECT_EQ(w.history->rowCount(), 1);
    EXPECT_EQ(p->layerUndoCount[1], 0);
}

// However long the history, a new step restyles only the rows whose look
// changes; undo and redo restyle the two rows they move between.
TEST_F(mainWindowTest, aStepRestylesOnlyTheRowsWhoseLookChanges)
{
    mainWindow w;
    processingProject *p = w.project;
    w.history->clearHistory();
    for (int i = 1; i <= 40; ++i) {
        p->layerSettings[0].gamma = 1.0 + 0.01 * i;
        w.history->doAddToHistory(QString("Gamma %1").arg(i));
    }
    styleChanges_t changes;
    changes.watch(w);
    p->layerSettings[0].gamma = 2.0;
    w.history->doAddToHistory("Gamma 41");
    EXPECT_EQ(changes.count, 1) << "the row that was current";

    changes.watch(w);
    changes.count = 0;
    w.history->undo();
    EXPECT_EQ(changes.count, 2);
    const QString undone = w.history->historyRow(41)->styleSheet();
    const QString current = w.history->historyRow(40)->styleSheet();
    const QString before = w.history->historyRow(39)->styleSheet();
    EXPECT_NE(undone, current);
    EXPECT_NE(current, before);
    EXPECT_NE(undone, before);
    changes.count = 0;
    w.history->redo();
    EXPECT_EQ(changes.count, 2);
    EXPECT_EQ(w.history->historyRow(41)->styleSheet(), current);
    EXPECT_EQ(w.history->historyRow(40)->styleSheet(), before);
}

TEST_F(mainWindowTest, restoringKeepsEachLayersTablesAndResetsAutomaticLevels)
{
    mainWindow w;
    twoLayers(w);
    processingProject *p = w.project;
    // The row is made while the layer points at one table; the layer then
    // gets another (as a rebuilt layer would) and must keep it.
    // Full-size tables: the restored step's tables are built into them.
    static quint16 tableAtRow[SAMPLE_TABLE_SIZE], tableNow[SAMPLE_TABLE_SIZE];
    quint16 *const original = p->layerSettings[1].curveLut[0];
    p->layerSettings[1].curveLut[0] = tableAtRow;
    p->currentLayer = 1;
    p->layerSettings[1].autoClipping = true;
    p->layerSettings[1].saturation = 1.5;
    w.history->doAddToHistory("Saturation");
    p->layerSettings[1].saturation = 0.5;
    p->layerSettings[1].blackPointValue = 0.2;
    p->layerSettings[1].whitePointValue = 0.8;
    w.history->doAddToHistory("Levels");
    p->layerSettings[1].curveLut[0] = tableNow;
    QSignalSpy restored(w.history.get(), &windowHistory::layerSettingsRestored);
    QSignalSpy rerender(w.history.get(), &windowHistory::rerenderRequested);
    w.history->undo();
    const processingParams_t &s = p->layerSettings[1];
    EXPECT_DOUBLE_EQ(s.saturation, 1.5);
    EXPECT_EQ(s.layerIndex, 1);
    EXPECT_EQ(s.curveLut[0], tableNow) << "the layer keeps its own tables";
    EXPECT_TRUE(s.precalculated) << "built again from the restored step: the layer renders it";
    // Automatic clipping governs the levels: they start again from 0 and 1.
    EXPECT_DOUBLE_EQ(s.blackPointValue, 0.0);
    EXPECT_DOUBLE_EQ(s.whitePointValue, 1.0);
    ASSERT_GE(restored.count(), 1);
    EXPECT_EQ(restored.last().at(0).toInt(), 1) << "the panels end on the row's own layer";
    EXPECT_EQ(rerender.count(), 1);
    p->layerSettings[1].curveLut[0] = original;
}

TEST_F(mainWindowTest, layerModeOffDisablesTheRowsOfUpperLayers)
{
    mainWindow w;
    // Layer mode is switched in the Tone mapping tab of a merged picture.
    ASSERT_TRUE(plantHdrScene(w, 40, 30, [](int x, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.01f + x * 0.01f; }));
    ASSERT_TRUE(waitFor([&] {
        return w.project->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() &&
               !w.preview->toneMappingPreparing();
    }));
    twoLayers(w);
    processingProject *p = w.project;
    QAction *layersMode = probe::action(w, "layersAct");
    p->currentLayer = 0;
    p->layerSettings[0].gamma = 2.0;
    w.history->doAddToHistory("Gamma");
    p->currentLayer = 1;
    p->layerSettings[1].gamma = 3.0;
    w.history->doAddToHistory("Gamma");
    p->currentLayer = 0;
    p->layerSettings[0].gamma = 4.0;
    w.history->doAddToHistory("Gamma");
    // Rows: START 0, START 1, L0 2.0, L1 3.0, L0 4.0. Current: the L1 row.
    w.findChild<QListWidget *>("historyList")->setCurrentRow(3);
    ASSERT_EQ(w.history->currentRow(), 3);
    EXPECT_DOUBLE_EQ(p->layerSettings[0].gamma, 2.0);

    ASSERT_TRUE(layersMode->isEnabled());
    layersMode->trigger();
    ASSERT_FALSE(p->layersOn);
    for (int i = 0; i < w.history->rowCount(); ++i)
        EXPECT_EQ(w.history->historyRow(i)->rowEnabled(), w.history->historyRow(i)->layer() == 0) << i;
    EXPECT_EQ(w.history->currentRow(), 4) << "moved off the disabled row";
    EXPECT_DOUBLE_EQ(p->layerSettings[0].gamma, 4.0) << "and the row it moved to is applied";

    // Undo skips the rows of the hidden layer.
    w.history->undo();
    EXPECT_EQ(w.history->currentRow(), 2);
    EXPECT_DOUBLE_EQ(p->layerSettings[0].gamma, 2.0);

    ASSERT_TRUE(layersMode->isEnabled());
    layersMode->trigger();
    EXPECT_TRUE(p->layersOn);
    for (int i = 0; i < w.history->rowCount(); ++i)
        EXPECT_TRUE(w.history->historyRow(i)->rowEnabled()) << i;
}

TEST_F(mainWindowTest, maskUndoFilesFollowEachMaskChange)
{
    options->misc.layerMaskUndo = true;
    mainWindow w;
    twoLayers(w);
    processingProject *p = w.project;
    paint(w, 1, 100);
    paint(w, 1, 200);
    EXPECT_EQ(p->layerUndoCount[1], 2);
    EXPECT_TRUE(QFile::exists(undoFile(w, 1, 1)));
    EXPECT_TRUE(QFile::exists(undoFile(w, 1, 2)));
    EXPECT_EQ(w.history->historyRow(w.history->rowCount() - 1)->description(), "Layer #1 mask modified");
    EXPECT_EQ(w.history->historyRow(w.history->rowCount() - 1)->maskUndoIndex, 2);

    w.history->undo();
    EXPECT_TRUE(maskIs(w, 1, 100)) << "the file of step 1 is read back";
    EXPECT_EQ(p->layerUndoCount[1], 1);
    // The smaller levels are rebuilt from the restored mask.
    EXPECT_EQ(static_cast<uint8_t *>(p->layerMasks[1].levels[1].data)[0], 100);
    w.history->undo();
    EXPECT_TRUE(maskIs(w, 1, 0)) << "before any mask change the mask is clear";
    EXPECT_EQ(p->layerUndoCount[1], 0);
    w.history->redo();
    w.history->redo();
    EXPECT_TRUE(maskIs(w, 1, 200));
    EXPECT_TRUE(messages.empty());

    // Without mask undo no file is written and masks are left alone.
    options->misc.layerMaskUndo = false;
    paint(w, 1, 50);
    EXPECT_FALSE(QFile::exists(undoFile(w, 1, 3)));
    w.history->undo();
    EXPECT_TRUE(maskIs(w, 1, 50));
}

// A mask change whose undo file finds no memory, and an undo whose file
// finds none: each is reported and the mask in memory kept. The file's
// buffers (as large as the mask) came from outside the memory checks: under
// a capped address space they threw on the window's thread, which ended the
// program.
TEST_F(mainWindowTest, maskUndoFilesWithoutMemoryAreReportedAndTheMaskKept)
{
    options->misc.layerMaskUndo = true;
    mainWindow w;
    twoLayers(w, 400, 300);
    processingProject *p = w.project;
    paint(w, 1, 100);
    ASSERT_TRUE(messages.empty());

    simulateResourceShortage(resourceKind_t::memory, 1, true);
    paint(w, 1, 200);
    simulateResourceShortage(resourceKind_t::memory, 0);
    ASSERT_EQ(messages.size(), 1u) << "the undo file of the change is not written";
    EXPECT_EQ(messages[0].kind, styledMessageBox::Warning);
    EXPECT_TRUE(messages[0].text.contains("#1"));
    EXPECT_TRUE(maskIs(w, 1, 200));

    paint(w, 1, 250);
    messages.clear();
    simulateResourceShortage(resourceKind_t::memory, 1, true);
    w.history->undo(); // to the change of 200, whose file is not there
    w.history->undo(); // to the change of 100: no memory to read its file
    simulateResourceShortage(resourceKind_t::memory, 0);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(maskIs(w, 1, 250)) << "the mask held is not lost";
    EXPECT_EQ(p->layerUndoCount[1], 3);
    w.history->redo();
    w.history->redo();
    EXPECT_TRUE(maskIs(w, 1, 250));
}

// Mask changes on a full scratch disk: the first whose undo file cannot be
// written says so, the next ones (strokes, the layers tool's Invert) do not
// ask again, and none loses its edit. Once a file could be written again, the
// next shortage is said again. Every change asked anew before.
TEST_F(mainWindowTest, aFullDiskIsSaidOnceForItsMaskChangesAndNoEditIsLost)
{
    options->misc.layerMaskUndo = true;
    mainWindow w;
    twoLayers(w, 400, 300);
    processingProject *p = w.project;
    auto *tool = probe::find<layersTool>(w, "layersTool");
    ASSERT_NE(tool, nullptr);
    paint(w, 1, 10);
    ASSERT_TRUE(messages.empty());
    for (int shortage = 1; shortage <= 2; ++shortage) {
        SCOPED_TRACE(shortage);
        messages.clear();
        const int rowsBefore = w.history->rowCount();
        {
            const writeFailure::fileSizeLimit full(16);
            for (uint8_t value : {100, 120, 140}) {
                paint(w, 1, value);
                EXPECT_TRUE(maskIs(w, 1, value)) << int(value);
            }
            tool->itemInvert(1);
            EXPECT_TRUE(maskIs(w, 1, 255 - 140)) << "inverted";
        }
        EXPECT_EQ(w.history->rowCount(), rowsBefore + 4) << "a row for every change";
        ASSERT_EQ(messages.size(), 1u) << "said once for the shortage";
        EXPECT_EQ(messages[0].kind, styledMessageBox::Warning);
        EXPECT_TRUE(messages[0].text.contains("#1"));
        EXPECT_FALSE(QFile::exists(undoFile(w, 1, p->layerUndoCount[1])));

        // Room again: stored without a word.
        paint(w, 1, 200);
        EXPECT_EQ(messages.size(), 1u);
        EXPECT_TRUE(QFile::exists(undoFile(w, 1, p->layerUndoCount[1])));
        EXPECT_TRUE(maskIs(w, 1, 200));
    }
}

TEST_F(mainWindowTest, unreadableMaskUndoFileIsReportedAndTheMaskKept)
{
    options->misc.layerMaskUndo = true;
    mainWindow w;
    twoLayers(w);
    processingProject *p = w.project;
    paint(w, 1, 100);
    paint(w, 1, 200);

    const struct {
        const char *name;
        QByteArray content; // null: the file is removed
    } damages[] = {
        {"missing", QByteArray()},
        {"truncated", QByteArray("\x10\x00", 2)},
        {"garbage", QByteArray("\x08\x00\x00\x00garbage!", 12)},
    };
    for (const auto &d : damages) {
        messages.clear();
        QFile::remove(undoFile(w, 1, 1));
        if (!d.content.isNull())
            testSupport::writeFile(undoFile(w, 1, 1), d.content);
        w.history->undo();
        ASSERT_EQ(messages.size(), 1u) << d.name;
        EXPECT_EQ(messages[0].kind, styledMessageBox::Warning) << d.name;
        EXPECT_TRUE(messages[0].text.contains("#1")) << d.name;
        EXPECT_TRUE(maskIs(w, 1, 200)) << d.name << ": the painted mask is not lost";
        EXPECT_EQ(p->layerUndoCount[1], 2) << d.name << ": the counter still names the mask held";
        w.history->redo();
        EXPECT_TRUE(maskIs(w, 1, 200)) << d.name;
    }
}

// A mask change whose undo file cannot be written, where a file of the same
// name is left from a change no row holds any more (one cut from the redo
// tail, or one of a layer removed and added again): undoing to that change
// says its mask cannot be read and keeps the mask held, as the warning at the
// change promised. The old file's mask, which the photographer threw away,
// never comes back.
TEST_F(mainWindowTest, aMaskStepWithoutItsFileNeverRestoresAnOlderFileOfItsName)
{
    const struct {
        const char *what;
        bool removeLayer; // else undo once (the change of 200 becomes the redo tail)
    } cases[] = {
        {"a change cut from the redo tail", false},
        {"a change of a removed layer", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        options->misc.layerMaskUndo = true;
        mainWindow w;
        twoLayers(w);
        processingProject *p = w.project;
        paint(w, 1, 100);
        paint(w, 1, 200);
        if (c.removeLayer) {
            w.history->clearHistory(1);
            ASSERT_EQ(p->layerUndoCount[1], 0);
            paint(w, 1, 100);
        } else {
            w.history->undo();
            ASSERT_TRUE(maskIs(w, 1, 100));
        }
        ASSERT_EQ(p->layerUndoCount[1], 1);
        ASSERT_TRUE(QFile::exists(undoFile(w, 1, 2))) << "the old change's file";
        ASSERT_TRUE(messages.empty());

        simulateResourceShortage(resourceKind_t::memory, 1, true);
        paint(w, 1, 150);
        simulateResourceShortage(resourceKind_t::memory, 0);
        ASSERT_EQ(messages.size(), 1u) << "the undo file of the change is not written";
        paint(w, 1, 250);
        messages.clear();

        w.history->undo(); // to the change of 150
        EXPECT_FALSE(maskIs(w, 1, 200)) << "the thrown-away mask came back";
        EXPECT_TRUE(maskIs(w, 1, 250)) << "the mask held is kept";
        EXPECT_EQ(messages.size(), 1u) << "the step's mask cannot be read";
        for (const shownMessage_t &m : messages) {
            EXPECT_EQ(m.kind, styledMessageBox::Warning);
            EXPECT_TRUE(m.text.contains("#1"));
        }
        w.history->undo(); // to the change of 100
        EXPECT_TRUE(maskIs(w, 1, 100));
        w.history->redo();
        w.history->redo();
        EXPECT_TRUE(maskIs(w, 1, 250));
    }
}

// A layer removed while changes are undone: its rows go, the rows of the
// other layers stay as they were applied. The current row stays current, or,
// when it was one of the removed layer's, the nearest row above it becomes
// current; nothing undone comes back, and it can still be redone.
TEST_F(mainWindowTest, removingALayerKeepsTheUndoneChangesOfTheOthers)
{
    const struct {
        const char *what;
        bool layerStepLast; // a change of layer 1 between the base's second and third
        int undos;
        const char *current; // the row current after the removal
        double gamma;        // the base's gamma then
    } cases[] = {
        {"a base row current", false, 2, "Gamma 1", 2.0},
        {"a row of the removed layer current", true, 1, "Gamma 2", 3.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        mainWindow w;
        ASSERT_TRUE(showRampScene(w, 160, 100));
        processingProject *p = w.project;
        probe::action(w, "layersAct")->trigger();
        layersTool *tool = probe::find<layersTool>(w, "layersTool");
        ASSERT_NE(tool, nullptr);
        tool->addButton()->click();
        ASSERT_TRUE(p->layerExists[1]);
        const double layerGamma = p->layerSettings[1].gamma;
        tool->itemChanged(0);
        for (int i = 1; i <= 3; ++i) {
            if (i == 3 && c.layerStepLast) {
                p->currentLayer = 1;
                p->layerSettings[1].gamma = layerGamma + 0.5;
                w.history->doAddToHistory("Layer gamma");
                p->currentLayer = 0;
            }
            p->layerSettings[0].gamma = 1.0 + i;
            w.history->doAddToHistory(QString("Gamma %1").arg(i));
        }
        for (int i = 0; i < c.undos; ++i)
            w.history->undo();
        ASSERT_DOUBLE_EQ(p->layerSettings[0].gamma, c.gamma);

        messageAnswer = styledMessageBox::Yes;
        tool->row(1)->thumbnail()->removeAction()->trigger();
        ASSERT_FALSE(p->layerExists[1]);
        const int current = w.history->currentRow();
        ASSERT_GE(current, 0);
        EXPECT_EQ(w.history->historyRow(current)->description(), c.current);
        EXPECT_DOUBLE_EQ(p->layerSettings[0].gamma, c.gamma) << "nothing undone comes back";
        for (double redone = c.gamma + 1; redone <= 4.0; redone += 1) {
            w.history->redo();
            EXPECT_DOUBLE_EQ(p->layerSettings[0].gamma, redone) << "the undone change is redone";
        }
        EXPECT_EQ(w.history->currentRow(), w.history->rowCount() - 1);
    }
}

// Many changes from the panels, then undo to the start and redo to the end
// in quick bursts (no waiting between the steps): once the preview settles,
// the picture, the panels and the settings are those of the step reached.
TEST_F(sceneWindowTest, burstsOfUndoAndRedoThroughManyStepsEndOnTheRightPicture)
{
    mainWindow &w = openSceneOf(96, 64, [](int x, int y, float *rgb) {
        rgb[0] = 0.01f + x * 0.01f;
        rgb[1] = 0.01f + y * 0.01f;
        rgb[2] = 0.05f + (x + y) * 0.002f;
    });
    w.history->clearHistory();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    auto *toneMapping = probe::find<tonemappingGroup>(w);
    auto *saturation = probe::find<colorSaturationGroup>(w);
    ASSERT_TRUE(toneMapping && saturation);
    struct shot_t {
        int row;
        double gamma, saturation;
        std::vector<uint8_t> picture;
    };
    std::vector<shot_t> shots;
    auto shoot = [&] {
        EXPECT_TRUE(waitFor([&] { return idle(); }));
        shots.push_back({w.history->currentRow(), w.project->layerSettings[0].gamma,
                         w.project->layerSettings[0].saturation, viewOutput(*w.project)});
    };
    shoot();
    const int steps = 24;
    for (int i = 1; i <= steps; ++i) {
        if (i % 3)
            toneMapping->gamma->setValue(0.6 + 0.05 * i);
        else
            saturation->saturation->setValue(0.5 + 0.04 * i);
        if (i % 12 == 0)
            shoot();
    }
    ASSERT_EQ(w.history->rowCount(), steps + 1);
    ASSERT_EQ(w.history->currentRow(), steps);
    ASSERT_EQ(shots.size(), 3u);
    ASSERT_FALSE(shots[0].picture == shots[1].picture || shots[1].picture == shots[2].picture);

    auto check = [&](const shot_t &s, const char *when) {
        ASSERT_TRUE(waitFor([&] { return idle(); })) << when;
        ASSERT_EQ(w.history->currentRow(), s.row) << when;
        EXPECT_DOUBLE_EQ(w.project->layerSettings[0].gamma, s.gamma) << when;
        EXPECT_DOUBLE_EQ(w.project->layerSettings[0].saturation, s.saturation) << when;
        EXPECT_NEAR(toneMapping->gamma->value(), s.gamma, 0.01) << when;
        EXPECT_TRUE(viewOutput(*w.project) == s.picture) << when;
    };
    for (int i = 0; i < steps + 2; ++i)
        w.history->undo();
    check(shots[0], "undone to the start");
    for (int i = 0; i < steps + 2; ++i)
        w.history->redo();
    check(shots[2], "redone to the end");
    while (w.history->currentRow() > shots[1].row)
        w.history->undo();
    check(shots[1], "undone to the middle");
}

// The history at its limits with all ten layers, by the keys and the tool
// bar's buttons, done once and again after File > New in the same window:
// Undo stops at the first row and Redo at the last (a further press changes
// nothing), a change after undoing on another layer cuts the redo tail, and
// Reset leaves one START row per layer. After New nothing of the first
// project can be undone or redone: one START row, no undo file left, and the
// second project's steps (of another picture size) bring back its own masks.
TEST_F(sceneWindowTest, tenLayersAtTheHistoryLimitsInTwoProjectsInTurn)
{
    options->misc.layerMaskUndo = true;
    const struct {
        const char *what;
        int width, height;
        double gammaBase;
    } projects[] = {
        {"first project", 64, 48, 1.0},
        {"second project, after New", 56, 40, 1.5},
    };
    auto scene = [](int x, int y, float *rgb) {
        rgb[0] = 0.02f + x * 0.004f;
        rgb[1] = 0.02f + y * 0.004f;
        rgb[2] = 0.05f + ((x / 8 + y / 8) % 2) * 0.05f;
    };
    auto undoFilesIn = [](const processingProject &p) {
        return QDir(p.sessionPath).entryList(QStringList{"layerUndo_*"}, QDir::Files);
    };
    for (const auto &pr : projects) {
        SCOPED_TRACE(pr.what);
        if (pr.width == projects[0].width) {
            openSceneOf(pr.width, pr.height, scene);
        } else {
            mainWindow &w = *window;
            messageAnswer = styledMessageBox::Yes;
            QTest::keyClick(&w, Qt::Key_N, Qt::ControlModifier);
            ASSERT_TRUE(waitFor([&] { return idle() && w.project->photos.isEmpty(); }));
            EXPECT_EQ(w.history->rowCount(), 1);
            EXPECT_EQ(undoFilesIn(*w.project), QStringList());
            for (int l = 0; l < LAYER_COUNT; ++l)
                EXPECT_EQ(w.project->layerUndoCount[l], 0) << l;
            QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
            QTest::keyClick(&w, Qt::Key_Y, Qt::ControlModifier);
            EXPECT_EQ(w.history->rowCount(), 1);
            EXPECT_EQ(w.history->currentRow(), 0);
            ASSERT_TRUE(plantHdrScene(w, pr.width, pr.height, scene));
            ASSERT_TRUE(waitFor([&] { return w.project->prepared && idle(); }));
            ASSERT_TRUE(probe::showProcessingTab(w, 1));
            ASSERT_TRUE(waitFor([&] { return idle(); }));
        }
        mainWindow &w = *window;
        processingProject *p = w.project;
        QAction *undoAct = probe::action(w, "undoAct");
        QAction *redoAct = probe::action(w, "redoAct");
        QWidget *undoButton = nullptr, *redoButton = nullptr;
        for (QToolBar *bar : w.findChildren<QToolBar *>()) {
            if (QWidget *b = bar->widgetForAction(undoAct))
                undoButton = b;
            if (QWidget *b = bar->widgetForAction(redoAct))
                redoButton = b;
        }
        ASSERT_TRUE(undoButton && redoButton);
        ASSERT_EQ(w.history->rowCount(), 1) << "the base layer's START row only";
        EXPECT_FALSE(undoAct->isEnabled());
        EXPECT_FALSE(redoAct->isEnabled());

        probe::action(w, "layersAct")->trigger();
        auto *tool = probe::find<layersTool>(w, "layersTool");
        for (int l = 1; l < LAYER_COUNT; ++l) {
            tool->addButton()->click();
            ASSERT_TRUE(waitFor([&] { return idle(); }));
        }
        ASSERT_TRUE(p->layerExists[LAYER_COUNT - 1]);
        ASSERT_EQ(w.history->rowCount(), LAYER_COUNT) << "one START row per layer";
        double startGamma[LAYER_COUNT];
        for (int l = 0; l < LAYER_COUNT; ++l)
            startGamma[l] = p->layerSettings[l].gamma;

        // Each layer: a gamma change, and above the base a painted mask.
        auto *toneMapping = probe::find<tonemappingGroup>(w);
        auto gammaOf = [&](int l) { return pr.gammaBase + 0.1 * l; };
        auto maskValue = [&](int l) { return uint8_t(10 * l + int(pr.gammaBase * 2)); };
        for (int l = 0; l < LAYER_COUNT; ++l) {
            tool->itemChanged(l);
            ASSERT_TRUE(waitFor([&] { return idle(); }));
            ASSERT_EQ(p->currentLayer, l);
            toneMapping->gamma->setValue(gammaOf(l));
            ASSERT_TRUE(waitFor([&] { return idle(); }));
            if (l == 0)
                continue;
            ASSERT_EQ(p->layerMasks[l].levels[0].width, pr.width);
            std::memset(maskData(w, l), maskValue(l), maskBytes(w, l));
            p->layerMasks[l].buildLevelsFrom(0);
            w.history->addMaskUndoStep();
            ASSERT_TRUE(waitFor([&] { return idle(); }));
        }
        const int rows = w.history->rowCount();
        ASSERT_EQ(rows, LAYER_COUNT + LAYER_COUNT + (LAYER_COUNT - 1));
        auto atEnd = [&](bool last, const char *when) {
            for (int l = 0; l < LAYER_COUNT; ++l) {
                EXPECT_DOUBLE_EQ(p->layerSettings[l].gamma, last ? gammaOf(l) : startGamma[l]) << when << " " << l;
                if (l > 0) {
                    EXPECT_TRUE(maskIs(w, l, last ? maskValue(l) : 0)) << when << " " << l;
                }
            }
        };

        // Undo by its key, then the first row clicked; Undo once more, by
        // its key and its button, changes nothing.
        QListWidget *list = historyList();
        auto clickRow = [&](int row) {
            list->scrollToItem(list->item(row));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                              list->visualItemRect(list->item(row)).center());
            return waitFor([&] { return idle(); });
        };
        for (int i = 0; i < 2; ++i) {
            QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
            ASSERT_TRUE(waitFor([&] { return idle(); }));
        }
        EXPECT_EQ(w.history->currentRow(), rows - 3);
        EXPECT_TRUE(maskIs(w, 9, 0));
        ASSERT_TRUE(clickRow(0));
        for (int i = 0; i < 2; ++i) {
            if (i == 0)
                QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
            else
                QTest::mouseClick(undoButton, Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return idle(); }));
            EXPECT_EQ(w.history->currentRow(), 0);
        }
        EXPECT_FALSE(undoAct->isEnabled());
        EXPECT_TRUE(redoAct->isEnabled());
        atEnd(false, "undone to the first row");

        // Redo by the tool bar's button, then the last row clicked; Redo
        // once more, by its button and its key, changes nothing.
        for (int i = 0; i < 2; ++i) {
            QTest::mouseClick(redoButton, Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return idle(); }));
        }
        EXPECT_EQ(w.history->currentRow(), 2);
        ASSERT_TRUE(clickRow(rows - 1));
        for (int i = 0; i < 2; ++i) {
            if (i == 0)
                QTest::mouseClick(redoButton, Qt::LeftButton);
            else
                QTest::keyClick(&w, Qt::Key_Y, Qt::ControlModifier);
            ASSERT_TRUE(waitFor([&] { return idle(); }));
            EXPECT_EQ(w.history->currentRow(), rows - 1);
        }
        EXPECT_FALSE(redoAct->isEnabled());
        EXPECT_TRUE(undoAct->isEnabled());
        atEnd(true, "redone to the last row");
        EXPECT_EQ(undoFilesIn(*p).size(), LAYER_COUNT - 1) << "one file per mask change";

        // Three undone (layer 8's mask, layer 9's gamma and mask), then a
        // change on layer 2: the three undone rows go, nothing to redo.
        for (int i = 0; i < 3; ++i)
            undoAct->trigger();
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_TRUE(maskIs(w, 8, 0));
        EXPECT_TRUE(maskIs(w, 9, 0));
        EXPECT_DOUBLE_EQ(p->layerSettings[9].gamma, startGamma[9]);
        tool->itemChanged(2);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        toneMapping->gamma->setValue(gammaOf(2) + 0.4);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(w.history->rowCount(), rows - 3 + 1);
        EXPECT_EQ(w.history->currentRow(), rows - 3);
        EXPECT_FALSE(redoAct->isEnabled());
        QTest::keyClick(&w, Qt::Key_Y, Qt::ControlModifier);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_DOUBLE_EQ(p->layerSettings[9].gamma, startGamma[9]) << "a cut change came back";
        EXPECT_TRUE(maskIs(w, 9, 0));
        EXPECT_DOUBLE_EQ(p->layerSettings[2].gamma, gammaOf(2) + 0.4);

        // Reset: one START row per layer, the settings as they are.
        QTest::mouseClick(w.findChild<QPushButton *>("historyReset"), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_EQ(w.history->rowCount(), LAYER_COUNT);
        for (int i = 0; i < w.history->rowCount(); ++i)
            EXPECT_TRUE(w.history->historyRow(i)->isStartingPoint()) << i;
        EXPECT_DOUBLE_EQ(p->layerSettings[2].gamma, gammaOf(2) + 0.4);
        QTest::keyClick(&w, Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(waitFor([&] { return idle(); }));
        EXPECT_DOUBLE_EQ(p->layerSettings[2].gamma, gammaOf(2) + 0.4) << "nothing before Reset is undone";
        EXPECT_TRUE(maskIs(w, 7, maskValue(7)));
        for (const shownMessage_t &m : messages)
            if (m.kind != styledMessageBox::Confirmation)
                ADD_FAILURE() << m.text.toStdString();
        messages.clear();
    }
}
