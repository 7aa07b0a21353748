// The program asked to end by a signal (SIGTERM at a desktop logout or from
// a service manager, SIGINT from Ctrl+C, SIGHUP when the terminal goes) ends
// the way it ends anyway: work stops, nothing of a save under way stays
// beside the result (its lock, its temporary files), an earlier result of
// the same name is kept, the session folder goes, a plug-in host is told
// that nothing was saved, and the exit code is 128 + the signal. It used to
// die on the spot and leave all of that behind.
//
// The real program runs; a test-mode pause (LUMIDRA_TEST_PAUSE) holds it in
// the middle of the merge or of the save until the signal comes, so that the
// signal lands there and nowhere else.

#include "programRun.h"
#include "testSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <cmath>
#include <csignal>

#include <sys/types.h>

namespace {

class endSignalTest : public programRunTest
{
protected:
    void SetUp() override
    {
        programRunTest::SetUp();
        if (IsSkipped())
            return;
        // A bracket without EXIF: the 240 x 160 window scene at -2, 0 and +2 EV.
        photos = windowSceneBracket(root, "sig");
        ASSERT_EQ(photos.size(), 3);
    }

    // A run of the program that the test can signal while it runs.
    struct running_t {
        std::unique_ptr<QProcess> process;
        bool reached = false; // the run came to the pause (or, without one, started)
    };

    // Starts the program; with a pause point, waits until the run is held
    // there (or has ended, which the caller reports).
    running_t start(const QStringList &args, const QString &pausePoint = QString())
    {
        running_t r;
        programRunOptions_t options;
        const QString marker = root + "/paused-" + QString::number(++runs);
        if (!pausePoint.isEmpty())
            options.environment << "LUMIDRA_TEST_MODE=1" << "LUMIDRA_TEST_PAUSE=" + pausePoint + ":" + marker;
        options.environment << extraEnvironment;
        r.process = std::make_unique<QProcess>();
        r.process->setProcessEnvironment(programEnvironment(root, options));
        r.process->setWorkingDirectory(root);
        r.process->start(program, args);
        if (!r.process->waitForStarted(30000))
            return r;
        if (pausePoint.isEmpty()) {
            r.reached = true;
            return r;
        }
        QElapsedTimer limit;
        limit.start();
        while (!QFileInfo::exists(marker) && limit.elapsed() < 300000 && !r.process->waitForFinished(20)) {
        }
        r.reached = QFileInfo::exists(marker);
        return r;
    }

    // Sends sig and waits for the program to end by itself.
    static programRunResult_t signalAndWait(running_t &r, int sig)
    {
        programRunResult_t result;
        ::kill(pid_t(r.process->processId()), sig);
        result.finished = r.process->waitForFinished(300000);
        if (!result.finished) {
            r.process->kill();
            r.process->waitForFinished();
        }
        result.crashed = r.process->exitStatus() == QProcess::CrashExit;
        result.exitCode = r.process->exitCode();
        result.stdErr = QString::fromLocal8Bit(r.process->readAllStandardError());
        return result;
    }

    // What sessions left in the temporary folder: their folders and files
    // (Qt's own runtime folder aside).
    QStringList sessionLeftovers() const
    {
        QStringList left;
        QDirIterator it(root + "/tmp", QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (!path.mid(root.size() + 5).startsWith("runtime-"))
                left << path;
        }
        return left;
    }

    // The files of a folder, hidden ones included.
    static QStringList filesIn(const QString &folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    QStringList photos;
    QStringList extraEnvironment;
    int runs = 0;
};

const struct {
    int sig;
    const char *name;
} END_SIGNALS[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};

} // namespace

// Every signal at each point of an automatic run: as a photo's load ends
// (the load lock held while exiftool is waited for, which keeps the events
// going), in the middle of the merge (no save has begun) and in the middle
// of the save (its lock is held and its file is written under the temporary
// name). The result name held an earlier
// result, which is what stays under it. A run of the same name afterwards
// finds nothing in its way.
TEST_F(endSignalTest, anAutomaticRunEndsCleanlyWhereverTheSignalFindsIt)
{
    const QString name = out + "/result.jpg";
    const QByteArray earlier = "an earlier result";
    for (const auto &s : END_SIGNALS) {
        for (const char *point : {"photoLoaded", "merge", "save"}) {
            SCOPED_TRACE(std::string(s.name) + " during the " + point);
            ASSERT_TRUE(testSupport::writeFile(name, earlier));
            running_t run = start(QStringList{"--auto", "--output_fn=" + name} + photos, point);
            ASSERT_TRUE(run.reached) << "the run came to the " << point << ": exit code "
                                     << run.process->exitCode() << " "
                                     << run.process->readAllStandardError().toStdString();
            if (QString(point) == "save") {
                // Held in the save: its lock and its file under the temporary name.
                EXPECT_TRUE(QFileInfo::exists(name + "~.lock"));
                EXPECT_TRUE(QFileInfo::exists(name + "~"));
            }
            EXPECT_FALSE(sessionLeftovers().isEmpty()) << "the session folder is there while the run works";
            const programRunResult_t r = signalAndWait(run, s.sig);
            ASSERT_TRUE(r.finished) << "the run ends by itself";
            EXPECT_FALSE(r.crashed) << "ended by the signal's default action: " << r.stdErr.toStdString();
            EXPECT_EQ(r.exitCode, 128 + s.sig) << r.stdErr.toStdString();
            EXPECT_TRUE(r.stdErr.contains(s.name)) << "the reason names the signal: " << r.stdErr.toStdString();
            EXPECT_EQ(testSupport::readFile(name), earlier) << "the earlier result stays";
            EXPECT_EQ(filesIn(out).join(", "), "result.jpg") << "no lock and no temporary file";
            EXPECT_TRUE(sessionLeftovers().isEmpty()) << sessionLeftovers().join(", ").toStdString();
        }
    }

    // The same name once more, and no signal: the run saves as usual.
    const programRunResult_t again = runProgram(program, root, QStringList{"--auto", "--output_fn=" + name} + photos);
    ASSERT_TRUE(again.finished);
    EXPECT_EQ(again.exitCode, 0) << again.stdErr.toStdString();
    EXPECT_EQ(QImage(name).size(), QSize(240, 160));
    EXPECT_EQ(filesIn(out).join(", "), "result.jpg");
    EXPECT_TRUE(sessionLeftovers().isEmpty()) << sessionLeftovers().join(", ").toStdString();
}

// A plug-in host's answer after a signal says that nothing was saved (the
// answer an earlier run left is not this run's), and the name the run had
// taken for its result in the host's folder is given back.
TEST_F(endSignalTest, aPluginRunEndedBySignalAnswersNoResult)
{
    const QString folder = out + "/host";
    QDir().mkpath(folder);
    const QString answer = folder + "/Lumidra3_pluginCallback";
    for (const char *point : {"merge", "save"}) {
        SCOPED_TRACE(point);
        ASSERT_TRUE(testSupport::writeFile(answer, "\"" + QDir::toNativeSeparators(folder + "/earlier.jpg").toUtf8()
                                                       + "\""));
        running_t run = start(QStringList{"--auto", "--plugin", "--output_fn=" + folder + "/x.jpg"} + photos, point);
        ASSERT_TRUE(run.reached) << run.process->readAllStandardError().toStdString();
        const programRunResult_t r = signalAndWait(run, SIGTERM);
        ASSERT_TRUE(r.finished) << "the run ends by itself";
        EXPECT_FALSE(r.crashed) << r.stdErr.toStdString();
        EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.stdErr.toStdString();
        EXPECT_EQ(testSupport::readFile(answer), "\"\"");
        EXPECT_EQ(filesIn(folder).join(", "), "Lumidra3_pluginCallback");
        EXPECT_TRUE(sessionLeftovers().isEmpty()) << sessionLeftovers().join(", ").toStdString();
    }
}

// The window at a desktop logout, where nobody answers a box: up with its
// photos given (a modal dialog offers their loading options), and while the
// log's notice (a modal box) waits during the window's start. Each ends by
// itself, and its session folder goes.
TEST_F(endSignalTest, theWindowEndsWithoutAskingAnything)
{
    const QString settingsFile = root + "/config/Lumidra/Lumidra 3.ini";
    const QString log = root + "/home/Lumidra 3/Lumidra3_debug_log.txt";
    QDir().mkpath(QFileInfo(settingsFile).absolutePath());
    const struct {
        const char *what;
        int logToFile;
    } rows[] = {{"the window up with its photos", 0}, {"the log's notice open at the start", 2}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(testSupport::writeFile(settingsFile, QByteArray("[General]\nCurrentVersion=" LUMIDRA_VERSION
                                                                    "\nLogToFile=")
                                                             + QByteArray::number(row.logToFile)
                                                             + "\n\n[Misc]\nAutoCheckUpdates=false\n"));
        QFile::remove(log);
        running_t run = start(photos);
        ASSERT_TRUE(run.reached);
        QElapsedTimer limit;
        limit.start();
        bool there = false;
        while (!there && limit.elapsed() < 300000 && !run.process->waitForFinished(20))
            there = row.logToFile ? testSupport::readFile(log).contains("ARG_3 = ") : !sessionLeftovers().isEmpty();
        ASSERT_TRUE(there) << run.process->readAllStandardError().toStdString();
        const programRunResult_t r = signalAndWait(run, SIGTERM);
        ASSERT_TRUE(r.finished) << "the window ends by itself";
        EXPECT_FALSE(r.crashed) << r.stdErr.toStdString();
        EXPECT_EQ(r.exitCode, 128 + SIGTERM) << r.stdErr.toStdString();
        EXPECT_TRUE(sessionLeftovers().isEmpty()) << sessionLeftovers().join(", ").toStdString();
    }
}

// A signal that comes once the automatic run has written its result and
// read it back, while the window closes to end the program: the run has
// succeeded and its result stays, so the exit code stays 0 (it used to
// become 128 + the signal, with a reason saying that the result was not
// saved, beside the result that was). Each signal, then a run of the same
// name with nothing in its way.
TEST_F(endSignalTest, aSignalAfterASuccessfulRunLeavesItsExitCodeAndResult)
{
    const QString name = out + "/result.jpg";
    for (const auto &s : END_SIGNALS) {
        SCOPED_TRACE(s.name);
        QFile::remove(name);
        running_t run = start(QStringList{"--auto", "--output_fn=" + name} + photos, "runEnded");
        ASSERT_TRUE(run.reached) << "the run came to its end: exit code " << run.process->exitCode() << " "
                                 << run.process->readAllStandardError().toStdString();
        const programRunResult_t r = signalAndWait(run, s.sig);
        ASSERT_TRUE(r.finished) << "the run ends by itself";
        EXPECT_FALSE(r.crashed) << r.stdErr.toStdString();
        EXPECT_EQ(r.exitCode, 0) << r.stdErr.toStdString();
        EXPECT_FALSE(r.stdErr.contains(s.name)) << r.stdErr.toStdString();
        EXPECT_EQ(QImage(name).size(), QSize(240, 160));
        EXPECT_EQ(filesIn(out).join(", "), "result.jpg") << "no lock and no temporary file";
        EXPECT_TRUE(sessionLeftovers().isEmpty()) << sessionLeftovers().join(", ").toStdString();
    }
}
