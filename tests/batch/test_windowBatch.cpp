// The window's batch role under the real run loop, through the real main
// window offscreen: photos loaded, merged by the Generate HDR dialog, tone
// mapped and saved; failures of any step fail the task and the run goes on;
// no box waits for anyone.

#include "../imageio/writeFailure.h"
#include "../mainwindow/savedPictureSize.h"
#include "batchDialogFixture.h"

#include "app/checkedSaveFile.h"
#include "documents/projectFile.h"
#include "documents/settingsFile.h"
#include "app/outputNameAndLanguage.h"
#include "app/saveTurn.h"
#include "app/utils.h"
#include "batch/addTasksWorker.h"
#include "batch/batch.h"
#include "batch/batchRun.h"
#include "batch/batchTaskItem.h"
#include "batch/listContainer.h"
#include "batch/taskCreator.h"
#include "batch/taskNames.h"
#include "hdr/generateHDRworker.h"
#include "hdrdialogs/genHDR_options.h"
#include "hdrdialogs/generateHDR.h"
#include "hdrdialogs/hdrLoadOptions.h"
#include "hdrdialogs/loadOptionDialogs.h"
#include "hdrdialogs/rawLoadOptions.h"
#include "imageio/exifReader.h"
#include "imageio/exiftoolDaemon.h"
#include "imageio/openEXR.h"
#include "imageio/radianceRGBE.h"
#include "imageio/resultImageWriter.h"
#include "mainwindow/windowBatch.h"
#include "platform/resourceShortage.h"
#include "widgets/pathEdit.h"
#include "widgets/styleSheet.h"
#include "windowTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QImageReader>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTextEdit>
#include <QTimer>
#include <QtTest/QTest>
#include <algorithm>
#include <map>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Three exposures of one synthetic scene (a lit gradient with a few shapes),
// one stop apart, written as JPEG into folder.
QStringList writeSyntheticBracket(const QString &folder, const QString &stem, int count = 3)
{
    QDir().mkpath(folder);
    std::vector<double> gains;
    for (int k = 0; k < count; ++k)
        gains.push_back(std::pow(2.0, k - 1));
    const int width = 320;
    return testSupport::writeExposures(
        gains, width, 240, [&](int k) { return folder + QStringLiteral("/%1_%2.jpg").arg(stem).arg(k); },
        [&](int x, int y, int, double gain) {
            const double radiance = 0.02 + 0.9 * x / width + ((x / 40 + y / 40) % 2 ? 0.3 : 0.0);
            const int v = std::clamp(int(255.0 * std::pow(std::min(1.0, radiance * gain * 0.5), 1 / 2.2)), 0, 255);
            return qRgb(v, std::min(255, v + 10), std::max(0, v - 10));
        });
}

// A result of an earlier run under path, smaller than a task's: a picture
// saved as the program saves one without the photos' EXIF data, a merged HDR
// image, or a project (its identification text is its mark). A later one
// (later) has other bytes and another size.
bool writeEarlierResult(const QString &path, bool later = false)
{
    if (path.endsWith(".lmpx"))
        return testSupport::writeFile(path, QByteArray(PROJECT_FILE_ID, int(std::strlen(PROJECT_FILE_ID)) + 1) +
                                                QByteArray(later ? 96 : 64, '\0'));
    if (path.endsWith(".exr")) {
        const std::vector<float> rgb(8 * 4 * 3, 0.5f);
        return imageSaver::saveOpenEXR(path, 8, 4, rgb.data(), false, 0, 1);
    }
    const int width = later ? 24 : 16, height = later ? 18 : 12;
    const std::vector<uint16_t> rgb(size_t(width) * height * 3, 30000);
    resultSaveOptions_t o;
    o.format = resultFormatForName(path);
    return writeResultImage(path, width, height, rgb.data(), o);
}

// A file's modification time (to the nanosecond) and permission bits.
struct fileStamp_t {
    qint64 seconds = -1;
    qint64 nanoseconds = -1;
    unsigned mode = 0;
    bool operator==(const fileStamp_t &o) const
    {
        return seconds == o.seconds && nanoseconds == o.nanoseconds && mode == o.mode;
    }
};

fileStamp_t stampOf(const QString &path)
{
    struct stat st {};
    fileStamp_t stamp;
    if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
        stamp.seconds = qint64(st.st_mtim.tv_sec);
        stamp.nanoseconds = qint64(st.st_mtim.tv_nsec);
        stamp.mode = unsigned(st.st_mode & 07777);
    }
    return stamp;
}

// Gives path the time and permission bits of a file from long ago, unlike
// those of any file made now.
bool ageFile(const QString &path)
{
    const struct timespec times[2] = {{1600000000, 123456789}, {1600000000, 123456789}};
    const QByteArray name = QFile::encodeName(path);
    return ::utimensat(AT_FDCWD, name.constData(), times, 0) == 0 && ::chmod(name.constData(), 0640) == 0;
}

// Which files are this program's results is read with exiftool.
bool resultMarksReadable()
{
    return !exiftoolDaemon::findExecutable().isEmpty();
}

// The file's identity on its file system: a file written over by a save
// (a new file renamed into its place) has a new one.
quint64 inodeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
}

// A folder's files, each name with its bytes.
std::map<QString, QByteArray> contentsOf(const QString &folder, QDir::Filters filters = QDir::Files | QDir::Hidden)
{
    std::map<QString, QByteArray> all;
    for (const QString &name : QDir(folder).entryList(filters, QDir::Name))
        all[name] = testSupport::readFile(folder + "/" + name);
    return all;
}

batchRunTask_t taskOf(const QString &name, const QStringList &files)
{
    batchRunTask_t t;
    t.name = name;
    t.files = files;
    t.settings.UsePreset = BATCH_TM_PRESET;
    t.settings.PresetName = BATCH_FALLBACK_PRESET;
    t.settings.ManualEVoption = 2; // photos without EXIF: a step set by hand
    return t;
}

// A run writing "JPEG + LMPX project" pairs into out, without the photos'
// EXIF data (the synthetic photos have none).
batchRunOptions_t pairsInto(const QString &out)
{
    batchRunOptions_t o;
    o.formatCode = BATCH_FORMAT_JPEG_PROJECT;
    o.transferExif = false;
    o.outputToInputFolder = false;
    o.outputFolder = out;
    return o;
}

class windowBatchTest : public batchTaskFixture
{
protected:
    void SetUp() override
    {
        batchTaskFixture::SetUp();
        if (HasFatalFailure())
            return;
        // The run shows the Generate HDR dialog itself; it starts on its own.
        generateHDR::setExecHook(nullptr);
    }

    batchRun::summary_t run(mainWindow &w, const QVector<batchRunTask_t> &tasks, const batchRunOptions_t &o)
    {
        batchRun loop(*w.batchStep);
        // One log, as the batch dialog shows it: the run's lines and the window's.
        QObject::connect(&loop, &batchRun::logLine, [this](const QString &html) { log << html; });
        w.batchStep->setLogSink([this](const QString &html) {
            log << html;
            if (onWindowLine)
                onWindowLine(html);
        });
        const batchRun::summary_t s = loop.run(tasks, o);
        w.batchStep->setLogSink(nullptr);
        return s;
    }

    QStringList log;
    // Called with each of the window's own lines during run().
    std::function<void(const QString &)> onWindowLine;
};

} // namespace

// The end of a step is kept: a wait that starts after it returns at once
// with its result instead of waiting for an end that has come already.
TEST_F(windowBatchTest, aStepEndedBeforeTheWaitIsNotLost)
{
    mainWindow w;
    struct {
        bool ok;
        const char *message;
    } cases[] = {{true, ""}, {false, "went wrong"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ok);
        w.batchStep->endStep(c.ok, c.message);
        // Would the wait miss that end, this late one would answer instead.
        bool late = false;
        QTimer::singleShot(3000, &w, [&] {
            late = true;
            w.batchStep->endStep(!c.ok, "late");
        });
        QString why;
        EXPECT_EQ(w.batchStep->waitForStep(&why), c.ok);
        EXPECT_EQ(why, QString(c.message));
        EXPECT_FALSE(late);
    }
}

// The run's RAW brightness and contrast reach the RAW decoding as typed.
TEST_F(windowBatchTest, rawBrightnessAndContrastKeepTheirFractions)
{
    mainWindow w;
    batchRunOptions_t o;
    o.rawOtherOptions = true;
    o.rawAutoBrightness = false;
    o.rawBrightness = 0.8;
    o.rawContrast = 0.85;
    w.batchStep->beginRun(o);
    rawLoadOptions *raw = w.loadOptionsDialogs->rawDialog();
    const QStringList args = raw->getDcrawArguments(false);
    const int b = int(args.indexOf("-b"));
    ASSERT_GE(b, 0) << qPrintable(args.join(' '));
    EXPECT_DOUBLE_EQ(args.value(b + 1).toDouble(), 0.8);
    EXPECT_DOUBLE_EQ(raw->scaleFactor(), 0.85);
    w.batchStep->endRun();
    EXPECT_FALSE(w.project->batchRunning);
}

// Tasks whose photos do not all load fail without a merge of the rest; a
// good task after them is written. Nothing asks a person anything.
TEST_F(windowBatchTest, aTaskWithAPhotoThatDidNotLoadFailsAndTheRunGoesOn)
{
    mainWindow w;
    const QString root = testSupport::freshDir("photos");
    const QStringList good = writeSyntheticBracket(root + "/good", "g");
    QStringList damaged = writeSyntheticBracket(root + "/damaged", "d");
    // The middle photo is cut short after its header: it starts loading and fails.
    QFile cut(damaged[1]);
    ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
    ASSERT_TRUE(cut.resize(cut.size() / 3));
    cut.close();
    QStringList missing = writeSyntheticBracket(root + "/missing", "m", 2);
    missing << root + "/missing/gone.jpg";

    batchRunOptions_t o; // next to the photos, JPEG, a free name when one is taken
    o.transferExif = false;
    const batchRun::summary_t s =
        run(w, {taskOf("damaged", damaged), taskOf("missing", missing), taskOf("good", good)}, o);
    const QString all = log.join("\n");
    EXPECT_EQ(s.failed, 2) << qPrintable(all);
    EXPECT_EQ(s.completed, 1) << qPrintable(all);
    // The damaged photo fails while loading (its header read well), the
    // missing one before anything loads.
    EXPECT_TRUE(all.contains("cut short")) << qPrintable(all);
    EXPECT_TRUE(all.contains("The file does not exist.")) << qPrintable(all);
    EXPECT_EQ(all.count("Task ended with error"), 2) << qPrintable(all);
    EXPECT_FALSE(QFileInfo::exists(root + "/damaged/damaged.jpg"));
    EXPECT_FALSE(QFileInfo::exists(root + "/missing/missing.jpg"));
    const QImage result(root + "/good/good.jpg");
    EXPECT_EQ(result.size(), QSize(320, 240));
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
    EXPECT_FALSE(w.project->batchRunning);
}

// A merge that did not come about fails the task (it is not tone-mapped from
// nothing and reported as done).
TEST_F(windowBatchTest, aFailedHdrGenerationFailsTheTask)
{
    mainWindow w;
    const QString root = testSupport::freshDir("photos");
    const QStringList photos = writeSyntheticBracket(root, "p");
    generateHDR::setExecHook([](generateHDR *) { return 0; });
    batchRunOptions_t o;
    o.transferExif = false;
    const batchRun::summary_t s = run(w, {taskOf("p", photos)}, o);
    const QString all = log.join("\n");
    EXPECT_EQ(s.failed, 1) << qPrintable(all);
    EXPECT_TRUE(all.contains("HDR generation did not complete.")) << qPrintable(all);
    EXPECT_FALSE(all.contains("Task completed successfully"));
    EXPECT_FALSE(QFileInfo::exists(root + "/p.jpg"));
}

// A machine short of memory (a capped address space) refuses one step of a
// task: loading a photo, a stage of the merge, the tone-mapping preparation
// or the save. Whichever it is, that task fails, the log says that memory
// ran short, and nothing of the task is left; a step the shortage did not
// reach leaves the task complete.
TEST_F(windowBatchTest, aShortageAtAnyStepFailsItsTaskWithTheMemoryReason)
{
    mainWindow w;
    const QString root = testSupport::freshDir("photos");
    const QStringList photos = writeSyntheticBracket(root, "p");
    const QString result = root + "/p.jpg";
    batchRunOptions_t o;
    o.overwriteExisting = true;
    o.transferExif = false;
    int failedRounds = 0;
    // The steps in the order they start: the photos' loads, the merge's
    // stages, the preparation, the save.
    for (int nth = 1; nth <= 10; ++nth) {
        SCOPED_TRACE(nth);
        log.clear();
        QFile::remove(result);
        simulateResourceShortage(resourceKind_t::job, nth, false);
        const batchRun::summary_t s = run(w, {taskOf("p", photos)}, o);
        simulateResourceShortage(resourceKind_t::job, 0);
        const QString all = log.join("\n");
        if (s.completed == 1) {
            EXPECT_EQ(QImage(result).size(), QSize(320, 240));
            continue;
        }
        ++failedRounds;
        EXPECT_EQ(s.failed, 1) << qPrintable(all);
        EXPECT_TRUE(all.contains("Not enough memory")) << qPrintable(all);
        EXPECT_FALSE(QFileInfo::exists(result));
        EXPECT_EQ(QDir(root).entryList({"*~*", "*.tmp"}, QDir::Files), QStringList());
    }
    EXPECT_GE(failedRounds, 4);
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// A task refused at one of its steps for want of memory (the nth piece of
// long work of the run: a photo's load, a stage of the merge, the
// preparation, the save) is reported, and the next task of the same run
// merges and is written; the window is left at rest for the person, with no
// busy cursor, progress bar or locked controls of the refused task.
TEST_F(windowBatchTest, theTaskAfterOneShortOfMemoryRunsAndTheWindowIsLeftAtRest)
{
    mainWindow w;
    w.show();
    const QString root = testSupport::freshDir("photos");
    const QStringList first = writeSyntheticBracket(root + "/a", "a");
    const QStringList second = writeSyntheticBracket(root + "/b", "b");
    batchRunOptions_t o;
    o.overwriteExisting = true;
    o.transferExif = false;
    int refused = 0;
    // The first task's steps: three loads, the merge's two stages, the
    // preparation, the save.
    for (int nth = 1; nth <= 7; ++nth) {
        SCOPED_TRACE(nth);
        log.clear();
        QFile::remove(root + "/a/a.jpg");
        QFile::remove(root + "/b/b.jpg");
        simulateResourceShortage(resourceKind_t::job, nth, false);
        const batchRun::summary_t s = run(w, {taskOf("a", first), taskOf("b", second)}, o);
        simulateResourceShortage(resourceKind_t::job, 0);
        const QString all = log.join("\n");
        EXPECT_EQ(s.completed + s.failed, 2) << qPrintable(all);
        EXPECT_EQ(QImage(root + "/b/b.jpg").size(), QSize(320, 240)) << "the next task is written";
        if (s.failed == 1) {
            ++refused;
            EXPECT_TRUE(all.contains("Not enough memory")) << qPrintable(all);
            EXPECT_EQ(all.count("Task ended with error"), 1) << qPrintable(all);
            EXPECT_FALSE(QFileInfo::exists(root + "/a/a.jpg"));
        }
        EXPECT_FALSE(w.project->batchRunning);
        EXPECT_TRUE(w.interfaceEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_FALSE(probe::find<QWidget>(w, "progressBar")->isVisibleTo(&w));
        EXPECT_FALSE(breakFlag.load());
        EXPECT_FALSE(hdrBreakFlag.load());
    }
    EXPECT_GE(refused, 4);
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// Two real brackets become two results with their EXIF; the night bracket,
// below the program's minimum size, fails with that reason and the run goes
// on.
TEST_F(windowBatchTest, realBracketsBecomeResultsWithTheirExif)
{
    LUMIDRA_REQUIRE_TESTDATA();
    mainWindow w;
    const QString root = testSupport::freshDir("brackets");
    QVector<batchRunTask_t> tasks;
    for (const char *name : {"room_7exp", "sony_aeb_night_5exp", "canal_aeb_misaligned_3exp"}) {
        const QString from = testSupport::testDataFile(QStringLiteral("brackets/%1").arg(name));
        ASSERT_FALSE(from.isEmpty()) << name;
        const QString to = root + "/" + name;
        QDir().mkpath(to);
        QStringList files;
        for (const QString &f : QDir(from).entryList(QDir::Files, QDir::Name)) {
            ASSERT_TRUE(QFile::copy(from + "/" + f, to + "/" + f));
            files << to + "/" + f;
        }
        batchRunTask_t t = taskOf(name, files);
        t.settings.ManualEVoption = 0; // the EV from EXIF
        tasks << t;
    }
    batchRunOptions_t o;
    o.jpegQuality = 90;
    const batchRun::summary_t s = run(w, tasks, o);
    const QString all = log.join("\n");
    EXPECT_EQ(s.completed, 2) << qPrintable(all);
    EXPECT_EQ(s.failed, 1) << qPrintable(all);
    EXPECT_TRUE(all.contains("The minimum required size is 128 x 128 pixels")) << qPrintable(all);
    struct {
        const char *file;
        QSize size;
    } results[] = {{"room_7exp/room_7exp.jpg", {640, 427}}, {"canal_aeb_misaligned_3exp/canal_aeb_misaligned_3exp.jpg", {720, 1080}}};
    for (const auto &r : results) {
        SCOPED_TRACE(r.file);
        const QString path = root + "/" + r.file;
        QImageReader reader(path);
        EXPECT_EQ(reader.size(), r.size);
        exifInfo_t exif{};
        ASSERT_TRUE(exifReadFile(path, &exif));
        EXPECT_STREQ(exif.make, "Canon");
        exifFreeStripTables(&exif);
    }
    EXPECT_FALSE(QFileInfo::exists(root + "/sony_aeb_night_5exp/sony_aeb_night_5exp.jpg"));
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// Break during a task's save: that save completes (a whole file under its
// name, no temporary file beside it) and no other task starts.
TEST_F(windowBatchTest, breakDuringASaveFinishesThatTaskOnly)
{
    mainWindow w;
    const QString root = testSupport::freshDir("photos");
    const QStringList first = writeSyntheticBracket(root + "/first", "f");
    const QStringList second = writeSyntheticBracket(root + "/second", "s");
    batchRunOptions_t o;
    o.transferExif = false;
    batchRun loop(*w.batchStep);
    w.batchStep->setLogSink([&](const QString &html) {
        if (html.contains("Saving result"))
            loop.requestStop();
    });
    QObject::connect(&loop, &batchRun::logLine, [this](const QString &html) { log << html; });
    const batchRun::summary_t s = loop.run({taskOf("first", first), taskOf("second", second)}, o);
    w.batchStep->setLogSink(nullptr);
    EXPECT_TRUE(s.stopped);
    EXPECT_EQ(s.completed, 1) << qPrintable(log.join("\n"));
    EXPECT_EQ(QImage(root + "/first/first.jpg").size(), QSize(320, 240));
    EXPECT_EQ(QDir(root + "/first").entryList({"*~"}, QDir::Files), QStringList());
    EXPECT_FALSE(QFileInfo::exists(root + "/second/second.jpg"));
    EXPECT_TRUE(log.join("\n").contains("Batch job stopped by the user."));
    EXPECT_TRUE(messages.empty());
}

// Every task of a run is quiet, although each starts a new project: an HDR
// image is loaded with the run's choices and no load dialog waits for
// anyone (one used to open for every HDR image after the first task).
TEST_F(windowBatchTest, hdrImagesOfEveryTaskLoadWithoutADialog)
{
    mainWindow w;
    const QString root = testSupport::freshDir("hdr");
    std::vector<float> rgb(size_t(320) * 240 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = 0.05f + 4.0f * float(i % 960) / 960.0f;
    QVector<batchRunTask_t> tasks;
    for (const char *name : {"one", "two"}) {
        const QString path = root + "/" + name + ".hdr";
        ASSERT_TRUE(imageSaver::saveRadianceRGBE(path, 320, 240, rgb.data(), false, 0, 1));
        tasks << taskOf(name, {path});
    }
    QStringList dialogsSeen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            dialogsSeen << modal->metaObject()->className();
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        }
    });
    watch.start(50);
    std::vector<bool> quiet;
    onWindowLine = [&](const QString &) { quiet.push_back(w.project->quiet); };
    batchRunOptions_t o;
    o.transferExif = false;
    const batchRun::summary_t s = run(w, tasks, o);
    onWindowLine = nullptr;
    watch.stop();
    EXPECT_TRUE(dialogsSeen.isEmpty()) << qPrintable(dialogsSeen.join(", "));
    EXPECT_EQ(s.completed, 2) << qPrintable(log.join("\n"));
    EXPECT_TRUE(QFileInfo::exists(root + "/one.jpg"));
    EXPECT_TRUE(QFileInfo::exists(root + "/two.jpg"));
    ASSERT_FALSE(quiet.empty());
    EXPECT_TRUE(std::all_of(quiet.begin(), quiet.end(), [](bool q) { return q; }));
    EXPECT_FALSE(w.project->quiet); // the run is over
}

// Each task sets the Generate HDR dialog to its own choices; the
// photographer's come back when the run ends. Neither the dialog the
// photographer opens next nor the stored defaults (which the next Generate
// HDR and the batch dialog's new tasks start from) keep the last task's
// alignment, method, ghost removal or "Save HDR".
TEST_F(windowBatchTest, theTasksMergeChoicesLeaveThePhotographersAsTheyWere)
{
    options->generateHDR.autoAlign = true;
    options->generateHDR.method = hdrMethodSmartMerge;
    options->generateHDR.smartMerge_strength = 3;
    options->generateHDR.ghostRemoval = false;
    options->generateHDR.saveHDRtoFile = false;
    options->processing.panoramaMode = true;
    const auto before = options->generateHDR;
    mainWindow w;
    const QString root = testSupport::freshDir("photos");
    batchRunTask_t task = taskOf("p", writeSyntheticBracket(root, "p"));
    task.settings.AutoAlign = false;
    task.settings.HdrMethod = hdrMethodTrueHdr;
    task.settings.Deghost = true;
    task.settings.SaveHDR = true;
    task.settings.PanoramaMode = false;
    batchRunOptions_t o;
    o.transferExif = false;
    // Twice: the second run starts from the photographer's choices too.
    for (int pass = 1; pass <= 2; ++pass) {
        SCOPED_TRACE(pass);
        log.clear();
        const batchRun::summary_t s = run(w, {task}, o);
        ASSERT_EQ(s.completed, 1) << qPrintable(log.join("\n"));
        generateHDR *dialog = w.generateHdrDialog();
        EXPECT_TRUE(dialog->autoAlignment());
        EXPECT_EQ(dialog->mergeMethod(), int(hdrMethodSmartMerge));
        EXPECT_EQ(dialog->smartMergeStrength(), 3);
        EXPECT_FALSE(dialog->ghostRemoval());
        EXPECT_TRUE(dialog->panorama());
        auto *panel = dialog->findChild<genHDR_options *>();
        ASSERT_NE(panel, nullptr);
        EXPECT_FALSE(panel->choices().saveHdr);
        EXPECT_EQ(options->generateHDR.autoAlign, before.autoAlign);
        EXPECT_EQ(options->generateHDR.method, before.method);
        EXPECT_EQ(options->generateHDR.smartMerge_strength, before.smartMerge_strength);
        EXPECT_EQ(options->generateHDR.ghostRemoval, before.ghostRemoval);
        EXPECT_EQ(options->generateHDR.saveHDRtoFile, before.saveHDRtoFile);
        EXPECT_TRUE(options->processing.panoramaMode);
    }
    // The task's own choices were used: its HDR image was saved.
    EXPECT_TRUE(QFileInfo::exists(root + "/p.exr"));
}

// A task that asks for its merged HDR image ("Save HDR") fails when that
// file cannot be written, before anything else is made of it: a run without
// tone mapping wrote nothing at all and still counted the task as done, and
// a JPEG run wrote its picture, so that the next run's skip test took the
// task for done. (A folder in the HDR image's place makes the write fail.)
// The log names the cause the system gave: a folder in the way is no
// matter of permissions, a read-only HDR image of an earlier run is.
TEST_F(windowBatchTest, aTaskWhoseHdrImageCannotBeWrittenFails)
{
    const struct {
        const char *what;
        int format;
        bool readOnlyFile;
        QString cause;
    } cases[] = {
        {"JPEG", BATCH_FORMAT_JPEG, false, QString::fromLocal8Bit(strerror(EISDIR))},
        {"no tone mapping", BATCH_FORMAT_NO_TONE_MAPPING, false, QString::fromLocal8Bit(strerror(EISDIR))},
        {"read-only file", BATCH_FORMAT_JPEG, true, "You may not have the required permissions."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Only a result of this program is written over.
        if (c.readOnlyFile && !resultMarksReadable())
            continue;
        mainWindow w;
        const QString root = testSupport::freshDir("photos");
        batchRunTask_t task = taskOf("p", writeSyntheticBracket(root, "p"));
        task.settings.HdrMethod = hdrMethodTrueHdr;
        task.settings.SaveHDR = true;
        QByteArray earlier;
        if (c.readOnlyFile) {
            ASSERT_TRUE(writeEarlierResult(root + "/p.exr"));
            earlier = testSupport::readFile(root + "/p.exr");
            ASSERT_TRUE(QFile::setPermissions(root + "/p.exr", QFileDevice::ReadOwner));
        } else {
            ASSERT_TRUE(QDir().mkpath(root + "/p.exr"));
        }
        batchRunOptions_t o;
        o.transferExif = false;
        o.overwriteExisting = true;
        o.formatCode = c.format;
        log.clear();
        const batchRun::summary_t s = run(w, {task}, o);
        const QString all = log.join("\n");
        EXPECT_EQ(s.failed, 1) << qPrintable(all);
        EXPECT_EQ(s.completed, 0) << qPrintable(all);
        EXPECT_TRUE(all.contains("Cannot write file: " + QDir::toNativeSeparators(root + "/p.exr") + ". " +
                                 c.cause + (c.cause.endsWith('.') ? "" : ".")))
            << qPrintable(all);
        if (!c.readOnlyFile) {
            EXPECT_FALSE(all.contains("permissions")) << qPrintable(all);
        }
        EXPECT_TRUE(all.contains("Task ended with error")) << qPrintable(all);
        EXPECT_FALSE(QFileInfo::exists(root + "/p.jpg"));
        if (c.readOnlyFile) {
            EXPECT_EQ(testSupport::readFile(root + "/p.exr"), earlier);
        } else {
            EXPECT_TRUE(QFileInfo(root + "/p.exr").isDir());
        }
    }
}

// Under "Overwrite existing files" a task's HDR image replaces the one an
// earlier run left, as its picture does: the run's file policy has decided,
// and no question whether to replace it shows in the log (answered "No"
// while the file was replaced all the same).
TEST_F(windowBatchTest, theHdrImageOfAnEarlierRunIsReplacedWithoutAQuestion)
{
    mainWindow w;
    const QString root = testSupport::freshDir("photos");
    if (!resultMarksReadable())
        GTEST_SKIP() << "exiftool not installed";
    batchRunTask_t task = taskOf("p", writeSyntheticBracket(root, "p"));
    task.settings.HdrMethod = hdrMethodTrueHdr;
    task.settings.SaveHDR = true;
    ASSERT_TRUE(writeEarlierResult(root + "/p.exr"));
    const QByteArray earlier = testSupport::readFile(root + "/p.exr");
    batchRunOptions_t o;
    o.transferExif = false;
    o.overwriteExisting = true;
    const batchRun::summary_t s = run(w, {task}, o);
    const QString all = log.join("\n");
    EXPECT_EQ(s.completed, 1) << qPrintable(all);
    EXPECT_GT(QFileInfo(root + "/p.exr").size(), earlier.size());
    EXPECT_FALSE(QFileInfo::exists(root + "/p_1.exr"));
    EXPECT_FALSE(all.contains("replace it?")) << qPrintable(all);
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// A second batch over the same folder, started while the first one runs,
// chose the same free result name as the first (neither had written it yet):
// the later save replaced the earlier one's result and both runs reported
// success. A name another run has chosen and is about to write (the test
// holds its turn; its file is not there yet) is now taken: the run goes on
// to the next free one, and holds its own name's turn until its save ends.
TEST_F(windowBatchTest, aResultNameAnotherRunIsAboutToWriteIsLeftToIt)
{
    mainWindow w;
    const QString root = testSupport::freshDir("photos");
    const batchRunTask_t task = taskOf("p", writeSyntheticBracket(root, "b"));
    batchRunOptions_t o; // no overwriting
    o.transferExif = false;
    const QString othersName = root + "/p.jpg";
    {
        saveTurn other(othersName);
        ASSERT_TRUE(other.take(0, "otherRun") && other.held());
        const batchRun::summary_t s = run(w, {task}, o);
        const QString all = log.join("\n");
        EXPECT_EQ(s.completed, 1) << qPrintable(all);
        EXPECT_FALSE(QFileInfo::exists(othersName)) << "the other run's name was written";
        EXPECT_EQ(QImage(root + "/p_1.jpg").size(), QSize(320, 240));
        EXPECT_FALSE(QFileInfo::exists(saveTurn::lockPathFor(root + "/p_1.jpg")))
            << "the run kept its turn after its save";
        EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
    }
    // The other run ended without writing: its name is free again, and the
    // next run's names are the ones a run alone would take.
    log.clear();
    const batchRun::summary_t again = run(w, {task}, o);
    EXPECT_EQ(again.completed, 1) << qPrintable(log.join("\n"));
    EXPECT_EQ(QImage(othersName).size(), QSize(320, 240));
    EXPECT_FALSE(QFileInfo::exists(root + "/p_2.jpg"));
    const QStringList locks = QDir(root).entryList({"*~.lock"}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(locks.isEmpty()) << qPrintable(locks.join(", "));
}

// The same between a task's choice of its HDR file name, made before the
// merge, and the HDR file's save after it: another run choosing a name in
// the meantime (here at the start of the merge) finds it this run's.
TEST_F(windowBatchTest, anHdrFileNameIsThisRunsFromItsChoiceToItsSave)
{
    mainWindow w;
    const QString root = testSupport::freshDir("photos");
    batchRunTask_t task = taskOf("p", writeSyntheticBracket(root, "b"));
    task.settings.HdrMethod = hdrMethodTrueHdr;
    task.settings.SaveHDR = true;
    batchRunOptions_t o; // no overwriting
    o.transferExif = false;
    const QString hdrName = root + "/p.exr";
    int tries = 0, refused = 0;
    onWindowLine = [&](const QString &line) {
        if (!line.contains("HDR generation"))
            return;
        ++tries;
        saveTurn other(hdrName);
        if (!other.take(0, "otherRun") && other.busy())
            ++refused;
    };
    const batchRun::summary_t s = run(w, {task}, o);
    onWindowLine = nullptr;
    const QString all = log.join("\n");
    EXPECT_EQ(s.completed, 1) << qPrintable(all);
    EXPECT_EQ(tries, 1) << qPrintable(all);
    EXPECT_EQ(refused, tries) << "another run could take the name the task had chosen";
    EXPECT_GT(QFileInfo(hdrName).size(), 100);
    EXPECT_EQ(QImage(root + "/p.jpg").size(), QSize(320, 240));
    const QStringList locks = QDir(root).entryList({"*~.lock"}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(locks.isEmpty()) << qPrintable(locks.join(", "));
}

// Break in the batch dialog during a real run: the question reaches the
// person (here the test's answer), although the run answers the window's
// own boxes itself; the task at hand completes and no other starts.
TEST_F(windowBatchTest, theDialogsBreakAsksThePersonAndStopsTheRun)
{
    mainWindow w;
    w.show();
    const QString root = testSupport::freshDir("photos");
    const QStringList first = writeSyntheticBracket(root + "/first", "f");
    const QStringList second = writeSyntheticBracket(root + "/second", "s");
    QAction *batchCommand = probe::action(w, "batchAct");
    ASSERT_NE(batchCommand, nullptr);
    batchCommand->trigger();
    batch *dlg = w.findChild<batch *>();
    ASSERT_NE(dlg, nullptr);
    for (const QStringList &files : {first, second})
        QMetaObject::invokeMethod(dlg, "addTasksFinishedSingle", Q_ARG(QStringList, files));
    ASSERT_EQ(dlg->taskList()->items().size(), 2);
    for (batchTaskItem *row : dlg->taskList()->items())
        row->settings.ManualEVoption = 2; // photos without EXIF
    // While a merge runs the Break button takes clicks: the run's Generate
    // HDR dialog does not block the batch dialog.
    int mergesSeen = 0, blockedWhileMerging = 0;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        generateHDR *merge = w.generateHdrDialog();
        if (!merge || !merge->isVisible() || !merge->running())
            return;
        ++mergesSeen;
        if (QApplication::activeModalWidget() != dlg)
            ++blockedWhileMerging;
    });
    watch.start(1);
    bool clicked = false;
    // The window's lines reach the dialog's log as they come.
    QTextEdit *shownLog = probe::find<QTextEdit>(*dlg, "log");
    const QMetaObject::Connection clickBreak =
        QObject::connect(shownLog, &QTextEdit::textChanged, [&] {
            if (clicked || !shownLog->toPlainText().contains("Saving result"))
                return;
            clicked = true;
            messageAnswer = styledMessageBox::Yes;
            QTest::mouseClick(probe::find<QPushButton>(*dlg, "runBreakButton"), Qt::LeftButton);
            messageAnswer = styledMessageBox::Ok;
        });
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
    watch.stop();
    QObject::disconnect(clickBreak);
    EXPECT_GT(mergesSeen, 0);
    EXPECT_EQ(blockedWhileMerging, 0) << "of " << mergesSeen;
    const QString text = probe::find<QTextEdit>(*dlg, "log")->toPlainText();
    ASSERT_TRUE(clicked) << qPrintable(text);
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(messages.back().text.startsWith("Batch job is running. Do you really want to terminate it?"));
    EXPECT_TRUE(text.contains("***Batch break requested***")) << qPrintable(text);
    // The results are named after the tasks' photos.
    EXPECT_EQ(QDir(root + "/first").entryList({"*Lumidra*"}, QDir::Files).size(), 1) << qPrintable(text);
    EXPECT_EQ(QDir(root + "/second").entryList({"*Lumidra*"}, QDir::Files).size(), 0) << qPrintable(text);
    EXPECT_TRUE(text.contains("1 completed, 0 failed, 0 skipped")) << qPrintable(text);
    dlg->close();
}

// A run stopped with Break, then run again in the same dialog with "Skip
// task if target file already exists": the task that finished before the
// stop is skipped for its whole result, the one the stop left out is made,
// each run's log and counts say so, and nothing is written twice. A third
// run, stopped again, skips both.
TEST_F(windowBatchTest, aRunStoppedWithBreakGoesOnWhenRunAgain)
{
    mainWindow w;
    w.show();
    const QString root = testSupport::freshDir("runAgain");
    const QStringList first = writeSyntheticBracket(root + "/first", "f");
    const QStringList second = writeSyntheticBracket(root + "/second", "s");
    QAction *batchCommand = probe::action(w, "batchAct");
    ASSERT_NE(batchCommand, nullptr);
    batchCommand->trigger();
    batch *dlg = w.findChild<batch *>();
    ASSERT_NE(dlg, nullptr);
    for (const QStringList &files : {first, second})
        QMetaObject::invokeMethod(dlg, "addTasksFinishedSingle", Q_ARG(QStringList, files));
    ASSERT_EQ(dlg->taskList()->items().size(), 2);
    for (batchTaskItem *row : dlg->taskList()->items())
        row->settings.ManualEVoption = 2; // photos without EXIF
    probe::find<QCheckBox>(*dlg, "skipExistingBox")->setChecked(true);
    QTextEdit *shownLog = probe::find<QTextEdit>(*dlg, "log");
    const auto results = [](const QString &folder) {
        return QDir(folder).entryList({"*Lumidra*"}, QDir::Files);
    };
    const struct {
        const char *run;
        bool breakInFirstTask; // Break (Yes) as the first task starts
        QString counts;
        int newTasks; // "New task" headings
        bool done;
    } runs[] = {
        {"first, stopped", true, "1 completed, 0 failed, 0 skipped", 1, false},
        {"second", false, "1 completed, 0 failed, 1 skipped", 2, true},
        {"third, stopped", true, "0 completed, 0 failed, 1 skipped", 1, false},
    };
    for (const auto &r : runs) {
        SCOPED_TRACE(r.run);
        bool clicked = false;
        const QMetaObject::Connection clickBreak = QObject::connect(shownLog, &QTextEdit::textChanged, [&] {
            if (!r.breakInFirstTask || clicked || !shownLog->toPlainText().contains("New task #1/2"))
                return;
            clicked = true;
            messageAnswer = styledMessageBox::Yes;
            QTest::mouseClick(probe::find<QPushButton>(*dlg, "runBreakButton"), Qt::LeftButton);
            messageAnswer = styledMessageBox::Ok;
        });
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
        QObject::disconnect(clickBreak);
        const QString text = shownLog->toPlainText();
        EXPECT_EQ(clicked, r.breakInFirstTask);
        EXPECT_FALSE(dlg->isRunning());
        EXPECT_TRUE(text.contains(r.counts)) << qPrintable(text);
        EXPECT_EQ(text.count("New task #"), r.newTasks) << qPrintable(text);
        EXPECT_EQ(text.contains("Done!"), r.done) << qPrintable(text);
        EXPECT_EQ(text.contains("Batch job stopped by the user."), !r.done) << qPrintable(text);
        EXPECT_EQ(text.count("***Batch break requested***"), r.breakInFirstTask ? 1 : 0) << qPrintable(text);
        EXPECT_TRUE(probe::find<QPushButton>(*dlg, "runAllButton")->isEnabled());
        EXPECT_FALSE(probe::find<QPushButton>(*dlg, "runBreakButton")->isVisible());
        EXPECT_EQ(results(root + "/first").size(), 1) << qPrintable(results(root + "/first").join(", "));
        EXPECT_EQ(results(root + "/second").size(), r.done || QString(r.run).startsWith("third") ? 1 : 0)
            << qPrintable(results(root + "/second").join(", "));
    }
    for (const QString &folder : {root + "/first", root + "/second"})
        for (const QString &name : results(folder))
            EXPECT_EQ(testSupport::savedPictureSize(folder + "/" + name), QSize(320, 240)) << qPrintable(name);
    for (const shownMessage_t &m : messages)
        EXPECT_NE(m.kind, styledMessageBox::Error) << qPrintable(m.text);
    dlg->close();
}

// The task's HDR options sit in a narrow column beside the task list. With
// this system's fonts the column's fixed width cut "Cut off over and under
// exposures" and the "EXIF (AEB EV)" button in half. Every control of the
// panel must show its whole text, with "More options" shown and with a task
// selected (the state the panel is seen in), on the dialog's first show and
// on the second.
TEST_F(windowBatchTest, theTaskOptionsShowTheirWholeTexts)
{
    // The program's own style sheet (its fonts decide the texts' widths).
    qApp->setStyleSheet(buildStyleSheet(readStyleSheetTemplate(QString())));
    struct restore_t {
        ~restore_t() { qApp->setStyleSheet(QString()); }
    } restore;
    mainWindow w;
    w.show();
    const QStringList files = writeSyntheticBracket(testSupport::freshDir("photos") + "/one", "o");
    QAction *batchCommand = probe::action(w, "batchAct");
    ASSERT_NE(batchCommand, nullptr);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first show" : "second show");
        batchCommand->trigger();
        batch *dlg = w.findChild<batch *>();
        ASSERT_NE(dlg, nullptr);
        ASSERT_TRUE(waitFor([dlg] { return dlg->isVisible(); }));
        // The size the dialog takes on a 1366 x 768 screen (the offscreen
        // screen is smaller; both are low screens, so the layout is the same).
        dlg->resize(1161, 730);
        if (pass == 0)
            QMetaObject::invokeMethod(dlg, "addTasksFinishedSingle", Q_ARG(QStringList, files));
        ASSERT_EQ(dlg->taskList()->items().size(), 1);
        dlg->taskList()->items().first()->setSelected(true);
        ASSERT_TRUE(QMetaObject::invokeMethod(dlg, "taskSelectionChanged"));
        QCoreApplication::processEvents();
        QPushButton *more = probe::find<QPushButton>(*dlg, "moreOptionsButton");
        ASSERT_NE(more, nullptr);
        if (!more->isChecked())
            QTest::mouseClick(more, Qt::LeftButton);
        // Let the layouts settle (they run from posted events).
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
        QWidget *panel = probe::find<QWidget>(*dlg, "selectivity0");
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(panel->isVisible());
        int checked = 0;
        for (QAbstractButton *b : dlg->findChildren<QAbstractButton *>()) {
            if (!b->isVisible() || b->text().isEmpty())
                continue;
            ++checked;
            EXPECT_GE(b->width(), b->sizeHint().width()) << '"' << b->text().toStdString() << "\" is cut";
        }
        EXPECT_GT(checked, 10);
        dlg->close();
        QCoreApplication::processEvents();
    }
}

// A batch run merges with each task's own HDR options in the window's one
// Generate HDR dialog. They are the task's, not the person's: afterwards the
// person's stored choices are as they were, and the next photos the person
// loads open the dialog with them, not with the last task's (and the dialog
// takes the keyboard again, which the batch's showing did not).
TEST_F(windowBatchTest, theTasksHdrOptionsStayOutOfThePersonsNextMerge)
{
    auto &g = options->generateHDR;
    g.method = hdrMethodTrueHdr;
    g.trueHDR_selectivity = 3;
    g.smartMerge_strength = 1;
    g.autoAlign = true;
    g.autoLensCorrection = false;
    g.ghostRemoval = false;
    g.saveHDRtoFile = false;
    g.noiseFilter = true;
    g.noiseFilterStrength = 3;
    g.noiseFilterSoftness = 4;
    options->processing.panoramaMode = false;

    mainWindow w;
    const QString root = testSupport::freshDir("photos");
    batchRunTask_t task = taskOf("task", writeSyntheticBracket(root + "/task", "t"));
    task.settings.HdrMethod = hdrMethodSmartMerge;
    task.settings.SmartMergeStrength = 4;
    task.settings.TrueHDRselectivity = 1;
    task.settings.AutoAlign = false;
    task.settings.PanoramaMode = true;
    task.settings.Denoise = false;
    batchRunOptions_t o;
    o.transferExif = false;
    const batchRun::summary_t s = run(w, {task}, o);
    ASSERT_EQ(s.completed, 1) << qPrintable(log.join("\n"));

    EXPECT_EQ(g.method, hdrMethodTrueHdr);
    EXPECT_EQ(g.trueHDR_selectivity, 3);
    EXPECT_EQ(g.smartMerge_strength, 1);
    EXPECT_TRUE(g.autoAlign);
    EXPECT_TRUE(g.noiseFilter);
    EXPECT_EQ(g.noiseFilterStrength, 3);
    EXPECT_FALSE(options->processing.panoramaMode);

    struct shown_t {
        int method = -1, selectivity = -1, smartMergeStrength = -1;
        bool autoAlign = false, panorama = true;
        denoiseSettings_t noise;
        bool takesKeyboard = false;
    } shown;
    bool opened = false;
    generateHDR::setExecHook([&](generateHDR *d) {
        shown = {d->mergeMethod(), d->selectivity(), d->smartMergeStrength(), d->autoAlignment(), d->panorama(),
                 d->noiseFilter(false), !d->testAttribute(Qt::WA_ShowWithoutActivating)};
        opened = true;
        return 0;
    });
    ASSERT_TRUE(w.photos->addImages(writeSyntheticBracket(root + "/person", "p")));
    ASSERT_TRUE(waitFor([&] { return opened; }));
    EXPECT_EQ(shown.method, hdrMethodTrueHdr);
    EXPECT_EQ(shown.selectivity, 3);
    EXPECT_EQ(shown.smartMergeStrength, 1);
    EXPECT_TRUE(shown.autoAlign);
    EXPECT_FALSE(shown.panorama);
    EXPECT_TRUE(shown.noise.enabled);
    EXPECT_EQ(shown.noise.strength, 3);
    EXPECT_EQ(shown.noise.softness, 4);
    EXPECT_TRUE(shown.takesKeyboard) << "the batch's quiet showing stays with the batch";
}

namespace {
// Three exposures, one stop apart, of a still gradient with one faint
// subject that moves between them: the automatic ghost mask grows with the
// ghost-removal strength (nothing at the lowest, most of the frame at the
// highest), so the mask shows which strength made it.
QStringList writeMovingSubjectBracket(const QString &folder)
{
    QDir().mkpath(folder);
    const int width = 320;
    return testSupport::writeExposures(
        {0.5, 1.0, 2.0}, width, 240, [&](int k) { return folder + QStringLiteral("/m_%1.jpg").arg(k); },
        [&](int x, int y, int k, double gain) {
            double radiance = 0.05 + 0.3 * x / width;
            const int left = 30 + k * 90;
            if (y >= 20 && y < 55 && x >= left && x < left + 50)
                radiance *= 1.4;
            const int v = std::clamp(int(255.0 * std::pow(std::min(1.0, radiance * gain * 0.5), 1 / 2.2)), 0, 255);
            return qRgb(v, v, v);
        });
}
} // namespace

// Each task removes ghosts with its own strength, smoothness and "Repair
// over/underexposed", not with those the photographer last used: two tasks
// of one run, whose values differ from each other's and from the
// photographer's, merge with their own values. The photographer's come back
// after the run (for the next interactive merge and the stored defaults).
TEST_F(windowBatchTest, eachTaskRemovesGhostsWithItsOwnStrengthSmoothnessAndRepair)
{
    auto &g = options->generateHDR;
    g.ghostRemovalStrength = 4;
    g.ghostRemovalSmoothness = 5;
    g.ghostRemovalRepair = false;
    mainWindow w;
    const QStringList files = writeMovingSubjectBracket(testSupport::freshDir("photos"));

    struct taskGhost_t {
        int strength, smoothness;
        bool repair;
    };
    const taskGhost_t wanted[] = {{9, 2, false}, {1, 9, true}};
    QVector<batchRunTask_t> tasks;
    for (const taskGhost_t &t : wanted) {
        batchRunTask_t task = taskOf(QStringLiteral("t%1").arg(tasks.size()), files);
        task.settings.ManualEVoption = 5; // one stop, as the photos were taken
        task.settings.HdrMethod = hdrMethodTrueHdr;
        task.settings.Deghost = true;
        task.settings.DeghostStrength = t.strength;
        task.settings.DeghostSmoothness = t.smoothness;
        task.settings.DeghostRepairOverUnder = t.repair;
        tasks << task;
    }

    // What each merge starts with: its options and the pixels its ghost mask covers.
    struct merge_t {
        generateHDRoptions_t options;
        qint64 masked = 0;
    };
    std::vector<merge_t> merges;
    onWindowLine = [&](const QString &html) {
        if (!html.contains("Ghost removal..."))
            return;
        merge_t m;
        m.options = w.generateHdrDialog()->workerOptions();
        const processingProject *p = w.project;
        const auto *mask = static_cast<const quint8 *>(p->ghostLabelMask.levels[0].data);
        const qint64 n = qint64(p->previewWidth) * p->previewHeight;
        for (qint64 k = 0; mask && k < n; ++k)
            m.masked += mask[k] != 0;
        merges.push_back(m);
    };
    batchRunOptions_t o;
    o.transferExif = false;
    const batchRun::summary_t s = run(w, tasks, o);
    onWindowLine = nullptr;
    ASSERT_EQ(s.completed, 2) << qPrintable(log.join("\n"));
    ASSERT_EQ(merges.size(), 2u) << qPrintable(log.join("\n"));

    for (size_t i = 0; i < merges.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(merges[i].options.ghostRemoval);
        EXPECT_EQ(merges[i].options.ghostRemovalSmoothness, wanted[i].smoothness);
        EXPECT_EQ(merges[i].options.ghostRemovalRepair, wanted[i].repair);
    }
    // The strongest removal masks the moving subject and more; the weakest
    // finds nothing to mask. The photographer's strength would give both
    // tasks the same mask.
    EXPECT_GT(merges[0].masked, 0);
    EXPECT_GT(merges[0].masked, merges[1].masked);

    EXPECT_EQ(g.ghostRemovalStrength, 4);
    EXPECT_EQ(g.ghostRemovalSmoothness, 5);
    EXPECT_FALSE(g.ghostRemovalRepair);
}

// An HDR image of a batch task is loaded with the task's noise filter and
// panorama mode, which the loader reads from the settings. They stay the
// task's: after the run the person's stored HDR load choices are as they
// were, and the load dialog the person sees next shows them.
TEST_F(windowBatchTest, theTasksHdrLoadChoicesStayOutOfThePersonsNextLoad)
{
    options->loadHDR.noiseFilter = false;
    options->loadHDR.noiseFilterStrength = 3;
    options->loadHDR.noiseFilterSoftness = 4;
    options->processing.panoramaMode = false;

    mainWindow w;
    const QString root = testSupport::freshDir("hdr");
    std::vector<float> rgb(size_t(320) * 240 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = 0.05f + 4.0f * float(i % 960) / 960.0f;
    QStringList files;
    for (const char *name : {"task", "person"}) {
        files << root + "/" + name + ".hdr";
        ASSERT_TRUE(imageSaver::saveRadianceRGBE(files.last(), 320, 240, rgb.data(), false, 0, 1));
    }
    // The person's own load dialog, made before the run as by an earlier load.
    hdrLoadOptions *dialog = w.loadOptions()->hdrDialog();
    batchRunTask_t task = taskOf("task", {files[0]});
    task.settings.Denoise = true;
    task.settings.DenoiseStrength = 7;
    task.settings.DenoiseSoftness = 8;
    task.settings.PanoramaMode = true;
    batchRunOptions_t o;
    o.transferExif = false;
    const batchRun::summary_t s = run(w, {task}, o);
    ASSERT_EQ(s.completed, 1) << qPrintable(log.join("\n"));

    EXPECT_FALSE(options->loadHDR.noiseFilter);
    EXPECT_EQ(options->loadHDR.noiseFilterStrength, 3);
    EXPECT_EQ(options->loadHDR.noiseFilterSoftness, 4);
    EXPECT_FALSE(options->processing.panoramaMode);

    bool seen = false, noise = true, panorama = true;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (seen || !dialog->isVisible())
            return;
        seen = true;
        noise = probe::find<QGroupBox>(*dialog, "hdrLoadDenoise")->isChecked();
        panorama = probe::find<QCheckBox>(*dialog, "panoramaCheck")->isChecked();
        probe::find<QPushButton>(*dialog, "cancelButton")->click();
    });
    watch.start(20);
    w.photos->addImages({files[1]});
    ASSERT_TRUE(waitFor([&] { return seen && loadingFinished(w); }));
    watch.stop();
    EXPECT_FALSE(noise);
    EXPECT_FALSE(panorama);
}

// A RAW photo the camera marks as turned (a portrait shot) becomes a result
// in a run, whether the run turns photos automatically or not, and again in
// a second run: the decode gives the photo the size its probe reported. Turned
// automatically the result stands upright, and the EXIF data it takes over
// from the RAW file does not tell a viewer to turn it once more.
TEST_F(windowBatchTest, aTurnedRawPhotoBecomesAResult)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (QStandardPaths::findExecutable("exiftool").isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    mainWindow w;
    const QString root = testSupport::freshDir("raw");
    const QString turned = root + "/portrait.dng";
    ASSERT_TRUE(QFile::copy(testSupport::testDataFile("raw/colorchart.dng"), turned));
    QFile::setPermissions(turned, QFile::ReadOwner | QFile::WriteOwner);
    QProcess exiftool;
    exiftool.start("exiftool", {"-q", "-overwrite_original", "-IFD0:Orientation#=6", turned});
    ASSERT_TRUE(exiftool.waitForFinished(60000));
    ASSERT_EQ(exiftool.exitCode(), 0) << exiftool.readAllStandardError().toStdString();
    for (const bool rotate : {false, true, false, true}) {
        SCOPED_TRACE(rotate);
        log.clear();
        const QString result = root + "/portrait.jpg";
        QFile::remove(result);
        batchRunOptions_t o;
        o.transferExif = rotate;
        o.rotateAutomatically = rotate;
        const batchRun::summary_t s = run(w, {taskOf("portrait", {turned})}, o);
        EXPECT_EQ(s.completed, 1) << qPrintable(log.join("\n"));
        const QSize size = QImageReader(result).size();
        ASSERT_TRUE(size.isValid());
        // The colour chart as the sensor holds it is a landscape picture.
        EXPECT_EQ(size.height() > size.width(), rotate) << size.width() << " x " << size.height();
        if (rotate) {
            QProcess tags;
            tags.start("exiftool", {"-s3", "-n", "-a", "-Orientation", result});
            ASSERT_TRUE(tags.waitForFinished(60000));
            const QStringList values =
                QString::fromUtf8(tags.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            for (const QString &v : values)
                EXPECT_EQ(v.trimmed(), "1");
            // The EXIF data was carried over: the camera's model is there.
            tags.start("exiftool", {"-s3", "-Model", result});
            ASSERT_TRUE(tags.waitForFinished(60000));
            EXPECT_TRUE(tags.readAllStandardOutput().contains("Kiss X4"));
        }
    }
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// A task whose save cannot start (an HDR image given to "LMPX project only",
// the last task of its run) gives back the turns of the names it chose: no
// lock file of them stays in the photographer's folder after the run, and
// no other save of those names waits for a save that never comes. The next
// run of the list writes the first name.
TEST_F(windowBatchTest, aSaveThatCannotStartLeavesNoLockAndNoNameBehind)
{
    mainWindow w;
    const QString root = testSupport::freshDir("notStarted");
    std::vector<float> rgb(size_t(320) * 240 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = 0.05f + 4.0f * float(i % 960) / 960.0f;
    const QString hdr = root + "/scene.hdr";
    ASSERT_TRUE(imageSaver::saveRadianceRGBE(hdr, 320, 240, rgb.data(), false, 0, 1));
    const QVector<batchRunTask_t> tasks{taskOf("evening", {hdr})};
    const auto locks = [&] { return QDir(root).entryList({"*.lock"}, QDir::Files | QDir::Hidden); };

    for (const int format : {int(BATCH_FORMAT_PROJECT), int(BATCH_FORMAT_PROJECT_HDR)}) {
        SCOPED_TRACE(format);
        log.clear();
        batchRunOptions_t o;
        o.formatCode = format;
        o.transferExif = false;
        const batchRun::summary_t s = run(w, tasks, o);
        EXPECT_EQ(s.failed, 1) << qPrintable(log.join("\n"));
        EXPECT_TRUE(log.join("\n").contains("Cannot save project for a HDR/EXR image.")) << qPrintable(log.join("\n"));
        EXPECT_EQ(locks(), QStringList()) << qPrintable(log.join("\n"));
        // Another save of the name (the window's, another program's) has its
        // turn at once instead of waiting for a save that never comes.
        saveTurn other(root + "/evening.jpg");
        EXPECT_TRUE(other.take(0, "test"));
        EXPECT_FALSE(other.busy());
    }
    // The list again, now as a picture: its first name is free.
    log.clear();
    batchRunOptions_t o;
    o.transferExif = false;
    const batchRun::summary_t s = run(w, tasks, o);
    EXPECT_EQ(s.completed, 1) << qPrintable(log.join("\n"));
    EXPECT_EQ(QDir(root).entryList(QDir::Files, QDir::Name), (QStringList{"evening.jpg", "scene.hdr"}))
        << qPrintable(log.join("\n"));
    EXPECT_EQ(locks(), QStringList());
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// The same task list run again into the same output folder, as "JPEG +
// LMPX project": with "Rename if file already exists" the second run writes
// "_1" beside the first run's picture and project and leaves them as they
// were; a third run with "Overwrite existing files" replaces the first names
// only. The photos stay untouched throughout, and every run says what it
// wrote.
TEST_F(windowBatchTest, aListRunAgainKeepsOrReplacesAsItsPolicySays)
{
    mainWindow w;
    const QString root = testSupport::freshDir("again");
    const QStringList photos = writeSyntheticBracket(root + "/photos", "p");
    const QString out = root + "/out";
    QDir().mkpath(out);
    const QVector<batchRunTask_t> tasks{taskOf("evening", photos)};
    const auto bytes = [](const QString &path) { return testSupport::readFile(path); };
    std::map<QString, QByteArray> photoBytes;
    for (const QString &p : photos)
        photoBytes[p] = bytes(p);
    const auto runOnce = [&](bool overwrite) {
        log.clear();
        batchRunOptions_t o = pairsInto(out);
        o.overwriteExisting = overwrite;
        return run(w, tasks, o);
    };
    const auto files = [&] { return QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name); };

    ASSERT_EQ(runOnce(false).completed, 1) << qPrintable(log.join("\n"));
    ASSERT_EQ(files(), (QStringList{"evening.jpg", "evening.lmpx"})) << qPrintable(log.join("\n"));
    const QByteArray firstPicture = bytes(out + "/evening.jpg"), firstProject = bytes(out + "/evening.lmpx");

    ASSERT_EQ(runOnce(false).completed, 1) << qPrintable(log.join("\n"));
    EXPECT_EQ(files(), (QStringList{"evening.jpg", "evening.lmpx", "evening_1.jpg", "evening_1.lmpx"}))
        << qPrintable(log.join("\n"));
    EXPECT_EQ(bytes(out + "/evening.jpg"), firstPicture);
    EXPECT_EQ(bytes(out + "/evening.lmpx"), firstProject);
    for (const char *name : {"evening_1.jpg", "evening_1.lmpx"})
        EXPECT_TRUE(log.join("\n").contains("Saved as: " + QDir::toNativeSeparators(out + "/" + name)))
            << name << "\n" << qPrintable(log.join("\n"));
    EXPECT_FALSE(QImage(out + "/evening_1.jpg").isNull());
    const QByteArray secondPicture = bytes(out + "/evening_1.jpg");

    // Overwriting: the first names are written again, "_1" stays. (The
    // picture under the first name is an earlier result of another size:
    // written again, the first run's would look the same.)
    if (!resultMarksReadable())
        GTEST_SKIP() << "exiftool not installed: which files are results is not known";
    ASSERT_TRUE(QFile::remove(out + "/evening.jpg"));
    ASSERT_TRUE(writeEarlierResult(out + "/evening.jpg"));
    ASSERT_EQ(runOnce(true).completed, 1) << qPrintable(log.join("\n"));
    EXPECT_EQ(files(), (QStringList{"evening.jpg", "evening.lmpx", "evening_1.jpg", "evening_1.lmpx"}))
        << qPrintable(log.join("\n"));
    EXPECT_EQ(QImage(out + "/evening.jpg").size(), QSize(320, 240));
    EXPECT_EQ(bytes(out + "/evening_1.jpg"), secondPicture);
    EXPECT_TRUE(log.join("\n").contains("1 completed, 0 failed, 0 skipped")) << qPrintable(log.join("\n"));

    for (const auto &p : photoBytes)
        EXPECT_EQ(bytes(p.first), p.second) << qPrintable(p.first);
    EXPECT_EQ(QDir(root + "/photos").entryList(QDir::Files | QDir::Hidden, QDir::Name),
              (QStringList{"p_0.jpg", "p_1.jpg", "p_2.jpg"}));
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// "JPEG + LMPX project" over a folder that holds files of an earlier run
// (or the photographer's) under the task's names: every policy keeps the
// picture and its project under one name, writes over nothing it may not
// ("Rename if file already exists" takes the first name free for both, a
// file of either kind pushes both to "_1"; "Overwrite existing files"
// writes over results of this program only, and a file of the
// photographer's under either name pushes both to "_1"), skips only a task
// whose picture is there, and leaves every earlier file as it was unless it
// overwrites it.
// With "Rename if file already exists" a folder under one of the names
// takes it as a file does: the pair goes to the next free name (the save
// failed after the whole merge, a folder under the picture's name left the
// project alone, and the skip test took the folder for a result).
TEST_F(windowBatchTest, aPictureAndItsProjectKeepOneNameOverAnEarlierRun)
{
    mainWindow w;
    const QString root = testSupport::freshDir("pairAgain");
    const QStringList photos = writeSyntheticBracket(root + "/photos", "p");
    const QVector<batchRunTask_t> tasks{taskOf("evening", photos)};
    enum policy_t { rename, skipRename, overwrite, skipOverwrite };
    const struct {
        const char *what;
        QStringList earlier;  // files there before the run (a name ending in "/" is a folder)
        policy_t policy;
        QStringList after;    // the folder's files and folders after the run
        QStringList replaced; // the earlier files the run wrote over
        QStringList results;  // the earlier files that are results of this program (the others are not)
    } cases[] = {
        {"the pair, skipped", {"evening.jpg", "evening.lmpx"}, skipRename, {"evening.jpg", "evening.lmpx"}, {}, {}},
        {"a project alone, skip and rename", {"evening.lmpx"}, skipRename,
         {"evening.lmpx", "evening_1.jpg", "evening_1.lmpx"}, {}, {}},
        {"a project alone, skip and overwrite", {"evening.lmpx"}, skipOverwrite, {"evening.jpg", "evening.lmpx"},
         {"evening.lmpx"}, {"evening.lmpx"}},
        {"a picture alone, rename", {"evening.jpg"}, rename, {"evening.jpg", "evening_1.jpg", "evening_1.lmpx"}, {},
         {}},
        {"the pair and a project of _1, rename", {"evening.jpg", "evening.lmpx", "evening_1.lmpx"}, rename,
         {"evening.jpg", "evening.lmpx", "evening_1.lmpx", "evening_2.jpg", "evening_2.lmpx"}, {}, {}},
        {"the pair, overwrite", {"evening.jpg", "evening.lmpx"}, overwrite, {"evening.jpg", "evening.lmpx"},
         {"evening.jpg", "evening.lmpx"}, {"evening.jpg", "evening.lmpx"}},
        {"the photographer's pair, overwrite", {"evening.jpg", "evening.lmpx"}, overwrite,
         {"evening.jpg", "evening.lmpx", "evening_1.jpg", "evening_1.lmpx"}, {}, {}},
        {"a result and the photographer's project, overwrite", {"evening.jpg", "evening.lmpx"}, overwrite,
         {"evening.jpg", "evening.lmpx", "evening_1.jpg", "evening_1.lmpx"}, {}, {"evening.jpg"}},
        {"the photographer's picture, a result of _1, overwrite", {"evening.jpg", "evening_1.jpg"}, overwrite,
         {"evening.jpg", "evening_1.jpg", "evening_1.lmpx"}, {"evening_1.jpg"}, {"evening_1.jpg"}},
        {"a folder under the project's name, rename", {"evening.lmpx/"}, rename,
         {"evening.lmpx", "evening_1.jpg", "evening_1.lmpx"}, {}, {}},
        {"a folder under the picture's name, rename", {"evening.jpg/"}, rename,
         {"evening.jpg", "evening_1.jpg", "evening_1.lmpx"}, {}, {}},
        {"a folder under the picture's name, skip and rename", {"evening.jpg/"}, skipRename,
         {"evening.jpg", "evening_1.jpg", "evening_1.lmpx"}, {}, {}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const bool overwriting = c.policy == overwrite || c.policy == skipOverwrite;
        // Only results of this program are written over, and exiftool reads their mark.
        if (overwriting && !resultMarksReadable())
            continue;
        const QString out = root + QStringLiteral("/out-%1").arg(++n);
        QDir().mkpath(out);
        std::map<QString, QByteArray> before;
        for (const QString &name : c.earlier) {
            if (name.endsWith('/')) {
                ASSERT_TRUE(QDir().mkpath(out + "/" + name + "inside"));
                continue;
            }
            if (c.results.contains(name)) {
                ASSERT_TRUE(writeEarlierResult(out + "/" + name));
                before[name] = testSupport::readFile(out + "/" + name);
                continue;
            }
            const QByteArray bytes = "earlier " + name.toUtf8();
            ASSERT_TRUE(testSupport::writeFile(out + "/" + name, bytes));
            before[name] = bytes;
        }
        log.clear();
        batchRunOptions_t o = pairsInto(out);
        o.overwriteExisting = overwriting;
        o.skipExisting = c.policy == skipRename || c.policy == skipOverwrite;
        const batchRun::summary_t s = run(w, tasks, o);
        const QString all = log.join("\n");
        const bool skipped = c.after == c.earlier && c.replaced.isEmpty();
        EXPECT_EQ(s.failed, 0) << qPrintable(all);
        EXPECT_EQ(s.skipped, skipped ? 1 : 0) << qPrintable(all);
        EXPECT_EQ(s.completed, skipped ? 0 : 1) << qPrintable(all);
        EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)
                      .join(", ")
                      .toStdString(),
                  c.after.join(", ").toStdString())
            << qPrintable(all);
        for (const auto &b : before)
            EXPECT_EQ(testSupport::readFile(out + "/" + b.first) == b.second, !c.replaced.contains(b.first))
                << qPrintable(b.first);
        // What the run wrote is whole: a picture and a project of one name.
        QStringList written = c.after;
        for (const QString &name : c.earlier)
            if (!c.replaced.contains(name))
                written.removeAll(name.endsWith('/') ? name.chopped(1) : name);
        EXPECT_EQ(written.size(), skipped ? 0 : 2) << qPrintable(written.join(", "));
        if (written.size() == 2) {
            EXPECT_EQ(QFileInfo(written[0]).completeBaseName(), QFileInfo(written[1]).completeBaseName());
            EXPECT_FALSE(QImage(out + "/" + written[0]).isNull()) << qPrintable(written[0]);
            EXPECT_GT(QFileInfo(out + "/" + written[1]).size(), 1000) << qPrintable(written[1]);
        }
    }
    for (const QString &p : photos)
        EXPECT_TRUE(QFileInfo(p).isFile());
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// A task name at the length limit (non-ASCII, two bytes a character) with a
// series preset's suffix: the project's longer extension cuts the name a
// character shorter than the picture's, and the pair lost its common name.
// The picture and its project share one name, a later run with "Skip task
// if target file already exists" finds the picture under it (its project
// gone), and one without writes the next pair under one "_1" name.
TEST_F(windowBatchTest, aPictureAndItsProjectShareTheirNameAtTheLengthLimit)
{
    mainWindow w;
    const QString root = testSupport::freshDir("pairLimit");
    const QStringList photos = writeSyntheticBracket(root + "/photos", "p");
    const QString out = root + "/out";
    QDir().mkpath(out);
    batchRunTask_t task = taskOf(QString(TASK_NAME_MAX_LENGTH, QChar(0xE9)), photos);
    task.settings.UsePreset = BATCH_TM_PRESET_SERIES;
    task.settings.PresetSeries = QStringList{"Landscapes"};
    const auto runOnce = [&](bool skip) {
        log.clear();
        batchRunOptions_t o = pairsInto(out);
        o.skipExisting = skip;
        return run(w, {task}, o);
    };
    const auto files = [&] { return QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    const auto basesOf = [](const QStringList &names) {
        QStringList bases;
        for (const QString &n : names)
            bases << n.left(n.lastIndexOf('.'));
        return bases;
    };

    batchRun::summary_t s = runOnce(false);
    ASSERT_EQ(s.completed, 1) << qPrintable(log.join("\n"));
    QStringList first = files();
    ASSERT_EQ(first.size(), 2) << qPrintable(first.join("\n"));
    EXPECT_EQ(basesOf(first)[0].toStdString(), basesOf(first)[1].toStdString());
    EXPECT_TRUE(basesOf(first)[0].endsWith("-Landscapes"));
    for (const QString &n : first)
        EXPECT_LE(n.toUtf8().size(), FILE_NAME_MAX_BYTES - TEMPORARY_NAME_RESERVE) << qPrintable(n);

    // The picture kept, its project thrown away: the picture alone is a
    // reason to skip.
    const QString project = first[0].endsWith(".lmpx") ? first[0] : first[1];
    ASSERT_TRUE(QFile::remove(out + "/" + project));
    first.removeAll(project);
    s = runOnce(true);
    EXPECT_EQ(s.skipped, 1) << qPrintable(log.join("\n"));
    EXPECT_EQ(files(), first);

    s = runOnce(false);
    ASSERT_EQ(s.completed, 1) << qPrintable(log.join("\n"));
    QStringList second = files();
    for (const QString &n : first)
        second.removeAll(n);
    ASSERT_EQ(second.size(), 2) << qPrintable(files().join("\n"));
    EXPECT_EQ(basesOf(second)[0].toStdString(), basesOf(second)[1].toStdString());
    EXPECT_TRUE(basesOf(second)[0].contains("_1-Landscapes")) << qPrintable(second.join("\n"));
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// Two tasks of one name (two cards of one camera) into one folder, the run
// stopped after the first and started again with "Skip task if target file
// already exists": the first task is skipped for its result, the second
// one runs. It was skipped as well, for the first one's result, and its
// result was never made; and once it ran, no file policy may write it over
// the result the first task was skipped for. A third run skips both.
TEST_F(windowBatchTest, aStoppedRunOfTwoTasksOfOneNameEndsWithBothResults)
{
    for (const char *policy : {"renameRadio", "overwriteRadio"}) {
        SCOPED_TRACE(policy);
        mainWindow w;
        w.show();
        const QString root = testSupport::freshDir("cards");
        const QString out = root + "/out";
        QDir().mkpath(out);
        QAction *batchCommand = probe::action(w, "batchAct");
        ASSERT_NE(batchCommand, nullptr);
        batchCommand->trigger();
        batch *dlg = w.findChild<batch *>();
        ASSERT_NE(dlg, nullptr);
        for (const QStringList &files :
             {writeSyntheticBracket(root + "/cardA", "IMG"), writeSyntheticBracket(root + "/cardB", "IMG", 2)})
            QMetaObject::invokeMethod(dlg, "addTasksFinishedSingle", Q_ARG(QStringList, files));
        // The rows are shown and laid out, as before a person's next click.
        QCoreApplication::processEvents();
        const QList<batchTaskItem *> rows = dlg->taskList()->items();
        ASSERT_EQ(rows.size(), 2);
        for (batchTaskItem *row : rows)
            row->settings.ManualEVoption = 2; // photos without EXIF
        const QString name = rows[0]->name();
        QTest::mouseClick(rows[1]->nameLabel, Qt::LeftButton);
        rows[1]->nameEdit->selectAll();
        QTest::keyClicks(rows[1]->nameEdit, name);
        QTest::keyClick(rows[1]->nameEdit, Qt::Key_Return);
        ASSERT_EQ(rows[1]->name(), name);
        probe::find<QRadioButton>(*dlg, "customFolderRadio")->click();
        probe::find<pathEdit>(*dlg, "outputPath")->lineEdit()->setText(out);
        probe::find<QRadioButton>(*dlg, policy)->click();
        if (probe::find<QCheckBox>(*dlg, "skipExistingBox")->isChecked())
            probe::find<QCheckBox>(*dlg, "skipExistingBox")->click();

        QTextEdit *shownLog = probe::find<QTextEdit>(*dlg, "log");
        const auto files = [&] { return QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
        const auto runAll = [&] {
            QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
            return shownLog->toPlainText();
        };

        // Stopped while the first task saves.
        bool clicked = false;
        const QMetaObject::Connection clickBreak = QObject::connect(shownLog, &QTextEdit::textChanged, [&] {
            if (clicked || !shownLog->toPlainText().contains("Saving result"))
                return;
            clicked = true;
            messageAnswer = styledMessageBox::Yes;
            QTest::mouseClick(probe::find<QPushButton>(*dlg, "runBreakButton"), Qt::LeftButton);
            messageAnswer = styledMessageBox::Ok;
        });
        QString text = runAll();
        QObject::disconnect(clickBreak);
        ASSERT_TRUE(clicked) << qPrintable(text);
        ASSERT_EQ(files(), QStringList{name + ".jpg"}) << qPrintable(text);
        const QByteArray firstResult = testSupport::readFile(out + "/" + name + ".jpg");

        // The box keeps its state from the last dialog.
        if (!probe::find<QCheckBox>(*dlg, "skipExistingBox")->isChecked())
            probe::find<QCheckBox>(*dlg, "skipExistingBox")->click();
        ASSERT_TRUE(probe::find<QCheckBox>(*dlg, "skipExistingBox")->isChecked());
        text = runAll();
        EXPECT_TRUE(text.contains("1 completed, 0 failed, 1 skipped")) << qPrintable(text);
        EXPECT_EQ(files(), (QStringList{name + ".jpg", name + "_1.jpg"})) << qPrintable(text);
        EXPECT_EQ(testSupport::readFile(out + "/" + name + ".jpg"), firstResult);
        EXPECT_EQ(QImage(out + "/" + name + "_1.jpg").size(), QSize(320, 240));

        text = runAll();
        EXPECT_TRUE(text.contains("0 completed, 0 failed, 2 skipped")) << qPrintable(text);
        EXPECT_EQ(files(), (QStringList{name + ".jpg", name + "_1.jpg"})) << qPrintable(text);
        EXPECT_EQ(testSupport::readFile(out + "/" + name + ".jpg"), firstResult);
        dlg->close();
    }
}

// Two tasks of one name (two cards of one camera) into one folder, the
// first one's result there from an earlier run, run again with "Skip task if
// target file already exists" and "Overwrite existing files", in every
// picture format, with and without the merged HDR image saved ("Save
// HDR"): the first task is skipped for its result and the second one makes
// its own under "_1", the first one's files staying as they were; a third
// run skips both. A PNG result was no reason to skip (the first task ran
// again, writing over its own result or beside it), and the second task's
// HDR image was written over the one the skipped task had left.
TEST_F(windowBatchTest, aTaskSkippedForItsResultKeepsEveryFileOfIt)
{
    const struct {
        const char *what;
        int format;
        const char *extension;
        bool saveHdr;
    } cases[] = {
        {"JPEG", BATCH_FORMAT_JPEG, ".jpg", false},     {"TIFF", BATCH_FORMAT_TIFF, ".tif", false},
        {"PNG", BATCH_FORMAT_PNG, ".png", false},       {"JPEG, HDR saved", BATCH_FORMAT_JPEG, ".jpg", true},
        {"TIFF, HDR saved", BATCH_FORMAT_TIFF, ".tif", true}, {"PNG, HDR saved", BATCH_FORMAT_PNG, ".png", true},
    };
    mainWindow w;
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = testSupport::freshDir(QStringLiteral("cards%1").arg(++n));
        const QString out = root + "/out";
        QDir().mkpath(out);
        QVector<batchRunTask_t> tasks{taskOf("IMG", writeSyntheticBracket(root + "/cardA", "IMG")),
                                      taskOf("IMG", writeSyntheticBracket(root + "/cardB", "IMG", 2))};
        for (batchRunTask_t &t : tasks) {
            t.settings.HdrMethod = hdrMethodTrueHdr;
            t.settings.SaveHDR = c.saveHdr;
        }
        batchRunOptions_t o;
        o.formatCode = c.format;
        o.transferExif = false;
        o.outputToInputFolder = false;
        o.outputFolder = out;
        o.overwriteExisting = true;
        o.skipExisting = true;
        const auto files = [&] { return QDir(out).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name); };
        const auto names = [&](const QStringList &stems) {
            QStringList expected;
            for (const QString &stem : stems) {
                expected << stem + c.extension;
                if (c.saveHdr)
                    expected << stem + ".exr";
            }
            expected.sort();
            return expected;
        };

        // The earlier run: the first task alone.
        log.clear();
        ASSERT_EQ(run(w, {tasks[0]}, o).completed, 1) << qPrintable(log.join("\n"));
        ASSERT_EQ(files(), names({"IMG"})) << qPrintable(log.join("\n"));
        std::map<QString, QByteArray> first;
        for (const QString &name : files())
            first[name] = testSupport::readFile(out + "/" + name);

        for (int again = 0; again < 2; ++again) {
            SCOPED_TRACE(again ? "third run" : "second run");
            log.clear();
            const batchRun::summary_t s = run(w, tasks, o);
            const QString all = log.join("\n");
            EXPECT_EQ(s.skipped, again ? 2 : 1) << qPrintable(all);
            EXPECT_EQ(s.completed, again ? 0 : 1) << qPrintable(all);
            EXPECT_EQ(s.failed, 0) << qPrintable(all);
            EXPECT_EQ(files(), names({"IMG", "IMG_1"})) << qPrintable(all);
            for (const auto &f : first)
                EXPECT_EQ(testSupport::readFile(out + "/" + f.first), f.second) << qPrintable(f.first);
        }
        EXPECT_EQ(testSupport::savedPictureSize(out + "/IMG_1" + c.extension), QSize(320, 240));
    }
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// Two tasks of one name (two cards of one camera) saving their merged HDR
// images, run again with "Skip task if target file already exists" and
// "Overwrite existing files", where the photographer's own project holds the
// first name: the first task's picture and project took "_1", its HDR image
// (named on its own) the first name. When the second task ran next time, the
// skipped first task kept only the files beside its picture, and the second
// task's HDR image was written over the first one's. Every HDR image of the
// name now stays with the skipped task; a third run writes nothing.
TEST_F(windowBatchTest, aSkippedTasksHdrImageAwayFromItsPictureStaysItsOwn)
{
    if (!resultMarksReadable())
        GTEST_SKIP() << "exiftool not installed";
    mainWindow w;
    const QString root = testSupport::freshDir("hdrAway");
    const QString out = root + "/out";
    QDir().mkpath(out);
    ASSERT_TRUE(testSupport::writeFile(out + "/evening.lmpx", "the photographer's own project"));
    QVector<batchRunTask_t> tasks{taskOf("evening", writeSyntheticBracket(root + "/cardA", "IMG")),
                                  taskOf("evening", writeSyntheticBracket(root + "/cardB", "IMG", 2))};
    for (batchRunTask_t &t : tasks) {
        t.settings.HdrMethod = hdrMethodTrueHdr;
        t.settings.SaveHDR = true;
    }
    batchRunOptions_t o = pairsInto(out);
    o.overwriteExisting = true;
    o.skipExisting = true;
    const auto files = [&] { return contentsOf(out, QDir::Files); };

    log.clear();
    ASSERT_EQ(run(w, {tasks[0]}, o).completed, 1) << qPrintable(log.join("\n"));
    const std::map<QString, QByteArray> first = files();
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(first.count("evening_1.jpg") + first.count("evening.exr"), 2u) << qPrintable(log.join("\n"));

    std::map<QString, QByteArray> second;
    for (int again = 0; again < 2; ++again) {
        SCOPED_TRACE(again ? "third run" : "second run");
        log.clear();
        const batchRun::summary_t s = run(w, tasks, o);
        const QString all = log.join("\n");
        EXPECT_EQ(s.skipped, again ? 2 : 1) << qPrintable(all);
        EXPECT_EQ(s.completed, again ? 0 : 1) << qPrintable(all);
        EXPECT_EQ(s.failed, 0) << qPrintable(all);
        const std::map<QString, QByteArray> now = files();
        for (const auto &f : first)
            EXPECT_TRUE(now.count(f.first) && now.at(f.first) == f.second) << qPrintable(f.first);
        // The second task's own three files beside the first one's.
        EXPECT_EQ(now.size(), 7u) << qPrintable(all);
        EXPECT_EQ(now.count("evening_2.jpg") + now.count("evening_2.lmpx"), 2u) << qPrintable(all);
        if (again) {
            EXPECT_TRUE(now == second);
        }
        second = now;
    }
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// "Overwrite existing files" with a folder under the name of a task's
// picture or of its project: no save can write it. The task fails and says
// which file could not be written and why, the folder and what it holds stay
// as they were, and the run goes on with its next task. Nothing of the
// failed task is left: a folder under the picture's name let its project be
// written first, a project without its picture, on every run of the list.
TEST_F(windowBatchTest, aFolderUnderAResultsNameFailsItsTaskUnderOverwrite)
{
    const struct {
        const char *what;
        int format;
        const char *folder; // in the way
    } cases[] = {
        {"JPEG", BATCH_FORMAT_JPEG, "p.jpg"},
        {"TIFF", BATCH_FORMAT_TIFF, "p.tif"},
        {"PNG", BATCH_FORMAT_PNG, "p.png"},
        {"JPEG + project, the picture", BATCH_FORMAT_JPEG_PROJECT, "p.jpg"},
        {"JPEG + project, the project", BATCH_FORMAT_JPEG_PROJECT, "p.lmpx"},
        {"TIFF + project, the picture", BATCH_FORMAT_TIFF_PROJECT, "p.tif"},
        {"project only", BATCH_FORMAT_PROJECT, "p.lmpx"},
    };
    mainWindow w;
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = testSupport::freshDir(QStringLiteral("folderInTheWay%1").arg(++n));
        const QString out = root + "/out";
        const QString folder = out + "/" + c.folder;
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(testSupport::writeFile(folder + "/inside.txt", "kept"));
        const QVector<batchRunTask_t> tasks{taskOf("p", writeSyntheticBracket(root + "/photos", "p")),
                                            taskOf("q", writeSyntheticBracket(root + "/photos", "q"))};
        batchRunOptions_t o;
        o.formatCode = c.format;
        o.transferExif = false;
        o.outputToInputFolder = false;
        o.outputFolder = out;
        o.overwriteExisting = true;
        // The same again: the list run a second time over its folder.
        for (int again = 0; again < 2; ++again) {
            SCOPED_TRACE(again ? "second run" : "first run");
            log.clear();
            const batchRun::summary_t s = run(w, tasks, o);
            const QString all = log.join("\n");
            EXPECT_EQ(s.failed, 1) << qPrintable(all);
            EXPECT_EQ(s.completed, 1) << qPrintable(all);
            EXPECT_EQ(all.count("Task completed successfully"), 1) << qPrintable(all);
            EXPECT_TRUE(all.contains("Cannot write file: " + QDir::toNativeSeparators(folder))) << qPrintable(all);
            EXPECT_TRUE(QFileInfo(folder).isDir());
            EXPECT_EQ(testSupport::readFile(folder + "/inside.txt"), QByteArray("kept"));
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      QStringList{"inside.txt"});
            // The next task's result is there.
            EXPECT_TRUE(QFileInfo(out + "/q" + QFileInfo(c.folder).completeSuffix().prepend('.')).isFile())
                << qPrintable(all);
            // The failed task left nothing of itself: a project without its
            // picture, or a picture without its project, is no result.
            for (const QString &name : QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
                EXPECT_TRUE(name == c.folder || name.startsWith("q.")) << qPrintable(name) << "\n" << qPrintable(all);
        }
    }
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// "Each task is a single image file" over a folder of photos, the results
// saved beside them, then tasks made again over that folder: the results are
// this program's (their EXIF data says so) and no photos, so the second
// creation names them in the log and makes tasks of the photos alone. They
// were tasks of their own: each run over the folder tone-mapped the last
// one's results again and saved results of results beside them, and with
// "Skip task if target file already exists" no task was skipped, as a
// result that is a photo of the run is no result of a task. With the skip
// on the second run now skips every task and leaves the folder as it was.
TEST_F(windowBatchTest, aSecondSingleFileRunOverItsFolderTakesThePhotosAlone)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (exiftoolDaemon::findExecutable().isEmpty())
        GTEST_SKIP() << "exiftool not installed";
    const QString folder = testSupport::freshDir("single") + "/photos";
    QDir().mkpath(folder);
    QStringList photos;
    for (const char *name : {"stack_room_exp_2.jpg", "stack_room_exp_4.jpg"}) {
        photos << folder + "/" + name;
        ASSERT_TRUE(QFile::copy(testSupport::testDataFile(QStringLiteral("brackets/room_7exp/") + name), photos.last()));
    }
    mainWindow w;
    w.show();
    QAction *batchCommand = probe::action(w, "batchAct");
    ASSERT_NE(batchCommand, nullptr);
    batchCommand->trigger();
    batch *dlg = w.findChild<batch *>();
    ASSERT_NE(dlg, nullptr);
    probe::find<QRadioButton>(*dlg, "inputFolderRadio")->click();
    probe::find<QRadioButton>(*dlg, "renameRadio")->click();
    QTextEdit *shownLog = probe::find<QTextEdit>(*dlg, "log");
    const auto files = [&] { return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    // The new rows of a creation over the folder (they are the selected ones).
    const auto createTasks = [&] {
        const int before = dlg->taskList()->count();
        QTimer::singleShot(0, dlg, [&] {
            taskCreator *c = probe::find<taskCreator>(*dlg, "creatorDialog");
            probe::find<pathEdit>(*c, "folderEdit")->lineEdit()->setText(QDir::toNativeSeparators(folder));
            QTest::mouseClick(probe::find<QRadioButton>(*c, "singleRadio"), Qt::LeftButton);
            QTest::mouseClick(probe::find<QPushButton>(*c, "okButton"), Qt::LeftButton);
        });
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "autoCreateButton"), Qt::LeftButton);
        EXPECT_TRUE(waitFor([&] { return !dlg->isCreatingTasks(); }));
        QCoreApplication::processEvents();
        QStringList made;
        const QList<batchTaskItem *> rows = dlg->taskList()->items();
        for (int i = before; i < rows.size(); ++i)
            made << rows[i]->files();
        return made;
    };
    const auto runSelected = [&] {
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "runSelectedButton"), Qt::LeftButton);
        return shownLog->toPlainText();
    };

    ASSERT_EQ(createTasks(), photos);
    QString text = runSelected();
    ASSERT_TRUE(text.contains("2 completed, 0 failed, 0 skipped")) << qPrintable(text);
    QStringList results = files();
    for (const QString &p : photos)
        results.removeAll(QFileInfo(p).fileName());
    ASSERT_EQ(results.size(), 2) << qPrintable(files().join(", "));
    std::map<QString, QByteArray> before;
    for (const QString &name : files())
        before[name] = testSupport::readFile(folder + "/" + name);

    EXPECT_EQ(createTasks(), photos) << qPrintable(shownLog->toPlainText());
    text = shownLog->toPlainText();
    for (const QString &r : results)
        EXPECT_TRUE(text.contains("Left out of the tasks: " + QDir::toNativeSeparators(folder + "/" + r)))
            << qPrintable(r) << "\n" << qPrintable(text);

    if (!probe::find<QCheckBox>(*dlg, "skipExistingBox")->isChecked())
        probe::find<QCheckBox>(*dlg, "skipExistingBox")->click();
    text = runSelected();
    EXPECT_TRUE(text.contains("0 completed, 0 failed, 2 skipped")) << qPrintable(text);
    EXPECT_EQ(files().size(), int(before.size())) << qPrintable(files().join(", "));
    for (const auto &b : before)
        EXPECT_EQ(testSupport::readFile(folder + "/" + b.first), b.second) << qPrintable(b.first);
    dlg->close();
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// Results saved beside their photos without the photos' EXIF data
// ("Transfer EXIF" off) carried no mark of this program, a JPEG none at
// all: tasks made again over the folder took them for photos. (A PNG got
// the photos' EXIF data all the same, the switch of the run ignored.) Under
// the single-file rule each was a task of its own, tone-mapped again into a
// result of a result at the next run; under the automatic rule the result
// lying between the photos of its bracket cut the bracket in two. Every
// result carries the program's mark now: the tasks made again over the
// folder are the first ones, the results are named as left out, and a
// second run with "Skip task if target file already exists" skips every
// task and leaves the folder as it was. A single photo in each picture
// format, a RAW photo, and a bracket.
TEST_F(windowBatchTest, resultsSavedWithoutExifStayOutOfTheTasksOfTheirFolder)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (!resultMarksReadable())
        GTEST_SKIP() << "exiftool not installed";
    const QString room = QStringLiteral("brackets/room_7exp/stack_room_exp_%1.jpg");
    const struct {
        const char *what;
        QStringList photos; // sample files
        taskRule_t rule;
        int format;
    } cases[] = {
        {"a single photo, JPEG", {room.arg(2)}, taskRule_t::single, BATCH_FORMAT_JPEG},
        {"a single photo, PNG", {room.arg(2)}, taskRule_t::single, BATCH_FORMAT_PNG},
        {"a single photo, TIFF", {room.arg(2)}, taskRule_t::single, BATCH_FORMAT_TIFF},
        {"a RAW photo, JPEG", {"raw/colorchart.dng"}, taskRule_t::single, BATCH_FORMAT_JPEG},
        {"a bracket, JPEG", {room.arg(0), room.arg(1), room.arg(2)}, taskRule_t::automatic, BATCH_FORMAT_JPEG},
    };
    mainWindow w;
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = testSupport::freshDir(QStringLiteral("again%1").arg(++n));
        QStringList photos;
        for (const QString &sample : c.photos) {
            photos << folder + "/" + QFileInfo(sample).fileName();
            ASSERT_TRUE(QFile::copy(testSupport::testDataFile(sample), photos.last()));
            QFile::setPermissions(photos.last(), QFile::ReadOwner | QFile::WriteOwner);
        }
        // The tasks "Auto create tasks" makes over the folder, named as the
        // batch dialog names them; the files it leaves out.
        taskCreationOptions_t creation;
        creation.rule = c.rule;
        const auto createTasks = [&](QStringList *leftOut) {
            QVector<batchRunTask_t> tasks;
            addTasksWorker creator(w.project->exiftool, taskCreationFiles(folder, {}, -1), creation);
            QObject::connect(&creator, &addTasksWorker::finishedSingle, [&](const QStringList &files) {
                const QString name = joinFileNamesShortDefault(files, files.at(files.size() / 2), DEFAULT_OUTPUT_FILE_NAME);
                tasks << taskOf(name, files);
            });
            QObject::connect(&creator, &addTasksWorker::leftOut, [&](const QString &path) { *leftOut << path; });
            creator.createTasks();
            return tasks;
        };
        const auto folderFiles = [&] { return contentsOf(folder); };

        QStringList leftOut;
        const QVector<batchRunTask_t> tasks = createTasks(&leftOut);
        ASSERT_EQ(tasks.size(), c.rule == taskRule_t::single ? photos.size() : 1);
        ASSERT_TRUE(leftOut.isEmpty());
        batchRunOptions_t o; // results next to their photos
        o.formatCode = c.format;
        o.transferExif = false;
        log.clear();
        ASSERT_EQ(run(w, tasks, o).completed, tasks.size()) << qPrintable(log.join("\n"));
        QStringList results;
        for (const auto &f : folderFiles())
            if (!photos.contains(folder + "/" + f.first))
                results << folder + "/" + f.first;
        ASSERT_EQ(results.size(), tasks.size()) << qPrintable(results.join(", "));
        // Saved as asked: none of the photos' EXIF data (their camera).
        for (const QString &result : results) {
            QProcess tags;
            tags.start("exiftool", {"-s3", "-Model", result});
            ASSERT_TRUE(tags.waitForFinished(60000));
            EXPECT_TRUE(tags.readAllStandardOutput().trimmed().isEmpty()) << qPrintable(result);
        }
        const std::map<QString, QByteArray> before = folderFiles();

        const QVector<batchRunTask_t> again = createTasks(&leftOut);
        QStringList made;
        for (const batchRunTask_t &t : again)
            made << "[" + t.files.join(", ") + "]";
        EXPECT_EQ(again.size(), tasks.size()) << qPrintable(made.join(" "));
        if (again.size() != tasks.size())
            continue;
        for (int i = 0; i < tasks.size(); ++i) {
            EXPECT_EQ(again[i].files, tasks[i].files);
            EXPECT_EQ(again[i].name, tasks[i].name);
        }
        leftOut.sort();
        EXPECT_EQ(leftOut, results);

        o.skipExisting = true;
        log.clear();
        const batchRun::summary_t s = run(w, again, o);
        EXPECT_EQ(s.skipped, tasks.size()) << qPrintable(log.join("\n"));
        EXPECT_EQ(s.completed, 0) << qPrintable(log.join("\n"));
        EXPECT_TRUE(folderFiles() == before);
    }
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// "Overwrite existing files" wrote over whatever lay under a result's name:
// the camera's JPEG beside the RAW photo its task is named after, a picture
// the photographer edited in another program and saved under the result's
// name, a note. Overwriting is for this program's results: a file of any
// other origin is kept, the result takes the next free name and the log says
// why. At the next run over the folder that result (this program's, saved
// without the photos' EXIF data) is written over where it lies, and the
// photographer's file is still kept.
TEST_F(windowBatchTest, overwritingReplacesOnlyThisProgramsResults)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (!resultMarksReadable())
        GTEST_SKIP() << "exiftool not installed";
    const struct {
        const char *what;
        int format;
        bool raw;          // the task is a RAW photo named after it, results beside it
        const char *their; // the photographer's file under the result's name
        const char *from;  // a sample file it is a copy of; none: a note
        QStringList extensions; // of the files a task writes
    } cases[] = {
        {"the camera's JPEG beside its RAW photo", BATCH_FORMAT_JPEG, true, "IMG_0042.jpg", "exif_jpeg/Canon_40D.jpg",
         {".jpg"}},
        {"a picture edited in another program, PNG", BATCH_FORMAT_PNG, false, "evening.png", nullptr, {".png"}},
        {"a TIFF of another program", BATCH_FORMAT_TIFF, false, "evening.tif", "tiff/rgb-3c-8b.tiff", {".tif"}},
        {"a note under the picture's name", BATCH_FORMAT_JPEG, false, "evening.jpg", nullptr, {".jpg"}},
        {"a note under the project's name", BATCH_FORMAT_JPEG_PROJECT, false, "evening.lmpx", nullptr,
         {".jpg", ".lmpx"}},
    };
    mainWindow w;
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString root = testSupport::freshDir(QStringLiteral("theirs%1").arg(++n));
        const QString out = c.raw ? root : root + "/out";
        QDir().mkpath(out);
        batchRunTask_t task;
        if (c.raw) {
            ASSERT_TRUE(QFile::copy(testSupport::testDataFile("raw/colorchart.dng"), root + "/IMG_0042.dng"));
            task = taskOf("IMG_0042", {root + "/IMG_0042.dng"});
        } else {
            task = taskOf("evening", writeSyntheticBracket(root + "/photos", "p"));
        }
        const QString their = out + "/" + c.their;
        if (c.from) {
            ASSERT_TRUE(QFile::copy(testSupport::testDataFile(c.from), their));
        } else if (QString(c.their).endsWith(".png")) {
            QImage edited(64, 48, QImage::Format_RGB32);
            edited.fill(Qt::darkRed);
            ASSERT_TRUE(edited.save(their));
        } else {
            ASSERT_TRUE(testSupport::writeFile(their, "remember the filter for the next shot"));
        }
        QFile::setPermissions(their, QFile::ReadOwner | QFile::WriteOwner);
        const QByteArray theirBytes = testSupport::readFile(their);
        const QString stem = task.name + "_1";
        batchRunOptions_t o = pairsInto(out);
        o.formatCode = c.format;
        o.outputToInputFolder = c.raw;
        o.overwriteExisting = true;
        const auto files = [&] {
            QStringList all = QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name);
            all.removeAll("IMG_0042.dng");
            return all;
        };
        QStringList expected{c.their};
        for (const QString &extension : c.extensions)
            expected << stem + extension;
        expected.removeDuplicates();
        expected.sort();

        log.clear();
        batchRun::summary_t s = run(w, {task}, o);
        QString all = log.join("\n");
        EXPECT_EQ(s.completed, 1) << qPrintable(all);
        EXPECT_EQ(testSupport::readFile(their), theirBytes) << "the photographer's file was written over";
        EXPECT_EQ(files(), expected) << qPrintable(all);
        EXPECT_TRUE(all.contains(QDir::toNativeSeparators(their) +
                                 " is not recognised as a result of Lumidra and is kept: the new file gets another name."))
            << qPrintable(all);
        std::map<QString, quint64> written;
        for (const QString &extension : c.extensions)
            written[extension] = inodeOf(out + "/" + stem + extension);

        // The next run over the folder: its result is written over, the
        // photographer's file is still theirs.
        log.clear();
        s = run(w, {task}, o);
        all = log.join("\n");
        EXPECT_EQ(s.completed, 1) << qPrintable(all);
        EXPECT_EQ(testSupport::readFile(their), theirBytes) << "the photographer's file was written over";
        EXPECT_EQ(files(), expected) << qPrintable(all);
        for (const QString &extension : c.extensions) {
            EXPECT_NE(inodeOf(out + "/" + stem + extension), written[extension]) << qPrintable(extension);
            EXPECT_TRUE(all.contains("Saved as: " + QDir::toNativeSeparators(out + "/" + stem + extension)))
                << qPrintable(all);
        }
    }
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}


// A file under one of the names a task's result takes, that is no result of
// it, moves the result to the next name: a project the photographer saved
// by hand under the task's name (the window proposes the same name), the
// project of an earlier run whose picture could not be written, a folder
// under the picture's name. "Skip task if target file already exists"
// looked for the result under the first name only: every later run over the
// folder made the task again and left one more copy ("_2", "_3"...). It
// finds the result under the name the save took, and the folder stays as the
// first run left it.
TEST_F(windowBatchTest, aRunAgainWithSkipFindsTheResultPastANameThatWasTaken)
{
    mainWindow w;
    const QString root = testSupport::freshDir("skipPast");
    const QStringList photos = writeSyntheticBracket(root + "/photos", "p");
    const QVector<batchRunTask_t> tasks{taskOf("evening", photos)};
    const struct {
        const char *what;
        int format;
        bool overwrite;
        const char *taken; // a name ending in "/" is a folder
        QStringList first; // the files the first run writes
    } cases[] = {
        {"the photographer's project, JPEG", BATCH_FORMAT_JPEG, false, "evening.lmpx", {"evening_1.jpg"}},
        {"the photographer's project, JPEG + project", BATCH_FORMAT_JPEG_PROJECT, false, "evening.lmpx",
         {"evening_1.jpg", "evening_1.lmpx"}},
        {"the photographer's project, JPEG + project, overwrite", BATCH_FORMAT_JPEG_PROJECT, true, "evening.lmpx",
         {"evening_1.jpg", "evening_1.lmpx"}},
        {"the photographer's project, TIFF", BATCH_FORMAT_TIFF, false, "evening.lmpx", {"evening_1.tif"}},
        {"a folder under the picture's name", BATCH_FORMAT_JPEG_PROJECT, false, "evening.jpg/",
         {"evening_1.jpg", "evening_1.lmpx"}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = root + QStringLiteral("/out-%1").arg(++n);
        QDir().mkpath(out);
        const QString taken = QString(c.taken);
        if (taken.endsWith('/'))
            ASSERT_TRUE(QDir().mkpath(out + "/" + taken + "inside"));
        else
            ASSERT_TRUE(testSupport::writeFile(out + "/" + taken, "the photographer's own project"));
        batchRunOptions_t o = pairsInto(out);
        o.formatCode = c.format;
        o.overwriteExisting = c.overwrite;
        o.skipExisting = true;
        const auto files = [&] { return contentsOf(out); };
        log.clear();
        ASSERT_EQ(run(w, tasks, o).completed, 1) << qPrintable(log.join("\n"));
        QStringList written;
        for (const auto &f : files())
            if (f.first != taken)
                written << f.first;
        ASSERT_EQ(written, c.first) << qPrintable(log.join("\n"));
        const std::map<QString, QByteArray> before = files();
        for (int again = 0; again < 2; ++again) {
            log.clear();
            const batchRun::summary_t s = run(w, tasks, o);
            EXPECT_EQ(s.skipped, 1) << again << "\n" << qPrintable(log.join("\n"));
            EXPECT_EQ(s.completed, 0) << again;
            EXPECT_TRUE(log.join("\n").contains(
                "Skipping task, &quot;" + QDir::toNativeSeparators(out + "/" + c.first.first()) + "&quot; already exists"))
                << qPrintable(log.join("\n"));
            EXPECT_TRUE(files() == before) << again;
        }
    }
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// A run without tone mapping has the merged HDR image for its result. With
// a folder under its name, "Rename if file already exists" saves it under
// the next name; runs again with "Skip task if target file already exists"
// looked at the first name alone and made the task again each time, one more
// copy of the HDR image at every run. They find it past the folder now.
TEST_F(windowBatchTest, aRunWithoutToneMappingAgainFindsItsHdrImagePastAFolder)
{
    mainWindow w;
    const QString root = testSupport::freshDir("hdrPast");
    const QString out = root + "/out";
    ASSERT_TRUE(QDir().mkpath(out + "/evening.exr/inside"));
    batchRunTask_t task = taskOf("evening", writeSyntheticBracket(root + "/photos", "p"));
    task.settings.HdrMethod = hdrMethodTrueHdr;
    task.settings.SaveHDR = true;
    batchRunOptions_t o = pairsInto(out);
    o.formatCode = BATCH_FORMAT_NO_TONE_MAPPING;
    o.skipExisting = true;
    const auto files = [&] { return contentsOf(out); };
    log.clear();
    ASSERT_EQ(run(w, {task}, o).completed, 1) << qPrintable(log.join("\n"));
    const std::map<QString, QByteArray> first = files();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(first.count("evening_1.exr"), 1u) << qPrintable(log.join("\n"));
    for (int again = 0; again < 2; ++again) {
        SCOPED_TRACE(again ? "third run" : "second run");
        log.clear();
        const batchRun::summary_t s = run(w, {task}, o);
        const QString all = log.join("\n");
        EXPECT_EQ(s.skipped, 1) << qPrintable(all);
        EXPECT_EQ(s.completed, 0) << qPrintable(all);
        EXPECT_TRUE(all.contains("Skipping task, &quot;" + QDir::toNativeSeparators(out + "/evening_1.exr")))
            << qPrintable(all);
        EXPECT_TRUE(files() == first);
        EXPECT_TRUE(QFileInfo(out + "/evening.exr/inside").isDir());
    }
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// The same for a task with a preset series, whose pictures are named after
// the task and each preset ("evening-A.jpg"): each preset's picture takes
// its own name, so a name taken for one preset moves that preset's picture
// alone. A second and a third run with "Skip task if target file already
// exists" find the task's result and write nothing; the skip test looked
// at the first names only, and the task was made again at every run, one
// more copy each time. A project alone under a preset's name is no picture
// (the photographer's, or one whose picture could not be written): it made
// even the first run skip the task. Runs with "Overwrite existing files"
// afterwards write the task's own pictures again under their names and
// leave everything else alone.
TEST_F(windowBatchTest, aSeriesRunAgainFindsItsPicturesPastNamesThatWereTaken)
{
    mainWindow w;
    const QString root = testSupport::freshDir("seriesPast");
    const QStringList photos = writeSyntheticBracket(root + "/photos", "p");
    for (const char *preset : {"A", "B"})
        ASSERT_TRUE(testSupport::writeFile(options->installer.userFolder + "/presets/" + preset + ".lmsx",
                                           settingsToBytes(processingParams_t())));
    const struct {
        const char *what;
        int format;
        QStringList series;
        QStringList taken;   // a name ending in "/" is a folder
        QStringList first;   // the files the first run writes
        const char *skipFor; // the file the later runs name
        bool overwriteFails; // the folder in the way fails the save under overwrite (leaving nothing)
    } cases[] = {
        {"the photographer's project under the preset's name, JPEG", BATCH_FORMAT_JPEG, {"A"}, {"evening-A.lmpx"},
         {"evening_1-A.jpg"}, "evening_1-A.jpg", false},
        {"the photographer's project under the first preset's name, JPEG + project", BATCH_FORMAT_JPEG_PROJECT,
         {"A", "B"}, {"evening-A.lmpx"}, {"evening-B.jpg", "evening_1-A.jpg", "evening_1-A.lmpx"}, "evening_1-A.jpg",
         false},
        {"the photographer's project under the preset's name, TIFF", BATCH_FORMAT_TIFF, {"A"}, {"evening-A.lmpx"},
         {"evening_1-A.tif"}, "evening_1-A.tif", false},
        {"folders under every preset's picture name", BATCH_FORMAT_JPEG_PROJECT, {"A", "B"},
         {"evening-A.jpg/", "evening-B.jpg/"}, {"evening_1-A.jpg", "evening_1-A.lmpx", "evening_1-B.jpg"},
         "evening_1-A.jpg", true},
        {"the built-in default of an empty series, a folder under its name", BATCH_FORMAT_JPEG, {},
         {"evening-default.jpg/"}, {"evening_1-default.jpg"}, "evening_1-default.jpg", true},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = root + QStringLiteral("/out-%1").arg(++n);
        QDir().mkpath(out);
        QStringList taken;
        for (const QString &name : c.taken) {
            if (name.endsWith('/')) {
                ASSERT_TRUE(QDir().mkpath(out + "/" + name + "inside"));
                taken << name.chopped(1);
            } else {
                ASSERT_TRUE(testSupport::writeFile(out + "/" + name, "the photographer's own project"));
                taken << name;
            }
        }
        batchRunTask_t task = taskOf("evening", photos);
        task.settings.UsePreset = BATCH_TM_PRESET_SERIES;
        task.settings.PresetSeries = c.series;
        batchRunOptions_t o = pairsInto(out);
        o.formatCode = c.format;
        o.skipExisting = true;
        const auto files = [&] { return contentsOf(out); };
        const auto names = [&] {
            return QDir(out).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        };
        log.clear();
        ASSERT_EQ(run(w, {task}, o).completed, 1) << qPrintable(log.join("\n"));
        QStringList written = names();
        for (const QString &t : taken)
            written.removeAll(t);
        ASSERT_EQ(written, c.first) << qPrintable(log.join("\n"));
        const std::map<QString, QByteArray> before = files();
        for (int again = 0; again < 2; ++again) {
            SCOPED_TRACE(again ? "third run" : "second run");
            log.clear();
            const batchRun::summary_t s = run(w, {task}, o);
            EXPECT_EQ(s.skipped, 1) << qPrintable(log.join("\n"));
            EXPECT_EQ(s.completed, 0);
            EXPECT_TRUE(log.join("\n").contains("Skipping task, &quot;" +
                                                QDir::toNativeSeparators(out + "/" + c.skipFor) + "&quot; already exists"))
                << qPrintable(log.join("\n"));
            EXPECT_TRUE(files() == before);
        }

        // Overwriting writes the task's own pictures again, under their
        // names, and nothing else. Which files are results exiftool reads.
        if (!resultMarksReadable())
            continue;
        o.skipExisting = false;
        o.overwriteExisting = true;
        std::map<QString, quint64> inodes;
        for (const auto &f : before)
            inodes[f.first] = inodeOf(out + "/" + f.first);
        for (int again = 0; again < 2; ++again) {
            SCOPED_TRACE(again ? "second run overwriting" : "first run overwriting");
            log.clear();
            const batchRun::summary_t s = run(w, {task}, o);
            EXPECT_EQ(s.completed, c.overwriteFails ? 0 : 1) << qPrintable(log.join("\n"));
            EXPECT_EQ(s.failed, c.overwriteFails ? 1 : 0) << qPrintable(log.join("\n"));
            QStringList now = names();
            for (const QString &t : taken)
                now.removeAll(t);
            EXPECT_EQ(now, c.first) << qPrintable(log.join("\n"));
            for (const auto &f : before) {
                const bool ours = c.first.contains(f.first);
                if (!ours || c.overwriteFails) {
                    EXPECT_EQ(testSupport::readFile(out + "/" + f.first), f.second) << qPrintable(f.first);
                }
                if (ours && !c.overwriteFails) {
                    EXPECT_NE(inodeOf(out + "/" + f.first), inodes[f.first]) << qPrintable(f.first);
                    inodes[f.first] = inodeOf(out + "/" + f.first);
                }
            }
            for (const QString &t : taken)
                EXPECT_TRUE(QFileInfo::exists(out + "/" + t)) << qPrintable(t);
        }
    }
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// A shortage of memory at any step of a task that writes a picture and its
// project, then a second picture for the next preset of its series: the
// task fails and says why, the next task of the run is written, and what
// the refused task leaves are whole files only (no temporary file, no lock,
// no cut picture or project).
TEST_F(windowBatchTest, aShortageInASeriesOfPairsLeavesWholeFilesOnly)
{
    mainWindow w;
    const QString root = testSupport::freshDir("shortSeries");
    for (const char *preset : {"A", "B"})
        ASSERT_TRUE(testSupport::writeFile(options->installer.userFolder + "/presets/" + preset + ".lmsx",
                                           settingsToBytes(processingParams_t())));
    batchRunTask_t series = taskOf("evening", writeSyntheticBracket(root + "/photos", "p"));
    series.settings.UsePreset = BATCH_TM_PRESET_SERIES;
    series.settings.PresetSeries = QStringList{"A", "B"};
    const batchRunTask_t next = taskOf("next", writeSyntheticBracket(root + "/next", "n"));
    int refused = 0;
    // The series task's steps: three loads, the merge's two stages, the
    // preparation, the project, the two pictures.
    for (int nth = 1; nth <= 9; ++nth) {
        SCOPED_TRACE(nth);
        const QString out = root + QStringLiteral("/out-%1").arg(nth);
        QDir().mkpath(out);
        log.clear();
        simulateResourceShortage(resourceKind_t::job, nth, false);
        const batchRun::summary_t s = run(w, {series, next}, pairsInto(out));
        simulateResourceShortage(resourceKind_t::job, 0);
        const QString all = log.join("\n");
        EXPECT_EQ(s.completed + s.failed, 2) << qPrintable(all);
        EXPECT_EQ(testSupport::savedPictureSize(out + "/next.jpg"), QSize(320, 240)) << "the next task is written";
        if (s.failed == 1) {
            ++refused;
            EXPECT_TRUE(all.contains("Not enough memory")) << qPrintable(all);
        }
        for (const QString &name : QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            SCOPED_TRACE(name.toStdString());
            const QString path = out + "/" + name;
            if (name.endsWith(".jpg"))
                EXPECT_EQ(testSupport::savedPictureSize(path), QSize(320, 240));
            else if (name.endsWith(".lmpx"))
                EXPECT_TRUE(hasProjectFileId(path) && QFileInfo(path).size() > 1000);
            else
                ADD_FAILURE() << "left behind";
        }
    }
    EXPECT_GE(refused, 4);
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// With "No tone mapping" a task's only result is the merged HDR image its
// merge saves. A task that is merged from nothing (an HDR image, which is
// loaded as it is) or that is no merge (a single photo, which is enhanced
// as it is) saves none, and was counted as completed with nothing written.
// It fails and says why; the run goes on with the next task.
TEST_F(windowBatchTest, aTaskWithoutAnHdrFileToSaveFailsWithoutToneMapping)
{
    mainWindow w;
    const QString root = testSupport::freshDir("nothingSaved");
    std::vector<float> rgb(size_t(320) * 240 * 3);
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = 0.05f + 4.0f * float(i % 960) / 960.0f;
    const QString exr = root + "/photos/scene.exr";
    QDir().mkpath(root + "/photos");
    ASSERT_TRUE(imageSaver::saveOpenEXR(exr, 320, 240, rgb.data(), false, 0, 1));
    const QStringList single = writeSyntheticBracket(root + "/photos", "s", 1);
    const QStringList bracket = writeSyntheticBracket(root + "/photos", "p");
    const auto saving = [](batchRunTask_t t) {
        t.settings.SaveHDR = true;
        t.settings.HdrMethod = BATCH_HDR_METHOD_TRUE_HDR;
        return t;
    };
    // The merged task first: its HDR file is no result of the tasks after it.
    const QVector<batchRunTask_t> tasks{saving(taskOf("merged", bracket)), saving(taskOf("fromHdr", {exr})),
                                        saving(taskOf("single", single))};
    const auto outFiles = [&] { return QDir(root + "/out").entryList(QDir::Files | QDir::Hidden, QDir::Name); };
    QDir().mkpath(root + "/out");
    batchRunOptions_t o = pairsInto(root + "/out");
    o.formatCode = BATCH_FORMAT_NO_TONE_MAPPING;
    const batchRun::summary_t s = run(w, tasks, o);
    const QString all = log.join("\n");
    EXPECT_EQ(s.completed, 1) << qPrintable(all);
    EXPECT_EQ(s.failed, 2) << qPrintable(all);
    EXPECT_EQ(outFiles(), QStringList{"merged.exr"}) << qPrintable(all);
    EXPECT_EQ(all.count("no HDR image was merged and saved for this task"), 2) << qPrintable(all);
    EXPECT_TRUE(all.contains("1 completed, 2 failed, 0 skipped")) << qPrintable(all);
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// A task whose save fails part of the way (the disk fills after its project,
// its merged HDR image or its series' first picture was written) has
// failed, and the files it wrote before are no result of it. They stayed:
// run again with "Skip task if target file already exists", a series was
// skipped for its first picture and the second was never made, and a
// picture saved with its project took the next name beside the old
// project, written twice. Now the failed task leaves nothing, counts as
// failed, and the run with the disk free again makes it whole under its own
// names; a third run skips it and changes nothing.
TEST_F(windowBatchTest, aTaskWhoseSaveFailsPartWayIsMadeWholeWhenRunAgain)
{
    mainWindow w;
    const QString root = testSupport::freshDir("failedPartWay");
    for (const char *preset : {"A", "B"})
        ASSERT_TRUE(testSupport::writeFile(options->installer.userFolder + "/presets/" + preset + ".lmsx",
                                           settingsToBytes(processingParams_t())));
    const QStringList photos = writeSyntheticBracket(root + "/photos", "p");
    const struct {
        const char *what;
        int format;
        bool series;     // presets A and B
        bool saveHdr;    // the merged HDR image too
        const char *at;  // the window's line after which the disk is full
        int nth;         // ...at its nth time
        QStringList whole; // the task's files when it is made
    } cases[] = {
        {"the project, before its picture", BATCH_FORMAT_JPEG_PROJECT, false, false, "Saving result", 1,
         {"evening.jpg", "evening.lmpx"}},
        {"the picture, after its project", BATCH_FORMAT_JPEG_PROJECT, false, false, ".lmpx", 1,
         {"evening.jpg", "evening.lmpx"}},
        {"the TIFF picture, after its project", BATCH_FORMAT_TIFF_PROJECT, false, false, ".lmpx", 1,
         {"evening.lmpx", "evening.tif"}},
        {"the picture, after the HDR image", BATCH_FORMAT_JPEG, false, true, "Saving result", 1,
         {"evening.exr", "evening.jpg"}},
        {"the second preset's picture", BATCH_FORMAT_JPEG, true, false, "Saving result", 2,
         {"evening-A.jpg", "evening-B.jpg"}},
        {"the second preset's picture, after the first's pair", BATCH_FORMAT_JPEG_PROJECT, true, false,
         "Saving result", 2, {"evening-A.jpg", "evening-A.lmpx", "evening-B.jpg"}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = root + QStringLiteral("/out-%1").arg(++n);
        QDir().mkpath(out);
        batchRunTask_t task = taskOf("evening", photos);
        if (c.series) {
            task.settings.UsePreset = BATCH_TM_PRESET_SERIES;
            task.settings.PresetSeries = QStringList{"A", "B"};
        }
        task.settings.SaveHDR = c.saveHdr;
        if (c.saveHdr)
            task.settings.HdrMethod = BATCH_HDR_METHOD_TRUE_HDR;
        batchRunOptions_t o = pairsInto(out);
        o.formatCode = c.format;
        o.skipExisting = true;
        const auto files = [&] { return contentsOf(out); };
        const auto names = [&] {
            QStringList all;
            for (const auto &f : files())
                all << f.first;
            return all;
        };

        // The first run: the disk fills at the chosen point and is free
        // again once the save has said it cannot write.
        std::unique_ptr<writeFailure::fileSizeLimit> full;
        int seen = 0;
        onWindowLine = [&](const QString &html) {
            if (html.contains("Cannot write file"))
                full.reset();
            else if (html.contains(c.at) && ++seen == c.nth && !full)
                full = std::make_unique<writeFailure::fileSizeLimit>(64);
        };
        log.clear();
        batchRun::summary_t s = run(w, {task}, o);
        onWindowLine = nullptr;
        const bool cut = full == nullptr && seen >= c.nth;
        full.reset();
        QString all = log.join("\n");
        ASSERT_TRUE(cut) << qPrintable(all);
        EXPECT_EQ(s.failed, 1) << qPrintable(all);
        EXPECT_EQ(s.completed, 0) << qPrintable(all);
        EXPECT_TRUE(all.contains("Task ended with error")) << qPrintable(all);
        EXPECT_FALSE(all.contains("Task completed successfully")) << qPrintable(all);
        EXPECT_TRUE(all.contains("0 completed, 1 failed, 0 skipped")) << qPrintable(all);
        EXPECT_EQ(names(), QStringList()) << qPrintable(all);

        // Run again with room: the whole task, each file once, under the
        // names a first run gives it.
        log.clear();
        s = run(w, {task}, o);
        all = log.join("\n");
        EXPECT_EQ(s.completed, 1) << qPrintable(all);
        EXPECT_EQ(s.skipped, 0) << qPrintable(all);
        EXPECT_EQ(names(), c.whole) << qPrintable(all);
        for (const QString &name : c.whole) {
            if (name.endsWith(".jpg")) {
                EXPECT_EQ(testSupport::savedPictureSize(out + "/" + name), QSize(320, 240)) << qPrintable(name);
            }
        }

        // And once more: skipped, nothing written.
        const std::map<QString, QByteArray> before = files();
        log.clear();
        s = run(w, {task}, o);
        EXPECT_EQ(s.skipped, 1) << qPrintable(log.join("\n"));
        EXPECT_TRUE(files() == before);
    }
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// Under "Overwrite existing files" a task whose save fails part of the way
// had written over an earlier run's results first: its new project replaced
// the old one (which may hold hours of edits) while the old picture stayed
// beside it, and a run with "Skip task if target file already exists" then
// skipped the task for that picture, so the two never agreed again. The
// failed task leaves the folder as it was before it, byte for byte; run
// again with room, it replaces each earlier file once under its own name;
// a run with skip then skips it and changes nothing.
TEST_F(windowBatchTest, aTaskFailedUnderOverwriteLeavesTheEarlierResultsAsTheyWere)
{
    if (!resultMarksReadable())
        GTEST_SKIP() << "exiftool not installed";
    mainWindow w;
    const QString root = testSupport::freshDir("failedOverwrite");
    for (const char *preset : {"A", "B"})
        ASSERT_TRUE(testSupport::writeFile(options->installer.userFolder + "/presets/" + preset + ".lmsx",
                                           settingsToBytes(processingParams_t())));
    const QStringList photos = writeSyntheticBracket(root + "/photos", "p");
    const struct {
        const char *what;
        int format;
        bool series;       // presets A and B
        bool saveHdr;      // the merged HDR image too
        const char *at;    // the window's line after which the failure comes...
        int nth;           // ...at its nth time
        bool shortage;     // the next job finds no memory; else the disk is full
        int putBack;       // earlier files the task had replaced before it failed
        QStringList whole; // the task's files, each there from an earlier run
    } cases[] = {
        {"the picture, after its project", BATCH_FORMAT_JPEG_PROJECT, false, false, ".lmpx", 1, false, 1,
         {"evening.jpg", "evening.lmpx"}},
        {"the TIFF picture, after its project", BATCH_FORMAT_TIFF_PROJECT, false, false, ".lmpx", 1, false, 1,
         {"evening.lmpx", "evening.tif"}},
        {"the picture, after the HDR image", BATCH_FORMAT_JPEG, false, true, "Saving result", 1, false, 1,
         {"evening.exr", "evening.jpg"}},
        {"the preparation, after the HDR image alone", BATCH_FORMAT_NO_TONE_MAPPING, false, true, "Saved as", 1,
         true, 1, {"evening.exr"}},
        {"the second preset's picture, after the first's pair", BATCH_FORMAT_JPEG_PROJECT, true, false,
         "Saving result", 2, false, 2, {"evening-A.jpg", "evening-A.lmpx", "evening-B.jpg"}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = root + QStringLiteral("/out-%1").arg(++n);
        QDir().mkpath(out);
        for (const QString &name : c.whole)
            ASSERT_TRUE(writeEarlierResult(out + "/" + name)) << qPrintable(name);
        batchRunTask_t task = taskOf("evening", photos);
        if (c.series) {
            task.settings.UsePreset = BATCH_TM_PRESET_SERIES;
            task.settings.PresetSeries = QStringList{"A", "B"};
        }
        task.settings.SaveHDR = c.saveHdr;
        if (c.saveHdr)
            task.settings.HdrMethod = BATCH_HDR_METHOD_TRUE_HDR;
        batchRunOptions_t o = pairsInto(out);
        o.formatCode = c.format;
        o.overwriteExisting = true;
        const auto files = [&] { return contentsOf(out); };
        const std::map<QString, QByteArray> earlier = files();

        // The first run fails at the chosen point; the disk is free again
        // once the save has said it cannot write.
        std::unique_ptr<writeFailure::fileSizeLimit> full;
        bool shortageSet = false;
        int seen = 0;
        onWindowLine = [&](const QString &html) {
            if (html.contains("Cannot write file")) {
                full.reset();
            } else if (html.contains(c.at) && ++seen == c.nth) {
                if (c.shortage) {
                    simulateResourceShortage(resourceKind_t::job, 1, false);
                    shortageSet = true;
                } else if (!full) {
                    full = std::make_unique<writeFailure::fileSizeLimit>(64);
                }
            }
        };
        log.clear();
        batchRun::summary_t s = run(w, {task}, o);
        onWindowLine = nullptr;
        simulateResourceShortage(resourceKind_t::job, 0);
        const bool failedThere = seen >= c.nth && (c.shortage ? shortageSet : full == nullptr);
        full.reset();
        QString all = log.join("\n");
        ASSERT_TRUE(failedThere) << qPrintable(all);
        EXPECT_EQ(s.failed, 1) << qPrintable(all);
        EXPECT_EQ(s.completed, 0) << qPrintable(all);
        EXPECT_FALSE(all.contains("Task completed successfully")) << qPrintable(all);
        EXPECT_TRUE(files() == earlier) << qPrintable(all);
        EXPECT_EQ(all.count("is back as it was before the task: the task did not complete."), c.putBack)
            << qPrintable(all);

        // Run again with room: each earlier file replaced once, under its
        // own name, nothing beside it.
        log.clear();
        s = run(w, {task}, o);
        all = log.join("\n");
        EXPECT_EQ(s.completed, 1) << qPrintable(all);
        const std::map<QString, QByteArray> made = files();
        QStringList names;
        for (const auto &f : made)
            names << f.first;
        EXPECT_EQ(names, c.whole) << qPrintable(all);
        for (const QString &name : c.whole) {
            SCOPED_TRACE(name.toStdString());
            EXPECT_TRUE(testSupport::readFile(out + "/" + name) != earlier.at(name));
            if (name.endsWith(".jpg") || name.endsWith(".tif")) {
                EXPECT_EQ(testSupport::savedPictureSize(out + "/" + name), QSize(320, 240));
            } else if (name.endsWith(".lmpx")) {
                EXPECT_TRUE(hasProjectFileId(out + "/" + name) && QFileInfo(out + "/" + name).size() > 1000);
            }
        }
        EXPECT_FALSE(all.contains("is back as it was before the task")) << qPrintable(all);

        // And with skip: skipped, nothing written.
        o.skipExisting = true;
        log.clear();
        s = run(w, {task}, o);
        EXPECT_EQ(s.skipped, 1) << qPrintable(log.join("\n"));
        EXPECT_TRUE(files() == made);
    }
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// While alive, the program's file system refuses the named operations
// (LUMIDRA_SIMULATE_FAILURE, read by the program in test mode).
class refusedFileOperations
{
public:
    explicit refusedFileOperations(const QByteArray &places) { qputenv("LUMIDRA_SIMULATE_FAILURE", places); }
    ~refusedFileOperations() { qunsetenv("LUMIDRA_SIMULATE_FAILURE"); }
    refusedFileOperations(const refusedFileOperations &) = delete;
    refusedFileOperations &operator=(const refusedFileOperations &) = delete;
};

// Under "Overwrite existing files" an earlier run's picture and project are
// kept under a second name while the task runs. Where the file system gives
// no second name the earlier file is copied; where the copy fails too, the
// new pair takes the next free name and the log says why; where the earlier
// file cannot be put back after a failed task, the log names where it is, a
// visible name no later save removes as a leftover. Each leaves the folder
// exactly as said (no hidden second name behind); the second run without the
// failure replaces the earlier pair once, and a third with skip on changes
// nothing.
TEST_F(windowBatchTest, theEarlierResultsSurviveAFileSystemThatRefusesTheirKeeping)
{
    if (!resultMarksReadable())
        GTEST_SKIP() << "exiftool not installed";
    mainWindow w;
    const QString root = testSupport::freshDir("keepFallbacks");
    const QStringList photos = writeSyntheticBracket(root + "/photos", "p");
    // What a name of the folder holds after the first run: the earlier
    // file of a name, or a file the run wrote (empty).
    using holds_t = std::map<QString, QString>;
    const struct {
        const char *what;
        QByteArray refused;   // the file operations the file system refuses
        bool pictureFails;    // the disk fills once the task's project is written
        int completed;        // tasks the first run completes
        const char *logLine;  // a line of the first run's log; %1 the output folder
        int putBack;          // "is back as it was" lines of the first run
        holds_t after;        // the folder after the first run
    } cases[] = {
        {"no second names: a copy keeps them", "batchKeepByLink", true, 0, nullptr, 1,
         {{"evening.jpg", "evening.jpg"}, {"evening.lmpx", "evening.lmpx"}}},
        {"nor a copy: the new pair takes the next name", "batchKeepByLink,batchKeepByCopy", false, 1,
         "%1/evening.jpg cannot be kept until the task has completed (No space left on device): "
         "the new file gets another name.",
         0,
         {{"evening.jpg", "evening.jpg"}, {"evening.lmpx", "evening.lmpx"}, {"evening_1.jpg", ""},
          {"evening_1.lmpx", ""}}},
        {"the folder cannot be synced after the keeping: the new pair takes the next name", "batchSyncFolder", false, 1,
         "%1/evening.jpg cannot be kept until the task has completed (Input/output error): "
         "the new file gets another name.",
         0,
         {{"evening.jpg", "evening.jpg"}, {"evening.lmpx", "evening.lmpx"}, {"evening_1.jpg", ""},
          {"evening_1.lmpx", ""}}},
        {"the earlier project cannot go back: it is under a visible name", "batchPutBack", true, 0,
         "%1/evening.lmpx could not be put back as it was before the task (Permission denied); the earlier "
         "file is %1/evening_1.lmpx.",
         0, {{"evening.jpg", "evening.jpg"}, {"evening.lmpx", ""}, {"evening_1.lmpx", "evening.lmpx"}}},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = root + QStringLiteral("/out-%1").arg(++n);
        QDir().mkpath(out);
        // The earlier files come back with their own time and permissions.
        std::map<QString, fileStamp_t> earlierStamps;
        for (const char *name : {"evening.jpg", "evening.lmpx"}) {
            ASSERT_TRUE(writeEarlierResult(out + "/" + name) && ageFile(out + "/" + name)) << name;
            earlierStamps[name] = stampOf(out + "/" + name);
        }
        const batchRunTask_t task = taskOf("evening", photos);
        batchRunOptions_t o = pairsInto(out);
        o.overwriteExisting = true;
        const auto files = [&] { return contentsOf(out, QDir::Files | QDir::Hidden | QDir::System); };
        const std::map<QString, QByteArray> earlier = files();

        std::unique_ptr<writeFailure::fileSizeLimit> full;
        bool filled = false;
        onWindowLine = [&](const QString &html) {
            if (html.contains("Cannot write file")) {
                full.reset();
            } else if (c.pictureFails && !filled && html.contains(".lmpx") && html.contains("Saved as")) {
                filled = true;
                full = std::make_unique<writeFailure::fileSizeLimit>(64);
            }
        };
        log.clear();
        batchRun::summary_t s;
        {
            const refusedFileOperations refusing(c.refused);
            s = run(w, {task}, o);
        }
        onWindowLine = nullptr;
        const bool freeAgain = !full;
        full.reset();
        QString all = log.join("\n");
        ASSERT_EQ(filled && freeAgain, c.pictureFails) << qPrintable(all);
        EXPECT_EQ(s.completed, c.completed) << qPrintable(all);
        EXPECT_EQ(s.failed, 1 - c.completed) << qPrintable(all);
        if (c.logLine) {
            EXPECT_TRUE(all.contains(QString::fromUtf8(c.logLine).arg(QDir::toNativeSeparators(out))))
                << qPrintable(all);
        }
        EXPECT_EQ(all.count("is back as it was before the task: the task did not complete."), c.putBack)
            << qPrintable(all);
        std::map<QString, QByteArray> made = files();
        QStringList names, expected;
        for (const auto &f : made)
            names << f.first;
        for (const auto &h : c.after)
            expected << h.first;
        ASSERT_EQ(names, expected) << qPrintable(all);
        for (const auto &h : c.after) {
            SCOPED_TRACE(h.first.toStdString());
            if (!h.second.isEmpty()) {
                EXPECT_TRUE(made.at(h.first) == earlier.at(h.second));
                EXPECT_TRUE(stampOf(out + "/" + h.first) == earlierStamps.at(h.second));
            } else if (h.first.endsWith(".jpg"))
                EXPECT_EQ(testSupport::savedPictureSize(out + "/" + h.first), QSize(320, 240));
            else
                EXPECT_TRUE(hasProjectFileId(out + "/" + h.first) && made.at(h.first).size() > 1000);
        }

        // Again, the file system as it should be: the pair under the task's
        // own name is replaced once, in place (a new file renamed over each:
        // a project of the same photos may have the same bytes); every other
        // file stays.
        std::map<QString, quint64> inodes;
        for (const auto &f : made)
            inodes[f.first] = inodeOf(out + "/" + f.first);
        log.clear();
        s = run(w, {task}, o);
        all = log.join("\n");
        EXPECT_EQ(s.completed, 1) << qPrintable(all);
        EXPECT_FALSE(all.contains("another name")) << qPrintable(all);
        const std::map<QString, QByteArray> before = made;
        made = files();
        names.clear();
        for (const auto &f : made)
            names << f.first;
        EXPECT_EQ(names, expected) << qPrintable(all);
        for (const auto &f : before) {
            SCOPED_TRACE(f.first.toStdString());
            const bool own = f.first == "evening.jpg" || f.first == "evening.lmpx";
            ASSERT_EQ(made.count(f.first), 1u);
            EXPECT_EQ(inodeOf(out + "/" + f.first) != inodes.at(f.first), own);
            if (!own) {
                EXPECT_TRUE(made.at(f.first) == f.second);
            }
        }
        EXPECT_EQ(testSupport::savedPictureSize(out + "/evening.jpg"), QSize(320, 240));
        EXPECT_TRUE(hasProjectFileId(out + "/evening.lmpx") && made.at("evening.lmpx").size() > 1000);

        // And with skip on: skipped, nothing written.
        o.skipExisting = true;
        log.clear();
        s = run(w, {task}, o);
        EXPECT_EQ(s.skipped, 1) << qPrintable(log.join("\n"));
        EXPECT_TRUE(files() == made);
    }
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// A run killed during a task under "Overwrite existing files" leaves the
// earlier results it kept under hidden names of its process beside the
// names of the task, written over or not yet. The next run over the folder
// (whatever its policy) brings each earlier file where it can be seen,
// byte for byte with its time and permissions: back under its own name when
// nothing is there, else under the next free name with a log line saying
// so; a second name or a copy of a file still under its name (a copy cut
// short by the kill included) simply goes; a whole copy of a file that had
// no permissions at all is no copy cut short and comes back too, and so
// does a whole copy whose name holds a new file of the same bytes (its time
// and permissions are the earlier file's). A kept file
// of a process that still runs (this one) is left alone. The runs after it skip, then
// overwrite, as over any finished folder, and leave no hidden file.
TEST_F(windowBatchTest, theEarlierResultsAKilledRunKeptComeBackOnTheNextRun)
{
    if (!resultMarksReadable())
        GTEST_SKIP() << "exiftool not installed";
    mainWindow w;
    const QString root = testSupport::freshDir("killedRun");
    const QStringList photos = writeSyntheticBracket(root + "/photos", "p");
    const qint64 dead = testSupport::endedProcessId();
    // How the killed run left a name of its task.
    enum left_t {
        replaced,   // its save had renamed a new file over the earlier one
        secondName, // not yet saved: the kept name is a second name of the file
        wholeCopy,  // not yet saved: the kept file is a whole copy (no second names)
        cutCopy,    // killed while copying: a part, without permissions yet
        bareCopy,   // a whole copy of a file without permissions, then its save renamed a new file over it
        nameEmpty,  // the earlier file under the kept name only, nothing under its own
        sameBytes,  // a whole copy, then its save renamed a new file of the same bytes over it
    };
    const struct {
        const char *what;
        left_t picture;
        left_t project;
        bool skip; // the second run skips a task whose result exists, else it overwrites
    } cases[] = {
        {"killed after both saves, run again overwriting", replaced, replaced, false},
        {"killed between the project and the picture, run again skipping", secondName, replaced, true},
        {"the picture's name empty, the project copied, run again skipping", nameEmpty, wholeCopy, true},
        {"killed while copying the picture, run again overwriting", cutCopy, secondName, false},
        {"the picture had no permissions and was copied, then saved over, run again skipping", bareCopy, wholeCopy,
         true},
        // The new file is the earlier one in its bytes, not in its time and
        // permissions: the earlier one keeps its name, as it was.
        {"the picture copied, then saved over with the same bytes, run again skipping", sameBytes, secondName, true},
    };
    const QString ours = QStringLiteral(".evening.jpg.%1_0.kept").arg(qint64(getpid()));
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QString out = root + QStringLiteral("/out-%1").arg(++n);
        QDir().mkpath(out);
        const auto files = [&] { return contentsOf(out, QDir::Files | QDir::Hidden | QDir::System); };
        std::map<QString, QByteArray> earlier, killedNew;
        std::map<QString, fileStamp_t> earlierStamps;
        // After the second run: each name with the earlier file it holds
        // ("" for a task's new one).
        std::map<QString, QString> expected;
        QStringList broughtBack;
        for (const auto &[ext, left] : {std::pair<QString, left_t>{".jpg", c.picture}, {".lmpx", c.project}}) {
            const QString name = "evening" + ext, path = out + "/" + name;
            const QString kept = out + QStringLiteral("/.%1.%2_1.kept").arg(name).arg(dead);
            ASSERT_TRUE(writeEarlierResult(path) && ageFile(path));
            earlier[name] = testSupport::readFile(path);
            earlierStamps[name] = stampOf(path);
            const QByteArray from = QFile::encodeName(path), to = QFile::encodeName(kept);
            if (left == bareCopy) {
                ASSERT_EQ(::chmod(from.constData(), 0), 0);
                earlierStamps[name] = stampOf(path);
            }
            switch (left) {
            case replaced:
                ASSERT_EQ(::rename(from.constData(), to.constData()), 0);
                ASSERT_TRUE(writeEarlierResult(path, true));
                killedNew[name] = testSupport::readFile(path);
                expected[name] = "";
                expected["evening_1" + ext] = name;
                broughtBack << QStringLiteral("%1/%2 was kept under a hidden name by a run that ended before its "
                                              "task completed; the earlier file is %1/evening_1%3.")
                                   .arg(QDir::toNativeSeparators(out), name, ext);
                break;
            case secondName:
                ASSERT_EQ(::link(from.constData(), to.constData()), 0);
                expected[name] = c.skip ? name : "";
                break;
            case wholeCopy:
                ASSERT_TRUE(testSupport::writeFile(kept, earlier[name]) && ageFile(kept));
                expected[name] = c.skip ? name : "";
                break;
            case cutCopy:
                ASSERT_TRUE(testSupport::writeFile(kept, earlier[name].left(earlier[name].size() / 2)));
                ASSERT_EQ(::chmod(to.constData(), 0), 0);
                expected[name] = c.skip ? name : "";
                break;
            case bareCopy:
                ASSERT_TRUE(testSupport::writeFile(kept, earlier[name]) && ageFile(kept));
                ASSERT_EQ(::chmod(to.constData(), 0), 0);
                ASSERT_TRUE(QFile::remove(path) && writeEarlierResult(path, true));
                killedNew[name] = testSupport::readFile(path);
                expected[name] = "";
                expected["evening_1" + ext] = name;
                broughtBack << QStringLiteral("%1/%2 was kept under a hidden name by a run that ended before its "
                                              "task completed; the earlier file is %1/evening_1%3.")
                                   .arg(QDir::toNativeSeparators(out), name, ext);
                break;
            case sameBytes:
                ASSERT_TRUE(testSupport::writeFile(kept, earlier[name]) && ageFile(kept));
                ASSERT_TRUE(QFile::remove(path) && testSupport::writeFile(path, earlier[name]));
                ASSERT_FALSE(stampOf(path) == earlierStamps[name]);
                expected[name] = c.skip ? name : "";
                break;
            case nameEmpty:
                ASSERT_EQ(::rename(from.constData(), to.constData()), 0);
                expected[name] = c.skip ? name : "";
                broughtBack << QStringLiteral("%1/%2 was kept under a hidden name by a run that ended before its "
                                              "task completed; the earlier file is %1/%2.")
                                   .arg(QDir::toNativeSeparators(out), name);
                break;
            }
        }
        // A kept file of a run still going is its own.
        ASSERT_TRUE(testSupport::writeFile(out + "/" + ours, "still kept"));
        const batchRunTask_t task = taskOf("evening", photos);
        batchRunOptions_t o = pairsInto(out);
        o.overwriteExisting = !c.skip;
        o.skipExisting = c.skip;

        log.clear();
        batchRun::summary_t s = run(w, {task}, o);
        QString all = log.join("\n");
        EXPECT_EQ(s.skipped, c.skip ? 1 : 0) << qPrintable(all);
        EXPECT_EQ(s.completed, c.skip ? 0 : 1) << qPrintable(all);
        for (const QString &line : broughtBack)
            EXPECT_TRUE(all.contains(line)) << qPrintable(line) << "\n" << qPrintable(all);
        EXPECT_EQ(all.count("was kept under a hidden name"), broughtBack.size()) << qPrintable(all);
        std::map<QString, QByteArray> made = files();
        QStringList names, wanted;
        for (const auto &f : made)
            names << f.first;
        for (const auto &e : expected)
            wanted << e.first;
        wanted << ours;
        wanted.sort();
        ASSERT_EQ(names, wanted) << qPrintable(all);
        EXPECT_EQ(made.at(ours), QByteArray("still kept"));
        for (const auto &e : expected) {
            SCOPED_TRACE(e.first.toStdString());
            const QString path = out + "/" + e.first;
            if (!e.second.isEmpty()) {
                EXPECT_TRUE(made.at(e.first) == earlier.at(e.second));
                EXPECT_TRUE(stampOf(path) == earlierStamps.at(e.second));
            } else if (c.skip) {
                EXPECT_TRUE(made.at(e.first) == killedNew.at(e.first));
            } else if (e.first.endsWith(".jpg")) {
                EXPECT_EQ(testSupport::savedPictureSize(path), QSize(320, 240));
            } else {
                EXPECT_TRUE(hasProjectFileId(path) && made.at(e.first).size() > 1000);
            }
        }
        ASSERT_TRUE(QFile::remove(out + "/" + ours));

        // Run again with skip on: skipped, nothing changes; then
        // overwriting: the task's own pair is replaced, the earlier files
        // brought out stay as they are, and nothing is hidden.
        made = files();
        o.overwriteExisting = false;
        o.skipExisting = true;
        log.clear();
        s = run(w, {task}, o);
        EXPECT_EQ(s.skipped, 1) << qPrintable(log.join("\n"));
        EXPECT_TRUE(files() == made);
        o.overwriteExisting = true;
        o.skipExisting = false;
        log.clear();
        s = run(w, {task}, o);
        all = log.join("\n");
        EXPECT_EQ(s.completed, 1) << qPrintable(all);
        EXPECT_FALSE(all.contains("was kept under a hidden name")) << qPrintable(all);
        EXPECT_FALSE(all.contains("another name")) << qPrintable(all);
        const std::map<QString, QByteArray> last = files();
        names.clear();
        for (const auto &f : last)
            names << f.first;
        wanted.removeAll(ours);
        EXPECT_EQ(names, wanted) << qPrintable(all);
        EXPECT_EQ(testSupport::savedPictureSize(out + "/evening.jpg"), QSize(320, 240));
        for (const auto &e : expected)
            if (e.first.startsWith("evening_1")) {
                EXPECT_TRUE(last.at(e.first) == earlier.at(e.second)) << qPrintable(e.first);
                EXPECT_TRUE(stampOf(out + "/" + e.first) == earlierStamps.at(e.second)) << qPrintable(e.first);
            }
    }
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

namespace {

// The name path's earlier file gets while a run replaces it, as a run that
// has ended since would have left it.
QString keptNameOfEndedRun(const QString &path, qint64 dead)
{
    const QString kept = checkedSaveFile::keptPathFor(path);
    const QString own = QStringLiteral(".%1_").arg(qint64(getpid()));
    const int at = int(kept.lastIndexOf(own));
    return at < 0 ? QString() : kept.left(at) + QStringLiteral(".%1_").arg(dead) + kept.mid(at + own.size());
}

} // namespace

// A result's name may be a link to a file in a folder the run only meets
// when it claims that name; a killed run kept the linked file's earlier
// bytes beside it, and saved its own new file over it. The claim brings the
// earlier file out beside the linked file under the next free name, whole
// and with its extension, however long the linked file's name (cut for the
// counter where it must be, never inside a character). The next run has
// nothing to bring back, and a run that skips changes nothing.
TEST_F(windowBatchTest, anEarlierFileKeptBesideALinkedResultComesBackAtTheClaim)
{
    if (!resultMarksReadable())
        GTEST_SKIP() << "exiftool not installed";
    mainWindow w;
    const QString root = testSupport::freshDir("keptBesideLink");
    const QStringList photos = writeSyntheticBracket(root + "/photos", "p");
    const qint64 dead = testSupport::endedProcessId();
    const struct {
        QString linked;  // the file the result's name links to
        QString visible; // where its earlier file comes out
    } cases[] = {
        {QStringLiteral("look.jpg"), QStringLiteral("look_1.jpg")},
        {QString(246, QLatin1Char('l')) + ".jpg", QString(246, QLatin1Char('l')) + "_1.jpg"},
        // 254 bytes: the counter takes the last two-byte character's place.
        {"xx" + QString(124, QChar(0xe9)) + ".jpg", "xx" + QString(123, QChar(0xe9)) + "_1.jpg"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(QFile::encodeName(c.linked).toStdString());
        ++n;
        const QString out = root + QStringLiteral("/out-%1").arg(n), shared = root + QStringLiteral("/shared-%1").arg(n);
        QDir().mkpath(out);
        QDir().mkpath(shared);
        const QString linked = shared + "/" + c.linked;
        const QString kept = keptNameOfEndedRun(linked, dead);
        ASSERT_FALSE(kept.isEmpty());
        ASSERT_TRUE(writeEarlierResult(kept) && ageFile(kept));
        const QByteArray earlier = testSupport::readFile(kept);
        const fileStamp_t earlierStamp = stampOf(kept);
        ASSERT_TRUE(writeEarlierResult(linked, true));
        ASSERT_EQ(::symlink(QFile::encodeName(linked).constData(), QFile::encodeName(out + "/evening.jpg").constData()),
                  0);
        const auto files = [](const QString &folder) {
            return contentsOf(folder, QDir::Files | QDir::Hidden | QDir::System);
        };
        const batchRunTask_t task = taskOf("evening", photos);
        batchRunOptions_t o = pairsInto(out);
        o.overwriteExisting = true;

        for (int pass = 1; pass <= 3; ++pass) {
            SCOPED_TRACE(pass);
            o.overwriteExisting = pass < 3;
            o.skipExisting = pass == 3;
            const std::map<QString, QByteArray> before = files(shared);
            log.clear();
            const batchRun::summary_t s = run(w, {task}, o);
            const QString all = log.join("\n");
            EXPECT_EQ(s.completed, pass < 3 ? 1 : 0) << qPrintable(all);
            EXPECT_EQ(s.skipped, pass < 3 ? 0 : 1) << qPrintable(all);
            EXPECT_EQ(all.count("was kept under a hidden name"), pass == 1 ? 1 : 0) << qPrintable(all);
            if (pass == 1) {
                EXPECT_TRUE(all.contains(QStringLiteral("%1 was kept under a hidden name by a run that ended before "
                                                        "its task completed; the earlier file is %2.")
                                             .arg(QDir::toNativeSeparators(linked),
                                                  QDir::toNativeSeparators(shared + "/" + c.visible))))
                    << qPrintable(all);
            }
            EXPECT_FALSE(all.contains("another name")) << qPrintable(all);
            const std::map<QString, QByteArray> now = files(shared);
            QStringList names;
            for (const auto &f : now)
                names << f.first;
            QStringList wanted {c.linked, c.visible};
            wanted.sort();
            ASSERT_EQ(names, wanted) << qPrintable(all);
            EXPECT_TRUE(now.at(c.visible) == earlier);
            EXPECT_TRUE(stampOf(shared + "/" + c.visible) == earlierStamp);
            EXPECT_TRUE(QFileInfo(out + "/evening.jpg").isSymLink());
            EXPECT_EQ(testSupport::savedPictureSize(linked), QSize(320, 240));
            if (pass == 3) {
                EXPECT_TRUE(now == before);
            }
        }
    }
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// A result's name may be a link whose file is gone (the photographer
// removed the new file a killed run had saved there): the earlier file the
// killed run kept beside the linked name, however long that name, comes
// back under it when a run claims the link, and the task takes the next
// free name. The run after it has nothing to bring back.
TEST_F(windowBatchTest, anEarlierFileKeptBesideALinkToNothingComesBackAtTheClaim)
{
    if (!resultMarksReadable())
        GTEST_SKIP() << "exiftool not installed";
    mainWindow w;
    const QString root = testSupport::freshDir("keptBesideGoneLink");
    const QStringList photos = writeSyntheticBracket(root + "/photos", "p");
    const qint64 dead = testSupport::endedProcessId();
    const QString linkedNames[] = {QStringLiteral("look.jpg"), testSupport::nameOfBytes(255, 1),
                                   testSupport::nameOfBytes(255, 3)};
    int n = 0;
    for (const QString &name : linkedNames) {
        SCOPED_TRACE(QFile::encodeName(name).toStdString());
        ++n;
        const QString out = root + QStringLiteral("/out-%1").arg(n), shared = root + QStringLiteral("/shared-%1").arg(n);
        QDir().mkpath(out);
        QDir().mkpath(shared);
        const QString linked = shared + "/" + name;
        const QString kept = keptNameOfEndedRun(linked, dead);
        ASSERT_FALSE(kept.isEmpty());
        ASSERT_TRUE(writeEarlierResult(kept) && ageFile(kept));
        const QByteArray earlier = testSupport::readFile(kept);
        const fileStamp_t earlierStamp = stampOf(kept);
        ASSERT_EQ(::symlink(QFile::encodeName(linked).constData(), QFile::encodeName(out + "/evening.jpg").constData()),
                  0);
        const batchRunTask_t task = taskOf("evening", photos);
        batchRunOptions_t o = pairsInto(out);
        for (int pass = 1; pass <= 2; ++pass) {
            SCOPED_TRACE(pass);
            log.clear();
            const batchRun::summary_t s = run(w, {task}, o);
            const QString all = log.join("\n");
            EXPECT_EQ(s.completed, 1) << qPrintable(all);
            EXPECT_EQ(all.count("was kept under a hidden name"), pass == 1 ? 1 : 0) << qPrintable(all);
            if (pass == 1) {
                EXPECT_TRUE(all.contains(QStringLiteral("%1 was kept under a hidden name by a run that ended before "
                                                        "its task completed; the earlier file is %1.")
                                             .arg(QDir::toNativeSeparators(linked))))
                    << qPrintable(all);
            }
            const std::map<QString, QByteArray> now = contentsOf(shared, QDir::Files | QDir::Hidden | QDir::System);
            ASSERT_EQ(now.size(), 1u) << qPrintable(all);
            ASSERT_EQ(now.begin()->first, name);
            EXPECT_TRUE(now.begin()->second == earlier);
            EXPECT_TRUE(stampOf(linked) == earlierStamp);
            EXPECT_TRUE(QFileInfo(out + "/evening.jpg").isSymLink());
            EXPECT_EQ(testSupport::savedPictureSize(out + QStringLiteral("/evening_%1.jpg").arg(pass)),
                      QSize(320, 240));
        }
    }
    EXPECT_TRUE(messages.empty()) << qPrintable(messages.front().text);
}

// The same through the dialog, run twice in it: the task whose picture
// cannot be written after its project shows in the Log tab as failed, never
// as completed, and leaves no project beside its photos; the second "Run
// all" with skip on makes the picture and the project once each.
TEST_F(windowBatchTest, theDialogShowsATaskFailedAtItsPictureAsFailedAndRunsItAgain)
{
    mainWindow w;
    w.show();
    const QString root = testSupport::freshDir("dialogFailedPicture");
    const QStringList photos = writeSyntheticBracket(root + "/photos", "p");
    QAction *batchCommand = probe::action(w, "batchAct");
    ASSERT_NE(batchCommand, nullptr);
    batchCommand->trigger();
    batch *dlg = w.findChild<batch *>();
    ASSERT_NE(dlg, nullptr);
    QMetaObject::invokeMethod(dlg, "addTasksFinishedSingle", Q_ARG(QStringList, photos));
    ASSERT_EQ(dlg->taskList()->items().size(), 1);
    dlg->taskList()->items().first()->settings.ManualEVoption = 2; // photos without EXIF
    auto *format = probe::find<QComboBox>(*dlg, "formatCombo");
    format->setCurrentIndex(format->findData(int(batch::FORMAT_JPEG_PROJECT)));
    probe::find<QCheckBox>(*dlg, "skipExistingBox")->setChecked(true);
    QTextEdit *shownLog = probe::find<QTextEdit>(*dlg, "log");
    const auto results = [&] { return QDir(root + "/photos").entryList({"*Lumidra*"}, QDir::Files, QDir::Name); };

    // The disk fills once the project is written, and is free again when
    // the picture's save has said it cannot write.
    std::unique_ptr<writeFailure::fileSizeLimit> full;
    bool filled = false;
    const QMetaObject::Connection fill = QObject::connect(shownLog, &QTextEdit::textChanged, [&] {
        const QString text = shownLog->toPlainText();
        if (!filled && text.contains(".lmpx") && text.contains("Saved as")) {
            filled = true;
            full = std::make_unique<writeFailure::fileSizeLimit>(64);
        } else if (full && text.contains("Cannot write file")) {
            full.reset();
        }
    });
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
    QObject::disconnect(fill);
    const bool freeAgain = !full;
    full.reset();
    QString text = shownLog->toPlainText();
    ASSERT_TRUE(filled && freeAgain) << qPrintable(text);
    EXPECT_TRUE(text.contains("Task ended with error")) << qPrintable(text);
    EXPECT_FALSE(text.contains("Task completed successfully")) << qPrintable(text);
    EXPECT_TRUE(text.contains("0 completed, 1 failed, 0 skipped")) << qPrintable(text);
    EXPECT_EQ(results(), QStringList()) << qPrintable(text);

    QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
    text = shownLog->toPlainText();
    EXPECT_TRUE(text.contains("1 completed, 0 failed, 0 skipped")) << qPrintable(text);
    const QStringList made = results();
    ASSERT_EQ(made.size(), 2) << qPrintable(made.join(", ")) << "\n" << qPrintable(text);
    EXPECT_TRUE(made[0].endsWith(".jpg") && made[1].endsWith(".lmpx")) << qPrintable(made.join(", "));
    EXPECT_EQ(QFileInfo(made[0]).completeBaseName(), QFileInfo(made[1]).completeBaseName());
    EXPECT_EQ(testSupport::savedPictureSize(root + "/photos/" + made[0]), QSize(320, 240));
    for (const shownMessage_t &m : messages)
        EXPECT_NE(m.kind, styledMessageBox::Error) << qPrintable(m.text);
    dlg->close();
}

// The same under "Overwrite existing files" through the dialog, three runs
// in it: an earlier run's picture and project are there; the task's
// picture cannot be written after its project, and the Log tab says the
// earlier project is back; both files are as they were. The second "Run
// all" replaces both once, and the third with skip on skips the task.
TEST_F(windowBatchTest, theDialogPutsBackTheEarlierProjectOfATaskFailedUnderOverwrite)
{
    if (!resultMarksReadable())
        GTEST_SKIP() << "exiftool not installed";
    mainWindow w;
    w.show();
    const QString root = testSupport::freshDir("dialogFailedOverwrite");
    const QStringList photos = writeSyntheticBracket(root + "/photos", "p");
    QAction *batchCommand = probe::action(w, "batchAct");
    ASSERT_NE(batchCommand, nullptr);
    batchCommand->trigger();
    batch *dlg = w.findChild<batch *>();
    ASSERT_NE(dlg, nullptr);
    QMetaObject::invokeMethod(dlg, "addTasksFinishedSingle", Q_ARG(QStringList, photos));
    ASSERT_EQ(dlg->taskList()->items().size(), 1);
    batchTaskItem *row = dlg->taskList()->items().first();
    row->settings.ManualEVoption = 2; // photos without EXIF
    const QString base = root + "/photos/" + row->name();
    for (const char *extension : {".jpg", ".lmpx"})
        ASSERT_TRUE(writeEarlierResult(base + extension)) << extension;
    auto *format = probe::find<QComboBox>(*dlg, "formatCombo");
    format->setCurrentIndex(format->findData(int(batch::FORMAT_JPEG_PROJECT)));
    probe::find<QRadioButton>(*dlg, "overwriteRadio")->click();
    if (probe::find<QCheckBox>(*dlg, "skipExistingBox")->isChecked())
        probe::find<QCheckBox>(*dlg, "skipExistingBox")->click();
    QTextEdit *shownLog = probe::find<QTextEdit>(*dlg, "log");
    const auto results = [&] { return contentsOf(root + "/photos", QDir::Files | QDir::Hidden); };
    const std::map<QString, QByteArray> earlier = results();

    // The disk fills once the project is written, and is free again when
    // the picture's save has said it cannot write.
    std::unique_ptr<writeFailure::fileSizeLimit> full;
    bool filled = false;
    const QMetaObject::Connection fill = QObject::connect(shownLog, &QTextEdit::textChanged, [&] {
        const QString text = shownLog->toPlainText();
        if (!filled && text.contains(".lmpx") && text.contains("Saved as")) {
            filled = true;
            full = std::make_unique<writeFailure::fileSizeLimit>(64);
        } else if (full && text.contains("Cannot write file")) {
            full.reset();
        }
    });
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
    QObject::disconnect(fill);
    const bool freeAgain = !full;
    full.reset();
    QString text = shownLog->toPlainText();
    ASSERT_TRUE(filled && freeAgain) << qPrintable(text);
    EXPECT_TRUE(text.contains("0 completed, 1 failed, 0 skipped")) << qPrintable(text);
    EXPECT_TRUE(text.contains(QDir::toNativeSeparators(base + ".lmpx") +
                              " is back as it was before the task: the task did not complete."))
        << qPrintable(text);
    EXPECT_TRUE(results() == earlier) << qPrintable(text);

    QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
    text = shownLog->toPlainText();
    EXPECT_TRUE(text.contains("1 completed, 0 failed, 0 skipped")) << qPrintable(text);
    const std::map<QString, QByteArray> made = results();
    ASSERT_EQ(made.size(), earlier.size()) << qPrintable(text);
    for (const char *extension : {".jpg", ".lmpx"}) {
        const QString name = QFileInfo(base + extension).fileName();
        SCOPED_TRACE(name.toStdString());
        ASSERT_EQ(made.count(name), 1u);
        EXPECT_TRUE(made.at(name) != earlier.at(name));
    }
    EXPECT_EQ(testSupport::savedPictureSize(base + ".jpg"), QSize(320, 240));
    EXPECT_TRUE(hasProjectFileId(base + ".lmpx") && QFileInfo(base + ".lmpx").size() > 1000);

    probe::find<QCheckBox>(*dlg, "skipExistingBox")->click();
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
    text = shownLog->toPlainText();
    EXPECT_TRUE(text.contains("0 completed, 0 failed, 1 skipped")) << qPrintable(text);
    EXPECT_TRUE(results() == made);
    for (const shownMessage_t &m : messages)
        EXPECT_NE(m.kind, styledMessageBox::Error) << qPrintable(m.text);
    dlg->close();
}

// The dialog used twice in one window: a TIFF run into the photos' folder,
// the dialog closed and opened again through the Batch command. The second
// opening shows the format it was left with, and the options changed in it
// (JPEG into a folder of its own) are the ones the second run writes with;
// that run's log and counts are its own, its progress starts over, and the
// first run's picture stays as it was.
TEST_F(windowBatchTest, theDialogOpenedAgainRunsWithTheOptionsItIsLeftWith)
{
    mainWindow w;
    w.show();
    const QString root = testSupport::freshDir("openedAgain");
    const QStringList photos = writeSyntheticBracket(root + "/photos", "p");
    const QString out = root + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    QAction *batchCommand = probe::action(w, "batchAct");
    ASSERT_NE(batchCommand, nullptr);
    batchCommand->trigger();
    batch *dlg = w.findChild<batch *>();
    ASSERT_NE(dlg, nullptr);
    QMetaObject::invokeMethod(dlg, "addTasksFinishedSingle", Q_ARG(QStringList, photos));
    ASSERT_EQ(dlg->taskList()->items().size(), 1);
    dlg->taskList()->items().first()->settings.ManualEVoption = 2; // photos without EXIF
    auto *format = probe::find<QComboBox>(*dlg, "formatCombo");
    format->setCurrentIndex(format->findData(int(batch::FORMAT_TIFF)));
    QTextEdit *shownLog = probe::find<QTextEdit>(*dlg, "log");
    auto *progress = probe::find<QProgressBar>(*dlg, "runProgress");
    const auto files = [](const QString &folder) {
        return QDir(folder).entryList({"*Lumidra*"}, QDir::Files, QDir::Name);
    };

    QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
    QString text = shownLog->toPlainText();
    ASSERT_TRUE(text.contains("1 completed, 0 failed, 0 skipped")) << qPrintable(text);
    const QStringList firstResults = files(root + "/photos");
    ASSERT_EQ(firstResults.size(), 1) << qPrintable(text);
    EXPECT_TRUE(firstResults.first().endsWith(".tif")) << qPrintable(firstResults.first());
    const QByteArray firstBytes = testSupport::readFile(root + "/photos/" + firstResults.first());
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "closeButton"), Qt::LeftButton);
    ASSERT_FALSE(dlg->isVisible());
    EXPECT_EQ(options->savingResult.batchFormat, int(batch::FORMAT_TIFF));

    batchCommand->trigger();
    ASSERT_TRUE(dlg->isVisible());
    EXPECT_EQ(w.findChildren<batch *>().size(), 1);
    EXPECT_EQ(format->currentData().toInt(), int(batch::FORMAT_TIFF));
    EXPECT_EQ(probe::find<QTabWidget>(*dlg, "tabs")->currentIndex(), 0);
    EXPECT_FALSE(progress->isVisible());
    EXPECT_FALSE(probe::find<QPushButton>(*dlg, "runBreakButton")->isVisible());
    EXPECT_TRUE(probe::find<QPushButton>(*dlg, "runAllButton")->isEnabled());
    EXPECT_TRUE(probe::find<QPushButton>(*dlg, "closeButton")->isEnabled());
    ASSERT_EQ(dlg->taskList()->items().size(), 1);

    format->setCurrentIndex(format->findData(int(batch::FORMAT_JPEG)));
    probe::find<QRadioButton>(*dlg, "customFolderRadio")->click();
    probe::find<pathEdit>(*dlg, "outputPath")->validatePath(out, true);
    // The progress of the run is looked at as it goes: it counts this run's
    // task from the start.
    QList<int> seenProgress;
    const QMetaObject::Connection watch = QObject::connect(
        progress, &QProgressBar::valueChanged, [&](int value) { seenProgress << value; });
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
    QObject::disconnect(watch);
    text = shownLog->toPlainText();
    EXPECT_EQ(seenProgress, (QList<int>{0, 1}));
    EXPECT_EQ(progress->maximum(), 1);
    EXPECT_EQ(text.count("New task #"), 1) << qPrintable(text);
    EXPECT_EQ(text.count("Done!"), 1) << qPrintable(text);
    EXPECT_TRUE(text.contains("1 completed, 0 failed, 0 skipped")) << qPrintable(text);
    EXPECT_FALSE(text.contains(".tif")) << qPrintable(text);
    const QStringList secondResults = files(out);
    ASSERT_EQ(secondResults.size(), 1) << qPrintable(text);
    EXPECT_TRUE(secondResults.first().endsWith(".jpg")) << qPrintable(secondResults.first());
    EXPECT_EQ(files(root + "/photos"), firstResults);
    EXPECT_EQ(testSupport::readFile(root + "/photos/" + firstResults.first()), firstBytes);
    for (const shownMessage_t &m : messages)
        EXPECT_NE(m.kind, styledMessageBox::Error) << qPrintable(m.text);

    QTest::mouseClick(probe::find<QPushButton>(*dlg, "closeButton"), Qt::LeftButton);
    EXPECT_EQ(options->savingResult.batchFormat, int(batch::FORMAT_JPEG));
    EXPECT_TRUE(options->batch.saveTo_Custom);
    EXPECT_EQ(QDir(options->batch.saveTo_LastDir), QDir(out));
}

// The window's batch log holds the lines of the run under way: a second
// run in the same window starts it empty, so that none of the first run's
// lines (its photos, its failures) are read as the second's, and runs after
// runs in one session do not pile their lines up.
TEST_F(windowBatchTest, aSecondRunsWindowLogHoldsOnlyItsOwnLines)
{
    mainWindow w;
    const QString root = testSupport::freshDir("secondLog");
    QStringList windowLines;
    onWindowLine = [&](const QString &html) { windowLines << html; };
    for (const char *round : {"first", "second", "third"}) {
        SCOPED_TRACE(round);
        QStringList photos = writeSyntheticBracket(root + "/" + round, round, 2);
        // The second photo is cut short after its header: the window says so
        // in its own line, naming the photo.
        QFile cut(photos[1]);
        ASSERT_TRUE(cut.open(QIODevice::ReadWrite));
        ASSERT_TRUE(cut.resize(cut.size() / 3));
        cut.close();
        windowLines.clear();
        log.clear();
        batchRunOptions_t o;
        o.transferExif = false;
        const batchRun::summary_t s = run(w, {taskOf(round, photos)}, o);
        EXPECT_EQ(s.failed, 1) << qPrintable(log.join("\n"));
        ASSERT_FALSE(windowLines.isEmpty()) << qPrintable(log.join("\n"));
        EXPECT_EQ(w.batchStep->logLines(), windowLines);
    }
}

// A batch, then a merge of the person's own in the same window, then the
// batch again: the person's merge is an ordinary one (not quiet, nothing of
// the run's in it), the Batch command asks before it closes that project,
// and the second run tone-maps its task with the task's own settings, not
// with what the person had set on their picture: its result is the first
// run's again.
TEST_F(windowBatchTest, aBatchAfterThePersonsOwnMergeTakesNothingOfIt)
{
    mainWindow w;
    w.show();
    const QString root = testSupport::freshDir("batchMergeBatch");
    const QStringList photos = writeSyntheticBracket(root + "/task", "t");
    const QStringList own = writeSyntheticBracket(root + "/own", "o");
    const QString out = root + "/out";
    ASSERT_TRUE(QDir().mkpath(out));
    QAction *batchCommand = probe::action(w, "batchAct");
    ASSERT_NE(batchCommand, nullptr);
    const auto runOnce = [&](batch *dlg) {
        QTest::mouseClick(probe::find<QPushButton>(*dlg, "runAllButton"), Qt::LeftButton);
        return probe::find<QTextEdit>(*dlg, "log")->toPlainText();
    };
    const auto meanOfPicture = [](const QString &path) {
        const QImage image = QImage(path).convertToFormat(QImage::Format_RGB32);
        double sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                sum += qGray(image.pixel(x, y));
        return image.isNull() ? -1.0 : sum / (double(image.width()) * image.height());
    };

    batchCommand->trigger();
    batch *dlg = w.findChild<batch *>();
    ASSERT_NE(dlg, nullptr);
    QMetaObject::invokeMethod(dlg, "addTasksFinishedSingle", Q_ARG(QStringList, photos));
    ASSERT_EQ(dlg->taskList()->items().size(), 1);
    dlg->taskList()->items().first()->settings.ManualEVoption = 2; // photos without EXIF
    probe::find<QRadioButton>(*dlg, "customFolderRadio")->click();
    probe::find<pathEdit>(*dlg, "outputPath")->validatePath(out, true);
    QString text = runOnce(dlg);
    ASSERT_TRUE(text.contains("1 completed, 0 failed, 0 skipped")) << qPrintable(text);
    const QStringList first = QDir(out).entryList({"*.jpg"}, QDir::Files);
    ASSERT_EQ(first.size(), 1) << qPrintable(text);
    const double firstMean = meanOfPicture(out + "/" + first.first());
    ASSERT_GT(firstMean, 0.0);
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "closeButton"), Qt::LeftButton);
    ASSERT_FALSE(dlg->isVisible());

    // The person's own merge through the Generate HDR dialog's button.
    generateHDR::setExecHook([](generateHDR *d) {
        d->show();
        probe::find<QPushButton>(*d, "generateButton")->click();
        waitFor([d] { return !d->running(); });
        return d->result();
    });
    ASSERT_TRUE(w.photos->addImages(own));
    ASSERT_TRUE(waitFor([&] { return w.project->prepared.load() && !w.preview->toneMappingPreparing(); }));
    generateHDR::setExecHook(nullptr);
    EXPECT_FALSE(w.project->batchRunning);
    EXPECT_FALSE(w.project->quiet);
    ASSERT_EQ(w.project->photos.size(), own.size());
    for (const photoInfo_t &p : w.project->photos)
        EXPECT_TRUE(own.contains(p.filePath)) << qPrintable(p.filePath);
    // The person's picture made far brighter than the task's settings make it.
    w.project->layerSettings[0].gamma = 3.0;
    w.project->layerSettings[0].precalculated = false;

    messages.clear();
    messageAnswer = styledMessageBox::Yes;
    batchCommand->trigger();
    QCoreApplication::processEvents();
    messageAnswer = styledMessageBox::Ok;
    ASSERT_TRUE(dlg->isVisible());
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front().text, "Close current project?");
    EXPECT_TRUE(w.project->photos.isEmpty());
    probe::find<QRadioButton>(*dlg, "renameRadio")->click();
    text = runOnce(dlg);
    EXPECT_TRUE(text.contains("1 completed, 0 failed, 0 skipped")) << qPrintable(text);
    EXPECT_EQ(text.count("New task #"), 1) << qPrintable(text);
    const QStringList both = QDir(out).entryList({"*.jpg"}, QDir::Files, QDir::Name);
    ASSERT_EQ(both.size(), 2) << qPrintable(text);
    ASSERT_TRUE(both.contains(first.first()));
    const QString second = both.at(both.first() == first.first() ? 1 : 0);
    EXPECT_NEAR(meanOfPicture(out + "/" + second), firstMean, 2.0) << qPrintable(second);
    EXPECT_FALSE(w.project->batchRunning);
    EXPECT_FALSE(w.project->quiet);
    for (const shownMessage_t &m : messages)
        EXPECT_NE(m.kind, styledMessageBox::Error) << qPrintable(m.text);
    QTest::mouseClick(probe::find<QPushButton>(*dlg, "closeButton"), Qt::LeftButton);
}
