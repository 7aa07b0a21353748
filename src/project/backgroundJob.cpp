#include "project/backgroundJob.h"

#include "platform/debugLog.h"
#include "platform/resourceShortage.h"
#include "platform/vectorState.h"

#include <QThread>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace
{
// Runs the work and turns what escapes it into a failure. Work that failed
// without a reason after memory or a thread was refused meanwhile ran short
// of memory.
jobResult_t runWork(const backgroundJob::work_t &work, const std::atomic<bool> &stop)
{
    clearUpperVectorState();
    const quint64 shortagesBefore = resourceShortageCount();
    try {
        jobResult_t result = work(stop);
        if (result.failed() && result.message.isEmpty() && resourceShortageCount() != shortagesBefore)
            result.message = jobResult_t::notEnoughMemory().message;
        return result;
    } catch (const std::bad_alloc &) {
        noteResourceShortage("backgroundJob");
        return jobResult_t::notEnoughMemory();
    } catch (const std::exception &e) {
        debugLog("backgroundJob: the work ended with an exception: %s\n", e.what());
    } catch (...) {
        debugLog("backgroundJob: the work ended with an unknown exception\n");
    }
    return jobResult_t::failure(QString());
}

// The work runs in run(); the result is written there and read by the owner
// once the thread has ended.
class jobThread final : public QThread
{
public:
    template <typename State>
    jobThread(backgroundJob::work_t work, std::shared_ptr<State> state)
        : work_(std::move(work)), keep_(state), stop_(state->stop), result_(state->result)
    {
    }

protected:
    void run() override
    {
        result_ = runWork(work_, stop_);
        work_ = nullptr; // whatever the work holds goes with its thread
    }

private:
    backgroundJob::work_t work_;
    std::shared_ptr<void> keep_; // holds what stop_ and result_ refer to
    const std::atomic<bool> &stop_;
    jobResult_t &result_;
};
} // namespace

// What the job and its kept thread share. The thread holds it too, so a
// thread given up on at the job's destruction never touches the deleted job.
struct backgroundJob::keeper_t {
    std::mutex mutex;
    std::condition_variable wake;  // work handed over, or the end asked
    std::condition_variable ended; // the work ended
    work_t work;                   // the next work; empty when none waits
    std::shared_ptr<state_t> state; // the handed work's flag and result
    bool busy = false;             // from the hand-over to the work's end
    bool quit = false;
    backgroundJob *owner = nullptr; // null once the job has let the thread go
    std::thread thread;

    static void loop(std::shared_ptr<keeper_t> k)
    {
        std::unique_lock<std::mutex> lock(k->mutex);
        for (;;) {
            k->wake.wait(lock, [&k] { return k->quit || bool(k->work); });
            if (k->quit)
                return;
            work_t work = std::move(k->work);
            k->work = nullptr;
            const std::shared_ptr<state_t> state = k->state;
            lock.unlock();
            state->result = runWork(work, state->stop);
            work = nullptr; // whatever the work holds goes before its result is told
            lock.lock();
            k->busy = false;
            k->ended.notify_all();
            // Queued to the job; a job deleted before it arrives drops it
            // with its other posted events.
            if (backgroundJob *owner = k->owner)
                QMetaObject::invokeMethod(owner, [owner] { owner->keptWorkEnded(); }, Qt::QueuedConnection);
        }
    }
};

jobResult_t jobResult_t::notEnoughMemory()
{
    return failure(QObject::tr("Not enough memory!"));
}

backgroundJob::backgroundJob(QObject *parent) : QObject(parent)
{
    static const int registered = qRegisterMetaType<jobResult_t>("jobResult_t");
    (void)registered;
}

backgroundJob::~backgroundJob()
{
    releaseKeptThread();
    if (!thread_)
        return;
    if (!stop(destroyWait_)) {
        // The work did not end in time. Its thread cannot be taken away from
        // under it: it is left to end on its own and delete itself; the
        // result is dropped with the job.
        debugLog("backgroundJob: a job did not stop in time; its thread is left to end on its own\n");
        thread_->disconnect(this);
        QObject::connect(thread_, &QThread::finished, thread_, &QObject::deleteLater);
        thread_ = nullptr;
        return;
    }
    delete thread_;
    thread_ = nullptr;
}

bool backgroundJob::setKeepThread(bool keep)
{
    if (isRunning())
        return false;
    keepThread_ = keep;
    if (!keep)
        releaseKeptThread();
    return true;
}

bool backgroundJob::start(work_t work)
{
    if (isRunning() || !work)
        return false;
    if (keepThread_)
        return startOnKeptThread(std::move(work));
    // A fresh state per start: a thread given up on by an earlier job keeps
    // its own.
    state_ = std::make_shared<state_t>();
    if (!jobStartAllowed() || !threadStartAllowed()) {
        noteResourceShortage("backgroundJob::start");
        failStart();
        return true;
    }
    auto *thread = new jobThread(std::move(work), state_);
    // QThread::finished comes from the ending thread; queued to this object's
    // thread, it arrives after the thread's last step.
    connect(thread, &QThread::finished, this, &backgroundJob::threadEnded, Qt::QueuedConnection);
    thread->start();
    // A thread the system refused (QThread::start only logs it) is neither
    // running nor finished, and never will be: its finished() never comes.
    if (!thread->isRunning() && !thread->isFinished()) {
        debugLog("backgroundJob: no thread could be started\n");
        noteResourceShortage("backgroundJob::start");
        delete thread;
        failStart();
        return true;
    }
    thread_ = thread;
    return true;
}

void backgroundJob::failStart()
{
    state_->result = jobResult_t::notEnoughMemory();
    startFailed_ = true;
    // Queued as a thread's end would be: the caller of start() sees the
    // result only once it is back in the event loop.
    QMetaObject::invokeMethod(this, [this] { startFailureDelivered(); }, Qt::QueuedConnection);
}

void backgroundJob::startFailureDelivered()
{
    if (!startFailed_)
        return;
    startFailed_ = false;
    const jobResult_t result = state_->result;
    emit finished(result);
}

void backgroundJob::setStopHook(std::function<void()> hook)
{
    stopHook_ = std::move(hook);
}

void backgroundJob::requestStop()
{
    state_->stop.store(true);
    if (isRunning() && stopHook_)
        stopHook_();
}

bool backgroundJob::stop(int msecs)
{
    if (!isRunning())
        return true;
    requestStop();
    return wait(msecs);
}

bool backgroundJob::wait(int msecs)
{
    if (keptRunning_) {
        if (std::this_thread::get_id() == keeper_->thread.get_id())
            return false;
        std::unique_lock<std::mutex> lock(keeper_->mutex);
        const auto done = [this] { return !keeper_->busy; };
        if (msecs < 0) {
            keeper_->ended.wait(lock, done);
            return true;
        }
        return keeper_->ended.wait_for(lock, std::chrono::milliseconds(msecs), done);
    }
    if (!thread_)
        return true;
    if (thread_ == QThread::currentThread())
        return false;
    return thread_->wait(msecs < 0 ? ULONG_MAX : (unsigned long)msecs);
}

void backgroundJob::threadEnded()
{
    QThread *t = thread_;
    if (!t || sender() != t)
        return;
    t->wait();
    delete t;
    thread_ = nullptr;
    const jobResult_t result = state_->result;
    // The slot may start the next job at once.
    emit finished(result);
}

bool backgroundJob::startOnKeptThread(work_t work)
{
    state_ = std::make_shared<state_t>();
    if (!jobStartAllowed()) {
        noteResourceShortage("backgroundJob::start");
        failStart();
        return true;
    }
    if (!keeper_) {
        auto k = std::make_shared<keeper_t>();
        k->owner = this;
        if (!startThread(k->thread, [k] { keeper_t::loop(k); }, "backgroundJob::start")) {
            // The start ends as failed work; the next start tries again.
            failStart();
            return true;
        }
        keeper_ = std::move(k);
    }
    {
        const std::lock_guard<std::mutex> lock(keeper_->mutex);
        keeper_->work = std::move(work);
        keeper_->state = state_;
        keeper_->busy = true;
    }
    keeper_->wake.notify_one();
    keptRunning_ = true;
    return true;
}

void backgroundJob::keptWorkEnded()
{
    if (!keptRunning_)
        return;
    keptRunning_ = false;
    const jobResult_t result = state_->result;
    // The slot may start the next job at once.
    emit finished(result);
}

void backgroundJob::releaseKeptThread()
{
    if (!keeper_)
        return;
    // A running work is asked to stop and waited for, as a fresh thread's.
    const bool ended = !keptRunning_ || stop(destroyWait_);
    keptRunning_ = false;
    {
        const std::lock_guard<std::mutex> lock(keeper_->mutex);
        keeper_->owner = nullptr;
        keeper_->quit = true;
    }
    keeper_->wake.notify_one();
    if (ended) {
        keeper_->thread.join();
    } else {
        debugLog("backgroundJob: a job did not stop in time; its thread is left to end on its own\n");
        keeper_->thread.detach();
    }
    keeper_.reset();
}
