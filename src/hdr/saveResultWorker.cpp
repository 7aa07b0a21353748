#include "hdr/saveResultWorker.h"

#include "app/checkedSaveFile.h"
#include "app/debugLog.h"
#include "app/sharedFlags.h"
#include "platform/resourceShortage.h"
#include "platform/testPause.h"
#include "project/backgroundJob.h"
#include "project/parallelRanges.h"
#include "project/processingProject.h"

#include <QMutexLocker>

#include <cerrno>

saveResultWorker::saveResultWorker(processingProject *p, const saveResultJob_t &job, QObject *parent)
    : QObject(parent), project(p), saveJob(job),
      temporary(checkedSaveFile::unfinishedPathFor(job.fileName))
{
}

bool saveResultWorker::convertToSrgbCopy(const processingProject *p, const uint16_t *rgb, int width, int height,
                                         std::unique_ptr<uint16_t[]> &out, bool *noMemory)
{
    out.reset();
    if (noMemory)
        *noMemory = false;
    if (!p || !rgb || width <= 0 || height <= 0)
        return false;
    out.reset(newLargeArray<uint16_t>(size_t(width) * size_t(height) * 3, "saveResultWorker::convertToSrgbCopy"));
    if (!out) {
        if (noMemory)
            *noMemory = true;
        return false;
    }
    const size_t rowSamples = size_t(width) * 3;
    const int n = p->taskCount();
    std::atomic<bool> ok {true};
    runTasks(n, [&](int i) {
        const range_t rows = taskRange(height, n, i);
        for (int64_t y = rows.first; y < rows.end && ok; ++y) {
            if (!p->doTransform(processingProject::TRANSFORM_TO_SRGB_16, rgb + size_t(y) * rowSamples,
                                out.get() + size_t(y) * rowSamples, uint32_t(width)))
                ok = false;
        }
    });
    if (!ok)
        out.reset();
    return ok;
}

void saveResultWorker::doSaveResult()
{
    saved = false;
    writeFailed = false;
    failure.clear();
    failureError = 0;
    debugLog("Preparing to save...\n");
    const int width = project->width;
    const int height = project->height;
    if (!saveJob.toneMapFirst) {
        debugLog("Photo was post processed, no need to tone map whole image.\n");
    } else {
        debugLog("Tone mapping entire photo...\n");
        // A layer without its tables is not rendered at all: said as such,
        // not as a failure to write.
        for (int k = 0; k < LAYER_COUNT; ++k) {
            const bool used = project->layerExists[k] && project->layerEnabled[k] && (k == 0 || project->layersOn);
            if (used && !project->layerSettings[k].precalculated) {
                failure = tr("The tone mapping settings of layer %1 are not prepared, so the picture could not "
                             "be tone mapped.")
                              .arg(k);
                debugLog("Saving failed: %s (%s)\n", qPrintable(saveJob.fileName), "settings not prepared");
                return;
            }
        }
        // An interrupted or failed tone mapping leaves a partly rendered
        // image, which is never written.
        if (!project->doToneMappingFull()) {
            failure = tr("The tone mapping did not finish.");
            debugLog("Saving failed: %s (%s)\n", qPrintable(saveJob.fileName), "tone mapping incomplete");
            return;
        }
    }

    {
        QMutexLocker locker(&toneMappingMutex);
        const uint16_t *rgb = static_cast<const uint16_t *>(project->outputImage.levelCount > 0
                                                                ? project->outputImage.levels[0].data
                                                                : nullptr);
        if (!rgb || width <= 0 || height <= 0) {
            failure = tr("There is no result to save.");
        } else {
            std::unique_ptr<uint16_t[]> converted;
            if (saveJob.convertToSrgb) {
                debugLog("Converting to sRGB...\n");
                bool noMemory = false;
                if (convertToSrgbCopy(project, rgb, width, height, converted, &noMemory))
                    rgb = converted.get();
                else if (noMemory)
                    failure = jobResult_t::notEnoughMemory().message;
                else
                    failure = tr("The conversion to sRGB failed.");
            }
            if (failure.isEmpty()) {
                if (saveJob.options.resize)
                    debugLog("Resizing JPEG (%d x %d)...\n", saveJob.options.resizeWidth,
                             saveJob.options.resizeHeight);
                // A read-only leftover "~" file of an earlier save is ours to replace.
                QString reason;
                resultSaveOptions_t options = saveJob.options;
                options.taskCount = project->taskCount();
                options.runParallel = [](int n, const std::function<void(int)> &task) { runTasks(n, task); };
                saved = writeResultImage(temporaryName(), width, height, rgb, options, true, &reason,
                                         &failureError);
                if (!saved && failureError == ENOMEM) {
                    // No image came about: nothing to blame on the file.
                    failure = jobResult_t::notEnoughMemory().message;
                    failureError = 0;
                } else if (!saved) {
                    failure = reason;
                    writeFailed = true;
                }
                testPauseAt("save");
            }
        }
    }
}
