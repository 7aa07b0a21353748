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

toolDialog::toolDialog(QWidget *parent, bool withToggleButton, bool withSizeGrip)
    : styledDialog(parent, withToggleButton, withSizeGrip)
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
    if (cursorSet)
        QApplication::restoreOverrideCursor();
}

bool toolDialog::startWork(backgroundJob::work_t work, uint64_t maximum, progressFrom_t from, bool breakable)
{
    if (job->isRunning())
        return false;
    progressFrom = from;
    if (from == progressFrom_t::counter) {
        counterMaximum = maximum ? maximum : 1;
        progressCounter = 0;
        progress->setMaximum(100);
        counterTimer->start();
    } else {
        progress->setMaximum(int(std::min<uint64_t>(maximum, uint64_t(INT32_MAX))));
    }
    progress->setValue(0);
    progress->setTextVisible(true);
    breakButton->setVisible(breakable);
    breakButton->setEnabled(breakable);
    bar->show();
    if (!cursorSet) {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        cursorSet = true;
    }
    // A thread that cannot be made still ends through finished().
    job->start(std::move(work));
    return true;
}

void toolDialog::jobFinished(jobResult_t result)
{
    endProgress();
    if (cursorSet) {
        QApplication::restoreOverrideCursor();
        cursorSet = false;
    }
    workFinished(result);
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
    progress->setValue(int(std::min<uint64_t>(100, counter * 100 / counterMaximum)));
}

void toolDialog::advanceProgress(int units)
{
    progress->setValue(progress->value() + units);
}

void toolDialog::stopWork(int msecs)
{
    if (job->isRunning())
        job->stop(msecs);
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
