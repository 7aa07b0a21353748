#include "project/postProcessWorker.h"

#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "project/processingProject.h"

postProcessWorker::postProcessWorker(processingProject *project, const postProcessParams_t &params,
                                     QObject *parent)
    : QObject(parent), project(project), params(params)
{
}

jobResult_t postProcessWorker::run(int what)
{
    if (what == POSTPROCESS_PREPARE) {
        debugLog("Tone mapping entire photo...\n");
        succeeded = project && project->doToneMappingFull();
        if (succeeded)
            project->outputImage.buildLevelsFrom(0, project->taskCount());
    } else {
        succeeded = false;
        if (project && project->outputImage.levelCount > 0 && project->outputImage.levels[0].data) {
            params.filter = what;
            const pyramidLevel_t &level = project->outputImage.levels[0];
            succeeded = applyPostProcessFilter(static_cast<quint16 *>(level.data), level.width,
                                               level.height, params, project->taskCount());
        }
    }
    if (succeeded)
        return jobResult_t();
    // An incomplete image comes from a stop flag (the Break button, the
    // project closing) or from a failure.
    return breakFlag.load() || abortBackgroundFlag.load() ? jobResult_t::stopped() : jobResult_t::failure(QString());
}

void postProcessWorker::prepareForPostProcessing()
{
    // Only a complete image counts: a pass stopped by abortBackgroundFlag, a
    // layer without tables or a failed allocation leaves the flag false.
    run(POSTPROCESS_PREPARE);
    emit finished();
}

void postProcessWorker::runFilter(int filter)
{
    run(filter);
    emit finished();
}

void postProcessWorker::gaussianBlur()
{
    runFilter(POSTPROCESS_GAUSSIAN_BLUR);
}

void postProcessWorker::sharpen()
{
    runFilter(POSTPROCESS_SHARPEN);
}

void postProcessWorker::medianFilter()
{
    runFilter(POSTPROCESS_MEDIAN);
}

void postProcessWorker::bilateralFilter()
{
    runFilter(POSTPROCESS_BILATERAL);
}

void postProcessWorker::sampleTargetBalance()
{
    runFilter(POSTPROCESS_SAMPLE_TARGET);
}
