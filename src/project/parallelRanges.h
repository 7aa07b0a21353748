#ifndef PARALLELRANGES_H
#define PARALLELRANGES_H

// The one task runner of the program: every parallel kernel, in every folder,
// is split and run through it. A driver fills one _threadParams_t record per
// task (by value) and hands the records to runThreadRecords, which starts each
// through QtConcurrent::run on the global thread pool and waits for all of
// them.
//
//     const int n = idealThreadCount(batch);          // app/utils.h
//     std::vector<_median_threadParams_t> records;
//     for (const range_t &r : splitRanges(height, n)) {
//         _median_threadParams_t p = common;
//         p.firstRow = r.first;
//         p.lastRow = r.end;                          // half-open
//         records.push_back(p);
//     }
//     const taskResult_t result = runThreadRecords(records, medianThread);
//
// or, in one call: parallelRanges(height, n, makeRecord, medianThread), or by
// task index: runTasks(n, [&](int i) { ... taskRange(total, n, i) ... }).
// taskGroup_t starts tasks that run while the caller goes on; one piece of
// background work goes through startBackgroundTask (platform/backgroundTask.h).
// Nothing else in the program starts pool work or OpenMP loops
// (scripts/check-threading.py says so).
//
// Ranges are half-open [first, end): n equal ranges of total / n, the last
// taking the remainder. Fewer ranges than n are made when total < n, and
// none when total <= 0.
//
// Every task has a result. A kernel returns taskResult_t (or nothing, which
// counts as done): a kernel that sees a stop flag returns
// taskResult_t::cancelled, one that cannot do its work returns
// taskResult_t::failed. The runner hands back the worst of the task results
// (failed over cancelled over done) and the driver passes it up; nobody
// learns of a stop by reading the flag a second time.

#include "platform/vectorState.h"
#include "project/taskResult.h"

#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <atomic>
#include <deque>
#include <cstdint>
#include <type_traits>
#include <vector>

struct range_t {
    int64_t first;
    int64_t end; // one past the last
};

// Task i of the split of [0, total) into taskCount ranges (the same ranges
// splitRanges gives); an empty range at total for an index past the last.
inline range_t taskRange(int64_t total, int taskCount, int index)
{
    if (total <= 0)
        return {0, 0};
    int64_t n = taskCount < 1 ? 1 : taskCount;
    if (n > total)
        n = total;
    if (index < 0 || index >= n)
        return {total, total};
    const int64_t step = total / n;
    return {index * step, index == n - 1 ? total : (index + 1) * step};
}

inline std::vector<range_t> splitRanges(int64_t total, int taskCount)
{
    std::vector<range_t> ranges;
    if (total <= 0)
        return ranges;
    const int64_t n = taskCount < 1 ? 1 : (taskCount > total ? total : taskCount);
    ranges.reserve(size_t(n));
    for (int64_t k = 0; k < n; ++k)
        ranges.push_back(taskRange(total, int(n), int(k)));
    return ranges;
}

namespace taskRunnerDetail {

// Calls f(args...) and turns its return value into a task result: nothing
// means done.
template <typename F, typename... Args>
taskResult_t resultOf(F &f, Args &&...args)
{
    using R = decltype(f(std::forward<Args>(args)...));
    static_assert(std::is_void<R>::value || std::is_same<R, taskResult_t>::value,
                  "a task returns nothing or a taskResult_t");
    if constexpr (std::is_void<R>::value) {
        f(std::forward<Args>(args)...);
        return taskResult_t::done;
    } else {
        return f(std::forward<Args>(args)...);
    }
}

inline taskResult_t worstOf(const std::vector<taskResult_t> &results)
{
    taskResult_t worst = taskResult_t::done;
    for (taskResult_t r : results)
        worst = worseResult(worst, r);
    return worst;
}

} // namespace taskRunnerDetail

// Runs body(i) for i in [0, taskCount), each as its own task (one task runs
// on the calling thread), waits for all of them and returns the worst result.
// When perTask is given it receives every task's own result.
template <typename Body>
taskResult_t runTasks(int taskCount, Body body, std::vector<taskResult_t> *perTask = nullptr)
{
    const int n = taskCount < 1 ? 0 : taskCount;
    std::vector<taskResult_t> results(size_t(n), taskResult_t::done);
    // Every task starts with the AVX upper halves unused, whatever the thread
    // ran before (see platform/vectorState.h).
    if (n == 1 || (n > 1 && !QThreadPool::globalInstance())) {
        // One task, or no pool any more (an object cleaned up while the
        // program's statics are destroyed): the tasks run here, in order.
        for (int i = 0; i < n; ++i) {
            clearUpperVectorState();
            results[size_t(i)] = taskRunnerDetail::resultOf(body, i);
        }
    } else if (n > 1) {
        std::vector<QFuture<void>> futures;
        futures.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            futures.push_back(QtConcurrent::run([&body, &results, i]() {
                clearUpperVectorState();
                results[size_t(i)] = taskRunnerDetail::resultOf(body, i);
            }));
        for (QFuture<void> &f : futures)
            f.waitForFinished();
    }
    const taskResult_t worst = taskRunnerDetail::worstOf(results);
    if (perTask)
        *perTask = std::move(results);
    return worst;
}

// Tasks that run while the starting thread does other work: start(n, body)
// puts body(i) for i in [0, n) on the pool and returns at once; wait() (or
// the destructor) waits for all of them and hands back the worst result. For
// a producer on the pool feeding a consumer on the calling thread (the
// project file's block compression and its writer): the caller's own work
// must not wait for a task that cannot start, so every task is on the pool
// and the caller is none of them.
class taskGroup_t
{
public:
    taskGroup_t() = default;
    taskGroup_t(const taskGroup_t &) = delete;
    taskGroup_t &operator=(const taskGroup_t &) = delete;
    ~taskGroup_t() { wait(); }

    // body is kept by reference: it must live until wait() returns.
    template <typename Body>
    void start(int taskCount, Body &body)
    {
        const size_t first = results.size();
        for (int i = 0; i < taskCount; ++i)
            results.push_back(taskResult_t::done);
        for (int i = 0; i < taskCount; ++i) {
            taskResult_t *slot = &results[first + size_t(i)];
            running.push_back(QtConcurrent::run([&body, slot, i]() {
                clearUpperVectorState();
                *slot = taskRunnerDetail::resultOf(body, i);
            }));
        }
    }

    taskResult_t wait()
    {
        for (QFuture<void> &f : running)
            f.waitForFinished();
        running.clear();
        taskResult_t worst = taskResult_t::done;
        for (taskResult_t r : results)
            worst = worseResult(worst, r);
        return worst;
    }

private:
    std::deque<taskResult_t> results; // stable addresses while tasks are added
    std::vector<QFuture<void>> running;
};

// Runs kernel(record) for every record on at most `workers` tasks, each
// taking the next record not yet taken, and waits for all of them; hands back
// the worst result. For work whose cost varies across the image (bright and
// dark rows tone-map at different speeds): with a few records per worker no
// task idles while the slowest range is still running, and no more than
// `workers` threads are busy at once.
// body(item, worker) for every item in [0, count), the worker being the index
// of the task that runs it (below `workers`): per-worker scratch needs no lock.
template <typename Body>
taskResult_t runBalanced(int count, int workers, Body body)
{
    std::vector<taskResult_t> results(size_t(std::max(count, 0)), taskResult_t::done);
    std::atomic<int> next{0};
    runTasks(std::min(std::max(workers, 1), count), [&](int worker) {
        for (int i = next++; i < count; i = next++)
            results[size_t(i)] = taskRunnerDetail::resultOf(body, i, worker);
    });
    return taskRunnerDetail::worstOf(results);
}

template <typename Record, typename Kernel>
taskResult_t runBalancedRecords(const std::vector<Record> &records, int workers, Kernel kernel)
{
    return runBalanced(int(records.size()), workers, [&](int i, int) {
        return taskRunnerDetail::resultOf(kernel, records[size_t(i)]);
    });
}

// Runs kernel(record) for every record, each as its own task, and waits for
// all of them. The records live in the caller's vector until every task has
// ended; a kernel takes its record by const reference.
template <typename Record, typename Kernel>
taskResult_t runThreadRecords(const std::vector<Record> &records, Kernel kernel,
                              std::vector<taskResult_t> *perTask = nullptr)
{
    return runTasks(
        int(records.size()), [&](int i) { return taskRunnerDetail::resultOf(kernel, records[size_t(i)]); },
        perTask);
}

// Splits [0, total) into taskCount ranges, builds one record per range with
// makeRecord(range_t) and runs them through runThreadRecords.
template <typename MakeRecord, typename Kernel>
taskResult_t parallelRanges(int64_t total, int taskCount, MakeRecord makeRecord, Kernel kernel)
{
    using Record = decltype(makeRecord(range_t{0, 0}));
    std::vector<Record> records;
    for (const range_t &r : splitRanges(total, taskCount))
        records.push_back(makeRecord(r));
    return runThreadRecords(records, kernel);
}

// The same for work whose cost varies along [0, total): a few ranges per
// task, run through runBalancedRecords on taskCount tasks. Only for kernels
// whose records cost nothing to set up and whose progress counts units, not
// records.
constexpr int BALANCED_RANGES_PER_TASK = 4;

template <typename MakeRecord, typename Kernel>
taskResult_t parallelRangesBalanced(int64_t total, int taskCount, MakeRecord makeRecord, Kernel kernel)
{
    using Record = decltype(makeRecord(range_t{0, 0}));
    std::vector<Record> records;
    for (const range_t &r : splitRanges(total, std::max(taskCount, 1) * BALANCED_RANGES_PER_TASK))
        records.push_back(makeRecord(r));
    return runBalancedRecords(records, taskCount, kernel);
}

// Splits [0, total) into taskCount ranges and runs body(range, index) for
// each as its own task; for loops whose tasks fill their own slot of a
// per-task array (histograms, partial sums).
template <typename Body>
taskResult_t runRanges(int64_t total, int taskCount, Body body)
{
    const std::vector<range_t> ranges = splitRanges(total, taskCount);
    return runTasks(int(ranges.size()), [&](int i) {
        return taskRunnerDetail::resultOf(body, ranges[size_t(i)], i);
    });
}

#endif // PARALLELRANGES_H
