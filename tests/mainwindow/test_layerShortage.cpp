// A layer that finds no memory, through the window: whether its mask or the
// view's pictures of it are refused, the window says "Not enough memory!",
// no part of the layer stays (the project, the layers tool's rows and menu
// and the history agree on the layers there are), and once memory is back
// the same layer comes as usual. The first layer and the tenth, each asked
// for twice in a row while memory is short. And a picture with a layer
// turned while the turned picture's overview finds no memory.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowTransform.h"
#include "mainwindow/windowView.h"
#include "platform/resourceShortage.h"
#include "project/processingProject.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/styledMessageBox.h"
#include "widgets/widgetSupport.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <functional>
#include <memory>

namespace {

bool shortLayerSettled(mainWindow &w)
{
    return waitFor([&] {
        return w.project->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() &&
               !w.preview->toneMappingPreparing() && !w.view->workspace()->redrawTimer().isActive();
    });
}

// What the project, the layers tool and the history say of the layers.
struct shortLayerState_t {
    std::vector<int> existing;  // the project's
    std::vector<int> rowsShown; // the layers tool's rows
    std::vector<int> menuShown; // the layers' menu entries
    int current = -1;
    QStringList history;

    bool operator==(const shortLayerState_t &o) const
    {
        return existing == o.existing && rowsShown == o.rowsShown && menuShown == o.menuShown &&
               current == o.current && history == o.history;
    }
};

shortLayerState_t shortLayerStateOf(mainWindow &w, layersTool *tool)
{
    shortLayerState_t s;
    for (int i = 1; i < LAYER_COUNT; ++i) {
        if (w.project->layerExists[i])
            s.existing.push_back(i);
        if (tool->row(i)->isVisible())
            s.rowsShown.push_back(i);
        if (tool->rowAction(i)->isVisible())
            s.menuShown.push_back(i);
    }
    s.current = w.project->currentLayer;
    s.history = historyTexts(w);
    return s;
}

// Lifts a simulated shortage of memory however the test ends.
struct shortLayerMemoryBack_t {
    ~shortLayerMemoryBack_t()
    {
        simulateResourceShortage(resourceKind_t::memory, 0);
        mainImageArea::setWindowBufferLimit(0);
    }
};

} // namespace

TEST_F(mainWindowTest, aLayerRefusedMemorySaysSoLeavesNothingAndComesWhenMemoryIsBack)
{
    shortLayerMemoryBack_t memoryBack;
    mainWindow w;
    w.resize(1000, 700);
    w.show();
    ASSERT_TRUE(plantHdrScene(w, 240, 160, [](int x, int y, float *rgb) {
        rgb[0] = 0.02f + x * 0.002f;
        rgb[1] = 0.02f + y * 0.003f;
        rgb[2] = 0.05f;
    }));
    ASSERT_TRUE(shortLayerSettled(w));
    probe::action(w, "layersAct")->trigger();
    auto *tool = probe::find<layersTool>(w, "layersTool");
    ASSERT_NE(tool, nullptr);
    processingProject &p = *w.project;
    mainImageArea *canvas = w.view->workspace()->canvas();

    const struct {
        const char *what;
        std::function<void()> makeShort;
    } shortages[] = {
        {"the mask refused", [] { simulateResourceShortage(resourceKind_t::memory, 1, true); }},
        // Room for the view's pictures of the layers there are, not for one
        // layer more (a layer's are 4 bytes a pixel).
        {"the view's pictures of the layer refused", [&] {
             const double d = widgetSupport::devicePixelRatio();
             const int64_t pixels = int64_t(std::max(1, int(canvas->width() * d))) *
                                    std::max(1, int(canvas->height() * d));
             int layers = 0;
             for (int i = 1; i < LAYER_COUNT; ++i)
                 layers += p.layerExists[i] ? 1 : 0;
             mainImageArea::setWindowBufferLimit(pixels * (26 + 4 * layers + 2));
         }},
    };
    for (int wanted : {1, LAYER_COUNT - 1}) {
        SCOPED_TRACE(wanted == 1 ? "the first layer" : "the tenth layer");
        // The layers before the one asked for, made as usual.
        for (int i = 1; i < wanted; ++i) {
            if (p.layerExists[i])
                continue;
            tool->addButton()->click();
            ASSERT_TRUE(shortLayerSettled(w));
            ASSERT_TRUE(p.layerExists[i]);
            ASSERT_TRUE(messages.empty());
        }
        ASSERT_FALSE(p.layerExists[wanted]);
        for (const auto &shortage : shortages) {
            SCOPED_TRACE(shortage.what);
            ASSERT_TRUE(canvas->windowBuffersValid());
            const shortLayerState_t before = shortLayerStateOf(w, tool);
            for (int again = 0; again < 2; ++again) {
                SCOPED_TRACE(again == 0 ? "asked once" : "asked again");
                messages.clear();
                shortage.makeShort();
                tool->addButton()->click();
                ASSERT_TRUE(shortLayerSettled(w));
                simulateResourceShortage(resourceKind_t::memory, 0);
                mainImageArea::setWindowBufferLimit(0);
                ASSERT_EQ(messages.size(), 1u);
                EXPECT_EQ(messages[0].kind, styledMessageBox::Error);
                EXPECT_EQ(messages[0].text, "Not enough memory!");
                EXPECT_TRUE(shortLayerStateOf(w, tool) == before);
                EXPECT_EQ(p.layerMasks[wanted].levelCount, 0);
                EXPECT_EQ(p.view.layerOutput[wanted], nullptr);
                EXPECT_EQ(p.view.layerMask[wanted], nullptr);
                EXPECT_TRUE(tool->addButton()->isEnabled());
                EXPECT_EQ(QApplication::overrideCursor(), nullptr);
                EXPECT_TRUE(canvas->windowBuffersValid()) << "the view draws the layers there are";
            }
        }

        messages.clear();
        tool->addButton()->click();
        ASSERT_TRUE(shortLayerSettled(w));
        EXPECT_TRUE(messages.empty());
        ASSERT_TRUE(p.layerExists[wanted]);
        EXPECT_EQ(p.currentLayer, wanted);
        EXPECT_TRUE(tool->row(wanted)->isVisible());
        EXPECT_TRUE(tool->rowAction(wanted)->isVisible());
        EXPECT_GT(p.layerMasks[wanted].levelCount, 0);
        EXPECT_TRUE(canvas->windowBuffersValid());
        EXPECT_NE(p.view.layerOutput[wanted], nullptr);
        EXPECT_NE(p.view.layerMask[wanted], nullptr);
    }
    EXPECT_FALSE(tool->addButton()->isEnabled()) << "ten layers in all";
}

// A picture with a layer turned while the overview of the turned picture
// (the display buffer) finds no memory: the turn stands, the window says
// "Not enough memory!", the layer is whole in the new size; so a second
// time in a row, and a turn with memory back has its overview again.
TEST_F(sceneWindowTest, aTurnWhoseOverviewFindsNoMemorySaysSoAndTheNextHasIt)
{
    mainWindow &w = openSceneOf(240, 160, [](int x, int y, float *rgb) {
        rgb[0] = 0.01f + x * 0.002f;
        rgb[1] = 0.01f + y * 0.003f;
        rgb[2] = 0.05f;
    });
    processingProject &p = *w.project;
    probe::action(w, "layersAct")->trigger();
    auto *tool = probe::find<layersTool>(w, "layersTool");
    ASSERT_NE(tool, nullptr);
    tool->addButton()->click();
    ASSERT_TRUE(waitFor([&] { return idle(); }));
    ASSERT_TRUE(p.layerExists[1]);
    ASSERT_NE(p.displayBuffer, nullptr);
    auto turn = [&] {
        QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
        QTest::keyClick(&w, Qt::Key_BracketRight, Qt::ControlModifier);
        return waitFor([&] { return done.count() > 0; }) && waitFor([&] { return idle(); }) &&
               done.first().at(0).toBool();
    };
    for (int round = 0; round < 3; ++round) {
        const bool memoryShort = round < 2;
        SCOPED_TRACE(round);
        messages.clear();
        const int width = p.width, height = p.height;
        {
            std::unique_ptr<testSupport::environmentScope> testMode, shortage;
            if (memoryShort) {
                testMode.reset(new testSupport::environmentScope("LUMIDRA_TEST_MODE", "1"));
                shortage.reset(new testSupport::environmentScope("LUMIDRA_SIMULATE_SHORTAGE", "memory@displayBuffer"));
            }
            ASSERT_TRUE(turn());
        }
        EXPECT_EQ(p.width, height);
        EXPECT_EQ(p.height, width);
        ASSERT_TRUE(p.layerExists[1]);
        ASSERT_GT(p.layerMasks[1].levelCount, 0);
        EXPECT_EQ(p.layerMasks[1].levels[0].width, p.width);
        EXPECT_EQ(p.layerMasks[1].levels[0].height, p.height);
        EXPECT_TRUE(tool->row(1)->isVisible());
        if (memoryShort) {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].kind, styledMessageBox::Error);
            EXPECT_EQ(messages[0].text, "Not enough memory!");
            EXPECT_EQ(p.displayBuffer, nullptr);
        } else {
            EXPECT_TRUE(messages.empty());
            EXPECT_NE(p.displayBuffer, nullptr);
        }
    }
}
