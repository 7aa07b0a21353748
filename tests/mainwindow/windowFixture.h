#ifndef WINDOWFIXTURE_H
#define WINDOWFIXTURE_H

// Fixture of the main-window tests: fresh settings, a settings record with a
// readable default settings file, start parameters cleared, and message boxes
// and file dialogs answered by hooks that record what was asked.

#include "app/programOptionsSettings.h"
#include "app/sharedFlags.h"
#include "app/startParams.h"
#include "hdrdialogs/genHDR_options.h"
#include "hdrdialogs/generateHDR.h"
#include "hdrdialogs/manualDeghost.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowAutomatic.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowProjectFiles.h"
#include "mainwindow/windowSaving.h"
#include "mainwindow/windowTransform.h"
#include "mainwindow/windowView.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "project/processingProject.h"
#include "platform/platformSettings.h"
#include "testSupport.h"
#include "waitFor.h"
#include "windowProbe.h"
#include "windowTestSupport.h"
#include "widgets/fileDialogs.h"
#include "widgets/styledMessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QTimer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QSignalSpy>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class mainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        platformSettings()->clear();
        options = std::make_unique<programOptionsSettings>();
        optionsInstance = options.get();
        const QString defaults = testSupport::scratchDir() + "/default.lmsx";
        testSupport::writeFile(defaults, "<settings/>\n");
        options->misc.defaultToneMappingSettings = defaults;
        startParams = startParams_t();
        messages.clear();
        messageAnswer = styledMessageBox::Ok;
        styledMessageBox::setMessageHook([this](int kind, const QString &, const QString &text, int) {
            messages.push_back({kind, text});
            return messageAnswer;
        });
        fileDialogs::setHook([this](const fileDialogs::request_t &) { return dialogAnswer; });
        // The Generate HDR dialog that opens after photos were added is
        // cancelled unless a test answers it itself.
        generateHDR::setExecHook([](generateHDR *) { return 0; });
    }
    void TearDown() override
    {
        styledMessageBox::setMessageHook(nullptr);
        fileDialogs::setHook(nullptr);
        generateHDR::setExecHook(nullptr);
        optionsInstance = nullptr;
        startParams = startParams_t();
        abortBackgroundFlag = false;
        breakFlag = false;
        progressCounter = 0;
        platformSettings()->clear();
    }
    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    std::unique_ptr<programOptionsSettings> options;
    std::vector<shownMessage_t> messages;
    int messageAnswer = styledMessageBox::Ok;
    QStringList dialogAnswer;
};

// Frees the window's project as the program does: its passes (a preview,
// the preset thumbnails, a loader) are stopped and waited for first, since
// they read the images the cleanup frees.
inline void freeWindowProject(mainWindow &w)
{
    w.stopWorkers(false);
    w.project->cleanup();
}

// Puts a synthetic HDR scene of width x height into the window's project as a
// merged image (pixel(x, y, rgb) fills each pixel), with one HDR photo in the
// list so that the enabling rules open the panels, and starts the window's own
// tone-mapping preparation (unless prepare is false: the merge's end starts
// it then); the caller waits for it. False when the image cannot be
// allocated.
inline bool plantHdrScene(mainWindow &w, int width, int height,
                          const std::function<void(int x, int y, float *rgb)> &pixel, bool prepare = true)
{
    processingProject *p = w.project;
    p->width = width;
    p->height = height;
    if (!p->allocatePyramids())
        return false;
    float *f = static_cast<float *>(p->hdrImage.levels[0].data);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixel(x, y, f + (size_t(y) * width + x) * 3);
    p->hdrImage.levels[0].valid = true;
    p->hdrImage.buildLevelsFrom(0);
    p->hdrState.hdrPresent = true;
    p->hdrState.resultValid = true;
    p->hdrState.hdrMedian = 0.1;
    p->hdrState.lcCorrection = 1.0;
    photoInfo_t photo;
    photo.id = ++p->photoIdCounter;
    photo.filePath = "scene.hdr";
    photo.isFloat = 1;
    photo.included = 1;
    p->photos.append(photo);
    if (prepare)
        w.preview->toneMappingPrepare();
    return true;
}

// A finished result of width x height in the project, as the post-processing
// tab leaves it: the tab is shown without its handlers, so a save writes the
// result as it is. pixel(x, y, rgb) fills each pixel; without it the result
// is a red ramp across, a green ramp down and the given blue. False when the
// image cannot be allocated or the tabs are missing.
inline bool plantResult(mainWindow &w, int width, int height,
                        const std::function<void(int x, int y, uint16_t *rgb)> &pixel)
{
    processingProject *p = w.project;
    p->width = width;
    p->height = height;
    if (!p->outputImage.makePyramid(width, height, 1, 2, 3, true))
        return false;
    auto *rgb = static_cast<uint16_t *>(p->outputImage.levels[0].data);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixel(x, y, rgb + (size_t(y) * width + x) * 3);
    QTabWidget *tabs = probe::processingTabs(w);
    if (!tabs)
        return false;
    const QSignalBlocker block(tabs);
    tabs->setCurrentIndex(2);
    return true;
}

inline bool plantResult(mainWindow &w, int width, int height, uint16_t blue)
{
    return plantResult(w, width, height, [=](int x, int y, uint16_t *rgb) {
        rgb[0] = uint16_t(x * 65535 / std::max(1, width - 1));
        rgb[1] = uint16_t(y * 65535 / std::max(1, height - 1));
        rgb[2] = blue;
    });
}

// Saves the window's project under path without the options dialog; the
// save's result, or false when none came.
inline bool saveWindowProject(mainWindow &w, const QString &path, bool withHdr = false)
{
    QSignalSpy saved(w.projectFiles.get(), &windowProjectFiles::projectSaved);
    w.projectFiles->saveProjectSlot(path, withHdr);
    if (!waitFor([&] { return saved.count() > 0; }))
        return false;
    return saved.first().first().toBool();
}

// Opens path as the window's project; the load's result, or false when the
// load did not start or no result came.
inline bool loadWindowProject(mainWindow &w, const QString &path)
{
    QSignalSpy loaded(w.projectFiles.get(), &windowProjectFiles::projectLoaded);
    w.projectFiles->loadProjectSlot(path);
    if (!w.projectFiles->projectLoadRunning())
        return false;
    if (!waitFor([&] { return loaded.count() > 0; }))
        return false;
    return loaded.first().first().toBool();
}

// The window at 1100 x 750, shown, with a grey ramp (brighter to the right)
// of width x height planted and tone-mapped: the view shows it.
inline bool showRampScene(mainWindow &w, int width, int height)
{
    w.resize(1100, 750);
    w.show();
    if (!plantHdrScene(w, width, height, [](int x, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.01f + x * 0.002f; }))
        return false;
    return waitFor([&] {
        return w.project->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() &&
               !w.preview->toneMappingPreparing();
    });
}

// A main-window test on a shown window at 1200 x 800 with a planted scene:
// its own scratch and user folders, and the settings that keep the picture
// the same from run to run (no colour management, no live tone mapping, one
// device pixel per pixel, no split view).
class sceneWindowTest : public mainWindowTest
{
protected:
    void SetUp() override
    {
        mainWindowTest::SetUp();
        dir = testSupport::freshDir(::testing::UnitTest::GetInstance()->current_test_suite()->name());
        options->scratchpad.pathCurrent = dir + "/scratch";
        QDir().mkpath(options->scratchpad.pathCurrent);
        options->colorManagement.enabled = false;
        options->performance.liveToneMapping = false;
        options->devicePixelRatio = 1.0;
        options->misc.splitViewMode = 0;
        options->installer.userFolder = dir + "/user";
        QDir().mkpath(options->installer.userFolder + "/presets");
    }
    void TearDown() override
    {
        window.reset();
        mainWindowTest::TearDown();
    }

    // A new shown window with the width x height scene of pixel planted and
    // tone-mapped, on the "Tone mapping" tab.
    mainWindow &openSceneOf(int width, int height, const std::function<void(int x, int y, float *rgb)> &pixel)
    {
        window.reset(new mainWindow);
        window->resize(1200, 800);
        window->show();
        QApplication::setActiveWindow(window.get());
        QCoreApplication::processEvents();
        processingProject *p = window->project;
        EXPECT_TRUE(plantHdrScene(*window, width, height, pixel));
        EXPECT_TRUE(waitFor([&] { return p->prepared && idle(); }));
        EXPECT_TRUE(probe::showProcessingTab(*window, 1));
        EXPECT_TRUE(waitFor([&] { return idle(); }));
        return *window;
    }

    // No preview pass, tone mapping or transform running or waiting.
    bool idle() const
    {
        mainWindow &w = *window;
        return !w.preview->isRunning() && !w.preview->toneMappingPending() && !w.preview->toneMappingPreparing() &&
               !w.transform->transformRunning();
    }

    QListWidget *historyList() const { return probe::find<QListWidget>(*window, "historyList"); }

    // The Levels of the open scene at their defaults, then automatic clipping
    // on with clicks of the padlock, as a person turns it on; the Levels.
    histogramTool *automaticClippingOn()
    {
        histogramTool *levels = probe::find<histogramGroup>(*window)->editor();
        const processingParams_t &record = window->project->layerSettings[0];
        levels->defaultButton()->click();
        EXPECT_TRUE(waitFor([&] { return idle(); }));
        for (int click = 0; click < 2 && !record.autoClipping; ++click) {
            levels->padlockButton()->click();
            EXPECT_TRUE(waitFor([&] { return idle(); }));
        }
        EXPECT_TRUE(levels->isLocked());
        EXPECT_TRUE(record.autoClipping);
        return levels;
    }

    QString dir;
    std::unique_ptr<mainWindow> window;
};

// Makes each tick of timer accept the project options dialog when it is
// open (its check boxes as the program options set them).
inline void acceptProjectOptionsOnTick(QTimer &timer)
{
    QObject::connect(&timer, &QTimer::timeout, [] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal->inherits("saveProjectOpts"))
            qobject_cast<QDialog *>(modal)->accept();
    });
}

// Generate HDR set for ghost removal by hand (automatic alignment off, which
// keeps a tripod bracket's run short; ghost removal ticked with a click, as
// a person does); its ghost dialog.
inline manualDeghost *ghostRemovalOf(generateHDR *d)
{
    probe::find<QCheckBox>(*d, "alignAutoCheck")->setChecked(false);
    genHDR_deghost *check = probe::find<genHDR_deghost>(*d, "ghostRemovalCheck");
    if (!check->isChecked())
        QTest::mouseClick(check, Qt::LeftButton, Qt::NoModifier, QPoint(8, check->height() / 2));
    EXPECT_TRUE(check->isChecked());
    return check->removalDialog();
}

// Runs Generate HDR up to the ghost removal; act() is done there once the
// dialog is ready, then the ghost removal (and with it the run) is cancelled
// unless act() closed it already. False when the dialog never got ready.
inline bool inGhostRemoval(generateHDR *d, manualDeghost *g, const std::function<void()> &act)
{
    bool acted = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (acted || !g->isVisible() || !g->isInitialized())
            return;
        acted = true;
        poll.stop();
        act();
        if (g->isVisible())
            g->reject();
    });
    poll.start();
    probe::find<QPushButton>(*d, "generateButton")->click();
    EXPECT_TRUE(waitFor([&] { return !d->running() && !g->isVisible(); }));
    return acted;
}

#endif // WINDOWFIXTURE_H
