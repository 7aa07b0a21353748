// The window side of post-processing on a real tone-mapped image: a filter
// runs on a worker with the window locked and the values captured at Apply,
// changes the picture, and Undo brings it back bit for bit; a failed pass
// shows "Error!" and keeps the last undo step.

#include "imageio/radianceRGBE.h"
#include "panels/filterGroup.h"
#include "panels/postProcessingControl.h"
#include "panels/sampleTargetBalanceGroup.h"
#include "widgets/colorSample.h"
#include "panelTestSupport.h"
#include "projectTestSupport.h"
#include "project/curveMaths.h"
#include "project/toneMappingTables.h"
#include "widgets/styledMessageBox.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalSpy>

#include <algorithm>

namespace {

// Each test gets its own project, control and panels, built on a freshly rendered picture. The
// vector panels owns the filter groups, while blur, sharpen, median and bilateral only borrow from
// it and dangle once it is cleared.
class postProcessingControlTest : public ::testing::Test
{
protected:
    // An ASSERT or a skip in here leaves early, and GoogleTest then omits the test body but still
    // runs TearDown, which therefore has to cope with pointers that are still null.
    void SetUp() override
    {
        const QString path = testSupport::testDataFile("radiance/image1.hdr");
        if (path.isEmpty())
            GTEST_SKIP() << "radiance/image1.hdr not found; real-image post-processing test skipped";
        panelProject::get(); // the settings record
        project.reset(new processingProject(nullptr));
        ASSERT_FALSE(project->constructionFailed);
        int w = 0, h = 0;
        double primaries[8];
        bool present = false;
        // The size is read ahead of the pixels, because the pixels are loaded straight into level
        // 0 of a pyramid that must first be allocated for it.
        ASSERT_TRUE(imageLoader::getRadianceRGBEinfo(path, w, h, primaries, present));
        project->width = w;
        project->height = h;
        // The call takes no size, so width and height have to be stored in the project beforehand.
        ASSERT_TRUE(project->allocatePyramids());
        float lo = 0, hi = 0;
        float *hdr = static_cast<float *>(project->hdrImage.levels[0].data);
        ASSERT_TRUE(imageLoader::loadRadianceRGBE(path, w, h, hdr, lo, hi));
        // Guards the division below against an all-black picture.
        ASSERT_GT(hi, 0.0f);
        // Scales by hi: with hi = 8 a sample of 2 becomes 0.25. The count is 64-bit because 40000
        // x 20000 x 3 is 2.4 billion, beyond a 32-bit int.
        for (qint64 i = 0; i < qint64(w) * h * 3; ++i)
            hdr[i] /= hi;
        // Runs after the scaling, since the smaller levels are derived from level 0 and would
        // otherwise hold unscaled values.
        project->hdrImage.buildLevelsFrom(0);
        project->hdrState.hdrMedian = 0.25;

        processingParams_t &p = project->layerSettings[0];
        // Two end points on the diagonal make every curve a straight line that leaves its input as
        // it is.
        for (int c = 0; c < PP_CURVE_COUNT; ++c)
            p.curves[c].points = {QPointF(0, 0), QPointF(1, 1)};
        p.lcEnabled = true;
        p.lcStrength = 0.5;
        p.compression = 1.4;
        p.gamma = 0.9;
        // The tables are worked out from p, so every parameter has to be set by now. Mask, local
        // contrast and tone mapping follow in this order and fill outputImage.
        precalculateTables(*project, p);
        ASSERT_TRUE(project->computeMask());
        ASSERT_TRUE(project->localContrast());
        ASSERT_TRUE(project->doToneMappingFull());
        width = w;
        height = h;

        // The control gets a plain pointer to the project, which therefore has to outlive it.
        control.reset(new postProcessingControl(project.get()));
        blur = new gaussianBlurGroup("Gaussian blur");
        sharpen = new sharpenGroup("Unsharp mask");
        median = new medianFilterGroup("Median filter");
        bilateral = new bilateralFilterGroup("Bilateral filter");
        // The casts give the braced list one element type; four different pointer types could not
        // be deduced.
        for (filterGroup *g : {(filterGroup *)blur, (filterGroup *)sharpen, (filterGroup *)median,
                               (filterGroup *)bilateral}) {
            panels.emplace_back(g);
            control->addPanel(g);
            g->resize(400, 200);
            g->show();
            g->setOpened(true);
        }
        // Lets the show and layout events through, so that the buttons have their final places
        // before a test clicks them.
        QApplication::processEvents();

        // Stands in for the modal box, which would otherwise wait for a user. Each call leaves one
        // entry such as "3:Error!", kind first, and is answered with Ok.
        styledMessageBox::setMessageHook([this](int kind, const QString &title, const QString &, int) {
            boxes << QString("%1:%2").arg(kind).arg(title);
            return int(styledMessageBox::Ok);
        });
    }
    void TearDown() override
    {
        // The hook captures this fixture, so it is removed before anything is taken down. The
        // control goes next, ahead of the panels and the project it has pointers to.
        styledMessageBox::setMessageHook({});
        control.reset();
        panels.clear();
        project.reset();
    }

    // Returns a copy, so a later pass can't alter a picture kept for comparison. It holds three
    // 16-bit values per pixel; 40 x 20 pixels give 2400 values.
    std::vector<quint16> image() const
    {
        const auto *d = static_cast<const quint16 *>(project->outputImage.levels[0].data);
        return std::vector<quint16>(d, d + size_t(width) * height * 3);
    }
    // Clicks Apply and waits for the pass to end.
    bool applyAndWait(filterGroup *panel)
    {
        // Connected before the click, so that a pass which fails at once, inside the click, is
        // recorded too.
        QSignalSpy finished(control.get(), &postProcessingControl::finished);
        QTest::mouseClick(panel->applyButton, Qt::LeftButton);
        // wait() only reacts to a further signal. Without the isEmpty() test a pass that had
        // already ended would cost the full 30 seconds and count as failed.
        if (finished.isEmpty() && !finished.wait(30000))
            return false;
        // The signal's own success flag. A caller sees false both for a failed pass and for a
        // timeout.
        return finished.at(0).at(0).toBool();
    }
    bool undoEnabledEverywhere(bool enabled) const
    {
        // Asks for one state in all panels, so a mixture of enabled and disabled buttons fails for
        // true as well as for false.
        return std::all_of(panels.begin(), panels.end(),
                           [enabled](const std::unique_ptr<filterGroup> &g) { return g->undoButton->isEnabled() == enabled; });
    }

    std::unique_ptr<processingProject> project;
    std::unique_ptr<postProcessingControl> control;
    std::vector<std::unique_ptr<filterGroup>> panels;
    gaussianBlurGroup *blur = nullptr;
    sharpenGroup *sharpen = nullptr;
    medianFilterGroup *median = nullptr;
    bilateralFilterGroup *bilateral = nullptr;
    QStringList boxes;
    int width = 0, height = 0;
};

} // namespace

TEST_F(postProcessingControlTest, aFilterChangesTheImageAndUndoRestoresItBitForBit)
{
    const std::vector<quint16> original = image();
    QSignalSpy locked(control.get(), &postProcessingControl::windowLocked);
    QSignalSpy progress(control.get(), &postProcessingControl::progressStarted);
    QSignalSpy repaint(control.get(), &postProcessingControl::imageChanged);

    typeValue(blur->sliders[1], 2.0);
    ASSERT_TRUE(applyAndWait(blur));
    EXPECT_NE(image(), original);
    // One lock and one unlock: true when the pass starts, false when it ends.
    ASSERT_EQ(locked.count(), 2);
    EXPECT_TRUE(locked.at(0).at(0).toBool());
    EXPECT_FALSE(locked.at(1).at(0).toBool());
    ASSERT_EQ(progress.count(), 1);
    // The blur announces columns plus rows as its number of steps, 1120 for a picture of 640 x
    // 480.
    EXPECT_EQ(progress.at(0).at(0).toLongLong(), qint64(width) + height);
    EXPECT_EQ(repaint.count(), 1);
    EXPECT_TRUE(undoEnabledEverywhere(true));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "busy cursor restored";
    EXPECT_TRUE(boxes.isEmpty());

    // Pressed on a panel that never ran a filter: the undo step belongs to the control and is
    // shared, so any panel's button takes back the blur.
    QTest::mouseClick(median->undoButton, Qt::LeftButton);
    EXPECT_EQ(image(), original);
    EXPECT_TRUE(undoEnabledEverywhere(false));
    EXPECT_EQ(repaint.count(), 2);

    // Nothing left to undo.
    control->undoPostProcessing();
    EXPECT_EQ(image(), original);
}

TEST_F(postProcessingControlTest, preparingANewResultDropsTheUndoStep)
{
    const std::vector<quint16> original = image();
    ASSERT_TRUE(applyAndWait(blur));
    ASSERT_TRUE(undoEnabledEverywhere(true));
    // The spies are created after the blur has ended, so they count only what the preparation
    // emits.
    QSignalSpy finished(control.get(), &postProcessingControl::finished);
    QSignalSpy locked(control.get(), &postProcessingControl::windowLocked);
    control->preparePostProcessing();
    // Accepts both an end inside the call and one that arrives later through the event loop.
    ASSERT_TRUE(finished.count() == 1 || finished.wait(30000));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(locked.count(), 2);
    // The blur disappears because the picture is rendered anew, not because it is undone; equality
    // also shows that rendering is repeatable.
    EXPECT_EQ(image(), original) << "the same settings render the same result";
    EXPECT_TRUE(undoEnabledEverywhere(false));
    EXPECT_FALSE(control->undoAvailable());
    // Undo right after opening the tab changes nothing.
    control->undoPostProcessing();
    EXPECT_EQ(image(), original);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(postProcessingControlTest, undoGoesBackOneFilterOnly)
{
    ASSERT_TRUE(applyAndWait(sharpen));
    const std::vector<quint16> afterFirst = image();
    median->shape->setCurrentIndex(11);
    // Created between the two passes, so entry 0 belongs to the median and not to the sharpening.
    QSignalSpy progress(control.get(), &postProcessingControl::progressStarted);
    ASSERT_TRUE(applyAndWait(median));
    EXPECT_EQ(progress.at(0).at(0).toLongLong(), qint64(height)) << "the median counts rows";
    EXPECT_NE(image(), afterFirst);
    QTest::mouseClick(bilateral->undoButton, Qt::LeftButton);
    // One undo leads to the sharpened picture, not to the tone-mapped one before it.
    EXPECT_EQ(image(), afterFirst);
}

TEST_F(postProcessingControlTest, theWorkerUsesTheValuesOfTheMomentApplyWasPressed)
{
    // The same filter run directly with the values at Apply.
    typeValue(bilateral->sliders[0], 0.8);
    typeValue(bilateral->sliders[1], 3.0);
    // A copy by value, which the slider changes further down can't reach.
    const postProcessParams_t atApply = bilateral->parameters();
    std::vector<quint16> expected = image();
    // Works on a private copy of the picture, so the project's own image is still unfiltered when
    // Apply is clicked.
    ASSERT_TRUE(applyPostProcessFilter(expected.data(), width, height, atApply, project->taskCount()));

    QSignalSpy finished(control.get(), &postProcessingControl::finished);
    // applyAndWait would not do here: it returns after the pass, and the sliders have to change
    // before that.
    QTest::mouseClick(bilateral->applyButton, Qt::LeftButton);
    // Changed while the pass may still run: belongs to the next pass.
    bilateral->sliders[1]->setValue(7.5);
    bilateral->sliders[0]->setValue(0.1);
    ASSERT_TRUE(finished.count() == 1 || finished.wait(30000));
    EXPECT_TRUE(finished.at(0).at(0).toBool());
    EXPECT_EQ(image(), expected);
}

TEST_F(postProcessingControlTest, theBalancePanelShiftsTheColoursAndIsUndoneLikeTheOthers)
{
    auto *balance = new sampleTargetBalanceGroup("Sample/target balance");
    // Joining the vector hands over ownership and also includes this panel in
    // undoEnabledEverywhere.
    panels.emplace_back(balance);
    control->addPanel(balance);
    const std::vector<quint16> original = image();

    // With every swatch black the pass changes nothing beyond rounding.
    ASSERT_TRUE(applyAndWait(balance));
    const std::vector<quint16> neutral = image();
    for (size_t i = 0; i < original.size(); ++i)
        ASSERT_LE(std::abs(int(neutral[i]) - int(original[i])), 1) << i;
    // Takes back the rounding of the neutral pass, so that the warming starts from the exact
    // original.
    QTest::mouseClick(balance->undoButton, Qt::LeftButton);
    ASSERT_EQ(image(), original);

    // Midtones sampled grey, asked to become warmer.
    rgbDouble_t grey;
    grey.r = grey.g = grey.b = 0.5;
    // Mode 5 is the middle row, index 1. Sampling also overwrites that row's target, so the target
    // has to be set afterwards.
    balance->takeSample(5, grey);
    balance->target[1]->setColor(false, QColor::fromRgbF(0.6, 0.5, 0.4), Qt::black);
    ASSERT_TRUE(applyAndWait(balance));
    const std::vector<quint16> warmed = image();
    // Sums in double, because 40000 pixels that differ by 65535 already exceed a 32-bit int.
    double redGain = 0, blueGain = 0;
    // Pixels are interleaved, so a step of 3 keeps i on red and i + 2 on blue.
    for (size_t i = 0; i < warmed.size(); i += 3) {
        redGain += int(warmed[i]) - int(original[i]);
        blueGain += int(warmed[i + 2]) - int(original[i + 2]);
    }
    EXPECT_GT(redGain, 0.0);
    EXPECT_LT(blueGain, 0.0);
    EXPECT_TRUE(undoEnabledEverywhere(true));
    QTest::mouseClick(sharpen->undoButton, Qt::LeftButton);
    EXPECT_EQ(image(), original);
}

TEST_F(postProcessingControlTest, aFailedPassShowsErrorAndKeepsTheLastUndoStep)
{
    const std::vector<quint16> original = image();
    ASSERT_TRUE(applyAndWait(blur));
    const std::vector<quint16> blurred = image();

    // The undo file of the next pass can't be written.
    const QString session = project->sessionPath;
    project->sessionPath = testSupport::scratchDir() + "/missing/folder";
    // EXPECT rather than ASSERT, so the test goes on and the session path is put back whatever the
    // outcome.
    EXPECT_FALSE(applyAndWait(sharpen));
    project->sessionPath = session;
    EXPECT_EQ(boxes, QStringList{QString("%1:Error!").arg(int(styledMessageBox::Error))});
    // The undo step has to be stored before the filter writes; a picture changed without it could
    // not be brought back.
    EXPECT_EQ(image(), blurred) << "nothing was filtered";
    EXPECT_TRUE(undoEnabledEverywhere(true));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Undo still goes back to the image before the blur.
    QTest::mouseClick(blur->undoButton, Qt::LeftButton);
    EXPECT_EQ(image(), original);
    EXPECT_TRUE(undoEnabledEverywhere(false));
}

TEST(postProcessingControl, withoutAResultImageThePassFailsWithTheErrorBox)
{
    processingProject *project = panelProject::get();
    postProcessingControl control(project);
    gaussianBlurGroup panel("Gaussian blur");
    control.addPanel(&panel);
    QStringList boxes;
    // Captures a local list by reference, so the hook has to be gone before this test returns,
    // even through a failed ASSERT.
    styledMessageBox::setMessageHook([&boxes](int, const QString &title, const QString &, int) {
        boxes << title;
        return int(styledMessageBox::Ok);
    });
    QSignalSpy finished(&control, &postProcessingControl::finished);
    QSignalSpy progress(&control, &postProcessingControl::progressStarted);
    control.applyPostProcessingFor(&panel);
    styledMessageBox::setMessageHook({});
    // Checked without waiting: this failure is reported before applyPostProcessingFor returns.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.at(0).at(0).toBool());
    EXPECT_EQ(boxes, QStringList{"Error!"});
    // Width plus height is 0 here, yet 1 is announced, so a progress display never gets an empty
    // range.
    EXPECT_EQ(progress.at(0).at(0).toLongLong(), 1) << "a zero-size image counts one step";
    EXPECT_FALSE(panel.undoButton->isEnabled());
    EXPECT_FALSE(control.isRunning());
}
