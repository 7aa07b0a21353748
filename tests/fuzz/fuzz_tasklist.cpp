// Fuzz target: the batch task-list reader. Whatever the input, a refused file
// keeps nothing and names its reason; every task it accepts has 1 to 100
// photos, a name that is a plain file name, settings inside the ranges of the
// option controls and only plain preset names; and the accepted list, written
// out and read back, comes back the same.
#include "batch/taskListFile.h"
#include "batch/taskNames.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
void checkAt(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}
#define check(condition) checkAt((condition), #condition)

// Every path exists (so the tasks load and the checks below see them) and a
// preset exists when its name has an even length (so both branches run).
taskListLookup_t lookup()
{
    taskListLookup_t l;
    l.fileExists = [](const QString &p) { return !p.isEmpty(); };
    l.folderExists = [](const QString &p) { return !p.isEmpty(); };
    l.presetExists = [](const QString &name) { return name.size() % 2 == 0; };
    return l;
}

void checkList(const taskListLoad_t &load)
{
    const batchListOptions_t &o = load.list.options;
    check(o.rawColorSpace >= 0 && o.rawColorSpace <= 3 && o.rawWhiteBalance >= 0 && o.rawWhiteBalance <= 1);
    check(o.hdrColorSpace >= 0 && o.hdrColorSpace <= 4 && (o.savePolicy == 0 || o.savePolicy == 1));
    check(o.rawNoiseFilteringWavelet >= 1 && o.rawNoiseFilteringWavelet <= 20);
    check(o.rawNoiseFilteringMedian >= 1 && o.rawNoiseFilteringMedian <= 5);
    check(o.rawBrightness >= 0.1 && o.rawBrightness <= 10 && o.rawContrast >= 0.8 && o.rawContrast <= 2);
    check(load.list.tasks.size() + load.notLoadedTasks.size() == load.taskElements);
    check(load.taskElements <= BATCH_LIST_MAX_TASKS);
    check(load.photosNotFoundTasks.size() + load.tooManyPhotosTasks.size() + load.noPhotosTasks.size()
          == load.notLoadedTasks.size());
    for (const batchListTask_t &t : load.list.tasks) {
        check(!t.files.isEmpty() && t.files.size() <= BATCH_MAX_FILES_PER_TASK);
        check(sanitizeTaskName(t.name) == t.name);
        const batchTaskItemSettings_t &s = t.settings;
        check(s.HdrMethod >= 0 && s.HdrMethod <= BATCH_HDR_METHOD_MAX);
        check(s.TrueHDRselectivity >= 0 && s.TrueHDRselectivity <= BATCH_SELECTIVITY_MAX);
        check(s.ManualEVoption >= 0 && s.ManualEVoption <= BATCH_MANUAL_EV_MAX);
        check(s.SmartMergeStrength >= 0 && s.SmartMergeStrength <= BATCH_SMART_MERGE_MAX);
        check(s.DeghostStrength >= 0 && s.DeghostStrength <= BATCH_DEGHOST_STRENGTH_MAX);
        check(s.DeghostSmoothness >= BATCH_DEGHOST_SMOOTHNESS_MIN && s.DeghostSmoothness <= BATCH_DEGHOST_SMOOTHNESS_MAX);
        check(s.DeghostBase >= 0 && s.DeghostBase <= BATCH_DEGHOST_BASE_MAX);
        check(s.DenoiseStrength >= BATCH_DENOISE_MIN && s.DenoiseStrength <= BATCH_DENOISE_MAX);
        check(s.DenoiseSoftness >= BATCH_DENOISE_MIN && s.DenoiseSoftness <= BATCH_DENOISE_MAX);
        check(s.UsePreset <= BATCH_TM_PRESET_SERIES);
        check(s.PresetName.isEmpty() || isValidPresetName(s.PresetName));
        for (const QString &p : s.PresetSeries)
            check(isValidPresetName(p));
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(std::min<size_t>(size, 1 << 22)));
    const taskListLoad_t first = readTaskList(bytes, QStringLiteral("/lists/fuzz.lmtx"), lookup());
    if (first.status != TASK_LIST_LOADED) {
        // A refused file keeps nothing and says why.
        check(first.list.tasks.isEmpty() && !first.error.isEmpty() && !first.reason.isEmpty());
        return 0;
    }
    checkList(first);
    const taskListLoad_t again = readTaskList(taskListToXml(first.list), QStringLiteral("/lists/fuzz.lmtx"), lookup());
    check(again.status == TASK_LIST_LOADED);
    checkList(again);
    check(again.list.options == first.list.options);
    check(again.list.tasks.size() == first.list.tasks.size());
    for (int i = 0; i < first.list.tasks.size(); ++i) {
        const batchListTask_t &a = first.list.tasks[i], &b = again.list.tasks[i];
        check(a.name == b.name && a.files == b.files && a.settings == b.settings);
    }
    return 0;
}
