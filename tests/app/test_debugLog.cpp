/*
 * Tests the debug log: which stored LogToFile values turn it on, how a run starts its file, how
 * lines from several threads land in it, and how the notice about logging is queued and answered.
 * The fixture points the user folder at a fresh directory, and startRun stores a value and then
 * resets the log, which stands for a new program start. Lines go in through debugLog or the Qt
 * message handler, and the tests compare the bytes of the file. The notice waits for the event
 * loop, so the tests call processEvents to let it run. The toggle tests work on the stored value
 * alone, without the fixture.
 */
#include "app/debugLog.h"
#include "app/startup.h"
#include "app/programOptionsSettings.h"
#include "platform/platformSettings.h"
#include "testSupport.h"
#include "../imageio/writeFailure.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

namespace {

class debugLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // With no settings record in place, the log is expected in the folder stored below.
        optionsInstance = nullptr;
        folder = testSupport::freshDir();
        platformSettings()->setValue("Installer/UserFolder", folder);
        logFile = folder + "/Lumidra3_debug_log.txt";
    }
    void TearDown() override
    {
        QCoreApplication::processEvents(); // run any queued notice now
        setDebugLogNotice(nullptr);
        platformSettings()->remove("LogToFile");
        platformSettings()->remove("Installer");
        // The reset follows the removal of the keys, the order startRun uses as well, so the next
        // test does not inherit this run's setting.
        debugLogReset();
    }
    // An invalid QVariant stands for a missing key, which is removed and not stored as an empty
    // value. The reset comes last because a run keeps the decision it started with.
    void startRun(const QVariant &logToFile)
    {
        if (logToFile.isValid())
            platformSettings()->setValue("LogToFile", logToFile);
        else
            platformSettings()->remove("LogToFile");
        debugLogReset();
    }
    QString folder;
    QString logFile;
};

} // namespace

TEST_F(debugLogTest, nothingIsWrittenUnlessLogToFileIs2)
{
    int notices = 0;
    setDebugLogNotice([&](const QString &) { ++notices; return 4; });
    // A missing key, wrong numbers and a text that is no number. The rounds share one folder, so a
    // log file from one value would also show in the next.
    for (const QVariant &value : {QVariant(), QVariant(1), QVariant(0), QVariant(3), QVariant("on")}) {
        startRun(value);
        debugLog("%s: line\n", "debugLogTest::off");
        QCoreApplication::processEvents();
        EXPECT_FALSE(QFile::exists(logFile)) << qPrintable(value.toString());
    }
    EXPECT_EQ(notices, 0);
}

TEST_F(debugLogTest, firstLineStartsANewFileAndQueuesTheNotice)
{
    // The old file makes the exact comparison below prove replacement: had the log appended, "old
    // run" would come first.
    ASSERT_TRUE(testSupport::writeFile(logFile, "old run\n"));
    QString noticeText;
    setDebugLogNotice([&](const QString &text) { noticeText = text; return 4; });
    startRun(2);
    debugLog("%s: first %d\n", "debugLogTest::on", 1);
    debugLog("%s: second\n", "debugLogTest::on");
    EXPECT_TRUE(noticeText.isEmpty()) << "the notice waits for the event loop";
    QCoreApplication::processEvents();
    EXPECT_EQ(testSupport::readFile(logFile), "debugLogTest::on: first 1\ndebugLogTest::on: second\n");
    EXPECT_TRUE(noticeText.startsWith("Logging to: " + logFile + ". Press \"Yes\" to continue"));
    EXPECT_EQ(platformSettings()->value("LogToFile").toInt(), 2) << "Yes keeps logging on";
    EXPECT_EQ(debugLogFilePath(), logFile);
}

TEST_F(debugLogTest, noticeFromAWorkerRunsOnTheGuiThreadAndNeverBlocksIt)
{
    std::atomic<bool> shown{false};
    // A plain pointer is enough: it is written before the atomic flag and read after the flag was
    // seen set.
    QThread *noticeThread = nullptr;
    setDebugLogNotice([&](const QString &) {
        noticeThread = QThread::currentThread();
        shown = true;
        return 8; // No: switch logging off for later runs
    });
    startRun(2);
    std::thread worker([] { debugLog("%s: from a worker\n", "debugLogTest::worker"); });
    // This thread runs no events while it waits here, so a debugLog call that waited for the
    // answer would hang the test.
    worker.join(); // returns although nobody answered yet
    EXPECT_FALSE(shown);
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown);
    EXPECT_EQ(noticeThread, QCoreApplication::instance()->thread());
    EXPECT_EQ(platformSettings()->value("LogToFile").toInt(), 1);
    // The answer has stored 1 by now, yet this line must still arrive: the new value counts from
    // the next reset.
    debugLog("%s: still logging this run\n", "debugLogTest::worker");
    EXPECT_EQ(testSupport::readFile(logFile),
              "debugLogTest::worker: from a worker\ndebugLogTest::worker: still logging this run\n");
}

TEST_F(debugLogTest, linesFromManyThreadsNeverInterleave)
{
    startRun(2);
    // A line is 10 + 300 + 4 characters and a newline, 315 bytes; 1600 of them give the threads
    // many chances to collide.
    const int THREADS = 8, LINES = 200;
    const std::string padding(300, 'x');
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < LINES; ++i)
                debugLog("T%02d-L%04d-%s-end\n", t, i, padding.c_str());
        });
    for (auto &th : threads)
        th.join();

    const QList<QByteArray> lines = testSupport::readFile(logFile).split('\n');
    // The newline after the last line leaves one empty piece behind it in the split, hence 1601.
    ASSERT_EQ(lines.size(), THREADS * LINES + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    const QRegularExpression whole(QString("^T(\\d\\d)-L(\\d{4})-x{300}-end$"));
    // Next line number expected from each thread. Threads may alternate in any way, but the
    // numbers within one thread must run 0, 1, 2 and so on.
    std::vector<int> next(THREADS, 0);
    for (int i = 0; i < THREADS * LINES; ++i) {
        const auto m = whole.match(QString::fromLatin1(lines[i]));
        ASSERT_TRUE(m.hasMatch()) << "line " << i << ": " << lines[i].left(80).constData();
        const int t = m.captured(1).toInt();
        EXPECT_EQ(m.captured(2).toInt(), next[t]++) << "each thread's lines stay in order";
    }
}

TEST_F(debugLogTest, longMessagesAreCut)
{
    startRun(2);
    const std::string huge(5000, 'y');
    // 5001 characters go in and 2047 come out, so the closing newline is lost with the rest.
    debugLog("%s\n", huge.c_str());
    EXPECT_EQ(testSupport::readFile(logFile), QByteArray(2047, 'y'));
}

TEST(debugLogToggle, flipsStoredValue)
{
    // A missing value and the unknown 7 both count as off and turn to 2. With force set, a stored
    // 2 stays 2.
    const struct {
        QVariant stored;
        bool force;
        int expected;
    } cases[] = {{QVariant(), false, 2}, {1, false, 2}, {2, false, 1}, {2, true, 2}, {7, false, 2}};
    for (const auto &c : cases) {
        if (c.stored.isValid())
            platformSettings()->setValue("LogToFile", c.stored);
        else
            platformSettings()->remove("LogToFile");
        toggleLogToFileSetting(c.force);
        EXPECT_EQ(platformSettings()->value("LogToFile").toInt(), c.expected);
    }
    platformSettings()->remove("LogToFile");
}

// The switch on a full disk (here a file-size limit): it says it was not
// stored, and the settings file stays as it was; with room again it is.
TEST(debugLogToggle, aSwitchOnAFullDiskKeepsTheFile)
{
    auto settings = platformSettings();
    settings->setValue("LogToFile", 1);
    // 40 values of 30 letters make 1200 bytes before any key names, enough for the size check
    // below.
    for (int i = 0; i < 40; ++i)
        settings->setValue(QString("Kept/Key%1").arg(i), QString(30, QChar('a' + i % 26)));
    settings.reset();
    const QString path = platformSettingsPath();
    const QByteArray before = testSupport::readFile(path);
    ASSERT_GT(before.size(), 1000);
    // Zero stops the write at its first byte, half the size stops it midway.
    for (const rlim_t cut : {rlim_t(0), rlim_t(before.size() / 2)}) {
        SCOPED_TRACE(cut);
        bool stored;
        {
            writeFailure::fileSizeLimit limit(cut);
            stored = toggleLogToFileSetting(false);
        }
        EXPECT_FALSE(stored);
        EXPECT_EQ(testSupport::readFile(path), before);
    }
    EXPECT_TRUE(toggleLogToFileSetting(false));
    EXPECT_EQ(platformSettings()->value("LogToFile").toInt(), 2);
    EXPECT_EQ(platformSettings()->value("Kept/Key39").toString(), QString(30, QChar('a' + 39 % 26)));
    platformSettings()->clear();
}

TEST_F(debugLogTest, qtMessagesAreRoutedIntoTheLog)
{
    startRun(2);
    qInstallMessageHandler(messageHandler);
    qWarning("something odd %d", 7);
    qInfo("note");
    // Null brings back Qt's default handler before the check, so later Qt messages stay out of the
    // log.
    qInstallMessageHandler(nullptr);
    EXPECT_EQ(testSupport::readFile(logFile), "### Warning: something odd 7\n### Info: note\n");
}
