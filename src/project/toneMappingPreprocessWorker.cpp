#include "project/toneMappingPreprocessWorker.h"

#include "app/sharedFlags.h"
#include "project/batchFormats.h"
#include "project/processingProject.h"
#include "project/workAhead.h"

#include <memory>

bool batchOutputNeedsNoImage(int outputType)
{
    return outputType == BATCH_FORMAT_PROJECT || outputType == BATCH_FORMAT_PROJECT_HDR ||
           outputType == BATCH_FORMAT_NO_TONE_MAPPING;
}

toneMappingPreprocessWorker::toneMappingPreprocessWorker(processingProject *project,
                                                         QObject *parent)
    : QObject(parent), project(project)
{
}

void toneMappingPreprocessWorker::doIt()
{
    run();
    emit finished();
}

jobResult_t toneMappingPreprocessWorker::run()
{
    ready = false;
    if (!project)
        return jobResult_t::failure(QString());
    if (project->batchRunning && batchOutputNeedsNoImage(project->batchOutputType)) {
        ready = true;
        return jobResult_t();
    }
    // The mask and the local contrast are independent (each has its own part
    // of the scratch): side by side, the tasks of one keep the cores busy
    // while the other waits for the last task of a pass.
    const bool maskToDo = maskWanted && !project->maskReady;
    workAhead<bool> mask;
    // Without a thread for it (memory short) the mask follows the maps.
    const bool maskBeside =
        maskToDo && mask.start([this]() { return project->computeMask(); }, "toneMappingPreprocessWorker::run");
    // Maps started ahead of the preparation are taken when every pass
    // finished, else computed here.
    bool aheadDone = false;
    if (project->joinLocalContrastAhead(&aheadDone) && aheadDone)
        project->localContrastReady = true;
    if (!project->localContrastReady)
        project->localContrastReady = project->localContrast();
    if (maskBeside) {
        project->maskReady = mask.take().value_or(false);
    } else if (maskToDo && project->localContrastReady) {
        project->maskReady = project->computeMask();
    }
    ready = (project->maskReady || !maskWanted) && project->localContrastReady;
    project->prepared = ready;
    if (ready)
        return jobResult_t();
    // The passes end early only at a stop flag (the Break button, the
    // project closing) or when memory runs out.
    return breakFlag.load() || abortBackgroundFlag.load() ? jobResult_t::stopped() : jobResult_t::failure(QString());
}
