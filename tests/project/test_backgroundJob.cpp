// The job helper every long piece of background work goes through: one
// result per start, delivered queued after the thread ended; stop by flag
// and bounded wait.
#include "project/backgroundJob.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <chrono>
#include <thread>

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
} // namespace

TEST(backgroundJob, deliversTheWorksResultOnceOnTheOwnersThread)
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

TEST(backgroundJob, refusesASecondStartUntilTheFirstResultIsDelivered)
{
    backgroundJob job;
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

TEST(backgroundJob, theCompletionSlotCanStartTheNextJob)
{
    backgroundJob job;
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

TEST(backgroundJob, stopSetsTheFlagCallsTheHookAndWaits)
{
    backgroundJob job;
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

TEST(backgroundJob, anExceptionOrExhaustedMemoryIsAFailureNotACrash)
{
    backgroundJob job;
    QSignalSpy spy(&job, &backgroundJob::finished);
    ASSERT_TRUE(job.start([](const std::atomic<bool> &) -> jobResult_t { throw std::bad_alloc(); }));
    ASSERT_TRUE(waitFor(spy));
    EXPECT_TRUE(resultOf(spy, 0).failed());
    EXPECT_FALSE(resultOf(spy, 0).message.isEmpty());
    ASSERT_TRUE(job.start([](const std::atomic<bool> &) -> jobResult_t { throw std::runtime_error("x"); }));
    ASSERT_TRUE(waitFor(spy, 2));
    EXPECT_TRUE(resultOf(spy, 1).failed());
}

TEST(backgroundJob, destroyingARunningJobStopsItFirst)
{
    std::atomic<bool> sawStop{false};
    {
        backgroundJob job;
        ASSERT_TRUE(job.start([&](const std::atomic<bool> &stop) {
            while (!stop.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            sawStop.store(true);
            return jobResult_t::stopped();
        }));
    }
    EXPECT_TRUE(sawStop.load());
}

TEST(backgroundJob, aThreadGivenUpOnAtDestructionWritesNothingIntoTheDeletedJob)
{
    // The work ignores the stop for longer than the job waits; it still
    // reads its flag and writes its result after the job is gone.
    std::atomic<bool> ended{false};
    {
        backgroundJob job;
        job.setDestroyWait(20);
        ASSERT_TRUE(job.start([&](const std::atomic<bool> &stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const bool stopped = stop.load();
            ended.store(true);
            return stopped ? jobResult_t::stopped() : jobResult_t::failure(QStringLiteral("late"));
        }));
    }
    while (!ended.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Let the left thread finish writing and delete itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
