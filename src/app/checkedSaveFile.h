#ifndef CHECKEDSAVEFILE_H
#define CHECKEDSAVEFILE_H

// Saves a file so that a failed save never replaces the old one.
//
// The bytes go to a new temporary file beside the target (same folder, so the
// final rename stays on one file system). Writes are unbuffered and each one
// is checked by itself: a write cut short (a full disk or a file-size limit
// can do that without an error) fails the save. commit() then checks the
// file's size against what was written, syncs it to disk, checks the close
// and only then renames it over the target. Any failure removes the
// temporary file, keeps the old target untouched and leaves a readable
// reason in errorText(). Destroying the object without commit() discards the
// temporary file.
//
// It is a QFile, so QImage::save(QIODevice*) and QImageWriter can write to it
// (seeking writers included). Libraries that open and write the file
// themselves (libtiff through a descriptor, OpenEXR through a path) use
// openForLibrary() instead: they write to temporaryPath() or descriptor() and
// commit() then syncs, closes and renames as above; their own write errors
// must fail the save (call discard() or simply do not commit).
//
// A replaced file keeps its permissions. A target that exists but is
// read-only is not replaced unless setReplaceReadOnly(true) was called:
// open() fails and readOnlyTarget() says so, so an interactive caller can ask
// the user first (targetIsReadOnly() answers before any save starts) and the
// automatic run refuses. A target that is a link to a file is saved into
// the linked file (the link stays a link; the temporary file is made beside
// the linked file, so the rename stays on its file system). Temporary files that a save
// killed midway left beside the same target (their process no longer runs)
// are removed when the next save of that target starts.

#include <QFile>
#include <QString>
#include <QStringList>

#include <vector>

class checkedSaveFile : public QFile
{
public:
    explicit checkedSaveFile(const QString &targetPath);
    ~checkedSaveFile() override;
    checkedSaveFile(const checkedSaveFile &) = delete;
    checkedSaveFile &operator=(const checkedSaveFile &) = delete;

    // Creates the temporary file. Only write modes are accepted; the file
    // is always opened unbuffered, new and empty.
    bool open(OpenMode mode = QIODevice::WriteOnly) override;

    // Creates the temporary file for a library that writes it by itself (see
    // above); opened for reading and writing, as libtiff needs.
    bool openForLibrary();
    QString temporaryPath() const { return temporaryExists ? fileName() : QString(); }
    int descriptor() const { return temporaryExists ? handle() : -1; }

    // Whether an existing read-only target may be replaced (default: no).
    void setReplaceReadOnly(bool replace) { replaceReadOnly = replace; }
    // open() failed because the target is read-only.
    bool readOnlyTarget() const { return refusedReadOnly; }
    // The file exists and may not be written (no write permission or no
    // write bit at all, which also holds for root).
    static bool targetIsReadOnly(const QString &path);

    // Removes temporary files of earlier saves of target whose process has
    // ended; returns how many were removed.
    static int removeLeftovers(const QString &target);
    // A new name beside target for a temporary file of this process, in the
    // form removeLeftovers() knows: a copy that another program writes for
    // us (exiftool) is then cleaned up like our own when a kill leaves it.
    static QString temporaryPathFor(const QString &target);

    // A new hidden name beside target for a file kept while a new one
    // replaces it (an earlier result a batch task writes over): the form of
    // a temporary file's name with ".kept" for its ending, which
    // removeLeftovers() never removes. A name too long to fit whole is cut
    // (on a character boundary) and followed by a digest of the whole name.
    // A kept file whose process has ended is found again by keptLeftovers().
    static QString keptPathFor(const QString &target);
    struct keptLeftover_t {
        QString kept; // the hidden name
        QString name; // the name it was kept for; "" for a cut long name none of the names known is
    };
    // The kept files in folder whose process has ended. The name each was
    // kept for is in its own name, or for a cut long name one of the
    // folder's names or of names (file names the caller knows, such as a
    // name about to be written).
    static std::vector<keptLeftover_t> keptLeftovers(const QString &folder, const QStringList &names = {});

    // A name beside file for a file that belongs to it (the "~" file a
    // result is written to first, the lock of its save): file + ending when
    // that name has at most maxBytes bytes; else the name's beginning (cut
    // on a character boundary), "~", a digest of the whole name and ending,
    // so that it fits and every run makes the same one for the same name.
    static QString sideNameWithin(const QString &file, const QString &ending, int maxBytes);
    // Where a result saved as path is written before it gets its metadata
    // and is moved under its name: beside the file the save writes (see
    // savedFileOf()), that file's name + "~", or for a name with no room
    // for the "~" its fitting form (sideNameWithin()). The same in every
    // run, so a save replaces what a killed save of the name left there.
    static QString unfinishedPathFor(const QString &path);

    // Finishes the save (see above); true only when the target now holds
    // exactly the bytes written.
    bool commit();

    // The file a save of path writes: for a link to an existing file the
    // linked file (links followed to the end, relative ones from the link's
    // folder), so the link stays a link and a file kept in a shared folder
    // gets the new bytes; anything else, a link to nothing included, is path
    // itself. A temporary file for a save of path belongs beside this file,
    // so that its rename stays on one file system.
    static QString savedFileOf(const QString &path);

    // Moves a file that is already complete (written, then changed in place
    // by another program, e.g. to add metadata) over target in one step: it
    // is synced, takes the permissions of an existing target and replaces it
    // only by the rename, so a failure leaves the old target as it was. A
    // target that is a link to a file replaces the linked file (see
    // savedFileOf(); finished should lie beside that file). A read-only
    // target is refused unless replaceReadOnly. On failure the finished file
    // is removed and reason says why.
    // errorNumber (when given) receives the system's error code of the
    // failure (EACCES for a refused read-only target, 0 when none applies).
    static bool moveFinishedFile(const QString &finished, const QString &target, bool replaceReadOnly,
                                 QString *reason = nullptr, int *errorNumber = nullptr);

    // Drops the temporary file; the target stays as it was.
    void discard();

    // The path the save goes to, and why the save failed ("" when it has not).
    QString targetPath() const { return target; }
    QString errorText() const { return lastError; }
    // The system's error code behind the failure (ENOSPC, EFBIG, EISDIR,
    // EACCES for a refused read-only target...); 0 when the failure has none
    // or the save has not failed.
    int errorNumber() const { return lastErrno; }

protected:
    qint64 writeData(const char *data, qint64 len) override;

private:
    void fail(const QString &reason, int error = 0);
    // fail() with the system's error text (into %1) and code of errno.
    void failWithErrno(const QString &pattern);
    void removeTemporary();
    bool createTemporary(OpenMode mode);

    QString target;
    QString destination;     // the file written: target, or the file a link named target points to
    QString lastError;
    int lastErrno = 0;
    qint64 endWritten = 0;   // highest end offset any write reached
    bool failed = false;     // a write failed; the save can only be discarded
    bool temporaryExists = false;
    bool libraryWrites = false; // a library wrote the file: no size check against writeData
    bool replaceReadOnly = false;
    bool refusedReadOnly = false;
};

#endif // CHECKEDSAVEFILE_H
