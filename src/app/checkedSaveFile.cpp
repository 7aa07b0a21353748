#include "app/checkedSaveFile.h"

#include "app/debugLog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QHash>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(strerror(error ? error : EIO));
}

// The name part of a temporary file of target: the target's own name, cut
// (on a character boundary) so that the temporary name with its dot, process
// id, counter and ".tmp" still fits the longest name a folder takes. A target
// whose own name is near that length could never be saved otherwise.
// endingBytes is the length of the name's ending (".tmp", ".kept").
QString temporaryStem(const QString &fileName, int endingBytes = 4)
{
    // "." + stem + "." + up to 19 digits + "_" + up to 10 digits + ending
    const int reserved = 1 + 1 + 19 + 1 + 10 + endingBytes;
    const int maxStemBytes = NAME_MAX - reserved;
    QString stem = fileName;
    while (!stem.isEmpty() && QFile::encodeName(stem).size() > maxStemBytes) {
        stem.chop(1);
        if (!stem.isEmpty() && QChar(stem.back()).isHighSurrogate())
            stem.chop(1);
    }
    return stem;
}

// Whether the process of a temporary or kept file's name has ended: never
// for this process, nor for one that may still run.
bool processHasEnded(const QString &digits)
{
    bool ok = false;
    const qint64 pid = digits.toLongLong(&ok);
    if (!ok || pid <= 0 || pid == qint64(getpid()) || pid > INT_MAX)
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// A new hidden name beside target: its name, this process's id, a counter
// and ending. Unique within the process by the counter, between processes by
// the id.
QString sideNameFor(const QString &target, const char *ending)
{
    static std::atomic<int> counter {0};
    const QFileInfo info(target);
    const QString end = QString::fromLatin1(ending);
    return info.absoluteDir().filePath(QStringLiteral(".%1.%2_%3%4")
                                           .arg(temporaryStem(info.fileName(), int(end.size())))
                                           .arg(qint64(getpid()))
                                           .arg(++counter)
                                           .arg(end));
}

const char *const KEPT_ENDING = ".kept";
// A kept file's name holds the whole name it was kept for up to this many
// bytes. A longer name cannot: its kept file is named by a cut of it and a
// short digest of the whole name, "-" and eight hex digits before the
// ending, by which the whole name is known again among the names it may be.
const int KEPT_DIGEST_BYTES = 9;

int keptWholeNameBytes()
{
    // "." + name + "." + up to 19 digits + "_" + up to 10 digits + ending
    return NAME_MAX - (1 + 1 + 19 + 1 + 10 + int(std::strlen(KEPT_ENDING)));
}

QString keptDigestOf(const QString &fileName)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(QFile::encodeName(fileName), QCryptographicHash::Sha1).left(4).toHex());
}

// The cut of a long name in its kept file's name; fileName itself when it
// fits whole.
QString keptStemOf(const QString &fileName)
{
    return temporaryStem(fileName, int(std::strlen(KEPT_ENDING)) + KEPT_DIGEST_BYTES);
}

bool keptNameIsCut(const QString &fileName)
{
    return QFile::encodeName(fileName).size() > keptWholeNameBytes();
}

} // namespace

QString checkedSaveFile::savedFileOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isSymLink())
        return path;
    const QString real = info.canonicalFilePath();
    return !real.isEmpty() && QFileInfo(real).isFile() ? real : path;
}

QString checkedSaveFile::sideNameWithin(const QString &file, const QString &ending, int maxBytes)
{
    const QString name = QFileInfo(file).fileName();
    if (QFile::encodeName(name + ending).size() <= maxBytes)
        return file + ending;
    // Two long names that begin alike keep names of their own by the digest.
    const QByteArray digest = QCryptographicHash::hash(QFile::encodeName(name), QCryptographicHash::Sha1);
    const QString tail = QLatin1Char('~') + QString::fromLatin1(digest.toHex().left(16)) + ending;
    QString stem = name;
    while (!stem.isEmpty() && QFile::encodeName(stem + tail).size() > maxBytes) {
        stem.chop(1);
        if (!stem.isEmpty() && QChar(stem.back()).isHighSurrogate())
            stem.chop(1);
    }
    return file.left(file.size() - name.size()) + stem + tail;
}

QString checkedSaveFile::unfinishedPathFor(const QString &path)
{
    return sideNameWithin(savedFileOf(path), QStringLiteral("~"), NAME_MAX);
}

QString checkedSaveFile::temporaryPathFor(const QString &target)
{
    return sideNameFor(target, ".tmp");
}

QString checkedSaveFile::keptPathFor(const QString &target)
{
    const QString fileName = QFileInfo(target).fileName();
    if (!keptNameIsCut(fileName))
        return sideNameFor(target, KEPT_ENDING);
    static std::atomic<int> counter {0};
    return QFileInfo(target).absoluteDir().filePath(QStringLiteral(".%1.%2_%3-%4%5")
                                                        .arg(keptStemOf(fileName))
                                                        .arg(qint64(getpid()))
                                                        .arg(++counter)
                                                        .arg(keptDigestOf(fileName), QLatin1String(KEPT_ENDING)));
}

std::vector<checkedSaveFile::keptLeftover_t> checkedSaveFile::keptLeftovers(const QString &folder,
                                                                          const QStringList &names)
{
    const QString ending = QRegularExpression::escape(QLatin1String(KEPT_ENDING));
    static const QRegularExpression whole(QStringLiteral("^\\.(.+)\\.(\\d+)_\\d+%1$").arg(ending));
    static const QRegularExpression cut(QStringLiteral("^\\.(.+)\\.(\\d+)_\\d+-([0-9a-f]{8})%1$").arg(ending));
    std::vector<keptLeftover_t> found;
    const QDir dir(folder);
    const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                              QDir::Name);
    // The long names a cut kept file may belong to, by cut and digest.
    QHash<QString, QString> longNames;
    bool longNamesKnown = false;
    for (const QString &name : entries) {
        QRegularExpressionMatch m = whole.match(name);
        if (m.hasMatch()) {
            if (processHasEnded(m.captured(2)))
                found.push_back({dir.filePath(name), dir.filePath(m.captured(1))});
            continue;
        }
        m = cut.match(name);
        if (!m.hasMatch() || !processHasEnded(m.captured(2)))
            continue;
        if (!longNamesKnown) {
            longNamesKnown = true;
            for (const QString &candidate : entries + names)
                if (keptNameIsCut(candidate))
                    longNames.insert(keptStemOf(candidate) + QLatin1Char('/') + keptDigestOf(candidate), candidate);
        }
        const QString wholeName = longNames.value(m.captured(1) + QLatin1Char('/') + m.captured(3));
        found.push_back({dir.filePath(name), wholeName.isEmpty() ? QString() : dir.filePath(wholeName)});
    }
    return found;
}

checkedSaveFile::checkedSaveFile(const QString &targetPath) : target(targetPath)
{
}

checkedSaveFile::~checkedSaveFile()
{
    if (temporaryExists)
        discard();
}

bool checkedSaveFile::open(OpenMode mode)
{
    if (!(mode & QIODevice::WriteOnly) || (mode & (QIODevice::Append | QIODevice::ReadOnly))) {
        lastError = QStringLiteral("only a new file can be written");
        return false;
    }
    libraryWrites = false;
    return createTemporary(QIODevice::WriteOnly);
}

bool checkedSaveFile::openForLibrary()
{
    libraryWrites = true;
    return createTemporary(QIODevice::ReadWrite);
}

bool checkedSaveFile::targetIsReadOnly(const QString &path)
{
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &st) != 0)
        return false;
    return (st.st_mode & 0222) == 0 || ::access(name.constData(), W_OK) != 0;
}

int checkedSaveFile::removeLeftovers(const QString &target)
{
    const QFileInfo info(target);
    // Our own temporary names, and the one an older Radiance writer used.
    const QRegularExpression pattern(QStringLiteral("^(\\.%1|%1~?)\\.(\\d+)_\\d+\\.tmp$")
                                         .arg(QRegularExpression::escape(temporaryStem(info.fileName()))));
    const QDir dir = info.absoluteDir();
    int removed = 0;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (!m.hasMatch())
            continue;
        // A save of this process may be running now; another process that
        // still runs may be saving too.
        if (!processHasEnded(m.captured(2)))
            continue;
        if (::unlink(QFile::encodeName(dir.filePath(name)).constData()) == 0) {
            debugLog("%s: removed %s left by an interrupted save\n", "checkedSaveFile::removeLeftovers",
                     qPrintable(dir.filePath(name)));
            ++removed;
        }
    }
    return removed;
}

bool checkedSaveFile::createTemporary(OpenMode mode)
{
    if (isOpen() || temporaryExists) {
        lastError = QStringLiteral("already open");
        return false;
    }
    failed = false;
    refusedReadOnly = false;
    endWritten = 0;
    lastError.clear();
    lastErrno = 0;
    if (!replaceReadOnly && targetIsReadOnly(target)) {
        refusedReadOnly = true;
        lastErrno = EACCES;
        lastError = QStringLiteral("%1 is read-only").arg(target);
        debugLog("%s: %s\n", "checkedSaveFile::open", qPrintable(lastError));
        return false;
    }
    destination = savedFileOf(target);
    removeLeftovers(destination);
    // A few tries in case a leftover of an earlier run has the same name.
    int openErrno = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        setFileName(temporaryPathFor(destination));
        errno = 0;
        if (QFile::open(mode | QIODevice::Unbuffered | QIODevice::NewOnly)) {
            temporaryExists = true;
            break;
        }
        openErrno = errno;
        if (QFileInfo::exists(fileName()))
            continue;
        break;
    }
    if (!temporaryExists) {
        lastErrno = openErrno;
        lastError = QStringLiteral("cannot create a file in %1: %2")
                        .arg(QFileInfo(destination).absolutePath(), errorString());
        debugLog("%s: %s\n", "checkedSaveFile::open", qPrintable(lastError));
        return false;
    }
    return true;
}

qint64 checkedSaveFile::writeData(const char *data, qint64 len)
{
    if (failed)
        return -1;
    const int fd = handle();
    const qint64 start = pos();
    qint64 done = 0;
    while (done < len) {
        const ssize_t n = ::write(fd, data + done, size_t(std::min<qint64>(len - done, qint64(1) << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            fail(QStringLiteral("write failed after %1 of %2 bytes: %3").arg(done).arg(len).arg(systemError(error)),
                 error);
            return -1;
        }
        done += n;
    }
    endWritten = std::max(endWritten, start + done);
    return done;
}

void checkedSaveFile::failWithErrno(const QString &pattern)
{
    const int error = errno;
    fail(pattern.arg(systemError(error)), error);
}

void checkedSaveFile::fail(const QString &reason, int error)
{
    if (!failed) {
        lastError = reason;
        lastErrno = error;
    }
    failed = true;
}

void checkedSaveFile::removeTemporary()
{
    if (isOpen())
        QFile::close();
    if (temporaryExists)
        ::unlink(QFile::encodeName(fileName()).constData());
    temporaryExists = false;
}

void checkedSaveFile::discard()
{
    removeTemporary();
}

bool checkedSaveFile::commit()
{
    if (!temporaryExists || !isOpen()) {
        if (lastError.isEmpty())
            lastError = QStringLiteral("not open");
        return false;
    }
    if (!failed && !QFile::flush()) {
        const int error = errno;
        fail(QStringLiteral("flush failed: %1").arg(errorString()), error);
    }
    const int fd = handle();
    struct stat st {};
    if (!failed) {
        if (::fstat(fd, &st) != 0)
            failWithErrno(QStringLiteral("cannot read the file size: %1"));
        else if (!libraryWrites && qint64(st.st_size) != endWritten)
            fail(QStringLiteral("file holds %1 bytes, %2 were written").arg(qint64(st.st_size)).arg(endWritten));
    }
    // A replaced file keeps its permissions (set only now: a library may
    // still have had to open the file by its name for writing).
    struct stat old {};
    if (!failed && ::stat(QFile::encodeName(destination).constData(), &old) == 0 && S_ISREG(old.st_mode)
        && ::fchmod(fd, old.st_mode & 07777) != 0)
        failWithErrno(QStringLiteral("cannot keep the file's permissions: %1"));
    if (!failed && ::fsync(fd) != 0)
        failWithErrno(QStringLiteral("sync failed: %1"));
    if (!failed) {
        unsetError();
        errno = 0;
        QFile::close();
        const int closeErrno = errno;
        if (error() != QFileDevice::NoError)
            fail(QStringLiteral("close failed: %1").arg(errorString()), closeErrno);
    }
    if (!failed && ::rename(QFile::encodeName(fileName()).constData(), QFile::encodeName(destination).constData()) != 0)
        failWithErrno(QStringLiteral("cannot replace the file: %1"));
    if (failed) {
        debugLog("%s: %s: %s\n", "checkedSaveFile::commit", qPrintable(target), qPrintable(lastError));
        removeTemporary();
        return false;
    }
    temporaryExists = false;
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(QFile::encodeName(QFileInfo(destination).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool checkedSaveFile::moveFinishedFile(const QString &finished, const QString &target, bool replaceReadOnly,
                                       QString *reason, int *errorNumber)
{
    const QByteArray from = QFile::encodeName(finished);
    // A link to a file: the linked file is replaced and the link stays.
    const QString destination = savedFileOf(target);
    const QByteArray to = QFile::encodeName(destination);
    auto failWith = [&](const QString &why, int error = 0) {
        debugLog("%s: %s: %s\n", "checkedSaveFile::moveFinishedFile", qPrintable(target), qPrintable(why));
        ::unlink(from.constData());
        if (reason)
            *reason = why;
        if (errorNumber)
            *errorNumber = error;
        return false;
    };
    if (errorNumber)
        *errorNumber = 0;
    if (finished.isEmpty() || target.isEmpty())
        return failWith(QStringLiteral("no file name"));
    if (!replaceReadOnly && targetIsReadOnly(target))
        return failWith(QStringLiteral("the file is read-only"), EACCES);
    const int fd = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return failWith(QStringLiteral("cannot open the finished file: %1").arg(systemError(error)), error);
    }
    struct stat old {};
    bool ok = true;
    QString why;
    int whyErrno = 0;
    if (::stat(to.constData(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0) {
        ok = false;
        whyErrno = errno;
        why = QStringLiteral("cannot keep the file's permissions: %1").arg(systemError(whyErrno));
    }
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        whyErrno = errno;
        why = QStringLiteral("sync failed: %1").arg(systemError(whyErrno));
    }
    ::close(fd);
    if (!ok)
        return failWith(why, whyErrno);
    if (::rename(from.constData(), to.constData()) != 0) {
        const int error = errno;
        return failWith(QStringLiteral("cannot replace the file: %1").arg(systemError(error)), error);
    }
    const int dir = ::open(QFile::encodeName(QFileInfo(destination).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}
