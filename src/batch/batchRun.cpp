// The batch run loop.

#include "batch/batchRun.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/userFolders.h"
#include "app/utils.h"
#include "batch/taskCreation.h"
#include "batch/taskNames.h"
#include "platform/keepAwake.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace {

const char *const LOG_HEADING = "#9090d0";
const char *const LOG_INFO = "#c0c0c0";
const char *const LOG_WARNING = "#b0b060";
const char *const LOG_SUCCESS = "#60a060";
const char *const LOG_ERROR = "#b06060";

const char *const LOG_SEPARATOR = "- - - - - - - - - - - - - - - - - - - - - - - - -<br>";

QString line(const char *colour, const QString &html)
{
    return QStringLiteral("<font color=%1>%2</font>").arg(QLatin1String(colour), html);
}

// The series of a task: its presets, or the built-in default when it names none.
QStringList presetSeriesOf(const batchTaskItemSettings_t &s)
{
    return s.PresetSeries.isEmpty() ? QStringList{QString::fromLatin1(BATCH_FALLBACK_PRESET)} : s.PresetSeries;
}

QString cannotWriteTo(const QString &folder)
{
    return batchRun::tr("Cannot write to the output folder: %1").arg(QDir::toNativeSeparators(folder));
}

bool projectOnlyOrUntoneMapped(int formatCode)
{
    return formatCode == BATCH_FORMAT_PROJECT || formatCode == BATCH_FORMAT_PROJECT_HDR ||
           formatCode == BATCH_FORMAT_NO_TONE_MAPPING;
}

} // namespace

batchRun::batchRun(batchRunHost &host, QObject *parent) : QObject(parent), host(host) {}

QString batchRun::formatTime(qint64 ms)
{
    if (ms < 0)
        ms = 0;
    const qint64 hours = ms / 3600000;
    const qint64 minutes = (ms / 60000) % 60;
    const qint64 seconds = ms / 1000 - (ms / 60000) * 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

QString batchRun::presetPath(const QString &name)
{
    return batchPresetPath(name, userPresetFolder(), builtInPresetFolder());
}

bool batchRun::isRunPhoto(const QString &path) const
{
    if (runPhotos.isEmpty())
        return false;
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return !canonical.isEmpty() && runPhotos.contains(canonical);
}

bool batchRun::namePassedOver(const batchRunTask_t &task, const QString &outputFolder, int formatCode,
                              bool overwrite, const QString &nameSuffix, bool pair) const
{
    // The names the save takes together: the picture and the project (see
    // windowBatch::processBatchTask); the first counter free for both wins.
    if (formatCode == BATCH_FORMAT_NO_TONE_MAPPING) {
        // The merged HDR image is all such a run writes. A file under its
        // name is the task's result (the skip test takes it); a folder makes
        // the save take the next name, or fails it under "Overwrite".
        if (overwrite)
            return false;
        for (const char *ext : {".exr", ".hdr", ".hdr.tif"}) {
            const QString path = taskOutputPath(outputFolder, task.name, nameSuffix + QLatin1String(ext));
            if (QFileInfo(path).isDir() && !host.writtenThisRun(path))
                return true;
        }
        return false;
    }
    const QString picture = QString::fromLatin1(batchPictureExtension(formatCode));
    const QStringList extensions{picture, QStringLiteral(".lmpx")};
    const QStringList names = pair ? taskOutputPaths(outputFolder, task.name, nameSuffix, extensions)
                                   : QStringList{taskOutputPath(outputFolder, task.name, nameSuffix + extensions[0]),
                                                 taskOutputPath(outputFolder, task.name, nameSuffix + extensions[1])};
    for (const QString &path : names) {
        const QFileInfo fi(path);
        // What this run wrote there belongs to an earlier task of the name,
        // which sameNameBefore counts already.
        if (!fi.exists() || host.writtenThisRun(path))
            continue;
        if (isRunPhoto(path))
            return true;
        // Under "Overwrite existing files" a folder fails the save instead.
        if (fi.isDir())
            return !overwrite;
        // A picture there is the task's result (the skip test takes it); a
        // project is written over only when it is this program's.
        if (!overwrite || (path.endsWith(QLatin1String(".lmpx")) && !isResultOfThisProgram(path, nullptr)))
            return true;
    }
    return false;
}

QString batchRun::existingResult(const batchRunTask_t &task, const QString &outputFolder, int formatCode,
                                 bool overwrite, int sameNameBefore, QStringList *resultFiles) const
{
    // The plain names count for every task: a TIFF result is found even when
    // the run writes JPEG. What an earlier task of this run wrote, or was
    // skipped for, is no reason to skip: two tasks of one name (two cards of
    // one camera) both get their result. The save gives the second of them
    // the name with "_1" (the third "_2"...), which is where an earlier
    // run's result of that task is. A run that writes no picture looks for
    // what it does write: the project, or the merged HDR image ("Save HDR")
    // of a run without tone mapping. Those alone are no picture of a run
    // that makes one: a task whose save failed after its project or its HDR
    // image was written runs again.
    const auto isResult = [this](const QString &path) {
        return fileExists(path) && !host.writtenThisRun(path) && !isRunPhoto(path);
    };
    const bool pairs = formatCode == BATCH_FORMAT_JPEG_PROJECT || formatCode == BATCH_FORMAT_TIFF_PROJECT;
    const bool projectOnly = formatCode == BATCH_FORMAT_PROJECT || formatCode == BATCH_FORMAT_PROJECT_HDR;
    // Every picture format is looked for: a PNG run finds its own results.
    QStringList plain{QStringLiteral(".jpg"), QStringLiteral(".tif"), QStringLiteral(".png")};
    if (projectOnly)
        plain << QStringLiteral(".lmpx");
    else if (formatCode == BATCH_FORMAT_NO_TONE_MAPPING)
        plain << QStringLiteral(".exr") << QStringLiteral(".hdr") << QStringLiteral(".hdr.tif");
    // A name the save passed over for a file that is no result (a project
    // the photographer saved by hand under the task's name, one whose
    // picture could not be written, a folder) holds no result of the
    // earlier run either: its result is under the next name, which is
    // looked at too. Without that, every run made the task again.
    const bool series = task.settings.UsePreset == BATCH_TM_PRESET_SERIES;
    int last = sameNameBefore;
    for (int c = 0; c <= last; ++c) {
        for (const QString &ext : plain) {
            QString path = taskOutputPath(outputFolder, task.name, taskNameCounter(c) + ext);
            // A task named like one of its photos ("%0" names a result after
            // the middle photo): the photo is no result. The save never
            // replaces a photo of the run and takes "_1" instead, which is
            // where an earlier run's result is.
            const bool photoName = c == 0 && isRunPhoto(path);
            if (photoName)
                path = taskOutputPath(outputFolder, task.name, QStringLiteral("_1") + ext);
            // A folder under the name is no result (the save takes the next name).
            if (isResult(path)) {
                if (resultFiles) {
                    *resultFiles = resultNames(task, outputFolder, taskNameCounter(c));
                    if (photoName)
                        *resultFiles += resultNames(task, outputFolder, QStringLiteral("_1"));
                }
                return path;
            }
        }
        if (!series && namePassedOver(task, outputFolder, formatCode, overwrite, taskNameCounter(c), pairs))
            ++last;
    }
    if (!series)
        return QString();
    // Each preset of a series names its picture on its own: a name passed
    // over for one preset moves that preset's picture alone, and the others
    // keep theirs. So each preset's picture is looked for along its own
    // names. A project counts only for a run that writes nothing else (its
    // first preset's): the one a picture was to follow, or the
    // photographer's, is no picture.
    QString found;
    const QStringList entries = presetSeriesOf(task.settings);
    for (int i = 0; i < entries.size(); ++i) {
        const QString entry = "-" + presetResultSuffix(entries[i]);
        int lastOfEntry = sameNameBefore;
        for (int c = 0; c <= lastOfEntry; ++c) {
            QString path;
            for (const char *ext : {".jpg", ".tif", ".png", ".lmpx"}) {
                if (!projectOnly && QLatin1String(ext) == QLatin1String(".lmpx"))
                    continue;
                QStringList names{
                    taskOutputPath(outputFolder, task.name, taskNameCounter(c) + entry + QLatin1String(ext))};
                // A picture saved with its project has the project's name,
                // which a long preset name may leave a character shorter.
                if (pairs)
                    names << taskOutputPaths(outputFolder, task.name, taskNameCounter(c) + entry,
                                             {QLatin1String(ext), QStringLiteral(".lmpx")})[0];
                for (const QString &name : names)
                    if (path.isEmpty() && isResult(name))
                        path = name;
            }
            if (!path.isEmpty()) {
                if (found.isEmpty())
                    found = path;
                // The skipped result is every preset's picture found, each
                // under its own name.
                if (resultFiles)
                    *resultFiles += seriesResultNames(task, outputFolder, taskNameCounter(c), entries[i]);
                break;
            }
            if (namePassedOver(task, outputFolder, formatCode, overwrite, taskNameCounter(c) + entry, pairs && i == 0))
                ++lastOfEntry;
        }
    }
    return found;
}

QStringList batchRun::seriesResultNames(const batchRunTask_t &task, const QString &outputFolder,
                                        const QString &counter, const QString &entry) const
{
    QStringList names;
    const QString suffix = counter + "-" + presetResultSuffix(entry);
    for (const char *ext : {".jpg", ".tif", ".png", ".lmpx"})
        names << taskOutputPath(outputFolder, task.name, suffix + QLatin1String(ext))
              << taskOutputPaths(outputFolder, task.name, suffix, {QLatin1String(ext), QStringLiteral(".lmpx")});
    for (const char *ext : {".exr", ".hdr", ".hdr.tif"})
        names << taskOutputPath(outputFolder, task.name, counter + QLatin1String(ext));
    return names;
}

QStringList batchRun::resultNames(const batchRunTask_t &task, const QString &outputFolder,
                                  const QString &counter) const
{
    QStringList names;
    for (const char *ext : {".jpg", ".tif", ".png", ".lmpx", ".exr", ".hdr", ".hdr.tif"})
        names << taskOutputPath(outputFolder, task.name, counter + QLatin1String(ext));
    if (task.settings.UsePreset == BATCH_TM_PRESET_SERIES)
        for (const QString &entry : presetSeriesOf(task.settings))
            names << seriesResultNames(task, outputFolder, counter, entry);
    return names;
}

QStringList batchRun::hdrImagesOfName(const batchRunTask_t &task, const QString &outputFolder) const
{
    // A name's results run along the counters without a gap (each save takes
    // the first free one); a counter with nothing of the name ends them.
    const int maxCounter = 10000;
    QStringList images;
    for (int c = 0; c < maxCounter; ++c) {
        const QString counter = taskNameCounter(c);
        bool any = false;
        for (const QString &path : resultNames(task, outputFolder, counter)) {
            if (!QFileInfo::exists(path))
                continue;
            any = true;
            for (const char *ext : {".exr", ".hdr", ".hdr.tif"})
                if (path == taskOutputPath(outputFolder, task.name, counter + QLatin1String(ext)) &&
                    !images.contains(path))
                    images << path;
        }
        if (!any)
            break;
    }
    return images;
}

void batchRun::loadTaskSettings(const QString &path, bool forceDisableAutoClip)
{
    emit logLine(line(LOG_INFO, htmlText(tr("Loading settings") + ": " + QDir::toNativeSeparators(path))));
    QString why;
    if (host.loadSettingsFile(path, forceDisableAutoClip, &why))
        return;
    debugLog("batchRun: settings '%s' not loaded: %s\n", path.toLocal8Bit().constData(),
             why.toLocal8Bit().constData());
    loadDefaultSettings(forceDisableAutoClip);
}

void batchRun::loadPresetSettings(const QString &name, bool forceDisableAutoClip)
{
    const QString path = presetPath(name);
    if (!path.isEmpty()) {
        loadTaskSettings(path, forceDisableAutoClip);
        return;
    }
    // A preset removed since the task was made cannot be loaded, as a
    // settings file that fails: the default file is used and the log says
    // so. Loading nothing kept the settings of the series' previous preset,
    // saved under this one's name.
    emit logLine(line(LOG_INFO, htmlText(tr("Loading settings") + ": " + name)));
    debugLog("batchRun: preset '%s' not found\n", name.toLocal8Bit().constData());
    loadDefaultSettings(forceDisableAutoClip);
}

void batchRun::loadDefaultSettings(bool forceDisableAutoClip)
{
    QString why;
    QString fallback = optionsInstance ? optionsInstance->misc.defaultToneMappingSettings : QString();
    if (!fileExists(fallback)) {
        fallback = builtInPresetFolder() + "/default.lmsx";
        if (optionsInstance)
            optionsInstance->misc.defaultToneMappingSettings = fallback;
    }
    emit logLine(line(LOG_ERROR, tr("Failed to load tone mapping settings file, using defaults...")));
    why.clear();
    if (!host.loadSettingsFile(fallback, forceDisableAutoClip, &why))
        emit logLine(line(LOG_ERROR, why.isEmpty() ? htmlText(QDir::toNativeSeparators(fallback))
                                                   : htmlText(why)));
}

bool batchRun::stepFailed(const QString &message)
{
    if (!message.isEmpty())
        emit logLine(line(LOG_ERROR, htmlText(message)));
    emit logLine(line(LOG_ERROR, tr("Task ended with error")));
    return false;
}

batchRun::taskEnd_t batchRun::runOneTask(const batchRunTask_t &task, const batchRunOptions_t &options)
{
    QString message;
    if (task.files.isEmpty())
        return stepFailed(tr("The task has no photos.")), taskFailed;
    // Without tone mapping the merged HDR image is the only file written: a
    // task that does not save it would merge its photos and leave nothing.
    // (Only "True HDR" saves it; the box stays set, hidden, under the others.)
    if (options.formatCode == BATCH_FORMAT_NO_TONE_MAPPING) {
        const QString nothing = tr("Nothing would be saved: with \"No tone mapping\" the merged HDR image is the only "
                                   "result");
        if (!task.settings.SaveHDR)
            return stepFailed(nothing + tr(", and \"Save output HDR to file\" is off for this task.")), taskFailed;
        if (task.settings.HdrMethod != BATCH_HDR_METHOD_TRUE_HDR)
            return stepFailed(nothing + tr(", and only the method \"True HDR\" saves it.")), taskFailed;
    }
    // The program is ending: nothing of the task starts.
    if (endRequested)
        return stepFailed(QString()), taskFailed;
    if (!host.addImages(task.files, &message))
        return stepFailed(message), taskFailed;
    // Loading goes on by itself to the HDR image and its preparation.
    message.clear();
    if (!host.waitForStep(&message))
        return stepFailed(message), taskFailed;
    // The program is ending: the merged image goes no further.
    if (endRequested)
        return stepFailed(QString()), taskFailed;

    const batchTaskItemSettings_t &s = task.settings;
    bool exifLost = false;
    auto saveStep = [&](const QString &suffix, bool first) {
        // The program is ending: no further save starts (a series stops).
        if (endRequested)
            return stepFailed(QString());
        QString why;
        if (!host.processBatchTask(suffix, first, &why))
            return stepFailed(why);
        // Without tone mapping nothing is left to wait for.
        if (options.formatCode == BATCH_FORMAT_NO_TONE_MAPPING)
            return true;
        why.clear();
        if (!host.waitForStep(&why))
            return stepFailed(why);
        exifLost = exifLost || host.stepLostExif();
        return true;
    };
    auto ended = [&](bool ok) {
        return !ok ? taskFailed : exifLost ? taskCompletedWithoutExif : taskCompleted;
    };
    switch (s.UsePreset) {
    case BATCH_TM_PRESET:
        loadPresetSettings(s.PresetName, s.ForceDisableAutoClip);
        return ended(saveStep(QString(), true));
    case BATCH_TM_SETTINGS_FILE:
        loadTaskSettings(s.SettingsFn, s.ForceDisableAutoClip);
        return ended(saveStep(QString(), true));
    case BATCH_TM_PRESET_SERIES: {
        const QStringList series = presetSeriesOf(s);
        for (int i = 0; i < series.size(); ++i) {
            // Project-only and untone-mapped results are made once.
            if (i > 0 && projectOnlyOrUntoneMapped(options.formatCode))
                break;
            loadPresetSettings(series[i], s.ForceDisableAutoClip);
            if (!saveStep("-" + presetResultSuffix(series[i]), i == 0))
                return taskFailed;
        }
        return ended(true);
    }
    default:
        // Nothing was tone-mapped or saved: that is no success.
        stepFailed(tr("Unknown tone mapping choice (%1): nothing was saved.").arg(int(s.UsePreset)));
        return taskFailed;
    }
}

batchRun::summary_t batchRun::run(const QVector<batchRunTask_t> &tasks, const batchRunOptions_t &runOptions)
{
    summary_t summary;
    if (running)
        return summary;
    if (!runOptions.outputToInputFolder && !dirExists(runOptions.outputFolder)) {
        emit logLine(line(LOG_ERROR, tr("The user-defined output folder does not exist!")));
        return summary;
    }
    batchRunOptions_t options = runOptions;
    options.photos.clear();
    for (const batchRunTask_t &t : tasks)
        options.photos += t.files;
    runPhotos.clear();
    for (const QString &photo : options.photos) {
        const QString canonical = QFileInfo(photo).canonicalFilePath();
        if (!canonical.isEmpty())
            runPhotos.insert(canonical);
    }
    // A folder no result can be written to is found now, not at each
    // task's save after its merge and tone mapping.
    if (!options.outputToInputFolder && !isDirWritable(options.outputFolder)) {
        emit logLine(line(LOG_ERROR, htmlText(cannotWriteTo(options.outputFolder))));
        return summary;
    }
    const int count = int(tasks.size());
    QStringList folders;
    for (const batchRunTask_t &task : tasks)
        folders << (options.outputToInputFolder && !task.files.isEmpty() ? completeDirPath(task.files.first())
                                                                          : options.outputFolder);
    // The earlier tasks of the run whose results take the same name.
    QVector<int> sameNameBefore(count, 0);
    {
        QHash<QString, int> seen;
        for (int i = 0; i < count; ++i)
            sameNameBefore[i] = seen[taskOutputPath(QDir::cleanPath(folders[i]), tasks[i].name, QString())]++;
    }
    // Looked at just before each task: a folder that went away, read-only
    // or full during the run fails its tasks before their merge, not at
    // their save. A photo folder that is gone is left to the task's photo
    // check, which names the missing photos.
    const auto writable = [&options](const QString &folder) {
        if (!dirExists(folder))
            return options.outputToInputFolder;
        return isDirWritable(folder);
    };
    running = true;
    stopRequested = false;
    endRequested = false;
    QElapsedTimer clock;
    clock.start();
    const bool awake = keepSystemAwake(true);
    debugLog("batchRun: keep awake %s\n", awake ? "held" : "not available");
    host.beginRun(options);

    for (int n = 1; n <= count; ++n) {
        const batchRunTask_t &task = tasks[n - 1];
        const qint64 startTime = clock.elapsed();
        emit logLine(QStringLiteral("<b><font color=%1>%2</font></b>")
                         .arg(QLatin1String(LOG_HEADING),
                              htmlText(tr("New task") +
                                       QStringLiteral(" #%1/%2: %3").arg(n).arg(count).arg(task.name))));
        emit progressChanged(n, count);

        const QString &folder = folders[n - 1];
        host.startTask(task, folder);

        QStringList resultFiles;
        const QString existing =
            options.skipExisting
                ? existingResult(task, folder, options.formatCode, options.overwriteExisting, sameNameBefore[n - 1],
                                 &resultFiles)
                : QString();
        if (!existing.isEmpty()) {
            host.resultKept(existing);
            // The other files of the skipped task's result stay its own too:
            // its project, its merged HDR image ("Save HDR"), the other
            // pictures of its series. A later task of the name takes the
            // next free names instead of writing over them. Which HDR image
            // of the name is the task's cannot be told (it was named apart
            // from its picture): each of them stays. A run without tone
            // mapping has the HDR image for its result and finds it as it
            // finds a picture.
            if (options.formatCode != BATCH_FORMAT_NO_TONE_MAPPING)
                resultFiles += hdrImagesOfName(task, folder);
            for (const QString &path : resultFiles)
                if (fileExists(path) && !isRunPhoto(path) && !host.writtenThisRun(path))
                    host.resultKept(path);
            emit logLine(line(LOG_WARNING, htmlText(tr("Skipping task, \"%1\" already exists...")
                                                        .arg(QDir::toNativeSeparators(existing)))));
            ++summary.skipped;
        } else if (!writable(folder)) {
            stepFailed(cannotWriteTo(folder));
            ++summary.failed;
        } else {
            const taskEnd_t end = runOneTask(task, options);
            debugLog("time.elapsed()=%d\n", int(clock.elapsed()));
            debugLog("startTime=%d\n", int(startTime));
            const QString duration = " &nbsp; &nbsp; &nbsp; T = " + formatTime(clock.elapsed() - startTime);
            if (end == taskCompleted || end == taskCompletedWithoutExif)
                host.keepTaskFiles();
            if (end == taskCompleted) {
                ++summary.completed;
                emit logLine(line(LOG_SUCCESS, tr("Task completed successfully") + duration));
            } else if (end == taskCompletedWithoutExif) {
                // Written, but not as asked: it is counted apart.
                ++summary.completedWithoutExif;
                emit logLine(line(LOG_WARNING, tr("Task completed without the photos' EXIF data") + duration));
            } else {
                host.discardTaskFiles();
                ++summary.failed;
            }
        }
        emit taskEnded(n, count);
        // The stop is looked at between tasks only: the task that ran has
        // finished and its files are complete.
        if (stopRequested) {
            summary.stopped = true;
            emit logLine(line(LOG_INFO, tr("Batch job stopped by the user.")));
            emit logLine(line(LOG_INFO, LOG_SEPARATOR));
            break;
        }
        emit logLine(line(LOG_INFO, LOG_SEPARATOR));
    }

    if (!summary.stopped)
        emit logLine(line(LOG_SUCCESS, "<h1>" + tr("Done!") + "</h1>"));
    const QString withoutExif =
        summary.completedWithoutExif
            ? tr("%1 completed without EXIF").arg(summary.completedWithoutExif) + QStringLiteral(", ")
            : QString();
    emit logLine(line(summary.failed ? LOG_ERROR : summary.completedWithoutExif ? LOG_WARNING : LOG_INFO,
                      tr("%1 completed, %2%3 failed, %4 skipped")
                          .arg(summary.completed)
                          .arg(withoutExif)
                          .arg(summary.failed)
                          .arg(summary.skipped)));
    emit logLine(line(LOG_INFO, "T = " + QStringLiteral(" %1 ").arg(formatTime(clock.elapsed())) + "<br>"));
    host.endRun();
    keepSystemAwake(false);
    running = false;
    // A run stopped with Break has its person at the machine: it stays on.
    if (options.shutdownWhenDone && summary.stopped)
        emit logLine(line(LOG_INFO, tr("The computer is not shut down: the run was stopped.")));
    else if (options.shutdownWhenDone && !shutdownWindows())
        emit logLine(line(LOG_ERROR, tr("Failed to shutdown the system")));
    debugLog("Batch completed\n");
    return summary;
}
