// The window's tone-mapping flow, driven offscreen: the view and panels in
// their places, preview passes on the worker (a burst of slider changes
// during a pass ends with the picture of the last value), a stopped pass,
// switching the processing tabs (full-size preparation for the filters),
// the split view, and real HDR images and photos on display.

#include "app/sharedFlags.h"
#include "app/startParams.h"
#include "documents/presetThumbWorker.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowPreview.h"
#include "panels/colorAdjustGroup.h"
#include "panels/colorSaturationGroup.h"
#include "panels/filterGroup.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/sampleTargetBalanceGroup.h"
#include "panels/tonemappingGroup.h"
#include "panels/toneCurveGroup.h"
#include "panels/toneCurveTool.h"
#include "panels/vignetteGroup.h"
#include "project/previewSnapshot.h"
#include "project/processingProject.h"
#include "testSupport.h"
#include "views/cropTool.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "widgets/myQPushButton.h"
#include "views/mainWorkspace.h"
#include "views/navigator.h"
#include "widgets/colorSample.h"
#include "widgets/imageItem.h"
#include "widgets/myQTabWidget.h"
#include "widgets/slider.h"
#include "widgets/zoomWidget.h"
#include "windowFixture.h"
#include "windowTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QLayout>
#include <QListWidget>
#include <QMutexLocker>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

bool flowIdle(mainWindow &w)
{
    return !w.preview->isRunning() && !w.preview->toneMappingPending() && !w.preview->postProcessingPreparing()
           && !w.preview->toneMappingPreparing();
}

// The panels of the "Tone mapping" and "Postprocessing" tabs, in the order
// the tabs list them.
QList<toolBox *> flowToneMappingPanels(const mainWindow &w)
{
    return probe::findEach<toolBox, toneCurveGroup, histogramGroup, tonemappingGroup, colorSaturationGroup,
                           colorAdjustGroup, vignetteGroup>(w);
}
QList<toolBox *> flowPostProcessingPanels(const mainWindow &w)
{
    return probe::findEach<toolBox, gaussianBlurGroup, sharpenGroup, medianFilterGroup, bilateralFilterGroup,
                           sampleTargetBalanceGroup>(w);
}

// Accepts the load-option dialog an HDR file brings up.
struct modalAccepter {
    modalAccepter()
    {
        QObject::connect(&poll, &QTimer::timeout, [] {
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                d->accept();
        });
        poll.start(20);
    }
    QTimer poll;
};

class toneMappingFlowTest : public mainWindowTest
{
protected:
    void SetUp() override
    {
        mainWindowTest::SetUp();
        options->scratchpad.pathCurrent = testSupport::freshDir("scratch");
        options->colorManagement.enabled = false;
        options->performance.liveToneMapping = false;
        options->devicePixelRatio = 1.0;
        options->misc.splitViewMode = 0;
        window.reset(new mainWindow);
        window->resize(1100, 750);
        window->show();
        QCoreApplication::processEvents();
    }
    void TearDown() override
    {
        window.reset();
        mainWindowTest::TearDown();
    }

    // A 320 x 200 HDR scene (a wide ramp with a bright window) prepared for
    // tone mapping through the window's own preparation.
    void prepareSyntheticHdr()
    {
        processingProject *p = window->project;
        ASSERT_TRUE(plantHdrScene(*window, 320, 200, [](int x, int y, float *rgb) {
            const bool windowArea = x > 200 && x < 280 && y > 40 && y < 120;
            const float v = windowArea ? 0.95f : 0.002f + 0.3f * float(x) / 320;
            rgb[0] = v;
            rgb[1] = v * (0.8f + 0.2f * float(y) / 200);
            rgb[2] = v * 0.7f;
        }));
        ASSERT_TRUE(waitFor([&] { return p->prepared && flowIdle(*window); }));
    }

    std::unique_ptr<mainWindow> window;
};

TEST_F(toneMappingFlowTest, ViewsAndPanelsSitInTheirPlaces)
{
    mainWindow &w = *window;
    ASSERT_NE(w.view->workspace(), nullptr);
    EXPECT_EQ(w.view->workspace()->parentWidget(), w.centralWidget());
    // The central area's column: the view, then the layers and crop tools.
    QLayout *central = w.centralWidget()->layout();
    ASSERT_NE(central, nullptr);
    EXPECT_EQ(central->indexOf(w.view->workspace()), 0);
    EXPECT_GE(central->indexOf(probe::find<layersTool>(w, "layersTool")), 1);
    EXPECT_GE(central->indexOf(probe::find<cropTool>(w, "cropTool")), 1);
    // The navigator fills the third "Tools" tab.
    QWidget *navigatorPage = probe::toolsTabs(w)->widget(2);
    ASSERT_NE(navigatorPage, nullptr);
    ASSERT_NE(navigatorPage->layout(), nullptr);
    EXPECT_GE(navigatorPage->layout()->indexOf(w.view->navigatorWidget()), 0);
    // The tone-mapping tab's panels in their order in one column of that
    // tab, then the filter panels in one column of the Postprocessing tab.
    QTabWidget *tabs = probe::processingTabs(w);
    const struct {
        int tab;
        QList<toolBox *> panels;
        int count;
    } pages[] = {{1, flowToneMappingPanels(w), 6}, {2, flowPostProcessingPanels(w), 5}};
    for (const auto &page : pages) {
        ASSERT_EQ(page.panels.size(), page.count) << page.tab;
        ASSERT_NE(page.panels[0], nullptr) << page.tab;
        EXPECT_TRUE(tabs->widget(page.tab)->isAncestorOf(page.panels[0])) << page.tab;
        const QLayout *column = page.panels[0]->parentWidget()->layout();
        ASSERT_NE(column, nullptr) << page.tab;
        for (int i = 0; i < page.panels.size(); ++i)
            EXPECT_EQ(column->indexOf(page.panels[i]), i) << page.tab << ", panel " << i;
    }
    // Nothing loaded: the view shows no image and the first tab is current.
    EXPECT_FALSE(w.view->workspace()->canvas()->hasImage());
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->tabText(0), "   1: Generate HDR   ");
    EXPECT_EQ(tabs->tabText(1), "   2   ");
}

TEST_F(toneMappingFlowTest, PreparedHdrIsShownToneMappedOnTheToneMappingTab)
{
    prepareSyntheticHdr();
    mainWindow &w = *window;
    EXPECT_EQ(probe::processingTabs(w)->currentIndex(), 1);
    EXPECT_EQ(probe::processingTabs(w)->tabText(1), "   2: Tone mapping   ");
    EXPECT_TRUE(w.view->workspace()->canvas()->hasImage());
    EXPECT_TRUE(w.view->workspace()->canvas()->viewState().toneMappedView);
    EXPECT_GE(w.preview->toneMappingPasses, 1u);
    const std::vector<uint8_t> out = viewOutput(*w.project);
    ASSERT_FALSE(out.empty());
    // The picture is not flat: the ramp and the window show.
    const auto [lo, hi] = std::minmax_element(out.begin(), out.end());
    EXPECT_GT(int(*hi) - int(*lo), 40);
    EXPECT_TRUE(w.isEnabled() && w.interfaceEnabled());
}

// The central fault: changes arriving during a pass must not be lost.
TEST_F(toneMappingFlowTest, BurstOfSliderChangesDuringAPassEndsWithTheLastValue)
{
    prepareSyntheticHdr();
    mainWindow &w = *window;
    processingProject &p = *w.project;
    slider *gamma = probe::find<tonemappingGroup>(w)->gamma;
    const double values[] = {1.3, 1.6, 0.9, 2.2};
    const uint64_t passesBefore = w.preview->toneMappingPasses;
    {
        // Holding the tone-mapping lock keeps the first pass running while
        // the other values arrive.
        QMutexLocker hold(&toneMappingMutex);
        gamma->setValue(values[0]);
        EXPECT_TRUE(w.preview->isRunning());
        for (size_t i = 1; i < std::size(values); ++i)
            gamma->setValue(values[i]);
        // A request from code meanwhile (an undo, say) is kept as well.
        w.preview->doToneMapping();
        EXPECT_TRUE(w.preview->toneMappingPending());
    }
    ASSERT_TRUE(waitFor([&] { return flowIdle(w); }));
    EXPECT_DOUBLE_EQ(p.layerSettings[0].gamma, values[3]);
    EXPECT_GE(w.preview->toneMappingPasses, passesBefore + 2);

    // The picture on display is the one of the last value...
    const std::vector<uint8_t> shown = viewOutput(p);
    p.doToneMapping(&p.layerSettings[0], nullptr, false, false);
    EXPECT_EQ(shown, viewOutput(p));
    // ... and not the one of the first.
    gamma->setValue(values[0]);
    ASSERT_TRUE(waitFor([&] { return flowIdle(w); }));
    EXPECT_NE(shown, viewOutput(p));
}

// The pass renders a copy of the layer records: a change made while it runs
// goes into the record at once (nothing waits inside the panels), the change
// waits as the one kept request, and the picture shown at the end is the one
// of the latest values.
TEST_F(toneMappingFlowTest, AChangeDuringAPassGoesIntoTheRecordAtOnceAndReachesThePicture)
{
    prepareSyntheticHdr();
    mainWindow &w = *window;
    processingProject &p = *w.project;
    slider *gamma = probe::find<tonemappingGroup>(w)->gamma;
    slider *compression = probe::find<tonemappingGroup>(w)->compression;
    const uint64_t passesBefore = w.preview->toneMappingPasses;
    {
        // Holding the tone-mapping lock keeps the first pass running.
        QMutexLocker hold(&toneMappingMutex);
        gamma->setValue(1.5);
        ASSERT_TRUE(w.preview->isRunning());
        compression->setValue(0.6);
        gamma->setValue(2.0);
        EXPECT_DOUBLE_EQ(p.layerSettings[0].compression, 0.6);
        EXPECT_DOUBLE_EQ(p.layerSettings[0].gamma, 2.0);
        EXPECT_TRUE(w.preview->toneMappingPending());
    }
    ASSERT_TRUE(waitFor([&] { return flowIdle(w); }));
    EXPECT_EQ(w.preview->toneMappingPasses, passesBefore + 2) << "the running pass and one for the kept request";
    const std::vector<uint8_t> shown = viewOutput(p);
    preparePresetTables(&p, &p.layerSettings[0]);
    p.doToneMapping(&p.layerSettings[0], nullptr, false, false);
    EXPECT_EQ(shown, viewOutput(p));
}

// The clip points a pass computes belong to the settings it started from: a
// clip typed while it runs stays, and the levels at the end are those of the
// typed clip over the latest picture's histogram.
TEST_F(toneMappingFlowTest, AClipTypedDuringAPassEndsWithLevelsOfTheLatestSettings)
{
    prepareSyntheticHdr();
    mainWindow &w = *window;
    processingProject &p = *w.project;
    QDoubleSpinBox *black = probe::find<histogramGroup>(w)->editor()->blackClipSpinBox();
    {
        QMutexLocker hold(&toneMappingMutex);
        probe::find<tonemappingGroup>(w)->gamma->setValue(1.4);
        ASSERT_TRUE(w.preview->isRunning());
        black->setFocus();
        black->selectAll();
        QTest::keyClicks(black, "8.0000");
        QTest::keyClick(black, Qt::Key_Return);
        EXPECT_DOUBLE_EQ(p.layerSettings[0].blackPoint, 8.0) << "written at once";
    }
    ASSERT_TRUE(waitFor([&] { return flowIdle(w); }));
    const processingParams_t shown = p.layerSettings[0];
    EXPECT_DOUBLE_EQ(shown.blackPoint, 8.0);
    // A fresh statistics pass over the same settings finds the same levels.
    p.doToneMapping(&p.layerSettings[0], nullptr, false, false);
    EXPECT_DOUBLE_EQ(p.layerSettings[0].blackPointValue, shown.blackPointValue);
    EXPECT_DOUBLE_EQ(p.layerSettings[0].whitePointValue, shown.whitePointValue);
    EXPECT_GT(shown.blackPointValue, 0.0);
}

// Live tone mapping: arrow keys on the sliders of three panels while a pass
// runs. The changes are kept, not dropped, and all of them are rendered by
// one more pass (not one stale pass per panel first); the canvas ends up
// with the picture of the values the sliders show.
TEST_F(toneMappingFlowTest, KeysOnSlidersDuringAPassEndInOnePassWithTheShownValues)
{
    options->performance.liveToneMapping = true;
    window.reset(new mainWindow);
    window->resize(1100, 750);
    window->show();
    QCoreApplication::processEvents();
    prepareSyntheticHdr();
    mainWindow &w = *window;
    processingProject &p = *w.project;
    struct keys_t {
        const char *name;
        slider *control;
        Qt::Key key;
        int presses;
        double processingParams_t::*field;
    };
    const keys_t bursts[] = {
        {"gamma", probe::find<tonemappingGroup>(w)->gamma, Qt::Key_Right, 4, &processingParams_t::gamma},
        {"temperature", probe::find<colorAdjustGroup>(w)->temperature, Qt::Key_Left, 3,
         &processingParams_t::temperature},
        {"saturation", probe::find<colorSaturationGroup>(w)->saturation, Qt::Key_Right, 5,
         &processingParams_t::saturation},
    };
    std::vector<double> startValues;
    for (const keys_t &b : bursts)
        startValues.push_back(b.control->value());
    const uint64_t passesBefore = w.preview->toneMappingPasses;
    {
        // Holding the tone-mapping lock keeps the first pass running while
        // the other keys arrive.
        QMutexLocker hold(&toneMappingMutex);
        QTest::keyClick(bursts[0].control->sliderWidget(), bursts[0].key);
        ASSERT_TRUE(w.preview->isRunning());
        for (const keys_t &b : bursts)
            for (int i = 0; i < b.presses; ++i)
                QTest::keyClick(b.control->sliderWidget(), b.key);
    }
    ASSERT_TRUE(waitFor([&] { return flowIdle(w) && !w.view->workspace()->redrawTimer().isActive(); }));
    EXPECT_EQ(w.preview->toneMappingPasses, passesBefore + 2);
    for (size_t i = 0; i < std::size(bursts); ++i) {
        const keys_t &b = bursts[i];
        EXPECT_NE(b.control->value(), startValues[i]) << b.name;
        EXPECT_DOUBLE_EQ(p.layerSettings[0].*b.field, b.control->value()) << b.name;
    }

    // The canvas equals a render of these settings with tables built anew.
    const QImage shown = drawnCanvas(w);
    preparePresetTables(&p, &p.layerSettings[0]);
    p.doToneMapping(&p.layerSettings[0], nullptr, false, false);
    w.view->workspace()->redraw(false);
    EXPECT_TRUE(shown == drawnCanvas(w));
}

// Each panel rebuilds its whole picture on a redraw: the end of a pass hands
// the levels and curve panels their clip points and histograms and redraws
// each once, with the points of the pass on it.
TEST_F(toneMappingFlowTest, APassRedrawsTheLevelsAndCurvePanelsOnce)
{
    options->performance.liveToneMapping = true;
    window.reset(new mainWindow);
    window->resize(1100, 750);
    window->show();
    QCoreApplication::processEvents();
    prepareSyntheticHdr();
    mainWindow &w = *window;
    processingProject &p = *w.project;
    histogramToolArea *levels = probe::find<histogramGroup>(w)->editor()->canvas();
    toneCurveTool *curves = probe::find<toneCurveGroup>(w)->editor();
    toneCurveToolArea *curve = curves->canvas(curves->currentChannel());
    ASSERT_TRUE(levels->hasImage());
    ASSERT_TRUE(curve->hasImage());
    struct change_t {
        const char *name;
        slider *control;
        Qt::Key key;
    };
    const change_t changes[] = {
        {"gamma", probe::find<tonemappingGroup>(w)->gamma, Qt::Key_Right},
        {"temperature", probe::find<colorAdjustGroup>(w)->temperature, Qt::Key_Left},
        {"saturation", probe::find<colorSaturationGroup>(w)->saturation, Qt::Key_Right},
    };
    for (const change_t &c : changes) {
        const uint64_t passes = w.preview->toneMappingPasses;
        const quint64 levelsDrawn = levels->imageUpdates();
        const quint64 curveDrawn = curve->imageUpdates();
        QTest::keyClick(c.control->sliderWidget(), c.key);
        ASSERT_TRUE(waitFor([&] { return flowIdle(w) && !w.view->workspace()->redrawTimer().isActive(); })) << c.name;
        ASSERT_EQ(w.preview->toneMappingPasses, passes + 1) << c.name;
        EXPECT_EQ(levels->imageUpdates(), levelsDrawn + 1) << c.name;
        EXPECT_EQ(curve->imageUpdates(), curveDrawn + 1) << c.name;
        const processingParams_t &base = p.layerSettings[0];
        EXPECT_NEAR(levels->blackPoint(), base.blackPointValue, 1e-9) << c.name;
        EXPECT_NEAR(levels->whitePoint(), base.whitePointValue, 1e-9) << c.name;
        EXPECT_NEAR(curve->blackPoint(), base.blackPointValue, 1e-9) << c.name;
        EXPECT_NEAR(curve->whitePoint(), base.whitePointValue, 1e-9) << c.name;
    }
}

// The pass's copy of a layer owns its tables: a change that rebuilds the
// layer's tables after the copy was taken does not reach the pass, which
// renders the settings of the moment it was asked for. Its histograms reach
// the record only when applied.
TEST_F(toneMappingFlowTest, ThePassRendersTheCopyTakenWhenItWasAsked)
{
    prepareSyntheticHdr();
    mainWindow &w = *window;
    processingProject &p = *w.project;
    p.doToneMapping(&p.layerSettings[0], nullptr, false, false);
    const std::vector<uint8_t> asked = viewOutput(p);
    const std::vector<quint32> askedHistogram(p.layerSettings[0].histograms[0],
                                              p.layerSettings[0].histograms[0] + PP_HISTOGRAM_SIZE);
    bool render[LAYER_COUNT] = {true};
    previewSnapshot_t copy;
    copy.take(p, render);

    probe::find<tonemappingGroup>(w)->gamma->setValue(2.4);
    probe::find<tonemappingGroup>(w)->compression->setValue(0.5);
    ASSERT_TRUE(waitFor([&] { return flowIdle(w); }));
    const std::vector<uint8_t> now = viewOutput(p);
    ASSERT_NE(asked, now);
    const std::vector<quint32> nowHistogram(p.layerSettings[0].histograms[0],
                                            p.layerSettings[0].histograms[0] + PP_HISTOGRAM_SIZE);
    ASSERT_NE(askedHistogram, nowHistogram);

    const std::atomic<bool> stop{false};
    previewPassOptions_t options;
    EXPECT_TRUE(copy.run(p, p.previewTargets(), options, stop).done());
    EXPECT_EQ(viewOutput(p), asked);
    const quint32 *live = p.layerSettings[0].histograms[0];
    EXPECT_EQ(std::vector<quint32>(live, live + PP_HISTOGRAM_SIZE), nowHistogram) << "not applied yet";
    copy.applyTo(p);
    EXPECT_EQ(std::vector<quint32>(live, live + PP_HISTOGRAM_SIZE), askedHistogram);
    EXPECT_NE(copy.record(0).gamma, 2.4);
    EXPECT_DOUBLE_EQ(p.layerSettings[0].gamma, 2.4) << "the settings stay the panel's";
}

// The copy shares a channel's table with an earlier channel's only when they
// are equal: a pass over the copy renders what the live record renders,
// whichever channels carry a curve of their own.
TEST_F(toneMappingFlowTest, TheCopyKeepsChannelTablesThatDiffer)
{
    prepareSyntheticHdr();
    processingProject &p = *window->project;
    processingParams_t &live = p.layerSettings[0];
    ASSERT_TRUE(live.channelLut[0] && live.channelLut[1] && live.channelLut[2]);
    const std::vector<double> original(live.channelLut[0], live.channelLut[0] + SAMPLE_TABLE_SIZE);
    const struct {
        const char *name;
        bool changed[3];
    } cases[] = {
        {"all equal", {false, false, false}},
        {"red alone", {true, false, false}},
        {"green alone", {false, true, false}},
        {"blue alone", {false, false, true}},
    };
    for (const auto &c : cases) {
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < SAMPLE_TABLE_SIZE; ++i)
                live.channelLut[k][i] = c.changed[k] ? original[size_t(i)] * (0.5 + 0.2 * k) : original[size_t(i)];
        previewPassOptions_t options;
        options.skipStatistics = true;
        p.previewLayer(&live, options);
        const std::vector<uint8_t> direct = viewOutput(p);

        bool render[LAYER_COUNT] = {true};
        previewSnapshot_t copy;
        copy.take(p, render);
        std::fill(p.view.layerOutput[0], p.view.layerOutput[0] + size_t(p.view.width) * size_t(p.view.height) * 3, 0);
        const std::atomic<bool> stop{false};
        ASSERT_TRUE(copy.run(p, p.previewTargets(), options, stop).done()) << c.name;
        EXPECT_EQ(viewOutput(p), direct) << c.name;
    }
}

TEST_F(toneMappingFlowTest, StoppedPassNeverLeavesTheFlagSet)
{
    prepareSyntheticHdr();
    mainWindow &w = *window;
    probe::find<tonemappingGroup>(w)->gamma->setValue(1.7);
    w.preview->stopToneMappingWorkers();
    EXPECT_FALSE(w.preview->isRunning());
    EXPECT_FALSE(abortBackgroundFlag.load());
    QCoreApplication::processEvents(); // a completion of the stopped pass changes nothing
    EXPECT_FALSE(w.preview->isRunning());
    // The next change is rendered.
    const uint64_t before = w.preview->toneMappingPasses;
    probe::find<tonemappingGroup>(w)->gamma->setValue(1.1);
    ASSERT_TRUE(waitFor([&] { return flowIdle(w); }));
    EXPECT_GT(w.preview->toneMappingPasses, before);
    EXPECT_DOUBLE_EQ(w.project->layerSettings[0].gamma, 1.1);
}

TEST_F(toneMappingFlowTest, PanelChangesAndVisibilitySwitchesReRender)
{
    prepareSyntheticHdr();
    mainWindow &w = *window;
    struct step_t {
        const char *name;
        std::function<void()> change;
    };
    const std::vector<step_t> steps = {
        {"compression", [&] { probe::find<tonemappingGroup>(w)->compression->setValue(0.6); }},
        {"temperature", [&] { probe::find<colorAdjustGroup>(w)->temperature->setValue(1.2); }},
        {"vignette", [&] { probe::find<vignetteGroup>(w)->amount->setValue(-0.4); }},
        {"colour switch", [&] { probe::find<colorAdjustGroup>(w)->visibilitySwitch()->click(); }},
        {"code request", [&] { w.view->refreshAfterChange(); }},
    };
    for (const step_t &s : steps) {
        const std::vector<uint8_t> before = viewOutput(*w.project);
        const uint64_t passes = w.preview->toneMappingPasses;
        s.change();
        ASSERT_TRUE(waitFor([&] { return flowIdle(w); })) << s.name;
        EXPECT_GT(w.preview->toneMappingPasses, passes) << s.name;
        if (std::string(s.name) != "code request") {
            EXPECT_NE(before, viewOutput(*w.project)) << s.name;
        }
    }
    // The colour switch went into the layer's record.
    EXPECT_FALSE(w.project->layerSettings[0].colorAdjustActive);
}

// The picture on show and the navigator's overview are drawn through the
// display profile: choosing another monitor profile draws them again, as a
// fresh start with that profile would.
TEST_F(toneMappingFlowTest, AnotherMonitorProfileRedrawsThePictureOnShow)
{
    mainWindow &w = *window;
    probe::action(w, "colorManagementAct")->trigger(); // no photos yet: no question
    ASSERT_TRUE(options->colorManagement.enabled);
    probe::action(w, "monitorProfile1Act")->trigger(); // sRGB
    ASSERT_TRUE(w.project->transformsAreValid());
    prepareSyntheticHdr();
    navigator *nav = probe::find<navigator>(w);
    ASSERT_TRUE(nav && nav->overview());
    const QImage srgbPicture = drawnCanvas(w);
    const QImage srgbOverview = *nav->overview();

    probe::action(w, "monitorProfile2Act")->trigger(); // Adobe RGB
    ASSERT_TRUE(waitFor([&] { return flowIdle(w); }));
    ASSERT_EQ(options->colorManagement.outputProfile, 2);
    const QImage shown = drawnCanvas(w);
    EXPECT_NE(shown, srgbPicture) << "the picture still shows the sRGB transform";
    ASSERT_TRUE(nav->overview());
    EXPECT_NE(*nav->overview(), srgbOverview) << "the overview still shows the sRGB transform";
    // What a redraw from scratch shows.
    w.view->refreshAfterChange();
    ASSERT_TRUE(waitFor([&] { return flowIdle(w); }));
    EXPECT_EQ(drawnCanvas(w), shown);
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
}

// The sampling panel's swatches are painted through the monitor profile, as
// the picture is, and painted again when another monitor profile is chosen;
// the colour they stand for (what the filter uses) stays the sampled one.
TEST_F(toneMappingFlowTest, SampleSwatchesShowTheirColourThroughTheMonitorProfile)
{
    mainWindow &w = *window;
    probe::action(w, "colorManagementAct")->trigger(); // no photos yet: no question
    ASSERT_TRUE(options->colorManagement.enabled);
    probe::action(w, "monitorProfile2Act")->trigger(); // Adobe RGB
    ASSERT_TRUE(w.project->transformsAreValid());
    auto *panel = probe::find<sampleTargetBalanceGroup>(w);
    ASSERT_TRUE(panel);
    colorSample *sample = panel->sample[sampleTargetBalanceGroup::MIDTONES];
    colorSample *target = panel->target[sampleTargetBalanceGroup::MIDTONES];

    rgbDouble_t value;
    value.r = 200 / 255.0;
    value.g = 60 / 255.0;
    value.b = 40 / 255.0;
    panel->takeSample(5, value);
    const QColor working(200, 60, 40);
    EXPECT_EQ(sample->primaryColor(), working);
    const QColor onAdobe = w.project->transformColor(working);
    ASSERT_NE(onAdobe, working); // the monitor profile really converts
    EXPECT_EQ(sample->primaryDisplayColor(), onAdobe);
    EXPECT_EQ(target->primaryDisplayColor(), onAdobe);

    probe::action(w, "monitorProfile1Act")->trigger(); // sRGB
    ASSERT_TRUE(waitFor([&] { return flowIdle(w); }));
    EXPECT_EQ(sample->primaryColor(), working);
    EXPECT_EQ(sample->primaryDisplayColor(), w.project->transformColor(working));
    EXPECT_NE(sample->primaryDisplayColor(), onAdobe) << "still painted for the old monitor";
    EXPECT_NEAR(panel->parameters().sample[0][1], 200 / 255.0, 1e-6); // red of the midtones
    for (const shownMessage_t &m : messages)
        ADD_FAILURE() << "unexpected message: " << qPrintable(m.text);
}

TEST_F(toneMappingFlowTest, EachPanelChangeRendersOnceAndAddsOneHistoryRow)
{
    // A control announces its change once: one preview pass and one history
    // row per change, not a second identical pass after the first.
    prepareSyntheticHdr();
    mainWindow &w = *window;
    struct step_t {
        const char *name;
        std::function<void()> change;
    };
    const std::vector<step_t> steps = {
        {"gamma", [&] { probe::find<tonemappingGroup>(w)->gamma->setValue(1.4); }},
        {"compression", [&] { probe::find<tonemappingGroup>(w)->compression->setValue(0.7); }},
        {"temperature", [&] { probe::find<colorAdjustGroup>(w)->temperature->setValue(0.8); }},
        {"vignette", [&] { probe::find<vignetteGroup>(w)->amount->setValue(0.3); }},
    };
    for (const step_t &s : steps) {
        const uint64_t passes = w.preview->toneMappingPasses;
        const int rows = w.history->rowCount();
        s.change();
        ASSERT_TRUE(waitFor([&] { return flowIdle(w); })) << s.name;
        EXPECT_EQ(w.preview->toneMappingPasses, passes + 1) << s.name;
        EXPECT_EQ(w.history->rowCount(), rows + 1) << s.name;
    }
}

TEST_F(toneMappingFlowTest, PreviewAtOneHundredPercentEqualsTheFullSizeResult)
{
    // The whole 320 x 200 picture fits the view at 100 %: the preview a
    // slider change renders through the window is then the full-size tone
    // mapping of the same settings, in 8 bits instead of 16.
    window->resize(1700, 1100);
    QCoreApplication::processEvents();
    prepareSyntheticHdr();
    mainWindow &w = *window;
    processingProject &p = *w.project;
    QAction *actualSize = probe::action(w, "zoom100Act");
    ASSERT_TRUE(actualSize->isEnabled());
    actualSize->trigger();
    QCoreApplication::processEvents();
    w.view->refreshAfterChange();
    ASSERT_TRUE(waitFor([&] { return flowIdle(w); }));
    probe::find<tonemappingGroup>(w)->gamma->setValue(1.35);
    probe::find<tonemappingGroup>(w)->compression->setValue(0.8);
    ASSERT_TRUE(waitFor([&] { return flowIdle(w); }));
    ASSERT_DOUBLE_EQ(w.view->workspace()->canvas()->zoom(), 1.0);
    ASSERT_EQ(p.view.width, p.width);
    ASSERT_EQ(p.view.height, p.height);
    const std::vector<uint8_t> preview = viewOutput(p);
    ASSERT_FALSE(preview.empty());
    ASSERT_TRUE(p.doToneMappingFull());
    const quint16 *full = static_cast<const quint16 *>(p.outputImage.levels[0].data);
    int worst = 0;
    for (size_t i = 0; i < preview.size(); ++i)
        worst = std::max(worst, std::abs(int(preview[i]) - int(full[i] * 255.0 / 65535.0)));
    EXPECT_LE(worst, 1);
}

TEST_F(toneMappingFlowTest, PostprocessingTabAsksThenPreparesTheFullSizeResult)
{
    prepareSyntheticHdr();
    mainWindow &w = *window;
    // No: the tab stays where it was.
    QTabWidget *tabs = probe::processingTabs(w);
    messageAnswer = styledMessageBox::No;
    EXPECT_FALSE(probe::showProcessingTab(w, 2));
    EXPECT_EQ(tabs->currentIndex(), 1);
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages.back().text.contains("tone mapped at full resolution"));
    EXPECT_FALSE(w.preview->preparedForPostProcessing);
    EXPECT_TRUE(tabs->isEnabled()) << "the pass refused, the tabs stay on";

    // Yes: the full-size result is computed and shown.
    messageAnswer = styledMessageBox::Yes;
    probe::showProcessingTab(w, 2);
    ASSERT_TRUE(waitFor([&] { return !w.preview->postProcessingPreparing(); }));
    EXPECT_EQ(tabs->currentIndex(), 2);
    EXPECT_TRUE(w.preview->preparedForPostProcessing);
    EXPECT_FALSE(w.view->workspace()->canvas()->viewState().toneMappedView);
    EXPECT_TRUE(w.view->workspace()->canvas()->hasImage());
    EXPECT_TRUE(w.view->navigatorWidget()->hasPicture());
    EXPECT_TRUE(w.interfaceEnabled());
    EXPECT_TRUE(tabs->isEnabled()) << "the tabs are on again after the pass";

    // Going back asks; No keeps the filtered result.
    messageAnswer = styledMessageBox::No;
    const size_t asked = messages.size();
    EXPECT_FALSE(probe::showProcessingTab(w, 1));
    EXPECT_EQ(tabs->currentIndex(), 2);
    ASSERT_GT(messages.size(), asked);
    EXPECT_TRUE(messages.back().text.contains("reset the already applied filtering"));
    // Yes returns to the tone-mapped preview.
    messageAnswer = styledMessageBox::Yes;
    EXPECT_TRUE(probe::showProcessingTab(w, 1));
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_FALSE(w.preview->preparedForPostProcessing);
    EXPECT_TRUE(w.view->workspace()->canvas()->viewState().toneMappedView);
    // The preview still follows the sliders.
    probe::find<tonemappingGroup>(w)->gamma->setValue(1.9);
    ASSERT_TRUE(waitFor([&] { return flowIdle(w); }));
    EXPECT_DOUBLE_EQ(w.project->layerSettings[0].gamma, 1.9);

    // A second full-size pass ends with the tabs on as the first did.
    messageAnswer = styledMessageBox::Yes;
    probe::showProcessingTab(w, 2);
    ASSERT_TRUE(waitFor([&] { return !w.preview->postProcessingPreparing() && flowIdle(w); }));
    EXPECT_EQ(tabs->currentIndex(), 2);
    EXPECT_TRUE(w.preview->preparedForPostProcessing);
    EXPECT_TRUE(tabs->isEnabled());
}

TEST_F(toneMappingFlowTest, SplitViewButtonRemembersTheLastMode)
{
    prepareSyntheticHdr();
    mainWindow &w = *window;
    mainViewState_t &v = w.view->workspace()->canvas()->viewState();
    QAction *split = probe::action(w, "splitAct");
    auto splitMode = [&w](int mode) { return probe::action(w, QString("splitMode%1Act").arg(mode)); };
    // First use with default settings: horizontal, result on the right.
    ASSERT_TRUE(split->isEnabled());
    split->trigger();
    EXPECT_TRUE(splitMode(1)->isChecked());
    EXPECT_EQ(v.splitMode, 1);
    EXPECT_EQ(options->misc.splitViewMode, 1);
    // Off, then another mode from the menu, off and on again.
    split->trigger();
    EXPECT_TRUE(splitMode(0)->isChecked());
    EXPECT_EQ(v.splitMode, 0);
    EXPECT_EQ(options->misc.splitViewMode, 1); // turning off leaves the setting
    splitMode(3)->trigger();
    EXPECT_EQ(v.splitMode, 3);
    EXPECT_EQ(options->misc.splitViewMode, 3);
    EXPECT_TRUE(split->isChecked());
    split->trigger();
    EXPECT_EQ(v.splitMode, 0);
    split->trigger();
    EXPECT_EQ(v.splitMode, 3);
    EXPECT_FALSE(w.currentWindowState().showingBefore);
}

TEST_F(toneMappingFlowTest, RealHdrFileIsShownAndFollowsTheSliders)
{
    const QString hdr = testSupport::testDataFile("radiance/mpi_atrium_3.hdr");
    if (hdr.isEmpty())
        GTEST_SKIP() << "sample files not found (../shared/testdata)";
    modalAccepter accepter;
    mainWindow &w = *window;
    w.photos->addImages(QStringList{hdr});
    ASSERT_TRUE(waitFor([&] {
        return loadingFinished(w) && w.project->prepared && flowIdle(w);
    }))
        << w.project->photos.size() << " photos, prepared " << w.project->prepared << ", preparing "
        << w.preview->toneMappingPreparing() << ", running " << w.preview->isRunning() << ", messages " << messages.size() << (messages.empty() ? "" : messages.back().text.toStdString());
    EXPECT_EQ(probe::processingTabs(w)->currentIndex(), 1);
    EXPECT_TRUE(w.view->workspace()->canvas()->hasImage());
    EXPECT_TRUE(w.view->workspace()->canvas()->viewState().toneMappedView);
    const std::vector<uint8_t> first = viewOutput(*w.project);
    ASSERT_FALSE(first.empty());
    probe::find<tonemappingGroup>(w)->compression->setValue(0.3);
    ASSERT_TRUE(waitFor([&] { return flowIdle(w); }));
    EXPECT_NE(first, viewOutput(*w.project));
    // Closing the project empties the view.
    QAction *close = probe::action(w, "closeAct");
    ASSERT_TRUE(close->isEnabled());
    messageAnswer = styledMessageBox::Yes;
    close->trigger();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().text, "Close current project?");
    EXPECT_FALSE(w.view->workspace()->canvas()->hasImage());
    EXPECT_EQ(w.view->shownImageId(), -1);
}

TEST_F(toneMappingFlowTest, LoadedPhotosAreShownAndTheSelectedRowFollows)
{
    const QString dir = testSupport::freshDir("photos");
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        QImage img(192, 128, QImage::Format_RGB32);
        img.fill(QColor(40 + 80 * i, 40 + 80 * i, 40 + 80 * i));
        const QString f = dir + QString("/p%1.png").arg(i);
        ASSERT_TRUE(img.save(f));
        files << f;
    }
    options->optionsOnLoad.enabled = false;
    mainWindow &w = *window;
    w.photos->addImages(files);
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_EQ(w.project->photos.size(), 3);
    EXPECT_TRUE(w.view->workspace()->canvas()->hasImage());
    EXPECT_GE(w.view->shownImageId(), 0);
    EXPECT_FALSE(w.view->workspace()->canvas()->viewState().toneMappedView);
    // Choosing another photo (a click on its thumbnail) shows it.
    const int other = w.project->photos.last().id;
    imageItem *row = w.photos->findImageItem(other);
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row->thumbnail, Qt::LeftButton);
    EXPECT_EQ(w.view->shownImageId(), other);
}

} // namespace
