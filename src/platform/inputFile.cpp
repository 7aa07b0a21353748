/*
 * Turns a path into an open file, a stdio stream or a byte array, and turns each refusal into one
 * translated sentence. The three ways in share openChecked(), which judges the path by stat(),
 * opens it, then judges the descriptor by fstat() with the same statProblem(). The descriptor then
 * passes to a QFile or a FILE, which closes it from there on; on failure it is closed here.
 */
#include "platform/inputFile.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString inputFileTr(const char *text)
{
    // The strings are looked up under the context "utils", so a translation filed under another
    // context is not found.
    return QCoreApplication::translate("utils", text);
}

QString systemReason()
{
    // errno lasts only until another call sets it, so the failure paths below build this text
    // before they close the descriptor.
    return QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char('.');
}

// What is wrong with the file that st describes; "" when it may be read.
QString statProblem(const struct stat &st, qint64 maxBytes)
{
    if (S_ISDIR(st.st_mode))
        return inputFileTr("It is a folder, not a file.");
    if (S_ISFIFO(st.st_mode))
        return inputFileTr("It is a named pipe (FIFO), not a regular file.");
    if (!S_ISREG(st.st_mode))
        return inputFileTr("It is a device or socket, not a regular file.");
    // The limit itself still passes: with maxBytes 100, a file of 100 bytes is accepted and one of
    // 101 refused. A negative maxBytes skips the test.
    if (maxBytes >= 0 && qint64(st.st_size) > maxBytes)
        return inputFileTr("The file is %1 bytes long, more than a file of this kind can hold (%2 bytes).")
            .arg(qint64(st.st_size))
            .arg(maxBytes);
    return QString();
}

void setProblem(QString *problem, const QString &text)
{
    if (problem)
        *problem = text;
}

// A descriptor of the checked file, -1 with the reason. The open does not
// wait (O_NONBLOCK): should the path have become a named pipe since the
// check, the fstat() of what was opened refuses it at once.
int openChecked(const QString &path, qint64 maxBytes, QString *problem)
{
    const QString before = inputFileProblem(path, maxBytes);
    if (!before.isEmpty()) {
        setProblem(problem, before);
        return -1;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        setProblem(problem, inputFileTr("The file cannot be opened: %1").arg(systemReason()));
        return -1;
    }
    struct stat st;
    QString after = ::fstat(fd, &st) != 0 ? systemReason() : statProblem(st, maxBytes);
    // Once the file is known to be regular, O_NONBLOCK is taken off again, so readers get an
    // ordinary blocking descriptor.
    const int flags = after.isEmpty() ? ::fcntl(fd, F_GETFL) : 0;
    if (after.isEmpty() && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
        after = systemReason();
    if (!after.isEmpty()) {
        ::close(fd);
        setProblem(problem, after);
        return -1;
    }
    // Success empties the text too, so a reason left from an earlier call does not linger.
    setProblem(problem, QString());
    return fd;
}

} // namespace

QString inputFileProblem(const QString &path, qint64 maxBytes)
{
    if (path.isEmpty())
        return inputFileTr("No file name given.");
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (::stat(name.constData(), &st) != 0) {
        // ENOTDIR means that a part of the path used as a folder is something else, as in
        // photo.jpg/x.
        if (errno == ENOENT || errno == ENOTDIR)
            return inputFileTr("The file does not exist.");
        return systemReason();
    }
    const QString problem = statProblem(st, maxBytes);
    if (!problem.isEmpty())
        return problem;
    // stat() needs no read permission on the file itself, so that is asked separately.
    if (::access(name.constData(), R_OK) != 0)
        return inputFileTr("The file cannot be read: %1.").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return QString();
}

bool openInputFile(QFile &file, const QString &path, qint64 maxBytes, QString *problem)
{
    if (file.isOpen())
        file.close();
    const int fd = openChecked(path, maxBytes, problem);
    if (fd < 0)
        return false;
    file.setFileName(path);
    // AutoCloseHandle hands the descriptor to file; when open() fails it is still ours to close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        setProblem(problem, file.errorString());
        return false;
    }
    return true;
}

bool readInputFile(const QString &path, qint64 maxBytes, QByteArray &bytes, QString *problem)
{
    bytes.clear();
    // The limit stays below INT32_MAX so that maxBytes + 1 still fits an int. INPUT_FILE_ANY_SIZE
    // is refused here as well.
    if (maxBytes < 0 || maxBytes >= qint64(INT32_MAX)) {
        setProblem(problem, inputFileTr("No size limit given for reading the whole file."));
        return false;
    }
    QFile file;
    if (!openInputFile(file, path, maxBytes, problem))
        return false;
    // Read to the end, never more than one byte beyond the limit (which tells
    // a file that grew since the check). The first read asks for what the file
    // held then, so the buffer is never larger than the file.
    bytes = file.read(qMin(file.size(), maxBytes) + 1);
    // With maxBytes 100 and 40 bytes at opening, the first read asks for 41 and gets 40, and the
    // next finds the end. Had the file grown to 150, the reads would give 41 and 60: 101 bytes,
    // which is refused below.
    while (bytes.size() <= maxBytes && file.error() == QFileDevice::NoError) {
        const QByteArray more = file.read(qMin<qint64>(qint64(1) << 20, maxBytes + 1 - bytes.size()));
        if (more.isEmpty())
            break;
        bytes += more;
    }
    // An empty read can mean the end or an error; only error() tells them apart.
    if (file.error() != QFileDevice::NoError) {
        setProblem(problem, file.errorString());
        bytes.clear();
        return false;
    }
    if (bytes.size() > maxBytes) {
        setProblem(problem, inputFileTr("The file grew beyond what a file of this kind can hold (%1 bytes) while it was read.")
                                .arg(maxBytes));
        bytes.clear();
        return false;
    }
    return true;
}

FILE *openInputFileStdio(const QString &path, qint64 maxBytes, QString *problem)
{
    const int fd = openChecked(path, maxBytes, problem);
    if (fd < 0)
        return nullptr;
    // From here fclose() on the stream closes the descriptor too.
    FILE *f = ::fdopen(fd, "rb");
    if (!f) {
        setProblem(problem, systemReason());
        ::close(fd);
    }
    return f;
}
