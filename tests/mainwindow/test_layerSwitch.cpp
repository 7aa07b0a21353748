// A layer switched off and on again with the check box of its row in the
// window: the picture drawn shows it again; a layer added starts at full
// opacity; its opacity follows Undo and Redo.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowView.h"
#include "panels/tonemappingGroup.h"
#include "panels/vignetteGroup.h"
#include "project/processingProject.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/slider.h"
#include "layerScene.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QTest>

namespace {

} // namespace

// A layer switched off, the view built anew (the window resized and back),
// the layer switched on again: the picture shows the layer as before.
TEST_F(mainWindowTest, aLayerSwitchedOnAfterTheViewWasRebuiltShowsAgain)
{
    options->performance.resample = 1;
    mainWindow w;
    layersTool *tool = sceneWithALayer(w);
    ASSERT_NE(tool, nullptr);
    processingProject &p = *w.project;
    // The base layer's picture, with layer 1 present but empty.
    QTest::mouseClick(tool->maskVisibilityButton(), Qt::LeftButton);
    ASSERT_TRUE(layerSceneSettled(w));
    const QImage base = drawnImageWindow(w);
    // The whole mask on (the empty mask inverted) and a look of its own.
    tool->itemInvert(1);
    QDoubleSpinBox *gamma = probe::find<tonemappingGroup>(w)->gamma->spinBox();
    typeInto(gamma, "2.5");
    ASSERT_TRUE(layerSceneSettled(w));
    if (tool->maskVisibilityButton()->isChecked())
        QTest::mouseClick(tool->maskVisibilityButton(), Qt::LeftButton);
    ASSERT_TRUE(layerSceneSettled(w));
    const QImage withLayer = drawnImageWindow(w);
    const int n = withLayer.width() * withLayer.height();
    ASSERT_GT(n, 1000);
    ASSERT_GT(differingPixels(withLayer, base, 6), n / 2) << "the layer's look shows";

    tool->itemChanged(0); // the base current: the layer is not the one edited
    ASSERT_TRUE(layerSceneSettled(w));
    QCheckBox *box = tool->row(1)->enableBox();
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(layerSceneSettled(w));
    ASSERT_FALSE(p.layerEnabled[1]);
    for (const QSize size : {QSize(1000, 700), QSize(1100, 750)}) {
        w.resize(size);
        QCoreApplication::processEvents();
        w.view->workspace()->canvas()->grab();
        ASSERT_TRUE(layerSceneSettled(w));
    }
    const QImage off = drawnImageWindow(w);
    ASSERT_EQ(off.size(), withLayer.size());
    EXPECT_LT(differingPixels(off, base, 2), n / 100) << "the layer switched off";

    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(layerSceneSettled(w));
    ASSERT_TRUE(p.layerEnabled[1]);
    EXPECT_LT(differingPixels(drawnImageWindow(w), withLayer, 2), n / 100) << "the layer shows again";
}

// A layer added while a faint layer is current starts at full opacity, as
// its row shows (it took the current layer's opacity: drawn faint while its
// row's strip showed it full).
TEST_F(mainWindowTest, aNewLayerStartsAtFullOpacity)
{
    mainWindow w;
    layersTool *tool = sceneWithALayer(w);
    ASSERT_NE(tool, nullptr);
    processingProject &p = *w.project;
    tool->row(1)->opacitySlider()->setValue(0.3);
    ASSERT_TRUE(layerSceneSettled(w));
    ASSERT_NEAR(p.layerSettings[1].opacity, 0.3, 1e-9);
    ASSERT_EQ(p.currentLayer, 1);
    tool->addButton()->click(); // an empty layer
    ASSERT_TRUE(layerSceneSettled(w));
    ASSERT_TRUE(p.layerExists[2]);
    EXPECT_DOUBLE_EQ(p.layerSettings[2].opacity, 1.0);
    EXPECT_DOUBLE_EQ(tool->row(2)->opacitySlider()->value(), 1.0);
    tool->itemChanged(1);
    ASSERT_TRUE(layerSceneSettled(w));
    tool->itemCopy(1); // a copy of the faint layer's mask
    ASSERT_TRUE(layerSceneSettled(w));
    ASSERT_TRUE(p.layerExists[3]);
    EXPECT_DOUBLE_EQ(p.layerSettings[3].opacity, 1.0);
    EXPECT_DOUBLE_EQ(tool->row(3)->opacitySlider()->value(), 1.0);
    EXPECT_NEAR(p.layerSettings[1].opacity, 0.3, 1e-9) << "the first layer keeps its own";
}

// A layer's opacity changed with its row's slider, the current layer's and
// another's: Undo brings back the opacity it had and Redo the new one, in the
// picture and on the row (its slider and its strip). The step went to the
// current layer's history, so the other layer's change was lost on Redo, and
// the row went on showing the opacity undone.
TEST_F(mainWindowTest, aLayerOpacityFollowsUndoAndRedoOnItsRow)
{
    mainWindow w;
    layersTool *tool = sceneWithALayer(w);
    ASSERT_NE(tool, nullptr);
    processingProject &p = *w.project;
    tool->addButton()->click();
    ASSERT_TRUE(layerSceneSettled(w));
    ASSERT_EQ(p.currentLayer, 2);
    auto stripFilled = [&](int layer) {
        const QImage strip = tool->row(layer)->opacityStrip()->pixmap(Qt::ReturnByValue).toImage();
        int filled = 0;
        for (int x = 0; x < strip.width(); ++x)
            filled += qGray(strip.pixel(x, 0)) == 128 ? 1 : 0;
        return strip.width() > 0 ? double(filled) / strip.width() : -1.0;
    };
    const struct {
        int layer;
        double opacity;
    } cases[] = {{2, 0.3}, {1, 0.6}, {1, 0.4}, {2, 0.8}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "layer " << c.layer << " to " << c.opacity);
        const double before = p.layerSettings[c.layer].opacity;
        const int rows = historyTexts(w).size();
        tool->row(c.layer)->opacitySlider()->setValue(c.opacity);
        ASSERT_TRUE(layerSceneSettled(w));
        ASSERT_NEAR(p.layerSettings[c.layer].opacity, c.opacity, 1e-9);
        ASSERT_EQ(historyTexts(w).size(), rows + 1);
        const struct {
            bool undo;
            double opacity;
        } steps[] = {{true, before}, {false, c.opacity}};
        for (const auto &s : steps) {
            SCOPED_TRACE(s.undo ? "undo" : "redo");
            if (s.undo)
                w.history->undo();
            else
                w.history->redo();
            ASSERT_TRUE(layerSceneSettled(w));
            EXPECT_NEAR(p.layerSettings[c.layer].opacity, s.opacity, 1e-9);
            EXPECT_NEAR(tool->row(c.layer)->opacitySlider()->value(), s.opacity, 1e-9);
            EXPECT_NEAR(stripFilled(c.layer), s.opacity, 0.02);
        }
    }
}

// The vignette is one setting of the whole picture, edited with layer mode
// off: changed while a layer is switched off, it reaches that layer too,
// which shows the same vignette once layer mode and the layer are on again
// (it kept the old one: the layer's part of the picture lost its vignette).
TEST_F(mainWindowTest, aVignetteChangedWhileALayerIsOffReachesItWhenSwitchedOn)
{
    mainWindow w;
    layersTool *tool = sceneWithALayer(w);
    ASSERT_NE(tool, nullptr);
    processingProject &p = *w.project;
    tool->itemInvert(1); // the layer over the whole picture, with the base's look
    ASSERT_TRUE(layerSceneSettled(w));
    if (tool->maskVisibilityButton()->isChecked())
        QTest::mouseClick(tool->maskVisibilityButton(), Qt::LeftButton);
    tool->itemChanged(0);
    ASSERT_TRUE(layerSceneSettled(w));
    QCheckBox *box = tool->row(1)->enableBox();
    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(layerSceneSettled(w));
    ASSERT_FALSE(p.layerEnabled[1]);

    QAction *layersMode = probe::action(w, "layersAct");
    layersMode->trigger();
    ASSERT_TRUE(layerSceneSettled(w));
    ASSERT_FALSE(p.layersOn);
    vignetteGroup *vignette = probe::find<vignetteGroup>(w);
    ASSERT_TRUE(vignette->isEnabled());
    typeInto(vignette->amount->spinBox(), "-0.8");
    typeInto(vignette->size->spinBox(), "0.5");
    ASSERT_TRUE(layerSceneSettled(w));
    ASSERT_DOUBLE_EQ(p.layerSettings[0].vignetteAmount, -0.8);
    layersMode->trigger();
    ASSERT_TRUE(layerSceneSettled(w));
    ASSERT_TRUE(p.layersOn);
    ASSERT_FALSE(p.layerEnabled[1]);
    const QImage off = drawnImageWindow(w);

    QTest::mouseClick(box, Qt::LeftButton);
    ASSERT_TRUE(layerSceneSettled(w));
    ASSERT_TRUE(p.layerEnabled[1]);
    EXPECT_DOUBLE_EQ(p.layerSettings[1].vignetteAmount, -0.8);
    EXPECT_DOUBLE_EQ(p.layerSettings[1].vignetteSize, 0.5);
    const QImage on = drawnImageWindow(w);
    ASSERT_EQ(on.size(), off.size());
    EXPECT_LT(differingPixels(on, off, 3), on.width() * on.height() / 100) << "the layer shows the same vignette";
}
