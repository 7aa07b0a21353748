#ifndef WORKAHEAD_H
#define WORKAHEAD_H

// One piece of work started ahead of the step that needs it, on a thread of
// its own, beside the job helper (project/backgroundJob.h): the local-contrast
// maps while the window finishes the merge, the colour transforms while the
// photos load, the EXIF transfer while the result is encoded. Unlike a job it
// has no signal and no event loop: the step that needs the work waits for it
// and takes its result, or drops it.
//
//     workAhead<double> factorAhead;
//     if (!factorAhead.start([] { return computeFactor(); }, "owner::startFactor"))
//         ...                          // no thread: the step computes it itself
//     ...
//     if (std::optional<double> f = factorAhead.take())   // waits for the thread
//         use(*f);
//
// The result is written by the work's thread and read only after the thread
// was joined (join(), take()); drop() joins as well and forgets the result, so
// a dropped result is never used. Nothing is ever left running: drop() and the
// destructor wait for the work, which must end on its own (a stop flag it
// watches, or work that is short anyway).
//
// Every start goes through startThread (platform/resourceShortage.h): a
// thread the system or a test's simulated shortage refuses is counted as "not
// enough memory" there, and start() then returns false with nothing running;
// the caller does the work on its own thread instead.
//
// The calls may come from several threads (the maps ahead are taken by the
// preparation's job, dropped by the window's resize): they are serialised by
// the helper's own lock, which a waiting join() holds, like the owner's lock
// did before.

#include "platform/resourceShortage.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

template <typename Result>
class workAhead
{
public:
    using work_t = std::function<Result()>;

    workAhead() = default;
    // Waits for work still running; its result goes with the helper.
    ~workAhead() { drop(); }
    workAhead(const workAhead &) = delete;
    workAhead &operator=(const workAhead &) = delete;

    // Starts the work on a thread of its own; where names the caller in the
    // log. False when nothing started: work already started and not yet
    // taken or dropped (it runs on), or no thread could be made (counted as
    // a shortage).
    bool start(work_t work, const char *where)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (state_ != idle || !work)
            return false;
        result_.reset();
        ended_.store(false);
        if (!startThread(thread_, [this, work = std::move(work)] {
                result_.emplace(work());
                ended_.store(true);
            }, where))
            return false;
        state_ = running;
        return true;
    }

    // True from a start until the result is taken or dropped.
    bool started() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return state_ != idle;
    }

    // True once started work has returned: a join then does not wait. For a
    // caller that keeps its own thread busy (painting) meanwhile.
    bool ended() const { return ended_.load(); }

    // Waits for started work; its result stays for take(). False when none
    // was started (or it was taken or dropped).
    bool join()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == idle)
            return false;
        joinThread();
        state_ = joined;
        return true;
    }

    // Waits for started work and hands its result over; empty when none was
    // started. Taken once: the helper is free for the next start.
    std::optional<Result> take()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (state_ == idle)
            return std::nullopt;
        joinThread();
        state_ = idle;
        std::optional<Result> taken = std::move(result_);
        result_.reset();
        return taken;
    }

    // Waits for started work and forgets its result.
    void drop()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        joinThread();
        result_.reset();
        state_ = idle;
    }

private:
    enum state_t { idle, running, joined };

    void joinThread()
    {
        if (thread_.joinable())
            thread_.join();
    }

    mutable std::mutex mutex_;
    state_t state_ = idle;
    std::thread thread_;
    std::optional<Result> result_; // written by the work's thread, read after its join
    std::atomic<bool> ended_{false};
};

#endif // WORKAHEAD_H
