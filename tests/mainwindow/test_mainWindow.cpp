#include "app/programOptionsSettings.h"
#include "app/startParams.h"
#include "documents/settingsFile.h"
#include "imageio/resultImageWriter.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/myApplication.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowSaving.h"
#include "panels/filterGroup.h"
#include "panels/tonemappingGroup.h"
#include "platform/platformSettings.h"
#include "../imageio/writeFailure.h"
#include "platform/processorCount.h"
#include "project/processingProject.h"
#include "qtTestHelpers.h"
#include "testSupport.h"
#include "widgets/slider.h"
#include "widgets/myDockWidget.h"
#include "windowFixture.h"
#include "windowTestSupport.h"
#include "widgets/styledMessageBox.h"

#include <QAction>
#include <QDir>
#include <algorithm>
#include <cstdio>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWindow>
#include <memory>

namespace {

// Records what the window would open.
class recordingWindow : public mainWindow
{
public:
    QList<QStringList> dropped;
    void addDroppedImages(QStringList files) override { dropped.append(files); }
};

// A click on the size button of the title strip.
void clickSizeButton(mainWindow &w)
{
    QPushButton *button = probe::find<QPushButton>(w, "sizeButton");
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

// Result saves that come out the same every run: PNG (no options dialog),
// into a scratch folder of the test's own, no colour management, no live
// tone mapping.
void plainPngSaves(programOptionsSettings &o, const QString &scratch)
{
    o.scratchpad.pathCurrent = testSupport::freshDir(scratch);
    o.colorManagement.enabled = false;
    o.performance.liveToneMapping = false;
    o.savingResult.format = resultPng;
}

// The window shown with a 64 x 48 grey ramp planted and tone-mapped.
bool showSmallRamp(mainWindow &w)
{
    w.show();
    if (!plantHdrScene(w, 64, 48, [](int x, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.01f + x * 0.01f; }))
        return false;
    return waitFor([&] { return w.project->prepared && w.preview->idle(); });
}

// Saves the window's result as path through the save slot (no dialog).
::testing::AssertionResult saveResultAs(mainWindow &w, const QString &path)
{
    QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
    w.saving->saveResultSlot(false, nullptr, false, path, false);
    if (!waitFor([&] { return !ended.isEmpty(); }))
        return ::testing::AssertionFailure() << "the save did not end";
    if (!ended.first().at(0).toBool())
        return ::testing::AssertionFailure() << qPrintable(w.saving->lastSaveFailure());
    return ::testing::AssertionSuccess();
}

} // namespace

TEST_F(mainWindowTest, framelessWithTitleStripAndDocks)
{
    mainWindow w;
    EXPECT_TRUE(w.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w.property("windowFrame").toBool());
    // The docks keep the names the stored window layout knows them by.
    auto *toolsDock = probe::find<myDockWidget>(w, "leftTabDock");
    auto *processingDock = probe::find<myDockWidget>(w, "rightTabDock");
    ASSERT_NE(toolsDock, nullptr);
    ASSERT_NE(processingDock, nullptr);
    EXPECT_TRUE(toolsDock->isAncestorOf(probe::toolsTabs(w)));
    EXPECT_TRUE(processingDock->isAncestorOf(probe::processingTabs(w)));
    EXPECT_FALSE(w.startupError);
    EXPECT_FALSE(w.windowMaximized);
    EXPECT_TRUE(w.windowNormalGeometry.isNull());

    // A new project: the title names no file.
    QAction *newCommand = probe::action(w, "newAct");
    ASSERT_NE(newCommand, nullptr);
    newCommand->trigger();
    auto *mainLabel = w.findChild<QLabel *>("windowTitleMain");
    ASSERT_NE(mainLabel, nullptr);
    EXPECT_TRUE(mainLabel->text().contains("Lumidra " LUMIDRA_VERSION));
    EXPECT_TRUE(w.windowTitle().startsWith("Lumidra " LUMIDRA_VERSION));
    EXPECT_FALSE(w.windowTitle().contains("PLUG-IN"));
    EXPECT_TRUE(w.findChild<QLabel *>("windowTitleFn")->text().isEmpty());
    EXPECT_TRUE(w.currentResultFileName().isEmpty());
}

// A saved result is named in the title strip, and the title carries the
// plug-in mark while the program works for a host application.
TEST_F(mainWindowTest, aSavedResultIsNamedInThePluginTitle)
{
    options->scratchpad.pathCurrent = testSupport::freshDir("titleScratch");
    options->colorManagement.enabled = false;
    options->performance.liveToneMapping = false;
    const QString result = testSupport::freshDir("titleResult") + "/result.jpg";
    mainWindow w;
    startParams.plugin = true;
    ASSERT_TRUE(plantHdrScene(w, 64, 48, [](int x, int, float *rgb) {
        rgb[0] = rgb[1] = rgb[2] = 0.01f + 0.5f * float(x) / 64;
    }));
    const auto idle = [&w] {
        return w.project->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending()
               && !w.preview->toneMappingPreparing();
    };
    ASSERT_TRUE(waitFor(idle));

    ASSERT_TRUE(saveResultAs(w, result));
    EXPECT_TRUE(w.windowTitle().endsWith("PLUG-IN")) << qPrintable(w.windowTitle());
    EXPECT_EQ(w.findChild<QLabel *>("windowTitleFn")->text(), "  [" + result + "]");
    EXPECT_EQ(w.currentResultFileName(), result);
}

TEST_F(mainWindowTest, toggleSizeMaximizesAndRestores)
{
    mainWindow w;
    w.setMinimumSize(100, 100); // the offscreen screen is smaller than the window's minimum
    const QRect normal(20, 30, 500, 400);
    w.setGeometry(normal);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    clickSizeButton(w);
    QRect target = available();
    if (target.height() == QGuiApplication::primaryScreen()->geometry().height())
        target.setBottom(target.bottom() - 1);
    EXPECT_TRUE(w.windowMaximized);
    EXPECT_EQ(w.geometry(), target);
    EXPECT_EQ(w.windowNormalGeometry, normal);

    clickSizeButton(w);
    EXPECT_FALSE(w.windowMaximized);
    EXPECT_EQ(w.geometry(), normal);

    // A normal geometry equal to the maximized area restores to 70 %.
    clickSizeButton(w);
    w.windowNormalGeometry = available();
    clickSizeButton(w);
    EXPECT_EQ(w.windowNormalGeometry, mainWindow::restoredRect(available()));
}

TEST_F(mainWindowTest, resizeNotCausedByToggleEndsMaximizedState)
{
    mainWindow w;
    w.setMinimumSize(100, 100);
    w.show();
    clickSizeButton(w);
    QCoreApplication::processEvents();
    ASSERT_TRUE(w.windowMaximized);
    w.resize(w.width() - 50, w.height() - 50);
    QCoreApplication::processEvents();
    EXPECT_FALSE(w.windowMaximized);
}

TEST(mainWindowGeometry, restoredRectIs70PercentAtPlus5)
{
    EXPECT_EQ(mainWindow::restoredRect(QRect(0, 0, 1000, 800)), QRect(5, 5, 700, 560));
    EXPECT_EQ(mainWindow::restoredRect(QRect(100, 50, 1001, 801)), QRect(105, 55, 700, 560));
}

TEST_F(mainWindowTest, closeWritesSettingsAndWindowKeys)
{
    options->savingResult.jpegQuality = 85;
    mainWindow w;
    w.setGeometry(QRect(40, 50, 950, 620));
    w.show();
    ASSERT_TRUE(w.close());
    // The window went through its whole close: it takes no more input and
    // has put its docks away after storing the layout.
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.isEnabled());
    for (const char *dock : {"leftTabDock", "rightTabDock"}) {
        if (auto *d = probe::find<myDockWidget>(w, dock)) {
            EXPECT_TRUE(d->isHidden()) << dock;
        }
    }
    auto s = platformSettings();
    EXPECT_EQ(s->value("SavingResult/JpegQuality").toInt(), 85);
    EXPECT_EQ(s->value("WindowGeometry").toRect(), QRect(40, 50, 950, 620));
    EXPECT_EQ(s->value("WindowMaximized").toBool(), false);
    for (const char *key : {"WindowState", "LeftDockGeometry", "RightDockGeometry", "LeftDockFloating",
                            "RightDockFloating", "Screen"})
        EXPECT_TRUE(s->contains(key)) << key;
    EXPECT_TRUE(QFileInfo::exists(platformSettingsPath()));
}

TEST_F(mainWindowTest, automaticRunWritesNoSettings)
{
    startParams.autoProcess = true;
    platformSettings()->clear();
    mainWindow w;
    w.show();
    ASSERT_TRUE(w.close());
    auto s = platformSettings();
    EXPECT_FALSE(s->contains("WindowGeometry"));
    EXPECT_FALSE(s->contains("SavingResult/JpegQuality"));
}

TEST_F(mainWindowTest, resetOnExitRemovesStoredSettingsAfterWriting)
{
    options->resetOnExit = true;
    mainWindow w;
    w.show();
    ASSERT_TRUE(w.close());
    auto s = platformSettings();
    EXPECT_TRUE(s->childGroups().isEmpty());
    EXPECT_FALSE(s->contains("WindowGeometry"));
    EXPECT_TRUE(s->contains("WindowState")) << "other top-level keys stay";
}

TEST_F(mainWindowTest, filesFromTheSystemAreOpenedTogether)
{
    const QString dir = testSupport::freshDir();
    for (const char *f : {"a.jpg", "b.NEF", "notes.xyz", "p.lmpx", "c.tif"})
        ASSERT_TRUE(testSupport::writeFile(dir + "/" + f, "x"));
    recordingWindow w;
    QElapsedTimer clock;
    clock.start();
    w.addFileToOpen(dir + "/a.jpg");
    w.addFileToOpen(dir + "/notes.xyz"); // unknown type: ignored, but restarts the wait
    w.addFileToOpen(dir + "/missing.jpg");
    w.addFileToOpen(dir + "/b.NEF");
    w.addFileToOpen(dir + "/p.lmpx");
    w.addFileToOpen(QString());
    QTest::qWait(100);
    if (clock.elapsed() < 200) { // only meaningful when the machine did not stall
        EXPECT_TRUE(w.dropped.isEmpty()) << "waits 250 ms after the last file";
    }
    QTRY_COMPARE_WITH_TIMEOUT(w.dropped.size(), 1, 30000);
    EXPECT_EQ(w.dropped.first(), (QStringList{dir + "/a.jpg", dir + "/b.NEF", dir + "/p.lmpx"}));

    w.addFileToOpen(dir + "/c.tif");
    QTRY_COMPARE_WITH_TIMEOUT(w.dropped.size(), 2, 30000);
    EXPECT_EQ(w.dropped.last(), QStringList{dir + "/c.tif"});
}

TEST_F(mainWindowTest, splashFinishedDeletesSplashAndWarnsAboutThreadLimit)
{
    mainWindow w;
    QPointer<QWidget> fakeSplash = new QWidget();
    options->performance.coreCount = 1;
    w.splashFinished(fakeSplash.data());
    EXPECT_TRUE(fakeSplash.isNull());
    EXPECT_TRUE(w.startupComplete);
    // The processors this program may run on (a CPU affinity or a
    // container's share can make that fewer than the machine has).
    const int ideal = processorCount();
    if (ideal > 1) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, int(styledMessageBox::Warning));
        EXPECT_TRUE(messages[0].text.contains(QString("using 1 out of %1 CPU cores").arg(ideal)));
    }
    messages.clear();
    options->performance.coreCount = ideal;
    w.splashFinished(nullptr);
    EXPECT_TRUE(messages.empty());
}

TEST(myApplicationFileOpen, heldForStartupThenForwarded)
{
    startParams = startParams_t();
    openEventFilesAdded = false;
    startupFinished = false;
    EXPECT_TRUE(myApplication::takeFileDuringStartup("/p/a.jpg"));
    EXPECT_TRUE(openEventFilesAdded);
    EXPECT_EQ(startParams.inputPhoto, QStringList{"/p/a.jpg"});
    startupFinished = true;
    EXPECT_FALSE(myApplication::takeFileDuringStartup("/p/b.jpg"));
    EXPECT_EQ(startParams.inputPhoto, QStringList{"/p/a.jpg"});
    startupFinished = false;
    openEventFilesAdded = false;
    startParams = startParams_t();
}

TEST_F(mainWindowTest, pluginCallbackFile)
{
    const QString dir = testSupport::freshDir();
    startParams.plugin = true;
    startParams.pluginSrcDir = dir;
    {
        mainWindow w;
        w.show();
        ASSERT_TRUE(w.close());
        EXPECT_EQ(w.automatic->pluginCallbackPath(), dir + "/Lumidra3_pluginCallback");
        EXPECT_EQ(testSupport::readFile(dir + "/Lumidra3_pluginCallback"), "\"\"") << "nothing saved";
    }
    const QString result = dir + "/result.jpg";
    ASSERT_TRUE(testSupport::writeFile(result, "jpeg"));
    mainWindow w;
    w.setCurrentResultFileName(result);
    ASSERT_TRUE(w.automatic->writePluginCallback());
    EXPECT_EQ(testSupport::readFile(dir + "/Lumidra3_pluginCallback"), ("\"" + result + "\"").toUtf8());
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 2) << "no temporary file left";

    startParams.pluginSrcDir = dir + "/missing";
    EXPECT_FALSE(w.automatic->writePluginCallback());
}

// File and folder names from outside show as they are in the window: the
// title strip, the message about a photo that
// cannot be read, and the one about a plug-in answer that cannot be written
// (its path may hold quotes).
TEST_F(mainWindowTest, namesFromOutsideShowAsGivenInTheWindow)
{
    const QString dir = testSupport::freshDir("hostileNames");
    mainWindow w;
    auto *titleFn = w.findChild<QLabel *>("windowTitleFn");
    ASSERT_NE(titleFn, nullptr);
    for (const QString &name : hostileNames()) {
        SCOPED_TRACE(name.toStdString());
        const QString folder = dir + "/" + name;
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString result = folder + "/" + name + ".jpg";
        ASSERT_TRUE(testSupport::writeFile(result, "not a JPEG at all"));

        w.updateWindowTitle(result);
        EXPECT_EQ(shownLabelText(titleFn).trimmed(), "[" + result + "]");

        messages.clear();
        startParams.pluginSrcDir = folder + "/missing";
        EXPECT_FALSE(w.automatic->writePluginCallback());
        ASSERT_EQ(messages.size(), 1u);
        const QString shown = shownMessageText(messages[0].text);
        EXPECT_TRUE(
            shown.startsWith("Cannot write the plug-in answer " + folder + "/missing/Lumidra3_pluginCallback: "))
            << shown.toStdString();
        EXPECT_TRUE(shown.endsWith("\nThe result is saved as " + result +
                                   ", but the host application will not import it."))
            << shown.toStdString();

        messages.clear();
        EXPECT_FALSE(w.photos->addImages({result}));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_TRUE(shownMessageText(messages[0].text).startsWith("Failed to load: " + result + ".\n\n"))
            << shownMessageText(messages[0].text).toStdString();
    }
}

// The host reads its answer file once the program has ended, whatever the
// exit code. An answer left by an earlier run must not pass for this run's:
// a read-only answer is replaced (it is the program's own file), and one that
// cannot be replaced at all (a full disk) is taken away, so the host finds no
// answer rather than another run's result. Each case twice: the answer the
// first run leaves is read-only again for the second.
TEST_F(mainWindowTest, anEarlierPluginAnswerIsNeverLeftAsThisRunsAnswer)
{
    const QString dir = testSupport::freshDir("earlierAnswer");
    const QString answer = dir + "/Lumidra3_pluginCallback";
    const QByteArray earlier = "\"/photos/an earlier run.tif\"";
    const QString result = dir + "/result.jpg";
    ASSERT_TRUE(testSupport::writeFile(result, "jpeg"));
    const QByteArray named = ("\"" + QDir::toNativeSeparators(result) + "\"").toUtf8();
    startParams.plugin = true;
    startParams.pluginSrcDir = dir;
    for (const bool fullDisk : {false, true}) {
        SCOPED_TRACE(fullDisk ? "a full disk" : "a read-only answer");
        ASSERT_TRUE(QFile::remove(answer) || !QFileInfo::exists(answer));
        ASSERT_TRUE(testSupport::writeFile(answer, earlier));
        ASSERT_TRUE(QFile::setPermissions(answer, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            mainWindow w;
            if (run == 1)
                w.setCurrentResultFileName(result);
            messages.clear();
            bool written = false;
            {
                std::unique_ptr<writeFailure::fileSizeLimit> limit;
                if (fullDisk)
                    limit = std::make_unique<writeFailure::fileSizeLimit>(1);
                written = w.automatic->writePluginCallback();
            }
            if (fullDisk) {
                EXPECT_FALSE(written);
                EXPECT_FALSE(QFileInfo::exists(answer)) << testSupport::readFile(answer).constData();
                EXPECT_EQ(messages.size(), 1u) << "the failure is shown";
                // The next case starts from an earlier answer again.
                if (run == 0) {
                    ASSERT_TRUE(testSupport::writeFile(answer, earlier));
                }
                continue;
            }
            EXPECT_TRUE(written);
            EXPECT_FALSE(w.automatic->pluginCallbackFailed());
            EXPECT_EQ(testSupport::readFile(answer), run == 0 ? QByteArray("\"\"") : named);
            EXPECT_TRUE(messages.empty());
        }
    }
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
}

// In a folder where no file can be made or removed (read-only), the earlier
// run's answer could neither be replaced nor taken away: it stayed, and the
// host took it for this run's. The answer itself can still be written: it
// gets this run's answer in place (made writable when it was read-only);
// when that write fails (a full disk) it is left empty, which names no
// result; when it cannot be changed at all, the failure says that the
// earlier answer is still there. Each twice: the second run finds the
// first one's answer.
TEST_F(mainWindowTest, anEarlierPluginAnswerInAReadOnlyFolderIsNotThisRuns)
{
    const QString dir = testSupport::freshDir("frozenAnswer");
    const QString answer = dir + "/Lumidra3_pluginCallback";
    const QString result = testSupport::freshDir("frozenAnswerResult") + "/result.jpg";
    ASSERT_TRUE(testSupport::writeFile(result, "jpeg"));
    const QByteArray earlier = "\"/photos/an earlier run.tif\"";
    const QByteArray named = ("\"" + QDir::toNativeSeparators(result) + "\"").toUtf8();
    enum answerKind_t { writableAnswer, readOnlyAnswer, unchangeableAnswer };
    const struct {
        const char *what;
        answerKind_t answer;
        bool saved; // a result was saved
        bool fullDisk;
        QByteArray left; // what the host finds after each run
        bool written;
    } rows[] = {
        {"an earlier answer, a saved result", writableAnswer, true, false, named, true},
        {"a read-only earlier answer, nothing saved", readOnlyAnswer, false, false, "\"\"", true},
        {"an earlier answer, a full disk", writableAnswer, true, true, "", false},
        {"an earlier answer that cannot be changed", unchangeableAnswer, true, false, earlier, false},
    };
    startParams.plugin = true;
    startParams.pluginSrcDir = dir;
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.answer == unchangeableAnswer && geteuid() != 0) {
            std::printf("skipped \"%s\": only root can make a file of its own unchangeable\n", r.what);
            continue;
        }
        ASSERT_TRUE(!QFileInfo::exists(answer) || QFile::remove(answer));
        ASSERT_TRUE(testSupport::writeFile(answer, earlier));
        if (r.answer != writableAnswer) {
            ASSERT_TRUE(QFile::setPermissions(answer, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
        }
        const writeFailure::frozenPath folder(dir);
        if (!folder.held())
            GTEST_SKIP() << "the folder cannot be made read-only here";
        std::unique_ptr<writeFailure::frozenPath> frozenAnswer;
        if (r.answer == unchangeableAnswer) {
            frozenAnswer = std::make_unique<writeFailure::frozenPath>(answer);
            ASSERT_TRUE(frozenAnswer->held());
        }
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            mainWindow w;
            if (r.saved)
                w.setCurrentResultFileName(result);
            messages.clear();
            bool written = false;
            {
                std::unique_ptr<writeFailure::fileSizeLimit> limit;
                if (r.fullDisk)
                    limit = std::make_unique<writeFailure::fileSizeLimit>(1);
                written = w.automatic->writePluginCallback();
            }
            EXPECT_EQ(written, r.written);
            EXPECT_EQ(w.automatic->pluginCallbackFailed(), !r.written);
            EXPECT_EQ(testSupport::readFile(answer), r.left);
            if (r.written) {
                EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
                continue;
            }
            ASSERT_EQ(messages.size(), 1u) << "the failure is shown";
            EXPECT_TRUE(messages[0].text.contains("Cannot write the plug-in answer")) << qPrintable(messages[0].text);
            EXPECT_EQ(messages[0].text.contains("The answer of an earlier run could not be removed"),
                      r.answer == unchangeableAnswer)
                << qPrintable(messages[0].text);
        }
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no other file";
    }
}

// A settings file named with --tm_settings that cannot be read, in a window
// the photographer works in (plug-in mode or not, no --auto), was only
// logged: the look silently stayed the default one. The photographer is told,
// with the words of the load command, and goes on with the default look; a
// good file is applied without a word. Each twice: a second start says the
// same. A file that is not there was passed over without a word too; once
// it is there, the next start applies it.
TEST_F(mainWindowTest, aStartSettingsFileThatCannotBeReadIsShown)
{
    const QString dir = testSupport::freshDir("startSettings");
    const QString damaged = dir + "/damaged.lmsx", old = dir + "/old.lmsx", good = dir + "/good.lmsx",
                  missing = dir + "/missing.lmsx";
    ASSERT_TRUE(testSupport::writeFile(damaged, "<Lumidrasettings SettingsFileVersion=\"4.2\"><GlobalOp"));
    ASSERT_TRUE(testSupport::writeFile(
        old, "<Lumidrasettings SettingsFileVersion=\"3.9\"><GlobalOp Gamma=\"2.0\"/></Lumidrasettings>"));
    processingParams_t look;
    look.gamma = 1.7;
    ASSERT_TRUE(saveSettingsFile(good, look));
    // The settings file is read when photos are named too.
    const QString photo = dir + "/photo.png";
    QImage grey(200, 160, QImage::Format_RGB888);
    grey.fill(QColor(90, 90, 90));
    ASSERT_TRUE(grey.save(photo));
    const struct {
        const char *what;
        QString file;
        QString text; // empty: applied, no message
        bool thereAtSecondStart; // the good file is copied to its name before the second start
    } rows[] = {
        {"a damaged file", damaged, "Error while loading the settings file.<br><br>" + damaged, false},
        {"a file of a too old version", old, "Error! Wrong version of the settings file.", false},
        {"a good file", good, "", false},
        {"a missing file", missing, "Tone-mapping settings not found: " + missing, true},
    };
    for (const bool plugin : {true, false}) {
        for (const auto &r : rows) {
            ASSERT_TRUE(!r.thereAtSecondStart || !QFileInfo::exists(r.file) || QFile::remove(r.file));
            for (int start = 0; start < 2; ++start) {
                SCOPED_TRACE(std::string(plugin ? "plug-in, " : "") + r.what + (start ? ", again" : ""));
                const bool there = start == 1 && r.thereAtSecondStart;
                if (there) {
                    ASSERT_TRUE(QFile::copy(good, r.file));
                }
                startParams = startParams_t();
                abortBackgroundFlag = false;
                startParams.plugin = plugin;
                startParams.pluginSrcDir = dir;
                startParams.settings = r.file;
                startParams.inputPhoto = QStringList{photo};
                messages.clear();
                mainWindow w;
                w.show();
                const double defaultGamma = w.project->layerSettings[0].gamma;
                ASSERT_NE(defaultGamma, 1.7);
                QCoreApplication::processEvents();
                ASSERT_TRUE(waitForLoading(w));
                EXPECT_EQ(w.photos->imageItems().size(), 1) << "the photos are opened all the same";
                if (r.text.isEmpty() || there) {
                    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
                    EXPECT_DOUBLE_EQ(w.project->layerSettings[0].gamma, 1.7);
                } else {
                    ASSERT_EQ(messages.size(), 1u);
                    EXPECT_EQ(messages[0].kind, int(styledMessageBox::Error));
                    EXPECT_EQ(messages[0].text, r.text);
                    EXPECT_EQ(w.project->layerSettings[0].gamma, defaultGamma) << "the default look";
                }
                EXPECT_TRUE(w.isVisible()) << "the program goes on";
            }
        }
    }
}

// In plug-in mode a saved result asks whether to go back to the host; Yes
// closes the window, and the callback file names the result.
TEST_F(mainWindowTest, pluginSaveAsksToReturnAndTheCallbackNamesTheResult)
{
    const QString dir = testSupport::freshDir();
    startParams.plugin = true;
    startParams.pluginSrcDir = dir;
    options->savingResult.format = resultPng; // no options dialog
    mainWindow w;
    w.show();
    ASSERT_TRUE(plantHdrScene(w, 64, 48, [](int x, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.01f + x * 0.01f; }));
    ASSERT_TRUE(waitFor([&] { return w.project->prepared && !w.preview->toneMappingPreparing(); }));

    const QString result = dir + "/result.png";
    dialogAnswer = QStringList{result};
    messageAnswer = styledMessageBox::Yes;
    QSignalSpy saved(w.saving.get(), &windowSaving::resultSaveEnded);
    probe::action(w, "saveAsAct")->trigger();
    ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
    ASSERT_TRUE(saved.first().first().toBool());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Result saved. Do you want to exit and return to Lightroom now?");
    EXPECT_FALSE(w.isVisible()) << "Yes closes the window";
    EXPECT_EQ(testSupport::readFile(dir + "/Lumidra3_pluginCallback"),
              ("\"" + QDir::toNativeSeparators(QFileInfo(result).absoluteFilePath()) + "\"").toUtf8());
}

// The host's answer holds the result's path between two double quotes on one
// line, with no escapes. A name chosen in "Save as" with a double quote or a
// line break in it (Linux allows both) went into the answer as it was: the
// host read a path cut short, or another file's. The chosen file name has
// such characters replaced by "_", as the automatic plug-in run's name; a
// folder with them cannot be named to the host and is refused with a word.
TEST_F(mainWindowTest, pluginSaveAsNamesTheHostAResultItCanRead)
{
    const QString dir = testSupport::freshDir();
    const struct {
        const char *what;
        QString folder, chosen, saved; // saved: empty when refused
    } rows[] = {
        {"a plain name", "plain", "result.png", "result.png"},
        {"a double quote", "quote", "say \"cheese\".png", "say _cheese_.png"},
        {"a line break", "newline", "two\nlines.png", "two_lines.png"},
        {"a carriage return and a tab", "return", "cr\r\t.png", "cr__.png"},
        {"a folder with a double quote", "a\"b", "result.png", ""},
        {"a folder with a line break", "a\nb", "result.png", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const QString folder = dir + "/" + r.folder;
        ASSERT_TRUE(QDir().mkpath(folder));
        startParams = startParams_t();
        abortBackgroundFlag = false; // the last row's close set it
        startParams.plugin = true;
        startParams.pluginSrcDir = dir;
        options->savingResult.format = resultPng; // no options dialog
        QFile::remove(dir + "/Lumidra3_pluginCallback");
        messages.clear();
        mainWindow w;
        w.show();
        ASSERT_TRUE(plantHdrScene(w, 64, 48, [](int x, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.01f + x * 0.01f; }));
        ASSERT_TRUE(waitFor([&] { return w.project->prepared && !w.preview->toneMappingPreparing(); }));

        dialogAnswer = QStringList{folder + "/" + r.chosen};
        messageAnswer = styledMessageBox::Yes;
        QSignalSpy saved(w.saving.get(), &windowSaving::resultSaveEnded);
        probe::action(w, "saveAsAct")->trigger();
        if (r.saved.isEmpty()) {
            EXPECT_TRUE(saved.isEmpty());
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].kind, styledMessageBox::Warning);
            EXPECT_TRUE(messages[0].text.contains("host application")) << messages[0].text.toStdString();
            EXPECT_TRUE(QDir(folder).isEmpty()) << "nothing is saved";
            messageAnswer = styledMessageBox::No; // no save before the exit
            ASSERT_TRUE(w.close());
            EXPECT_EQ(testSupport::readFile(dir + "/Lumidra3_pluginCallback"), "\"\"");
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return saved.count() > 0; }));
        ASSERT_TRUE(saved.first().first().toBool());
        EXPECT_FALSE(w.isVisible()) << "Yes closes the window";
        const QString result = folder + "/" + r.saved;
        EXPECT_EQ(QImageReader(result).size(), QSize(64, 48));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{r.saved});
        const QByteArray answer = testSupport::readFile(dir + "/Lumidra3_pluginCallback");
        EXPECT_EQ(answer, ("\"" + QDir::toNativeSeparators(result) + "\"").toUtf8());
        EXPECT_EQ(answer.count('"'), 2) << answer.constData();
        EXPECT_FALSE(answer.contains('\n') || answer.contains('\r')) << answer.constData();
    }
}

// A result changed after it was saved (a tone-mapping slider, a filter) is
// not the saved file any more: closing asks again, in plug-in mode whether to
// save it for the host, which otherwise would get the older file without a
// word. A close right after the save asks nothing.
TEST_F(mainWindowTest, aResultChangedAfterItsSaveIsAskedAboutOnClose)
{
    const QString dir = testSupport::freshDir("changedAfterSave");
    plainPngSaves(*options, "changedAfterSaveScratch");
    const QString pluginQuestion = "Do you want to save the result before exiting and import it to Lightroom?";
    const QString plainQuestion = "Do you really want to exit?";
    const std::function<void(mainWindow &)> unchanged;
    const auto gamma = [](mainWindow &w) { probe::find<tonemappingGroup>(w)->gamma->setValue(1.7); };
    const auto blur = [](mainWindow &w) {
        gaussianBlurGroup *b = probe::find<gaussianBlurGroup>(w);
        b->applyButton->click();
        ASSERT_TRUE(waitFor([&] { return b->undoButton->isEnabled() && w.interfaceEnabled(); }));
    };
    const struct {
        const char *name;
        bool plugin;
        int tab; // 1 "Tone mapping", 2 "Postprocessing"
        std::function<void(mainWindow &)> change;
        QString question; // empty: the window closes without one
    } cases[] = {
        {"plug-in, nothing changed", true, 1, unchanged, QString()},
        {"plug-in, a slider moved", true, 1, gamma, pluginQuestion},
        {"plug-in, a filter applied", true, 2, blur, pluginQuestion},
        {"a slider moved", false, 1, gamma, plainQuestion},
        {"a filter applied", false, 2, blur, plainQuestion},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startParams = startParams_t();
        abortBackgroundFlag = false; // the last case's close set it
        startParams.plugin = c.plugin;
        startParams.pluginSrcDir = dir;
        mainWindow w;
        w.resize(1100, 750);
        w.show();
        ASSERT_TRUE(plantHdrScene(w, 96, 64, [](int x, int y, float *rgb) {
            rgb[0] = 0.01f + 0.005f * float(x) + ((x / 8 + y / 8) % 2 ? 0.2f : 0.0f);
            rgb[1] = 0.02f + 0.004f * float(y);
            rgb[2] = 0.05f;
        }));
        const auto idle = [&w] {
            return waitFor([&w] { return w.project->prepared && w.preview->idle(); });
        };
        ASSERT_TRUE(idle());
        if (c.tab == 2) {
            messageAnswer = styledMessageBox::Yes; // "tone mapped at full resolution ... now?"
            ASSERT_TRUE(probe::showProcessingTab(w, 2));
            ASSERT_TRUE(idle());
            ASSERT_TRUE(w.preview->preparedForPostProcessing);
        }
        const QString result = dir + "/result" + QString::number(n++) + ".png";
        messageAnswer = styledMessageBox::No; // plug-in: "return to Lightroom now?"
        ASSERT_TRUE(saveResultAs(w, result));
        ASSERT_TRUE(idle());

        if (c.change) {
            c.change(w);
            ASSERT_TRUE(idle());
        }
        messages.clear();
        messageAnswer = c.plugin ? styledMessageBox::Cancel : styledMessageBox::No;
        const bool closed = w.close();
        if (c.question.isEmpty()) {
            EXPECT_TRUE(closed);
            EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
            EXPECT_EQ(testSupport::readFile(dir + "/Lumidra3_pluginCallback"),
                      ("\"" + QDir::toNativeSeparators(result) + "\"").toUtf8());
            continue;
        }
        EXPECT_FALSE(closed) << "the changed result was not saved";
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.question);
    }
}

// The host learns of the result only through its answer file. When that
// cannot be written (its folder gone or read-only, a folder in its place),
// the window says so as it closes, naming the saved result, instead of
// closing as if the host would import it.
TEST_F(mainWindowTest, aPluginAnswerThatCannotBeWrittenIsShownOnClose)
{
    plainPngSaves(*options, "answerScratch");
    const QString out = testSupport::freshDir("answerFolders");
    QDir().mkpath(out + "/inTheWay/Lumidra3_pluginCallback");
    const struct {
        const char *name;
        QString folder;
    } cases[] = {
        {"a missing folder", out + "/missing"},
        {"a folder in the answer's place", out + "/inTheWay"},
        {"a read-only folder", writeFailure::readOnlyFolder(out + "/readOnly")},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startParams = startParams_t();
        abortBackgroundFlag = false; // the last case's close set it
        startParams.plugin = true;
        startParams.pluginSrcDir = c.folder;
        mainWindow w;
        ASSERT_TRUE(showSmallRamp(w));
        const QString result = out + "/result" + QString::number(n++) + ".png";
        messageAnswer = styledMessageBox::No; // "return to Lightroom now?"
        ASSERT_TRUE(saveResultAs(w, result));

        messages.clear();
        messageAnswer = styledMessageBox::Ok;
        EXPECT_TRUE(w.close());
        EXPECT_TRUE(w.automatic->pluginCallbackFailed());
        ASSERT_EQ(messages.size(), 1u) << "the failure is shown";
        EXPECT_EQ(messages[0].kind, int(styledMessageBox::Error));
        EXPECT_TRUE(messages[0].text.contains("Cannot write the plug-in answer")) << qPrintable(messages[0].text);
        EXPECT_TRUE(messages[0].text.contains(QDir::toNativeSeparators(result))) << qPrintable(messages[0].text);
    }
}

// A close asked for while the plug-in session's result is being written
// waits for the save, whose end then closes the window once. It used to go
// through its close a second time after the first (telling twice that the
// host's answer cannot be written, storing everything again), and after a
// plain save it still asked whether to return to the host, a question the
// person had answered with the close (the window closed while the box was
// still up).
TEST_F(mainWindowTest, aPluginCloseThatWaitsForTheSaveClosesOnce)
{
    plainPngSaves(*options, "closeOnceScratch");
    const QString out = testSupport::freshDir("closeOnce");
    const QString answerFailure = "Cannot write the plug-in answer";
    const QString returnQuestion = "Result saved. Do you want to exit and return to Lightroom now?";
    const struct {
        const char *name;
        bool exitQuestion; // the save is the exit question's Yes, else a plain save
    } cases[] = {
        {"the exit question's save, closed again meanwhile", true},
        {"a save, closed meanwhile", false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        startParams = startParams_t();
        abortBackgroundFlag = false; // the last case's close set it
        startParams.plugin = true;
        // The host's folder is gone: every close that writes the answer says so.
        startParams.pluginSrcDir = out + "/gone";
        const QString result = out + "/result" + QString::number(n++) + ".png";
        mainWindow w;
        ASSERT_TRUE(showSmallRamp(w));
        messages.clear();
        messageAnswer = styledMessageBox::Yes;
        dialogAnswer = QStringList{result};
        QSignalSpy ended(w.saving.get(), &windowSaving::resultSaveEnded);
        if (c.exitQuestion)
            EXPECT_FALSE(w.close()) << "the save starts, the window stays for it";
        else
            w.saving->saveResultSlot(false, nullptr, false, result, false);
        ASSERT_TRUE(w.saving->resultSaveRunning());
        EXPECT_FALSE(w.close()) << "the close waits for the save";
        ASSERT_TRUE(waitFor([&] { return !ended.isEmpty() && !w.isVisible(); }));
        EXPECT_TRUE(ended.first().at(0).toBool()) << qPrintable(w.saving->lastSaveFailure());
        EXPECT_TRUE(QFileInfo::exists(result));
        // What the save's end left queued runs while the window is still there.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        EXPECT_FALSE(hasMessage(messages, returnQuestion)) << "the close answered it";
        const auto failures = std::count_if(messages.begin(), messages.end(),
                                            [&](const shownMessage_t &m) { return m.text.contains(answerFailure); });
        EXPECT_EQ(failures, 1) << "the window closed once";
    }
}

// Switching colour management on or off closes the project. In plug-in
// mode that would end the host's session: its photos gone, and a result
// saved before never named in the answer. The switch is refused there as a
// new project is; the result saved before is handed back on closing.
TEST_F(mainWindowTest, aPluginSessionKeepsItsResultThroughTheColourManagementSwitch)
{
    plainPngSaves(*options, "cmSwitchScratch");
    const QString out = testSupport::freshDir("cmSwitchPlugin");
    startParams.plugin = true;
    startParams.pluginSrcDir = out;
    mainWindow w;
    ASSERT_TRUE(showSmallRamp(w));
    const QString result = out + "/result.png";
    messageAnswer = styledMessageBox::No; // "return to Lightroom now?"
    ASSERT_TRUE(saveResultAs(w, result));

    QAction *colorManagement = probe::action(w, "colorManagementAct");
    ASSERT_TRUE(colorManagement);
    messages.clear();
    messageAnswer = styledMessageBox::Yes; // were it asked to close the project
    colorManagement->trigger();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, int(styledMessageBox::Warning));
    EXPECT_EQ(messages[0].text, "This function is unavailable when working in plug-in mode.");
    EXPECT_FALSE(options->colorManagement.enabled);
    EXPECT_FALSE(colorManagement->isChecked());
    EXPECT_TRUE(startParams.plugin);
    EXPECT_EQ(w.project->photos.size(), 1);

    messages.clear();
    messageAnswer = styledMessageBox::No; // nothing to save again
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.automatic->pluginCallbackFailed());
    EXPECT_EQ(testSupport::readFile(out + "/Lumidra3_pluginCallback"),
              "\"" + QDir::toNativeSeparators(QFileInfo(result).absoluteFilePath()).toUtf8() + "\"");
}

// A host hands over photos that pass the first look but cannot be decoded
// (cut short in their pixel data): the plug-in window stayed open and
// empty, with adding, loading and a new project all refused, and closing
// it ended with exit code 0, as after success. It now ends at once, as
// when a photo is missing at start: the reason shown, exit code 2.
TEST_F(mainWindowTest, aPluginRunWhosePhotosAllFailToLoadEnds)
{
    const QString dir = testSupport::freshDir("pluginPhotos");
    QImage image(192, 128, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb((x * 3) % 256, (y * 2) % 256, (x + y) % 256));
    const QString whole = dir + "/whole.jpg", cut = dir + "/cut.jpg";
    ASSERT_TRUE(image.save(whole, "JPEG", 95));
    const QByteArray bytes = testSupport::readFile(whole);
    testSupport::writeFile(cut, bytes.left(bytes.size() * 7 / 10));
    const struct {
        const char *what;
        QString photo;
    } cases[] = {
        {"a photo that is missing", dir + "/gone.jpg"},
        {"a photo cut in its pixel data", cut},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        startParams = startParams_t();
        abortBackgroundFlag = false; // the last case's close set it
        startParams.plugin = true;
        startParams.pluginSrcDir = dir;
        startParams.inputPhoto = QStringList{c.photo};
        messages.clear();
        messageAnswer = styledMessageBox::Ok;
        mainWindow w;
        w.show();
        ASSERT_TRUE(waitFor([&] { return !w.isVisible(); })) << "the empty plug-in window stays open";
        EXPECT_EQ(w.automatic->requestedExitCode(), 2);
        const bool told = std::any_of(messages.begin(), messages.end(), [](const shownMessage_t &m) {
            return m.text.contains("Photos not loaded") || m.text.contains("Failed to load");
        });
        EXPECT_TRUE(told) << (messages.empty() ? std::string("no message") : messages.front().text.toStdString());
        EXPECT_EQ(testSupport::readFile(dir + "/Lumidra3_pluginCallback"), QByteArray("\"\""));
    }
}

// Two automatic plug-in runs for the same photos build the same result name.
// A run takes its name as soon as it has chosen it, so a second run started
// meanwhile (the host exporting again) chooses another one and neither
// replaces the other's result. A run that fails leaves nothing under the
// name it took.
TEST_F(mainWindowTest, anAutomaticPluginRunKeepsItsResultNameFromASecondRun)
{
    options->scratchpad.pathCurrent = testSupport::freshDir("runNameScratch");
    options->colorManagement.enabled = false;
    options->savingResult.transferExif = false;
    options->savingResult.transferExifGPS = false;
    const QString out = testSupport::freshDir("runNames");
    const auto scene = [](int x, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.01f + x * 0.01f; };
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "a run that fails" : "a run that saves");
        startParams = startParams_t();
        abortBackgroundFlag = false; // the last run's close set it
        startParams.autoProcess = true;
        startParams.plugin = true;
        startParams.outputFn = out + "/host.jpg";
        startParams.pluginSrcDir = out;
        startParams.settings = out + (fails ? "/missing.lmsx" : "/look.lmsx");
        mainWindow w;
        w.show();
        if (!fails) {
            ASSERT_TRUE(saveSettingsFile(startParams.settings, w.project->layerSettings[0]));
        }
        ASSERT_TRUE(plantHdrScene(w, 64, 48, scene, false));
        w.hdrGenerated();
        const QString taken = w.currentResultFileName();
        if (fails) {
            EXPECT_NE(w.automatic->requestedExitCode(), 0);
            EXPECT_EQ(QDir(out).entryList(QDir::Files), QStringList{"Lumidra3_pluginCallback"})
                << "nothing left under the name";
            EXPECT_EQ(testSupport::readFile(out + "/Lumidra3_pluginCallback"), QByteArray("\"\""));
            continue;
        }
        ASSERT_FALSE(taken.isEmpty());
        EXPECT_TRUE(QFileInfo::exists(taken)) << "the name is taken at once";
        const QString second = w.automatic->automaticResultName();
        EXPECT_NE(second, taken) << "a second run chooses another name";
        ASSERT_TRUE(waitFor([&] { return !w.isVisible(); }));
        EXPECT_EQ(w.automatic->requestedExitCode(), 0);
        EXPECT_EQ(QImageReader(taken).size(), QSize(64, 48)) << "the result replaced the run's own claim";
        EXPECT_EQ(testSupport::readFile(out + "/Lumidra3_pluginCallback"),
                  ("\"" + QDir::toNativeSeparators(taken) + "\"").toUtf8());
        for (const QString &name : {taken, startParams.settings, out + "/Lumidra3_pluginCallback"})
            QFile::remove(name);
    }
}

TEST_F(mainWindowTest, hideFlagStartsMinimized)
{
    startParams.hide = true;
    mainWindow w;
    w.show();
    EXPECT_TRUE(w.windowState() & Qt::WindowMinimized);
}
