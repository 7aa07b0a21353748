#ifndef BACKGROUNDJOB_H
#define BACKGROUNDJOB_H

// One long piece of work (loading photos, a preview pass, a save, a merge
// stage) on a thread of its own, beside the task runner of
// project/parallelRanges.h: the work itself still splits its loops through
// the runner.
//
//     job = new backgroundJob(this);
//     connect(job, &backgroundJob::finished, this, &owner::workDone);
//     job->start([worker](const std::atomic<bool> &stop) {
//         return worker->run(stop);               // returns a jobResult_t
//     });
//
// The work receives the job's stop flag and returns its result; finished()
// delivers that result exactly once per start, queued to the thread the job
// lives in, after the work's thread has ended. The completion slot decides
// from the result alone: nobody reads a stop flag again after the work
// ended. stop() sets the flag (and calls the stop hook, for work that watches
// a flag of its own), then waits a bounded time: a thread is never
// terminated.
//
// A thread that cannot be made (memory short, see
// platform/resourceShortage.h) ends the start as failed work would: finished()
// delivers "Not enough memory!", queued, and nothing waits for the thread.
// Work that throws std::bad_alloc, or fails without saying why after memory
// or a thread was refused while it ran, gets the same reason.
//
// Signals the work emits on the way (progress, partial results) reach
// receivers in other threads queued, as for any cross-thread signal.
//
// Work started many times a second (a preview pass per slider step) can keep
// one thread for all its starts (setKeepThread): starting a thread costs more
// than such work's first milliseconds. The kept thread waits between starts
// and ends with the job; finished() then follows the end of the work, not of
// a thread. Work that leaves QObjects or thread-local state behind needs the
// fresh thread of the default.

#include "project/taskResult.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

struct jobResult_t {
    taskResult_t result = taskResult_t::done;
    QString message; // for the photographer; empty when there is nothing to say

    bool done() const { return result == taskResult_t::done; }
    bool cancelled() const { return result == taskResult_t::cancelled; }
    bool failed() const { return result == taskResult_t::failed; }

    static jobResult_t fromResult(taskResult_t r, const QString &message = QString()) { return {r, message}; }
    static jobResult_t failure(const QString &message) { return {taskResult_t::failed, message}; }
    // The work could not get the memory or the thread it needed.
    static jobResult_t notEnoughMemory();
    static jobResult_t stopped() { return {taskResult_t::cancelled, QString()}; }
};
Q_DECLARE_METATYPE(jobResult_t)

class QThread;

class backgroundJob : public QObject
{
    Q_OBJECT
public:
    using work_t = std::function<jobResult_t(const std::atomic<bool> &stop)>;

    explicit backgroundJob(QObject *parent = nullptr);
    // Stops a running job and waits for it (see stop()), up to the time set
    // by setDestroyWait; a thread still running then is left to end on its
    // own, its result dropped.
    ~backgroundJob() override;
    void setDestroyWait(int msecs) { destroyWait_ = msecs; }
    // Runs every start's work on one thread kept between starts (see above).
    // Takes effect from the next start; refused (false) while a job runs.
    bool setKeepThread(bool keep);

    // Starts the work on a new thread. Refused (false, nothing started) while
    // an earlier start has not delivered its result yet.
    bool start(work_t work);

    // Called by requestStop() on the caller's thread, for work that watches a
    // flag of its own besides the job's.
    void setStopHook(std::function<void()> hook);

    // Asks the work to stop; returns at once.
    void requestStop();

    // Asks the work to stop and waits up to msecs for its thread to end.
    // True when no work runs any more. The result is still delivered by
    // finished(), queued, unless the job is destroyed first.
    bool stop(int msecs = defaultStopWait);

    // Waits up to msecs for the work to end, without asking it to stop.
    bool wait(int msecs);

    // True from start() until finished() has been emitted.
    bool isRunning() const { return thread_ != nullptr || keptRunning_ || startFailed_; }

    // The flag handed to the work; set by requestStop() and stop().
    const std::atomic<bool> &stopFlag() const { return state_->stop; }

    static constexpr int defaultStopWait = 30000;

signals:
    // Once per start, on the job's thread, after the work's thread ended.
    void finished(jobResult_t result);

private:
    void threadEnded();
    void keptWorkEnded();
    void failStart();
    void startFailureDelivered();
    bool startOnKeptThread(work_t work);
    void releaseKeptThread();

    // What the work's thread writes: shared with the thread, so a thread left
    // to end on its own (see the destructor) never writes into a deleted job.
    struct state_t {
        std::atomic<bool> stop{false};
        jobResult_t result;
    };

    struct keeper_t;
    QThread *thread_ = nullptr;
    std::shared_ptr<state_t> state_ = std::make_shared<state_t>();
    bool keepThread_ = false;
    std::shared_ptr<keeper_t> keeper_; // the kept thread, once started
    bool keptRunning_ = false;         // a start on the kept thread awaits its finished()
    bool startFailed_ = false;         // a start without a thread awaits its finished()
    std::function<void()> stopHook_;
    int destroyWait_ = defaultStopWait;
};

#endif // BACKGROUNDJOB_H
