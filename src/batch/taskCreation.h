#ifndef TASKCREATION_H
#define TASKCREATION_H

// Turning a folder of photos into batch tasks: one task per file, tasks of a
// fixed number of files, or automatic grouping of bracketed sequences by what
// each photo's EXIF summary says (time, size, bracketing). The grouping is
// plain logic (taskGrouper) fed one photo at a time; createTaskGroups runs it
// over a file list, reading the EXIF summaries (every rule leaves out the
// results of this program they show).

#include "imageio/exiftoolOutput.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>

enum class taskRule_t { single, fixed, automatic };

struct taskCreationOptions_t {
    taskRule_t rule = taskRule_t::automatic;
    int fixedCount = 3; // fixed rule: photos per task (2 to 100)
    int maxCount = 9;   // automatic rule: most photos per task (2 to 100)
    bool aebOnly = false; // automatic rule: only photos the camera marked as bracketed
};

// One photo as the grouping sees it.
struct taskPhoto_t {
    QString path;
    quint8 type = 0;      // fileTypeOf code
    bool exifRead = false; // exif holds the photo's summary
    PartialExif_t exif{};
};

// The grouping rules, one photo after another in file order.
//
// Automatic rule: a photo starts a new task when the open one is full, when
// its file type differs from the previous photo's, or (only when its EXIF
// summary was read) when its size differs, when only camera brackets are
// wanted and it is not one, or when it was taken more than 2 whole seconds
// after the previous photo's exposure ended. A result this program wrote
// (an earlier run's, saved next to its photos) is no photo, under every
// rule: it is left out of the tasks and does not cut the bracket it lies
// in. Taken as a photo it shifted every later group of a fixed number, and
// as a task of its own it was tone-mapped again at every run over the
// folder, a result of a result saved beside it, while the skip test never
// found the result of its photo's task (a photo of the run is no result).
// Brackets shot by hand take longer between frames: a photo within
// MANUAL_BRACKET_GAP seconds still continues the open task when aperture and
// ISO are unchanged and its exposure time carries on the open task's steady
// walk up or down (by at least a quarter EV each frame).
class taskGrouper
{
public:
    static constexpr int TIME_GAP = 2;
    static constexpr int MANUAL_BRACKET_GAP = 60;

    explicit taskGrouper(const taskCreationOptions_t &options);

    // Adds a photo; returns the tasks it completed (zero, one or two).
    QList<QStringList> add(const taskPhoto_t &photo);
    // The open task, if any (call once at the end).
    QList<QStringList> finish();

    // Whether the photo is left out of every task (add() ignores it).
    bool leavesOut(const taskPhoto_t &photo) const;

private:
    bool startsNewGroup(const taskPhoto_t &photo) const;
    bool continuesManualBracket(const taskPhoto_t &photo) const;

    taskCreationOptions_t opts;
    QStringList open;
    // The last photo added, and the last one whose summary was read.
    bool havePrevious = false;
    quint8 previousType = 0;
    bool haveExif = false;
    PartialExif_t previousExif{};
    // Direction of the open task's exposure walk: +1 longer, -1 shorter, 0 none yet.
    int walk = 0;
    bool walkBroken = false;
};

// The files of a task creation: the given list, or the folder's files sorted
// by name ignoring case; only files of a known type, and of filterCode unless
// it is -1 ("All files").
QStringList taskCreationFiles(const QString &folder, const QStringList &given, int filterCode);

// Reads a photo's EXIF summary into a zero-filled record; true when read.
using taskExifReader_t = std::function<bool(const QString &path, PartialExif_t *record)>;

// Groups files as options say and hands every finished task to onTask, in
// order. After each file: when breakFlag is set the loop ends (the open task
// is still handed over); under the automatic rule stopFlag is tested first
// and ends the loop without the open task. eachFile (may be empty) runs after
// every file, e.g. to keep the window responsive. onLeftOut (may be empty)
// hears of every file left out of the tasks (results of this program).
// Returns the number of files handled.
int createTaskGroups(const QStringList &files, const taskCreationOptions_t &options,
                     const taskExifReader_t &readExif, const std::atomic<bool> *breakFlag,
                     const std::atomic<bool> *stopFlag, const std::function<void(const QStringList &)> &onTask,
                     const std::function<void(int index)> &eachFile = {},
                     const std::function<void(const QString &path)> &onLeftOut = {});

class exiftoolDaemon;

// Whether path is a result this program saved: a picture or a merged HDR
// image whose metadata names the program (read through exiftool as for the
// grouping; photos the program only aligned do not count), or a project
// file (by its identification text). False for a file of any other origin,
// for what is no readable file, and when exiftool cannot tell (missing, not
// answering): such a file is the photographer's. A run that overwrites
// existing files writes over these and nothing else.
bool isResultOfThisProgram(const QString &path, exiftoolDaemon *exiftool);

#endif // TASKCREATION_H
