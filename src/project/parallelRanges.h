#ifndef PARALLELRANGES_H
#define PARALLELRANGES_H

// The one task runner of the program: every parallel kernel, in every folder,
// is split and run through it. A driver fills one _threadParams_t record per
// task (by value) and hands the records to runThreadRecords, which runs them
// on the calling thread and the runner's helper threads (platform/taskThreads.h)
// and returns when all of them have ended.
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
// The caller takes its share of the tasks, so a run never waits for a helper
// thread that could not be made (memory short): the caller then runs the
// tasks in turn. A task that throws (std::bad_alloc from a vector) ends no
// other task; the runner throws it again to the caller once all have ended.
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

#include "platform/resourceShortage.h"
#include "platform/taskThreads.h"
#include "platform/vectorState.h"
#include "project/taskResult.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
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

// Runs body(i) for i in [0, taskCount), each as its own task (the calling
// thread takes its share), waits for all of them and returns the worst
// result. When perTask is given it receives every task's own result.
template <typename Body>
taskResult_t runTasks(int taskCount, Body body, std::vector<taskResult_t> *perTask = nullptr)
{
    const int n = taskCount < 1 ? 0 : taskCount;
    std::vector<taskResult_t> results(size_t(n), taskResult_t::done);
    // Every task starts with the AVX upper halves unused, whatever the thread
    // ran before (see platform/vectorState.h).
    taskThreads::runShared(n, [&body, &results](int i) {
        clearUpperVectorState();
        results[size_t(i)] = taskRunnerDetail::resultOf(body, i);
    });
    const taskResult_t worst = taskRunnerDetail::worstOf(results);
    if (perTask)
        *perTask = std::move(results);
    return worst;
}

// Tasks that run while the starting thread does other work: start(n, body)
// puts body(i) for i in [0, n) on the runner's helpers and returns at once;
// wait() (or the destructor) waits for all of them and hands back the worst
// result. For a producer on a helper feeding a consumer on the calling
// thread (the project file's block compression and its writer): the caller's
// own work must not wait for a task that cannot start, so every task is on a
// helper and the caller is none of them. start() is false, with nothing
// started, when there is no helper and none can be made (memory short): the
// caller then does without its tasks.
class taskGroup_t
{
public:
    taskGroup_t() = default;
    taskGroup_t(const taskGroup_t &) = delete;
    taskGroup_t &operator=(const taskGroup_t &) = delete;
    ~taskGroup_t() { wait(); }

    // body is kept by reference: it must live until wait() returns.
    template <typename Body>
    bool start(int taskCount, Body &body)
    {
        if (taskCount < 1)
            return true;
        const std::shared_ptr<shared_t> s = state;
        const size_t first = s->results.size();
        for (int i = 0; i < taskCount; ++i)
            s->results.push_back(taskResult_t::done);
        {
            const std::lock_guard<std::mutex> lock(s->mutex);
            s->running += taskCount;
        }
        for (int i = 0; i < taskCount; ++i) {
            taskResult_t *slot = &s->results[first + size_t(i)];
            const bool started = taskThreads::startBeside([&body, slot, i, s]() {
                clearUpperVectorState();
                try {
                    *slot = taskRunnerDetail::resultOf(body, i);
                } catch (const std::bad_alloc &) {
                    noteResourceShortage("taskGroup_t");
                    *slot = taskResult_t::failed;
                } catch (...) {
                    *slot = taskResult_t::failed;
                }
                const std::lock_guard<std::mutex> lock(s->mutex);
                if (--s->running == 0)
                    s->ended.notify_all();
            });
            if (!started) {
                // Helpers, once made, stay: only the first task can find
                // none, and then nothing of this start runs.
                const std::lock_guard<std::mutex> lock(s->mutex);
                s->running -= taskCount - i;
                for (int k = i; k < taskCount; ++k)
                    s->results[first + size_t(k)] = taskResult_t::failed;
                return false;
            }
        }
        return true;
    }

    taskResult_t wait()
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        state->ended.wait(lock, [this] { return state->running == 0; });
        taskResult_t worst = taskResult_t::done;
        for (taskResult_t r : state->results)
            worst = worseResult(worst, r);
        return worst;
    }

private:
    // Shared with the tasks, which count themselves out after their result.
    struct shared_t {
        std::mutex mutex;
        std::condition_variable ended;
        int running = 0;                  // tasks started and not ended (under mutex)
        std::deque<taskResult_t> results; // stable addresses while tasks are added
    };
    std::shared_ptr<shared_t> state = std::make_shared<shared_t>();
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
