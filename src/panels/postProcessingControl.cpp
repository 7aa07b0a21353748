#include "panels/postProcessingControl.h"

#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "panels/filterGroup.h"
#include "project/postProcessWorker.h"
#include "project/processingProject.h"
#include "widgets/styledMessageBox.h"

#include <QApplication>
#include <QCursor>
#include <QPushButton>

#include <algorithm>
#include <memory>

postProcessingControl::postProcessingControl(processingProject *project, QObject *parent)
    : QObject(parent), project(project)
{
}

postProcessingControl::~postProcessingControl()
{
    waitForWorker();
    if (cursorSet)
        QApplication::restoreOverrideCursor();
}

void postProcessingControl::addPanel(filterGroup *panel)
{
    panels << panel;
    connect(panel, &filterGroup::apply, this, &postProcessingControl::applyPostProcessing);
    connect(panel, &filterGroup::undo, this, &postProcessingControl::undoPostProcessing);
    panel->undoButton->setEnabled(undoState->available());
}

void postProcessingControl::setUndoButtonsEnabled(bool enabled)
{
    for (const QPointer<filterGroup> &p : panels)
        if (p)
            p->undoButton->setEnabled(enabled);
}

void postProcessingControl::applyPostProcessing()
{
    applyPostProcessingFor(qobject_cast<filterGroup *>(sender()));
}

void postProcessingControl::applyPostProcessingFor(filterGroup *panel)
{
    if (!panel || isRunning())
        return;
    const pyramid &image = project->outputImage;
    const bool haveImage = image.levelCount > 0 && image.levels[0].data;
    const int w = haveImage ? image.levels[0].width : 0;
    const int h = haveImage ? image.levels[0].height : 0;

    emit windowLocked(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    cursorSet = true;
    progressCounter = 0;
    emit progressStarted(postProcessProgressRange(panel->filter(), w, h), panel->headerButton()->text());

    // The values are taken now, on this thread; later changes in the panel
    // belong to the next pass.
    const postProcessParams_t params = panel->parameters();

    // The image as it is goes into a new undo file; the one of the previous
    // filter is kept until this pass has succeeded, so a failed pass leaves
    // the last undo step usable.
    if (!haveImage || !pendingUndo->save(image, project->sessionDirPath())) {
        if (!haveImage)
            debugLog("postProcessingControl::applyPostProcessingFor: no result image\n");
        endPass(false);
        return;
    }

    preparing = false;
    startWorker(params, panel->filter());
}

void postProcessingControl::preparePostProcessing()
{
    if (isRunning())
        return;
    emit windowLocked(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    cursorSet = true;
    progressCounter = 0;
    // The full-size pass counts its pixels.
    emit progressStarted(std::max<qint64>(1, qint64(project->width) * project->height), tr("Tone mapping"));
    preparing = true;
    filtersOnOutput = 0;
    startWorker(postProcessParams_t(), postProcessWorker::POSTPROCESS_PREPARE);
}

void postProcessingControl::startWorker(const postProcessParams_t &params, int what)
{
    if (!job) {
        job = std::make_unique<backgroundJob>();
        connect(job.get(), &backgroundJob::finished, this, &postProcessingControl::postProcessingFinished);
    }
    auto worker = std::make_shared<postProcessWorker>(project, params);
    job->start([worker, what](const std::atomic<bool> &) { return worker->run(what); });
}

void postProcessingControl::postProcessingFinished(jobResult_t result)
{
    const bool success = result.done();
    if (preparing) {
        // The result was rewritten (completely or not): the undo step
        // belonged to the one it replaces.
        preparing = false;
        dropUndo();
        if (success)
            emit imageChanged();
        finishLocked(result, true);
        return;
    }
    if (success)
        project->outputImage.buildLevelsFrom(0, project->taskCount());
    endPass(success);
}

void postProcessingControl::endPass(bool success)
{
    if (success) {
        // The undo step now is the image before this filter.
        ++filtersOnOutput;
        std::swap(undoState, pendingUndo);
        pendingUndo->drop();
        emit imageChanged();
    } else {
        pendingUndo->drop();
    }
    finishLocked(success ? jobResult_t() : jobResult_t::failure(QString()));
}

void postProcessingControl::finishLocked(const jobResult_t &result, bool preparation)
{
    const bool success = result.done();
    emit progressFinished();
    if (cursorSet) {
        QApplication::restoreOverrideCursor();
        cursorSet = false;
    }
    emit windowLocked(false);
    if (success && undoState->available())
        setUndoButtonsEnabled(true);
    if (!success)
        showError(result, preparation);
    emit finished(success);
}

void postProcessingControl::showError(const jobResult_t &result, bool preparation)
{
    debugLog(preparation ? "postProcessingControl: the full-size tone mapping failed\n"
                         : "postProcessingControl::endPass: the filter failed\n");
    if (project->quiet)
        return;
    // The full-size tone mapping that opens the filters is no filter: when it
    // was stopped (a break, the project closing) nothing is said, otherwise
    // the message says what failed.
    if (preparation && result.cancelled())
        return;
    QWidget *parent = nullptr;
    for (const QPointer<filterGroup> &p : panels)
        if (p && !parent)
            parent = p->window();
    styledMessageBox::show(parent, styledMessageBox::Error,
                           preparation ? tr("The photo could not be tone mapped at full resolution.")
                                       : tr("The filter could not be applied."),
                           styledMessageBox::Ok, tr("Error!"));
}

void postProcessingControl::undoPostProcessing()
{
    if (isRunning())
        return;
    emit windowLocked(true);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (undoState->available()) {
        // A failed read leaves the image as it was (and is logged); the undo
        // step is used up either way.
        if (undoState->restore(project->outputImage)) {
            filtersOnOutput = std::max(0, filtersOnOutput - 1);
            project->outputImage.buildLevelsFrom(0, project->taskCount());
            emit imageChanged();
        }
    }
    undoState->drop();
    QApplication::restoreOverrideCursor();
    emit windowLocked(false);
    setUndoButtonsEnabled(false);
}

void postProcessingControl::dropUndo()
{
    undoState->drop();
    setUndoButtonsEnabled(false);
}

void postProcessingControl::waitForWorker()
{
    if (!isRunning())
        return;
    // The pass ends at the stop flags it watches; the job goes with its
    // result, which belonged to the image being given up.
    job->wait(-1);
    job.reset();
}
