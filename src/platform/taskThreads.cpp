#include "platform/taskThreads.h"

#include "platform/debugLog.h"
#include "platform/processorCount.h"
#include "platform/resourceShortage.h"

#include <QMutex>
#include <QString>
#include <QThreadPool>
#include <QWaitCondition>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace taskThreads {
namespace {

// One parallel run: its tasks are taken by index, by the caller and by the
// helpers that joined it.
struct batch_t {
    batch_t(const std::function<void(int)> &b, int n) : body(b), count(n) {}
    const std::function<void(int)> &body; // read only for an index below count
    const int count;
    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;          // helpers inside the batch (under mutex)
    std::exception_ptr error; // the first exception of a helper's call (under mutex)
};

// What a helper takes from the queue: a share of a batch (it takes the
// batch's tasks until none is left) or a piece of work of its own.
struct item_t {
    std::shared_ptr<batch_t> batch;
    std::shared_ptr<std::function<void()>> work;
};

// Takes tasks of the batch until none is left. A helper counts itself in
// before it takes an index, so the caller, which waits until no helper is
// inside, never returns while a task it did not run is still going.
void joinBatch(batch_t &b)
{
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(b.mutex);
            ++b.running;
        }
        const int i = b.next.fetch_add(1);
        if (i < b.count) {
            try {
                b.body(i);
            } catch (...) {
                const std::lock_guard<std::mutex> lock(b.mutex);
                if (!b.error)
                    b.error = std::current_exception();
            }
        }
        bool last;
        {
            const std::lock_guard<std::mutex> lock(b.mutex);
            last = --b.running == 0;
        }
        if (last)
            b.ended.notify_all();
        if (i >= b.count)
            return;
    }
}

class pool_t
{
public:
    pool_t() : limit(std::max(processorCount(), 1) + 8) {}

    // Queues the items, wakes idle helpers for them and makes new helpers
    // (up to the limit) for the rest. Returns the helpers there are.
    int post(std::vector<item_t> items)
    {
        int wakeCount = 0, toMake = 0;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            for (item_t &item : items)
                queue.push_back(std::move(item));
            const int pending = int(queue.size());
            wakeCount = std::min(idle, pending);
            toMake = std::max(0, std::min(pending - idle, limit - helpers));
            helpers += toMake; // counted now, so that another post makes no more than the limit
        }
        for (int i = 0; i < wakeCount; ++i)
            wake.notify_one();
        int failed = 0;
        for (int i = 0; i < toMake; ++i) {
            std::thread thread;
            if (!startThread(thread, [this] { helperLoop(); }, "taskThreads")) {
                failed = toMake - i; // a refused thread: the next would fail too
                break;
            }
            thread.detach();
        }
        const std::lock_guard<std::mutex> lock(mutex);
        helpers -= failed;
        return helpers;
    }

    // Takes back the items of the batch, or the work, that no helper took;
    // returns how many.
    size_t withdraw(const batch_t *batch, const std::function<void()> *work)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto kept = std::remove_if(queue.begin(), queue.end(), [&](const item_t &item) {
            return (batch && item.batch.get() == batch) || (work && item.work.get() == work);
        });
        const size_t taken = size_t(queue.end() - kept);
        queue.erase(kept, queue.end());
        return taken;
    }

    int helperCount()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return helpers;
    }

private:
    void helperLoop()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            while (queue.empty()) {
                ++idle;
                wake.wait(lock);
                --idle;
            }
            item_t item = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            if (item.batch) {
                joinBatch(*item.batch);
            } else if (item.work) {
                try {
                    (*item.work)();
                } catch (const std::exception &e) {
                    debugLog("%s: a background task ended with an exception: %s\n", "taskThreads", e.what());
                } catch (...) {
                    debugLog("%s: a background task ended with an exception\n", "taskThreads");
                }
            }
            item = item_t(); // what the work holds goes before the next wait
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<item_t> queue;
    int helpers = 0; // made, or being made (under mutex)
    int idle = 0;    // waiting for an item (under mutex)
    const int limit;
};

// Never destroyed: helpers wait on it until the process ends, and tasks may
// still run while the program's statics are destroyed.
pool_t &pool()
{
    static pool_t *const instance = new pool_t;
    return *instance;
}

} // namespace

void runShared(int count, const std::function<void(int)> &body)
{
    if (count <= 0)
        return;
    if (count == 1) {
        body(0);
        return;
    }
    const auto batch = std::make_shared<batch_t>(body, count);
    std::vector<item_t> shares(size_t(count - 1));
    for (item_t &share : shares)
        share.batch = batch;
    pool_t &p = pool();
    p.post(std::move(shares));
    // The caller's own share: with no helper at all, every task.
    std::exception_ptr error;
    for (int i = batch->next.fetch_add(1); i < count; i = batch->next.fetch_add(1)) {
        try {
            body(i);
        } catch (...) {
            if (!error)
                error = std::current_exception();
        }
    }
    p.withdraw(batch.get(), nullptr);
    {
        std::unique_lock<std::mutex> lock(batch->mutex);
        batch->ended.wait(lock, [&] { return batch->running == 0; });
        if (!error)
            error = batch->error;
    }
    if (error)
        std::rethrow_exception(error);
}

bool startBeside(std::function<void()> work)
{
    auto shared = std::make_shared<std::function<void()>>(std::move(work));
    item_t item;
    item.work = shared;
    std::vector<item_t> items;
    items.push_back(std::move(item));
    pool_t &p = pool();
    if (p.post(std::move(items)) > 0)
        return true;
    // No helper: the work is taken back, unless a helper another caller
    // made meanwhile has taken it already.
    return p.withdraw(nullptr, shared.get()) == 0;
}

int helperCount()
{
    return pool().helperCount();
}

namespace {

// Qt says only in a warning that a thread it started could not be made.
std::atomic<bool> poolThreadRefused{false};
QtMessageHandler handlerBefore = nullptr;

void watchForRefusedThreads(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (text.contains(QLatin1String("Thread creation error")))
        poolThreadRefused.store(true);
    if (handlerBefore)
        handlerBefore(type, context, text);
}

} // namespace

bool prepareQtThreadPool()
{
    QThreadPool *qtPool = QThreadPool::globalInstance();
    if (!qtPool)
        return false;
    const int threads = std::min(std::max(processorCount(), 1), 4);
    if (!threadStartAllowed()) {
        noteResourceShortage("taskThreads::prepareQtThreadPool");
        return false;
    }
    // Every part waits until all are started, so that each start makes a
    // thread of its own rather than reusing one that has finished.
    struct gate_t {
        QMutex mutex;
        QWaitCondition opened;
        bool open = false;
    };
    const auto gate = std::make_shared<gate_t>();
    qtPool->setMaxThreadCount(threads);
    qtPool->setExpiryTimeout(-1);
    // A test run can have the system refuse these threads as it does with
    // no room left for their stacks: the address space is capped at what
    // the process holds now while they start.
    struct rlimit savedLimit {};
    bool capped = false;
    if (shortageSimulatedAt("qtPoolThreads") && getrlimit(RLIMIT_AS, &savedLimit) == 0) {
        long pages = 0;
        if (FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(f);
        }
        struct rlimit tight = savedLimit;
        tight.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(1) << 20);
        capped = pages > 0 && tight.rlim_cur < savedLimit.rlim_cur && setrlimit(RLIMIT_AS, &tight) == 0;
    }
    poolThreadRefused.store(false);
    handlerBefore = qInstallMessageHandler(watchForRefusedThreads);
    for (int i = 0; i < threads; ++i)
        qtPool->start([gate] {
            QMutexLocker lock(&gate->mutex);
            while (!gate->open)
                gate->opened.wait(&gate->mutex);
        });
    qInstallMessageHandler(handlerBefore);
    handlerBefore = nullptr;
    if (capped)
        setrlimit(RLIMIT_AS, &savedLimit);
    {
        QMutexLocker lock(&gate->mutex);
        gate->open = true;
    }
    gate->opened.wakeAll();
    if (poolThreadRefused.load()) {
        noteResourceShortage("taskThreads::prepareQtThreadPool");
        return false;
    }
    return true;
}

} // namespace taskThreads
