#include "project/backgroundJob.h"

#include "platform/debugLog.h"
#include "platform/vectorState.h"

#include <QThread>
#include <exception>
#include <new>

namespace
{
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
        clearUpperVectorState();
        try {
            result_ = work_(stop_);
        } catch (const std::bad_alloc &) {
            result_ = jobResult_t::failure(QObject::tr("Not enough memory."));
        } catch (const std::exception &e) {
            debugLog("backgroundJob: the work ended with an exception: %s\n", e.what());
            result_ = jobResult_t::failure(QString());
        } catch (...) {
            debugLog("backgroundJob: the work ended with an unknown exception\n");
            result_ = jobResult_t::failure(QString());
        }
        work_ = nullptr; // whatever the work holds goes with its thread
    }

private:
    backgroundJob::work_t work_;
    std::shared_ptr<void> keep_; // holds what stop_ and result_ refer to
    const std::atomic<bool> &stop_;
    jobResult_t &result_;
};
} // namespace

backgroundJob::backgroundJob(QObject *parent) : QObject(parent)
{
    static const int registered = qRegisterMetaType<jobResult_t>("jobResult_t");
    (void)registered;
}

backgroundJob::~backgroundJob()
{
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

bool backgroundJob::start(work_t work)
{
    if (thread_ || !work)
        return false;
    // A fresh state per start: a thread given up on by an earlier job keeps
    // its own.
    state_ = std::make_shared<state_t>();
    thread_ = new jobThread(std::move(work), state_);
    // QThread::finished comes from the ending thread; queued to this object's
    // thread, it arrives after the thread's last step.
    connect(thread_, &QThread::finished, this, &backgroundJob::threadEnded, Qt::QueuedConnection);
    thread_->start();
    return true;
}

void backgroundJob::setStopHook(std::function<void()> hook)
{
    stopHook_ = std::move(hook);
}

void backgroundJob::requestStop()
{
    state_->stop.store(true);
    if (thread_ && stopHook_)
        stopHook_();
}

bool backgroundJob::stop(int msecs)
{
    if (!thread_)
        return true;
    requestStop();
    return wait(msecs);
}

bool backgroundJob::wait(int msecs)
{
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
