#ifndef BATCHRUN_H
#define BATCHRUN_H

// The unattended batch run: the tasks one after the other, each through a
// host that does the real work (the main window in the program, a fake in
// tests). The run itself does no image work; it decides what to do, skips
// tasks whose results exist, waits for each step, logs what really happened
// and counts it. Everything runs on the GUI thread; the waits are the host's.

#include "batch/batchTaskSettings.h"
#include "project/batchFormats.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>
#include <atomic>
#include <functional>

// The run-wide choices of the Options tab, fixed when the run starts.
struct batchRunOptions_t {
    int formatCode = BATCH_FORMAT_JPEG; // a batchFormat_t
    int tiffCompression = 0;   // index
    int tiffBitDepth = 1;      // 1 = 8 bits, 2 = 16 bits
    int jpegQuality = 100;
    int resizeLongEdge = 0;
    bool resize = false;
    bool convertToSrgb = true; // these four come from the JPEG options for codes 0 and 10, else from the TIFF ones
    bool transferExif = true;
    bool transferExifGps = true;
    int dpi = 300;
    int rawColorSpace = 1;     // index + 1
    int rawWhiteBalance = 0;
    bool rawNoiseFiltering = false;
    int rawWaveletDenoise = 0;
    int rawMedianFilter = 0;
    bool rawOtherOptions = false;
    bool rawRecoverHighlights = false;
    bool rawAutoBrightness = false;
    double rawBrightness = 1.0; // kept as typed: 0.8 stays 0.8
    double rawContrast = 1.0;
    int hdrColorSpace = 0;
    bool outputToInputFolder = true; // "Directory of the input photos", else outputFolder
    QString outputFolder;
    bool skipExisting = false;       // "Skip task if target file already exists"
    bool overwriteExisting = false;  // "Overwrite existing files" (results of this program only); else a free name
    bool shutdownWhenDone = false;
    bool rotateAutomatically = true; // "Rotate automatically" of the import options
    // Every photo of the run's tasks, filled by the run: no file the run
    // writes may replace one of them.
    QStringList photos;
};

// One task as the run sees it: a copy, so editing the list cannot change a
// running task.
struct batchRunTask_t {
    int id = -1;
    QString name;                    // already safe as a file name
    QStringList files;
    batchTaskItemSettings_t settings;
};

// What the run needs done. Every call returns whether the step could start
// or succeeded; `message` says why not, for the log.
class batchRunHost
{
public:
    virtual ~batchRunHost() = default;
    // Batch mode on and the run-wide options into the project.
    virtual void beginRun(const batchRunOptions_t &options) = 0;
    // Back to an empty project, batch mode off.
    virtual void endRun() = 0;
    // A new empty project for the task; its results go to outputFolder.
    virtual void startTask(const batchRunTask_t &task, const QString &outputFolder) = 0;
    // Starts loading the task's photos (which goes on to the HDR image).
    virtual bool addImages(const QStringList &files, QString *message) = 0;
    // Tone-mapping settings of the first layer from a settings file (an
    // empty path loads nothing); forceDisableAutoClip then turns the
    // automatic histogram clipping off.
    virtual bool loadSettingsFile(const QString &path, bool forceDisableAutoClip, QString *message) = 0;
    // Starts tone mapping and saving under the task's name plus the suffix.
    virtual bool processBatchTask(const QString &nameSuffix, bool firstOfTask, QString *message) = 0;
    // Waits for the step in flight to end (never misses an end that came
    // before the wait); true when it succeeded.
    virtual bool waitForStep(QString *message) = 0;
    // The save step that ended last wrote its result without the EXIF data
    // that was asked for (the reason is in the log).
    virtual bool stepLostExif() const { return false; }
    // path is a file of this run: written by an earlier task, or the result
    // an earlier task was skipped for (resultKept). It is no reason to skip
    // a task, which only results of earlier runs are.
    virtual bool writtenThisRun(const QString &path) const
    {
        Q_UNUSED(path);
        return false;
    }
    // A task was skipped for its result, of which path is a file (the one
    // it was skipped for, or another of the same result: its project, its
    // HDR image): that file stands for the task's result in this run. No
    // later task writes over it, whatever the file policy, and it is no
    // reason to skip another task.
    virtual void resultKept(const QString &path) { Q_UNUSED(path); }
    // The task has failed: the files it wrote before the failure are no
    // result of it (a project whose picture could not be written, the
    // pictures of a series short of a preset's, a merged HDR image without
    // its picture). They go, so that a run over the folder again finds no
    // part of the task to skip it for and makes all of it under the names a
    // first run would have given it.
    //
    // The earlier files its results replaced ("Overwrite existing files":
    // an earlier run's picture, project or HDR image under the same name)
    // come back as they were, so that the folder is as it was before the
    // task: never a new project beside the old picture, which a run with
    // skip would take for the task's result.
    virtual void discardTaskFiles() {}
    // The task has completed: the earlier files its results replaced, kept
    // until now for discardTaskFiles, are let go.
    virtual void keepTaskFiles() {}
    // Where the host's own lines go during a run (the window's messages
    // while a task runs: why photos did not load, which EVs were used), as
    // coloured HTML on the GUI thread; an empty sink stops them.
    using logSink_t = std::function<void(const QString &html)>;
    virtual void setLogSink(logSink_t sink) { Q_UNUSED(sink); }
};

class batchRun : public QObject
{
    Q_OBJECT

public:
    struct summary_t {
        int completed = 0;
        int completedWithoutExif = 0; // written, but without the EXIF data asked for
        int failed = 0;
        int skipped = 0;
        bool stopped = false;
    };

    explicit batchRun(batchRunHost &host, QObject *parent = nullptr);

    // Runs the tasks in order and returns what happened. Blocks, with the
    // host's nested waits keeping the window alive.
    summary_t run(const QVector<batchRunTask_t> &tasks, const batchRunOptions_t &options);

    // Asks the run to stop once the current task has finished.
    void requestStop() { stopRequested = true; }
    // Asks the run to end with the step in flight (the program is ending):
    // no further step of the task and no further task is started.
    void requestEnd()
    {
        endRequested = true;
        stopRequested = true;
    }
    bool isRunning() const { return running; }

    // The preset file of a preset name ("name *" is a built-in preset); empty
    // when there is none.
    static QString presetPath(const QString &name);
    // A duration in milliseconds as "hh:mm:ss" (hours not wrapped).
    static QString formatTime(qint64 ms);

signals:
    // One coloured HTML line for the Log tab.
    void logLine(const QString &html);
    // n of count tasks started (n from 1).
    void progressChanged(int n, int count);
    // Task n of count has ended (done, failed or skipped).
    void taskEnded(int n, int count);

private:
    enum taskEnd_t { taskFailed, taskCompleted, taskCompletedWithoutExif };
    // The steps of one task after its skip test (the reason of a failure is
    // logged).
    taskEnd_t runOneTask(const batchRunTask_t &task, const batchRunOptions_t &options);
    // A result of the task that is there already ("" when none), for a run
    // of the given batchFormat_t. sameNameBefore counts the earlier tasks of
    // the run with the task's name and output folder. resultFiles (may be
    // null) gets the names the found result's files may have.
    QString existingResult(const batchRunTask_t &task, const QString &outputFolder, int formatCode, bool overwrite,
                           int sameNameBefore, QStringList *resultFiles = nullptr) const;
    // Whether the save of the task's picture passes over the name (the task's
    // name + nameSuffix: a counter "", "_1"... and a series preset's
    // "-name") for something there that is no result of the task: a project
    // under the name that it may not write over, a folder, a photo. pair:
    // the picture is saved with its project, under one name.
    bool namePassedOver(const batchRunTask_t &task, const QString &outputFolder, int formatCode, bool overwrite,
                        const QString &nameSuffix, bool pair) const;
    // Every name a file of the task's result may have under a name counter:
    // its pictures, its project, its merged HDR image, its series' pictures.
    QStringList resultNames(const batchRunTask_t &task, const QString &outputFolder, const QString &counter) const;
    // The merged HDR images under the task's name, along the counters while
    // anything of the name is there. An HDR image takes its name on its own,
    // before the picture and the project take theirs, so it need not be
    // beside them: the first name can be free for it and taken for them.
    QStringList hdrImagesOfName(const batchRunTask_t &task, const QString &outputFolder) const;
    // The names of one series preset's files under a name counter, and the
    // merged HDR image's.
    QStringList seriesResultNames(const batchRunTask_t &task, const QString &outputFolder, const QString &counter,
                                  const QString &entry) const;
    // Whether path names one of the run's photos (links resolved).
    bool isRunPhoto(const QString &path) const;
    // The tone-mapping settings of the task into the first layer; a file
    // that does not load is replaced by the default settings file.
    void loadTaskSettings(const QString &path, bool forceDisableAutoClip);
    // A preset's settings file; a preset that is not there is replaced by
    // the default settings file as well.
    void loadPresetSettings(const QString &name, bool forceDisableAutoClip);
    // The default settings file, after the error line.
    void loadDefaultSettings(bool forceDisableAutoClip);
    bool stepFailed(const QString &message);

    batchRunHost &host;
    QSet<QString> runPhotos; // the canonical paths of the run's photos
    std::atomic<bool> stopRequested{false};
    std::atomic<bool> endRequested{false};
    std::atomic<bool> running{false};
};

#endif // BATCHRUN_H
