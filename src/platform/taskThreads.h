#ifndef TASKTHREADS_H
#define TASKTHREADS_H

// The threads under the program's task runner (project/parallelRanges.h and
// platform/backgroundTask.h): helper threads made as the work first needs
// them and kept for the rest of the run, at most the processors plus eight
// (room for tasks that wait, as a background task waiting for a helper
// program does).
//
// The caller of a parallel run takes its share of the tasks itself, and the
// helpers join in as they come free. So a helper that cannot be made (under
// a capped address space, or at the process's thread limit) costs speed,
// never the end of the run: with no helper at all, the caller runs every
// task in turn. Qt's global thread pool cannot do that: a pool thread that
// fails to start takes its task with it, and the pool then waits for it for
// ever (in waitForDone, which the application object calls on exit).

#include <functional>

namespace taskThreads {

// Runs body(i) for every i in [0, count) and returns when every call has
// returned; at most count calls run at once (the caller and count - 1
// helpers). An exception that escapes a call ends no other call: once all
// have returned, the first one is thrown again here.
void runShared(int count, const std::function<void(int)> &body);

// Starts work on a helper, beside the caller, and returns at once. False when
// there is no helper and none can be made: the work was not started.
bool startBeside(std::function<void()> work);

// Helper threads made so far (for tests).
int helperCount();

// Qt's own image conversions split their rows over Qt's global thread pool
// and wait for every part; a pool thread that cannot be made takes its part
// with it and the conversion (a paint event of the window) waits for ever.
// So the pool makes its threads now, at start-up, keeps them for the whole
// run and is never asked to make another. False, with the pool left as it
// is, when not every thread could be made: memory is short already. A few
// threads (up to four) serve those conversions; the program's own work runs
// on the helpers above.
bool prepareQtThreadPool();

} // namespace taskThreads

#endif // TASKTHREADS_H
