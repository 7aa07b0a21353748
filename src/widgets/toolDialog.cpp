/*
 * Runs one piece of long work at a time and shows it by a progress bar and the busy cursor.
 * startWork hands the work to a background job whose finished signal leads to jobFinished, which
 * undoes the display and then calls workFinished; beginSlicedWork and endSlicedWork put the same
 * display around work on the GUI thread. Either way of starting is refused while the other is
 * under way, since they share the bar and the cursor.
 */
#include "widgets/toolDialog.h"

#include "app/sharedFlags.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

namespace {
// How often a counter-driven bar reads the counter.
constexpr int COUNTER_POLL_MSECS = 250;
} // namespace

toolDialog::toolDialog(QWidget *parent, bool withToggleButton, bool withSizeGrip, bool withIcon)
    : styledDialog(parent, withToggleButton, withSizeGrip, withIcon)
{
    bar = new QWidget;
    bar->setObjectName("workBar");
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    progress = new QProgressBar;
    progress->setObjectName("workProgress");
    progress->setValue(0);
    breakButton = new QPushButton(tr("Break"));
    breakButton->setObjectName("breakButton");
    row->addWidget(progress, 1);
    row->addWidget(breakButton);
    bar->hide();

    counterTimer = new QTimer(this);
    counterTimer->setInterval(COUNTER_POLL_MSECS);
    connect(counterTimer, &QTimer::timeout, this, &toolDialog::showCounter);

    job = new backgroundJob(this);
    connect(job, &backgroundJob::finished, this, &toolDialog::jobFinished);
    // The button goes dead after one click, so one start takes one request from it; the bar stays
    // until the job reports its end.
    connect(breakButton, &QPushButton::clicked, this, [this] {
        breakButton->setEnabled(false);
        job->requestStop();
    });
}

toolDialog::~toolDialog()
{
    if (job->isRunning()) {
        // The job's own destructor stops and waits; its result, delivered
        // after this dialog is gone, must not reach it.
        disconnect(job, &backgroundJob::finished, this, &toolDialog::jobFinished);
        job->stop();
    }
    // With finished disconnected above, jobFinished no longer restores the cursor.
    setBusyCursor(false);
}

bool toolDialog::startWork(backgroundJob::work_t work, uint64_t maximum, progressFrom_t from, bool breakable)
{
    if (job->isRunning() || sliced)
        return false;
    progressFrom = from;
    if (from == progressFrom_t::counter) {
        // showCounter divides by this, so 0 becomes 1.
        counterMaximum = maximum ? maximum : 1;
        progressCounter = 0;
        progress->setMaximum(100);
        counterTimer->start();
    } else {
        // The bar takes an int, so larger amounts are cut to INT32_MAX. A maximum of 0 gives the
        // range 0 to 0, which Qt draws as a busy indicator.
        progress->setMaximum(int(std::min<uint64_t>(maximum, uint64_t(INT32_MAX))));
    }
    progress->setValue(0);
    progress->setTextVisible(true);
    breakButton->setVisible(breakable);
    breakButton->setEnabled(breakable);
    bar->show();
    setBusyCursor(true);
    // A thread that cannot be made still ends through finished().
    job->start(std::move(work));
    return true;
}

void toolDialog::jobFinished(jobResult_t result)
{
    endProgress();
    setBusyCursor(false);
    workFinished(result);
}

bool toolDialog::beginSlicedWork(uint64_t maximum)
{
    if (job->isRunning() || sliced)
        return false;
    sliced = true;
    progressFrom = progressFrom_t::steps;
    progress->setMaximum(int(std::min<uint64_t>(maximum, uint64_t(INT32_MAX))));
    progress->setValue(0);
    progress->setTextVisible(true);
    breakButton->hide();
    bar->show();
    setBusyCursor(true);
    return true;
}

void toolDialog::endSlicedWork()
{
    if (!sliced)
        return;
    sliced = false;
    endProgress();
    setBusyCursor(false);
}

void toolDialog::setBusyCursor(bool on)
{
    // Qt keeps override cursors on a stack, so each set needs exactly one restore; cursorSet makes
    // repeated calls do nothing.
    if (on == cursorSet)
        return;
    if (on)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
    cursorSet = on;
}

void toolDialog::endProgress()
{
    counterTimer->stop();
    bar->hide();
    progress->setValue(0);
    if (progressFrom == progressFrom_t::counter) {
        progress->setTextVisible(false);
        progressCounter = 0;
    }
}

void toolDialog::showCounter()
{
    const uint64_t counter = progressCounter.load();
    // Percent, rounded down and capped at 100 in case the counter passes the maximum: 50 of 200
    // gives 25.
    progress->setValue(int(std::min<uint64_t>(100, counter * 100 / counterMaximum)));
}

void toolDialog::advanceProgress(int units)
{
    // QProgressBar ignores a value above its maximum: at 95 of 100, adding 10 leaves the bar at
    // 95.
    progress->setValue(progress->value() + units);
}

bool toolDialog::stopWork(int msecs)
{
    return !job->isRunning() || job->stop(msecs);
}

void toolDialog::waitForWork(int msecs)
{
    if (job->isRunning())
        job->wait(msecs);
}

void toolDialog::setWorkStopHook(std::function<void()> hook)
{
    job->setStopHook(std::move(hook));
}
