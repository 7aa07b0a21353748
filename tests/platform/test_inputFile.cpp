// The one check every file a person chooses goes through: a regular file this
// process may read, no longer than its format can be. Everything else is
// refused with its reason before anything is opened or read, so a named pipe
// cannot block and a device cannot fill the memory.
#include "platform/inputFile.h"

#include "fifoGuard.h"
#include "testSupport.h"

#include <QByteArray>
#include <QFile>

#include <cstdio>
#include <functional>

#include <unistd.h>

namespace {

struct checkCase_t {
    const char *what;
    QString path;
    qint64 maxBytes;
    QString problem; // "" when the file may be read
};

// Every way into a file: the check itself, the Qt open, the whole read and
// the stdio open, each with the reason it gives.
struct way_t {
    const char *name;
    std::function<bool(const QString &, qint64, QString *)> use;
};

const way_t ways[] = {
    {"inputFileProblem",
     [](const QString &path, qint64 maxBytes, QString *problem) {
         *problem = inputFileProblem(path, maxBytes);
         return problem->isEmpty();
     }},
    {"openInputFile",
     [](const QString &path, qint64 maxBytes, QString *problem) {
         QFile file;
         const bool ok = openInputFile(file, path, maxBytes, problem);
         EXPECT_EQ(file.isOpen(), ok);
         return ok;
     }},
    {"readInputFile",
     [](const QString &path, qint64 maxBytes, QString *problem) {
         QByteArray bytes;
         const bool ok = readInputFile(path, maxBytes < 0 ? 1 << 20 : maxBytes, bytes, problem);
         EXPECT_TRUE(ok || bytes.isEmpty());
         return ok;
     }},
    {"openInputFileStdio",
     [](const QString &path, qint64 maxBytes, QString *problem) {
         FILE *f = openInputFileStdio(path, maxBytes, problem);
         if (f)
             std::fclose(f);
         return f != nullptr;
     }},
};

} // namespace

// A table of what a person may pick in a file dialog or name on the command
// line. Pipes and devices are judged by stat() alone: the test would wait for
// ever (or read /dev/zero to the end of the memory) if any way opened them.
TEST(inputFile, everyWayInRefusesWhatIsNoReadableFile)
{
    const QString dir = testSupport::freshDir();
    const QString plain = dir + "/photo.jpg", locked = dir + "/locked.jpg";
    ASSERT_TRUE(testSupport::writeFile(plain, "12345"));
    ASSERT_TRUE(testSupport::writeFile(locked, "bytes"));
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    fifoGuard pipe(dir + "/pipe.lmtx");
    ASSERT_TRUE(pipe.ok());
    ASSERT_TRUE(QFile::link(plain, dir + "/link.jpg"));
    ASSERT_TRUE(QFile::link("/dev/zero", dir + "/zero.lmtx"));
    ASSERT_TRUE(QFile::link(dir + "/gone.jpg", dir + "/dangling.jpg"));
    // Far larger than a list may be, and no disk space taken (a sparse file).
    const QString huge = dir + "/huge.lmtx";
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(1) << 40));
    }
    const QString pipeReason = "It is a named pipe (FIFO), not a regular file.";
    const QString deviceReason = "It is a device or socket, not a regular file.";
    const checkCase_t cases[] = {
        {"regular file", plain, 5, ""},
        {"no size limit", plain, INPUT_FILE_ANY_SIZE, ""},
        {"link to a regular file", dir + "/link.jpg", 5, ""},
        {"one byte too long", plain, 4, "The file is 5 bytes long, more than a file of this kind can hold (4 bytes)."},
        {"a terabyte", huge, 1 << 20,
         "The file is 1099511627776 bytes long, more than a file of this kind can hold (1048576 bytes)."},
        {"named pipe", dir + "/pipe.lmtx", 1 << 20, pipeReason},
        {"device", "/dev/zero", 1 << 20, deviceReason},
        {"device without a size limit", "/dev/zero", INPUT_FILE_ANY_SIZE, deviceReason},
        {"link to a device", dir + "/zero.lmtx", 1 << 20, deviceReason},
        {"folder", dir, 1 << 20, "It is a folder, not a file."},
        {"missing", dir + "/missing.jpg", 1 << 20, "The file does not exist."},
        {"dangling link", dir + "/dangling.jpg", 1 << 20, "The file does not exist."},
        {"below a file", plain + "/below", 1 << 20, "The file does not exist."},
        {"no name", "", 1 << 20, "No file name given."},
    };
    for (const way_t &way : ways) {
        for (const checkCase_t &c : cases) {
            SCOPED_TRACE(std::string(way.name) + ": " + c.what);
            QString problem = "untouched";
            const bool ok = way.use(c.path, c.maxBytes, &problem);
            EXPECT_EQ(ok, c.problem.isEmpty());
            EXPECT_EQ(problem, c.problem);
        }
        // Without read permission; a process that may read anything (root) reads it.
        SCOPED_TRACE(way.name);
        QString problem;
        const bool mayRead = ::access(QFile::encodeName(locked).constData(), R_OK) == 0;
        EXPECT_EQ(way.use(locked, 1 << 20, &problem), mayRead);
        EXPECT_EQ(problem, mayRead ? QString() : QString("The file cannot be read: Permission denied."));
    }
}

// The whole read takes what the file holds and nothing else; a limit that
// would allow the whole memory is no limit.
TEST(inputFile, wholeReadKeepsItsLimit)
{
    const QString dir = testSupport::freshDir();
    const QString path = dir + "/list.lmtx";
    ASSERT_TRUE(testSupport::writeFile(path, "<Lumidrabatch/>"));
    QByteArray bytes;
    QString problem;
    ASSERT_TRUE(readInputFile(path, 15, bytes, &problem)) << problem.toStdString();
    EXPECT_EQ(bytes, "<Lumidrabatch/>");
    EXPECT_TRUE(problem.isEmpty());
    EXPECT_FALSE(readInputFile(path, 14, bytes, &problem));
    EXPECT_TRUE(bytes.isEmpty());
    EXPECT_FALSE(readInputFile(path, INPUT_FILE_ANY_SIZE, bytes, &problem));
    EXPECT_EQ(problem, "No size limit given for reading the whole file.");
    // The second read of the same file gives the same bytes.
    ASSERT_TRUE(readInputFile(path, 1 << 20, bytes, &problem));
    EXPECT_EQ(bytes, "<Lumidrabatch/>");
}
