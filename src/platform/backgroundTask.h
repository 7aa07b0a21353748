#ifndef BACKGROUNDTASK_H
#define BACKGROUNDTASK_H

// Part of the program's task runner (project/parallelRanges.h), kept down
// here so that the lower folders can use it too: one piece of work started
// on one of the runner's helper threads (platform/taskThreads.h) while the
// caller goes on, for work that only has to be ready later (a database read
// at start-up, a helper program's version probe, a warm-up run). The caller
// holds the future and waits on it (or asks for its result) before it needs
// the work done. When no helper can be had (memory short) the work runs at
// once on the caller's thread: the future is ready when this returns, and
// nobody waits for a thread that never started. Work that throws gives a
// default result. Parallel loops do not come here: they go through the ranges
// of project/parallelRanges.h.

#include "platform/debugLog.h"
#include "platform/taskThreads.h"
#include "platform/vectorState.h"

#include <QFuture>
#include <QFutureInterface>
#include <exception>
#include <type_traits>
#include <utility>

template <typename F>
auto startBackgroundTask(F work) -> QFuture<std::invoke_result_t<F &>>
{
    using R = std::invoke_result_t<F &>;
    QFutureInterface<R> state;
    state.reportStarted();
    const QFuture<R> future = state.future();
    auto run = [state, work = std::move(work)]() mutable {
        // Like every task of the runner: the thread may have run code that
        // left the AVX upper halves in use (see platform/vectorState.h).
        clearUpperVectorState();
        try {
            if constexpr (std::is_void<R>::value) {
                work();
            } else {
                const R result = work();
                state.reportResult(result);
            }
        } catch (const std::exception &e) {
            debugLog("%s: the work ended with an exception: %s\n", "startBackgroundTask", e.what());
            if constexpr (!std::is_void<R>::value)
                state.reportResult(R());
        } catch (...) {
            debugLog("%s: the work ended with an exception\n", "startBackgroundTask");
            if constexpr (!std::is_void<R>::value)
                state.reportResult(R());
        }
        state.reportFinished();
    };
    if (!taskThreads::startBeside(run))
        run();
    return future;
}

#endif // BACKGROUNDTASK_H
