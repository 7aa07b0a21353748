// The Generate HDR dialog: the stage order, progress arithmetic, what the
// dialog offers for one or several photos, a run to its end, a run broken
// off with Break (the project is left as before), and a failed merge that
// is reported and never handed on.

#include "windowFixture.h"
#include "../imageio/writeFailure.h"
#include "imageio/exiftoolDaemon.h"

#include "app/saveTurn.h"
#include "app/sharedFlags.h"
#include "documents/presetThumbWorker.h"
#include "documents/settingsFile.h"
#include "hdrdialogs/genHDR_denoise.h"
#include "hdrdialogs/genHDR_options.h"
#include "hdrdialogs/generateHDR.h"
#include "hdrdialogs/manualAlignment.h"
#include "hdrdialogs/manualDeghost.h"
#include "hdr/generateHDRworker.h"
#include "hdr/ghostMaths.h"
#include "imageio/radianceRGBE.h"
#include "imageio/tiffReader.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "platform/resourceShortage.h"
#include "project/backgroundJob.h"
#include "project/imageTransform.h"
#include "project/processingProject.h"
#include "views/ghostRemovalWorkspace.h"
#include "views/layerItem.h"
#include "views/layersTool.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "views/navigator.h"
#include "widgets/imageItem.h"
#include "widgets/myQTabWidget.h"
#include "widgets/slider.h"
#include "windowTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QImage>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QStatusBar>
#include <QStandardPaths>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <thread>
#include <condition_variable>
#include <random>
#include <set>
#include <mutex>
#include <cmath>
#include <cstdio>

#include <unistd.h>

namespace {

// Mean of the 8-bit samples of an RGB buffer.
double meanLevel(const uint8_t *rgb, size_t samples)
{
    double sum = 0;
    for (size_t i = 0; i < samples; ++i)
        sum += rgb[i];
    return samples ? sum / double(samples) : 0.0;
}

double meanLevel(const QImage &image)
{
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            sum += qRed(c) + qGreen(c) + qBlue(c);
        }
    return image.isNull() ? 0.0 : sum / (3.0 * image.width() * image.height());
}

bool waitForRun(generateHDR &d)
{
    QElapsedTimer timer;
    timer.start();
    while (d.running() && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    return !d.running();
}

// The dialog's hook for a merge with automatic alignment: shown, Generate
// HDR pressed, the run waited for.
int alignAndGenerate(generateHDR *d)
{
    d->show();
    probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(true);
    probe::find<QPushButton>(*d, "generateButton")->click();
    waitForRun(*d);
    return d->result();
}

// A small synthetic bracket: one scene (a gradient with a dark and a bright
// patch) taken at three exposures, without EXIF.
QStringList syntheticBracket(int count = 3, int width = 192, int height = 128)
{
    const QString dir = testSupport::freshDir("bracket");
    std::vector<double> gains;
    for (int i = 0; i < count; ++i)
        gains.push_back(std::pow(4.0, i - (count - 1) / 2.0));
    return testSupport::writeExposures(
        gains, width, height, [&](int i) { return dir + QString("/b_%1.png").arg(i); },
        [&](int x, int y, int, double gain) {
            double v = 0.02 + 0.5 * x / width;
            if (x > width / 2 && y < height / 3)
                v = 2.0; // a lamp
            const int c = int(std::clamp(std::pow(std::min(1.0, v * gain), 1 / 2.2) * 255, 0.0, 255.0));
            return qRgb(c, c, std::max(0, c - 10));
        });
}

// Linear values of a textured scene: overlapping patches of random grey on
// 0.3, the same for the same seed.
std::vector<double> patchedGreyScene(int width, int height, unsigned seed)
{
    std::vector<double> scene(size_t(width) * height, 0.3);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> px(-10, width), py(-10, height), size(5, 30);
    std::uniform_real_distribution<double> value(0.05, 0.9);
    for (int i = 0; i < width * height / 120; ++i) {
        const int x0 = px(rng), y0 = py(rng), sw = size(rng), sh = size(rng);
        const double v = value(rng);
        for (int y = std::max(0, y0); y < std::min(height, y0 + sh); ++y)
            for (int x = std::max(0, x0); x < std::min(width, x0 + sw); ++x)
                scene[size_t(y) * width + x] = v;
    }
    return scene;
}

// The grey pixel of linear value v (0..1) in a photo with gamma 2.2.
QRgb greySample(double v)
{
    const int c = int(std::pow(v, 1 / 2.2) * 255);
    return qRgb(c, c, c);
}

// A textured scene (overlapping patches of random grey) taken at three
// exposures from one place, and a flat grey frame of the same size that
// matches nothing: the bracket aligns, the flat frame cannot. No EXIF.
QStringList bracketWithAFlatFrame()
{
    const int width = 320, height = 214;
    const QString dir = testSupport::freshDir("flatframe");
    const std::vector<double> scene = patchedGreyScene(width, height, 7);
    QStringList files = testSupport::writeExposures(
        {0.5, 1.0, 2.0}, width, height, [&](int i) { return dir + QString("/scene_%1.png").arg(i); },
        [&](int x, int y, int, double gain) {
            return greySample(std::min(1.0, scene[size_t(y) * width + x] * gain));
        });
    QImage flat(width, height, QImage::Format_RGB32);
    flat.fill(qRgb(128, 128, 128));
    files << dir + "/flat.png";
    flat.save(files.last());
    return files;
}

// The textured scene of bracketWithAFlatFrame taken at three exposures, each
// frame moved a few pixels from the one before: the automatic alignment
// shifts them back and crops the merged image.
QStringList shiftedBracket()
{
    const int width = 320, height = 214;
    const QString dir = testSupport::freshDir("shifted");
    const std::vector<double> scene = patchedGreyScene(width, height, 11);
    return testSupport::writeExposures(
        {0.5, 1.0, 2.0}, width, height, [&](int i) { return dir + QString("/shifted_%1.png").arg(i); },
        [&](int x, int y, int i, double gain) {
            const int sx = std::clamp(x + 4 * i, 0, width - 1), sy = std::clamp(y + 3 * i, 0, height - 1);
            return greySample(std::min(1.0, scene[size_t(sy) * width + sx] * gain));
        });
}

class generateHdrTest : public mainWindowTest
{
protected:
    void SetUp() override
    {
        mainWindowTest::SetUp();
        hdrBreakFlag = false;
    }
    void TearDown() override
    {
        hdrBreakFlag = false;
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
        mainWindowTest::TearDown();
    }
    // A window holding the photos; the dialog that opened after loading was
    // cancelled by the fixture's hook.
    void loadInto(mainWindow &w, const QStringList &files)
    {
        w.show();
        ASSERT_TRUE(w.photos->addImages(files));
        ASSERT_TRUE(waitForLoading(w));
        ASSERT_EQ(w.project->photos.size(), files.size());
    }
};

} // namespace

TEST(generateHdrRules, stageOrder)
{
    struct row_t {
        int from;
        hdrStageConditions_t c;
        int expected;
    } rows[] = {
        {0, {true, true, false, false, false}, hdrStageLens},
        {0, {false, true, false, false, false}, hdrStageAlign},
        {0, {false, false, false, false, false}, hdrStagePrepare},
        {0, {true, true, true, false, false}, hdrStageAlign},   // already lens-corrected
        {0, {true, true, false, true, false}, hdrStagePrepare}, // aligned: neither lens nor alignment
        {1, {true, true, false, false, false}, hdrStageAlign},
        {2, {true, true, false, false, false}, hdrStagePrepare},
        {3, {true, true, false, false, false}, hdrStageMerge},
        {0, {false, true, false, false, true}, hdrStageMerge},  // LDR: no alignment, no preparation
        {0, {true, true, false, false, true}, hdrStageLens},    // LDR with lens correction
        {1, {true, true, false, false, true}, hdrStageMerge},
    };
    for (const row_t &r : rows)
        EXPECT_EQ(nextHdrStage(r.from, r.c), r.expected) << "from " << r.from;
}

TEST(generateHdrRules, progressArithmetic)
{
    // (n - 1) * (H + H/4) + n * H + 2H, with H/4 truncated.
    EXPECT_EQ(hdrRunProgressMax(3, 600, 401, false), 2u * (401 + 100) + 3u * 401 + 2 * 401);
    EXPECT_EQ(hdrRunProgressMax(3, 600, 401, true), hdrRunProgressMax(3, 600, 401, false) + 3u * 401);
    EXPECT_EQ(ldrRunProgressMax(600, 400, false), 400u);
    EXPECT_EQ(ldrRunProgressMax(600, 400, true), 400u + 30 * 400 + 15 * 600);
    EXPECT_EQ(mergeProgressMax(3, 600, 400, false, false, false, false), 4000u);
    EXPECT_EQ(mergeProgressMax(3, 600, 400, true, true, true, true),
              4000u + 3 * 1000 + 3 * 3 * 400 + (30 * 400 + 15 * 600) + 400);
    // 64-bit: a 400-megapixel panorama of 9 photos does not wrap.
    EXPECT_GT(hdrRunProgressMax(9, 40000, 10000, true), 100000u);
    struct row_t {
        uint64_t counter, max;
        int percent;
    } rows[] = {{0, 0, 0}, {5, 0, 100}, {1, 1, 100}, {50, 200, 25}, {500, 200, 100},
                {uint64_t(1) << 40, uint64_t(1) << 41, 50}};
    for (const row_t &r : rows)
        EXPECT_EQ(hdrProgressPercent(r.counter, r.max), r.percent) << r.counter << "/" << r.max;
}

TEST_F(generateHdrTest, offersWhatThePhotoCountAllows)
{
    mainWindow w;
    loadInto(w, syntheticBracket(3));
    generateHDR *d = w.generateHdrDialog();
    d->initFromProject();
    EXPECT_FALSE(probe::find<QGroupBox>(*d, "alignGroup")->isHidden());
    EXPECT_FALSE(probe::find<genHDR_options>(*d, "mergeOptions")->isHidden());
    EXPECT_FALSE(probe::find<QPushButton>(*d, "generateButton")->isHidden());
    EXPECT_TRUE(probe::find<QPushButton>(*d, "ldrButton")->isHidden());
    EXPECT_TRUE(probe::find<genHDR_denoise>(*d, "ldrDenoise")->isHidden());
    EXPECT_TRUE(probe::find<QProgressBar>(*d, "hdrProgress")->isHidden());

    // One photo left in: only the LDR enhancement.
    for (int i = 1; i < w.project->photos.size(); ++i)
        w.project->photos[i].included = 0;
    d->initFromProject();
    EXPECT_TRUE(probe::find<QGroupBox>(*d, "alignGroup")->isHidden());
    EXPECT_TRUE(probe::find<QPushButton>(*d, "generateButton")->isHidden());
    EXPECT_FALSE(probe::find<QPushButton>(*d, "ldrButton")->isHidden());
    EXPECT_FALSE(probe::find<genHDR_denoise>(*d, "ldrDenoise")->isHidden());
}

TEST_F(generateHdrTest, workerOptionsFollowTheControls)
{
    mainWindow w;
    loadInto(w, syntheticBracket(3));
    generateHDR *d = w.generateHdrDialog();
    d->initFromProject();
    genHDR_options *opts = probe::find<genHDR_options>(*d, "mergeOptions");
    opts->setMethod(hdrMethodSmartMerge);
    probe::find<slider>(*opts, "smartMergeStrength")->setValue(3);
    denoiseSettings_t n;
    n.enabled = true;
    n.strength = 6;
    n.softness = 8;
    probe::find<genHDR_denoise>(*opts, "mergeDenoise")->setSettings(n);
    const generateHDRoptions_t o = d->workerOptions();
    EXPECT_EQ(o.project, w.project);
    EXPECT_EQ(o.method, hdrMethodSmartMerge);
    EXPECT_EQ(o.smartMergeStrength, 3);
    EXPECT_TRUE(o.noiseFilter);
    EXPECT_EQ(o.noiseFilterStrength, 6);
    EXPECT_EQ(o.noiseFilterSoftness, 8);
    EXPECT_FALSE(o.saveHDR);
    EXPECT_TRUE(o.notBatch);
}

// What the project file and a batch task set through the dialog is what its
// controls then show, and what the dialog reads back.
TEST_F(generateHdrTest, choicesGoToTheControlsAndBack)
{
    mainWindow w;
    loadInto(w, syntheticBracket(3));
    generateHDR *d = w.generateHdrDialog();
    d->initFromProject();
    genHDR_options *opts = probe::find<genHDR_options>(*d, "mergeOptions");
    for (bool on : {true, false}) {
        d->setAutoLensCorrection(on);
        d->setAutoAlignment(!on);
        d->setPanorama(on);
        EXPECT_EQ(probe::find<QCheckBox>(*d, "lensAutoCheck")->isChecked(), on);
        EXPECT_EQ(probe::find<QCheckBox>(*d, "alignAutoCheck")->isChecked(), !on);
        EXPECT_EQ(probe::find<QCheckBox>(*d, "panoramaCheck")->isChecked(), on);
        EXPECT_EQ(d->autoLensCorrection(), on);
        EXPECT_EQ(d->autoAlignment(), !on);
        EXPECT_EQ(d->panorama(), on);
    }
    d->setMergeMethod(hdrMethodSmartMerge);
    d->setSmartMergeStrength(4);
    EXPECT_EQ(opts->method(), int(hdrMethodSmartMerge));
    EXPECT_EQ(d->mergeMethod(), int(hdrMethodSmartMerge));
    EXPECT_EQ(d->smartMergeStrength(), 4);
    d->setGhostRemoval(false);
    // An index past the last choice picks the last one.
    const struct { int given, shown; } selectivities[] = {{0, 0}, {3, 3}, {9, 3}, {1, 1}};
    for (const auto &r : selectivities) {
        d->setSelectivity(r.given);
        EXPECT_EQ(opts->choices().selectivity, r.shown) << r.given;
        EXPECT_EQ(d->selectivity(), r.shown) << r.given;
    }
    d->setGhostRemoval(true);
    EXPECT_TRUE(opts->ghostRemoval());
    EXPECT_TRUE(d->ghostRemoval());
    d->setSaveHdrFile(true);
    EXPECT_TRUE(opts->choices().saveHdr);
    d->setSaveHdrFile(false);
    EXPECT_FALSE(opts->choices().saveHdr);
    // The merge's and the single photo's noise filters are kept apart.
    d->setNoiseFilter(false, {true, 5, 3});
    d->setNoiseFilter(true, {false, 2, 7});
    const denoiseSettings_t merge = d->noiseFilter(false), one = d->noiseFilter(true);
    EXPECT_TRUE(merge.enabled && merge.strength == 5 && merge.softness == 3);
    EXPECT_TRUE(!one.enabled && one.strength == 2 && one.softness == 7);
    EXPECT_TRUE(opts->choices().noiseFilter.enabled);
    EXPECT_FALSE(probe::find<genHDR_denoise>(*d, "ldrDenoise")->isChecked());
}

TEST_F(generateHdrTest, aRunEndsAcceptedWithTheMergedImage)
{
    mainWindow w;
    loadInto(w, syntheticBracket(3));
    generateHDR *d = w.generateHdrDialog();
    d->initFromProject();
    probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(false);
    const QString hdrFile = testSupport::freshDir("hdrOut") + "/merged.hdr";
    genHDR_options *opts = probe::find<genHDR_options>(*d, "mergeOptions");
    opts->setMethod(hdrMethodTrueHdr);
    probe::find<QCheckBox>(*opts, "saveHdrCheck")->setChecked(true);
    d->proposeHdrPath(hdrFile);
    d->generateHDRslot();
    EXPECT_TRUE(d->running());
    EXPECT_FALSE(probe::find<QPushButton>(*d, "generateButton")->isEnabled()) << "controls are off while a stage runs";
    EXPECT_FALSE(probe::find<QProgressBar>(*d, "hdrProgress")->isHidden());
    ASSERT_TRUE(waitForRun(*d));
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_TRUE(d->failureText().isEmpty());
    EXPECT_TRUE(w.project->hdrState.hdrPresent);
    EXPECT_TRUE(w.project->hdrState.resultValid);
    EXPECT_TRUE(probe::find<QProgressBar>(*d, "hdrProgress")->isHidden());
    EXPECT_TRUE(QFileInfo(hdrFile).size() > 0) << "the HDR file is written when asked";
    EXPECT_EQ(d->savedHdrPath(), QDir::toNativeSeparators(hdrFile));
    // The choices are remembered for the next time.
    EXPECT_TRUE(options->generateHDR.saveHDRtoFile);
    EXPECT_FALSE(options->generateHDR.autoAlign);
}

TEST_F(generateHdrTest, breakLeavesTheProjectAsBefore)
{
    mainWindow w;
    loadInto(w, syntheticBracket(3));
    const int width = w.project->width, height = w.project->height;
    generateHDR *d = w.generateHdrDialog();
    d->initFromProject();
    probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(true);
    d->generateHDRslot();
    ASSERT_TRUE(d->running());
    EXPECT_FALSE(probe::find<QPushButton>(*d, "hdrBreakButton")->isHidden()) << "a person can break the run";
    probe::find<QPushButton>(*d, "hdrBreakButton")->click();
    EXPECT_FALSE(probe::find<QPushButton>(*d, "hdrBreakButton")->isEnabled());
    ASSERT_TRUE(waitForRun(*d));
    EXPECT_NE(d->result(), QDialog::Accepted);
    EXPECT_FALSE(hdrBreakFlag.load()) << "the flag is cleared once the stage has ended";
    EXPECT_TRUE(probe::find<QPushButton>(*d, "hdrBreakButton")->isEnabled());
    EXPECT_TRUE(probe::find<QPushButton>(*d, "generateButton")->isEnabled()) << "back to idle, the dialog stays open";
    EXPECT_FALSE(w.project->hdrState.hdrPresent);
    EXPECT_FALSE(w.project->hdrState.resultValid);
    EXPECT_FALSE(w.project->hdrState.aligned);
    EXPECT_EQ(w.project->width, width);
    EXPECT_EQ(w.project->height, height);
    EXPECT_TRUE(d->failureText().isEmpty()) << "a break is no failure";
    EXPECT_FALSE(QApplication::overrideCursor()) << "the busy cursor is gone";

    // A new run after the break comes to its end.
    d->generateHDRslot();
    ASSERT_TRUE(waitForRun(*d));
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_TRUE(w.project->hdrState.hdrPresent);
}

TEST_F(generateHdrTest, aFailedMergeIsReportedAndNeverHandedOn)
{
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic);
        mainWindow w;
        loadInto(w, syntheticBracket(3));
        generateHDR *d = w.generateHdrDialog();
        d->initFromProject();
        probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(false);
        startParams.autoProcess = automatic;
        // No photo is left in the merge: the merge stage fails.
        for (photoInfo_t &p : w.project->photos)
            p.included = 0;
        messages.clear();
        d->setResult(0);
        d->generateHDRslot();
        ASSERT_TRUE(waitForRun(*d));
        EXPECT_NE(d->result(), QDialog::Accepted);
        EXPECT_FALSE(d->failureText().isEmpty());
        EXPECT_FALSE(w.project->hdrState.hdrPresent);
        EXPECT_FALSE(w.project->hdrState.resultValid);
        EXPECT_TRUE(probe::find<QPushButton>(*d, "generateButton")->isEnabled());
        if (automatic) {
            EXPECT_TRUE(messages.empty()) << "no box in the automatic run";
        } else {
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].kind, int(styledMessageBox::Error));
        }
        startParams.autoProcess = false;
    }
}

TEST_F(generateHdrTest, closingIsRefusedWhileAStageRuns)
{
    mainWindow w;
    loadInto(w, syntheticBracket(3));
    generateHDR *d = w.generateHdrDialog();
    d->show();
    QCoreApplication::processEvents();
    d->generateHDRslot();
    ASSERT_TRUE(d->running());
    d->reject();
    EXPECT_FALSE(d->close());
    EXPECT_TRUE(d->isVisible());
    ASSERT_TRUE(waitForRun(*d));
    EXPECT_FALSE(d->isVisible()) << "accepted at the end";
}

TEST_F(generateHdrTest, theWindowOpensTheDialogAfterLoadingAndTakesTheImageOver)
{
    int shown = 0;
    generateHDR::setExecHook([&shown](generateHDR *d) {
        ++shown;
        d->show();
        probe::find<QPushButton>(*d, "generateButton")->click();
        waitForRun(*d);
        return d->result();
    });
    mainWindow w;
    loadInto(w, syntheticBracket(3));
    EXPECT_EQ(shown, 1) << "loading photos opens the dialog once";
    EXPECT_TRUE(w.project->hdrState.hdrPresent);
    EXPECT_EQ(w.automatic->requestedExitCode(), 0);
    // The merged image goes on to the tone-mapping preparation; switching to
    // the tone-mapping tab on the way does not ask for a merge again.
    QElapsedTimer timer;
    timer.start();
    while (!w.project->prepared && timer.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(w.project->prepared);
    EXPECT_EQ(shown, 1) << "the dialog does not open again over the handed-over image";

    // In the automatic run a merge that did not come about ends the program
    // with a non-zero code; nothing goes on to tone mapping.
    startParams.autoProcess = true;
    startParams.outputFn = testSupport::freshDir("autoOut") + "/r.jpg";
    generateHDR::setExecHook([](generateHDR *) { return 0; });
    mainWindow unattended;
    unattended.show();
    ASSERT_TRUE(unattended.photos->addImages(syntheticBracket(3)));
    waitForLoading(unattended);
    EXPECT_EQ(unattended.automatic->requestedExitCode(), 3);
    EXPECT_FALSE(unattended.project->hdrState.hdrPresent);
    EXPECT_FALSE(QFileInfo::exists(startParams.outputFn));
}

TEST_F(generateHdrTest, anInteractiveMergeOfARealBracketShowsTheToneMappedResult)
{
    // The room bracket (seven photos, exposure times in EXIF), aligned in the
    // dialog (the alignment stage shows the photos "before" while it runs),
    // with the built-in default look: the view must end up showing the
    // tone-mapped picture of that look, not the merged image as it is.
    LUMIDRA_REQUIRE_TESTDATA();
    const QStringList files = testSupport::bracketFiles("room_7exp");
    if (files.size() != 7)
        GTEST_SKIP() << "room bracket not found in the sample folder";
    const QString presets = testSupport::sourceDir() + "/resources/built-in presets/";
    processingParams_t defaultLook, neutralLook;
    ASSERT_EQ(loadSettingsFile(presets + "default.lmsx", &defaultLook), SETTINGS_LOADED);
    ASSERT_EQ(loadSettingsFile(presets + "none.lmsx", &neutralLook), SETTINGS_LOADED);
    options->misc.defaultToneMappingSettings = presets + "default.lmsx";
    options->colorManagement.enabled = false;

    int shown = 0;
    generateHDR::setExecHook([&shown](generateHDR *d) {
        ++shown;
        d->show();
        probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(true);
        probe::find<QPushButton>(*d, "generateButton")->click();
        waitForRun(*d);
        return d->result();
    });
    mainWindow w;
    w.resize(1100, 750);
    loadInto(w, files);
    processingProject &p = *w.project;
    ASSERT_TRUE(waitFor([&] {
        return p.prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() && !w.preview->toneMappingPreparing();
    }));
    ASSERT_EQ(shown, 1);
    ASSERT_TRUE(p.hdrState.aligned) << "the alignment stage ran";
    double lowest = p.photos.first().ev, highest = lowest;
    for (const photoInfo_t &photo : p.photos) {
        lowest = std::min(lowest, photo.ev);
        highest = std::max(highest, photo.ev);
    }
    EXPECT_GT(highest - lowest, 12.0) << "the exposure times of the EXIF data (2 s ... 1/4000 s)";

    // The base layer holds the default look and the view shows its result.
    const processingParams_t &base = p.layerSettings[0];
    EXPECT_NEAR(base.compression, defaultLook.compression, 1e-6);
    EXPECT_NEAR(base.gamma, defaultLook.gamma, 1e-6);
    EXPECT_EQ(base.lcEnabled, defaultLook.lcEnabled);
    // The levels panel shows the clip points the passes found automatically.
    EXPECT_GT(base.blackPointValue, 0.0);
    histogramTool *levels = probe::find<histogramGroup>(w)->editor();
    EXPECT_NEAR(levels->blackPoint(), base.blackPointValue, 1e-9);
    EXPECT_NEAR(levels->whitePoint(), base.whitePointValue, 1e-9);
    mainImageArea *canvas = w.view->workspace()->canvas();
    EXPECT_TRUE(canvas->viewState().toneMappedView);
    EXPECT_FALSE(canvas->viewState().showSource) << "the stages' before view is over";
    EXPECT_FALSE(w.currentWindowState().showingBefore);

    // The pixels drawn inside the view window are the pass's output.
    const previewWindow_t &win = p.view;
    ASSERT_TRUE(win.layerOutput[0] && win.width > 16 && win.height > 16);
    const QImage &drawn = canvas->renderImage();
    const int wx = std::max(0, int(canvas->originX() + 0.5)), wy = std::max(0, int(canvas->originY() + 0.5));
    int compared = 0, differing = 0;
    for (int y = 2; y < win.height - 2; y += 7)
        for (int x = 2; x < win.width - 2; x += 7) {
            const uint8_t *o = win.layerOutput[0] + (size_t(y) * size_t(win.width) + size_t(x)) * 3;
            const QRgb c = drawn.pixel(wx + x, wy + y);
            ++compared;
            if (std::abs(qRed(c) - o[0]) > 1 || std::abs(qGreen(c) - o[1]) > 1 || std::abs(qBlue(c) - o[2]) > 1)
                ++differing;
        }
    EXPECT_LT(differing, compared / 100) << differing << " of " << compared << " pixels are not the result";

    // The navigator shows the overview of the result, at a size one can see.
    QTabWidget *tools = probe::toolsTabs(w);
    ASSERT_TRUE(probe::showToolsTab(w, tools->indexOf(w.view->navigatorWidget()->parentWidget())));
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.view->navigatorWidget()->hasPicture());
    EXPECT_TRUE(w.view->navigatorWidget()->isVisible());
    EXPECT_GT(w.view->navigatorWidget()->height(), 20) << "width " << w.view->navigatorWidget()->width();

    // ... and that output has the default look's brightness, far from the
    // neutral look's (what the merged image looks like untouched).
    const double shownLevel = meanLevel(win.layerOutput[0], size_t(win.width) * size_t(win.height) * 3);
    const double defaultLevel = meanLevel(presetThumbWorker::renderThumbnail(&p, defaultLook, {}, base));
    const double neutralLevel = meanLevel(presetThumbWorker::renderThumbnail(&p, neutralLook, {}, base));
    ASSERT_GT(defaultLevel - neutralLevel, 20.0) << "the two looks must differ to tell them apart";
    EXPECT_LT(std::abs(shownLevel - defaultLevel), 0.25 * (defaultLevel - neutralLevel))
        << "view " << shownLevel << ", default look " << defaultLevel << ", neutral look " << neutralLevel;
}

// Alignment that does not work out, wholly or for some photos, does not stop
// the merge; the window's status bar says so once the dialog has closed (a
// few photos left unaligned used to reach only the debug log).
TEST_F(generateHdrTest, alignmentFailuresStayInTheStatusBar)
{
    QStringList flat;
    const QString dir = testSupport::freshDir("flat");
    for (int i = 0; i < 3; ++i) {
        QImage image(192, 128, QImage::Format_RGB32);
        image.fill(qRgb(40 + 60 * i, 40 + 60 * i, 40 + 60 * i));
        flat << dir + QString("/flat_%1.png").arg(i);
        ASSERT_TRUE(image.save(flat.last()));
    }
    options->colorManagement.enabled = false;

    struct row_t {
        const char *what;
        QStringList files;
        QString note;
    } rows[] = {
        {"flat photos: nothing to align on", flat, "the alignment failed"},
        {"a bracket with a flat frame: that frame does not align", bracketWithAFlatFrame(),
         "1 of 4 photos could not be aligned and are merged unaligned: flat.png"},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        messages.clear();
        generateHDR::setExecHook(alignAndGenerate);
        mainWindow w;
        loadInto(w, r.files);
        EXPECT_TRUE(w.project->hdrState.hdrPresent) << "the merge went on";
        EXPECT_TRUE(w.statusBar()->currentMessage().contains(r.note))
            << "status bar: " << w.statusBar()->currentMessage().toStdString();

        // The dialog shown again and cancelled says nothing of the last run
        // (it put the last run's note back in the status bar, also over the
        // photos of a new project).
        w.statusBar()->clearMessage();
        generateHDR::setExecHook([](generateHDR *) { return 0; });
        w.showGenerateHDR(false);
        EXPECT_EQ(w.statusBar()->currentMessage(), QString());
    }
}

// An alignment that finds no thread or no memory for a buffer says so: the
// photos are not to blame, and the advice to try other alignment methods
// would mislead. The merge goes on without it, as after any failed
// alignment.
TEST_F(generateHdrTest, anAlignmentWithoutAThreadNamesTheMemory)
{
    const struct {
        const char *what;
        resourceKind_t kind;
    } rows[] = {
        {"the alignment finds no thread", resourceKind_t::job},
        {"the alignment's first buffer is refused", resourceKind_t::memory},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        messages.clear();
        const resourceKind_t kind = row.kind;
        generateHDR::setExecHook([kind](generateHDR *d) {
            d->show();
            probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(true);
            // The next piece of long work, or the next large buffer: the
            // alignment's.
            simulateResourceShortage(kind, 1, false);
            probe::find<QPushButton>(*d, "generateButton")->click();
            if (kind == resourceKind_t::job)
                simulateResourceShortage(kind, 0);
            waitForRun(*d);
            simulateResourceShortage(kind, 0);
            return d->result();
        });
        mainWindow w;
        loadInto(w, syntheticBracket(3));
        EXPECT_TRUE(w.project->hdrState.hdrPresent) << "the merge went on";
        EXPECT_FALSE(w.project->hdrState.aligned);
        QStringList texts;
        for (const shownMessage_t &m : messages)
            texts << m.text;
        EXPECT_EQ(texts.filter("Auto alignment").filter("Not enough memory!").size(), 1) << texts.join(" | ").toStdString();
        EXPECT_EQ(texts.filter("matching features").size(), 0) << texts.join(" | ").toStdString();
    }
}

// A photo left out of the merge is not named in the note, nor counted: a
// flat frame among a bracket, which does not align, unticked before the
// merge leaves nothing to say.
TEST_F(generateHdrTest, anExcludedPhotoIsNotInTheAlignmentNote)
{
    const QStringList room = bracketWithAFlatFrame();
    options->colorManagement.enabled = false;
    mainWindow w;
    loadInto(w, room);
    auto merge = [&w] {
        generateHDR::setExecHook(alignAndGenerate);
        probe::action(w, "generateHdrAct")->trigger();
        generateHDR::setExecHook([](generateHDR *) { return 0; });
    };
    merge();
    ASSERT_TRUE(w.project->hdrState.hdrPresent);
    EXPECT_EQ(w.statusBar()->currentMessage(),
              "1 of 4 photos could not be aligned and are merged unaligned: flat.png");

    messageAnswer = styledMessageBox::Yes;
    probe::action(w, "newAct")->trigger();
    options->newProject.showFileOpen = false;
    loadInto(w, room);
    for (imageItem *row : w.photos->imageItems())
        if (row->displayName() == "flat.png")
            row->includeBox->setChecked(false);
    ASSERT_EQ(w.photos->includedCount(), 3);
    merge();
    ASSERT_TRUE(w.project->hdrState.hdrPresent);
    EXPECT_EQ(w.statusBar()->currentMessage(), QString()) << "the unticked photo is not merged at all";
}

namespace {

// What a run may not change when it does not come to its end: every photo's
// preview and the working size.
struct photoState_t {
    int width = 0, height = 0;
    std::vector<std::vector<quint16>> previews;
    bool operator==(const photoState_t &o) const
    {
        return width == o.width && height == o.height && previews == o.previews;
    }
};

photoState_t photoStateOf(const processingProject &p)
{
    photoState_t s;
    s.width = p.width;
    s.height = p.height;
    const size_t n = size_t(p.previewWidth) * size_t(p.previewHeight) * 3;
    for (const photoInfo_t &photo : p.photos)
        s.previews.emplace_back(photo.preview, photo.preview + (photo.preview ? n : 0));
    return s;
}

} // namespace

// Break in the middle of a stage: the stage ends cancelled, the run ends
// there with the photos as they were, no merged image and no report of a
// failure (a merge broken off before it could save its HDR file used to be
// reported as a file that could not be written).
TEST_F(generateHdrTest, aStageBrokenOffLeavesThePhotosAsTheyWere)
{
    struct row_t {
        const char *stage;
        bool autoAlign;
        int breakIn;
    } rows[] = {
        {"alignment", true, hdrStageAlign},
        {"preparation", false, hdrStagePrepare},
        {"merge", false, hdrStageMerge},
    };
    // Each stage is held at its start until Break was pressed, so the break
    // always comes while the stage runs, however fast the machine is.
    struct stageHold_t {
        std::mutex lock;
        std::condition_variable changed;
        int stage = -1;
        bool held = false;
        bool released = false;
        void hold(int s)
        {
            std::unique_lock<std::mutex> l(lock);
            if (s != stage)
                return;
            held = true;
            changed.notify_all();
            changed.wait(l, [this] { return released; });
        }
        bool isHeld()
        {
            std::lock_guard<std::mutex> l(lock);
            return held;
        }
        void arm(int s)
        {
            std::lock_guard<std::mutex> l(lock);
            stage = s;
            held = released = false;
        }
        void release()
        {
            std::lock_guard<std::mutex> l(lock);
            released = true;
            changed.notify_all();
        }
        ~stageHold_t()
        {
            generateHDR::setStageStartHook(nullptr);
            release(); // a stage never waits past the test
        }
    } hold;
    generateHDR::setStageStartHook([&hold](int s) { hold.hold(s); });
    mainWindow w;
    loadInto(w, syntheticBracket(3, 1200, 800));
    generateHDR *d = w.generateHdrDialog();
    d->show();
    const photoState_t before = photoStateOf(*w.project);
    const QString hdrFile = testSupport::freshDir("brokenOff") + "/merged.hdr";
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.stage);
        d->initFromProject();
        probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(r.autoAlign);
        genHDR_options *opts = probe::find<genHDR_options>(*d, "mergeOptions");
        opts->setMethod(hdrMethodTrueHdr);
        opts->setGhostRemoval(false);
        probe::find<genHDR_denoise>(*opts, "mergeDenoise")->setChecked(true);
        probe::find<QCheckBox>(*opts, "saveHdrCheck")->setChecked(true);
        d->proposeHdrPath(hdrFile);
        messages.clear();
        d->setResult(0);
        hold.arm(r.breakIn);
        probe::find<QPushButton>(*d, "generateButton")->click();
        ASSERT_TRUE(waitFor([&] { return hold.isHeld(); })) << "the stage began";
        EXPECT_EQ(d->stageIndex(), r.breakIn);
        probe::find<QPushButton>(*d, "hdrBreakButton")->click();
        hold.release();
        ASSERT_TRUE(waitForRun(*d));
        EXPECT_NE(d->result(), QDialog::Accepted);
        EXPECT_TRUE(d->failureText().isEmpty()) << "a break is no failure";
        EXPECT_TRUE(messages.empty()) << "nothing to report: " << (messages.empty() ? "" : qPrintable(messages[0].text));
        EXPECT_FALSE(w.project->hdrState.hdrPresent);
        EXPECT_FALSE(w.project->hdrState.resultValid);
        EXPECT_FALSE(w.project->hdrState.aligned);
        EXPECT_TRUE(photoStateOf(*w.project) == before) << "the photos are as they were";
        EXPECT_FALSE(hdrBreakFlag.load());
        EXPECT_TRUE(probe::find<QPushButton>(*d, "hdrBreakButton")->isEnabled());
        EXPECT_TRUE(probe::find<QPushButton>(*d, "generateButton")->isEnabled())
            << "back to idle, the dialog stays open";
        EXPECT_TRUE(d->isVisible());
    }
}

// A stage that fails: lens correction without camera data is reported and
// the merge goes on with the photos as they were; a merge that fails is
// reported once (a merge that never got to saving its HDR file also used to
// report that file as not writable) and nothing is handed on.
TEST_F(generateHdrTest, aFailingStageIsReportedAndThePhotosStayAsTheyWere)
{
    struct row_t {
        const char *stage;
        bool lensAutomatic;
        bool excludeEveryPhoto;
        int boxKind;
        QString report;
        bool accepted;
    } rows[] = {
        {"lens correction", true, false, styledMessageBox::Warning, "Lens correction:", true},
        {"merge", false, true, styledMessageBox::Error, "HDR generation failed.", false},
    };
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.stage);
        mainWindow w;
        loadInto(w, syntheticBracket(3));
        generateHDR *d = w.generateHdrDialog();
        d->show();
        d->initFromProject();
        probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(false);
        if (r.lensAutomatic != probe::find<QCheckBox>(*d, "lensAutoCheck")->isChecked())
            probe::find<QCheckBox>(*d, "lensAutoCheck")->click();
        const QString hdrFile = testSupport::freshDir("failing") + "/merged.hdr";
        genHDR_options *opts = probe::find<genHDR_options>(*d, "mergeOptions");
        opts->setMethod(hdrMethodTrueHdr);
        probe::find<QCheckBox>(*opts, "saveHdrCheck")->setChecked(true);
        d->proposeHdrPath(hdrFile);
        if (r.excludeEveryPhoto)
            for (photoInfo_t &p : w.project->photos)
                p.included = 0;
        const photoState_t before = photoStateOf(*w.project);
        messages.clear();
        probe::find<QPushButton>(*d, "generateButton")->click();
        ASSERT_TRUE(waitForRun(*d));
        ASSERT_EQ(messages.size(), 1u) << "one report, no more";
        EXPECT_EQ(messages[0].kind, r.boxKind);
        EXPECT_TRUE(messages[0].text.startsWith(r.report)) << qPrintable(messages[0].text);
        EXPECT_FALSE(hasMessage(messages, "Cannot write file"));
        EXPECT_FALSE(w.project->hdrState.lensCorrected);
        EXPECT_TRUE(photoStateOf(*w.project) == before) << "the photos are as they were";
        EXPECT_EQ(d->result() == QDialog::Accepted, r.accepted);
        EXPECT_EQ(w.project->hdrState.hdrPresent, r.accepted);
        EXPECT_EQ(QFileInfo::exists(hdrFile), r.accepted);
        EXPECT_EQ(d->failureText().isEmpty(), r.accepted);
    }
}

namespace {

// The dialog's hook for a merge as it is set: shown, Generate HDR pressed,
// the run waited for.
int generateAsSet(generateHDR *d)
{
    d->show();
    probe::find<QPushButton>(*d, "generateButton")->click();
    waitForRun(*d);
    return d->result();
}

std::vector<float> mergedImageOf(const processingProject &p)
{
    const float *f = static_cast<const float *>(p.hdrImage.levels[0].data);
    return std::vector<float>(f, f + size_t(p.width) * size_t(p.height) * 3);
}

} // namespace

// Generate HDR run again on the same photos, with the same options or after
// a run with another method, merges them as the first run did: the camera's
// response curve and the exposure fixes found from the photos are those of
// the first run (the second run used to merge with the standard curve and
// no exposure fix, a visibly different image).
TEST_F(generateHdrTest, aSecondMergeOfTheSamePhotosIsTheFirstOnesImage)
{
    options->generateHDR.autoAlign = false;
    options->generateHDR.noiseFilter = false;
    options->generateHDR.method = hdrMethodTrueHdr;
    const struct {
        const char *what;
        int between; // the method of a run in between (-1: none)
    } rows[] = {{"run again as it was", -1}, {"after a Smart Merge", hdrMethodSmartMerge},
                {"after a Stack", hdrMethodStack}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        generateHDR::setExecHook([](generateHDR *) { return 0; });
        mainWindow w;
        loadInto(w, syntheticBracket(3));
        generateHDR *d = w.generateHdrDialog();
        generateHDR::setExecHook(generateAsSet);
        w.showGenerateHDR(false);
        ASSERT_TRUE(w.project->hdrState.hdrPresent);
        const std::vector<float> first = mergedImageOf(*w.project);
        const std::vector<double> firstCurve(w.project->responseR, w.project->responseR + 65536);
        ASSERT_FALSE(std::equal(firstCurve.begin(), firstCurve.end(), w.project->defaultResponseTable))
            << "the photos give a curve of their own";
        if (r.between >= 0) {
            d->setMergeMethod(r.between);
            generateHDR::setExecHook([](generateHDR *dialog) {
                dialog->show();
                dialog->generateHDRslot();
                waitForRun(*dialog);
                return dialog->result();
            });
            w.showGenerateHDR(false);
            ASSERT_TRUE(w.project->hdrState.hdrPresent);
            d->setMergeMethod(hdrMethodTrueHdr);
        }
        generateHDR::setExecHook(generateAsSet);
        w.showGenerateHDR(false);
        ASSERT_TRUE(w.project->hdrState.hdrPresent);
        EXPECT_TRUE(std::equal(firstCurve.begin(), firstCurve.end(), w.project->responseR))
            << "the response curve of the photos";
        const std::vector<float> second = mergedImageOf(*w.project);
        ASSERT_EQ(second.size(), first.size());
        size_t differing = 0;
        for (size_t i = 0; i < first.size(); ++i)
            if (std::abs(first[i] - second[i]) > 1e-6f * std::max(1.0f, std::abs(first[i])))
                ++differing;
        EXPECT_EQ(differing, 0u) << "of " << first.size() << " samples";
    }
}

// A photo added to photos that were aligned (by the merge's automatic
// alignment, which crops them, or by hand without a crop) is refused with
// the reason: it would be merged unaligned, as the project counts its
// photos aligned and no later run aligns them again (the cropped case said
// "Wrong image dimensions" of a photo the size of the others). Once the
// alignment is undone the photo is taken.
TEST_F(generateHdrTest, aPhotoAddedToAlignedPhotosIsRefusedUntilTheAlignmentIsUndone)
{
    options->colorManagement.enabled = false;
    const QStringList files = bracketWithAFlatFrame(); // three scene photos, then a fourth frame
    const QStringList scene = files.mid(0, 3), added = files.mid(3);
    // The manual alignment applied without pins: nothing moves, nothing is cropped.
    const manualAlignment::execHook_t applyWithoutPins = [this](manualAlignment *a) {
        a->show();
        messageAnswer = styledMessageBox::Yes; // apply although no pins were set
        probe::find<QPushButton>(*a, "applyButton")->click();
        waitFor([a] { return !a->busy() && a->result() == QDialog::Accepted; });
        messageAnswer = styledMessageBox::Ok;
        return a->result();
    };
    for (bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "aligned by the merge" : "aligned by hand");
        generateHDR::setExecHook(automatic ? alignAndGenerate : +[](generateHDR *) { return 0; });
        mainWindow w;
        loadInto(w, scene);
        generateHDR *d = w.generateHdrDialog();
        if (!automatic) {
            manualAlignment::setExecHook(applyWithoutPins);
            d->show();
            probe::find<QPushButton>(*d, "alignManualButton")->click();
            manualAlignment::setExecHook(nullptr);
        }
        ASSERT_TRUE(w.project->hdrState.aligned);
        generateHDR::setExecHook([](generateHDR *) { return 0; });
        messages.clear();
        EXPECT_FALSE(w.photos->addImages(added));
        EXPECT_TRUE(waitForLoading(w));
        EXPECT_EQ(w.project->photos.size(), scene.size());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, int(styledMessageBox::Error));
        EXPECT_TRUE(messages[0].text.contains("aligned")) << messages[0].text.toStdString();

        // Undone in the dialog, the photos take the new one.
        messageAnswer = styledMessageBox::Yes;
        d->show();
        probe::find<QPushButton>(*d, "alignUndoButton")->click();
        d->reject();
        messageAnswer = styledMessageBox::Ok;
        ASSERT_FALSE(w.project->hdrState.aligned);
        EXPECT_TRUE(w.photos->addImages(added));
        EXPECT_TRUE(waitForLoading(w));
        EXPECT_EQ(w.project->photos.size(), files.size());
    }
}

// The window taken down while a Generate HDR stage runs (the program ends in
// the middle of a merge) stops the stage before the project goes: the stage
// reads and writes the project's photos (it used to go on over the freed
// project, the dialog being taken down after it).
TEST_F(generateHdrTest, theWindowTakenDownDuringAStageEndsTheStageFirst)
{
    auto w = std::make_unique<mainWindow>();
    loadInto(*w, syntheticBracket(3));
    generateHDR *d = w->generateHdrDialog();
    d->initFromProject();
    probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(true);
    // The alignment stage is held at its start until it is asked to stop.
    std::atomic<bool> held{false};
    generateHDR::setStageStartHook([&held](int) {
        held = true;
        QElapsedTimer limit;
        limit.start();
        while (!hdrBreakFlag.load() && limit.elapsed() < 120000)
            std::this_thread::yield();
    });
    d->generateHDRslot();
    ASSERT_TRUE(waitFor([&held] { return held.load(); }));
    w.reset();
    generateHDR::setStageStartHook(nullptr);
    EXPECT_FALSE(hdrBreakFlag.load()) << "the stopped stage leaves no break behind";
}

// Ghost removal left ticked is hidden with Smart Merge and Stack, which take
// no ghost masks: such a merge makes none either (it used to write a
// full-size mask file per photo to the scratch folder, and its progress bar
// counted that work and stopped short).
TEST_F(generateHdrTest, aMergeWithoutGhostRemovalMakesNoGhostMasks)
{
    options->generateHDR.autoAlign = false;
    for (int method : {int(hdrMethodSmartMerge), int(hdrMethodStack)}) {
        SCOPED_TRACE(method);
        generateHDR::setExecHook([](generateHDR *) { return 0; });
        mainWindow w;
        loadInto(w, syntheticBracket(3));
        generateHDR *d = w.generateHdrDialog();
        d->show();
        d->setMergeMethod(method);
        d->setGhostRemoval(true);
        EXPECT_TRUE(probe::find<QWidget>(*d, "ghostRemovalCheck")->isHidden()) << "not offered for this method";
        EXPECT_FALSE(d->workerOptions().ghostRemoval);
        uint64_t progressMax = 0;
        generateHDR::setStageStartHook([&progressMax, d](int stage) {
            if (stage == hdrStageMerge)
                QMetaObject::invokeMethod(d, [&progressMax, d] { progressMax = d->progressMaximum(); },
                                          Qt::BlockingQueuedConnection);
        });
        d->generateHDRslot();
        ASSERT_TRUE(waitForRun(*d));
        generateHDR::setStageStartHook(nullptr);
        EXPECT_EQ(d->result(), QDialog::Accepted);
        for (const photoInfo_t &p : w.project->photos)
            EXPECT_EQ(p.tempFiles[3], nullptr) /* the ghost mask's slot */ << "no ghost mask file for " << p.id;
        EXPECT_EQ(progressMax, mergeProgressMax(3, w.project->width, w.project->height, method == hdrMethodSmartMerge,
                                                false, d->noiseFilter(false).enabled, false));
    }
}

// Another run of the program saving the same HDR file at the same time (a
// second window, a batch there) shared the file from this run's write to the
// metadata added afterwards under its name: one run could add its metadata to
// the other's picture, or put its copy back over the other's new file, and
// both said "Saved as". A save now waits while another save of the file holds
// its turn (the test plays that save); Break ends the wait, nothing written.
TEST_F(generateHdrTest, anHdrFileAnotherRunIsSavingIsWaitedFor)
{
    std::atomic<bool> waiting {false};
    struct hookGuard_t {
        ~hookGuard_t() { saveTurn::setWaitHook(nullptr); }
    } guard;
    saveTurn::setWaitHook([&waiting](const QString &) { waiting = true; });
    struct row_t {
        const char *what;
        bool breakOff;
    } rows[] = {{"Break while waiting", true}, {"the other save ends", false}};
    mainWindow w;
    loadInto(w, syntheticBracket(3));
    generateHDR *d = w.generateHdrDialog();
    d->show();
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.what);
        const QString folder = testSupport::freshDir("hdrTurn");
        const QString hdrFile = folder + "/merged.hdr";
        d->initFromProject();
        probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(false);
        genHDR_options *opts = probe::find<genHDR_options>(*d, "mergeOptions");
        opts->setMethod(hdrMethodTrueHdr);
        probe::find<QCheckBox>(*opts, "saveHdrCheck")->setChecked(true);
        d->proposeHdrPath(hdrFile);
        d->setResult(0);
        saveTurn other(hdrFile);
        ASSERT_TRUE(other.take(0, "otherRun") && other.held());
        waiting = false;
        messages.clear();
        probe::find<QPushButton>(*d, "generateButton")->click();
        ASSERT_TRUE(waitFor([&] { return waiting.load() || !d->running(); }));
        ASSERT_TRUE(waiting.load()) << "the run saved while another save held the file";
        EXPECT_TRUE(d->running());
        EXPECT_FALSE(QFileInfo::exists(hdrFile)) << "nothing is written in the other save's turn";
        if (r.breakOff) {
            probe::find<QPushButton>(*d, "hdrBreakButton")->click();
            ASSERT_TRUE(waitForRun(*d));
            EXPECT_NE(d->result(), QDialog::Accepted);
            EXPECT_TRUE(d->savedHdrPath().isEmpty());
            other.release();
        } else {
            // The other save ends: its file has the name, its turn goes.
            ASSERT_TRUE(testSupport::writeFile(hdrFile, "the other run's HDR image"));
            other.release();
            ASSERT_TRUE(waitForRun(*d));
            EXPECT_EQ(d->result(), QDialog::Accepted);
            EXPECT_EQ(d->savedHdrPath(), QDir::toNativeSeparators(hdrFile));
            int width = 0, height = 0;
            double primaries[8] = {};
            bool present = false;
            EXPECT_TRUE(imageLoader::getRadianceRGBEinfo(hdrFile, width, height, primaries, present))
                << "this run's image replaced the other one";
            EXPECT_EQ(QSize(width, height), QSize(w.project->width, w.project->height));
        }
        EXPECT_TRUE(messages.empty()) << qPrintable(messages.empty() ? QString() : messages[0].text);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden),
                  r.breakOff ? QStringList() : QStringList{"merged.hdr"})
            << "no temporary or lock file is left";
    }
}

// Generate HDR opened again on photos whose HDR image was saved before
// proposes the same name and asks whether to replace that file. "No" was
// forgotten at once: Generate HDR wrote over the file all the same. "No"
// now keeps the file (asked again at Generate HDR, the run does not start);
// "Yes" replaces it in one step, with nothing of the save left beside it.
TEST_F(generateHdrTest, anHdrFileThePersonChoseToKeepIsNotWrittenOver)
{
    options->generateHDR.autoAlign = false;
    options->generateHDR.saveHDRtoFile = true;
    options->generateHDR.method = hdrMethodTrueHdr;
    options->savingResult.hdrFormat = 1; // Radiance RGBE
    mainWindow w;
    const QStringList photos = syntheticBracket(3);
    loadInto(w, photos);
    const QString hdrFile = w.proposedHdrPath();
    ASSERT_FALSE(hdrFile.isEmpty());
    const QByteArray before = "the HDR image saved before";
    ASSERT_TRUE(testSupport::writeFile(hdrFile, before));
    generateHDR::setExecHook(generateAsSet);
    struct row_t {
        int answer;
        bool replaced;
    } rows[] = {{styledMessageBox::No, false}, {styledMessageBox::Yes, true}};
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.replaced ? "Yes" : "No");
        messages.clear();
        messageAnswer = r.answer;
        w.showGenerateHDR();
        EXPECT_TRUE(hasMessage(messages, "File already exists. Do you want to replace it?"));
        if (r.replaced) {
            int width = 0, height = 0;
            double primaries[8] = {};
            bool present = false;
            EXPECT_TRUE(imageLoader::getRadianceRGBEinfo(hdrFile, width, height, primaries, present));
            EXPECT_EQ(QSize(width, height), QSize(w.project->width, w.project->height));
            EXPECT_TRUE(w.project->hdrState.hdrPresent);
        } else {
            EXPECT_EQ(testSupport::readFile(hdrFile), before) << "the file the person kept was written over";
        }
        QStringList left = QDir(QFileInfo(hdrFile).absolutePath()).entryList(QDir::Files | QDir::Hidden);
        for (const QString &photo : photos)
            left.removeOne(QFileInfo(photo).fileName());
        EXPECT_EQ(left, QStringList{QFileInfo(hdrFile).fileName()}) << "nothing of the save is left beside it";
    }
}

// The HDR image's metadata that exiftool could not write (here a file-size
// limit it took with it when it started): the merged image is kept, and a
// TIFF, the one HDR format exiftool writes, is named in a warning. OpenEXR
// and Radiance files get no metadata in any case and are not warned about.
TEST_F(generateHdrTest, anHdrTiffSavedWithoutItsMetadataIsReported)
{
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool missing";
    options->generateHDR.autoAlign = false;
    options->generateHDR.saveHDRtoFile = true;
    options->generateHDR.method = hdrMethodTrueHdr;
    struct row_t {
        int format;
        bool limited, warned;
    } rows[] = {{2, true, true}, {2, false, false}, {1, true, false}};
    for (const row_t &r : rows) {
        SCOPED_TRACE(QString("format %1, %2").arg(r.format).arg(r.limited ? "limited" : "free").toStdString());
        options->savingResult.hdrFormat = r.format;
        messages.clear();
        mainWindow w;
        loadInto(w, syntheticBracket(3));
        const QString hdrFile = w.proposedHdrPath();
        ASSERT_FALSE(hdrFile.isEmpty());
        if (r.limited) {
            writeFailure::fileSizeLimit limit(1024); // below the smallest merged TIFF
            delete w.project->exiftool;
            w.project->exiftool = new exiftoolDaemon;
            ASSERT_TRUE(waitFor([&] { return !w.project->exiftool->getVersion().isEmpty(); }));
        }
        generateHDR::setExecHook(generateAsSet);
        w.showGenerateHDR();
        ASSERT_TRUE(w.project->hdrState.hdrPresent);
        int width = 0, height = 0, bits = 0;
        double primaries[8] = {};
        bool present = false;
        QString why;
        EXPECT_TRUE(r.format == 2 ? imageLoader::getTIFFinfo(hdrFile, &width, &height, &bits, &why)
                                  : imageLoader::getRadianceRGBEinfo(hdrFile, width, height, primaries, present))
            << qPrintable(why);
        EXPECT_EQ(QSize(width, height), QSize(w.project->width, w.project->height)) << "the merged image is kept";
        const bool warned = std::any_of(messages.begin(), messages.end(), [&](const auto &m) {
            return m.kind == int(styledMessageBox::Warning) && m.text.startsWith("EXIF transfer failed.") &&
                   m.text.contains(QDir::toNativeSeparators(hdrFile));
        });
        EXPECT_EQ(warned, r.warned);
    }
}

// An HDR file name that is a link to a file kept elsewhere: the merged
// image goes into the linked file, and so does the metadata added after the
// write (exiftool's rewrite of a TIFF); the link stays, and nothing of the
// save is left beside the file or the link.
TEST_F(generateHdrTest, anHdrFileNamedByALinkIsSavedIntoTheLinkedFile)
{
    options->generateHDR.autoAlign = false;
    options->generateHDR.saveHDRtoFile = true;
    options->generateHDR.method = hdrMethodTrueHdr;
    options->savingResult.hdrFormat = 2; // 32-bit TIFF, which exiftool rewrites
    mainWindow w;
    const QStringList photos = syntheticBracket(3);
    loadInto(w, photos);
    const QString hdrFile = w.proposedHdrPath();
    ASSERT_TRUE(hdrFile.endsWith(".tif")) << qPrintable(hdrFile);
    const QString shared = testSupport::freshDir("sharedHdr");
    const QString linked = shared + "/merged.tif";
    ASSERT_TRUE(testSupport::writeFile(linked, "the HDR image saved before"));
    ASSERT_EQ(::symlink(QFile::encodeName(linked).constData(), QFile::encodeName(hdrFile).constData()), 0);
    generateHDR::setExecHook(generateAsSet);
    messageAnswer = styledMessageBox::Yes; // replace the file
    w.showGenerateHDR();
    EXPECT_TRUE(hasMessage(messages, "File already exists. Do you want to replace it?"));
    ASSERT_TRUE(w.project->hdrState.hdrPresent);
    EXPECT_TRUE(QFileInfo(hdrFile).isSymLink()) << "the link stays a link";
    int width = 0, height = 0, bits = 0;
    QString why;
    ASSERT_TRUE(imageLoader::getTIFFinfo(linked, &width, &height, &bits, &why)) << qPrintable(why);
    EXPECT_EQ(QSize(width, height), QSize(w.project->width, w.project->height));
    if (!QStandardPaths::findExecutable("exiftool").isEmpty()) {
        // The size the metadata step writes lands in the linked file.
        QProcess e;
        e.start("exiftool", {"-s3", "-ExifImageWidth", linked});
        ASSERT_TRUE(e.waitForFinished(30000));
        EXPECT_EQ(QString::fromUtf8(e.readAllStandardOutput()).trimmed(), QString::number(w.project->width));
    }
    const QDir::Filters files = QDir::Files | QDir::Hidden | QDir::System;
    EXPECT_EQ(QDir(shared).entryList(files), QStringList{"merged.tif"});
    QStringList left = QDir(QFileInfo(hdrFile).absolutePath()).entryList(files);
    for (const QString &photo : photos)
        left.removeOne(QFileInfo(photo).fileName());
    EXPECT_EQ(left, QStringList{QFileInfo(hdrFile).fileName()});
}

// A layer added to a merge that the automatic alignment cropped, then the
// alignment undone in the dialog: the picture is as large as the photos
// again, and the layer's mask follows that size (cleared: what was painted
// no longer fits the picture). Its buffer was the cropped size, and the
// larger sizes were written over its end.
TEST_F(generateHdrTest, aLayerMaskFollowsTheSizeWhenTheAlignmentIsUndone)
{
    options->colorManagement.enabled = false;
    const QStringList files = shiftedBracket();
    generateHDR::setExecHook(alignAndGenerate);
    mainWindow w;
    w.resize(1100, 750);
    loadInto(w, files);
    processingProject *p = w.project;
    ASSERT_TRUE(p->hdrState.aligned);
    ASSERT_TRUE(p->hdrState.hdrPresent);
    const QSize photo = QImage(files.first()).size();
    ASSERT_LT(p->width * p->height, photo.width() * photo.height()) << "the alignment crops";
    ASSERT_TRUE(waitFor([&] {
        return p->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() &&
               !w.preview->toneMappingPreparing();
    }));
    probe::action(w, "layersAct")->trigger();
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    ASSERT_NE(tool, nullptr);
    tool->addButton()->click();
    ASSERT_TRUE(p->layerExists[1]);
    pyramid &mask = p->layerMasks[1];
    ASSERT_EQ(mask.levels[0].width, p->width);
    std::memset(mask.levels[0].data, 255, mask.levelBytes(0));
    mask.buildLevelsFrom(0);

    generateHDR::setExecHook([](generateHDR *) { return 0; });
    generateHDR *d = w.generateHdrDialog();
    messageAnswer = styledMessageBox::Yes;
    d->show();
    probe::find<QPushButton>(*d, "alignUndoButton")->click();
    d->reject();
    messageAnswer = styledMessageBox::Ok;
    ASSERT_FALSE(p->hdrState.aligned);
    ASSERT_EQ(QSize(p->width, p->height), photo);

    ASSERT_TRUE(p->layerExists[1]);
    EXPECT_EQ(QSize(mask.levels[0].width, mask.levels[0].height), photo);
    EXPECT_EQ(mask.levelCount, p->hdrImage.levelCount);
    const auto *m = static_cast<const uint8_t *>(mask.levels[0].data);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(std::all_of(m, m + mask.levelBytes(0), [](uint8_t v) { return v == 0; }));
    for (int l = 1; l < mask.levelCount; ++l)
        EXPECT_EQ(mask.levels[l].width, mask.levels[l - 1].width / 2) << l;
}

// Layers over a picture whose size the alignment changes (its undo makes it
// larger, the alignment itself crops it) while the new mask of the first or
// of the last layer finds no memory: the step says "Not enough memory!" and
// leaves the photos, the size and every layer as they were, masks as
// painted; the same step with memory back goes through, and so does the
// undo after it. A refused mask used to be dropped without a word, leaving
// its layer without effect, while the step went through.
TEST_F(generateHdrTest, aNewSizeWithoutMemoryForALayerMaskLeavesTheLayersAsPainted)
{
    options->colorManagement.enabled = false;
    const QStringList files = shiftedBracket();
    generateHDR::setExecHook(alignAndGenerate);
    mainWindow w;
    w.resize(1100, 750);
    loadInto(w, files);
    processingProject *p = w.project;
    ASSERT_TRUE(p->hdrState.aligned);
    const QSize photo = QImage(files.first()).size();
    const QSize cropped(p->width, p->height);
    ASSERT_NE(cropped, photo) << "the alignment crops";
    auto settled = [&] {
        return waitFor([&] {
            return p->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() &&
                   !w.preview->toneMappingPreparing();
        });
    };
    ASSERT_TRUE(settled());
    probe::action(w, "layersAct")->trigger();
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    ASSERT_NE(tool, nullptr);
    const int layers = 3;
    for (int i = 1; i <= layers; ++i) {
        tool->addButton()->click();
        ASSERT_TRUE(settled());
        ASSERT_TRUE(p->layerExists[i]);
    }
    // Each layer's mask painted with a value of its own.
    auto paint = [&] {
        for (int i = 1; i <= layers; ++i) {
            pyramid &mask = p->layerMasks[i];
            ASSERT_GT(mask.levelCount, 0);
            std::memset(mask.levels[0].data, 40 * i, mask.levelBytes(0));
            mask.buildLevelsFrom(0);
        }
    };
    // Every layer there, of the picture's size, its mask all value (40 x
    // its number as painted, 0 once made again for a new size).
    auto layersAre = [&](bool painted) {
        for (int i = 1; i <= layers; ++i) {
            SCOPED_TRACE(i);
            const pyramid &mask = p->layerMasks[i];
            EXPECT_TRUE(p->layerExists[i]);
            EXPECT_TRUE(tool->row(i)->isVisibleTo(tool)) << "the layers tool shows the layer";
            EXPECT_EQ(mask.levelCount, p->hdrImage.levelCount);
            if (mask.levelCount < 1 || !mask.levels[0].data) {
                ADD_FAILURE() << "the layer has no mask";
                continue;
            }
            EXPECT_EQ(QSize(mask.levels[0].width, mask.levels[0].height), QSize(p->width, p->height));
            const auto *m = static_cast<const uint8_t *>(mask.levels[0].data);
            const uint8_t value = painted ? uint8_t(40 * i) : 0;
            EXPECT_TRUE(std::all_of(m, m + mask.levelBytes(0), [&](uint8_t v) { return v == value; }));
        }
    };
    paint();
    ASSERT_NO_FATAL_FAILURE(layersAre(true));

    generateHDR::setExecHook([](generateHDR *) { return 0; });
    generateHDR *d = w.generateHdrDialog();
    QPushButton *undoButton = probe::find<QPushButton>(*d, "alignUndoButton");
    // The mask of that layer (none: 0) finds no memory while it lasts.
    struct maskRefused_t {
        testSupport::environmentScope testMode, shortage;
        explicit maskRefused_t(int layer)
            : testMode("LUMIDRA_TEST_MODE", layer ? QByteArray("1") : QByteArray()),
              shortage("LUMIDRA_SIMULATE_SHORTAGE",
                       layer ? QByteArray("memory@layerMask").append(QByteArray::number(layer)) : QByteArray())
        {
        }
    };
    auto undo = [&](int refusedLayer) {
        maskRefused_t refusal(refusedLayer);
        messageAnswer = styledMessageBox::Yes;
        d->show();
        undoButton->click();
        d->reject();
        messageAnswer = styledMessageBox::Ok;
    };
    auto errorsShown = [&] {
        QStringList texts;
        for (const shownMessage_t &m : messages)
            if (m.kind == styledMessageBox::Error)
                texts << m.text;
        return texts;
    };

    // The undo, which makes the picture larger.
    for (int refused : {1, layers}) {
        SCOPED_TRACE(refused == 1 ? "undo, the first layer refused" : "undo, the last layer refused");
        const QStringList history = historyTexts(w);
        messages.clear();
        undo(refused);
        EXPECT_EQ(errorsShown().join(" | ").toStdString(), "Not enough memory!");
        EXPECT_TRUE(p->hdrState.aligned);
        EXPECT_EQ(QSize(p->width, p->height), cropped);
        EXPECT_TRUE(undoButton->isEnabled()) << "the undo is still there to do";
        layersAre(true);
        EXPECT_EQ(historyTexts(w), history);
    }
    messages.clear();
    undo(0);
    EXPECT_TRUE(errorsShown().isEmpty()) << errorsShown().join(" | ").toStdString();
    ASSERT_FALSE(p->hdrState.aligned);
    ASSERT_EQ(QSize(p->width, p->height), photo);
    layersAre(false);

    // The alignment of a merge, which crops the picture: it fails, and the
    // merge goes on with the photos as they are.
    paint();
    auto alignAndMerge = [&](int refusedLayer) {
        maskRefused_t refusal(refusedLayer);
        generateHDR::setExecHook(alignAndGenerate);
        w.showGenerateHDR(false);
        generateHDR::setExecHook([](generateHDR *) { return 0; });
        return settled();
    };
    for (int refused : {1, layers}) {
        SCOPED_TRACE(refused == 1 ? "alignment, the first layer refused" : "alignment, the last layer refused");
        messages.clear();
        ASSERT_TRUE(alignAndMerge(refused));
        QStringList texts;
        for (const shownMessage_t &m : messages)
            texts << m.text;
        EXPECT_EQ(texts.filter("Auto alignment").filter("Not enough memory!").size(), 1)
            << texts.join(" | ").toStdString();
        EXPECT_TRUE(p->hdrState.hdrPresent) << "the merge went on";
        EXPECT_FALSE(p->hdrState.aligned);
        EXPECT_EQ(QSize(p->width, p->height), photo);
        layersAre(true);
    }
    messages.clear();
    ASSERT_TRUE(alignAndMerge(0));
    EXPECT_TRUE(errorsShown().isEmpty()) << errorsShown().join(" | ").toStdString();
    ASSERT_TRUE(p->hdrState.aligned);
    EXPECT_EQ(QSize(p->width, p->height), cropped);
    layersAre(false);

    // And the undo after it.
    messages.clear();
    undo(0);
    EXPECT_TRUE(errorsShown().isEmpty()) << errorsShown().join(" | ").toStdString();
    EXPECT_FALSE(p->hdrState.aligned);
    EXPECT_EQ(QSize(p->width, p->height), photo);
    layersAre(false);
}

// A second merge over a tone-mapped result that fails part way (memory runs
// out) has written into the merged image: once its error is shown and the
// dialog is closed, the window no longer offers that image as the result.
// Break already left it so; a failure left the tone-mapping page and
// "Save as" on over the half-merged image.
TEST_F(generateHdrTest, aFailedSecondMergeLeavesNoResultToSave)
{
    struct shortageOff_t {
        ~shortageOff_t() { simulateResourceShortage(resourceKind_t::memory, 0); }
    } shortageOff;
    options->generateHDR.autoAlign = false;
    options->generateHDR.ghostRemoval = false;
    mainWindow w;
    loadInto(w, syntheticBracket(3));
    generateHDR::setExecHook(generateAsSet);
    w.showGenerateHDR(false);
    ASSERT_TRUE(waitFor([&] {
        return w.project->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() &&
               !w.preview->toneMappingPreparing();
    }));
    ASSERT_TRUE(probe::action(w, "saveAsAct")->isEnabled()) << "the first result can be saved";
    ASSERT_FALSE(w.photos->hdrItem()->isHidden());
    const std::vector<float> first = mergedImageOf(*w.project);

    generateHDR::setExecHook([](generateHDR *d) {
        d->show();
        simulateResourceShortage(resourceKind_t::memory, 1, true);
        d->generateHDRslot();
        waitForRun(*d);
        simulateResourceShortage(resourceKind_t::memory, 0);
        d->reject();
        return d->result();
    });
    messages.clear();
    w.showGenerateHDR(false);
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages.back().text.contains("Not enough memory!")) << qPrintable(messages.back().text);
    ASSERT_FALSE(w.project->hdrState.readyForToneMapping());
    ASSERT_NE(mergedImageOf(*w.project), first) << "the failed merge wrote into the image";
    EXPECT_FALSE(probe::action(w, "saveAsAct")->isEnabled()) << "the half-merged image is not saved as the result";
    EXPECT_TRUE(w.photos->hdrItem()->isHidden()) << "no HDR row for an image that is not there";
}

// Break pressed just as the preparation ended (its result already on its way
// to the dialog) is a Break: the run ends there, without the ghost-removal
// dialog, and the next Generate HDR merges. The dialog used to open the
// ghost-removal dialog anyway, with the flag left raised: its merge, or the
// next run's, then ended at once as if broken off.
TEST_F(generateHdrTest, aBreakAsThePreparationEndsEndsTheRun)
{
    struct hold_t {
        std::mutex lock;
        std::condition_variable changed;
        bool held = false, released = false;
        ~hold_t()
        {
            generateHDR::setStageStartHook(nullptr);
            std::lock_guard<std::mutex> l(lock);
            released = true;
            changed.notify_all();
        }
    } hold;
    generateHDR::setStageStartHook([&hold](int s) {
        if (s != hdrStagePrepare)
            return;
        std::unique_lock<std::mutex> l(hold.lock);
        hold.held = true;
        hold.changed.notify_all();
        hold.changed.wait(l, [&] { return hold.released; });
    });
    mainWindow w;
    loadInto(w, syntheticBracket(3));
    // An empty ghost mask is merged without ghost removal when asked.
    messageAnswer = styledMessageBox::Yes;
    generateHDR *d = w.generateHdrDialog();
    d->show();
    d->initFromProject();
    probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(false);
    d->setMergeMethod(hdrMethodTrueHdr);
    d->setGhostRemoval(true);
    manualDeghost *ghost = probe::find<genHDR_options>(*d, "mergeOptions")->ghostRemovalDialog();
    ASSERT_TRUE(ghost);
    // The ghost-removal dialog, should it open, is applied once it is ready.
    int ghostShown = 0;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (ghost->isVisible() && ghost->isInitialized()) {
            ++ghostShown;
            probe::find<QPushButton>(*ghost, "applyButton")->click();
        }
    });
    poll.start();
    const QList<backgroundJob *> jobs = d->findChildren<backgroundJob *>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(jobs.size(), 1);

    d->setResult(0);
    probe::find<QPushButton>(*d, "generateButton")->click();
    {
        std::unique_lock<std::mutex> l(hold.lock);
        ASSERT_TRUE(hold.changed.wait_for(l, std::chrono::minutes(2), [&] { return hold.held; }));
        hold.released = true;
        hold.changed.notify_all();
    }
    // The preparation's thread has ended; its result waits in the queue.
    ASSERT_TRUE(jobs[0]->wait(-1));
    probe::find<QPushButton>(*d, "hdrBreakButton")->click();
    ASSERT_TRUE(waitForRun(*d));
    QCoreApplication::processEvents();
    EXPECT_EQ(ghostShown, 0) << "the run was broken off before the ghost removal";
    EXPECT_NE(d->result(), QDialog::Accepted);
    EXPECT_FALSE(hdrBreakFlag.load());
    EXPECT_TRUE(probe::find<QPushButton>(*d, "hdrBreakButton")->isEnabled());
    EXPECT_TRUE(d->isVisible()) << "the dialog stays open";

    // The next run comes to its end with the merged image.
    generateHDR::setStageStartHook(nullptr);
    ghostShown = 0;
    probe::find<QPushButton>(*d, "generateButton")->click();
    ASSERT_TRUE(waitForRun(*d));
    EXPECT_EQ(ghostShown, 1);
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_TRUE(w.project->hdrState.hdrPresent);
}

// The window turns and mirrors the ghost mask with the photos, and its undo
// steps with it: in the next run's ghost removal Undo takes the last stroke
// back, on the turned mask. After a quarter turn of photos that are not
// square the dialog took them for other photos and dropped the steps, the
// mask itself kept: Undo did nothing.
TEST_F(generateHdrTest, turnedPhotosKeepTheGhostMasksUndoSteps)
{
    options->generateHDR.autoAlign = false;
    generateHDR::setExecHook([](generateHDR *) { return 0; });
    mainWindow w;
    loadInto(w, syntheticBracket(3, 192, 128));
    processingProject &p = *w.project;
    generateHDR *d = w.generateHdrDialog();
    manualDeghost *ghost = probe::find<genHDR_options>(*d, "mergeOptions")->ghostRemovalDialog();
    ASSERT_TRUE(ghost);
    const auto maskOf = [&p] {
        return QByteArray(static_cast<const char *>(p.ghostLabelMask.levels[0].data),
                          p.previewWidth * p.previewHeight);
    };
    // Runs a merge with ghost removal; act() is done in the ghost-removal
    // dialog once it is ready, then the dialog is applied.
    const auto mergeWithGhostRemoval = [&](const std::function<void()> &act) {
        d->show();
        d->setMergeMethod(hdrMethodTrueHdr);
        EXPECT_EQ(ghostRemovalOf(d), ghost);
        d->setResult(0);
        EXPECT_TRUE(inGhostRemoval(d, ghost, [&] {
            act();
            probe::find<QPushButton>(*ghost, "applyButton")->click();
        }));
        EXPECT_EQ(d->result(), QDialog::Accepted);
        d->hide();
    };
    // A brush stroke across the view's image along row y of the mask.
    const auto stroke = [&](int y) {
        ghostRemovalArea *a = probe::find<ghostRemovalWorkspace>(*ghost, "view")->area;
        const auto pointOf = [a](int x, int y) {
            const int ox = int(std::floor(a->width() / 2.0 - a->centerX * a->scale - a->offsetX));
            const int oy = int(std::floor(a->height() / 2.0 - a->centerY * a->scale - a->offsetY));
            return QPoint(int(std::lround(x * a->scale + ox)), int(std::lround(y * a->scale + oy)));
        };
        const int width = p.previewWidth;
        QTest::mousePress(a, Qt::LeftButton, Qt::NoModifier, pointOf(4, y));
        for (int i = 1; i <= 8; i++) {
            const QPoint at = pointOf(4 + (width - 8) * i / 8, y);
            QMouseEvent e(QEvent::MouseMove, at, a->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(a, &e);
        }
        QTest::mouseRelease(a, Qt::LeftButton, Qt::NoModifier, pointOf(width - 4, y));
    };

    QByteArray opened, stroked;
    mergeWithGhostRemoval([&] {
        opened = maskOf();
        stroke(p.previewHeight / 4);
        stroked = maskOf();
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_NE(stroked, opened) << "the stroke painted";

    const struct {
        const char *action;
        int mode;
    } turns[] = {{"rotateCwAct", TRANSFORM_ROTATE_CW}, {"flipHorizontalAct", TRANSFORM_MIRROR_LR}};
    for (const auto &t : turns) {
        SCOPED_TRACE(t.action);
        const int width = p.previewWidth, height = p.previewHeight;
        for (QByteArray *m : {&opened, &stroked})
            ASSERT_TRUE(transformBuffer(reinterpret_cast<uint8_t *>(m->data()), width, height, 1, t.mode, 0, 0, width,
                                        height, 0.0, 0.0, 0.0, 0.0));
        QSignalSpy done(w.transform.get(), &windowTransform::transformFinished);
        ASSERT_TRUE(probe::action(w, t.action)->isEnabled());
        probe::action(w, t.action)->trigger();
        ASSERT_TRUE(waitFor([&] { return done.count() > 0; }));
        ASSERT_TRUE(done.first().at(0).toBool());
        ASSERT_EQ(maskOf(), stroked) << "the mask turned with the photos";

        mergeWithGhostRemoval([&] {
            EXPECT_EQ(maskOf(), stroked);
            QPushButton *undo = probe::find<QPushButton>(*ghost, "undoButton");
            EXPECT_TRUE(undo->isEnabled());
            undo->click();
            EXPECT_EQ(maskOf(), opened) << "Undo took the stroke back";
            probe::find<QPushButton>(*ghost, "redoButton")->click();
            EXPECT_EQ(maskOf(), stroked) << "and Redo brought it again";
        });
        ASSERT_FALSE(HasFatalFailure());
    }
}

namespace {

// What a merge left in the window: the photos' count and working size and
// the merged image.
struct mergedBracket_t {
    int photos = 0;
    int width = 0;
    int height = 0;
    std::vector<float> image;
};

mergedBracket_t mergedBracketOf(const processingProject &p)
{
    mergedBracket_t m;
    m.photos = int(p.photos.size());
    m.width = p.width;
    m.height = p.height;
    if (p.hdrState.hdrPresent)
        m.image = mergedImageOf(p);
    return m;
}

// Samples of a and b that differ (a differing size counts every sample).
size_t differingSamples(const std::vector<float> &a, const std::vector<float> &b)
{
    if (a.size() != b.size())
        return std::max(a.size(), b.size());
    size_t differing = 0;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(std::abs(a[i] - b[i]) <= 1e-6f * std::max(1.0f, std::abs(a[i]))))
            ++differing;
    return differing;
}

// A merge as a person runs it: automatic alignment, True HDR and ghost
// removal as given; the ghost-removal dialog, when it opens, is applied with
// its automatic mask. The dialog's result.
int mergeAsAPersonDoes(generateHDR *d, bool align, bool ghostRemoval)
{
    d->show();
    probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(align);
    d->setMergeMethod(hdrMethodTrueHdr);
    d->setGhostRemoval(ghostRemoval);
    genHDR_options *opts = probe::find<genHDR_options>(*d, "mergeOptions");
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [opts] {
        manualDeghost *g = opts->ghostRemovalDialogIfMade();
        if (g && g->isVisible() && g->isInitialized())
            QTest::mouseClick(probe::find<QPushButton>(*g, "applyButton"), Qt::LeftButton);
    });
    poll.start();
    probe::find<QPushButton>(*d, "generateButton")->click();
    waitFor([&] {
        manualDeghost *g = opts->ghostRemovalDialogIfMade();
        return !d->running() && !(g && g->isVisible());
    });
    return d->result();
}

// File > New project with its question answered Yes.
void newProjectAnsweredYes(mainWindow &w, int &messageAnswer)
{
    const int answer = messageAnswer;
    messageAnswer = styledMessageBox::Yes;
    probe::action(w, "newAct")->trigger();
    messageAnswer = answer;
}

} // namespace

// A second bracket in the window that merged, broke off or failed the first:
// after File > New project, another bracket (another count, size and
// orientation) merged with automatic alignment and ghost removal is the
// image a fresh window makes of it; nothing of the first bracket (its
// alignment, ghost masks, response curve, exposure fixes or a partly run
// stage) reaches it.
TEST_F(generateHdrTest, aSecondBracketIsMergedAsAFreshWindowMergesIt)
{
    const QStringList room = testSupport::bracketFiles("room_7exp");
    const QStringList canal = testSupport::bracketFiles("canal_aeb_misaligned_3exp");
    const QStringList airport = testSupport::bracketFiles("airport_moving_people_3exp");
    if (room.isEmpty() || canal.isEmpty() || airport.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    struct shortageOff_t {
        ~shortageOff_t()
        {
            simulateResourceShortage(resourceKind_t::memory, 0);
            generateHDR::setStageStartHook(nullptr);
        }
    } shortageOff;
    options->generateHDR.noiseFilter = false;
    options->generateHDR.saveHDRtoFile = false;
    // An empty ghost mask (nothing moved) is merged without ghost removal.
    messageAnswer = styledMessageBox::Yes;

    mergedBracket_t fresh;
    {
        generateHDR::setExecHook([](generateHDR *d) { return mergeAsAPersonDoes(d, true, true); });
        mainWindow w;
        w.show();
        ASSERT_TRUE(w.photos->addImages(canal));
        ASSERT_TRUE(waitForLoading(w));
        fresh = mergedBracketOf(*w.project);
        ASSERT_EQ(fresh.photos, 3);
        ASSERT_FALSE(fresh.image.empty()) << "a fresh window merges the canal bracket";
        ASSERT_GT(fresh.height, fresh.width) << "upright photos";
    }

    enum firstEnd_t { merged, brokenOff, shortOfMemory };
    const struct {
        const char *what;
        QStringList first;
        firstEnd_t end;
    } rows[] = {
        {"after seven photos merged", room, merged},
        {"after a merge broken off", airport, brokenOff},
        {"after a merge short of memory", room, shortOfMemory},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        generateHDR::setExecHook([](generateHDR *) { return 0; });
        mainWindow w;
        w.show();
        ASSERT_TRUE(w.photos->addImages(r.first));
        ASSERT_TRUE(waitForLoading(w));
        generateHDR *d = w.generateHdrDialog();
        if (r.end == brokenOff)
            generateHDR::setStageStartHook([d](int stage) {
                if (stage == hdrStageMerge)
                    QMetaObject::invokeMethod(d, [d] { d->breakSlot(); }, Qt::BlockingQueuedConnection);
            });
        const firstEnd_t end = r.end;
        generateHDR::setExecHook([end](generateHDR *dialog) {
            if (end == shortOfMemory)
                simulateResourceShortage(resourceKind_t::memory, 1, true);
            const int result = mergeAsAPersonDoes(dialog, true, true);
            simulateResourceShortage(resourceKind_t::memory, 0);
            dialog->reject();
            return result;
        });
        w.showGenerateHDR(false);
        generateHDR::setStageStartHook(nullptr);
        EXPECT_EQ(w.project->hdrState.hdrPresent, r.end == merged);

        newProjectAnsweredYes(w, messageAnswer);
        ASSERT_TRUE(w.project->photos.isEmpty());
        messages.clear();
        generateHDR::setExecHook([](generateHDR *dialog) { return mergeAsAPersonDoes(dialog, true, true); });
        ASSERT_TRUE(w.photos->addImages(canal));
        ASSERT_TRUE(waitForLoading(w));
        for (const shownMessage_t &m : messages)
            EXPECT_EQ(m.kind, styledMessageBox::Confirmation) << qPrintable(m.text);
        const mergedBracket_t second = mergedBracketOf(*w.project);
        EXPECT_EQ(second.photos, fresh.photos);
        EXPECT_EQ(second.width, fresh.width);
        EXPECT_EQ(second.height, fresh.height);
        ASSERT_FALSE(second.image.empty());
        EXPECT_EQ(differingSamples(second.image, fresh.image), 0u) << "of " << fresh.image.size() << " samples";
    }
}

// A merge with ghost removal that ran short of memory part of the way is
// reported, and Generate HDR pressed again in the same dialog, with the
// memory back, merges the photos as a second run after one that never failed
// does (the ghost mask of the first run is kept for the next on purpose, and
// the response fit leaves its pixels out); a run that needed no more large
// buffers is the first run's image itself, and so is the run again after a
// first one that was refused memory before its ghost mask was made (its
// empty mask is said, and the second run is the first with a mask).
TEST_F(generateHdrTest, aRunShortOfMemoryThenRunAgainMergesAsIfItNeverFailed)
{
    const QStringList canal = testSupport::bracketFiles("canal_aeb_misaligned_3exp");
    if (canal.isEmpty())
        GTEST_SKIP() << "shared test data folder not found; real-file test skipped";
    struct shortageOff_t {
        ~shortageOff_t() { simulateResourceShortage(resourceKind_t::memory, 0); }
    } shortageOff;
    options->generateHDR.noiseFilter = false;
    options->generateHDR.saveHDRtoFile = false;
    messageAnswer = styledMessageBox::Yes;

    mergedBracket_t once, twice;
    {
        mainWindow w;
        generateHDR::setExecHook([&](generateHDR *d) {
            const int first = mergeAsAPersonDoes(d, false, true);
            once = mergedBracketOf(*w.project);
            if (first != QDialog::Accepted)
                return first;
            return mergeAsAPersonDoes(d, false, true);
        });
        w.show();
        ASSERT_TRUE(w.photos->addImages(canal));
        ASSERT_TRUE(waitForLoading(w));
        twice = mergedBracketOf(*w.project);
        ASSERT_FALSE(once.image.empty());
        ASSERT_FALSE(twice.image.empty());
    }
    // The nth large buffer of the run is refused, and every one after it.
    int retried = 0;
    for (int nth : {3, 12, 25}) {
        SCOPED_TRACE(nth);
        bool failedFirst = false, noMaskFirst = false;
        int firstMessages = 0;
        generateHDR::setExecHook([&](generateHDR *d) {
            simulateResourceShortage(resourceKind_t::memory, nth, true);
            const int first = mergeAsAPersonDoes(d, false, true);
            simulateResourceShortage(resourceKind_t::memory, 0);
            failedFirst = first != QDialog::Accepted;
            firstMessages = int(messages.size());
            for (const shownMessage_t &m : messages)
                noMaskFirst = noMaskFirst || m.text.startsWith("The deghosting mask is empty!");
            if (!failedFirst)
                return first;
            return mergeAsAPersonDoes(d, false, true);
        });
        mainWindow w;
        w.show();
        messages.clear();
        ASSERT_TRUE(w.photos->addImages(canal));
        ASSERT_TRUE(waitForLoading(w));
        if (failedFirst) {
            ++retried;
            EXPECT_GE(firstMessages, 1) << "the shortage is reported";
        }
        const mergedBracket_t &expected = failedFirst && !noMaskFirst ? twice : once;
        const mergedBracket_t again = mergedBracketOf(*w.project);
        EXPECT_EQ(again.width, expected.width);
        EXPECT_EQ(again.height, expected.height);
        ASSERT_FALSE(again.image.empty()) << "the second press merges";
        EXPECT_EQ(differingSamples(again.image, expected.image), 0u) << "of " << expected.image.size() << " samples";
    }
    std::printf("%d of 3 runs ended short of memory and were run again\n", retried);
}

// The most photos a project holds, merged with automatic alignment and ghost
// removal: the whole bracket is merged (every photo has its own ghost label
// and its own exposure), and a bracket of one more is refused whole, before
// anything loads.
TEST_F(generateHdrTest, aBracketOfTheMostPhotosMergesAndOneMoreIsRefused)
{
    options->generateHDR.noiseFilter = false;
    options->generateHDR.saveHDRtoFile = false;
    // An empty ghost mask (nothing moved) is merged without ghost removal.
    messageAnswer = styledMessageBox::Yes;
    const int most = 100, side = 128;
    const QString dir = testSupport::freshDir("mostPhotos");
    std::vector<double> gains;
    for (int i = 0; i <= most; ++i)
        gains.push_back(std::pow(2.0, (i - most / 2) / 10.0));
    const QStringList files = testSupport::writeExposures(
        gains, side, side, [&](int i) { return dir + QString("/p_%1.png").arg(i, 3, 10, QChar('0')); },
        [&](int x, int y, int, double gain) {
            const double v = 0.01 + 0.8 * (x + y) / (2.0 * side);
            const int c = int(std::clamp(std::pow(std::min(1.0, v * gain), 1 / 2.2) * 255, 0.0, 255.0));
            return qRgb(c, c, std::max(0, c - 5));
        });
    ASSERT_EQ(files.size(), most + 1);

    mainWindow w;
    w.show();
    messages.clear();
    EXPECT_FALSE(w.photos->addImages(files));
    EXPECT_TRUE(hasMessage(messages, "Too many images!"));
    EXPECT_TRUE(w.project->photos.isEmpty());
    EXPECT_TRUE(w.photos->imageItems().isEmpty());

    generateHDR::setExecHook([](generateHDR *d) { return mergeAsAPersonDoes(d, true, true); });
    ASSERT_TRUE(w.photos->addImages(files.mid(0, most)));
    ASSERT_TRUE(waitForLoading(w));
    ASSERT_EQ(w.project->photos.size(), most);
    std::set<int> labels;
    for (const photoInfo_t &p : w.project->photos)
        labels.insert(ghostLabelOf(p.id));
    EXPECT_EQ(int(labels.size()), most) << "one ghost label per photo";
    ASSERT_TRUE(w.project->hdrState.hdrPresent);
    const std::vector<float> image = mergedImageOf(*w.project);
    ASSERT_FALSE(image.empty());
    size_t bad = 0;
    for (float v : image)
        bad += !(std::isfinite(v) && v >= 0.0f);
    EXPECT_EQ(bad, 0u);
}

// A second merge with automatic lens correction ticked over a result whose
// layer is painted: the correction fails (no camera data), the merge goes on
// with the photos as they were, and the painted mask, which still fits them,
// stays (it was wiped as if the photos had been corrected).
TEST_F(generateHdrTest, aFailedLensCorrectionKeepsThePaintedLayerMasks)
{
    options->generateHDR.autoAlign = false;
    options->generateHDR.ghostRemoval = false;
    mainWindow w;
    w.resize(1100, 750);
    loadInto(w, syntheticBracket(3));
    processingProject *p = w.project;
    generateHDR::setExecHook(generateAsSet);
    w.showGenerateHDR(false);
    auto settled = [&] {
        return waitFor([&] {
            return p->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() &&
                   !w.preview->toneMappingPreparing();
        });
    };
    ASSERT_TRUE(settled());
    ASSERT_TRUE(p->hdrState.hdrPresent);
    probe::action(w, "layersAct")->trigger();
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    ASSERT_NE(tool, nullptr);
    tool->addButton()->click();
    ASSERT_TRUE(p->layerExists[1]);
    pyramid &mask = p->layerMasks[1];
    std::memset(mask.levels[0].data, 77, mask.levelBytes(0));
    mask.buildLevelsFrom(0);
    ASSERT_TRUE(settled());

    generateHDR::setExecHook([](generateHDR *d) {
        d->show();
        if (!probe::find<QCheckBox>(*d, "lensAutoCheck")->isChecked())
            probe::find<QCheckBox>(*d, "lensAutoCheck")->click();
        probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(false);
        probe::find<QPushButton>(*d, "generateButton")->click();
        waitForRun(*d);
        return d->result();
    });
    messages.clear();
    w.showGenerateHDR(false);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(hasMessage(messages, "Lens correction:"));
    EXPECT_FALSE(p->hdrState.lensCorrected);
    ASSERT_TRUE(p->layerExists[1]);
    ASSERT_EQ(mask.levels[0].width, p->width);
    const auto *m = static_cast<const uint8_t *>(mask.levels[0].data);
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(std::all_of(m, m + mask.levelBytes(0), [](uint8_t v) { return v == 77; }))
        << "the painted mask stays";
}

// A merge whose alignment crops the picture, undone and merged again, twice:
// after each undo the picture is the photos' size again and no merge has run
// since, yet the merged image's levels keep to their buffers while the
// window draws the photos (view, navigator, histogram) and saves the
// project, and no result of the old size is offered. The first merge after
// an undo finds no memory for the overview of the cropped picture: the run
// says that the alignment was applied but cannot be shown (the stage used to
// drop that), the merge still ends with its result; the second says nothing.
TEST_F(generateHdrTest, anAlignmentUndoneAndDoneAgainKeepsThePictureWithinItsBuffers)
{
    options->colorManagement.enabled = false;
    const QStringList files = shiftedBracket();
    generateHDR::setExecHook(alignAndGenerate);
    mainWindow w;
    w.resize(1100, 750);
    loadInto(w, files);
    processingProject *p = w.project;
    ASSERT_TRUE(p->hdrState.aligned);
    const QSize photo = QImage(files.first()).size();
    const QSize cropped(p->width, p->height);
    ASSERT_NE(cropped, photo) << "the alignment crops";
    auto settled = [&] {
        return waitFor([&] {
            return p->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() &&
                   !w.preview->toneMappingPreparing();
        });
    };
    ASSERT_TRUE(settled());
    // The merged image, the output and the maps labelled with the picture's
    // size, every level within its buffer.
    auto levelsFit = [&] {
        std::vector<const pyramid *> full = {&p->hdrImage, &p->outputImage};
        for (const pyramid &lc : p->lcPyramids)
            full.push_back(&lc);
        for (const pyramid *py : full) {
            ASSERT_GT(py->levelCount, 0);
            EXPECT_EQ(QSize(py->levels[0].width, py->levels[0].height), QSize(p->width, p->height));
            for (int l = 0; l < py->levelCount; ++l)
                EXPECT_LE(py->levelBytes(l), py->levelCapacity(l)) << l;
        }
    };
    const QString dir = testSupport::freshDir("undoneAlignment");
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        generateHDR::setExecHook([](generateHDR *) { return 0; });
        generateHDR *d = w.generateHdrDialog();
        messages.clear();
        messageAnswer = styledMessageBox::Yes;
        d->show();
        probe::find<QPushButton>(*d, "alignUndoButton")->click();
        d->reject();
        messageAnswer = styledMessageBox::Ok;
        ASSERT_FALSE(p->hdrState.aligned);
        ASSERT_EQ(QSize(p->width, p->height), photo);
        EXPECT_FALSE(p->hdrState.readyForToneMapping()) << "the merged image of the old size is no result";
        ASSERT_TRUE(settled());
        ASSERT_NO_FATAL_FAILURE(levelsFit());
        EXPECT_NE(p->displayBuffer, nullptr);
        EXPECT_FALSE(probe::action(w, "saveAsAct")->isEnabled());
        w.grab();
        EXPECT_TRUE(saveWindowProject(w, dir + QStringLiteral("/undone%1.lmpx").arg(round)));

        // Merged again with its alignment; the first time the overview of
        // the cropped picture finds no memory.
        const bool refused = round == 1;
        messages.clear();
        {
            testSupport::environmentScope testMode("LUMIDRA_TEST_MODE", refused ? QByteArray("1") : QByteArray());
            testSupport::environmentScope shortage("LUMIDRA_SIMULATE_SHORTAGE",
                                                   refused ? QByteArray("memory@displayBuffer") : QByteArray());
            generateHDR::setExecHook(alignAndGenerate);
            w.showGenerateHDR(false);
            generateHDR::setExecHook([](generateHDR *) { return 0; });
        }
        ASSERT_TRUE(settled());
        QStringList texts;
        for (const shownMessage_t &m : messages)
            texts << m.text;
        EXPECT_EQ(texts.filter("The alignment was applied").filter("Not enough memory!").size(), refused ? 1 : 0)
            << texts.join(" | ").toStdString();
        ASSERT_TRUE(p->hdrState.aligned);
        ASSERT_TRUE(p->hdrState.hdrPresent) << "the merge went on";
        EXPECT_EQ(QSize(p->width, p->height), cropped);
        ASSERT_NO_FATAL_FAILURE(levelsFit());
        w.grab();
        EXPECT_TRUE(saveWindowProject(w, dir + QStringLiteral("/merged%1.lmpx").arg(round), true));
    }
}

// The automatic run with ghost removal (--auto --auto_deghost) on photos
// whose ghost mask is painted, as a project file brings it: the merge takes
// the painted mask, run after run, as the ghost-removal dialog would open on
// it; regions of a photo left out go to the merge's photos. (The run made
// the automatic mask over the painted one.)
TEST_F(generateHdrTest, theAutomaticRunMergesThePaintedGhostMask)
{
    mainWindow w;
    loadInto(w, syntheticBracket(3));
    processingProject *p = w.project;
    const int pw = p->previewWidth, ph = p->previewHeight;
    uint8_t *m = static_cast<uint8_t *>(p->ghostLabelMask.levels[0].data);
    ASSERT_NE(m, nullptr);
    const auto maskNow = [&] { return std::vector<uint8_t>(m, m + qint64(pw) * ph); };
    std::fill(m, m + qint64(pw) * ph, uint8_t(0));
    const uint8_t kept = uint8_t(ghostLabelOf(p->photos[1].id)), leftOut = uint8_t(ghostLabelOf(p->photos[2].id));
    for (int y = ph / 8; y < ph / 4; y++)
        std::fill(m + qint64(y) * pw + pw / 8, m + qint64(y) * pw + pw / 2, kept);
    for (int y = ph / 2; y < ph * 3 / 4; y++)
        std::fill(m + qint64(y) * pw + pw / 8, m + qint64(y) * pw + pw / 2, leftOut);
    p->photos[2].included = 0;
    const std::vector<uint8_t> painted = maskNow();

    startParams.autoProcess = true;
    startParams.autoDeghost = true;
    generateHDR *d = w.generateHdrDialog();
    std::vector<uint8_t> afterFirst;
    for (int run = 1; run <= 2; run++) {
        SCOPED_TRACE(run);
        d->setResult(0);
        d->show(); // the automatic run starts by itself
        ASSERT_TRUE(waitFor([&] { return d->result() == QDialog::Accepted && !d->running(); }));
        EXPECT_TRUE(d->ghostRemoval());
        EXPECT_TRUE(p->hdrState.hdrPresent);
        const std::vector<uint8_t> now = maskNow();
        size_t changed = 0, stillLeftOut = 0, uncovered = 0;
        for (size_t k = 0; k < now.size(); k++) {
            if (painted[k] == leftOut) {
                stillLeftOut += now[k] == leftOut;
                uncovered += now[k] == 0;
            } else {
                changed += now[k] != painted[k];
            }
        }
        EXPECT_EQ(changed, 0u) << "the painted mask is merged as painted";
        EXPECT_EQ(stillLeftOut, 0u) << "no region is left to the photo left out";
        EXPECT_EQ(uncovered, 0u) << "its regions go to the merge's photos";
        if (run == 1)
            afterFirst = now;
        else
            EXPECT_TRUE(now == afterFirst) << "the second run merges the same mask";
        d->hide();
    }
}
