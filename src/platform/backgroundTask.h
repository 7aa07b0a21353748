#ifndef BACKGROUNDTASK_H
#define BACKGROUNDTASK_H

// Part of the program's task runner (project/parallelRanges.h), kept down
// here so that the lower folders can use it too: one piece of work started
// on the global thread pool while the caller goes on, for work that only has
// to be ready later (a database read at start-up, a helper program's version
// probe, a warm-up run). The caller holds the future and waits on it (or asks
// for its result) before it needs the work done. Parallel loops do not come
// here: they go through the ranges of project/parallelRanges.h.

#include "platform/vectorState.h"

#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <type_traits>
#include <utility>

template <typename F>
auto startBackgroundTask(F work) -> QFuture<std::invoke_result_t<F &>>
{
    using R = std::invoke_result_t<F &>;
    return QtConcurrent::run([work = std::move(work)]() mutable -> R {
        // Like every task of the runner: the thread may have run code that
        // left the AVX upper halves in use (see platform/vectorState.h).
        clearUpperVectorState();
        return work();
    });
}

#endif // BACKGROUNDTASK_H
