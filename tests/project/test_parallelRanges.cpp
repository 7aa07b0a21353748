// The task runner every parallel driver uses: its ranges and its results.
#include "project/parallelRanges.h"

#include "platform/resourceShortage.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <set>
#include <thread>
#include <vector>

TEST(parallelRanges, splitsIntoEqualRangesLastTakesRemainder)
{
    const struct {
        int64_t total;
        int tasks;
        std::vector<range_t> expected;
    } cases[] = {
        {10, 3, {{0, 3}, {3, 6}, {6, 10}}},
        {9, 3, {{0, 3}, {3, 6}, {6, 9}}},
        {2, 8, {{0, 1}, {1, 2}}},      // never more ranges than units
        {5, 0, {{0, 5}}},              // at least one task
        {0, 4, {}},
        {-3, 4, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.total << " over " << c.tasks);
        const std::vector<range_t> r = splitRanges(c.total, c.tasks);
        ASSERT_EQ(r.size(), c.expected.size());
        for (size_t i = 0; i < r.size(); ++i) {
            EXPECT_EQ(r[i].first, c.expected[i].first);
            EXPECT_EQ(r[i].end, c.expected[i].end);
        }
    }
    // 64-bit totals (a 400-megapixel image as pixel ranges).
    const std::vector<range_t> big = splitRanges(int64_t(20000) * 20000 * 3, 7);
    EXPECT_EQ(big.back().end, int64_t(20000) * 20000 * 3);
}

TEST(parallelRanges, runsEveryRecordOnceAndWaits)
{
    std::atomic<int64_t> covered{0};
    std::atomic<int> calls{0};
    parallelRanges(1000, 6, [](const range_t &r) { return r; },
                   [&](const range_t &r) {
                       covered += r.end - r.first;
                       ++calls;
                   });
    // Everything has run when parallelRanges returns.
    EXPECT_EQ(covered.load(), 1000);
    EXPECT_EQ(calls.load(), 6);
}

TEST(parallelRanges, taskRangeIsTheSplitsRangeByIndex)
{
    for (const int64_t total : {int64_t(0), int64_t(1), int64_t(7), int64_t(100), int64_t(101)}) {
        for (const int tasks : {1, 3, 8, 200}) {
            const std::vector<range_t> split = splitRanges(total, tasks);
            for (int i = 0; i < tasks + 2; ++i) {
                SCOPED_TRACE(testing::Message() << total << " over " << tasks << ", task " << i);
                const range_t r = taskRange(total, tasks, i);
                if (size_t(i) < split.size()) {
                    EXPECT_EQ(r.first, split[size_t(i)].first);
                    EXPECT_EQ(r.end, split[size_t(i)].end);
                } else {
                    EXPECT_EQ(r.first, r.end); // past the last range: nothing to do
                }
            }
        }
    }
}

TEST(parallelRanges, theRunReportsTheWorstTaskResult)
{
    using R = taskResult_t;
    const struct {
        std::vector<R> tasks;
        R expected;
    } cases[] = {
        {{}, R::done},
        {{R::done}, R::done},
        {{R::cancelled}, R::cancelled},
        {{R::done, R::done, R::done}, R::done},
        {{R::done, R::cancelled, R::done}, R::cancelled},
        {{R::cancelled, R::failed, R::done}, R::failed},
        {{R::failed, R::cancelled}, R::failed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.tasks.size() << " tasks, expected "
                                        << taskResultName(c.expected));
        std::vector<R> perTask;
        const R byIndex = runTasks(int(c.tasks.size()), [&](int i) { return c.tasks[size_t(i)]; }, &perTask);
        EXPECT_EQ(byIndex, c.expected);
        EXPECT_EQ(perTask, c.tasks); // every task's own result, in task order
        EXPECT_EQ(runThreadRecords(c.tasks, [](const R &r) { return r; }), c.expected);
    }
}

TEST(parallelRanges, aKernelWithoutResultCountsAsDone)
{
    std::atomic<int> calls{0};
    EXPECT_EQ(runTasks(5, [&](int) { ++calls; }), taskResult_t::done);
    EXPECT_EQ(calls.load(), 5);
    // runRanges gives each task its range and index.
    std::vector<int64_t> perTask(4, -1);
    EXPECT_EQ(runRanges(10, 4,
                        [&](const range_t &r, int i) {
                            perTask[size_t(i)] = r.end - r.first;
                            return i == 2 ? taskResult_t::cancelled : taskResult_t::done;
                        }),
              taskResult_t::cancelled);
    EXPECT_EQ(perTask, (std::vector<int64_t>{2, 2, 2, 4}));
}

// Balanced runs: every record once, never more than the workers at a time,
// the worst result; parallelRangesBalanced covers the whole range.
TEST(parallelRanges, balancedRecordsRunEachOnceOnAtMostTheWorkers)
{
    using R = taskResult_t;
    const struct {
        int records, workers;
        int cancelledAt; // -1: none
        R expected;
    } cases[] = {
        {32, 4, -1, R::done}, {3, 8, -1, R::done}, {1, 0, -1, R::done}, {0, 4, -1, R::done},
        {17, 3, 16, R::cancelled},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.records << " records on " << c.workers << " workers");
        std::vector<int> records(size_t(c.records));
        for (int i = 0; i < c.records; ++i)
            records[size_t(i)] = i;
        std::vector<std::atomic<int>> runs(size_t(c.records));
        std::atomic<int> busy{0}, mostBusy{0};
        const R result = runBalancedRecords(records, c.workers, [&](const int &i) {
            const int now = ++busy;
            for (int seen = mostBusy.load(); now > seen && !mostBusy.compare_exchange_weak(seen, now);) {
            }
            ++runs[size_t(i)];
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            --busy;
            return i == c.cancelledAt ? R::cancelled : R::done;
        });
        EXPECT_EQ(result, c.expected);
        for (int i = 0; i < c.records; ++i)
            EXPECT_EQ(runs[size_t(i)].load(), 1) << "record " << i;
        EXPECT_LE(mostBusy.load(), std::max(c.workers, 1));
    }

    std::vector<int> covered(1000, 0);
    EXPECT_EQ(parallelRangesBalanced(
                  1000, 3, [](range_t r) { return r; },
                  [&](const range_t &r) {
                      for (int64_t i = r.first; i < r.end; ++i)
                          ++covered[size_t(i)];
                  }),
              taskResult_t::done);
    EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), 1000);
}

// Library code (Qt's AVX2 image fill among it) can leave the AVX upper halves
// in use, and threads made afterwards start that way; the program's SSE
// kernels then ran 20-25 times slower. Every task, on the calling thread or
// on a pool thread, starts with them unused.
TEST(parallelRanges, tasksStartWithTheUpperVectorStateUnused)
{
    if (!dirtyUpperVectorState() || !upperVectorStateInUse())
        GTEST_SKIP() << "this processor cannot show its AVX register state";
    clearUpperVectorState();
    EXPECT_FALSE(upperVectorStateInUse());

    // A thread made by a thread whose state is in use, as the GUI thread's
    // workers are; it dirties itself again before each run.
    std::vector<int> inUse;
    std::thread worker([&inUse] {
        for (int tasks : {1, 3, 16}) {
            std::vector<int> seen(size_t(tasks), -1);
            dirtyUpperVectorState();
            runTasks(tasks, [&](int i) { seen[size_t(i)] = upperVectorStateInUse() ? 1 : 0; });
            inUse.insert(inUse.end(), seen.begin(), seen.end());
        }
        clearUpperVectorState();
    });
    dirtyUpperVectorState();
    worker.join();
    clearUpperVectorState();
    ASSERT_EQ(inUse.size(), size_t(1 + 3 + 16));
    for (size_t i = 0; i < inUse.size(); ++i)
        EXPECT_EQ(inUse[i], 0) << "task " << i;
}

// A task that runs out of memory (std::bad_alloc from a vector) ends no
// other task; the runner throws it to the caller once all have ended, where
// the job running the driver turns it into "Not enough memory!".
TEST(parallelRanges, aTaskOutOfMemoryReachesTheCallerAfterAllEnded)
{
    for (const int n : {1, 4, 9}) {
        SCOPED_TRACE(n);
        std::atomic<int> ended{0};
        EXPECT_THROW(runTasks(n,
                              [&](int i) {
                                  if (i == n - 1)
                                      throw std::bad_alloc();
                                  std::this_thread::sleep_for(std::chrono::microseconds(300));
                                  ++ended;
                              }),
                     std::bad_alloc);
        EXPECT_EQ(ended.load(), n - 1);
    }
}

// Task-group tasks run beside the caller: a producer that waits for the
// caller's go ends once the caller says so.
TEST(parallelRanges, taskGroupTasksRunBesideTheCaller)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool go = false;
    int produced = 0;
    auto producer = [&](int) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return go; });
        ++produced;
        return taskResult_t::done;
    };
    taskGroup_t group;
    ASSERT_TRUE(group.start(3, producer));
    {
        const std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    changed.notify_all();
    EXPECT_EQ(group.wait(), taskResult_t::done);
    EXPECT_EQ(produced, 3);
}

// Where no thread can be made at all (a fresh process, before any helper
// exists), a task group says so instead of leaving its caller waiting for a
// producer that never runs; parallel runs still end on the calling thread.
TEST(parallelRangesDeathTest, withoutThreadsATaskGroupIsRefusedAndRunsEnd)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            simulateResourceShortage(resourceKind_t::thread, 1, true);
            std::atomic<int> produced{0};
            auto producer = [&](int) { ++produced; };
            taskGroup_t group;
            const bool started = group.start(2, producer);
            const taskResult_t groupResult = group.wait();
            std::atomic<int> ran{0};
            const taskResult_t runResult = runTasks(12, [&](int) { ++ran; });
            const bool ok = !started && produced.load() == 0 && groupResult == taskResult_t::failed &&
                            ran.load() == 12 && runResult == taskResult_t::done;
            std::fflush(nullptr);
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
