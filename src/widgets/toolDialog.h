#ifndef TOOLDIALOG_H
#define TOOLDIALOG_H

// Base of the tool dialogs (manual alignment, lens correction, manual ghost
// removal, the batch dialog): a styled dialog whose long work runs on one
// backgroundJob and shows the same way in each of them. While work runs
// the application shows the busy cursor and the dialog its work bar (a
// progress bar and, for work that can stop, "Break"); when the job ended,
// the cursor is restored, the bar hidden and the result handed to
// workFinished(), once per start.
//
//     startWork([worker](const std::atomic<bool> &stop) { return worker->run(stop); },
//               photos * rows, progressFrom_t::counter);
//     ...
//     void workFinished(jobResult_t result) override { ... }
//
// The dialog places the work bar (workBar()) in its own layout.
//
// Work that must stay on the GUI thread (widgets made a few at a time from
// the event loop) shows the same cursor and bar between beginSlicedWork()
// and endSlicedWork(), without "Break"; the dialog never runs the event loop
// itself.

#include "project/backgroundJob.h"
#include "widgets/styledDialog.h"

#include <cstdint>
#include <functional>

class QProgressBar;
class QPushButton;
class QTimer;

class toolDialog : public styledDialog
{
    Q_OBJECT

public:
    toolDialog(QWidget *parent, bool withToggleButton, bool withSizeGrip, bool withIcon = false);
    // Work still running is stopped (its result is dropped) and the cursor
    // the work set is restored.
    ~toolDialog() override;

    // True from startWork() until workFinished() was called.
    bool working() const { return job && job->isRunning(); }

protected:
    // What moves the progress bar: the shared progressCounter the kernels
    // advance (polled, shown in percent), or advanceProgress() calls.
    enum class progressFrom_t { counter, steps };

    // Starts the work with `maximum` units of progress (0: an amount not
    // known beforehand, the bar only shows that work runs); with breakable, the
    // "Break" button beside the bar stops it. Refused (false) while earlier
    // work has not finished.
    bool startWork(backgroundJob::work_t work, uint64_t maximum, progressFrom_t from, bool breakable = false);
    // The work's result, after its thread ended: cursor and bar are back.
    virtual void workFinished(jobResult_t result) = 0;

    // Adds to a progressFrom_t::steps bar.
    void advanceProgress(int units);
    // Asks the work to stop (what "Break" does) and waits for its thread up
    // to msecs; the result still comes through workFinished(). True when no
    // work runs any more.
    bool stopWork(int msecs = backgroundJob::defaultStopWait);
    // Waits for the work to end without asking it to stop.
    void waitForWork(int msecs);
    // For work that watches a flag of its own besides the job's stop flag.
    void setWorkStopHook(std::function<void()> hook);

    // GUI-thread work done in slices the dialog schedules itself: the busy
    // cursor and the bar (maximum units, moved by advanceProgress()) until
    // endSlicedWork(). Refused (false) while other work shows.
    bool beginSlicedWork(uint64_t maximum);
    void endSlicedWork();
    // The busy cursor alone, for work the dialog shows in a place of its own
    // (set once however often asked; restored at the latest with the dialog).
    void setBusyCursor(bool on);

    // The progress bar with "Break", hidden while no work runs.
    QWidget *workBar() const { return bar; }

    // A control given its object name, by which tests find it as a person
    // would (by what it is, not by the dialog's member).
    template <typename T> static T *named(T *widget, const char *name)
    {
        widget->setObjectName(QLatin1String(name));
        return widget;
    }

private:
    void jobFinished(jobResult_t result);
    void showCounter();
    void endProgress();

    backgroundJob *job = nullptr;
    QWidget *bar = nullptr;
    QProgressBar *progress = nullptr;
    QPushButton *breakButton = nullptr;
    QTimer *counterTimer = nullptr;
    progressFrom_t progressFrom = progressFrom_t::steps;
    uint64_t counterMaximum = 1;
    bool cursorSet = false;
    bool sliced = false;
};

#endif // TOOLDIALOG_H
