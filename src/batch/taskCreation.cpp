/*
 * Splits an ordered list of photos into batch tasks. createTaskGroups feeds each photo's type and
 * EXIF summary to a taskGrouper, passes on the groups add() completes, and collects the remainder
 * from finish(). The automatic rule compares a photo only with state left by earlier ones, so the
 * order of the files decides the result. A grouper serves one run: finish() empties the open task
 * but keeps the comparison state.
 */
#include "batch/taskCreation.h"

#include "app/utils.h"
#include "documents/projectFile.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>
#include <cstring>

taskGrouper::taskGrouper(const taskCreationOptions_t &options) : opts(options)
{
    // Only the lower bound is enforced here: a count of 0 or less acts as 1.
    opts.fixedCount = std::max(1, opts.fixedCount);
    opts.maxCount = std::max(1, opts.maxCount);
}

// Asked by startsNewGroup() once the normal time gap is exceeded; true keeps the photo in the open
// task.
bool taskGrouper::continuesManualBracket(const taskPhoto_t &photo) const
{
    const PartialExif_t &a = previousExif, &b = photo.exif;
    if (walkBroken || a.exposureTime <= 0 || b.exposureTime <= 0)
        return false;
    if (std::fabs(a.aperture - b.aperture) > 0.05 || std::fabs(a.iso - b.iso) > 0.5)
        return false;
    // Measured from start to start, so the previous exposure uses up part of the limit: after a 30
    // s frame, 30 s remain.
    const double gap = double(b.timeStamp) - double(a.timeStamp);
    if (gap < 0 || gap > MANUAL_BRACKET_GAP)
        return false;
    // The step in EV: 1/100 s to 1/25 s gives log2(4) = +2, while 1/100 s to 1/110 s gives about
    // -0.14 and counts as unchanged.
    const double step = std::log2(b.exposureTime / a.exposureTime);
    if (std::fabs(step) < 0.25)
        return false;
    const int direction = step > 0 ? 1 : -1;
    return walk == 0 || walk == direction;
}

bool taskGrouper::startsNewGroup(const taskPhoto_t &photo) const
{
    if (open.isEmpty())
        return true;
    if (open.size() >= opts.maxCount)
        return true;
    if (havePrevious && photo.type != previousType)
        return true;
    // Without a summary nothing more can be compared, so the photo joins the open task.
    if (!photo.exifRead)
        return false;
    const PartialExif_t &e = photo.exif;
    if (opts.aebOnly && !e.isAeb)
        return true;
    // Until a first summary is read previousExif is all zeros, and the size test below would cut
    // for no reason.
    if (!haveExif)
        return false;
    if (e.imageWidth != previousExif.imageWidth || e.imageHeight != previousExif.imageHeight)
        return true;
    // Counted from the end of the previous exposure. A 0.5 s frame at second 100 and the next at
    // 103 give 2.5, truncated to 2: same task. At 104 the gap is 3 and only a manual bracket goes
    // on.
    const double gap = double(e.timeStamp) - (double(previousExif.timeStamp) + previousExif.exposureTime);
    if (std::trunc(gap) > TIME_GAP)
        return !continuesManualBracket(photo);
    return false;
}

bool taskGrouper::leavesOut(const taskPhoto_t &photo) const
{
    return photo.exifRead && photo.exif.madeByThisProgram;
}

QList<QStringList> taskGrouper::add(const taskPhoto_t &photo)
{
    QList<QStringList> done;
    // Neither a task of its own nor the end of the open one: the photos
    // around it are compared with each other as if it were not there.
    if (leavesOut(photo))
        return done;
    switch (opts.rule) {
    case taskRule_t::single:
        done << QStringList{photo.path};
        return done;
    case taskRule_t::fixed:
    case taskRule_t::automatic:
        // An HDR image is a finished merge: it is never grouped with others
        // (a task takes one HDR image alone). Without EXIF the automatic
        // rule would otherwise put every HDR image of a folder in one task.
        if (photo.type == FILETYPE_HDR || photo.type == FILETYPE_EXR) {
            // The open task goes out first, which keeps tasks in file order. Under the fixed rule
            // this can cut a group short: with a count of 3, two photos before an HDR image form a
            // task of two.
            if (!open.isEmpty())
                done << open;
            open.clear();
            done << QStringList{photo.path};
            return done;
        }
        break;
    }
    if (opts.rule == taskRule_t::fixed) {
        open << photo.path;
        if (open.size() >= opts.fixedCount) {
            done << open;
            open.clear();
        }
        return done;
    }

    // Must be decided before open, walk and the previous photo's fields change below, since it
    // compares against them.
    const bool fresh = startsNewGroup(photo);
    if (fresh) {
        if (!open.isEmpty())
            done << open;
        open.clear();
        walk = 0;
        walkBroken = false;
    } else if (photo.exifRead && haveExif) {
        // Follow the exposure walk of the open task (used for hand-made brackets).
        const PartialExif_t &a = previousExif, &b = photo.exif;
        if (a.exposureTime > 0 && b.exposureTime > 0) {
            const double step = std::log2(b.exposureTime / a.exposureTime);
            // The walk is followed for quick frames too, because a later slow one is judged by it.
            // 1/100, 1/50, 1/100 s turns from +1 to -1, and the walk stays broken until the next
            // task starts.
            const int direction = std::fabs(step) < 0.25 ? 0 : (step > 0 ? 1 : -1);
            if (direction == 0 || (walk != 0 && walk != direction))
                walkBroken = true;
            else
                walk = direction;
        } else {
            walkBroken = true;
        }
    }
    open << photo.path;
    havePrevious = true;
    previousType = photo.type;
    // A photo without a summary leaves previousExif alone, so the next one is compared with the
    // last photo that had one.
    if (photo.exifRead) {
        haveExif = true;
        previousExif = photo.exif;
    }
    return done;
}

QList<QStringList> taskGrouper::finish()
{
    QList<QStringList> done;
    if (!open.isEmpty())
        done << open;
    open.clear();
    return done;
}

// The folder is listed only when no files are given. Given files keep their order, and subfolders
// are not searched.
QStringList taskCreationFiles(const QString &folder, const QStringList &given, int filterCode)
{
    QStringList candidates = given;
    if (candidates.isEmpty() && !folder.isEmpty()) {
        const QDir dir(folder);
        const QStringList names = dir.entryList(QStringList{QStringLiteral("*.*")}, QDir::Files,
                                                QDir::Name | QDir::IgnoreCase);
        for (const QString &name : names)
            candidates << folder + QLatin1Char('/') + name;
    }
    QStringList files;
    for (const QString &f : candidates) {
        const quint8 type = fileTypeOf(f);
        if (type == FILETYPE_UNKNOWN)
            continue;
        if (filterCode == -1 || int(type) == filterCode)
            files << f;
    }
    return files;
}

int createTaskGroups(const QStringList &files, const taskCreationOptions_t &options,
                     const taskExifReader_t &readExif, const std::atomic<bool> *breakFlag,
                     const std::atomic<bool> *stopFlag, const std::function<void(const QStringList &)> &onTask,
                     const std::function<void(int index)> &eachFile,
                     const std::function<void(const QString &path)> &onLeftOut)
{
    taskGrouper grouper(options);
    int handled = 0;
    for (int i = 0; i < files.size(); ++i) {
        if (options.rule == taskRule_t::automatic && stopFlag && stopFlag->load())
            return handled; // stopped from outside: the open task is dropped
        taskPhoto_t photo;
        photo.path = files[i];
        photo.type = fileTypeOf(files[i]);
        // With no reader the photos count as unread: the automatic rule then cuts by type and
        // number only, and no result is recognised.
        if (readExif) {
            std::memset(&photo.exif, 0, sizeof(photo.exif));
            photo.exifRead = readExif(files[i], &photo.exif);
        }
        // Asked separately because add() returns an empty list both for a photo left out and for
        // one waiting in the open task.
        if (grouper.leavesOut(photo) && onLeftOut)
            onLeftOut(photo.path);
        for (const QStringList &task : grouper.add(photo))
            onTask(task);
        ++handled;
        if (eachFile)
            eachFile(i);
        if (breakFlag && breakFlag->load())
            break;
    }
    for (const QStringList &task : grouper.finish())
        onTask(task);
    return handled;
}

bool isResultOfThisProgram(const QString &path, exiftoolDaemon *exiftool)
{
    if (QFileInfo(path).suffix().compare(QLatin1String("lmpx"), Qt::CaseInsensitive) == 0)
        return hasProjectFileId(path);
    PartialExif_t exif;
    std::memset(&exif, 0, sizeof(exif));
    return exifFromExiftoolOutputWithHdr(exiftool, path, &exif) && exif.madeByThisProgram;
}
