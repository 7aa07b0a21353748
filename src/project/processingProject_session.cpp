// processingProject: the session directory and the photos' temporary files.
//
// A temporary file holds the raw bytes of one buffer (a pyramid's level 0 as
// it lies in memory), nothing else; the reader knows size and layout from the
// project. Files stay open in their slot and are deleted when it is closed.

#include "project/processingProject.h"
#include "project/sessionFolders.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "platform/processAlive.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <cerrno>

// Names, finds and clears session folders under the scratch directory, and moves pyramid data
// between memory and temporary files. A folder's name carries its creation time and owner's
// process id, and cleanup decides from the name alone whether it may go. Photo buffers are written
// once into an empty slot, may be read back repeatedly, and last until the slot is closed.
// sessionPath must end in a separator, because file names are appended to it directly.
QString processingProject::scratchPadPath()
{
    QString dir;
    if (optionsInstance)
        dir = optionsInstance->scratchpad.pathCurrent;
    if (dir.isEmpty())
        dir = QDir::tempPath();
    while (dir.size() > 1 && (dir.endsWith(QLatin1Char('/')) || dir.endsWith(QLatin1Char('\\'))))
        dir.chop(1);
    return dir;
}

// Reads the 14 digits after the prefix as local time. A name without a readable stamp yields 0,
// which makes the folder look new, so cleanup with an age limit keeps it.
double sessionAgeHours(const QString &name)
{
    const QString prefix = QString::fromLatin1(SESSION_PREFIX);
    const int at = name.indexOf(prefix);
    if (at < 0)
        return 0.0;
    const QString stamp = name.mid(at + prefix.size(), 14);
    const QDateTime created = QDateTime::fromString(stamp, QStringLiteral("yyyyMMddhhmmss"));
    if (stamp.size() != 14 || !created.isValid())
        return 0.0;
    return double(created.secsTo(QDateTime::currentDateTime())) / 3600.0;
}

void cleanupSessions(const QString &scratch, const QString &name, int maxAgeHours, bool removeFolder)
{
    // With an empty name the path would be the scratch directory itself, and the loop below would
    // delete every file in it.
    if (name.isEmpty() || scratch.isEmpty())
        return;
    const QString folder = scratch + QLatin1Char('/') + name;
    const double age = sessionAgeHours(name);
    // A limit of 0 cleans whatever the age; otherwise a folder is left until it is at least that
    // many hours old.
    if (maxAgeHours != 0 && age < maxAgeHours) {
        debugLog("Found session: %s (no cleaning)\n", qUtf8Printable(folder));
        return;
    }
    debugLog("Cleaning up session: %s (delDir=%d)\n", qUtf8Printable(folder), int(removeFolder));
    // Every file of the folder and its sub-folders goes; the folders stay.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        QFile::remove(it.next());
    if (removeFolder)
        QDir().rmdir(folder); // fails, silently, while a sub-folder is left
}

// The order matters to the readers: sessionAgeHours() takes the first 14 digits,
// cleanupStaleSessions() the 18 characters including milliseconds, and sessionOwnerPid() the
// digits at the very end.
QString sessionFolderName(const QDateTime &created, qint64 pid)
{
    return QString::fromLatin1(SESSION_PREFIX) + created.toString(QStringLiteral("yyyyMMddhhmmss_zzz")) +
           QStringLiteral("_p") + QString::number(pid);
}

// Returns 0 when the name has no owner. At most ten digits are accepted, so the number always fits
// the 64-bit result.
qint64 sessionOwnerPid(const QString &name)
{
    static const QRegularExpression owner(QStringLiteral("_p(\\d{1,10})$"));
    const QRegularExpressionMatch m = owner.match(name);
    if (!m.hasMatch() || !name.startsWith(QLatin1String(SESSION_PREFIX)))
        return 0;
    return m.captured(1).toLongLong();
}

void cleanupStaleSessions(const QString &scratch)
{
    // Symbolic links are left out, so a link that merely carries the prefix is not taken for a
    // session folder.
    const QStringList names = QDir(scratch).entryList(
        QStringList{QString::fromLatin1(SESSION_PREFIX) + QLatin1Char('*')},
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks, QDir::Unsorted);
    for (const QString &name : names) {
        const qint64 pid = sessionOwnerPid(name);
        if (pid <= 0) {
            // A folder that names no owner: only its age tells.
            cleanupSessions(scratch, name, SESSION_MAX_AGE_HOURS, true);
            continue;
        }
        const QString folder = scratch + QLatin1Char('/') + name;
        const QString prefix = QString::fromLatin1(SESSION_PREFIX);
        // 18 characters are 14 digits, an underscore and 3 digits of milliseconds. The time goes
        // along with the id so that a later process with the same number is not mistaken for the
        // owner.
        const QDateTime created =
            QDateTime::fromString(name.mid(prefix.size(), 18), QStringLiteral("yyyyMMddhhmmss_zzz"));
        if (processAlive(pid, created)) {
            debugLog("Found session: %s (in use by process %lld)\n", qUtf8Printable(folder), (long long)pid);
            continue;
        }
        // Its program has ended (or was killed; a process started after the
        // folder only reuses the number): everything in it goes.
        debugLog("Removing session of an ended process: %s\n", qUtf8Printable(folder));
        QDir(folder).removeRecursively();
    }
}

QString processingProject::sessionScratch() const
{
    // cleanPath() drops the trailing separator first; without that, path() would return the
    // session folder itself instead of its parent.
    return sessionPath.isEmpty() ? QString() : QFileInfo(QDir::cleanPath(sessionPath)).path();
}

bool processingProject::sessionDirExists() const
{
    // The name is tested first because QDir takes an empty path for the current directory, which
    // would count as existing.
    return !sessionName.isEmpty() && QDir(sessionPath).exists();
}

// Writes the first byteCount bytes of level 0, or all of it when byteCount is 0 or less; a 4000 x
// 3000 image of three floats takes 144,000,000 bytes. The slot must be empty, so close it before
// writing again. *error is set only when opening or writing fails; a bad slot or missing data
// returns false with it at 0.
bool processingProject::writeToTempFile(photoInfo_t &photo, int slot, const pyramid &source,
                                        qint64 byteCount, int *error)
{
    const char *fn = "processingProject::writeToTempFile";
    if (error)
        *error = 0;
    if (slot < 0 || slot >= PHOTO_TEMP_SLOTS) {
        debugLog("%s: no such slot (sel=%d)\n", fn, slot);
        return false;
    }
    if (photo.tempFiles[slot]) {
        debugLog("%s: temp file already used (sel=%d)\n", fn, slot);
        return false;
    }
    const qint64 available = qint64(source.levelBytes(0));
    const qint64 expected = byteCount > 0 ? byteCount : available;
    if (!source.levels[0].data || expected > available || expected <= 0) {
        debugLog("%s: nothing to write (size=%lld/%lld)\n", fn, (long long)expected,
                 (long long)available);
        return false;
    }

    auto file = std::make_unique<QTemporaryFile>(sessionPath + QStringLiteral("XXXXXX"));
    file->setAutoRemove(true);
    errno = 0;
    if (!file->open()) {
        if (error)
            *error = errno;
        QString dir = sessionPath;
        dir.chop(1);
        debugLog("%s: open() failed (%s)\n", fn, qUtf8Printable(dir));
        return false;
    }
    const char *data = static_cast<const char *>(source.levels[0].data);
    qint64 written = 0;
    int writeErrno = 0;
    // write() may accept less than it was asked to, so the rest is offered again until all is
    // taken or nothing more is.
    while (written < expected) {
        errno = 0;
        const qint64 n = file->write(data + written, expected - written);
        if (n <= 0) {
            writeErrno = errno;
            break;
        }
        written += n;
    }
    bool flushed = false;
    if (written == expected) {
        errno = 0;
        // Data may still sit in the file object's buffer, so a full disk can show up only here;
        // the slot is filled only after this succeeds.
        flushed = file->flush();
        writeErrno = flushed ? 0 : errno;
    }
    if (!flushed) {
        // A write that stopped without an error found the disk full.
        if (error)
            *error = writeErrno ? writeErrno : ENOSPC;
        debugLog("%s: write() failed (size=%lld/%lld)\n", fn, (long long)written, (long long)expected);
        return false; // the file is deleted with the object; the slot stays empty
    }
    // Ownership passes to the slot as a raw pointer, which closeTempFiles() later deletes.
    photo.tempFiles[slot] = file.release();
    return true;
}

// byteCount follows the same rule as in writeToTempFile(). The target must already be allocated
// with the layout that was written, as nothing in the file can reveal a mismatch.
bool processingProject::readFromTempFile(photoInfo_t &photo, int slot, pyramid &target,
                                         qint64 byteCount)
{
    const char *fn = "processingProject::readFromTempFile";
    if (slot < 0 || slot >= PHOTO_TEMP_SLOTS || !photo.tempFiles[slot]) {
        debugLog("%s: file not open\n", fn);
        return false;
    }
    const qint64 available = qint64(target.levelBytes(0));
    const qint64 expected = byteCount > 0 ? byteCount : available;
    if (!target.levels[0].data || expected > available || expected <= 0) {
        debugLog("%s: read() failed (size=%lld/%lld)\n", fn, 0ll, (long long)expected);
        return false;
    }
    QTemporaryFile *file = photo.tempFiles[slot];
    char *data = static_cast<char *>(target.levels[0].data);
    qint64 done = 0;
    // Writing leaves the position at the end of the data; rewinding also lets the same slot be
    // read more than once.
    if (file->seek(0)) {
        while (done < expected) {
            const qint64 n = file->read(data + done, expected - done);
            if (n <= 0)
                break;
            done += n;
        }
    }
    // On a short read the target already holds the bytes that did arrive, so its contents must not
    // be used after false.
    if (done != expected) {
        debugLog("%s: read() failed (size=%lld/%lld)\n", fn, (long long)done, (long long)expected);
        return false;
    }
    return true;
}

// An empty slot is skipped, so closing twice does no harm. The pointer is cleared in the given
// record and in every list entry that shares it before the file is deleted, leaving none of them
// dangling.
void processingProject::closeTempFiles(photoInfo_t &photo, int slot)
{
    if (slot < 0 || slot >= PHOTO_TEMP_SLOTS || !photo.tempFiles[slot])
        return;
    QTemporaryFile *file = photo.tempFiles[slot];
    photo.tempFiles[slot] = nullptr;
    // Copies of the record in the list share the slot: clear it there too.
    for (photoInfo_t &p : photos) {
        if (p.tempFiles[slot] == file)
            p.tempFiles[slot] = nullptr;
    }
    delete file; // closes and removes the file
}
