// Layers used a second time and at their limit, through the window: nine
// layers opened from a project leave no room for a tenth, the save of the
// result counts only the layers that are there, a layer added where one was
// removed starts as a new layer does (its view buffers freed once a running
// preview pass has ended), projects opened one after another bring only
// their own layers, undo never brings back a removed layer's mask, and a
// layer that comes back from a project under another number is named after
// the number it has; a removed layer gives its tables' memory back.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowProjectFiles.h"
#include "mainwindow/windowSaving.h"
#include "mainwindow/windowView.h"
#include "panels/tonemappingGroup.h"
#include "project/processingProject.h"
#include "testSupport.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

bool layersSettledIn(mainWindow &w)
{
    return waitFor([&] {
        return w.project->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() &&
               !w.preview->toneMappingPreparing() && !w.view->workspace()->redrawTimer().isActive();
    });
}

// A merged scene in the window with layer mode on; the layers tool.
layersTool *sceneWithLayerMode(mainWindow &w, int width = 240, int height = 160)
{
    w.resize(1100, 750);
    w.show();
    if (!plantHdrScene(w, width, height, [](int x, int y, float *rgb) {
            rgb[0] = 0.02f + x * 0.004f;
            rgb[1] = 0.02f + y * 0.004f;
            rgb[2] = 0.05f;
        }) || !layersSettledIn(w))
        return nullptr;
    probe::action(w, "layersAct")->trigger();
    return probe::find<layersTool>(w, "layersTool");
}

bool maskAllOf(const processingProject &p, int layer, uint8_t value)
{
    const pyramid &mask = p.layerMasks[layer];
    if (mask.levelCount < 1 || !mask.levels[0].data)
        return false;
    const auto *m = static_cast<const uint8_t *>(mask.levels[0].data);
    return std::all_of(m, m + mask.levelBytes(0), [value](uint8_t v) { return v == value; });
}

// The pages of a table that are in memory, past the page it starts on
// (which also holds the table's bookkeeping, always in memory).
size_t residentPages(const void *table, size_t bytes)
{
    const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t start = (uintptr_t(table) + page - 1) / page * page;
    const uintptr_t end = (uintptr_t(table) + bytes) / page * page;
    if (end <= start)
        return 0;
    std::vector<unsigned char> in((end - start) / page);
    if (mincore(reinterpret_cast<void *>(start), end - start, in.data()) != 0)
        return size_t(-1);
    return size_t(std::count_if(in.begin(), in.end(), [](unsigned char v) { return v & 1; }));
}

} // namespace

// A layer used and removed gives its tables' memory back (about 19 MB, the
// mask tone table 16 MB of it): they stayed in memory for as long as the
// window lived. A layer added in its place builds them anew, as the base
// layer's for the settings it took from it; removed and added twice.
TEST_F(mainWindowTest, aRemovedLayerGivesItsTablesMemoryBack)
{
    mainWindow w;
    layersTool *tool = sceneWithLayerMode(w);
    ASSERT_NE(tool, nullptr);
    processingProject &p = *w.project;
    const size_t maskToneBytes = size_t(PP_MASK_TABLE_SIZE) * PP_MASK_TABLE_SIZE * sizeof(float);
    const size_t lutBytes = SAMPLE_TABLE_SIZE * sizeof(double);
    messageAnswer = styledMessageBox::Yes;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        tool->addButton()->click();
        ASSERT_TRUE(layersSettledIn(w));
        ASSERT_TRUE(p.layerExists[1]);
        const processingParams_t &base = p.layerSettings[0];
        const processingParams_t &layer = p.layerSettings[1];
        ASSERT_TRUE(layer.precalculated);
        EXPECT_EQ(std::memcmp(layer.maskToneTable, base.maskToneTable, maskToneBytes), 0);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(std::memcmp(layer.channelLut[c], base.channelLut[c], lutBytes), 0) << c;
        ASSERT_GT(residentPages(layer.maskToneTable, maskToneBytes), 0u);
        ASSERT_GT(residentPages(layer.channelLut[0], lutBytes), 0u);

        tool->row(1)->thumbnail()->removeAction()->trigger();
        ASSERT_TRUE(layersSettledIn(w));
        ASSERT_FALSE(p.layerExists[1]);
        EXPECT_EQ(residentPages(layer.maskToneTable, maskToneBytes), 0u);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(residentPages(layer.channelLut[c], lutBytes), 0u) << c;
        EXPECT_EQ(residentPages(layer.hueSelectiveTable, lutBytes), 0u);
        EXPECT_GT(residentPages(base.maskToneTable, maskToneBytes), 0u) << "the base layer's stay";
    }
}

// Nine layers in a project opened into a window: " Add " is disabled, as
// when the nine were added by hand; a project with fewer opened after it
// enables it again.
TEST_F(mainWindowTest, aProjectWithNineLayersLeavesNoRoomForATenth)
{
    const QString dir = testSupport::freshDir("nineLayers");
    options->installer.userFolder = dir + "/user";
    const QString nine = dir + "/nine.lmpx", two = dir + "/two.lmpx";
    {
        mainWindow w;
        layersTool *tool = sceneWithLayerMode(w, 160, 128);
        ASSERT_NE(tool, nullptr);
        for (int i = 1; i <= 2; ++i) {
            tool->addButton()->click();
            ASSERT_TRUE(layersSettledIn(w));
        }
        ASSERT_TRUE(saveWindowProject(w, two));
        for (int i = 3; i < LAYER_COUNT; ++i) {
            tool->addButton()->click();
            ASSERT_TRUE(layersSettledIn(w));
        }
        ASSERT_TRUE(w.project->layerExists[LAYER_COUNT - 1]);
        ASSERT_FALSE(tool->addButton()->isEnabled());
        ASSERT_TRUE(saveWindowProject(w, nine));
    }
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    ASSERT_NE(tool, nullptr);
    messageAnswer = styledMessageBox::Yes;
    ASSERT_TRUE(loadWindowProject(w, nine));
    ASSERT_TRUE(layersSettledIn(w));
    for (int i = 1; i < LAYER_COUNT; ++i)
        ASSERT_TRUE(w.project->layerExists[i]) << i;
    EXPECT_FALSE(tool->addButton()->isEnabled()) << "no tenth layer can come";

    ASSERT_TRUE(loadWindowProject(w, two));
    ASSERT_TRUE(layersSettledIn(w));
    EXPECT_TRUE(w.project->layerExists[2]);
    EXPECT_FALSE(w.project->layerExists[3]);
    EXPECT_TRUE(tool->addButton()->isEnabled());
}

// A layer removed keeps its enabled flag: the save of the result, which
// tone-maps the base and the layers that are there, counted it too, and its
// progress bar stopped short of its end.
TEST_F(mainWindowTest, theResultSaveCountsOnlyTheLayersThatAreThere)
{
    const QString dir = testSupport::freshDir("removedLayerSave");
    mainWindow w;
    layersTool *tool = sceneWithLayerMode(w, 120, 80);
    ASSERT_NE(tool, nullptr);
    processingProject &p = *w.project;
    for (int i = 1; i <= 2; ++i) {
        tool->addButton()->click();
        ASSERT_TRUE(layersSettledIn(w));
    }
    messageAnswer = styledMessageBox::Yes;
    tool->row(2)->thumbnail()->removeAction()->trigger();
    ASSERT_TRUE(layersSettledIn(w));
    ASSERT_FALSE(p.layerExists[2]);
    const uint64_t pixels = uint64_t(p.width) * uint64_t(p.height);
    QSignalSpy saved(w.saving.get(), &windowSaving::resultSaveEnded);
    w.saving->saveResultSlot(false, nullptr, false, dir + "/result.jpg", false);
    // The base, layer 1 and the writing.
    EXPECT_EQ(w.progressMaximum(), 3 * pixels);
    ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
    EXPECT_TRUE(saved.first().first().toBool());
}

// Layer 2 of three, used (its mask inverted, edited, faint, renamed, switched
// off), removed, and a layer added again: it takes index 2 and starts as a
// layer never used does: an empty mask, on, at full opacity, named after its
// index, with the current layer's settings, and its first edit switches it on
// when it was switched off before.
TEST_F(mainWindowTest, aLayerAddedWhereOneWasRemovedStartsAsANewLayer)
{
    mainWindow w;
    layersTool *tool = sceneWithLayerMode(w);
    ASSERT_NE(tool, nullptr);
    processingProject &p = *w.project;
    for (int i = 1; i <= 3; ++i) {
        tool->addButton()->click();
        ASSERT_TRUE(layersSettledIn(w));
        ASSERT_TRUE(p.layerExists[i]);
    }
    tool->itemChanged(2);
    ASSERT_TRUE(layersSettledIn(w));
    tool->itemInvert(2);
    QDoubleSpinBox *gamma = probe::find<tonemappingGroup>(w)->gamma->spinBox();
    typeInto(gamma, "2.5");
    ASSERT_TRUE(layersSettledIn(w));
    ASSERT_NEAR(p.layerSettings[2].gamma, 2.5, 1e-6);
    tool->row(2)->opacitySlider()->setValue(0.3);
    tool->row(2)->setLabelText("sky");
    QTest::mouseClick(tool->row(2)->enableBox(), Qt::LeftButton);
    ASSERT_TRUE(layersSettledIn(w));
    ASSERT_FALSE(p.layerEnabled[2]);

    messageAnswer = styledMessageBox::Yes;
    tool->row(2)->thumbnail()->removeAction()->trigger();
    ASSERT_TRUE(layersSettledIn(w));
    ASSERT_FALSE(p.layerExists[2]);
    ASSERT_EQ(p.currentLayer, 0);
    const double baseGamma = p.layerSettings[0].gamma;

    tool->addButton()->click();
    ASSERT_TRUE(layersSettledIn(w));
    ASSERT_TRUE(p.layerExists[2]);
    EXPECT_EQ(p.currentLayer, 2);
    EXPECT_TRUE(maskAllOf(p, 2, 0)) << "the removed layer's mask is gone";
    EXPECT_TRUE(p.layerEnabled[2]);
    EXPECT_TRUE(tool->row(2)->enableBox()->isChecked());
    EXPECT_DOUBLE_EQ(p.layerSettings[2].opacity, 1.0);
    EXPECT_DOUBLE_EQ(tool->row(2)->opacitySlider()->value(), 1.0);
    EXPECT_EQ(tool->row(2)->getLabelText(), "Layer 2");
    EXPECT_DOUBLE_EQ(p.layerSettings[2].gamma, baseGamma);
    EXPECT_EQ(w.view->workspace()->canvas()->viewState().layerVisible[2], 1);

    // Switched off before its first edit, as a new layer 4 is: the edit
    // switches each on again, and the picture shows it.
    tool->addButton()->click();
    ASSERT_TRUE(layersSettledIn(w));
    ASSERT_TRUE(p.layerExists[4]);
    if (tool->maskVisibilityButton()->isChecked())
        QTest::mouseClick(tool->maskVisibilityButton(), Qt::LeftButton); // the picture, not the mask's colour
    ASSERT_TRUE(layersSettledIn(w));
    for (int layer : {4, 2}) {
        SCOPED_TRACE(layer);
        tool->itemChanged(layer);
        ASSERT_TRUE(layersSettledIn(w));
        tool->itemInvert(layer); // the whole picture under the layer
        QTest::mouseClick(tool->row(layer)->enableBox(), Qt::LeftButton);
        ASSERT_TRUE(layersSettledIn(w));
        ASSERT_FALSE(p.layerEnabled[layer]);
        const QImage off = drawnImageWindow(w);
        typeInto(gamma, "1.7");
        ASSERT_TRUE(layersSettledIn(w));
        EXPECT_TRUE(p.layerEnabled[layer]) << "the first edit of the layer switches it on";
        EXPECT_TRUE(tool->row(layer)->enableBox()->isChecked());
        const QImage edited = drawnImageWindow(w);
        EXPECT_GT(differingPixels(edited, off, 6), edited.width() * edited.height() / 2) << "the edit shows";
        // Switched off again after that, it stays off through the next edit.
        QTest::mouseClick(tool->row(layer)->enableBox(), Qt::LeftButton);
        ASSERT_TRUE(layersSettledIn(w));
        typeInto(gamma, "1.9");
        ASSERT_TRUE(layersSettledIn(w));
        EXPECT_FALSE(p.layerEnabled[layer]);
        EXPECT_FALSE(tool->row(layer)->enableBox()->isChecked());
    }
}

// A layer removed while a preview pass runs on its worker: the pass writes
// the layer's window buffers, so they go only once the pass has ended (they
// were freed under it).
TEST_F(mainWindowTest, aLayerRemovedWhileAPreviewPassRunsWaitsForThePass)
{
    mainWindow w;
    layersTool *tool = sceneWithLayerMode(w, 160, 128);
    ASSERT_NE(tool, nullptr);
    processingProject &p = *w.project;
    for (int i = 1; i <= 2; ++i) {
        tool->addButton()->click();
        ASSERT_TRUE(layersSettledIn(w));
    }
    ASSERT_NE(p.view.layerOutput[2], nullptr);
    ASSERT_NE(p.view.layerMask[2], nullptr);
    mainWorkspace *workspace = w.view->workspace();
    int waits = 0;
    bool buffersThere = false;
    workspace->setPreviewPassWait([&] {
        if (waits++ == 0)
            buffersThere = p.view.layerOutput[2] && p.view.layerMask[2];
        w.preview->waitForPass();
    });
    workspace->setPreviewPassRunning(true);
    messageAnswer = styledMessageBox::Yes;
    tool->row(2)->thumbnail()->removeAction()->trigger();
    workspace->setPreviewPassRunning(false);
    ASSERT_FALSE(p.layerExists[2]);
    EXPECT_GE(waits, 1) << "the removal waited for the pass";
    EXPECT_TRUE(buffersThere) << "the layer's buffers were still there when it waited";
    EXPECT_EQ(p.view.layerOutput[2], nullptr);
    EXPECT_EQ(p.view.layerMask[2], nullptr);
    ASSERT_TRUE(layersSettledIn(w));
}

// A project with three layers opened over a window whose own layers are
// painted, then a second project of another size with one layer opened over
// it: each time only the opened project's layers are there, with their own
// masks, names and opacities, and the picture is drawn.
TEST_F(mainWindowTest, projectsOpenedOneAfterAnotherBringOnlyTheirOwnLayers)
{
    const QString dir = testSupport::freshDir("layersTwice");
    options->installer.userFolder = dir + "/user";
    options->misc.layerMaskUndo = true;
    const QString three = dir + "/three.lmpx", one = dir + "/one.lmpx";
    {
        mainWindow w;
        layersTool *tool = sceneWithLayerMode(w, 192, 128);
        ASSERT_NE(tool, nullptr);
        for (int i = 1; i <= 3; ++i) {
            tool->addButton()->click();
            ASSERT_TRUE(layersSettledIn(w));
            auto *m = static_cast<uint8_t *>(w.project->layerMasks[i].levels[0].data);
            std::fill(m, m + w.project->layerMasks[i].levelBytes(0), uint8_t(40 * i));
            w.project->layerMasks[i].buildLevelsFrom(0);
            tool->row(i)->opacitySlider()->setValue(0.2 * i);
            tool->row(i)->setLabelText(QString("three %1").arg(i));
        }
        ASSERT_TRUE(saveWindowProject(w, three));
    }
    {
        mainWindow w;
        layersTool *tool = sceneWithLayerMode(w, 128, 176);
        ASSERT_NE(tool, nullptr);
        tool->addButton()->click();
        ASSERT_TRUE(layersSettledIn(w));
        auto *m = static_cast<uint8_t *>(w.project->layerMasks[1].levels[0].data);
        std::fill(m, m + w.project->layerMasks[1].levelBytes(0), uint8_t(200));
        w.project->layerMasks[1].buildLevelsFrom(0);
        tool->row(1)->opacitySlider()->setValue(0.5);
        tool->row(1)->setLabelText("one");
        ASSERT_TRUE(saveWindowProject(w, one));
    }

    mainWindow w;
    layersTool *tool = sceneWithLayerMode(w, 200, 140);
    ASSERT_NE(tool, nullptr);
    processingProject &p = *w.project;
    for (int i = 1; i <= 5; ++i) {
        tool->addButton()->click();
        ASSERT_TRUE(layersSettledIn(w));
        tool->itemInvert(i);
        ASSERT_TRUE(layersSettledIn(w));
    }
    QTest::mouseClick(tool->row(3)->enableBox(), Qt::LeftButton);
    ASSERT_TRUE(layersSettledIn(w));
    messageAnswer = styledMessageBox::Yes;

    const struct {
        QString file;
        int width, height, layers;
    } opened[] = {{three, 192, 128, 3}, {one, 128, 176, 1}, {three, 192, 128, 3}};
    for (const auto &o : opened) {
        SCOPED_TRACE(o.file.toStdString());
        ASSERT_TRUE(loadWindowProject(w, o.file));
        ASSERT_TRUE(layersSettledIn(w));
        ASSERT_EQ(p.width, o.width);
        ASSERT_EQ(p.height, o.height);
        for (int i = 1; i < LAYER_COUNT; ++i) {
            SCOPED_TRACE(i);
            const bool present = i <= o.layers;
            EXPECT_EQ(bool(p.layerExists[i]), present);
            EXPECT_EQ(tool->rowAction(i)->isVisible(), present);
            if (layerItem *row = tool->existingRow(i)) {
                EXPECT_EQ(row->isVisibleTo(tool), present);
            }
            if (!present)
                continue;
            EXPECT_TRUE(p.layerEnabled[i]);
            EXPECT_TRUE(tool->row(i)->enableBox()->isChecked());
            EXPECT_TRUE(maskAllOf(p, i, o.layers == 1 ? 200 : uint8_t(40 * i)));
            EXPECT_EQ(p.layerMasks[i].levels[0].width, o.width);
            EXPECT_EQ(tool->row(i)->getLabelText(), o.layers == 1 ? QString("one") : QString("three %1").arg(i));
            EXPECT_NEAR(p.layerSettings[i].opacity, o.layers == 1 ? 0.5 : 0.2 * i, 0.01);
        }
        // One starting row per layer there.
        EXPECT_EQ(historyTexts(w).size(), o.layers + 1);
        const QImage drawn = drawnImageWindow(w);
        EXPECT_FALSE(drawn.isNull());
        // Undoing the first change brings back the mask the layer came with.
        tool->itemChanged(1);
        ASSERT_TRUE(layersSettledIn(w));
        tool->itemClear(1);
        ASSERT_TRUE(layersSettledIn(w));
        ASSERT_TRUE(maskAllOf(p, 1, 0));
        w.history->undo();
        ASSERT_TRUE(layersSettledIn(w));
        EXPECT_TRUE(maskAllOf(p, 1, o.layers == 1 ? 200 : 40));
    }
}

// With mask undo on: a layer painted, removed, and a layer added in its
// place: undoing and redoing around the new layer's first change gives the
// new layer's masks only, never the removed one's.
TEST_F(mainWindowTest, undoAroundARemovedAndAddedLayerNeverBringsBackTheOldMask)
{
    options->misc.layerMaskUndo = true;
    mainWindow w;
    layersTool *tool = sceneWithLayerMode(w, 120, 80);
    ASSERT_NE(tool, nullptr);
    processingProject &p = *w.project;
    tool->addButton()->click();
    ASSERT_TRUE(layersSettledIn(w));
    tool->itemInvert(1); // 255 everywhere, undo step 1
    ASSERT_TRUE(layersSettledIn(w));
    auto *m = static_cast<uint8_t *>(p.layerMasks[1].levels[0].data);
    std::fill(m, m + p.layerMasks[1].levelBytes(0), uint8_t(99));
    p.layerMasks[1].buildLevelsFrom(0);
    w.history->addMaskUndoStep(); // undo step 2
    ASSERT_EQ(p.layerUndoCount[1], 2);
    messageAnswer = styledMessageBox::Yes;
    tool->row(1)->thumbnail()->removeAction()->trigger();
    ASSERT_TRUE(layersSettledIn(w));

    tool->addButton()->click();
    ASSERT_TRUE(layersSettledIn(w));
    ASSERT_TRUE(p.layerExists[1]);
    ASSERT_TRUE(maskAllOf(p, 1, 0));
    m = static_cast<uint8_t *>(p.layerMasks[1].levels[0].data);
    std::fill(m, m + p.layerMasks[1].levelBytes(0), uint8_t(7));
    p.layerMasks[1].buildLevelsFrom(0);
    w.history->addMaskUndoStep();
    ASSERT_TRUE(layersSettledIn(w));
    for (int i = 0; i < 3; ++i) {
        w.history->undo();
        ASSERT_TRUE(layersSettledIn(w));
        EXPECT_TRUE(maskAllOf(p, 1, 0)) << "undo " << i;
    }
    for (int i = 0; i < 3; ++i)
        w.history->redo();
    ASSERT_TRUE(layersSettledIn(w));
    EXPECT_TRUE(maskAllOf(p, 1, 7));
}

// Layers 1, 3 and 4 of a project (2 was removed) come back as layers 1, 2 and
// 3. The name the program gave a layer follows the number it comes back as:
// the reopened layer 2 was named "Layer 3", and the next layer added was a
// second "Layer 3" (the Alt+2 command too). A name given by hand stays, and
// a second save and open changes no name.
TEST_F(mainWindowTest, aLayerReopenedUnderAnotherNumberIsNamedAfterIt)
{
    const QString dir = testSupport::freshDir("renumberedLayers");
    options->installer.userFolder = dir + "/user";
    const QString file = dir + "/gap.lmpx";
    mainWindow w;
    layersTool *tool = sceneWithLayerMode(w, 160, 100);
    ASSERT_NE(tool, nullptr);
    processingProject &p = *w.project;
    for (int i = 1; i <= 4; ++i) {
        tool->addButton()->click();
        ASSERT_TRUE(layersSettledIn(w));
    }
    tool->row(4)->setLabelText("sky");
    tool->itemRename(4, "sky");
    messageAnswer = styledMessageBox::Yes;
    tool->row(2)->thumbnail()->removeAction()->trigger();
    ASSERT_TRUE(layersSettledIn(w));
    ASSERT_TRUE(saveWindowProject(w, file, true));

    const QStringList reopened = {"Layer 1", "Layer 2", "sky"};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(loadWindowProject(w, file));
        ASSERT_TRUE(layersSettledIn(w));
        for (int i = 1; i <= 3; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(p.layerExists[i]);
            EXPECT_EQ(tool->row(i)->getLabelText(), reopened[i - 1]);
            EXPECT_EQ(tool->rowAction(i)->text(), reopened[i - 1]);
        }
        ASSERT_FALSE(p.layerExists[4]);
        ASSERT_TRUE(saveWindowProject(w, file, true));
    }
    tool->addButton()->click();
    ASSERT_TRUE(layersSettledIn(w));
    ASSERT_TRUE(p.layerExists[4]);
    QStringList names;
    for (int i = 1; i <= 4; ++i)
        names << tool->row(i)->getLabelText();
    EXPECT_EQ(names, (QStringList{"Layer 1", "Layer 2", "sky", "Layer 4"}));
}
