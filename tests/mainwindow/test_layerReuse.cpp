// Layers used a second time and at their limit, through the window: nine
// layers opened from a project leave no room for a tenth, and the save of
// the result counts only the layers that are there.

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

bool saveLayersProject(mainWindow &w, const QString &path)
{
    QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
    w.projectFiles->saveProjectSlot(path, true);
    if (!waitFor([&] { return saved.count() > 0; }))
        return false;
    return saved.first().first().toBool();
}

bool loadLayersProject(mainWindow &w, const QString &path)
{
    QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
    w.projectFiles->loadProjectSlot(path);
    if (!w.projectFiles->projectLoadRunning())
        return false;
    if (!waitFor([&] { return loaded.count() > 0; }))
        return false;
    return loaded.first().first().toBool();
}

} // namespace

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
        ASSERT_TRUE(saveLayersProject(w, two));
        for (int i = 3; i < LAYER_COUNT; ++i) {
            tool->addButton()->click();
            ASSERT_TRUE(layersSettledIn(w));
        }
        ASSERT_TRUE(w.project->layerExists[LAYER_COUNT - 1]);
        ASSERT_FALSE(tool->addButton()->isEnabled());
        ASSERT_TRUE(saveLayersProject(w, nine));
    }
    mainWindow w;
    w.resize(1100, 750);
    w.show();
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    ASSERT_NE(tool, nullptr);
    messageAnswer = styledMessageBox::Yes;
    ASSERT_TRUE(loadLayersProject(w, nine));
    ASSERT_TRUE(layersSettledIn(w));
    for (int i = 1; i < LAYER_COUNT; ++i)
        ASSERT_TRUE(w.project->layerExists[i]) << i;
    EXPECT_FALSE(tool->addButton()->isEnabled()) << "no tenth layer can come";

    ASSERT_TRUE(loadLayersProject(w, two));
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
