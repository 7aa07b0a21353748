// The program options opened from the window, more than once in a session:
// what OK stores, what Cancel leaves alone (also the settings the session
// changed elsewhere), a scratch-pad folder that cannot be used, and the
// reset of every stored setting.

#include "documents/presetLibrary.h"
#include "documents/settingsFile.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPreview.h"
#include "panels/tonemappingGroup.h"
#include "widgets/slider.h"
#include "mainwindow/windowSettings.h"
#include "app/utils.h"
#include "platform/platformSettings.h"
#include "widgets/pathEdit.h"
#include "widgets/presetItem.h"
#include "widgets/programOptions.h"
#include "windowFixture.h"
#include "windowProbe.h"
#include "../imageio/writeFailure.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>

namespace {

// Opens the program options as the menu entry does; `answer` gets the shown
// dialog (as a person sees it) and decides; a dialog it left open is
// cancelled, so that no test waits on it. False when no dialog came.
bool useProgramOptions(mainWindow &w, const std::function<void(programOptions &)> &answer)
{
    bool seen = false;
    QTimer::singleShot(0, &w, [&] {
        auto *d = qobject_cast<programOptions *>(QApplication::activeModalWidget());
        if (!d)
            return;
        seen = true;
        answer(*d);
        if (d->isVisible())
            QTest::mouseClick(probe::find<QPushButton>(*d, "cancelButton"), Qt::LeftButton);
    });
    probe::action(w, "programOptionsAct")->trigger();
    return seen;
}

void clickOk(programOptions &d)
{
    QTest::mouseClick(probe::find<QPushButton>(d, "okButton"), Qt::LeftButton);
}

class programOptionsWindowTest : public mainWindowTest
{
protected:
    void SetUp() override
    {
        mainWindowTest::SetUp();
        dir = testSupport::freshDir("programOptionsWindow");
        options->scratchpad.pathCurrent = dir + "/scratch";
        QDir().mkpath(options->scratchpad.pathCurrent);
        options->installer.userFolder = dir + "/user";
        QDir().mkpath(options->installer.userFolder + "/presets");
    }
    QString dir;
};

} // namespace

// Two rounds of the dialog: OK stores the live and thread choices, the next
// opening shows them, and Cancel after changes leaves record and store as
// the first OK left them.
TEST_F(programOptionsWindowTest, secondOpeningShowsTheStoredChoicesAndCancelKeepsThem)
{
    options->performance.liveToneMapping = true;
    options->performance.resample = 2;
    programOptionsSettings::writeSettings();
    mainWindow w;
    w.show();
    int cores = 0;
    ASSERT_TRUE(useProgramOptions(w, [&](programOptions &d) {
        auto *count = probe::find<QComboBox>(d, "coreCount");
        cores = count->count();
        count->setCurrentIndex(0);
        probe::find<QCheckBox>(d, "liveToneMapping")->setChecked(false);
        clickOk(d);
    }));
    EXPECT_EQ(options->performance.coreCount, 1);
    EXPECT_FALSE(options->performance.liveToneMapping);
    EXPECT_EQ(options->performance.resample, 1) << "live tone mapping off resamples nothing";
    EXPECT_EQ(platformSettings()->value("Performance/CoreCount").toInt(), 1);

    ASSERT_TRUE(useProgramOptions(w, [&](programOptions &d) {
        EXPECT_EQ(probe::find<QComboBox>(d, "coreCount")->currentIndex(), 0);
        EXPECT_FALSE(probe::find<QCheckBox>(d, "liveToneMapping")->isChecked());
        EXPECT_FALSE(probe::find<QComboBox>(d, "resample")->isEnabled());
        probe::find<QComboBox>(d, "coreCount")->setCurrentIndex(cores - 1);
        probe::find<QCheckBox>(d, "liveToneMapping")->setChecked(true);
        probe::find<QComboBox>(d, "resample")->setCurrentIndex(2);
        probe::find<QCheckBox>(d, "zoomWithCtrl")->setChecked(!options->misc.zoomWithCtrl);
    }));
    EXPECT_EQ(options->performance.coreCount, 1);
    EXPECT_FALSE(options->performance.liveToneMapping);
    EXPECT_EQ(options->performance.resample, 1);
    EXPECT_EQ(platformSettings()->value("Performance/CoreCount").toInt(), 1);
    EXPECT_FALSE(platformSettings()->value("Performance/LiveToneMapping").toBool());
}

// Settings the session changed outside the dialog (the default look chosen
// in the Presets tab) are the session's: opening the options, cancelled or
// accepted, does not take them back to what was stored at the start.
TEST_F(programOptionsWindowTest, aDefaultLookChosenInTheSessionOutlivesTheOptions)
{
    const QString warm = options->installer.userFolder + "/presets/warm.lmsx";
    processingParams_t look;
    look.gamma = 1.6;
    ASSERT_TRUE(saveSettingsFile(warm, look));
    programOptionsSettings::writeSettings();
    const QString storedDefault = options->misc.defaultToneMappingSettings;
    mainWindow w;
    w.show();
    presetItem *row = nullptr;
    for (presetItem *item : w.settings->presets()->items())
        if (QFileInfo(item->getFilePath()).absoluteFilePath() == QFileInfo(warm).absoluteFilePath())
            row = item;
    ASSERT_NE(row, nullptr);
    QAction *setDefault = nullptr;
    for (QAction *a : row->tile()->contextMenu()->actions())
        if (a->text() == "Set as default")
            setDefault = a;
    ASSERT_NE(setDefault, nullptr);
    setDefault->trigger();
    ASSERT_EQ(options->misc.defaultToneMappingSettings.toStdString(), warm.toStdString());
    ASSERT_NE(storedDefault, warm);

    ASSERT_TRUE(useProgramOptions(w, [](programOptions &) {}));
    EXPECT_EQ(options->misc.defaultToneMappingSettings.toStdString(), warm.toStdString()) << "after Cancel";
    ASSERT_TRUE(useProgramOptions(w, [](programOptions &d) { clickOk(d); }));
    EXPECT_EQ(options->misc.defaultToneMappingSettings.toStdString(), warm.toStdString()) << "after OK";
    EXPECT_EQ(platformSettings()->value("Misc/DefaultToneMappingSettings").toString().toStdString(), warm.toStdString());

    // The Default command brings that look.
    w.project->layerSettings[0].gamma = 1.0;
    probe::action(w, "defaultSettingsAct")->trigger();
    EXPECT_NEAR(w.project->layerSettings[0].gamma, 1.6, 0.01);
}

// A scratch-pad folder the program cannot write into is refused like a
// missing one: an error, the dialog stays open, the record keeps the folder
// in use, and no message claims the change will apply after a restart.
TEST_F(programOptionsWindowTest, aScratchFolderThatCannotBeWrittenIsRefused)
{
    options->scratchpad.standard = false;
    options->scratchpad.path = options->scratchpad.pathCurrent;
    programOptionsSettings::writeSettings();
    const QString inUse = options->scratchpad.pathCurrent;
    ASSERT_EQ(options->scratchpad.path, inUse);
    mainWindow w;
    w.show();
    bool stayedOpen = false;
    // Nobody creates files in /proc, not even root.
    ASSERT_TRUE(useProgramOptions(w, [&](programOptions &d) {
        probe::find<QRadioButton>(d, "userDir")->setChecked(true);
        probe::find<pathEdit>(d, "scratchPath")->lineEdit()->setText("/proc");
        clickOk(d);
        stayedOpen = d.isVisible();
    }));
    EXPECT_TRUE(stayedOpen);
    EXPECT_FALSE(hasMessage(messages, "applied after the program is restarted"));
    EXPECT_TRUE(hasMessage(messages, "cannot be written"));
    EXPECT_FALSE(options->scratchpad.standard);
    EXPECT_EQ(options->scratchpad.path.toStdString(), inUse.toStdString());
    EXPECT_EQ(options->scratchpad.pathCurrent.toStdString(), inUse.toStdString());
    EXPECT_EQ(platformSettings()->value("Scratchpad/Path").toString().toStdString(), inUse.toStdString());
}

// "Reset all settings": No changes nothing; Yes closes the window, which
// writes and then removes every stored setting.
TEST_F(programOptionsWindowTest, resetAllSettingsClosesTheWindowAndEmptiesTheStore)
{
    programOptionsSettings::writeSettings();
    auto window = std::make_unique<mainWindow>();
    mainWindow &w = *window;
    w.show();
    messageAnswer = styledMessageBox::No;
    ASSERT_TRUE(useProgramOptions(w, [](programOptions &d) {
        QTest::mouseClick(probe::find<QPushButton>(d, "resetButton"), Qt::LeftButton);
        EXPECT_TRUE(d.isVisible());
    }));
    EXPECT_FALSE(options->resetOnExit);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(platformSettings()->childGroups().isEmpty());

    messageAnswer = styledMessageBox::Yes;
    ASSERT_TRUE(useProgramOptions(w, [](programOptions &d) {
        QTest::mouseClick(probe::find<QPushButton>(d, "resetButton"), Qt::LeftButton);
    }));
    EXPECT_TRUE(options->resetOnExit);
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(platformSettings()->childGroups().isEmpty());
    // Nothing the window leaves behind stores a group again.
    window.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(platformSettings()->childGroups().isEmpty()) << platformSettings()->childGroups().join(", ").toStdString();
}

// Switching from a folder of one's own to the system temp folder applies to
// the next start; the session of this run stays where it was made: New
// project still works, and the session's folder goes when the window does.
TEST_F(programOptionsWindowTest, theSessionStaysInItsFolderWhenTheScratchChoiceChanges)
{
    options->scratchpad.standard = false;
    options->scratchpad.path = options->scratchpad.pathCurrent;
    programOptionsSettings::writeSettings();
    auto w = std::make_unique<mainWindow>();
    w->show();
    const QString session = w->project->sessionPath;
    ASSERT_TRUE(session.startsWith(options->scratchpad.path)) << session.toStdString();
    // OK with the folder as it was: no change to announce.
    ASSERT_TRUE(useProgramOptions(*w, [](programOptions &d) { clickOk(d); }));
    EXPECT_FALSE(hasMessage(messages, "applied after the program is restarted"));
    EXPECT_FALSE(options->scratchpad.standard);
    ASSERT_TRUE(useProgramOptions(*w, [](programOptions &d) {
        probe::find<QRadioButton>(d, "systemTemp")->setChecked(true);
        clickOk(d);
    }));
    ASSERT_TRUE(options->scratchpad.standard);
    EXPECT_TRUE(hasMessage(messages, "applied after the program is restarted"));

    messages.clear();
    EXPECT_TRUE(w->project->sessionDirExists());
    probe::action(*w, "newAct")->trigger();
    EXPECT_FALSE(hasMessage(messages, "session temporary directory does not exist"));
    EXPECT_TRUE(QDir(session).exists());
    w.reset();
    EXPECT_FALSE(QDir(session).exists()) << "the session's folder is removed at the end";
}

// After the scratch-pad choice changed, New project's low-space warning
// measures the folder the session still writes into, not the one chosen for
// the next start: a full folder in use is named, a full folder not yet in
// use is not.
TEST_F(programOptionsWindowTest, newProjectWarnsAboutTheScratchFolderInUse)
{
    options->scratchpad.standard = false;
    options->scratchpad.path = options->scratchpad.pathCurrent;
    programOptionsSettings::writeSettings();
    const QString own = QDir::cleanPath(options->scratchpad.path);
    const QString other = dir + "/other";
    QDir().mkpath(other);
    QString full; // the folder that has 100 MB left; the others have plenty
    setFreeDiskSpaceMeter([&](const QString &path) { return QDir::cleanPath(path) == full ? 100.0 : 50000.0; });
    struct meterReset_t {
        ~meterReset_t() { setFreeDiskSpaceMeter(nullptr); }
    } meterReset;
    const QString lowText = "There is little free disk space for temporary data";
    for (const bool system : {true, false}) {
        const QString next = QDir::cleanPath(system ? QDir::tempPath() : other);
        ASSERT_NE(next, own);
        for (const bool inUseFull : {true, false}) {
            SCOPED_TRACE(std::string(system ? "system temp" : "another folder") + (inUseFull ? ", in use full"
                                                                                               : ", next full"));
            options->scratchpad.standard = false;
            options->scratchpad.path = options->scratchpad.pathCurrent = own;
            programOptionsSettings::writeSettings();
            full = inUseFull ? own : next;
            auto w = std::make_unique<mainWindow>();
            ASSERT_EQ(w->project->sessionScratch().toStdString(), own.toStdString());
            ASSERT_TRUE(useProgramOptions(*w, [&](programOptions &d) {
                if (system) {
                    probe::find<QRadioButton>(d, "systemTemp")->setChecked(true);
                } else {
                    probe::find<QRadioButton>(d, "userDir")->setChecked(true);
                    probe::find<pathEdit>(d, "scratchPath")->lineEdit()->setText(other);
                }
                clickOk(d);
            }));
            ASSERT_EQ(options->scratchpad.standard, system);
            // Twice: the second New project measures the same folder.
            for (int round = 0; round < 2; ++round) {
                messages.clear();
                probe::action(*w, "newAct")->trigger();
                const bool warned = hasMessage(messages, lowText);
                EXPECT_EQ(warned, inUseFull) << round;
                if (warned) {
                    EXPECT_TRUE(hasMessage(messages, "('" + own + "': 100.0 MB)")) << round;
                }
            }
        }
    }
}

// Live tone mapping switched on, off and on again through the options: the
// panels are connected once, so a change is still one history row and one
// preview pass.
TEST_F(programOptionsWindowTest, liveToneMappingSwitchedBackAndForthKeepsOneRowAndOnePassPerChange)
{
    options->colorManagement.enabled = false;
    options->performance.liveToneMapping = false;
    options->devicePixelRatio = 1.0;
    programOptionsSettings::writeSettings();
    mainWindow w;
    const auto settled = [&] {
        return w.project->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() &&
               !w.preview->toneMappingPreparing();
    };
    ASSERT_TRUE(showRampScene(w, 80, 60));
    auto *gamma = probe::find<tonemappingGroup>(w)->gamma;
    for (const bool live : {true, false, true}) {
        ASSERT_TRUE(useProgramOptions(w, [live](programOptions &d) {
            probe::find<QCheckBox>(d, "liveToneMapping")->setChecked(live);
            clickOk(d);
        }));
        ASSERT_EQ(options->performance.liveToneMapping, live);
        const int rows = w.history->rowCount();
        const uint64_t passes = w.preview->toneMappingPasses;
        gamma->setValue(gamma->value() + 0.1);
        ASSERT_TRUE(waitFor(settled));
        EXPECT_EQ(w.history->rowCount(), rows + 1) << "live " << live;
        EXPECT_EQ(w.preview->toneMappingPasses, passes + 1) << "live " << live;
    }
}

// The scratch-pad choice changed twice in one session, to the system temp
// folder and back to the folder of one's own: each change is announced,
// the store ends with the first folder, and the open project's session stays
// where it was made (New project works) until the window goes.
TEST_F(programOptionsWindowTest, theScratchChoiceChangedAndChangedBack)
{
    options->scratchpad.standard = false;
    options->scratchpad.path = options->scratchpad.pathCurrent;
    programOptionsSettings::writeSettings();
    const QString own = options->scratchpad.path;
    auto w = std::make_unique<mainWindow>();
    w->show();
    const QString session = w->project->sessionPath;
    ASSERT_TRUE(session.startsWith(own)) << session.toStdString();
    for (const bool system : {true, false}) {
        SCOPED_TRACE(system ? "to the system temp folder" : "back to the own folder");
        messages.clear();
        ASSERT_TRUE(useProgramOptions(*w, [&](programOptions &d) {
            EXPECT_EQ(probe::find<QRadioButton>(d, "systemTemp")->isChecked(), !system) << "shows the stored choice";
            if (system) {
                probe::find<QRadioButton>(d, "systemTemp")->setChecked(true);
            } else {
                probe::find<QRadioButton>(d, "userDir")->setChecked(true);
                probe::find<pathEdit>(d, "scratchPath")->lineEdit()->setText(own);
            }
            clickOk(d);
        }));
        EXPECT_TRUE(hasMessage(messages, "applied after the program is restarted"));
        EXPECT_EQ(options->scratchpad.standard, system);
        EXPECT_EQ(platformSettings()->value("Scratchpad/Standard").toBool(), system);
        EXPECT_EQ(platformSettings()->value("Scratchpad/Path").toString().toStdString(),
                  (system ? QString() : own).toStdString());
        EXPECT_TRUE(w->project->sessionDirExists());
    }
    messages.clear();
    probe::action(*w, "newAct")->trigger();
    EXPECT_FALSE(hasMessage(messages, "session temporary directory does not exist"));
    EXPECT_EQ(w->project->sessionPath, session);
    w.reset();
    EXPECT_FALSE(QDir(session).exists()) << "the session's folder is removed at the end";
}

// The settings cannot be stored (the config folder cannot be written): OK
// says so, naming the settings file, and the choices still hold for this
// session; the close, which stores them again, says so too. Neither was
// told, so the person found every choice gone at the next start.
TEST_F(programOptionsWindowTest, settingsThatCannotBeStoredAreReported)
{
    programOptionsSettings::writeSettings();
    auto w = std::make_unique<mainWindow>();
    w->show();
    // A config folder below a regular file can never be made, not even by
    // root (who writes into read-only folders all the same).
    const QString plainFile = dir + "/plain-file";
    ASSERT_TRUE(testSupport::writeFile(plainFile, QByteArray("x")));
    const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", (plainFile + "/config").toLocal8Bit());
    struct configReset_t {
        QByteArray value;
        ~configReset_t() { qputenv("XDG_CONFIG_HOME", value); }
    } configReset{configHome};
    const QString settingsFile = QDir::toNativeSeparators(platformSettingsPath());
    const bool zoomWithCtrl = !options->misc.zoomWithCtrl;
    bool stayedOpen = true;
    ASSERT_TRUE(useProgramOptions(*w, [&](programOptions &d) {
        probe::find<QCheckBox>(d, "zoomWithCtrl")->setChecked(zoomWithCtrl);
        clickOk(d);
        stayedOpen = d.isVisible();
    }));
    EXPECT_FALSE(stayedOpen);
    EXPECT_EQ(options->misc.zoomWithCtrl, zoomWithCtrl) << "the choice holds for this session";
    EXPECT_TRUE(hasMessage(messages, "The settings could not be saved")) << messages.size();
    EXPECT_TRUE(hasMessage(messages, settingsFile));

    messages.clear();
    w->close();
    EXPECT_TRUE(hasMessage(messages, "The settings could not be saved")) << messages.size();
    EXPECT_TRUE(hasMessage(messages, settingsFile));

    // With the folder back, OK stores without a word about it.
    qputenv("XDG_CONFIG_HOME", configHome);
    messages.clear();
    w = std::make_unique<mainWindow>();
    w->show();
    ASSERT_TRUE(useProgramOptions(*w, [&](programOptions &d) { clickOk(d); }));
    EXPECT_FALSE(hasMessage(messages, "The settings could not be saved"));
    EXPECT_EQ(platformSettings()->value("Misc/ZoomWithCtrl").toBool(), zoomWithCtrl);
}

// OK when the disk is full (a file-size limit that cuts the settings file
// short), and the close that stores the settings and the window's layout:
// the settings file stays as the last good write left it, with nothing
// beside it, and the person is told that the choices hold only for this
// session. The file used to be cut short without a word. With room again,
// OK stores them.
TEST_F(programOptionsWindowTest, settingsOnAFullDiskAreReportedAndTheFileKept)
{
    ASSERT_TRUE(programOptionsSettings::writeSettings());
    const QString path = platformSettingsPath();
    const QByteArray before = testSupport::readFile(path);
    ASSERT_GT(before.size(), 200);
    const QStringList files = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden);
    auto w = std::make_unique<mainWindow>();
    w->show();
    const bool zoomWithCtrl = !options->misc.zoomWithCtrl;
    ASSERT_TRUE(useProgramOptions(*w, [&](programOptions &d) {
        probe::find<QCheckBox>(d, "zoomWithCtrl")->setChecked(zoomWithCtrl);
        writeFailure::fileSizeLimit limit(rlim_t(before.size() / 2));
        clickOk(d);
    }));
    EXPECT_EQ(options->misc.zoomWithCtrl, zoomWithCtrl) << "the choice holds for this session";
    EXPECT_TRUE(hasMessage(messages, "The settings could not be saved")) << messages.size();
    EXPECT_EQ(testSupport::readFile(path), before);
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), files);

    messages.clear();
    {
        writeFailure::fileSizeLimit limit(rlim_t(before.size() / 2));
        w->close();
    }
    ASSERT_FALSE(w->isVisible()) << "the window closed";
    EXPECT_TRUE(hasMessage(messages, "The settings could not be saved")) << messages.size();
    EXPECT_EQ(testSupport::readFile(path), before);
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), files);

    messages.clear();
    w = std::make_unique<mainWindow>();
    w->show();
    ASSERT_TRUE(useProgramOptions(*w, [&](programOptions &d) {
        probe::find<QCheckBox>(d, "zoomWithCtrl")->setChecked(zoomWithCtrl);
        clickOk(d);
    }));
    EXPECT_FALSE(hasMessage(messages, "The settings could not be saved"));
    EXPECT_EQ(platformSettings()->value("Misc/ZoomWithCtrl").toBool(), zoomWithCtrl);
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden), files);
}
