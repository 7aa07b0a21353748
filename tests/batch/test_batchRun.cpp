// The batch run loop against a host that only records what it was asked and
// answers as each case wants: which steps run in which order, what is
// skipped, what counts as a failure, and what the log says.

#include "app/programOptionsSettings.h"
#include "batch/batchRun.h"
#include "platform/systemShutdown.h"
#include "testSupport.h"
#include "../imageio/writeFailure.h"

#include <QDir>
#include <QMap>
#include <QSignalSpy>
#include <functional>
#include <memory>

namespace {

class batchRunFakeHost : public batchRunHost
{
public:
    QStringList calls;
    // By task name: the step that fails ("add", "loaded", "process", "saved").
    QMap<QString, QString> failures;
    QStringList unreadableSettings;
    std::function<void()> duringWait;
    // The tasks whose files were to go, and those whose files stay.
    QStringList discarded;
    QStringList kept;

    void beginRun(const batchRunOptions_t &) override { calls << "begin"; }
    void endRun() override { calls << "end"; }
    void startTask(const batchRunTask_t &task, const QString &outputFolder) override
    {
        current = task.name;
        calls << "task " + task.name + " in " + QDir(outputFolder).dirName();
    }
    bool addImages(const QStringList &files, QString *message) override
    {
        calls << QStringLiteral("add %1").arg(files.size());
        saving = false;
        return !fails("add", message);
    }
    bool loadSettingsFile(const QString &path, bool forceDisableAutoClip, QString *message) override
    {
        calls << "settings " + QFileInfo(path).fileName() + (forceDisableAutoClip ? " noclip" : "");
        if (unreadableSettings.contains(QFileInfo(path).fileName())) {
            *message = "unreadable";
            return false;
        }
        return true;
    }
    bool processBatchTask(const QString &nameSuffix, bool firstOfTask, QString *message) override
    {
        calls << "process '" + nameSuffix + "'" + (firstOfTask ? " first" : "");
        saving = true;
        return !fails("process", message);
    }
    bool waitForStep(QString *message) override
    {
        calls << "wait";
        if (duringWait)
            duringWait();
        return !fails(saving ? "saved" : "loaded", message);
    }
    void discardTaskFiles() override { discarded << current; }
    void keepTaskFiles() override { kept << current; }

private:
    bool fails(const char *step, QString *message)
    {
        if (failures.value(current) != QLatin1String(step))
            return false;
        *message = QStringLiteral("%1 failed for %2").arg(step, current);
        return true;
    }
    QString current;
    bool saving = false;
};

batchRunTask_t makeTask(const QString &name, uint8_t usePreset = BATCH_TM_PRESET, QStringList series = {})
{
    batchRunTask_t t;
    t.name = name;
    t.files = QStringList{"/photos/" + name + "/a.jpg", "/photos/" + name + "/b.jpg"};
    t.settings.UsePreset = usePreset;
    t.settings.PresetName = "mine";
    t.settings.SettingsFn = "/settings/" + name + ".lmsx";
    t.settings.PresetSeries = series;
    return t;
}

batchRunTask_t withSavedHdr(batchRunTask_t t)
{
    t.settings.SaveHDR = true;
    return t;
}

batchRunTask_t smartMerge(batchRunTask_t t)
{
    t.settings.HdrMethod = 1;
    return t;
}

class batchRunTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        options = std::make_unique<programOptionsSettings>();
        optionsInstance = options.get();
        out = testSupport::freshDir("out");
        // User presets the tasks name.
        presets = testSupport::freshDir("user") + "/presets";
        QDir().mkpath(presets);
        options->installer.userFolder = QFileInfo(presets).path();
        for (const char *name : {"mine", "a_b", "vivid"})
            testSupport::writeFile(presets + "/" + name + ".lmsx", "<settings/>\n");
        options->misc.defaultToneMappingSettings = presets + "/vivid.lmsx";
        runOptions = batchRunOptions_t();
        runOptions.outputToInputFolder = false;
        runOptions.outputFolder = out;
    }
    void TearDown() override
    {
        optionsInstance = nullptr;
        setShutdownRunner(nullptr);
    }

    batchRun::summary_t runTasks(const QVector<batchRunTask_t> &tasks)
    {
        batchRun run(host);
        QObject::connect(&run, &batchRun::logLine, [this](const QString &html) { log << html; });
        stopper = &run;
        const batchRun::summary_t s = run.run(tasks, runOptions);
        stopper = nullptr;
        return s;
    }

    std::unique_ptr<programOptionsSettings> options;
    QString out, presets;
    batchRunOptions_t runOptions;
    batchRunFakeHost host;
    QStringList log;
    batchRun *stopper = nullptr;
};

} // namespace

// One table of whole runs: the steps asked of the host, in order, the counts
// and what the log must and must not say.
TEST_F(batchRunTest, runsEachTaskThroughTheHostAndReportsWhatHappened)
{
    struct case_t {
        const char *what;
        QVector<batchRunTask_t> tasks;
        std::function<void(batchRunTest &)> setup;
        QStringList calls;
        int completed, failed, skipped;
        QStringList logHas;
        QStringList logLacks;
    };
    const QStringList oneGood{"task t in out", "add 2", "wait", "settings mine.lmsx", "process '' first", "wait"};
    const case_t cases[] = {
        {"success", {makeTask("t")}, nullptr, oneGood + QStringList{"end"}, 1, 0, 0,
         {"New task #1/1: t", "Task completed successfully", "Done!", "1 completed, 0 failed, 0 skipped"},
         {"Task ended with error"}},
        {"failed add: the next task still runs", {makeTask("bad"), makeTask("t")},
         [](batchRunTest &f) { f.host.failures["bad"] = "add"; },
         QStringList{"task bad in out", "add 2"} + oneGood + QStringList{"end"}, 1, 1, 0,
         {"add failed for bad", "Task ended with error", "1 completed, 1 failed"},
         {}},
        {"failed loading step", {makeTask("bad")}, [](batchRunTest &f) { f.host.failures["bad"] = "loaded"; },
         {"task bad in out", "add 2", "wait", "end"}, 0, 1, 0, {"loaded failed for bad", "Task ended with error"},
         {"Task completed successfully"}},
        {"failed save step", {makeTask("bad")}, [](batchRunTest &f) { f.host.failures["bad"] = "saved"; },
         {"task bad in out", "add 2", "wait", "settings mine.lmsx", "process '' first", "wait", "end"}, 0, 1, 0,
         {"saved failed for bad", "Task ended with error"}, {"Task completed successfully"}},
        {"save that cannot start", {makeTask("bad")}, [](batchRunTest &f) { f.host.failures["bad"] = "process"; },
         {"task bad in out", "add 2", "wait", "settings mine.lmsx", "process '' first", "end"}, 0, 1, 0,
         {"Task ended with error"}, {"Task completed successfully"}},
        {"tone-mapping choice out of range saves nothing and fails", {makeTask("odd", 7)}, nullptr,
         {"task odd in out", "add 2", "wait", "end"}, 0, 1, 0, {"Task ended with error", "0 completed, 1 failed"},
         {"Task completed successfully"}},
        {"custom settings file", {makeTask("own", BATCH_TM_SETTINGS_FILE)}, nullptr,
         {"task own in out", "add 2", "wait", "settings own.lmsx", "process '' first", "wait", "end"}, 1, 0, 0,
         {"Loading settings"}, {}},
        {"unreadable settings fall back to the default file", {makeTask("own", BATCH_TM_SETTINGS_FILE)},
         [](batchRunTest &f) { f.host.unreadableSettings << "own.lmsx"; },
         {"task own in out", "add 2", "wait", "settings own.lmsx", "settings vivid.lmsx", "process '' first", "wait",
          "end"},
         1, 0, 0, {"Failed to load tone mapping settings file, using defaults..."}, {}},
        // A preset removed since the task was made is a settings file that
        // cannot be loaded: the default file, said in the log. Never the
        // settings still loaded from the series' previous preset, saved under
        // the missing one's name.
        {"a preset that is gone falls back to the default file",
         {makeTask("s", BATCH_TM_PRESET_SERIES, {"mine", "gone"})}, nullptr,
         {"task s in out", "add 2", "wait", "settings mine.lmsx", "process '-mine' first", "wait",
          "settings vivid.lmsx", "process '-gone'", "wait", "end"},
         1, 0, 0, {"Loading settings: gone", "Failed to load tone mapping settings file, using defaults..."}, {}},
        {"skip: a TIFF result counts even when JPEG is written", {makeTask("done"), makeTask("t")},
         [](batchRunTest &f) {
             f.runOptions.skipExisting = true;
             testSupport::writeFile(f.out + "/done.tif", "x");
         },
         QStringList{"task done in out"} + oneGood + QStringList{"end"}, 1, 0, 1,
         {"Skipping task, &quot;", "done.tif"}, {}},
        // A run that writes no picture finds what it writes: the second run
        // over the same folder does not merge everything again. What such a
        // run leaves is no picture of a run that makes one.
        {"skip: a project-only run finds its project", {makeTask("done"), makeTask("t")},
         [](batchRunTest &f) {
             f.runOptions.skipExisting = true;
             f.runOptions.formatCode = BATCH_FORMAT_PROJECT;
             testSupport::writeFile(f.out + "/done.lmpx", "x");
         },
         QStringList{"task done in out"} + oneGood + QStringList{"end"}, 1, 0, 1,
         {"Skipping task, &quot;", "done.lmpx"}, {}},
        {"skip: a run without tone mapping finds its HDR image",
         {withSavedHdr(makeTask("d1")), withSavedHdr(makeTask("d2")), withSavedHdr(makeTask("t"))},
         [](batchRunTest &f) {
             f.runOptions.skipExisting = true;
             f.runOptions.formatCode = BATCH_FORMAT_NO_TONE_MAPPING;
             testSupport::writeFile(f.out + "/d1.exr", "x");
             testSupport::writeFile(f.out + "/d2.hdr", "x");
         },
         {"task d1 in out", "task d2 in out", "task t in out", "add 2", "wait", "settings mine.lmsx",
          "process '' first", "end"},
         1, 0, 2, {"d1.exr", "d2.hdr"}, {}},
        {"skip: a project or an HDR image alone is no JPEG result", {makeTask("p"), makeTask("h")},
         [](batchRunTest &f) {
             f.runOptions.skipExisting = true;
             testSupport::writeFile(f.out + "/p.lmpx", "x");
             testSupport::writeFile(f.out + "/h.exr", "x");
         },
         {"task p in out", "add 2", "wait", "settings mine.lmsx", "process '' first", "wait", "task h in out",
          "add 2", "wait", "settings mine.lmsx", "process '' first", "wait", "end"},
         2, 0, 0, {}, {"Skipping task"}},
        {"no skip test without the option: the result is renamed by the save", {makeTask("done")},
         [](batchRunTest &f) { testSupport::writeFile(f.out + "/done.jpg", "x"); },
         {"task done in out", "add 2", "wait", "settings mine.lmsx", "process '' first", "wait", "end"}, 1, 0, 0, {},
         {"Skipping task"}},
        {"preset series: a slash in a name becomes an underscore",
         {makeTask("s", BATCH_TM_PRESET_SERIES, {"a/b", "vivid"})}, nullptr,
         {"task s in out", "add 2", "wait", "settings vivid.lmsx", "process '-a_b' first", "wait",
          "settings vivid.lmsx", "process '-vivid'", "wait", "end"},
         1, 0, 0, {}, {}},
        {"an empty series is the built-in default", {makeTask("s", BATCH_TM_PRESET_SERIES)}, nullptr,
         {"task s in out", "add 2", "wait", "settings vivid.lmsx", "process '-default' first", "wait", "end"}, 1, 0, 0, {},
         {}},
        {"skip test of a series result", {makeTask("s", BATCH_TM_PRESET_SERIES, {"x", "vivid"})},
         [](batchRunTest &f) {
             f.runOptions.skipExisting = true;
             testSupport::writeFile(f.out + "/s-vivid.png", "x");
         },
         {"task s in out", "end"}, 0, 0, 1, {"s-vivid.png"}, {}},
        // A project under a series preset's name is no picture (the one a
        // picture was to follow, the photographer's): the series is made. A
        // run that writes projects only finds it.
        {"skip: a project alone under a series preset's name is no picture",
         {makeTask("s", BATCH_TM_PRESET_SERIES, {"mine", "vivid"})},
         [](batchRunTest &f) {
             f.runOptions.skipExisting = true;
             testSupport::writeFile(f.out + "/s-mine.lmpx", "x");
         },
         {"task s in out", "add 2", "wait", "settings mine.lmsx", "process '-mine' first", "wait",
          "settings vivid.lmsx", "process '-vivid'", "wait", "end"},
         1, 0, 0, {}, {"Skipping task"}},
        {"skip: a project-only series run finds its project", {makeTask("s", BATCH_TM_PRESET_SERIES, {"mine", "vivid"})},
         [](batchRunTest &f) {
             f.runOptions.skipExisting = true;
             f.runOptions.formatCode = BATCH_FORMAT_PROJECT;
             testSupport::writeFile(f.out + "/s-mine.lmpx", "x");
         },
         {"task s in out", "end"}, 0, 0, 1, {"s-mine.lmpx"}, {}},
        {"a series stops at its first failure", {makeTask("s", BATCH_TM_PRESET_SERIES, {"mine", "vivid"})},
         [](batchRunTest &f) { f.host.failures["s"] = "saved"; },
         {"task s in out", "add 2", "wait", "settings mine.lmsx", "process '-mine' first", "wait", "end"}, 0, 1, 0,
         {"Task ended with error"}, {}},
        {"no tone mapping: nothing is awaited after the save step",
         {withSavedHdr(makeTask("n")), withSavedHdr(makeTask("s", BATCH_TM_PRESET_SERIES, {"mine", "vivid"}))},
         [](batchRunTest &f) { f.runOptions.formatCode = 21; },
         {"task n in out", "add 2", "wait", "settings mine.lmsx", "process '' first", "task s in out", "add 2", "wait",
          "settings mine.lmsx", "process '-mine' first", "end"},
         2, 0, 0, {}, {}},
        // Its HDR image is the only file such a run writes: a task that does
        // not save it fails before its photos are merged for nothing, and is
        // no success; the next task runs.
        // (Only True HDR saves one: a Smart Merge task with the box still
        // set writes nothing either.)
        {"no tone mapping without saving the HDR image: the task fails at once",
         {makeTask("none"), smartMerge(withSavedHdr(makeTask("merge"))), withSavedHdr(makeTask("t"))},
         [](batchRunTest &f) { f.runOptions.formatCode = BATCH_FORMAT_NO_TONE_MAPPING; },
         {"task none in out", "task merge in out", "task t in out", "add 2", "wait", "settings mine.lmsx",
          "process '' first", "end"},
         1, 2, 0,
         {"Nothing would be saved: with &quot;No tone mapping&quot; the merged HDR image is the only result, and "
          "&quot;Save output HDR to file&quot; is off for this task.",
          "Nothing would be saved: with &quot;No tone mapping&quot; the merged HDR image is the only result, and "
          "only the method &quot;True HDR&quot; saves it.",
          "Task ended with error", "1 completed, 2 failed, 0 skipped"},
         {}},
    };
    for (const case_t &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        host = batchRunFakeHost();
        log.clear();
        if (c.setup)
            c.setup(*this);
        const batchRun::summary_t s = runTasks(c.tasks);
        EXPECT_EQ(host.calls, QStringList{"begin"} + c.calls) << qPrintable(host.calls.join(" | "));
        EXPECT_EQ(s.completed, c.completed);
        EXPECT_EQ(s.failed, c.failed);
        EXPECT_EQ(s.skipped, c.skipped);
        EXPECT_FALSE(s.stopped);
        // What a failed task wrote goes, and only a failed task's: a task
        // done or skipped keeps its result.
        EXPECT_EQ(host.discarded.size(), c.failed) << qPrintable(host.discarded.join(" | "));
        EXPECT_EQ(host.kept.size(), c.completed) << qPrintable(host.kept.join(" | "));
        const QString all = log.join("\n");
        for (const QString &text : c.logHas)
            EXPECT_TRUE(all.contains(text)) << qPrintable(text) << "\n" << qPrintable(all);
        for (const QString &text : c.logLacks)
            EXPECT_FALSE(all.contains(text)) << qPrintable(text) << "\n" << qPrintable(all);
    }
}

// The project-only formats make the result once, whatever the series holds.
TEST_F(batchRunTest, projectOnlyFormatsRunTheSeriesOnce)
{
    for (int format : {19, 20}) {
        SCOPED_TRACE(format);
        host = batchRunFakeHost();
        runOptions.formatCode = format;
        const batchRun::summary_t s = runTasks({makeTask("s", BATCH_TM_PRESET_SERIES, {"mine", "vivid", "a/b"})});
        EXPECT_EQ(host.calls, (QStringList{"begin", "task s in out", "add 2", "wait", "settings mine.lmsx",
                                           "process '-mine' first", "wait", "end"}));
        EXPECT_EQ(s.completed, 1);
    }
}

// Break during a task: that task finishes, no other starts, the log says so
// and has no "Done!".
TEST_F(batchRunTest, stopLetsTheCurrentTaskFinish)
{
    host.duringWait = [this] {
        if (stopper)
            stopper->requestStop();
    };
    const batchRun::summary_t s = runTasks({makeTask("first"), makeTask("second")});
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.completed, 1);
    EXPECT_FALSE(host.calls.join("|").contains("second"));
    EXPECT_EQ(host.calls.last(), "end");
    const QString all = log.join("\n");
    EXPECT_TRUE(all.contains("Task completed successfully"));
    EXPECT_TRUE(all.contains("Batch job stopped by the user."));
    EXPECT_FALSE(all.contains("Done!"));
    EXPECT_TRUE(all.contains("T = "));
}

// Names never reach outside the output folder: a task called "../x" is
// looked for (and written, by the host) inside it.
TEST_F(batchRunTest, skipTestStaysInsideTheOutputFolder)
{
    runOptions.skipExisting = true;
    const QString sub = out + "/inner";
    QDir().mkpath(sub);
    runOptions.outputFolder = sub;
    // A file of that name one level up is someone else's.
    testSupport::writeFile(out + "/x.jpg", "x");
    batchRunTask_t t = makeTask("../x");
    const batchRun::summary_t s = runTasks({t});
    EXPECT_EQ(s.skipped, 0);
    EXPECT_EQ(s.completed, 1);
    // Its own result inside the folder does count.
    testSupport::writeFile(sub + "/_x.jpg", "x");
    host = batchRunFakeHost();
    EXPECT_EQ(runTasks({t}).skipped, 1);
}

// A Custom output folder that is missing or cannot be written to: nothing
// is merged (a read-only one used to be found at each task's save).
TEST_F(batchRunTest, unusableCustomOutputFolderRunsNothing)
{
    const QString locked = writeFailure::readOnlyFolder(testSupport::freshDir("locked") + "/locked");
    const struct {
        QString folder;
        QString line;
    } cases[] = {
        {out + "/gone", "The user-defined output folder does not exist!"},
        {locked, "Cannot write to the output folder: " + locked},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        host = batchRunFakeHost();
        log.clear();
        runOptions.outputFolder = c.folder;
        const batchRun::summary_t s = runTasks({makeTask("t"), makeTask("u")});
        EXPECT_TRUE(host.calls.isEmpty());
        EXPECT_EQ(s.completed + s.failed + s.skipped, 0);
        EXPECT_TRUE(log.join("").contains(c.line)) << log.join("\n").toStdString();
    }
}

// Next to the photos, a task whose photo folder cannot be written to fails
// before anything is loaded, every time that folder comes up; the others run.
TEST_F(batchRunTest, photoFolderThatCannotBeWrittenFailsItsTasksFirst)
{
    const QString locked = writeFailure::readOnlyFolder(testSupport::freshDir("locked") + "/locked");
    runOptions.outputToInputFolder = true;
    runOptions.outputFolder.clear();
    batchRunTask_t lockedTask = makeTask("l");
    lockedTask.files = QStringList{locked + "/a.jpg", locked + "/b.jpg"};
    batchRunTask_t again = lockedTask;
    again.name = "m";
    batchRunTask_t fine = makeTask("f");
    fine.files = QStringList{out + "/a.jpg", out + "/b.jpg"};
    const batchRun::summary_t s = runTasks({lockedTask, fine, again});
    EXPECT_EQ(s.completed, 1);
    EXPECT_EQ(s.failed, 2);
    EXPECT_EQ(host.calls.filter("add "), QStringList{"add 2"}) << "only the task that can save loads its photos";
    const QString all = log.join("\n");
    EXPECT_EQ(all.count("Cannot write to the output folder: " + locked), 2) << all.toStdString();
    EXPECT_EQ(all.count("Task ended with error"), 2);
}

// The output folder is looked at again before every task: one that is gone
// (a card or a disk unplugged, a folder removed) or full during the run
// fails each later task at once, before its photos are loaded and merged
// for a save that cannot be; the task that was running keeps its result.
TEST_F(batchRunTest, anOutputFolderLostDuringTheRunFailsTheLaterTasksFirst)
{
    const struct {
        const char *what;
        bool full;
    } cases[] = {{"gone", false}, {"full", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        host = batchRunFakeHost();
        log.clear();
        // No file grows from the first task's wait on: a full disk.
        std::unique_ptr<writeFailure::fileSizeLimit> full;
        host.duringWait = [&] {
            if (host.calls.filter("add ").size() != 1)
                return;
            if (!c.full)
                QDir(out).removeRecursively();
            else if (!full)
                full = std::make_unique<writeFailure::fileSizeLimit>(0);
        };
        const batchRun::summary_t s = runTasks({makeTask("first"), makeTask("second"), makeTask("third")});
        full.reset();
        EXPECT_EQ(s.completed, 1);
        EXPECT_EQ(s.failed, 2);
        EXPECT_EQ(host.calls.filter("add "), QStringList{"add 2"}) << qPrintable(host.calls.join(" | "));
        const QString all = log.join("\n");
        EXPECT_EQ(all.count("Cannot write to the output folder: " + out), 2) << all.toStdString();
    }
}

// A task named like one of its own photos (the name pattern "%0" names a
// result after the middle photo) next to its photos: the photo is no result
// of an earlier run, so the first run skips nothing. The save gives such a
// result the name "_1" (it never replaces a photo), and that is the name a
// later run's skip test finds.
TEST_F(batchRunTest, skipTestTakesNoPhotoOfTheRunForAResult)
{
    runOptions.outputToInputFolder = true;
    runOptions.outputFolder.clear();
    runOptions.skipExisting = true;
    batchRunTask_t single = makeTask("p");
    single.files = QStringList{out + "/p.jpg"};
    batchRunTask_t series = makeTask("b", BATCH_TM_PRESET_SERIES, {"vivid"});
    series.files = QStringList{out + "/a.jpg", out + "/b.jpg", out + "/c.jpg"};
    for (const QString &photo : single.files + series.files)
        ASSERT_TRUE(testSupport::writeFile(photo, "a photo"));

    batchRun::summary_t s = runTasks({single, series});
    EXPECT_EQ(s.skipped, 0) << qPrintable(log.join("\n"));
    EXPECT_EQ(s.completed, 2);

    testSupport::writeFile(out + "/p_1.jpg", "the first run's result");
    testSupport::writeFile(out + "/b-vivid.jpg", "the first run's result");
    host = batchRunFakeHost();
    log.clear();
    s = runTasks({single, series});
    EXPECT_EQ(s.skipped, 2);
    EXPECT_EQ(host.calls.filter("add "), QStringList());
    const QString all = log.join("\n");
    EXPECT_TRUE(all.contains("p_1.jpg")) << qPrintable(all);
    EXPECT_TRUE(all.contains("b-vivid.jpg")) << qPrintable(all);
}

// Results next to the photos: the folder of each task's first photo.
TEST_F(batchRunTest, outputNextToThePhotos)
{
    runOptions.outputToInputFolder = true;
    runOptions.outputFolder.clear();
    runTasks({makeTask("t"), makeTask("u")});
    EXPECT_EQ(host.calls.filter("task "), (QStringList{"task t in t", "task u in u"}));
}

// The machine goes down only after a run that went to its end: a person who
// pressed Break is at the machine and may have work open.
TEST_F(batchRunTest, shutdownAtTheEndOnlyWhenAskedAndAFailureIsLogged)
{
    struct {
        bool asked;
        bool accepted;
        bool stopped;
        int calls;
        bool failureLine;
    } cases[] = {{false, true, false, 0, false},
                 {true, true, false, 1, false},
                 {true, false, false, 1, true},
                 {true, true, true, 0, false},
                 {false, true, true, 0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked * 100 + c.accepted * 10 + c.stopped);
        int calls = 0;
        setShutdownRunner([&](const QString &, const QStringList &) {
            ++calls;
            return c.accepted;
        });
        runOptions.shutdownWhenDone = c.asked;
        log.clear();
        host = batchRunFakeHost();
        if (c.stopped)
            host.duringWait = [this] {
                if (stopper)
                    stopper->requestStop();
            };
        const batchRun::summary_t s = runTasks({makeTask("t"), makeTask("u")});
        EXPECT_EQ(s.stopped, c.stopped);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(log.join("").contains("Failed to shutdown the system"), c.failureLine);
        EXPECT_EQ(log.join("").contains("The computer is not shut down: the run was stopped."),
                  c.asked && c.stopped);
    }
}

TEST_F(batchRunTest, progressAndTaskEndsAreSignalled)
{
    batchRun run(host);
    QSignalSpy progress(&run, &batchRun::progressChanged);
    QSignalSpy ended(&run, &batchRun::taskEnded);
    host.failures["b"] = "add";
    run.run({makeTask("a"), makeTask("b"), makeTask("c")}, runOptions);
    ASSERT_EQ(progress.count(), 3);
    EXPECT_EQ(progress.at(2).at(0).toInt(), 3);
    EXPECT_EQ(progress.at(2).at(1).toInt(), 3);
    EXPECT_EQ(ended.count(), 3);
    EXPECT_FALSE(run.isRunning());
}

TEST(batchRunNames, presetPathAndFormatTime)
{
    programOptionsSettings options;
    optionsInstance = &options;
    const QString user = testSupport::freshDir("presetUser");
    options.installer.userFolder = user;
    QDir().mkpath(user + "/presets");
    testSupport::writeFile(user + "/presets/mine.lmsx", "<settings/>\n");
    testSupport::writeFile(user + "/secret.lmsx", "<settings/>\n");
    struct {
        const char *name;
        QString expected;
    } presetCases[] = {
        {"mine", user + "/presets/mine.lmsx"},
        {"missing", QString()},
        {"../secret", QString()},      // no way out of the preset folder
        {"sub/mine", QString()},
        {"", QString()},
    };
    for (const auto &c : presetCases)
        EXPECT_EQ(batchRun::presetPath(c.name), c.expected) << c.name;
    optionsInstance = nullptr;

    struct {
        qint64 ms;
        const char *text;
    } timeCases[] = {{0, "00:00:00"}, {3723000, "01:02:03"}, {59999, "00:00:59"}, {360000000, "100:00:00"}};
    for (const auto &c : timeCases)
        EXPECT_EQ(batchRun::formatTime(c.ms), c.text) << c.ms;
}
