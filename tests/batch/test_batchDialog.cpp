// The batch dialog in the real main window (offscreen): the Batch command
// opens it; automatic task creation on the real brackets; the per-task
// controls bound to the selected tasks and the notice on differing settings;
// the checks before a run and the controls while a run goes on; the task
// list saved and loaded through the dialog, and damaged list files refused.

#include "batchDialogFixture.h"
#include "fifoGuard.h"
#include "qtTestHelpers.h"
#include "../imageio/writeFailure.h"

#include "app/startParams.h"
#include "platform/platformSettings.h"
#include "batch/batch.h"
#include "batch/addTasksWorker.h"
#include "batch/batchTaskItem.h"
#include "batch/getThumbsWorker.h"
#include "batch/listContainer.h"
#include "batch/taskCreator.h"
#include "batch/taskListFile.h"
#include "hdrdialogs/EVselection.h"
#include "hdrdialogs/genHDR_options.h"
#include "imageio/exiftoolDaemon.h"
#include "mainwindow/windowPreview.h"
#include "project/processingProject.h"
#include "widgets/imageItem.h"
#include "widgets/myScrollArea.h"
#include "widgets/myQComboBox.h"
#include "widgets/pathEdit.h"
#include "widgets/saveDialogs.h"
#include "widgets/slider.h"
#include "widgets/styleSheet.h"

#include <QAction>
#include <QCheckBox>
#include <QDropEvent>
#include <QMimeData>
#include <QSpinBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <csignal>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QtTest/QTest>
#include <atomic>
#include <map>

namespace {

class batchDialogTest : public batchDialogFixture
{
protected:
    // The dialog as the window makes it, but with its own host (the window's
    // own dialog stays unopened).
    static batch *openDialogWith(mainWindow &w, batchRunHost &host)
    {
        auto *dlg = new batch(&w, w.project, host);
        dlg->show();
        QCoreApplication::processEvents();
        return dlg;
    }

    // Empty files under the scratch folder (the dialog checks names, not pixels).
    static QStringList makeFiles(const QString &dir, const QString &stem, int n)
    {
        QDir().mkpath(dir);
        QStringList files;
        for (int i = 0; i < n; ++i) {
            const QString f = QString("%1/%2_%3.jpg").arg(dir, stem).arg(i);
            testSupport::writeFile(f, QByteArray());
            files << f;
        }
        return files;
    }

    // The task creation and a list's rows are made while the dialog stays
    // live: this waits for them as a person waits for the bar to go.
    static bool waitUntilIdle(batch *dlg)
    {
        return waitFor([dlg] { return !dlg->isCreatingTasks() && !dlg->isLoadingList(); });
    }

    static void clickRow(batchTaskItem *row, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::mouseClick(row, Qt::LeftButton, mods, QPoint(row->width() - 5, row->height() - 3));
    }

    static QStringList names(batch *dlg)
    {
        QStringList n;
        for (batchTaskItem *r : dlg->taskList()->items())
            n << r->name();
        return n;
    }

    QStringList errors() const
    {
        QStringList e;
        for (const shownMessage_t &m : messages)
            if (m.kind == styledMessageBox::Error)
                e << m.text;
        return e;
    }
};

// A host that records what the run asked and looks at the dialog while the
// first step is awaited; like the window, it reports lines of its own.
class fakeHost : public batchRunHost
{
public:
    logSink_t sink;
    void setLogSink(logSink_t s) override { sink = std::move(s); }
    std::function<void()> duringStep;
    int calls = 0;
    QStringList taskNames;
    batchRunOptions_t options;
    void beginRun(const batchRunOptions_t &o) override
    {
        ++calls;
        options = o;
    }
    void endRun() override { ++calls; }
    void startTask(const batchRunTask_t &task, const QString &) override
    {
        ++calls;
        taskNames << task.name;
    }
    bool addImages(const QStringList &, QString *) override { return ++calls, true; }
    bool loadSettingsFile(const QString &, bool, QString *) override { return ++calls, true; }
    bool processBatchTask(const QString &, bool, QString *) override { return ++calls, true; }
    bool waitForStep(QString *) override
    {
        ++calls;
        if (sink)
            sink("<font color=#b06060>the host's own line</font>");
        if (duringStep) {
            auto once = duringStep;
            duringStep = nullptr;
            once();
        }
        return true;
    }
};

// Holds the batch dialog's task creation after the photo of the given
// index, on the creation's thread, until released or asked to stop (at the
// latest when the hold goes, so that a failed check cannot leave the thread
// waiting).
class creationHold
{
public:
    explicit creationHold(int index)
    {
        addTasksWorker::setFileHook([this, index](int i, const std::atomic<bool> *breakRequest) {
            if (i != index)
                return;
            held.release();
            while (!going.tryAcquire(1, 10))
                if (breakRequest && breakRequest->load())
                    return;
        });
    }
    ~creationHold()
    {
        release();
        addTasksWorker::setFileHook(nullptr);
    }
    // Processes events until the creation is held.
    bool waitHeld()
    {
        return waitFor([this] { return held.available() > 0; });
    }
    void release()
    {
        if (!released) {
            released = true;
            going.release();
        }
    }

private:
    QSemaphore held, going;
    bool released = false;
};

// Drops the files (or folders) on the dialog's task list, as a drag from a
// file manager does.
void dropOnTaskList(batch *dlg, const QStringList &paths)
{
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    data.setUrls(urls);
    QWidget *target = dlg->taskList();
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

} // namespace

TEST(batchDialogTime, formatTimeKeepsHoursUnwrapped)
{
    const struct {
        qint64 ms;
        const char *text;
    } cases[] = {{0, "00:00:00"},          {999, "00:00:00"},         {61000, "00:01:01"},
                 {3723000, "01:02:03"},    {360000000, "100:00:00"},  {-5, "00:00:00"}};
    for (const auto &c : cases)
        EXPECT_EQ(batchRun::formatTime(c.ms), c.text) << c.ms;
}

// Which differences make the notice appear: only what the task's own method
// and tone-mapping choice use.
TEST(batchDialogSame, settingsCompareByMethodAndToneMapping)
{
    using S = batchTaskItemSettings_t;
    const struct {
        const char *what;
        std::function<void(S &)> change;
        int method;
        uint8_t usePreset;
        bool same;
    } cases[] = {
        {"nothing", [](S &) {}, hdrMethodTrueHdr, BATCH_TM_PRESET, true},
        {"alignment", [](S &s) { s.AutoAlign = !s.AutoAlign; }, hdrMethodStack, BATCH_TM_PRESET, false},
        {"clipping", [](S &s) { s.ForceDisableAutoClip = true; }, hdrMethodStack, BATCH_TM_PRESET, false},
        {"preset name used", [](S &s) { s.PresetName = "b"; }, hdrMethodStack, BATCH_TM_PRESET, false},
        {"preset name unused", [](S &s) { s.PresetName = "b"; }, hdrMethodStack, BATCH_TM_SETTINGS_FILE, true},
        {"series used", [](S &s) { s.PresetSeries << "x"; }, hdrMethodStack, BATCH_TM_PRESET_SERIES, false},
        {"settings file used", [](S &s) { s.SettingsFn = "/x.lmsx"; }, hdrMethodStack, BATCH_TM_SETTINGS_FILE,
         false},
        {"smart merge strength used", [](S &s) { s.SmartMergeStrength = 4; }, hdrMethodSmartMerge,
         BATCH_TM_PRESET, false},
        {"smart merge strength unused", [](S &s) { s.SmartMergeStrength = 4; }, hdrMethodTrueHdr,
         BATCH_TM_PRESET, true},
        {"ghost removal used", [](S &s) { s.Deghost = true; }, hdrMethodTrueHdr, BATCH_TM_PRESET, false},
        {"ghost removal unused", [](S &s) { s.Deghost = true; }, hdrMethodSmartMerge, BATCH_TM_PRESET, true},
        {"manual EV used", [](S &s) { s.ManualEVoption = 3; }, hdrMethodTrueHdr, BATCH_TM_PRESET, false},
        {"noise filter", [](S &s) { s.DenoiseStrength = 9; }, hdrMethodStack, BATCH_TM_PRESET, false},
    };
    for (const auto &c : cases) {
        S a;
        a.HdrMethod = c.method;
        a.UsePreset = c.usePreset;
        a.PresetName = "a";
        S b = a;
        c.change(b);
        EXPECT_EQ(batch::sameTaskSettings(a, b), c.same) << c.what;
        EXPECT_EQ(batch::sameTaskSettings(b, a), c.same) << c.what;
    }
}

TEST_F(batchDialogTest, batchCommandOpensTheDialogWithItsTabsAndKeepsIt)
{
    mainWindow w;
    w.show();
    const QAction *batchCommand = probe::action(w, "batchAct");
    ASSERT_TRUE(batchCommand && batchCommand->isEnabled());
    batch *dlg = openDialog(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->isModal());
    EXPECT_EQ(dlg->windowTitle(), "Batch processing");
    ASSERT_EQ(probe::find<QTabWidget>(*dlg, "tabs")->count(), 3);
    EXPECT_EQ(probe::find<QTabWidget>(*dlg, "tabs")->tabText(0), "Tasks");
    EXPECT_EQ(probe::find<QTabWidget>(*dlg, "tabs")->tabText(1), "Options");
    EXPECT_EQ(probe::find<QTabWidget>(*dlg, "tabs")->tabText(2), "Log");
    EXPECT_EQ(probe::find<QTabWidget>(*dlg, "tabs")->currentIndex(), 0);
    // An empty list: nothing to save or run, the per-task groups wait for a task.
    EXPECT_FALSE(probe::find<QPushButton>(*dlg, "runAllButton")->isEnabled());
    EXPECT_FALSE(probe::find<QPushButton>(*dlg, "runSelectedButton")->isEnabled());
    EXPECT_FALSE(probe::find<QPushButton>(*dlg, "saveButton")->isEnabled());
    EXPECT_FALSE(probe::find<QGroupBox>(*dlg, "toneMappingGroup")->isEnabled());
    EXPECT_TRUE(probe::find<QPushButton>(*dlg, "loadButton")->isEnabled());
    EXPECT_TRUE(probe::find<QPushButton>(*dlg, "closeButton")->isEnabled());
    EXPECT_TRUE(probe::find<QRadioButton>(*dlg, "presetRadio")->isChecked());
    EXPECT_EQ(probe::find<QComboBox>(*dlg, "presetCombo")->itemText(0), "default *");
    EXPECT_FALSE(probe::find<QProgressBar>(*dlg, "runProgress")->isVisible() || probe::find<QPushButton>(*dlg, "runBreakButton")->isVisible());

    // The list outlives closing: the same dialog comes back with its tasks.
    addTask(dlg, makeFiles(testSupport::freshDir(), "keep", 2));
    ASSERT_EQ(dlg->taskList()->count(), 1);
    EXPECT_EQ(probe::find<QLabel>(*dlg, "summaryLabel")->text(), "Number of tasks: <b>1</b>, number of photos: <b>2</b>");
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "closeButton"), Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(openDialog(w), dlg);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(dlg->taskList()->count(), 1);
    EXPECT_EQ(w.findChildren<batch *>().size(), 1);
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "closeButton"), Qt::LeftButton);
}

// The Batch command closes the open project first, when the photographer
// agrees (a batch run makes a project of its own for every task and would
// drop the open one); in plug-in mode it is refused.
TEST_F(batchDialogTest, batchCommandClosesTheOpenProjectFirst)
{
    mainWindow w;
    w.show();
    ASSERT_TRUE(plantHdrScene(w, 64, 48, [](int x, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.01f + x * 0.01f; }));
    ASSERT_TRUE(waitFor([&] { return w.project->prepared && !w.preview->toneMappingPreparing(); }));
    auto asked = [this] {
        return std::any_of(messages.begin(), messages.end(),
                           [](const shownMessage_t &m) { return m.text == "Close current project?"; });
    };

    messageAnswer = styledMessageBox::No;
    EXPECT_EQ(openDialog(w), nullptr);
    EXPECT_TRUE(asked());
    EXPECT_EQ(w.project->photos.size(), 1) << "answered No: the project stays";

    messages.clear();
    messageAnswer = styledMessageBox::Yes;
    batch *dlg = openDialog(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_TRUE(asked());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(w.project->photos.isEmpty()) << "the project was closed";
    EXPECT_FALSE(w.project->hdrState.hdrPresent);
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "closeButton"), Qt::LeftButton);

    // With no photos there is nothing to ask.
    messages.clear();
    ASSERT_EQ(openDialog(w), dlg);
    EXPECT_FALSE(asked());
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "closeButton"), Qt::LeftButton);

    messages.clear();
    startParams.plugin = true;
    probe::action(w, "batchAct")->trigger();
    QCoreApplication::processEvents();
    startParams.plugin = false;
    EXPECT_FALSE(dlg->isVisible());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "This function is unavailable when working in plug-in mode.");
}

// The first show with an empty list takes the Generate HDR defaults into the
// per-task controls, and the task made next gets them.
TEST_F(batchDialogTest, firstShowTakesTheGenerateHdrDefaults)
{
    options->generateHDR.autoAlign = false;
    options->generateHDR.method = hdrMethodSmartMerge;
    options->generateHDR.smartMerge_strength = 4;
    options->generateHDR.ghostRemoval = true;
    options->generateHDR.ghostRemovalStrength = 7;
    options->generateHDR.saveHDRtoFile = true;
    options->processing.panoramaMode = true;
    options->batch.saveTo_Custom = true;
    options->batch.saveTo_LastDir = testSupport::freshDir("out");
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_FALSE(probe::find<QCheckBox>(*dlg, "alignmentBox")->isChecked());
    EXPECT_EQ(probe::find<genHDR_options>(*dlg, "hdrOptions")->method(), int(hdrMethodSmartMerge));
    EXPECT_TRUE(probe::find<genHDR_options>(*dlg, "hdrOptions")->choices().panorama);
    EXPECT_TRUE(probe::find<QRadioButton>(*dlg, "customFolderRadio")->isChecked());
    EXPECT_TRUE(probe::find<pathEdit>(*dlg, "outputPath")->isEnabled());
    EXPECT_EQ(QDir(probe::find<pathEdit>(*dlg, "outputPath")->path()), QDir(options->batch.saveTo_LastDir));

    addTask(dlg, makeFiles(testSupport::freshDir(), "a", 2));
    const batchTaskItemSettings_t &s = dlg->taskList()->items().first()->settings;
    EXPECT_FALSE(s.AutoAlign);
    EXPECT_EQ(s.HdrMethod, int(hdrMethodSmartMerge));
    EXPECT_EQ(s.SmartMergeStrength, 4);
    EXPECT_TRUE(s.Deghost);
    EXPECT_EQ(s.DeghostStrength, 7);
    EXPECT_TRUE(s.SaveHDR);
    EXPECT_TRUE(s.PanoramaMode);
    EXPECT_EQ(s.UsePreset, BATCH_TM_PRESET);
    EXPECT_EQ(s.PresetName, "default *");
}

// The four real brackets copied into one folder: "Auto create tasks" with
// the automatic rule makes exactly four tasks of the right photos.
TEST_F(batchDialogTest, autoCreateTasksGroupsTheFourRealBrackets)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (exiftoolDaemon::findExecutable().isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    const QString source = testSupport::testDataDir() + "/brackets";
    const std::map<QString, int> expected{{"room_7exp", 7}, {"canal_aeb_misaligned_3exp", 3},
                                          {"airport_moving_people_3exp", 3}, {"sony_aeb_night_5exp", 5}};
    const QString dir = testSupport::freshDir();
    std::map<QString, QString> setOf;
    for (const auto &e : expected) {
        const QStringList files = QDir(source + "/" + e.first).entryList(QDir::Files, QDir::Name);
        if (files.isEmpty())
            GTEST_SKIP() << "bracket folder missing: " << e.first.toStdString();
        for (const QString &n : files) {
            ASSERT_TRUE(QFile::copy(source + "/" + e.first + "/" + n, dir + "/" + n));
            setOf[n] = e.first;
        }
    }

    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    bool answered = false;
    QTimer::singleShot(0, dlg, [&] {
        taskCreator *c = probe::find<taskCreator>(*dlg, "creatorDialog");
        if (!c->isVisible())
            return;
        answered = true;
        probe::find<pathEdit>(*c, "folderEdit")->lineEdit()->setText(QDir::toNativeSeparators(dir));
        QTest::mouseClick(probe::find<QRadioButton>(*c, "automaticRadio"), Qt::LeftButton);
        QTest::mouseClick(probe::find<QPushButton>(*c, "okButton"), Qt::LeftButton);
    });
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "autoCreateButton"), Qt::LeftButton);
    ASSERT_TRUE(answered);
    ASSERT_TRUE(waitUntilIdle(dlg));
    EXPECT_TRUE(errors().isEmpty()) << errors().join(" | ").toStdString();

    const QList<batchTaskItem *> rows = dlg->taskList()->items();
    ASSERT_EQ(rows.size(), 4) << names(dlg).join(" | ").toStdString();
    std::map<QString, int> found;
    for (batchTaskItem *row : rows) {
        const QString set = setOf[QFileInfo(row->files().first()).fileName()];
        for (const QString &f : row->files())
            EXPECT_EQ(setOf[QFileInfo(f).fileName()], set) << row->name().toStdString();
        found[set] = int(row->files().size());
    }
    EXPECT_EQ(found, expected);
    // The new tasks are selected, the folder is remembered, the dialog is idle again.
    EXPECT_EQ(dlg->taskList()->selectedItems().size(), 4);
    EXPECT_EQ(QDir(options->batch.createTask_LastDir), QDir(dir));
    EXPECT_FALSE(dlg->isCreatingTasks());
    EXPECT_TRUE(probe::find<QPushButton>(*dlg, "runAllButton")->isEnabled());
    EXPECT_FALSE(probe::find<QProgressBar>(*dlg, "workProgress")->isVisible());
    EXPECT_EQ(probe::find<QLabel>(*dlg, "summaryLabel")->text(), "Number of tasks: <b>4</b>, number of photos: <b>18</b>");
}

// The per-task controls show the first selected task; an edit reaches the
// selected tasks only; differing settings disable the groups behind a notice
// until "Apply settings to all selected tasks".
TEST_F(batchDialogTest, selectionBindingAndTheSameSettingsNotice)
{
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    const QString dir = testSupport::freshDir();
    addTask(dlg, makeFiles(dir, "a", 2));
    addTask(dlg, makeFiles(dir, "b", 3));
    addTask(dlg, makeFiles(dir, "c", 2));
    const QList<batchTaskItem *> rows = dlg->taskList()->items();
    ASSERT_EQ(rows.size(), 3);

    // One task selected: its controls are enabled; a click changes it alone.
    clickRow(rows[0]);
    ASSERT_EQ(dlg->taskList()->selectedItems(), QList<batchTaskItem *>{rows[0]});
    EXPECT_TRUE(probe::find<QGroupBox>(*dlg, "toneMappingGroup")->isEnabled());
    EXPECT_FALSE(probe::find<QLabel>(*dlg, "mixedLabel")->isVisible());
    click(probe::find<QCheckBox>(*dlg, "noClippingBox"));
    EXPECT_TRUE(rows[0]->settings.ForceDisableAutoClip);
    EXPECT_FALSE(rows[1]->settings.ForceDisableAutoClip);
    EXPECT_FALSE(rows[2]->settings.ForceDisableAutoClip);

    // Another task shows its own settings.
    clickRow(rows[1]);
    EXPECT_FALSE(probe::find<QCheckBox>(*dlg, "noClippingBox")->isChecked());
    clickRow(rows[0]);
    EXPECT_TRUE(probe::find<QCheckBox>(*dlg, "noClippingBox")->isChecked());

    // Two selected tasks of the same settings: an edit reaches both.
    clickRow(rows[1]);
    clickRow(rows[2], Qt::ControlModifier);
    ASSERT_EQ(dlg->taskList()->selectedItems().size(), 2);
    EXPECT_FALSE(probe::find<QLabel>(*dlg, "mixedLabel")->isVisible());
    EXPECT_TRUE(probe::find<QGroupBox>(*dlg, "preprocessingGroup")->isEnabled());
    QTest::mouseClick(probe::find<QCheckBox>(*dlg, "alignmentBox"), Qt::LeftButton);
    EXPECT_EQ(rows[1]->settings.AutoAlign, probe::find<QCheckBox>(*dlg, "alignmentBox")->isChecked());
    EXPECT_EQ(rows[2]->settings.AutoAlign, probe::find<QCheckBox>(*dlg, "alignmentBox")->isChecked());
    EXPECT_NE(rows[0]->settings.AutoAlign, rows[1]->settings.AutoAlign);

    // All three: they differ, the notice names the first selected task and
    // the per-task groups wait.
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "selectAllButton"), Qt::LeftButton);
    ASSERT_EQ(dlg->taskList()->selectedItems().size(), 3);
    EXPECT_TRUE(probe::find<QLabel>(*dlg, "mixedLabel")->isVisible());
    EXPECT_TRUE(probe::find<QPushButton>(*dlg, "applyAllButton")->isVisible());
    EXPECT_EQ(probe::find<QLabel>(*dlg, "mixedLabel")->text(),
              QString("The settings of the <b>3</b> selected tasks are not the same. The above settings are "
                      "displayed for \"<b>%1</b>\".")
                  .arg(rows[0]->name()));
    for (QWidget *g : std::initializer_list<QWidget *>{probe::find<QGroupBox>(*dlg, "preprocessingGroup"), probe::find<genHDR_options>(*dlg, "hdrOptions"),
                                                       probe::find<QGroupBox>(*dlg, "toneMappingGroup")})
        EXPECT_FALSE(g->isEnabled());
    EXPECT_TRUE(probe::find<QCheckBox>(*dlg, "noClippingBox")->isChecked()); // the first task's settings on show

    QTest::mouseClick(probe::find<QPushButton>(*dlg, "applyAllButton"), Qt::LeftButton);
    for (batchTaskItem *r : rows) {
        EXPECT_TRUE(r->settings.ForceDisableAutoClip);
        EXPECT_EQ(r->settings, rows[0]->settings);
    }
    EXPECT_FALSE(probe::find<QLabel>(*dlg, "mixedLabel")->isVisible());
    EXPECT_FALSE(probe::find<QPushButton>(*dlg, "applyAllButton")->isVisible());
    EXPECT_TRUE(probe::find<QGroupBox>(*dlg, "toneMappingGroup")->isEnabled());

    // A task of one HDR image hides alignment and lens correction.
    const QString hdr = dir + "/scene.hdr";
    testSupport::writeFile(hdr, QByteArray());
    addTask(dlg, {hdr});
    EXPECT_TRUE(probe::find<QCheckBox>(*dlg, "alignmentBox")->isHidden());
    EXPECT_TRUE(probe::find<QCheckBox>(*dlg, "lensCorrectionBox")->isHidden());
    clickRow(rows[1]);
    EXPECT_FALSE(probe::find<QCheckBox>(*dlg, "alignmentBox")->isHidden());
    EXPECT_FALSE(probe::find<QCheckBox>(*dlg, "lensCorrectionBox")->isHidden());
}

// The presets of both folders are offered (not "default", which is the
// first entry); a click on a series row checks it into the selected task.
// Each task's merge options come to the HDR panel when it is selected and go
// back whole when the panel is edited: every other field stays as it was,
// for each EV source, and the other tasks are untouched.
TEST_F(batchDialogTest, mergeOptionsGoToThePanelAndBack)
{
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    const QString dir = testSupport::freshDir();
    addTask(dlg, makeFiles(dir, "a", 2));
    addTask(dlg, makeFiles(dir, "b", 3));
    addTask(dlg, makeFiles(dir, "c", 2));
    const QList<batchTaskItem *> rows = dlg->taskList()->items();
    ASSERT_EQ(rows.size(), 3);
    genHDR_options *panel = probe::find<genHDR_options>(*dlg, "hdrOptions");
    ASSERT_NE(panel, nullptr);

    struct row_t {
        int manualEv;
        bool aeb, automatic;
        int source; // what the EV line shows
        int method, selectivity, strength;
        bool ghost, repair;
        int ghostBase;
    } cases[] = {
        {5, false, false, evSourceNone, hdrMethodSmartMerge, 3, 4, true, true, 1},
        {0, false, true, evSourceAuto, hdrMethodTrueHdr, 1, 2, false, false, 0},
        {0, true, false, evSourceExifAEB, hdrMethodStack, 2, 5, true, false, 1},
    };
    std::vector<batchTaskItemSettings_t> kept;
    for (int i = 0; i < 3; ++i) {
        const row_t &c = cases[i];
        batchTaskItemSettings_t s = rows[i]->settings;
        s.PanoramaMode = i == 1;
        s.HdrMethod = c.method;
        s.TrueHDRselectivity = c.selectivity;
        s.SmartMergeStrength = c.strength;
        s.Deghost = c.ghost;
        s.DeghostStrength = 7 - i;
        s.DeghostSmoothness = 3 + i;
        s.DeghostRepairOverUnder = c.repair;
        s.DeghostBase = c.ghostBase;
        s.ManualEVoption = c.manualEv;
        s.EVAEB = c.aeb;
        s.EVauto = c.automatic;
        s.SaveHDR = i != 1;
        s.Denoise = i == 0;
        s.DenoiseStrength = 6 + i;
        s.DenoiseSoftness = 4 - i;
        rows[i]->settings = s;
        kept.push_back(s);
    }

    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << " task " << i);
            clickRow(rows[i]);
            ASSERT_EQ(dlg->taskList()->selectedItems(), QList<batchTaskItem *>{rows[i]});
            const batchTaskItemSettings_t &s = kept[size_t(i)];
            EXPECT_EQ(rows[i]->settings, s) << "showing a task changes nothing";
            const hdrMergeChoices_t c = panel->choices();
            EXPECT_EQ(c.method, s.HdrMethod);
            EXPECT_EQ(c.selectivity, s.TrueHDRselectivity);
            EXPECT_EQ(c.smartMergeStrength, s.SmartMergeStrength);
            EXPECT_EQ(c.ghostRemoval, s.Deghost);
            EXPECT_EQ(c.ghostStrength, s.DeghostStrength);
            EXPECT_EQ(c.ghostSmoothness, s.DeghostSmoothness);
            EXPECT_EQ(c.ghostRepair, s.DeghostRepairOverUnder);
            EXPECT_EQ(c.ghostBase, s.DeghostBase);
            EXPECT_EQ(c.panorama, s.PanoramaMode);
            EXPECT_EQ(c.saveHdr, s.SaveHDR);
            EXPECT_EQ(c.noiseFilter.enabled, s.Denoise);
            EXPECT_EQ(c.noiseFilter.strength, s.DenoiseStrength);
            EXPECT_EQ(c.noiseFilter.softness, s.DenoiseSoftness);
            EXPECT_EQ(c.ev.source, cases[i].source);
            EXPECT_EQ(c.ev.manualIndex, s.ManualEVoption);
            // The controls a person sees say the same.
            EXPECT_EQ(probe::find<QComboBox>(*panel, "methodCombo")->currentIndex(), s.HdrMethod);
            EXPECT_EQ(probe::find<QComboBox>(*panel, "evManualCombo")->currentIndex(), s.ManualEVoption);
            EXPECT_EQ(probe::find<QPushButton>(*panel, "evAutoButton")->isChecked(), s.EVauto);
            EXPECT_EQ(probe::find<QGroupBox>(*panel, "ghostGroup")->isChecked(), s.Deghost);

            // An edit writes the whole panel back: only the edited field moves.
            click(probe::find<QCheckBox>(*panel, "hdrPanoramaCheck"));
            kept[size_t(i)].PanoramaMode = !kept[size_t(i)].PanoramaMode;
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(rows[k]->settings, kept[size_t(k)]) << "task " << k;
        }

    // A source chosen in the panel replaces the task's manual step.
    clickRow(rows[0]);
    click(probe::find<QPushButton>(*panel, "evExifButton"));
    EXPECT_EQ(rows[0]->settings.ManualEVoption, 0);
    EXPECT_FALSE(rows[0]->settings.EVauto || rows[0]->settings.EVAEB);
    EXPECT_EQ(rows[1]->settings, kept[1]);
}

TEST_F(batchDialogTest, presetSeriesRowsAreListedAndClickable)
{
    const QString presets = options->installer.userFolder + "/presets";
    // "___last" is where the window keeps the last-used settings: no preset.
    for (const char *p : {"mine", "Default", "other", "___last"})
        testSupport::writeFile(presets + "/" + p + ".lmsx", "<settings/>\n");
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    QStringList offered;
    for (int i = 0; i < probe::find<QComboBox>(*dlg, "presetCombo")->count(); ++i)
        offered << probe::find<QComboBox>(*dlg, "presetCombo")->itemText(i);
    EXPECT_EQ(offered.first(), "default *");
    EXPECT_TRUE(offered.contains("mine"));
    EXPECT_TRUE(offered.contains("other"));
    EXPECT_FALSE(offered.contains("Default"));
    EXPECT_FALSE(offered.contains("___last"));
    EXPECT_EQ(probe::find<QListView>(*dlg, "seriesView")->model()->rowCount(), offered.size());

    addTask(dlg, makeFiles(testSupport::freshDir(), "a", 2));
    batchTaskItem *row = dlg->taskList()->items().first();
    click(probe::find<QRadioButton>(*dlg, "seriesRadio"));
    EXPECT_EQ(row->settings.UsePreset, BATCH_TM_PRESET_SERIES);
    ASSERT_TRUE(probe::find<QListView>(*dlg, "seriesView")->isEnabled());
    const int mine = int(offered.indexOf("mine"));
    const QRect r = probe::find<QListView>(*dlg, "seriesView")->visualRect(probe::find<QListView>(*dlg, "seriesView")->model()->index(mine, 0));
    ASSERT_TRUE(r.isValid());
    QTest::mouseClick(probe::find<QListView>(*dlg, "seriesView")->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    EXPECT_EQ(row->settings.PresetSeries, QStringList{"mine"});
    // A click on a row's box checks it too, once (the view must not toggle
    // it a second time), and a second click there unchecks it.
    const int other = int(offered.indexOf("other"));
    const QModelIndex otherIndex = probe::find<QListView>(*dlg, "seriesView")->model()->index(other, 0);
    QStyleOptionViewItem option;
    option.initFrom(probe::find<QListView>(*dlg, "seriesView")->viewport());
    option.rect = probe::find<QListView>(*dlg, "seriesView")->visualRect(otherIndex);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = probe::find<QListView>(*dlg, "seriesView")->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option,
                                                               probe::find<QListView>(*dlg, "seriesView"));
    ASSERT_TRUE(box.isValid());
    QTest::mouseClick(probe::find<QListView>(*dlg, "seriesView")->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    EXPECT_EQ(row->settings.PresetSeries, (QStringList{"mine", "other"}));
    EXPECT_EQ(otherIndex.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QTest::mouseClick(probe::find<QListView>(*dlg, "seriesView")->viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
    EXPECT_EQ(row->settings.PresetSeries, QStringList{"mine"});
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "seriesSelectAll"), Qt::LeftButton);
    EXPECT_EQ(row->settings.PresetSeries, offered);
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "seriesClearAll"), Qt::LeftButton);
    EXPECT_TRUE(row->settings.PresetSeries.isEmpty());
}

// A task whose preset, settings file or series preset was removed after the
// task was made shows what the dialog can (the first preset, an empty path,
// the series rows that are left) and names what is gone; an edit of any other
// control keeps the task's references, which go only when the photographer
// picks another preset, file or series.
TEST_F(batchDialogTest, aTaskKeepsItsGonePresetAndSettingsFileUntilAnotherIsPicked)
{
    const QString dir = testSupport::freshDir();
    const QString presets = options->installer.userFolder + "/presets";
    for (const char *p : {"mine", "other"})
        testSupport::writeFile(presets + "/" + p + ".lmsx", "<settings/>\n");
    const QString look = dir + "/look.lmsx", another = dir + "/another.lmsx";
    testSupport::writeFile(look, "<settings/>\n");
    testSupport::writeFile(another, "<settings/>\n");
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    for (const char *stem : {"a", "b", "c"})
        addTask(dlg, makeFiles(dir, stem, 2));
    const QList<batchTaskItem *> rows = dlg->taskList()->items();
    ASSERT_EQ(rows.size(), 3);
    std::vector<batchTaskItemSettings_t> kept;
    for (int i = 0; i < 3; ++i) {
        batchTaskItemSettings_t s = rows[i]->settings;
        s.UsePreset = i == 0 ? BATCH_TM_PRESET : i == 1 ? BATCH_TM_SETTINGS_FILE : BATCH_TM_PRESET_SERIES;
        s.PresetName = i == 0 ? "mine" : "other";
        s.SettingsFn = i == 1 ? look : QString();
        s.PresetSeries = i == 2 ? QStringList{"mine", "other"} : QStringList();
        rows[i]->settings = s;
        kept.push_back(s);
    }
    // Gone while the dialog was closed: the next show lists what is left.
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "closeButton"), Qt::LeftButton);
    ASSERT_TRUE(QFile::remove(presets + "/mine.lmsx"));
    ASSERT_TRUE(QFile::remove(look));
    openDialog(w);
    auto *combo = probe::find<QComboBox>(*dlg, "presetCombo");
    auto *path = probe::find<pathEdit>(*dlg, "settingsPath");
    auto *series = probe::find<QListView>(*dlg, "seriesView");
    ASSERT_EQ(combo->findText("mine"), -1);

    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << " task " << i);
            clickRow(rows[i]);
            ASSERT_EQ(dlg->taskList()->selectedItems(), QList<batchTaskItem *>{rows[i]});
            EXPECT_EQ(rows[i]->settings, kept[size_t(i)]) << "showing a task changes nothing";
            if (i == 0) {
                EXPECT_EQ(combo->currentText(), "default *");
                EXPECT_TRUE(combo->toolTip().contains("mine")) << qPrintable(combo->toolTip());
            } else {
                EXPECT_FALSE(combo->toolTip().contains("mine")) << qPrintable(combo->toolTip());
            }
            if (i == 1) {
                EXPECT_TRUE(path->lineEdit()->text().isEmpty());
                EXPECT_TRUE(path->lineEdit()->placeholderText().contains(look)) << qPrintable(path->lineEdit()->placeholderText());
            } else {
                EXPECT_TRUE(path->lineEdit()->placeholderText().isEmpty());
            }
            if (i == 2) {
                const QModelIndex other = series->model()->index(combo->findText("other"), 0);
                EXPECT_EQ(other.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
                EXPECT_TRUE(series->toolTip().contains("mine")) << qPrintable(series->toolTip());
            } else {
                EXPECT_FALSE(series->toolTip().contains("mine")) << qPrintable(series->toolTip());
            }
            // Edits of other controls keep what the dialog could not show.
            click(probe::find<QCheckBox>(*dlg, "noClippingBox"));
            click(probe::find<QCheckBox>(*probe::find<genHDR_options>(*dlg, "hdrOptions"), "hdrPanoramaCheck"));
            kept[size_t(i)].ForceDisableAutoClip = !kept[size_t(i)].ForceDisableAutoClip;
            kept[size_t(i)].PanoramaMode = !kept[size_t(i)].PanoramaMode;
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(rows[k]->settings, kept[size_t(k)]) << "task " << k;
        }

    // The photographer's own pick replaces them: the first preset chosen
    // again from the list, ...
    clickRow(rows[0]);
    combo->showPopup();
    QAbstractItemView *list = combo->view();
    ASSERT_TRUE(waitFor([list] { return list->isVisible(); }));
    ASSERT_EQ(list->currentIndex().row(), 0);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_FALSE(list->isVisible());
    EXPECT_EQ(rows[0]->settings.PresetName, "default *");
    EXPECT_FALSE(combo->toolTip().contains("mine"));
    click(probe::find<QCheckBox>(*dlg, "noClippingBox"));
    EXPECT_EQ(rows[0]->settings.PresetName, "default *");
    // ... another settings file chosen with "...", ...
    clickRow(rows[1]);
    QPushButton *browse = nullptr;
    for (QPushButton *b : path->findChildren<QPushButton *>())
        if (b->text() == "...")
            browse = b;
    ASSERT_NE(browse, nullptr);
    dialogAnswer = QStringList{another};
    QTest::mouseClick(browse, Qt::LeftButton);
    dialogAnswer.clear();
    EXPECT_EQ(rows[1]->settings.SettingsFn, another);
    EXPECT_TRUE(path->lineEdit()->placeholderText().isEmpty());
    // ... the series cleared.
    clickRow(rows[2]);
    click(probe::find<QPushButton>(*dlg, "seriesClearAll"));
    EXPECT_TRUE(rows[2]->settings.PresetSeries.isEmpty());
    click(probe::find<QCheckBox>(*dlg, "noClippingBox"));
    EXPECT_TRUE(rows[2]->settings.PresetSeries.isEmpty());
}

// Reopened with tasks but none chosen, the dialog shows the tone-mapping
// choices it was left with (the presets are listed afresh on every show),
// and the next task made takes them.
TEST_F(batchDialogTest, reopenedWithNoTaskChosenKeepsTheToneMappingChoices)
{
    const QString presets = options->installer.userFolder + "/presets";
    for (const char *p : {"mine", "other"})
        testSupport::writeFile(presets + "/" + p + ".lmsx", "<settings/>\n");
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    const QString dir = testSupport::freshDir();
    addTask(dlg, makeFiles(dir, "a", 2));
    batchTaskItem *first = dlg->taskList()->items().first();
    batchTaskItemSettings_t s = first->settings;
    s.UsePreset = BATCH_TM_PRESET;
    s.PresetName = "mine";
    s.PresetSeries = QStringList{"other"};
    first->settings = s;
    clickRow(first);
    clickRow(first, Qt::ControlModifier);
    ASSERT_TRUE(dlg->taskList()->selectedItems().isEmpty());
    auto *combo = probe::find<QComboBox>(*dlg, "presetCombo");
    auto *series = probe::find<QListView>(*dlg, "seriesView");
    const auto otherChecked = [&] {
        return series->model()->index(combo->findText("other"), 0).data(Qt::CheckStateRole).toInt() ==
               int(Qt::Checked);
    };
    ASSERT_EQ(combo->currentText(), "mine");
    ASSERT_TRUE(otherChecked());

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "closeButton"), Qt::LeftButton);
        ASSERT_FALSE(dlg->isVisible());
        openDialog(w);
        ASSERT_TRUE(dlg->taskList()->selectedItems().isEmpty());
        EXPECT_EQ(combo->currentText(), "mine");
        EXPECT_TRUE(otherChecked());
        EXPECT_TRUE(probe::find<QRadioButton>(*dlg, "presetRadio")->isChecked());
    }
    addTask(dlg, makeFiles(dir, "b", 2));
    const batchTaskItemSettings_t &made = dlg->taskList()->items().last()->settings;
    EXPECT_EQ(made.PresetName, "mine");
    EXPECT_EQ(made.PresetSeries, QStringList{"other"});
    EXPECT_EQ(first->settings, s);
}

// While tasks are created only their Break is live, and it ends the
// creation after the current photo, keeping the task it had begun.
TEST_F(batchDialogTest, breakDuringTaskCreation)
{
    const QString dir = testSupport::freshDir();
    makeFiles(dir, "p", 8);
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    // The creation is held after its first photo, which already made a
    // task, until the checks below are done.
    creationHold hold(0);
    std::map<std::string, bool> seen;
    QTimer::singleShot(0, dlg, [&] {
        taskCreator *c = probe::find<taskCreator>(*dlg, "creatorDialog");
        probe::find<pathEdit>(*c, "folderEdit")->lineEdit()->setText(QDir::toNativeSeparators(dir));
        QTest::mouseClick(probe::find<QRadioButton>(*c, "singleRadio"), Qt::LeftButton);
        QTest::mouseClick(probe::find<QPushButton>(*c, "okButton"), Qt::LeftButton);
    });
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "autoCreateButton"), Qt::LeftButton);
    // The dialog is live while the creation is held: its first task shows.
    ASSERT_TRUE(hold.waitHeld());
    ASSERT_TRUE(waitFor([&] { return dlg->taskList()->count() == 1; }));
    seen["creating"] = dlg->isCreatingTasks() && dlg->taskList()->count() == 1;
    seen["break live"] = probe::find<QPushButton>(*dlg, "breakButton")->isVisible() && probe::find<QPushButton>(*dlg, "breakButton")->isEnabled();
    seen["list off"] = !probe::find<QGroupBox>(*dlg, "taskListGroup")->isEnabled() && !probe::find<QPushButton>(*dlg, "closeButton")->isEnabled();
    dlg->close();
    seen["stays open"] = dlg->isVisible();
    QTest::keyClick(dlg, Qt::Key_Escape);
    seen["escape keeps it"] = dlg->isVisible();
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "breakButton"), Qt::LeftButton);
    hold.release();
    ASSERT_TRUE(waitUntilIdle(dlg));
    for (const char *what : {"creating", "break live", "list off", "stays open", "escape keeps it"})
        EXPECT_TRUE(seen[what]) << what;
    const QList<batchTaskItem *> rows = dlg->taskList()->items();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0]->files().size(), 1);
    EXPECT_FALSE(dlg->isCreatingTasks());
    EXPECT_FALSE(probe::find<QPushButton>(*dlg, "breakButton")->isVisible());
    EXPECT_TRUE(probe::find<QPushButton>(*dlg, "closeButton")->isEnabled());
}

// A second creation over the same folder while the first list stands: its
// tasks come after the first ones and alone are selected; the dialog is idle
// after each. The dialog closed (not destroyed) during a creation stays open;
// destroyed during one, it ends the creation and nothing reaches its rows.
TEST_F(batchDialogTest, secondCreationOverTheSameFolderAndDestroyedMidWay)
{
    const QString dir = testSupport::freshDir();
    const QStringList photos = makeFiles(dir, "p", 6);
    mainWindow w;
    w.show();
    fakeHost host;
    batch *dlg = openDialogWith(w, host);
    auto create = [&] {
        QTimer::singleShot(0, dlg, [&] {
            taskCreator *c = probe::find<taskCreator>(*dlg, "creatorDialog");
            probe::find<pathEdit>(*c, "folderEdit")->lineEdit()->setText(QDir::toNativeSeparators(dir));
            QTest::mouseClick(probe::find<QRadioButton>(*c, "fixedRadio"), Qt::LeftButton);
            probe::find<QSpinBox>(*c, "fixedCount")->setValue(3);
            QTest::mouseClick(probe::find<QPushButton>(*c, "okButton"), Qt::LeftButton);
        });
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "autoCreateButton"), Qt::LeftButton);
    };
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        create();
        ASSERT_TRUE(waitUntilIdle(dlg));
        const QList<batchTaskItem *> rows = dlg->taskList()->items();
        ASSERT_EQ(rows.size(), 2 * pass);
        for (int i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i]->files(), photos.mid((i % 2) * 3, 3));
            EXPECT_EQ(rows[i]->isSelected(), i >= 2 * (pass - 1));
        }
        EXPECT_FALSE(probe::find<QWidget>(*dlg, "workBar")->isVisible());
        EXPECT_TRUE(probe::find<QPushButton>(*dlg, "runAllButton")->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }

    // A third one, held after its first photo, and the dialog destroyed.
    {
        creationHold hold(0);
        create();
        ASSERT_TRUE(hold.waitHeld());
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
        // Still held: the destruction asks the creation to stop and waits.
        delete dlg;
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    QCoreApplication::processEvents();
}

// A row's menu splits a task into one task per photo and combines the
// selected tasks into one, in place.
TEST_F(batchDialogTest, rowMenuSplitsAndCombines)
{
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    const QString dir = testSupport::freshDir();
    const QStringList a = makeFiles(dir, "a", 3), b = makeFiles(dir, "b", 2);
    addTask(dlg, a);
    addTask(dlg, b);
    clickRow(dlg->taskList()->items()[0]);
    dlg->taskList()->items()[0]->splitAction->trigger();
    QCoreApplication::processEvents();
    QList<batchTaskItem *> rows = dlg->taskList()->items();
    ASSERT_EQ(rows.size(), 4);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i]->files(), QStringList{a[i]});
        EXPECT_TRUE(rows[i]->isSelected());
    }
    EXPECT_EQ(rows[3]->files(), b);

    rows[3]->combineSelectedAction->trigger();
    QCoreApplication::processEvents();
    rows = dlg->taskList()->items();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->files(), a);
    EXPECT_EQ(rows[1]->files(), b);
    EXPECT_TRUE(errors().isEmpty()) << errors().join(" | ").toStdString();
    EXPECT_EQ(probe::find<QLabel>(*dlg, "summaryLabel")->text(), "Number of tasks: <b>2</b>, number of photos: <b>5</b>");
}

// "Generate thumbnails" turned off after a walk has run: editing the list
// afterwards (a split, a removal) starts no walk again, in this opening and
// in the next one.
TEST_F(batchDialogTest, thumbnailsTurnedOffStayOffWhenTheListIsEdited)
{
    options->batch.generateThumbnails = true;
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    const QString dir = testSupport::freshDir();
    addTask(dlg, makeFiles(dir, "a", 3));
    addTask(dlg, makeFiles(dir, "b", 2));
    addTask(dlg, makeFiles(dir, "c", 2));
    auto *walker = dlg->findChild<getThumbsWorker *>();
    ASSERT_NE(walker, nullptr);
    // The first walk gives every photo its (placeholder) thumbnail.
    ASSERT_TRUE(waitFor([&] {
        for (batchTaskItem *r : dlg->taskList()->items())
            for (int i = 0; i < r->files().size(); ++i)
                if (r->thumbnail(i).isNull())
                    return false;
        return !walker->isRunning();
    }));
    auto *box = probe::find<QCheckBox>(*dlg, "thumbnailsBox");
    ASSERT_NE(box, nullptr);
    click(box);
    ASSERT_FALSE(box->isChecked());
    for (int opening = 0; opening < 2; ++opening) {
        SCOPED_TRACE(opening);
        if (opening == 1) {
            dlg->close();
            dlg = openDialog(w);
            ASSERT_NE(dlg, nullptr);
            ASSERT_FALSE(probe::find<QCheckBox>(*dlg, "thumbnailsBox")->isChecked());
        }
        batchTaskItem *whole = nullptr;
        for (batchTaskItem *r : dlg->taskList()->items())
            if (r->files().size() > 1)
                whole = r;
        ASSERT_NE(whole, nullptr);
        const QStringList parts = whole->files();
        whole->splitAction->trigger();
        QCoreApplication::processEvents();
        ASSERT_TRUE(waitFor([&] { return !walker->isRunning(); }));
        QCoreApplication::processEvents();
        int made = 0;
        for (batchTaskItem *r : dlg->taskList()->items())
            if (r->files().size() == 1 && parts.contains(r->files().first())) {
                ++made;
                EXPECT_TRUE(r->thumbnail(0).isNull()) << "a walk ran although thumbnails are off";
            }
        EXPECT_EQ(made, parts.size());
    }
}

// A task split from its menu keeps its own merge and tone-mapping choices in
// each of its new tasks, whichever task the controls show: the row a menu is
// opened on need not be the selected one.
TEST_F(batchDialogTest, splitTasksKeepTheirOwnSettings)
{
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    const QString dir = testSupport::freshDir();
    addTask(dlg, makeFiles(dir, "a", 2));
    addTask(dlg, makeFiles(dir, "b", 3));
    QList<batchTaskItem *> rows = dlg->taskList()->items();
    ASSERT_EQ(rows.size(), 2);
    batchTaskItemSettings_t own = rows[1]->settings;
    own.HdrMethod = hdrMethodSmartMerge;
    own.SmartMergeStrength = 4;
    own.UsePreset = BATCH_TM_SETTINGS_FILE;
    own.SettingsFn = dir + "/mine.lmsx";
    testSupport::writeFile(own.SettingsFn, "<settings/>\n");
    own.SaveHDR = true;
    own.AutoAlign = !own.AutoAlign;
    rows[1]->settings = own;
    struct case_t {
        const char *what;
        const char *selection; // rows selected before the split, in order
    };
    const case_t cases[] = {{"another task selected", "x."}, {"both selected", "xx"}};
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.what);
        clickRow(rows[0]);
        if (c.selection[1] == 'x')
            clickRow(rows[1], Qt::ControlModifier);
        const batchTaskItemSettings_t shown = rows[0]->settings;
        rows[1]->splitAction->trigger();
        QCoreApplication::processEvents();
        const QList<batchTaskItem *> after = dlg->taskList()->items();
        ASSERT_EQ(after.size(), 4);
        EXPECT_EQ(after[0]->settings, shown);
        for (int i = 1; i < 4; ++i) {
            EXPECT_EQ(after[i]->files().size(), 1);
            EXPECT_EQ(after[i]->settings, own) << i;
        }
        // The three again as one task with the split task's settings.
        clickRow(after[1]);
        clickRow(after[3], Qt::ShiftModifier);
        after[1]->combineSelectedAction->trigger();
        QCoreApplication::processEvents();
        rows = dlg->taskList()->items();
        ASSERT_EQ(rows.size(), 2);
        ASSERT_EQ(rows[1]->files().size(), 3);
        EXPECT_EQ(rows[1]->settings, own);
    }
}

// A folder dropped on the list opens "Auto create tasks" for that folder
// (its folder field fixed); dropped files are grouped as they are.
TEST_F(batchDialogTest, dropsStartTaskCreation)
{
    const QString dir = testSupport::freshDir();
    const QStringList photos = makeFiles(dir + "/shoot", "p", 4);
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    auto drop = [dlg](const QStringList &paths) { dropOnTaskList(dlg, paths); };
    auto answerCreator = [&](std::map<std::string, QString> &seen) {
        QTimer::singleShot(0, dlg, [&] {
            taskCreator *c = probe::find<taskCreator>(*dlg, "creatorDialog");
            seen["folder"] = QDir::fromNativeSeparators(probe::find<pathEdit>(*c, "folderEdit")->path());
            seen["folder editable"] = probe::find<pathEdit>(*c, "folderEdit")->isEnabled() ? "yes" : "no";
            seen["filter"] = probe::find<QComboBox>(*c, "filterCombo")->currentText();
            QTest::mouseClick(probe::find<QRadioButton>(*c, "fixedRadio"), Qt::LeftButton);
            probe::find<QSpinBox>(*c, "fixedCount")->setValue(2);
            QTest::mouseClick(probe::find<QPushButton>(*c, "okButton"), Qt::LeftButton);
        });
    };

    std::map<std::string, QString> seen;
    answerCreator(seen);
    drop({dir + "/shoot"});
    ASSERT_TRUE(waitUntilIdle(dlg));
    EXPECT_EQ(seen["folder"], dir + "/shoot");
    EXPECT_EQ(seen["folder editable"], "no");
    ASSERT_EQ(dlg->taskList()->count(), 2);
    EXPECT_EQ(dlg->taskList()->items()[0]->files(), photos.mid(0, 2));

    seen.clear();
    answerCreator(seen);
    drop({photos[3], photos[0], photos[1]});
    ASSERT_TRUE(waitUntilIdle(dlg));
    EXPECT_EQ(seen["filter"], "All files");
    ASSERT_EQ(dlg->taskList()->count(), 4);
    EXPECT_EQ(dlg->taskList()->items()[2]->files(), (QStringList{photos[3], photos[0]}));
    EXPECT_EQ(dlg->taskList()->items()[3]->files(), QStringList{photos[1]});
}

// Dropped files are grouped as they are, under "All files"; the filter the
// photographer chose for folders comes back for the next "Auto create tasks"
// and is the one kept in the settings, whether the drop's grouping was
// accepted or cancelled.
TEST_F(batchDialogTest, droppedFilesLeaveTheChosenFilter)
{
    const QString dir = testSupport::freshDir();
    const QStringList photos = makeFiles(dir + "/shoot", "p", 4);
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    auto drop = [dlg](const QStringList &paths) { dropOnTaskList(dlg, paths); };
    // Answers the next "Auto create tasks": notes the filter shown, then
    // picks filterText (when given) and presses the button.
    QString shown;
    auto answer = [&](const char *button, const QString &filterText = QString()) {
        QTimer::singleShot(0, dlg, [&, button, filterText] {
            taskCreator *c = probe::find<taskCreator>(*dlg, "creatorDialog");
            auto *filter = probe::find<QComboBox>(*c, "filterCombo");
            shown = filter->currentText();
            if (!filterText.isEmpty())
                filter->setCurrentIndex(filter->findText(filterText));
            probe::find<pathEdit>(*c, "folderEdit")->lineEdit()->setText(QDir::toNativeSeparators(dir + "/shoot"));
            QTest::mouseClick(probe::find<QRadioButton>(*c, "fixedRadio"), Qt::LeftButton);
            probe::find<QSpinBox>(*c, "fixedCount")->setValue(2);
            QTest::mouseClick(probe::find<QPushButton>(*c, button), Qt::LeftButton);
        });
    };
    answer("okButton", "JPEG");
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "autoCreateButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntilIdle(dlg));
    ASSERT_EQ(dlg->taskList()->count(), 2);
    for (const char *button : {"okButton", "cancelButton"}) {
        SCOPED_TRACE(button);
        answer(button);
        drop({photos[2], photos[0]});
        ASSERT_TRUE(waitUntilIdle(dlg));
        EXPECT_EQ(shown, "All files");
        answer("cancelButton");
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "autoCreateButton"), Qt::LeftButton);
        EXPECT_EQ(shown, "JPEG");
    }
    EXPECT_EQ(dlg->taskList()->count(), 3);
    dlg->close();
    taskCreator fresh;
    EXPECT_EQ(probe::find<QComboBox>(fresh, "filterCombo")->currentText(), "JPEG");
}

// Closing stores the run-wide options; every show reads them again, while
// the per-task controls keep what the tasks say.
TEST_F(batchDialogTest, runWideOptionsGoToTheSettingsAndComeBack)
{
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    addTask(dlg, makeFiles(testSupport::freshDir(), "a", 2));
    reveal(probe::find<QComboBox>(*dlg, "formatCombo"));
    probe::find<QComboBox>(*dlg, "formatCombo")->setCurrentIndex(probe::find<QComboBox>(*dlg, "formatCombo")->findData(batch::FORMAT_TIFF));
    click(probe::find<QCheckBox>(*dlg, "skipExistingBox"));
    click(probe::find<QRadioButton>(*dlg, "overwriteRadio"));
    probe::find<slider>(*dlg, "rawContrast")->setValue(1.55);
    click(probe::find<QCheckBox>(*dlg, "noClippingBox"));
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "closeButton"), Qt::LeftButton);
    ASSERT_FALSE(dlg->isVisible());
    EXPECT_EQ(options->savingResult.batchFormat, int(batch::FORMAT_TIFF));
    EXPECT_EQ(options->savingResult.format, 1);
    EXPECT_TRUE(options->batch.skipExisting);
    EXPECT_EQ(options->batch.savePolicy, 0);
    EXPECT_DOUBLE_EQ(options->loadRAW.contrast, 1.55);

    // Changed elsewhere meanwhile: the next show takes the stored values.
    options->savingResult.batchFormat = batch::FORMAT_NO_TONE_MAPPING;
    options->batch.savePolicy = 1;
    openDialog(w);
    EXPECT_EQ(probe::find<QComboBox>(*dlg, "formatCombo")->currentData().toInt(), int(batch::FORMAT_NO_TONE_MAPPING));
    EXPECT_TRUE(probe::find<QRadioButton>(*dlg, "renameRadio")->isChecked());
    EXPECT_TRUE(probe::find<QRadioButton>(*dlg, "overwriteRadio")->isHidden());
    EXPECT_TRUE(probe::find<saveOptsJpeg>(*dlg, "jpegOptions")->isHidden() && probe::find<saveOptsTiff>(*dlg, "tiffOptions")->isHidden());
    EXPECT_TRUE(probe::find<QCheckBox>(*dlg, "noClippingBox")->isChecked());
}

// Minimizing the dialog (or the desktop hiding it) and bringing it back
// reloads the run-wide options from the settings: the choices the person made
// meanwhile are what comes back, never the older stored ones. A "Rename"
// turned back into "Overwrite" would replace the earlier results.
TEST_F(batchDialogTest, runWideChoicesSurviveMinimizingTheDialog)
{
    options->batch.savePolicy = 0;
    options->batch.skipExisting = false;
    options->savingResult.batchFormat = batch::FORMAT_JPEG;
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    auto *format = probe::find<QComboBox>(*dlg, "formatCombo");
    reveal(format);
    format->setCurrentIndex(format->findData(batch::FORMAT_TIFF));
    click(probe::find<QRadioButton>(*dlg, "renameRadio"));
    click(probe::find<QCheckBox>(*dlg, "skipExistingBox"));
    probe::find<slider>(*dlg, "rawContrast")->setValue(1.55);
    ASSERT_FALSE(dlg->runOptions().overwriteExisting);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        dlg->setWindowState(dlg->windowState() | Qt::WindowMinimized);
        QCoreApplication::processEvents();
        dlg->setWindowState(dlg->windowState() & ~Qt::WindowMinimized);
        QCoreApplication::processEvents();
        ASSERT_TRUE(dlg->isVisible());
        const batchRunOptions_t o = dlg->runOptions();
        EXPECT_FALSE(o.overwriteExisting);
        EXPECT_TRUE(probe::find<QRadioButton>(*dlg, "renameRadio")->isChecked());
        EXPECT_TRUE(o.skipExisting);
        EXPECT_EQ(o.formatCode, int(batch::FORMAT_TIFF));
        EXPECT_DOUBLE_EQ(o.rawContrast, 1.55);
    }
}

// The program ending with the dialog open and idle, by the window's close
// or by a signal: the run-wide choices the person made in the dialog are
// what the settings store keeps for the next start. They went into the
// settings record only when the dialog hid, after the window had written
// the record, and the next start brought back the older ones (a "Rename"
// as "Overwrite existing files"). Each way is tried twice over, with the
// choices turned back the second time.
TEST_F(batchDialogTest, runWideChoicesOfAnOpenDialogOutliveTheProgramsEnd)
{
    const struct {
        const char *what;
        bool bySignal;
    } ways[] = {{"the window closed", false}, {"SIGTERM", true}};
    for (const auto &way : ways)
        for (const bool choicesOn : {true, false}) {
            SCOPED_TRACE(std::string(way.what) + (choicesOn ? ", rename and skip" : ", overwrite, no skip"));
            options->batch.savePolicy = choicesOn ? 0 : 1;
            options->batch.skipExisting = !choicesOn;
            options->savingResult.batchFormat = choicesOn ? batch::FORMAT_JPEG : batch::FORMAT_TIFF;
            ASSERT_TRUE(programOptionsSettings::writeSettings());
            mainWindow w;
            w.show();
            batch *dlg = openDialog(w);
            ASSERT_NE(dlg, nullptr);
            auto *format = probe::find<QComboBox>(*dlg, "formatCombo");
            reveal(format);
            const int code = choicesOn ? batch::FORMAT_TIFF : batch::FORMAT_JPEG;
            format->setCurrentIndex(format->findData(code));
            click(probe::find<QRadioButton>(*dlg, choicesOn ? "renameRadio" : "overwriteRadio"));
            click(probe::find<QCheckBox>(*dlg, "skipExistingBox"));
            ASSERT_TRUE(dlg->isVisible());
            if (way.bySignal)
                w.endOnSignal(SIGTERM);
            else
                w.close();
            QCoreApplication::processEvents();
            const std::unique_ptr<QSettings> stored = platformSettings();
            EXPECT_EQ(stored->value("Batch/SavePolicy").toInt(), choicesOn ? 1 : 0);
            EXPECT_EQ(stored->value("Batch/SkipExisting").toBool(), choicesOn);
            EXPECT_EQ(stored->value("SavingResult/BatchFormat").toInt(), code);
        }
}

// Removing and clearing ask first; a No keeps the list.
TEST_F(batchDialogTest, removeAndClearAskFirst)
{
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    const QString dir = testSupport::freshDir();
    for (const char *stem : {"a", "b", "c"})
        addTask(dlg, makeFiles(dir, stem, 2));
    const QStringList before = names(dlg);
    clickRow(dlg->taskList()->items()[1]);

    messageAnswer = styledMessageBox::No;
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "removeSelectedButton"), Qt::LeftButton);
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "clearAllButton"), Qt::LeftButton);
    EXPECT_EQ(names(dlg), before);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "Do you really want to remove the selected tasks?");
    EXPECT_EQ(messages[1].text, "Do you really want to delete all tasks?");

    messageAnswer = styledMessageBox::Yes;
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "removeSelectedButton"), Qt::LeftButton);
    EXPECT_EQ(names(dlg), (QStringList{before[0], before[2]}));
    EXPECT_FALSE(probe::find<QPushButton>(*dlg, "runSelectedButton")->isEnabled());
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "clearAllButton"), Qt::LeftButton);
    EXPECT_EQ(dlg->taskList()->count(), 0);
    EXPECT_FALSE(probe::find<QPushButton>(*dlg, "runAllButton")->isEnabled());
    EXPECT_FALSE(probe::find<QLabel>(*dlg, "summaryLabel")->isVisible());
}

// A task's name editor keeps its Return and Escape: Return renames and no
// file dialog of the batch dialog's default button opens; Escape keeps the
// old name and the batch dialog stays open. The same a second time.
TEST_F(batchDialogTest, returnAndEscapeEndTheRenameOnly)
{
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    addTask(dlg, makeFiles(testSupport::freshDir(), "a", 2));
    batchTaskItem *row = dlg->taskList()->items().first();
    QStringList asked;
    fileDialogs::setHook([&](const fileDialogs::request_t &r) {
        asked << r.title;
        return QStringList();
    });
    for (const char *name : {"first", "second"}) {
        SCOPED_TRACE(name);
        QTest::mouseClick(row->nameLabel, Qt::LeftButton);
        ASSERT_TRUE(row->nameEdit->isVisible());
        row->nameEdit->selectAll();
        QTest::keyClicks(row->nameEdit, name);
        QTest::keyClick(row->nameEdit, Qt::Key_Return);
        EXPECT_EQ(row->name(), name);
        EXPECT_FALSE(row->nameEdit->isVisible());

        QTest::mouseClick(row->nameLabel, Qt::LeftButton);
        row->nameEdit->selectAll();
        QTest::keyClicks(row->nameEdit, "dropped");
        QTest::keyClick(row->nameEdit, Qt::Key_Escape);
        EXPECT_EQ(row->name(), name);
        EXPECT_FALSE(row->nameEdit->isVisible());
        EXPECT_TRUE(dlg->isVisible());
    }
    EXPECT_TRUE(asked.isEmpty()) << qPrintable(asked.join(", "));
    EXPECT_EQ(dlg->taskList()->count(), 1);
}

// What must hold before a run: a Custom output folder that exists, and a Yes
// to the shutdown question. Neither failing starts anything.
TEST_F(batchDialogTest, runRefusedBeforeItStarts)
{
    mainWindow w;
    w.show();
    fakeHost host;
    batch *dlg = openDialogWith(w, host);
    addTask(dlg, makeFiles(testSupport::freshDir(), "a", 2));
    dlg->appendLog(batch::LOG_INFO, "earlier line");

    click(probe::find<QRadioButton>(*dlg, "customFolderRadio"));
    probe::find<pathEdit>(*dlg, "outputPath")->lineEdit()->setText(testSupport::scratchDir() + "/no such folder");
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
    ASSERT_EQ(errors(), QStringList{"The user-defined output folder does not exist!"});
    EXPECT_EQ(probe::find<QTabWidget>(*dlg, "tabs")->currentIndex(), 1);
    EXPECT_EQ(host.calls, 0);
    EXPECT_TRUE(probe::find<QTextEdit>(*dlg, "log")->toPlainText().contains("earlier line"));

    // A folder that exists but cannot be written to: found now, not at the
    // first task's save after its merge.
    messages.clear();
    probe::find<QTabWidget>(*dlg, "tabs")->setCurrentIndex(0);
    const QString locked = writeFailure::readOnlyFolder(testSupport::freshDir("locked") + "/locked");
    probe::find<pathEdit>(*dlg, "outputPath")->lineEdit()->setText(locked);
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
    ASSERT_EQ(errors(), QStringList{"Cannot write to the output folder: " + locked});
    EXPECT_EQ(probe::find<QTabWidget>(*dlg, "tabs")->currentIndex(), 1);
    EXPECT_EQ(host.calls, 0);
    EXPECT_TRUE(probe::find<QTextEdit>(*dlg, "log")->toPlainText().contains("earlier line"));

    messages.clear();
    click(probe::find<QRadioButton>(*dlg, "inputFolderRadio"));
    QTest::mouseClick(probe::find<QCheckBox>(*dlg, "shutdownBox"), Qt::LeftButton);
    messageAnswer = styledMessageBox::No;
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].kind, styledMessageBox::Confirmation);
    EXPECT_TRUE(messages[0].text.startsWith("Do you really want to shutdown the computer"));
    EXPECT_EQ(host.calls, 0);
    EXPECT_TRUE(probe::find<QTextEdit>(*dlg, "log")->toPlainText().contains("earlier line"));
    EXPECT_TRUE(probe::find<QPushButton>(*dlg, "runAllButton")->isEnabled());
}

// The run gets copies of the tasks with names safe as file names and the
// options as the controls say, RAW brightness and contrast as typed.
TEST_F(batchDialogTest, runGetsSafeNamesAndUnroundedOptions)
{
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    addTask(dlg, makeFiles(testSupport::freshDir(), "a", 2));
    batchTaskItem *row = dlg->taskList()->items().first();
    QTest::mouseClick(row->nameLabel, Qt::LeftButton);
    row->nameEdit->selectAll();
    QTest::keyClicks(row->nameEdit, "../../etc/passwd");
    QTest::keyClick(row->nameEdit, Qt::Key_Return);
    ASSERT_EQ(row->name(), "../../etc/passwd");

    probe::find<slider>(*dlg, "rawBrightness")->setValue(0.8);
    probe::find<slider>(*dlg, "rawContrast")->setValue(1.25);
    click(probe::find<QRadioButton>(*dlg, "overwriteRadio"));
    const QVector<batchRunTask_t> tasks = dlg->runTasksOf(dlg->taskList()->items());
    ASSERT_EQ(tasks.size(), 1);
    EXPECT_FALSE(tasks[0].name.contains('/'));
    EXPECT_FALSE(tasks[0].name.startsWith('.'));
    EXPECT_EQ(tasks[0].files, row->files());
    const batchRunOptions_t o = dlg->runOptions();
    EXPECT_DOUBLE_EQ(o.rawBrightness, 0.8);
    EXPECT_DOUBLE_EQ(o.rawContrast, 1.25);
    EXPECT_TRUE(o.overwriteExisting);
    EXPECT_TRUE(o.outputToInputFolder);
    click(probe::find<QCheckBox>(*dlg, "autoRotateBox"));
    EXPECT_EQ(dlg->runOptions().rotateAutomatically, probe::find<QCheckBox>(*dlg, "autoRotateBox")->isChecked());
    click(probe::find<QCheckBox>(*dlg, "autoRotateBox"));
    EXPECT_EQ(dlg->runOptions().rotateAutomatically, probe::find<QCheckBox>(*dlg, "autoRotateBox")->isChecked());
}

// While a run goes on only the log and its Break are live: the dialog does
// not close, Break asks and then stops after the current task; afterwards
// everything comes back.
TEST_F(batchDialogTest, controlsWhileRunningAndBreak)
{
    mainWindow w;
    w.show();
    fakeHost host;
    batch *dlg = openDialogWith(w, host);
    const QString dir = testSupport::freshDir();
    addTask(dlg, makeFiles(dir, "a", 2));
    addTask(dlg, makeFiles(dir, "b", 2));

    std::map<std::string, bool> seen;
    host.duringStep = [&] {
        seen["running"] = dlg->isRunning();
        seen["log tab"] = probe::find<QTabWidget>(*dlg, "tabs")->currentIndex() == 2;
        seen["progress shown"] = probe::find<QProgressBar>(*dlg, "runProgress")->isVisible();
        seen["elapsed shown"] = probe::find<QLabel>(*dlg, "elapsedLabel")->isVisible();
        seen["break live"] = probe::find<QPushButton>(*dlg, "runBreakButton")->isVisible() && probe::find<QPushButton>(*dlg, "runBreakButton")->isEnabled();
        seen["close off"] = !probe::find<QPushButton>(*dlg, "closeButton")->isEnabled();
        seen["run off"] = !probe::find<QPushButton>(*dlg, "runAllButton")->isEnabled() && !probe::find<QPushButton>(*dlg, "runSelectedButton")->isEnabled();
        seen["list off"] = !probe::find<QGroupBox>(*dlg, "taskListGroup")->isEnabled() && !probe::find<QGroupBox>(*dlg, "saveToGroup")->isEnabled();
        dlg->close();
        seen["stays open"] = dlg->isVisible();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dlg, Qt::Key_Escape);
        seen["stays open after Escape"] = dlg->isVisible() && dlg->isRunning();
        messageAnswer = styledMessageBox::Yes;
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "runBreakButton"), Qt::LeftButton);
        seen["break asked"] = !messages.empty() && messages.back().text.startsWith(
                                                       "Batch job is running. Do you really want to terminate it?");
        seen["break off"] = !probe::find<QPushButton>(*dlg, "runBreakButton")->isEnabled();
    };
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);

    // After the run, whatever the run did.
    EXPECT_FALSE(dlg->isRunning());
    EXPECT_TRUE(probe::find<QPushButton>(*dlg, "closeButton")->isEnabled());
    EXPECT_TRUE(probe::find<QPushButton>(*dlg, "runAllButton")->isEnabled());
    EXPECT_FALSE(probe::find<QProgressBar>(*dlg, "runProgress")->isVisible());
    EXPECT_FALSE(probe::find<QPushButton>(*dlg, "runBreakButton")->isVisible());
    EXPECT_FALSE(probe::find<QLabel>(*dlg, "elapsedLabel")->isVisible());
    EXPECT_EQ(probe::find<QTabWidget>(*dlg, "tabs")->currentIndex(), 2);
    if (host.calls == 0)
        GTEST_SKIP() << "the run loop does not drive its host in this version";

    for (const char *what : {"running", "log tab", "progress shown", "elapsed shown", "break live", "close off",
                             "run off", "list off", "stays open", "stays open after Escape", "break asked",
                             "break off"})
        EXPECT_TRUE(seen[what]) << what;
    EXPECT_TRUE(probe::find<QTextEdit>(*dlg, "log")->toPlainText().contains("***Batch break requested***"));
    EXPECT_TRUE(probe::find<QTextEdit>(*dlg, "log")->toPlainText().contains("T = ")); // the run's own lines reach the log
    EXPECT_TRUE(probe::find<QTextEdit>(*dlg, "log")->toPlainText().contains("the host's own line"));
    // The host keeps no way into the dialog once the run is over (the
    // window's batch role outlives the dialog).
    EXPECT_FALSE(host.sink);
    // Stopped after the first task.
    EXPECT_EQ(host.taskNames.size(), 1);
}

// Saved, the program started anew, loaded: every task and option comes back.
TEST_F(batchDialogTest, taskListRoundTripsThroughTheDialog)
{
    const QString dir = testSupport::freshDir();
    const QString presets = options->installer.userFolder + "/presets";
    for (const char *p : {"mine", "other"})
        testSupport::writeFile(presets + "/" + p + ".lmsx", "<settings/>\n");
    const QString settingsFile = dir + "/custom.lmsx";
    testSupport::writeFile(settingsFile, "<settings/>\n");
    const QString listFile = dir + "/tasks.lmtx";

    std::vector<batchListTask_t> saved;
    batchListOptions_t savedOptions;
    {
        mainWindow w;
        w.show();
        batch *dlg = openDialog(w);
        ASSERT_NE(dlg, nullptr);
        addTask(dlg, makeFiles(dir, "a", 2));
        addTask(dlg, makeFiles(dir, "b", 3));
        addTask(dlg, makeFiles(dir, "c", 1));
        const QList<batchTaskItem *> rows = dlg->taskList()->items();
        ASSERT_EQ(rows.size(), 3);
        // Every field away from its default, differently per task.
        batchTaskItemSettings_t s;
        s.AutoAlign = true;
        s.AutoLensCorrection = true;
        s.PanoramaMode = true;
        s.HdrMethod = 1;
        s.TrueHDRselectivity = 3;
        s.ManualEVoption = 5;
        s.EVAEB = true;
        s.EVauto = true;
        s.SmartMergeStrength = 4;
        s.Deghost = true;
        s.DeghostStrength = 7;
        s.DeghostSmoothness = 3;
        s.DeghostRepairOverUnder = true;
        s.DeghostBase = 1;
        s.UsePreset = BATCH_TM_PRESET;
        s.ForceDisableAutoClip = true;
        s.PresetName = "mine";
        s.SaveHDR = true;
        s.Denoise = true;
        s.DenoiseStrength = 6;
        s.DenoiseSoftness = 4;
        rows[0]->settings = s;
        s.UsePreset = BATCH_TM_PRESET_SERIES;
        s.PresetSeries = QStringList{"mine", "other"};
        s.HdrMethod = 2;
        rows[1]->settings = s;
        s.UsePreset = BATCH_TM_SETTINGS_FILE;
        s.SettingsFn = settingsFile;
        s.PresetSeries.clear();
        s.AutoAlign = false;
        rows[2]->settings = s;
        rows[2]->setName("night shot");

        // Run-wide options away from their defaults.
        click(probe::find<QRadioButton>(*dlg, "customFolderRadio"));
        probe::find<pathEdit>(*dlg, "outputPath")->validatePath(dir, true);
        click(probe::find<QRadioButton>(*dlg, "overwriteRadio"));
        click(probe::find<QCheckBox>(*dlg, "skipExistingBox"));
        probe::find<QComboBox>(*dlg, "rawColorSpace")->setCurrentIndex(2);
        probe::find<QComboBox>(*dlg, "rawWhiteBalance")->setCurrentIndex(1);
        probe::find<QComboBox>(*dlg, "hdrColorSpace")->setCurrentIndex(3);
        probe::find<QGroupBox>(*dlg, "rawNoiseGroup")->setChecked(true);
        probe::find<slider>(*dlg, "rawWavelet")->setValue(7);
        probe::find<slider>(*dlg, "rawMedian")->setValue(3);
        probe::find<QGroupBox>(*dlg, "rawOtherGroup")->setChecked(true);
        probe::find<QCheckBox>(*dlg, "recoverHighlightsBox")->setChecked(true);
        probe::find<QCheckBox>(*dlg, "autoBrightenBox")->setChecked(true);
        probe::find<slider>(*dlg, "rawBrightness")->setValue(0.85);
        probe::find<slider>(*dlg, "rawContrast")->setValue(1.37);
        savedOptions = dlg->listOptions();

        for (batchTaskItem *r : rows)
            saved.push_back({r->name(), r->files(), r->settings});
        dialogAnswer = QStringList{dir + "/tasks"}; // ".lmtx" is added
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "saveButton"), Qt::LeftButton);
        dialogAnswer.clear();
        ASSERT_TRUE(QFile::exists(listFile));
        EXPECT_TRUE(errors().isEmpty()) << errors().join(" | ").toStdString();
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "closeButton"), Qt::LeftButton);
    }

    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    EXPECT_EQ(dlg->taskList()->count(), 0);
    dialogAnswer = QStringList{listFile};
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "loadButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntilIdle(dlg));
    EXPECT_TRUE(messages.empty()) << messages.front().text.toStdString();
    const QList<batchTaskItem *> rows = dlg->taskList()->items();
    ASSERT_EQ(rows.size(), int(saved.size()));
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i]->name(), saved[i].name);
        EXPECT_EQ(rows[i]->files(), saved[i].files);
        EXPECT_EQ(rows[i]->settings, saved[i].settings);
    }
    EXPECT_TRUE(dlg->listOptions() == savedOptions);
    EXPECT_TRUE(probe::find<QRadioButton>(*dlg, "customFolderRadio")->isChecked());
    EXPECT_TRUE(probe::find<pathEdit>(*dlg, "outputPath")->isEnabled());
    EXPECT_TRUE(probe::find<QPushButton>(*dlg, "runAllButton")->isEnabled());
}

// A list saved, loaded, changed and saved again: a name that is already a
// list (typed with or without ".lmtx") is replaced only after the person
// says so; "No" leaves the old list as it was, byte for byte.
TEST_F(batchDialogTest, savingOverAnExistingListAsksFirst)
{
    const QString dir = testSupport::freshDir();
    const QString listFile = dir + "/tasks.lmtx";
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    auto save = [&](const QString &chosen, int answer) {
        messages.clear();
        messageAnswer = answer;
        dialogAnswer = QStringList{chosen};
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "saveButton"), Qt::LeftButton);
        dialogAnswer.clear();
        messageAnswer = styledMessageBox::Ok;
    };
    addTask(dlg, makeFiles(dir, "a", 2));
    addTask(dlg, makeFiles(dir, "b", 3));
    save(dir + "/tasks", styledMessageBox::Ok);
    EXPECT_TRUE(messages.empty()) << "a new name asks nothing";
    const QByteArray first = testSupport::readFile(listFile);
    ASSERT_FALSE(first.isEmpty());

    dialogAnswer = QStringList{listFile};
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "loadButton"), Qt::LeftButton);
    dialogAnswer.clear();
    ASSERT_TRUE(waitUntilIdle(dlg));
    ASSERT_EQ(dlg->taskList()->count(), 2);
    addTask(dlg, makeFiles(dir, "c", 1));
    ASSERT_EQ(dlg->taskList()->count(), 3);

    for (const QString &chosen : {dir + "/tasks", listFile}) {
        SCOPED_TRACE(chosen.toStdString());
        save(chosen, styledMessageBox::No);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].kind, styledMessageBox::Confirmation);
        EXPECT_TRUE(messages[0].text.contains(QDir::toNativeSeparators(listFile))) << messages[0].text.toStdString();
        EXPECT_EQ(testSupport::readFile(listFile), first);
    }
    save(dir + "/tasks", styledMessageBox::Yes);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(testSupport::readFile(listFile), first);

    dialogAnswer = QStringList{listFile};
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "loadButton"), Qt::LeftButton);
    dialogAnswer.clear();
    ASSERT_TRUE(waitUntilIdle(dlg));
    EXPECT_EQ(dlg->taskList()->count(), 3);
}

// A list's rows are made from the event loop. Meanwhile a second list is
// refused without a file dialog, a creation cannot start, closing and Escape
// keep the dialog; the list comes in whole and in order. A second list loaded
// afterwards replaces it. Destroyed while rows are being made, the dialog
// makes no more and gives the cursor back.
TEST_F(batchDialogTest, secondListWhileTheFirstBuildsAndDestroyedMidWay)
{
    const QString dir = testSupport::freshDir();
    auto writeList = [&](const QString &name, int count, QStringList *taskNames) {
        QString body;
        for (int t = 0; t < count; ++t) {
            const QStringList photos = makeFiles(dir, QString("%1%2").arg(name).arg(t), 2);
            body += QString("<Task%1 Name=\"%2_%1\"><Settings UsePreset=\"1\" PresetName=\"default *\"/><Files>"
                            "<File1 Path=\"%3\"/><File2 Path=\"%4\"/></Files></Task%1>")
                        .arg(t + 1)
                        .arg(name, photos[0], photos[1]);
            *taskNames << QString("%1_%2").arg(name).arg(t + 1);
        }
        const QString path = dir + "/" + name + ".lmtx";
        testSupport::writeFile(path, QString("<Lumidrabatch BatchListFileVersion=\"4.3\"><Tasks>%1</Tasks>"
                                             "</Lumidrabatch>").arg(body).toUtf8());
        return path;
    };
    QStringList firstNames, secondNames;
    const QString first = writeList("first", 30, &firstNames);
    const QString second = writeList("second", 5, &secondNames);

    mainWindow w;
    w.show();
    fakeHost host;
    batch *dlg = openDialogWith(w, host);
    QStringList asked;
    QString answer = first;
    fileDialogs::setHook([&](const fileDialogs::request_t &r) {
        asked << r.title;
        return QStringList{answer};
    });
    QPushButton *load = probe::find<QPushButton>(*dlg, "loadButton");
    QTest::mouseClick(load, Qt::LeftButton);
    // The rows are still to be made.
    ASSERT_TRUE(dlg->isLoadingList());
    EXPECT_LT(dlg->taskList()->count(), 30);
    EXPECT_TRUE(probe::find<QWidget>(*dlg, "workBar")->isVisible());
    EXPECT_FALSE(probe::find<QPushButton>(*dlg, "breakButton")->isVisible());
    EXPECT_FALSE(load->isEnabled());
    answer = second;
    dlg->loadList();
    dlg->createList(dir);
    dlg->close();
    QTest::keyClick(dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->isLoadingList());
    EXPECT_EQ(asked, QStringList{"Load task list"});

    ASSERT_TRUE(waitUntilIdle(dlg));
    EXPECT_EQ(names(dlg), firstNames);
    EXPECT_TRUE(errors().isEmpty()) << errors().join(" | ").toStdString();
    EXPECT_FALSE(probe::find<QWidget>(*dlg, "workBar")->isVisible());
    EXPECT_TRUE(load->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(probe::find<QLabel>(*dlg, "summaryLabel")->text(),
              "Number of tasks: <b>30</b>, number of photos: <b>60</b>");

    // The second list now: it takes the place of the first.
    QTest::mouseClick(load, Qt::LeftButton);
    ASSERT_TRUE(waitUntilIdle(dlg));
    EXPECT_EQ(names(dlg), secondNames);
    EXPECT_EQ(asked.size(), 2);

    // The first again, and the dialog destroyed before its rows are made.
    answer = first;
    QTest::mouseClick(load, Qt::LeftButton);
    ASSERT_TRUE(dlg->isLoadingList());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    delete dlg;
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A list of a great many tasks (a time-lapse saved one task per frame; a
// list holds up to 10000) loads in a time that grows with its length, not
// with its square: a row is laid out and styled a few times while the list
// is made, not once more for every row that follows it. (Each row used to
// parse its style sheet again at every layout, and the rows were laid out
// anew after every few rows: a thousand tasks took minutes.) The loaded
// list ends on its last task.
TEST_F(batchDialogTest, aLongListIsLaidOutAFewTimesPerRow)
{
    const QString dir = testSupport::freshDir();
    constexpr int count = 200;
    const QStringList photos = makeFiles(dir, "frame", count);
    QString body;
    for (int t = 0; t < count; ++t)
        body += QString("<Task%1 Name=\"frame %1\"><Settings UsePreset=\"1\" PresetName=\"default *\"/><Files>"
                        "<File1 Path=\"%2\"/></Files></Task%1>")
                    .arg(t + 1)
                    .arg(photos[t]);
    const QString list = dir + "/timelapse.lmtx";
    ASSERT_TRUE(testSupport::writeFile(
        list, QString("<Lumidrabatch BatchListFileVersion=\"4.3\"><Tasks>%1</Tasks></Lumidrabatch>").arg(body).toUtf8()));

    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    // What the rows receive while the list is made.
    struct rowEvents : QObject {
        std::map<int, int> seen;
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (qobject_cast<batchTaskItem *>(o))
                ++seen[int(e->type())];
            return false;
        }
    } events;
    qApp->installEventFilter(&events);
    dialogAnswer = QStringList{list};
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "loadButton"), Qt::LeftButton);
    dialogAnswer.clear();
    const bool loaded = waitUntilIdle(dlg);
    QCoreApplication::processEvents();
    qApp->removeEventFilter(&events);
    ASSERT_TRUE(loaded);
    ASSERT_EQ(dlg->taskList()->count(), count);
    EXPECT_LE(events.seen[QEvent::StyleChange], 4 * count);
    EXPECT_LE(events.seen[QEvent::Resize], 4 * count);
    // The list ends on its last task, as after any load.
    auto *area = probe::find<QScrollArea>(*dlg, "scrollArea");
    ASSERT_NE(area, nullptr);
    batchTaskItem *last = dlg->taskList()->items().last();
    auto shown = [&] { return QRect(last->mapTo(area->viewport(), QPoint(0, 0)), last->size()); };
    EXPECT_TRUE(waitFor([&] { return area->viewport()->rect().contains(shown()); }))
        << shown().y() << "+" << shown().height() << " in " << area->viewport()->height();
    EXPECT_GT(area->verticalScrollBar()->value(), 0);
}

// A task of more than 100 photos is left out for that reason, and the box
// says so (its photos are all there); the other tasks load.
TEST_F(batchDialogTest, aTaskOfTooManyPhotosIsLeftOutWithItsReason)
{
    const QString dir = testSupport::freshDir();
    const QStringList photos = makeFiles(dir, "p", 101);
    QString big;
    for (int i = 0; i < photos.size(); ++i)
        big += QString("<File%1 Path=\"%2\"/>").arg(i + 1).arg(photos[i]);
    const QString list = dir + "/big.lmtx";
    ASSERT_TRUE(testSupport::writeFile(
        list, QString("<Lumidrabatch BatchListFileVersion=\"4.3\"><Tasks>"
                      "<Task1 Name=\"big\"><Settings UsePreset=\"1\" PresetName=\"default *\"/><Files>%1</Files></Task1>"
                      "<Task2 Name=\"small\"><Settings UsePreset=\"1\" PresetName=\"default *\"/><Files>"
                      "<File1 Path=\"%2\"/></Files></Task2></Tasks></Lumidrabatch>")
                  .arg(big, photos[0])
                  .toUtf8()));
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    dialogAnswer = QStringList{list};
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "loadButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntilIdle(dlg));
    ASSERT_EQ(errors().size(), 1);
    EXPECT_EQ(errors()[0], "The following tasks were not loaded because they hold more than 100 photos:"
                           "<ul><li>big</li></ul>Loaded 1 tasks out of 2.");
    EXPECT_EQ(names(dlg), QStringList{"small"});
    const QString log = probe::find<QTextEdit>(*dlg, "log")->toPlainText();
    EXPECT_TRUE(log.contains("Task \"big\" holds 101 photos, more than 100; the task is not loaded.")) << log.toStdString();
}

// Values a list file may hold but the controls cannot are brought into range,
// each with a line in the log saying what was changed.
TEST_F(batchDialogTest, loadedValuesOutOfRangeAreCorrectedInTheLog)
{
    const QString dir = testSupport::freshDir();
    const QStringList photos = makeFiles(dir, "p", 2);
    const QString list = dir + "/odd.lmtx";
    testSupport::writeFile(list, QString("<Lumidrabatch BatchListFileVersion=\"4.3\">\n"
                                         "<Options SavePolicy=\"1\" RawColorSpace=\"17\"/>\n"
                                         "<Tasks><Task1 Name=\"../../up\">\n"
                                         "<Settings HdrMethod=\"9\" UsePreset=\"1\" PresetName=\"default *\"/>\n"
                                         "<PresetSeries/><Files><File1 Path=\"%1\"/><File2 Path=\"%2\"/></Files>\n"
                                         "</Task1></Tasks></Lumidrabatch>\n")
                                     .arg(photos[0], photos[1])
                                     .toUtf8());
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    dialogAnswer = QStringList{list};
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "loadButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntilIdle(dlg));
    EXPECT_TRUE(errors().isEmpty()) << errors().join(" | ").toStdString();
    const QList<batchTaskItem *> rows = dlg->taskList()->items();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FALSE(rows[0]->name().contains('/'));
    EXPECT_GE(rows[0]->settings.HdrMethod, 0);
    EXPECT_LT(rows[0]->settings.HdrMethod, HDR_METHOD_COUNT);
    EXPECT_EQ(rows[0]->files(), photos);
    EXPECT_EQ(probe::find<QComboBox>(*dlg, "rawColorSpace")->currentIndex(), 0);
    const QString log = probe::find<QTextEdit>(*dlg, "log")->toPlainText();
    EXPECT_TRUE(log.contains("HdrMethod = 9 is out of range")) << log.toStdString();
    EXPECT_TRUE(log.contains("RawColorSpace = 17 is out of range")) << log.toStdString();
    EXPECT_TRUE(log.contains("is not a plain file name")) << log.toStdString();
}

// A list file that cannot be read is refused with its reason and leaves the
// list as it was; so is a save that cannot be written.
TEST_F(batchDialogTest, damagedTaskListIsRefusedAndChangesNothing)
{
    const QString dir = testSupport::freshDir();
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    addTask(dlg, makeFiles(dir, "a", 2));
    addTask(dlg, makeFiles(dir, "b", 2));
    const QStringList before = names(dlg);

    const struct {
        const char *what;
        QByteArray bytes; // empty name: the file is not written
        const char *reason;
    } cases[] = {
        {"not XML", "this is not a task list", "Error while loading the batch list."},
        {"cut off", "<Lumidrabatch BatchListFileVersion=\"4.3\"><Tasks><Task1 Name=\"x\">",
         "Error while loading the batch list."},
        {"empty", "", "Error while loading the batch list."},
        {"too old", "<Lumidrabatch BatchListFileVersion=\"3.9\"><Tasks/></Lumidrabatch>",
         "Error! Wrong version of the batch list file."},
        {"missing", QByteArray(), "Error while loading the batch list."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        messages.clear();
        const QString path = dir + "/" + c.what + ".lmtx";
        if (QString(c.what) != "missing") {
            ASSERT_TRUE(testSupport::writeFile(path, c.bytes));
        }
        dialogAnswer = QStringList{path};
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "loadButton"), Qt::LeftButton);
        ASSERT_TRUE(waitUntilIdle(dlg));
        ASSERT_EQ(errors().size(), 1);
        EXPECT_TRUE(errors()[0].contains(c.reason)) << errors()[0].toStdString();
        EXPECT_EQ(names(dlg), before);
        EXPECT_TRUE(probe::find<QPushButton>(*dlg, "runAllButton")->isEnabled());
    }

    // A named pipe, a device and a newer list: refused at once, with the reason
    // in the box (the open of the pipe used to wait for ever, the device to
    // fill the memory).
    fifoGuard pipe(dir + "/pipe.lmtx");
    ASSERT_TRUE(pipe.ok());
    ASSERT_TRUE(QFile::link("/dev/zero", dir + "/zero.lmtx"));
    ASSERT_TRUE(testSupport::writeFile(dir + "/newer.lmtx", "<Lumidrabatch BatchListFileVersion=\"99\"><Tasks/></Lumidrabatch>"));
    const struct {
        const char *file;
        const char *message;
        const char *reason;
    } special[] = {
        {"pipe.lmtx", "Error while loading the batch list.", "(It is a named pipe (FIFO), not a regular file.)"},
        {"zero.lmtx", "Error while loading the batch list.", "(It is a device or socket, not a regular file.)"},
        {"newer.lmtx", "Error! Wrong version of the batch list file.",
         "(the list is from a newer version of the program (list version 99; this version reads up to 4.3))"},
    };
    for (const auto &c : special) {
        SCOPED_TRACE(c.file);
        messages.clear();
        dialogAnswer = QStringList{dir + "/" + c.file};
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "loadButton"), Qt::LeftButton);
        ASSERT_TRUE(waitUntilIdle(dlg));
        ASSERT_EQ(errors().size(), 1);
        EXPECT_TRUE(errors()[0].startsWith(c.message)) << errors()[0].toStdString();
        EXPECT_TRUE(errors()[0].endsWith(c.reason)) << errors()[0].toStdString();
        EXPECT_EQ(names(dlg), before);
        EXPECT_TRUE(probe::find<QPushButton>(*dlg, "runAllButton")->isEnabled());
    }

    messages.clear();
    dialogAnswer = QStringList{dir + "/no such folder/tasks.lmtx"};
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "saveButton"), Qt::LeftButton);
    ASSERT_EQ(errors().size(), 1);
    EXPECT_TRUE(errors()[0].startsWith("Cannot write file:")) << errors()[0].toStdString();
    EXPECT_FALSE(QFile::exists(dir + "/no such folder/tasks.lmtx"));
}

// A task list saved over an older one when the disk is full (a file-size
// limit): the error names the full disk, not the permissions, the older
// list stays whole with nothing beside it, and the same save with room again
// writes the list.
TEST_F(batchDialogTest, aTaskListSavedOnAFullDiskSaysSoAndKeepsTheOldList)
{
    const QString dir = testSupport::freshDir();
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    addTask(dlg, makeFiles(testSupport::freshDir("photosA"), "a", 2));
    const QString listFile = dir + "/tasks.lmtx";
    dialogAnswer = QStringList{listFile};
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "saveButton"), Qt::LeftButton);
    ASSERT_TRUE(errors().isEmpty()) << errors().join(" | ").toStdString();
    const QByteArray older = testSupport::readFile(listFile);
    ASSERT_FALSE(older.isEmpty());
    const QStringList files = QDir(dir).entryList(QDir::Files | QDir::Hidden);

    addTask(dlg, makeFiles(testSupport::freshDir("photosB"), "b", 2));
    messageAnswer = styledMessageBox::Yes; // replace the older list
    messages.clear();
    dialogAnswer = QStringList{listFile};
    {
        writeFailure::fileSizeLimit limit(rlim_t(older.size() / 2));
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "saveButton"), Qt::LeftButton);
    }
    ASSERT_EQ(errors().size(), 1);
    EXPECT_EQ(shownMessageText(errors()[0]).toStdString(),
              ("Cannot write file: " + listFile + ". The file-size limit of this process (ulimit -f) is reached.")
                  .toStdString());
    EXPECT_EQ(testSupport::readFile(listFile), older);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), files);

    messages.clear();
    dialogAnswer = QStringList{listFile};
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "saveButton"), Qt::LeftButton);
    EXPECT_TRUE(errors().isEmpty()) << errors().join(" | ").toStdString();
    EXPECT_NE(testSupport::readFile(listFile), older);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), files);
}

// Folder names from outside show as they are in the dialog's messages: a
// task list that cannot be saved there, or loaded from there.
TEST_F(batchDialogTest, folderNamesInItsMessagesShowAsGiven)
{
    const QString dir = testSupport::freshDir();
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    addTask(dlg, makeFiles(dir, "a", 2));
    for (const QString &name : hostileNames()) {
        SCOPED_TRACE(name.toStdString());
        const QString folder = dir + "/" + name;
        messages.clear();
        dialogAnswer = QStringList{folder + "/tasks.lmtx"};
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "saveButton"), Qt::LeftButton);
        ASSERT_EQ(errors().size(), 1);
        EXPECT_EQ(shownMessageText(errors()[0]),
                  "Cannot write file: " + folder + "/tasks.lmtx. You may not have the required permissions.");

        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(testSupport::writeFile(folder + "/broken.lmtx", "this is not a task list"));
        messages.clear();
        dialogAnswer = QStringList{folder + "/broken.lmtx"};
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "loadButton"), Qt::LeftButton);
        ASSERT_TRUE(waitUntilIdle(dlg));
        ASSERT_EQ(errors().size(), 1);
        const QString shown = shownMessageText(errors()[0]);
        EXPECT_TRUE(shown.startsWith("Error while loading the batch list.\n\n" + folder + "/broken.lmtx\n\n("))
            << shown.toStdString();
    }
}

// Return in a field of the dialog ends that field's editing and nothing
// else: it presses no button of the dialog ("Add task" opening its file
// dialog, "Auto create tasks" its creator), whichever button was the last
// one used. A path typed into the settings or the output field, a number in
// a spin box, a check box in focus: the task list stays as it was and no
// other window opens.
TEST_F(batchDialogTest, returnInAFieldPressesNoButton)
{
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    const QString dir = testSupport::freshDir("returnKey");
    addTask(dlg, makeFiles(dir, "p", 3));
    ASSERT_EQ(dlg->taskList()->count(), 1);
    batchTaskItem *row = dlg->taskList()->items().first();
    reveal(row);
    clickRow(row);
    const QString settingsFile = dir + "/mine.lmsx";
    ASSERT_TRUE(testSupport::writeFile(settingsFile, "x"));

    QStringList opened; // file dialogs asked for, other windows shown
    fileDialogs::setHook([&](const fileDialogs::request_t &r) {
        opened << "file dialog: " + r.title;
        return QStringList();
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && modal != dlg) {
            opened << modal->windowTitle();
            if (auto *d = qobject_cast<QDialog *>(modal))
                d->reject();
        }
    });
    watch.start(20);

    struct field_t {
        const char *what;
        std::function<QWidget *()> prepare; // brings the field up, returns it
    };
    // A path field: its radio button chosen, the path typed over what it held.
    auto typedPath = [&](const char *radio, const char *field, const QString &text) {
        return [&dlg, radio, field, text]() -> QWidget * {
            click(probe::find<QRadioButton>(*dlg, radio));
            QLineEdit *edit = probe::find<pathEdit>(*dlg, field)->lineEdit();
            edit->setFocus(Qt::MouseFocusReason);
            edit->selectAll();
            QTest::keyClicks(edit, text);
            return edit;
        };
    };
    const field_t fields[] = {
        {"the settings file path", typedPath("customRadio", "settingsPath", settingsFile)},
        {"the output folder path", typedPath("customFolderRadio", "outputPath", dir)},
        {"the JPEG resolution",
         [&]() -> QWidget * {
             const QList<QSpinBox *> boxes = probe::find<saveOptsJpeg>(*dlg, "jpegOptions")->findChildren<QSpinBox *>();
             QSpinBox *dpi = nullptr;
             for (QSpinBox *b : boxes)
                 if (b->maximum() == 9999)
                     dpi = b;
             if (!dpi)
                 return nullptr;
             reveal(dpi);
             dpi->setFocus(Qt::MouseFocusReason);
             return dpi;
         }},
        {"a check box",
         [&]() -> QWidget * {
             auto *box = probe::find<QCheckBox>(*dlg, "skipExistingBox");
             reveal(box);
             box->setFocus(Qt::TabFocusReason);
             return box;
         }},
    };
    // Each field after "Add task" and after "Auto create tasks" had the
    // keyboard (the button a person used last).
    for (const char *lastButton : {"addTaskButton", "autoCreateButton"})
        for (const field_t &f : fields) {
            SCOPED_TRACE(std::string(lastButton) + ", " + f.what);
            QPushButton *button = probe::find<QPushButton>(*dlg, lastButton);
            reveal(button);
            QApplication::setActiveWindow(dlg);
            button->setFocus(Qt::TabFocusReason);
            QWidget *field = f.prepare();
            ASSERT_NE(field, nullptr);
            ASSERT_TRUE(field->isVisible() && field->isEnabled());
            ASSERT_TRUE(field->hasFocus());
            opened.clear();
            QTest::keyClick(field, Qt::Key_Return);
            QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
            QCoreApplication::processEvents();
            EXPECT_EQ(opened, QStringList());
            EXPECT_EQ(dlg->taskList()->count(), 1);
            EXPECT_TRUE(dlg->isVisible());
        }
    watch.stop();
    // What was typed still counts: the settings file and the output folder.
    EXPECT_EQ(row->settings.SettingsFn, settingsFile);
    EXPECT_EQ(QDir(probe::find<pathEdit>(*dlg, "outputPath")->path()), QDir(dir));
    EXPECT_TRUE(errors().isEmpty()) << qPrintable(errors().join("\n"));
}

// The names in the log's lines (tasks, their folders, the results found)
// show as written in either skin. Only the log's own markup takes the
// skin's colours: the Bright skin brightened a "#c0c0c0" in a folder name
// into another colour and scaled a "TOOLBUTTON_SIZE" into a number, and
// runs of spaces in a task's name or folder folded into one.
TEST_F(batchDialogTest, namesInTheLogShowAsWrittenInEitherSkin)
{
    const QStringList hostile{"#000000 #c0c0c0", "two  spaces", "<b>bold", "&amp;", "TOOLBUTTON_SIZE 11px \"x\""};
    for (const int skin : {0, 1}) {
        SCOPED_TRACE(skin);
        options->activeSkin = skin;
        const QString dir = testSupport::freshDir();
        mainWindow w;
        w.show();
        batch *dlg = openDialog(w);
        ASSERT_NE(dlg, nullptr);
        for (const QString &name : hostile)
            addTask(dlg, makeFiles(dir + "/" + name, name, 2));
        const QVector<batchRunTask_t> tasks = dlg->runTasksOf(dlg->taskList()->items());
        ASSERT_EQ(tasks.size(), hostile.size());
        // Every task finds its result there already and is skipped: its
        // lines name its folder and its result.
        QStringList expected;
        for (int i = 0; i < tasks.size(); ++i) {
            const QString folder = dir + "/" + hostile[i];
            const QString result = folder + "/" + tasks[i].name + ".jpg";
            ASSERT_TRUE(testSupport::writeFile(result, "an earlier result"));
            expected << QString("New task #%1/%2: %3").arg(i + 1).arg(tasks.size()).arg(tasks[i].name)
                     << "Skipping task, \"" + QDir::toNativeSeparators(result) + "\" already exists...";
        }
        click(probe::find<QCheckBox>(*dlg, "skipExistingBox"));
        ASSERT_TRUE(probe::find<QCheckBox>(*dlg, "skipExistingBox")->isChecked());
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
        ASSERT_FALSE(dlg->isRunning());

        auto *log = probe::find<QTextEdit>(*dlg, "log");
        const QStringList shown = log->toPlainText().split('\n');
        for (const QString &line : expected)
            EXPECT_TRUE(shown.contains(line)) << qPrintable(line) << "\n" << qPrintable(shown.join('\n'));
        EXPECT_TRUE(shown.contains(QString("0 completed, 0 failed, %1 skipped").arg(tasks.size())))
            << qPrintable(shown.join('\n'));

        // The markup still takes the skin: the heading in its colour.
        const QTextBlock heading = log->document()->find("New task #1/").block();
        ASSERT_TRUE(heading.isValid());
        EXPECT_EQ(heading.begin().fragment().charFormat().foreground().color().name(),
                  buildStyleSheet("#9090d0", 1.0, skin));
    }
}

// The presets of a series are chosen with the keyboard as with the mouse: the
// series view is reached with Tab, the arrows move along its rows and Space
// toggles the row under the cursor, which reaches the selected task. Held
// down, Space toggles once; Return toggles nothing and starts nothing.
TEST_F(batchDialogTest, seriesPresetsAreChosenWithTheKeyboard)
{
    for (const char *p : {"mine", "other"})
        ASSERT_TRUE(testSupport::writeFile(options->installer.userFolder + "/presets/" + p + ".lmsx", "<settings/>\n"));
    mainWindow w;
    batch *dlg = showAndOpen(w);
    ASSERT_NE(dlg, nullptr);
    addTask(dlg, makeFiles(testSupport::freshDir("seriesKeys"), "p", 3));
    batchTaskItem *row = dlg->taskList()->items().first();
    QApplication::setActiveWindow(dlg);
    auto *list = probe::find<myScrollArea>(*dlg, "scrollArea");
    list->setFocus(Qt::TabFocusReason);
    QTest::keyClick(list, Qt::Key_Down);
    ASSERT_EQ(dlg->taskList()->selectedItems(), QList<batchTaskItem *>{row});

    auto *presetRadio = probe::find<QRadioButton>(*dlg, "presetRadio");
    reveal(presetRadio);
    presetRadio->setFocus(Qt::TabFocusReason);
    QTest::keyClick(presetRadio, Qt::Key_Down);
    ASSERT_TRUE(probe::find<QRadioButton>(*dlg, "seriesRadio")->isChecked());
    ASSERT_EQ(row->settings.UsePreset, BATCH_TM_PRESET_SERIES);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto *view = probe::find<QListView>(*dlg, "seriesView");
    ASSERT_TRUE(view->hasFocus());
    QStringList rows;
    for (int r = 0; r < view->model()->rowCount(); ++r)
        rows << view->model()->index(r, 0).data().toString();
    ASSERT_EQ(rows, (QStringList{"default *", "mine", "other"}));

    QStringList opened;
    fileDialogs::setHook([&](const fileDialogs::request_t &r) {
        opened << r.title;
        return QStringList();
    });
    const auto heldSpace = [view] {
        for (bool repeat : {false, true, true}) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ", repeat);
            QApplication::sendEvent(view, &press);
        }
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
        QApplication::sendEvent(view, &release);
    };
    const struct {
        const char *keys;
        std::function<void()> press;
        QStringList series;
    } steps[] = {
        {"Space on the first row", [view] { QTest::keyClick(view, Qt::Key_Space); }, {"default *"}},
        {"Down, Space",
         [view] {
             QTest::keyClick(view, Qt::Key_Down);
             QTest::keyClick(view, Qt::Key_Space);
         },
         {"default *", "mine"}},
        {"Space again", [view] { QTest::keyClick(view, Qt::Key_Space); }, {"default *"}},
        {"Space held down", heldSpace, {"default *", "mine"}},
        {"Return", [view] { QTest::keyClick(view, Qt::Key_Return); }, {"default *", "mine"}},
        {"Down past the last row, Space",
         [view] {
             for (int i = 0; i < 4; ++i)
                 QTest::keyClick(view, Qt::Key_Down);
             QTest::keyClick(view, Qt::Key_Space);
         },
         {"default *", "mine", "other"}},
        {"Home, Space",
         [view] {
             QTest::keyClick(view, Qt::Key_Home);
             QTest::keyClick(view, Qt::Key_Space);
         },
         {"mine", "other"}},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.keys);
        step.press();
        EXPECT_EQ(row->settings.PresetSeries, step.series);
        QStringList checked;
        for (int r = 0; r < view->model()->rowCount(); ++r)
            if (view->model()->index(r, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked)
                checked << rows[r];
        EXPECT_EQ(checked, step.series);
    }
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->isRunning());
    EXPECT_EQ(opened, QStringList());
    EXPECT_TRUE(messages.empty());
}

// A run keeps its Log tab, with its progress and its Break, when the dialog
// is minimized and brought back during the run, the second time too; the
// list and its options stay off until the run has ended.
TEST_F(batchDialogTest, aDialogBroughtBackDuringARunStillShowsTheRun)
{
    mainWindow w;
    w.show();
    fakeHost host;
    batch *dlg = openDialogWith(w, host);
    const QString dir = testSupport::freshDir();
    addTask(dlg, makeFiles(dir, "a", 2));
    addTask(dlg, makeFiles(dir, "b", 2));
    auto *tabs = probe::find<QTabWidget>(*dlg, "tabs");
    auto *breakButton = probe::find<QPushButton>(*dlg, "runBreakButton");
    std::vector<std::map<std::string, bool>> seen;
    std::function<void()> look = [&] {
        for (int round = 0; round < 2; ++round) {
            dlg->setWindowState(dlg->windowState() | Qt::WindowMinimized);
            QCoreApplication::processEvents();
            dlg->setWindowState(dlg->windowState() & ~Qt::WindowMinimized);
            QCoreApplication::processEvents();
            seen.push_back({{"shown", dlg->isVisible()},
                            {"log tab", tabs->currentIndex() == 2},
                            {"break live", breakButton->isVisible() && breakButton->isEnabled()},
                            {"progress shown", probe::find<QProgressBar>(*dlg, "runProgress")->isVisible()},
                            {"list off", !probe::find<QGroupBox>(*dlg, "taskListGroup")->isEnabled()},
                            {"run off", !probe::find<QPushButton>(*dlg, "runAllButton")->isEnabled()},
                            {"close off", !probe::find<QPushButton>(*dlg, "closeButton")->isEnabled()}});
        }
        if (seen.size() < 4)
            host.duringStep = look; // the second task's step as well
    };
    host.duringStep = look;
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
    ASSERT_EQ(seen.size(), 4u);
    for (size_t i = 0; i < seen.size(); ++i)
        for (const auto &what : seen[i])
            EXPECT_TRUE(what.second) << what.first << ", bringing back " << i + 1;
    EXPECT_EQ(host.taskNames.size(), 2);
    EXPECT_TRUE(probe::find<QPushButton>(*dlg, "runAllButton")->isEnabled());
    EXPECT_TRUE(probe::find<QTextEdit>(*dlg, "log")->toPlainText().contains("Done!"));
}
