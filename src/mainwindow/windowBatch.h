#ifndef WINDOWBATCH_H
#define WINDOWBATCH_H

// The main window's batch role: what a batch run asks of the window, task
// after task (a new project, the task's photos loaded and merged, its
// settings, tone mapping and saving), each step awaited until the window
// reports its end.
//
// A step is started by addImages or processBatchTask and ended by the
// window's own completion points (photos that did not all load, the Generate
// HDR dialog's result, the end of the tone-mapping preparation, the end of a
// save) through endStep. The end is kept in a flag: waitForStep returns at
// once when the step ended before the wait began, and only otherwise waits
// in a local event loop.
//
// While a run is on, the window's messages go to the batch log (the sink the
// dialog hands over with setLogSink), and a message-box hook answers every
// box that would still be asked, so that nothing in a run waits for a person.

#include "batch/batchRun.h"
#include "hdrdialogs/genHDR_denoise.h"

#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QEventLoop;
class generateHDR;
class saveTurn;
class windowFrame;
struct windowRoles;

class windowBatch : public QObject, public batchRunHost
{
    Q_OBJECT

public:
    windowBatch(windowFrame &frame, windowRoles &roles);
    ~windowBatch() override;

    void beginRun(const batchRunOptions_t &options) override;
    void endRun() override;
    // The person's settings the run changes for its tasks (rotation, ghost
    // removal, HDR loading, panorama) back as they were before the run: at
    // its end, and when the window closes during it (the stored settings
    // are the person's, never a task's).
    void giveSettingsBack();
    void startTask(const batchRunTask_t &task, const QString &outputFolder) override;
    bool addImages(const QStringList &files, QString *message) override;
    bool loadSettingsFile(const QString &path, bool forceDisableAutoClip, QString *message) override;
    bool processBatchTask(const QString &nameSuffix, bool firstOfTask, QString *message) override;
    bool waitForStep(QString *message) override;
    bool stepLostExif() const override { return lostExif; }
    bool writtenThisRun(const QString &path) const override;
    void resultKept(const QString &path) override;
    void discardTaskFiles() override;
    void keepTaskFiles() override;
    void setLogSink(logSink_t sink) override { logSink = std::move(sink); }

    // The name the merged HDR image of the current task is saved under
    // ("Save HDR"): in the task's output folder, after the task, by the
    // run's file policy (suffix with its dot, e.g. ".exr"). The name's save
    // turn is held from here until the step ends, for the merge to take
    // over (takeClaimedTurn).
    QString hdrFileName(const QString &suffix);
    // The current task's merge saved its HDR image under path.
    void hdrFileSaved(const QString &path)
    {
        taskHdrFile = path;
        taskFileWritten(path);
    }
    // A file of the current task was written under path: its picture, its
    // project or its merged HDR image. Only a file under a name nothing was
    // under when the run chose it is the task's own (discardTaskFiles).
    void taskFileWritten(const QString &path);

    // The task fields of the save step (filled by startTask and beginRun).
    struct saveTask_t {
        QString taskName;          // the task's name: the output file's base name
        QString outputFolder;
        int jpegQuality = 100;
        int resizeLongEdge = 0;    // pixels
        bool resize = false;
        bool convertToSrgb = true;
        bool transferExif = true;
        bool transferExifGps = true;
        int dpi = 300;
        int tiffCompression = 0;
        int tiffBitDepth = 1;      // 1 = 8 bits, 2 = 16 bits
        bool overwrite = false;    // take the first name even when results of this program have it
    };
    saveTask_t task;
    // The current task's merge options (the Generate HDR dialog takes them).
    batchTaskItemSettings_t taskSettings;

    // The batch log of the run under way (emptied as a run begins): a plain
    // text in a colour, or a line already in HTML.
    void log(const QString &text, const char *colour);
    void logHtml(const QString &html);
    const QStringList &logLines() const { return lines; }
    void clearLog() { lines.clear(); }

    // The window's completion points end the awaited step: ok, or failed
    // with the reason (empty when the reason is in the log already).
    void endStep(bool ok, const QString &message = QString());
    // Whether the step in flight is the loading one (which ends once the
    // HDR image is prepared for tone mapping).
    bool loadingStepRunning() const { return stepActive && !stepDone && stepKind == stepLoading; }
    bool stepEnded() const { return stepDone; }
    // The turn this run holds for a name the current step claimed, handed
    // to the save of that name (null when none is held for it).
    std::unique_ptr<saveTurn> takeClaimedTurn(const QString &path);

    // The current task's options into the Generate HDR dialog before it runs.
    void applyTaskToHdrDialog(generateHDR *dialog);

private:
    enum stepKind_t { stepNone, stepLoading, stepSaving };
    void beginStep(stepKind_t kind);
    // Free names for the files of one save of the task, one per extension:
    // folder + "/" + task name + counter + nameSuffix + extension, with the
    // first counter ("", "_1", "_2"...) that is free for all of them. A name
    // is never one of the run's photos nor a file an earlier task of this
    // run named; other existing files are replaced only when the run
    // overwrites, and then only results of this program (an earlier run's):
    // a file of any other origin keeps its name and the log says so. The
    // names are then this run's.
    //
    // Another run of the program (a second batch over the same folder) may
    // have chosen a name a moment ago without having written it yet: a name
    // whose save turn another run holds is taken as well. With holdTurns
    // the chosen names' turns are kept from here until the step ends (the
    // save of a name takes its turn over), so that no other run chooses
    // them in the meantime; otherwise they are given back at once. With
    // oneName the files are saved together (a picture and its project) and
    // keep one name even where the longest extension cuts it.
    QStringList claimFreeNames(const QString &nameSuffix, const QStringList &extensions, bool holdTurns = false,
                               bool oneName = false);
    bool isRunPhoto(const QString &path) const;
    // An earlier file under a name the current task's results replace,
    // kept under a second name until the task has ended (discardTaskFiles
    // puts it back, keepTaskFiles lets it go).
    struct earlierFile_t {
        QString name;                  // the result's name
        QString file;                  // the file a save of it replaces (a link's file)
        QString kept;                  // the second name
        QPair<quint64, quint64> id{};  // the file's identity when it was kept
    };
    // False when the file could be kept neither as a second name of it nor
    // as a copy; why says so.
    static bool keepEarlierFile(const QString &name, earlierFile_t *earlier, QString *why);
    static void letGo(const std::vector<earlierFile_t> &files);
    // An earlier file that could not be put back moves from its hidden
    // second name to a visible free one beside the result; the name it has
    // now.
    QString visibleNameFor(const earlierFile_t &earlier);
    // Moves kept to the next free visible name beside file ("_1", "_2"...);
    // the name it has now (kept when it could not move, errno says why).
    QString moveToVisibleName(const QString &kept, const QString &file);
    // Earlier files in folder that a run killed during its task had kept
    // under a hidden name (with fileName, only those kept for that name): a
    // second name of the file still under its own name goes; any other
    // comes back under its own name when nothing is there, else under the
    // next free visible one, and the log says where. None is ever removed
    // with its bytes lost, none of a process that still runs is touched. A
    // long name's kept file whose name is neither in folder nor fileName
    // stays hidden (its folder is noted for the claims of names there).
    void bringBackKeptFiles(const QString &folder, const QString &fileName);
    // exiftool once per task at most, when it has ended (a crash).
    void restartExiftoolIfEnded();

    windowFrame &window;
    windowRoles &roles;
    QStringList lines;
    logSink_t logSink;
    stepKind_t stepKind = stepNone;
    bool stepActive = false;
    bool stepDone = false;
    bool stepOk = false;
    QString stepMessage;
    QEventLoop *waitLoop = nullptr;
    bool lostExif = false;
    // The HDR image the current task's merge saved ("" when none).
    QString taskHdrFile;
    bool exiftoolRestartTried = false;
    // The run's photos by device and inode (any spelling of a path, a link
    // included, is the same photo), and the files this run named.
    QSet<QPair<quint64, quint64>> runPhotos;
    QSet<QString> runFiles;
    // The names the current task chose where nothing was (by outputKey),
    // and the files it wrote under them.
    QSet<QString> freshNames;
    QStringList taskFiles;
    // The earlier files the current task's names replace.
    std::vector<earlierFile_t> earlierFiles;
    // The results skipped tasks stand on (resultKept), by outputKey.
    QSet<QString> keptResults;
    // The folders this run has looked in for kept files of killed runs, and
    // those where a long name's kept file matched none of their names (a
    // claim of its name brings it back), as outputKey gives folders.
    QSet<QString> lookedFolders;
    QSet<QString> unnamedKeptFolders;
    // The turns of the names the current step claimed (see claimFreeNames).
    std::vector<std::unique_ptr<saveTurn>> claimedTurns;

    // What the run changes for its duration and gives back at its end.
    struct saved_t {
        bool valid = false;
        bool autoRotation = true;
        int ghostStrength = 4;
        int ghostSmoothness = 5;
        bool ghostRepair = false;
        // The HDR load choices a task's HDR image is loaded with.
        bool hdrNoiseFilter = false;
        int hdrNoiseStrength = 2;
        int hdrNoiseSoftness = 2;
        bool panorama = false;
        std::function<int(int, const QString &, const QString &, int)> messageHook;
    } saved;
};

#endif // WINDOWBATCH_H
