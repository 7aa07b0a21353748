// The threads under the task runner, and the seam through which a capped
// address space is simulated: parallel runs, background tasks and thread
// starts all end when no thread can be made.
#include "platform/backgroundTask.h"
#include "platform/resourceShortage.h"
#include "platform/taskThreads.h"

#include <gtest/gtest.h>
#include <QFuture>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Ends a simulated shortage when the test ends, whatever it asserted.
struct shortageEnd_t {
    ~shortageEnd_t()
    {
        simulateResourceShortage(resourceKind_t::thread, 0);
        simulateResourceShortage(resourceKind_t::memory, 0);
    }
};

} // namespace

TEST(taskThreads, everyTaskRunsOnceAndAtMostCountAtATime)
{
    for (const int count : {0, 1, 2, 7, 40}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> runs(size_t(count > 0 ? count : 1));
        std::atomic<int> busy{0}, mostBusy{0};
        taskThreads::runShared(count, [&](int i) {
            const int now = ++busy;
            for (int seen = mostBusy.load(); now > seen && !mostBusy.compare_exchange_weak(seen, now);) {
            }
            ++runs[size_t(i)];
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            --busy;
        });
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(runs[size_t(i)].load(), 1) << "task " << i;
        EXPECT_LE(mostBusy.load(), std::max(count, 1));
        EXPECT_EQ(busy.load(), 0) << "every task has ended when the run returns";
    }
}

// A run inside a task of another run (a kernel driver called from a task)
// ends too: each caller works on its own run.
TEST(taskThreads, nestedRunsEnd)
{
    std::atomic<int> inner{0};
    taskThreads::runShared(6, [&](int) { taskThreads::runShared(6, [&](int) { ++inner; }); });
    EXPECT_EQ(inner.load(), 36);
}

// std::bad_alloc (a vector in a kernel) ends no other task; the caller gets
// it once every task has ended, the second run is not disturbed.
TEST(taskThreads, anExceptionOfATaskReachesTheCallerAfterAllEnded)
{
    for (const int thrower : {0, 5}) {
        SCOPED_TRACE(thrower);
        std::atomic<int> ended{0};
        EXPECT_THROW(taskThreads::runShared(8,
                                            [&](int i) {
                                                std::this_thread::sleep_for(std::chrono::microseconds(200));
                                                if (i == thrower)
                                                    throw std::bad_alloc();
                                                ++ended;
                                            }),
                     std::bad_alloc);
        EXPECT_EQ(ended.load(), 7);
    }
    std::atomic<int> ran{0};
    taskThreads::runShared(8, [&](int) { ++ran; });
    EXPECT_EQ(ran.load(), 8);
}

// Helpers that cannot be made leave the run to those there are and to the
// caller: the run still ends with every task done.
TEST(taskThreads, refusedHelpersLeaveTheTasksToTheCaller)
{
    shortageEnd_t end;
    simulateResourceShortage(resourceKind_t::thread, 1, true);
    std::atomic<int> ran{0};
    // More tasks than the runner keeps helpers: some would need new ones.
    taskThreads::runShared(200, [&](int) { ++ran; });
    EXPECT_EQ(ran.load(), 200);
    QFuture<int> answer = startBackgroundTask([] { return 42; });
    EXPECT_EQ(answer.result(), 42);
}

// The seam counts requests from the moment a test asks: the nth is refused,
// and the later ones only while the shortage lasts.
TEST(taskThreads, theSimulatedShortageRefusesTheNthRequest)
{
    shortageEnd_t end;
    const struct {
        int nth;
        bool lasting;
        std::vector<bool> expected; // allowed, request by request
    } cases[] = {
        {1, true, {false, false, false}},
        {3, false, {true, true, false, true}},
        {2, true, {true, false, false}},
        {0, true, {true, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.nth << (c.lasting ? " lasting" : " once"));
        for (const resourceKind_t kind : {resourceKind_t::thread, resourceKind_t::memory}) {
            simulateResourceShortage(kind, c.nth, c.lasting);
            for (size_t k = 0; k < c.expected.size(); ++k)
                EXPECT_EQ(kind == resourceKind_t::thread ? threadStartAllowed() : largeAllocationAllowed(1),
                          c.expected[k])
                    << "request " << k + 1;
            simulateResourceShortage(kind, 0);
        }
    }

    // The helpers of the seam count what they refuse and free nothing twice.
    simulateResourceShortage(resourceKind_t::memory, 2, false);
    const quint64 before = resourceShortageCount();
    std::unique_ptr<float[]> first(newLargeArray<float>(1000, "test", true));
    std::unique_ptr<float[]> second(newLargeArray<float>(1000, "test"));
    void *third = callocLarge(10, 4, "test");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first[999], 0.0f);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    std::free(third);
    EXPECT_EQ(resourceShortageCount(), before + 1);

    std::thread t;
    simulateResourceShortage(resourceKind_t::thread, 1, false);
    bool ran = false;
    EXPECT_FALSE(startThread(t, [&ran] { ran = true; }, "test"));
    EXPECT_FALSE(t.joinable());
    EXPECT_TRUE(startThread(t, [&ran] { ran = true; }, "test"));
    t.join();
    EXPECT_TRUE(ran);
}

// In a process where no thread can be made at all (a fresh one, before any
// helper exists), parallel runs still end on the calling thread, background
// tasks run at once on it, and work that needs a thread of its own is
// refused instead of waiting for one. Checked in a child process: this one
// has its helpers already.
TEST(taskThreadsDeathTest, withoutAnyThreadEveryRunStillEnds)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The child's work is a function of its own: its commas would split the
    // macro's arguments.
    const auto childRun = [] {
        simulateResourceShortage(resourceKind_t::thread, 1, true);
        const std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> ran{0}, elsewhere{0};
        taskThreads::runShared(16, [&](int) {
            ++ran;
            if (std::this_thread::get_id() != caller)
                ++elsewhere;
        });
        std::thread::id backgroundThread;
        QFuture<int> answer = startBackgroundTask([&backgroundThread] {
            backgroundThread = std::this_thread::get_id();
            return 7;
        });
        const bool finishedAtOnce = answer.isFinished();
        const bool refused = !taskThreads::startBeside([] {});
        const bool ok = ran.load() == 16 && elsewhere.load() == 0 && finishedAtOnce && answer.result() == 7 &&
                        backgroundThread == caller && refused && taskThreads::helperCount() == 0 &&
                        resourceShortageCount() > 0;
        if (!ok)
            std::fprintf(stderr, "ran %d, elsewhere %d, at once %d, refused %d, helpers %d\n", ran.load(),
                         elsewhere.load(), int(finishedAtOnce), int(refused), taskThreads::helperCount());
        std::fflush(nullptr);
        std::_Exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(childRun(), ::testing::ExitedWithCode(0), "");
}
