// The job helper every long piece of background work goes through: one
// result per start, delivered queued after the work ended; stop by flag
// and bounded wait. Every case runs with a fresh thread per start and with
// the thread kept between starts.
#include "project/backgroundJob.h"

#include "platform/resourceShortage.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Waits for the spy's next signal, processing events.
bool waitFor(QSignalSpy &spy, int count = 1, int msecs = 10000)
{
    while (spy.count() < count)
        if (!spy.wait(msecs))
            return spy.count() >= count;
    return true;
}

jobResult_t resultOf(const QSignalSpy &spy, int i)
{
    return spy.at(i).at(0).value<jobResult_t>();
}

class backgroundJobModes : public ::testing::TestWithParam<bool>
{
protected:
    // A job in the mode under test: a fresh thread per start, or one kept.
    void use(backgroundJob &job) const { ASSERT_TRUE(job.setKeepThread(GetParam())); }
};
} // namespace

TEST_P(backgroundJobModes, deliversTheWorksResultOnceOnTheOwnersThread)
{
    const struct {
        jobResult_t returned;
    } cases[] = {
        {{taskResult_t::done, QString()}},
        {{taskResult_t::failed, QStringLiteral("The disk is full.")}},
        {{taskResult_t::cancelled, QString()}},
    };
    for (const auto &c : cases) {
        backgroundJob job;
        use(job);
        QSignalSpy spy(&job, &backgroundJob::finished);
        Qt::HANDLE workThread = nullptr;
        Qt::HANDLE deliveryThread = nullptr;
        QObject::connect(&job, &backgroundJob::finished, &job,
                         [&](jobResult_t) { deliveryThread = QThread::currentThreadId(); });
        ASSERT_TRUE(job.start([&](const std::atomic<bool> &) {
            workThread = QThread::currentThreadId();
            return c.returned;
        }));
        EXPECT_TRUE(job.isRunning());
        ASSERT_TRUE(waitFor(spy));
        QCoreApplication::processEvents();
        EXPECT_EQ(spy.count(), 1);
        EXPECT_EQ(resultOf(spy, 0).result, c.returned.result);
        EXPECT_EQ(resultOf(spy, 0).message, c.returned.message);
        EXPECT_NE(workThread, QThread::currentThreadId());
        EXPECT_EQ(deliveryThread, QThread::currentThreadId());
        EXPECT_FALSE(job.isRunning());
    }
}

TEST_P(backgroundJobModes, refusesASecondStartUntilTheFirstResultIsDelivered)
{
    backgroundJob job;
    use(job);
    QSignalSpy spy(&job, &backgroundJob::finished);
    std::atomic<bool> release{false};
    ASSERT_TRUE(job.start([&](const std::atomic<bool> &) {
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return jobResult_t{};
    }));
    EXPECT_FALSE(job.start([](const std::atomic<bool> &) { return jobResult_t{}; }));
    release.store(true);
    ASSERT_TRUE(waitFor(spy));
    EXPECT_EQ(spy.count(), 1);
}

TEST_P(backgroundJobModes, theCompletionSlotCanStartTheNextJob)
{
    backgroundJob job;
    use(job);
    QSignalSpy spy(&job, &backgroundJob::finished);
    int started = 1;
    QObject::connect(&job, &backgroundJob::finished, &job, [&](jobResult_t) {
        if (started < 3) {
            ++started;
            EXPECT_TRUE(job.start([](const std::atomic<bool> &) { return jobResult_t{}; }));
        }
    });
    ASSERT_TRUE(job.start([](const std::atomic<bool> &) { return jobResult_t{}; }));
    ASSERT_TRUE(waitFor(spy, 3));
    EXPECT_EQ(started, 3);
}

TEST_P(backgroundJobModes, stopSetsTheFlagCallsTheHookAndWaits)
{
    backgroundJob job;
    use(job);
    QSignalSpy spy(&job, &backgroundJob::finished);
    std::atomic<bool> ownFlag{false};
    std::atomic<bool> running{false};
    job.setStopHook([&] { ownFlag.store(true); });
    ASSERT_TRUE(job.start([&](const std::atomic<bool> &stop) {
        running.store(true);
        while (!stop.load() || !ownFlag.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return jobResult_t::stopped();
    }));
    while (!running.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(job.stop(10000));
    // The result still comes, queued, and says what the work said.
    ASSERT_TRUE(waitFor(spy));
    EXPECT_TRUE(resultOf(spy, 0).cancelled());
    // The next start begins with the flag down.
    ASSERT_TRUE(job.start([](const std::atomic<bool> &stop) {
        return stop.load() ? jobResult_t::stopped() : jobResult_t{};
    }));
    ASSERT_TRUE(waitFor(spy, 2));
    EXPECT_TRUE(resultOf(spy, 1).done());
}

TEST_P(backgroundJobModes, anExceptionOrExhaustedMemoryIsAFailureNotACrash)
{
    backgroundJob job;
    use(job);
    QSignalSpy spy(&job, &backgroundJob::finished);
    ASSERT_TRUE(job.start([](const std::atomic<bool> &) -> jobResult_t { throw std::bad_alloc(); }));
    ASSERT_TRUE(waitFor(spy));
    EXPECT_TRUE(resultOf(spy, 0).failed());
    EXPECT_FALSE(resultOf(spy, 0).message.isEmpty());
    ASSERT_TRUE(job.start([](const std::atomic<bool> &) -> jobResult_t { throw std::runtime_error("x"); }));
    ASSERT_TRUE(waitFor(spy, 2));
    EXPECT_TRUE(resultOf(spy, 1).failed());
}

TEST_P(backgroundJobModes, destroyingARunningJobStopsItFirst)
{
    std::atomic<bool> sawStop{false};
    {
        backgroundJob job;
        use(job);
        ASSERT_TRUE(job.start([&](const std::atomic<bool> &stop) {
            while (!stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawStop.store(true);
            return jobResult_t::stopped();
        }));
    }
    EXPECT_TRUE(sawStop.load());
}

TEST_P(backgroundJobModes, aThreadGivenUpOnAtDestructionWritesNothingIntoTheDeletedJob)
{
    // The work ignores the stop until the job is gone (it waits longer than
    // the job waits for it); it still reads its flag and writes its result
    // after the job is gone. The work is held by flags the test sets, not by
    // a sleep: on a loaded machine a thread may start later than the job
    // waits, and work that had not begun when its job went is never run.
    std::atomic<bool> began{false}, release{false}, ended{false};
    {
        backgroundJob job;
        use(job);
        job.setDestroyWait(20);
        ASSERT_TRUE(job.start([&](const std::atomic<bool> &stop) {
            began.store(true);
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const bool stopped = stop.load();
            ended.store(true);
            return stopped ? jobResult_t::stopped() : jobResult_t::failure(QStringLiteral("late"));
        }));
        while (!began.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    release.store(true);
    while (!ended.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Let the left thread finish writing and delete itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A thread the system refuses (the address space capped) ends the start as
// failed work would: "Not enough memory!", delivered queued like a thread's
// end, and nobody waits for the thread that never started. The next start
// gets its thread.
TEST_P(backgroundJobModes, aRefusedThreadEndsTheStartWithTheMemoryReason)
{
    backgroundJob job;
    use(job);
    QSignalSpy spy(&job, &backgroundJob::finished);
    simulateResourceShortage(resourceKind_t::thread, 1, false);
    std::atomic<bool> ran{false};
    ASSERT_TRUE(job.start([&ran](const std::atomic<bool> &) {
        ran.store(true);
        return jobResult_t{};
    }));
    simulateResourceShortage(resourceKind_t::thread, 0);
    EXPECT_TRUE(job.isRunning());
    EXPECT_EQ(spy.count(), 0) << "the result comes through the event loop, as a thread's end";
    EXPECT_FALSE(job.start([](const std::atomic<bool> &) { return jobResult_t{}; }))
        << "one start at a time, a failed one too";
    EXPECT_TRUE(job.wait(0)) << "no work runs";
    ASSERT_TRUE(waitFor(spy));
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(resultOf(spy, 0).failed());
    EXPECT_EQ(resultOf(spy, 0).message, QStringLiteral("Not enough memory!"));
    EXPECT_FALSE(job.isRunning());

    ASSERT_TRUE(job.start([&ran](const std::atomic<bool> &) {
        ran.store(true);
        return jobResult_t{};
    }));
    ASSERT_TRUE(waitFor(spy, 2));
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(resultOf(spy, 1).done());

    // A job destroyed before its refused start is delivered emits nothing.
    {
        backgroundJob other;
        use(other);
        QSignalSpy otherSpy(&other, &backgroundJob::finished);
        simulateResourceShortage(resourceKind_t::thread, 1, false);
        ASSERT_TRUE(other.start([](const std::atomic<bool> &) { return jobResult_t{}; }));
        simulateResourceShortage(resourceKind_t::thread, 0);
    }
    QCoreApplication::processEvents();
}

// Work that ran short of memory fails with that reason: an escaped
// std::bad_alloc, or a failure without a reason of its own after memory or a
// thread was refused while it ran. A reason of its own, or success, stays.
TEST_P(backgroundJobModes, workThatRanShortOfMemoryFailsWithThatReason)
{
    const QString memory = QStringLiteral("Not enough memory!");
    const struct {
        const char *name;
        bool shortage;
        bool throws;
        jobResult_t returned;
        taskResult_t expected;
        QString message;
    } cases[] = {
        {"bad_alloc", false, true, {}, taskResult_t::failed, memory},
        {"silent failure after a shortage", true, false, jobResult_t::failure(QString()), taskResult_t::failed,
         memory},
        {"own reason after a shortage", true, false, jobResult_t::failure("The disk is full."), taskResult_t::failed,
         "The disk is full."},
        {"success after a shortage", true, false, {}, taskResult_t::done, QString()},
        {"silent failure, no shortage", false, false, jobResult_t::failure(QString()), taskResult_t::failed,
         QString()},
        {"cancelled after a shortage", true, false, jobResult_t::stopped(), taskResult_t::cancelled, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        backgroundJob job;
        use(job);
        QSignalSpy spy(&job, &backgroundJob::finished);
        ASSERT_TRUE(job.start([&c](const std::atomic<bool> &) -> jobResult_t {
            if (c.shortage)
                noteResourceShortage("test");
            if (c.throws)
                throw std::bad_alloc();
            return c.returned;
        }));
        ASSERT_TRUE(waitFor(spy));
        EXPECT_EQ(resultOf(spy, 0).result, c.expected);
        EXPECT_EQ(resultOf(spy, 0).message, c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(threads, backgroundJobModes, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("keptThread") : std::string("freshThread");
                         });

TEST(backgroundJob, aKeptThreadRunsEveryStartAndEndsWithTheJob)
{
    std::weak_ptr<int> threadHeld;
    std::vector<Qt::HANDLE> threads;
    {
        backgroundJob job;
        ASSERT_TRUE(job.setKeepThread(true));
        QSignalSpy spy(&job, &backgroundJob::finished);
        auto held = std::make_shared<int>(0);
        threadHeld = held;
        for (int i = 0; i < 3; ++i) {
            // What the work holds is let go before its result is told.
            ASSERT_TRUE(job.start([&threads, held](const std::atomic<bool> &) {
                threads.push_back(QThread::currentThreadId());
                return jobResult_t{};
            }));
            if (i == 0)
                held.reset();
            ASSERT_TRUE(waitFor(spy, i + 1));
            EXPECT_TRUE(threadHeld.expired());
        }
        // The mode cannot change under a running work.
        std::atomic<bool> release{false};
        ASSERT_TRUE(job.start([&release](const std::atomic<bool> &) {
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return jobResult_t{};
        }));
        EXPECT_FALSE(job.setKeepThread(false));
        release.store(true);
        ASSERT_TRUE(job.wait(10000));
        ASSERT_TRUE(waitFor(spy, 4));
        EXPECT_EQ(spy.count(), 4);
    }
    ASSERT_EQ(threads.size(), 3u);
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[1], threads[2]);
    EXPECT_NE(threads[0], QThread::currentThreadId());
}

TEST(backgroundJob, waitingForAKeptThreadsWorkPostsItsResultFirst)
{
    // A caller that waits and then sends the job's posted calls gets the
    // result at once, as with a fresh thread.
    backgroundJob job;
    ASSERT_TRUE(job.setKeepThread(true));
    QSignalSpy spy(&job, &backgroundJob::finished);
    ASSERT_TRUE(job.start([](const std::atomic<bool> &) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return jobResult_t::failure(QStringLiteral("told"));
    }));
    ASSERT_TRUE(job.wait(-1));
    QCoreApplication::sendPostedEvents(&job, QEvent::MetaCall);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(resultOf(spy, 0).message, QStringLiteral("told"));
    EXPECT_FALSE(job.isRunning());
}
