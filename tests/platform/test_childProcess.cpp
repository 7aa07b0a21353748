// The pipe child process: argument lists reach the program untouched (no
// shell), lines and whole output come back, time-outs and dead children are
// told apart, and a child is always reaped.

#include "platform/childProcess.h"

#include "testSupport.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtConcurrent>
#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <sys/wait.h>

namespace {

const QString sh = QStringLiteral("/bin/sh");

// A child that has ended but was not waited for keeps its pid, and kill() with signal 0 still
// succeeds on it. True therefore means reaped, not merely dead. Checking for ESRCH keeps other
// failures, such as a missing permission, from counting as gone.
bool pidGone(pid_t pid)
{
    // A reaped child no longer exists: kill(pid, 0) fails with ESRCH.
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

} // namespace

TEST(childProcess, argumentsArePassedWithoutAShell)
{
    childProcess p;
    // With sh -c the argument after the script becomes $0, here "x", and the rest become "$@".
    // printf repeats its format for each of them, so every argument comes back on a line of its
    // own.
    const QStringList args{QStringLiteral("-c"), QStringLiteral("printf '%s\\n' \"$@\""),
                           QStringLiteral("x"), QStringLiteral("a b"), QStringLiteral("$(id)"),
                           QStringLiteral("*"), QStringLiteral("")};
    ASSERT_TRUE(p.start(sh, args));
    const QByteArray all = p.readAll(5000);
    // Four arguments, four lines: $(id) and * come back unexpanded, and the empty argument is kept
    // as the empty last line.
    EXPECT_EQ(all, QByteArray("a b\n$(id)\n*\n\n"));
    EXPECT_TRUE(p.waitForFinished(5000));
    EXPECT_EQ(p.exitCode(), 0);
}

TEST(childProcess, writeAndReadLinesWithTimeout)
{
    childProcess p;
    ASSERT_TRUE(p.start(QStringLiteral("/bin/cat"), {}));
    // A single write holding two complete lines and a fragment, so readLine has to split what may
    // arrive in one piece and keep the rest for later calls.
    ASSERT_TRUE(p.write("one\r\ntwo\npartial"));
    QByteArray line;
    ASSERT_EQ(p.readLine(&line, 5000), childProcess::readStatus::lineReady);
    EXPECT_EQ(line, QByteArray("one"));
    ASSERT_EQ(p.readLine(&line, 5000), childProcess::readStatus::lineReady);
    EXPECT_EQ(line, QByteArray("two"));

    QElapsedTimer clock;
    clock.start();
    // The fragment has no line end, so it is not handed out yet. It must not be lost either: it is
    // read after closeWrite below.
    EXPECT_EQ(p.readLine(&line, 200), childProcess::readStatus::timedOut);
    // Less than the 200 ms asked for, to leave room for timer granularity; it still fails if the
    // call returns without waiting.
    EXPECT_GE(clock.elapsed(), 150);
    EXPECT_FALSE(p.canReadLine());

    p.closeWrite(); // cat ends: the unterminated last line still arrives
    ASSERT_EQ(p.readLine(&line, 5000), childProcess::readStatus::lineReady);
    EXPECT_EQ(line, QByteArray("partial"));
    EXPECT_EQ(p.readLine(&line, 5000), childProcess::readStatus::endOfStream);
    EXPECT_TRUE(p.waitForFinished(5000));
    EXPECT_FALSE(p.isRunning());
}

TEST(childProcess, stderrModes)
{
    const QStringList args{QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2")};
    {
        childProcess p;
        ASSERT_TRUE(p.start(sh, args, {}, childProcess::stderrMode::capture));
        EXPECT_EQ(p.readAll(5000), QByteArray("out\n"));
        // The error text is written after "out", so it is taken only once the child has ended.
        p.waitForFinished(5000);
        EXPECT_EQ(p.takeStderr(), QByteArray("err\n"));
    }
    {
        childProcess p;
        ASSERT_TRUE(p.start(sh, args, {}, childProcess::stderrMode::merge));
        const QByteArray all = p.readAll(5000);
        // Checks for both texts without fixing their order.
        EXPECT_TRUE(all.contains("out\n") && all.contains("err\n"));
    }
    {
        childProcess p;
        ASSERT_TRUE(p.start(sh, args, {}, childProcess::stderrMode::discard));
        EXPECT_EQ(p.readAll(5000), QByteArray("out\n"));
        EXPECT_TRUE(p.takeStderr().isEmpty());
    }
}

TEST(childProcess, environmentIsTheGivenList)
{
    childProcess p;
    // HOME is not in the list passed below, so it expands to nothing and leaves "yes:". An
    // inherited environment would put a path after the colon.
    ASSERT_TRUE(p.start(sh, {QStringLiteral("-c"), QStringLiteral("echo \"$ONLY:$HOME\"")},
                        {QStringLiteral("ONLY=yes")}));
    EXPECT_EQ(p.readAll(5000), QByteArray("yes:\n"));
}

TEST(childProcess, missingProgramFailsCleanly)
{
    childProcess p;
    // The failure shows in start() itself, not later as an exit code.
    EXPECT_FALSE(p.start(QStringLiteral("/nonexistent/program"), {}));
    EXPECT_FALSE(p.isRunning());
    EXPECT_FALSE(p.write("x"));
    QByteArray line;
    // With no child there is nothing to wait for, so the answer is the end of the stream and not a
    // time-out.
    EXPECT_EQ(p.readLine(&line, 10), childProcess::readStatus::endOfStream);
}

TEST(childProcess, writingToAnEndedChildFailsWithoutSignal)
{
    childProcess p;
    ASSERT_TRUE(p.start(QStringLiteral("/bin/true"), {}));
    ASSERT_TRUE(p.waitForFinished(5000));
    // SIGPIPE would end the test program; the write must just fail.
    bool failed = false;
    // Up to four blocks of 1 << 16 = 65536 bytes, so the test does not depend on the very first
    // write noticing that the reader is gone.
    for (int i = 0; i < 4 && !failed; ++i)
        failed = !p.write(QByteArray(1 << 16, 'x'));
    EXPECT_TRUE(failed);
}

TEST(childProcess, destructorKillsAndReaps)
{
    // Declared outside the block, since the pid is needed after p has been destroyed.
    pid_t pid;
    {
        childProcess p;
        ASSERT_TRUE(p.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}));
        pid = p.pid();
        EXPECT_TRUE(p.isRunning());
        // The sleep lasts far longer than this wait, so false means that the time ran out, and the
        // child is left for the destructor to end.
        EXPECT_FALSE(p.waitForFinished(100));
    }
    EXPECT_TRUE(pidGone(pid));
}

TEST(childProcess, killEndsAHungChild)
{
    childProcess p;
    ASSERT_TRUE(p.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}));
    const pid_t pid = p.pid();
    p.kill();
    // Checked right after kill() with no wait in between: the call itself has to reap the child,
    // not just send the signal.
    EXPECT_FALSE(p.isRunning());
    EXPECT_TRUE(pidGone(pid));
    bool late = false;
    // The stream has ended, so this returns at once with nothing, and late stays false because an
    // ended child is not a time-out.
    EXPECT_TRUE(p.readAll(1000, &late).isEmpty());
    EXPECT_FALSE(late);
}

TEST(childProcess, readAllReportsTimeOut)
{
    childProcess p;
    ASSERT_TRUE(p.start(sh, {QStringLiteral("-c"), QStringLiteral("echo early; sleep 30")}));
    bool late = false;
    // What arrived before the time ran out is still returned; late tells the caller that it may be
    // incomplete.
    EXPECT_EQ(p.readAll(200, &late), QByteArray("early\n"));
    EXPECT_TRUE(late);
}

TEST(childProcess, usableFromManyThreadsAtOnce)
{
    // Each thread starts, feeds and reaps its own child: no thread affinity.
    QList<QFuture<bool>> runs;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value, as the loop variable changes while the threads run.
        runs << QtConcurrent::run([t]() {
            childProcess p;
            if (!p.start(QStringLiteral("/bin/cat"), {}))
                return false;
            const QByteArray text = "thread " + QByteArray::number(t) + "\n";
            bool ok = true;
            for (int i = 0; i < 20 && ok; ++i) {
                QByteArray line;
                // The text holds the thread's number, so a line that strayed from another thread's
                // child would not match. readLine strips the line end, which is put back for the
                // comparison.
                ok = p.write(text) && p.readLine(&line, 5000) == childProcess::readStatus::lineReady
                     && line + "\n" == text;
            }
            // cat runs until its input ends; without this the wait below would time out.
            p.closeWrite();
            return ok && p.waitForFinished(5000);
        });
    }
    for (QFuture<bool> &f : runs)
        EXPECT_TRUE(f.result());
}

TEST(childProcess, childOutlivesTheThreadThatStartedIt)
{
    // Pool threads end when idle; a child they started must keep running.
    childProcess p;
    bool started = false;
    // Joined at once, so the starting thread is gone before the child is used. On Linux a
    // parent-death signal is tied to the thread that created the child, not to the whole process,
    // so a child relying on it alone would be killed here.
    std::thread([&] { started = p.start(QStringLiteral("/bin/cat"), {}); }).join();
    ASSERT_TRUE(started);
    QByteArray line;
    ASSERT_TRUE(p.write("still here\n"));
    ASSERT_EQ(p.readLine(&line, 5000), childProcess::readStatus::lineReady);
    EXPECT_EQ(line, QByteArray("still here"));
    EXPECT_TRUE(p.isRunning());
}

// Ctrl+C in a terminal signals the whole foreground process group: a child
// in the program's own group (exiftool, dcraw) would die under a save that
// the program itself still finishes or cleans up on that signal.
TEST(childProcess, childHasAProcessGroupOfItsOwn)
{
    childProcess p;
    ASSERT_TRUE(p.start(QStringLiteral("/bin/cat"), {}));
    const pid_t group = ::getpgid(p.pid());
    // A group id equal to the child's own pid means that the child leads its group.
    EXPECT_EQ(group, p.pid());
    EXPECT_NE(group, ::getpgrp());
    QByteArray line;
    ASSERT_TRUE(p.write("alive\n"));
    ASSERT_EQ(p.readLine(&line, 5000), childProcess::readStatus::lineReady);
}

// Run only as the helper program of noOrphanWhenTheProgramIsKilled: starts a
// long sleep from a short-lived thread, tells its pid and scratch root, then
// waits to be killed.
TEST(childProcessHelper, DISABLED_holdsASleepingChild)
{
    childProcess sleeper;
    bool started = false;
    std::thread([&] { started = sleeper.start(QStringLiteral("/bin/sleep"), {QStringLiteral("600")}); }).join();
    ASSERT_TRUE(started);
    const QByteArray root = QFileInfo(qEnvironmentVariable("HOME")).absolutePath().toLocal8Bit();
    std::printf("sleeper %d %s\n", int(sleeper.pid()), root.constData());
    // Into a pipe stdout is fully buffered, so without the flush the line would stay in the helper
    // while the waiting test sees nothing.
    std::fflush(stdout);
    char c;
    // Blocks until its input closes, which keeps the helper and its child alive until the test
    // kills it.
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
}

TEST(childProcess, noOrphanWhenTheProgramIsKilled)
{
    childProcess helper;
    // The test program starts itself again. The DISABLED_ prefix keeps the helper out of ordinary
    // runs, so both the flag and the exact filter are needed to reach it.
    ASSERT_TRUE(helper.start(QStringLiteral("/proc/self/exe"),
                             {QStringLiteral("--gtest_also_run_disabled_tests"),
                              QStringLiteral("--gtest_filter=childProcessHelper.DISABLED_holdsASleepingChild")},
                             QStringList(), childProcess::stderrMode::discard));
    pid_t sleeper = -1;
    QString helperRoot;
    QByteArray line;
    // The test framework prints lines of its own first; they are skipped until one has three parts
    // and begins with "sleeper". If the stream ends or a line takes over 60 seconds, sleeper stays
    // -1 and the ASSERT below reports it.
    while (sleeper < 0 && helper.readLine(&line, 60000) == childProcess::readStatus::lineReady) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 3 && parts[0] == "sleeper") {
            sleeper = pid_t(parts[1].toInt());
            helperRoot = QString::fromLocal8Bit(parts[2]);
        }
    }
    ASSERT_GT(sleeper, 0) << "the helper did not start its child";
    // The sleeper is the helper's child, not ours, so waitpid() cannot watch it. A pidfd can, and
    // it keeps referring to this process even if the number is used again. It must be opened while
    // the sleeper still lives.
    const int pidFd = int(syscall(SYS_pidfd_open, sleeper, 0));
    ASSERT_GE(pidFd, 0) << strerror(errno);
    EXPECT_EQ(::kill(sleeper, 0), 0);

    helper.kill(); // SIGKILL: the helper gets no chance to clean up
    // A pidfd becomes readable when its process ends, so poll() returns 1 then and 0 if the 60
    // seconds pass.
    pollfd pfd{pidFd, POLLIN, 0};
    const int ready = poll(&pfd, 1, 60000);
    EXPECT_EQ(ready, 1) << "the child of a killed program is still running";
    ::close(pidFd);
    // On failure the sleeper is ended here, so that it does not linger for the rest of its 600
    // seconds.
    if (ready != 1)
        ::kill(sleeper, SIGKILL);
    // The killed helper could not remove its scratch directory. The path came in as text, so the
    // prefix is checked before anything is deleted recursively.
    if (helperRoot.startsWith(QLatin1String("/tmp/lumidra-test-")))
        QDir(helperRoot).removeRecursively();
}
