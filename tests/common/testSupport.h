#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

// Helpers shared by every test program: the isolated scratch folder the test
// main prepared, and the real sample files of the shared test data folder.

#include <QByteArray>
#include <QRgb>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace testSupport {

// A folder private to the running test (outside a test: to this test process);
// removed when the process ends.
QString scratchDir();

// A fresh, empty sub-folder of scratchDir() named after the running test.
QString freshDir(const QString &name = QString());

// Folder of the shared sample files, or an empty string when it is absent.
QString testDataDir();

// Path of one sample file (relative to the sample folder), or an empty string
// when the folder or the file is absent.
QString testDataFile(const QString &relative);

// The photos of one sample bracket (a folder under brackets/ of the sample
// folder, "room_7exp" say), sorted by name; empty when it is absent.
QStringList bracketFiles(const QString &folder);

// Source folder of the project (for resources the tests read).
QString sourceDir();

// Build folder (where the program's side files are generated).
QString binaryDir();

// Writes bytes to a file, returns success.
bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);

// Writes a bracket of 8-bit photos of one scene, one for each of gains (in
// order): photo i is width x height, its pixel (x, y) is colour(x, y, i,
// gains[i]), and it is saved as pathOf(i) in the format the path's ending
// names (JPEG at quality 95). Returns the paths.
QStringList writeExposures(const std::vector<double> &gains, int width, int height,
                           const std::function<QString(int i)> &pathOf,
                           const std::function<QRgb(int x, int y, int i, double gain)> &colour);

// The colours of an RGB profile file as a profile that converts one way
// only, as a Lab table: from the device (A2B0 alone, as camera and scanner
// profiles are made) or to the device (B2A0 alone). Little CMS can read
// colours through the first but not convert to it, and the reverse for the
// second. Empty when it cannot be made.
QByteArray oneWayRgbProfile(const QString &rgbProfile, bool fromDevice, const char *description);

// The bytes of a Little CMS profile (a cmsHPROFILE, closed here) with its
// description set; empty when the profile is null or cannot be saved.
QByteArray profileBytes(void *profile, const char *description);

// Whether QCoreApplication::exit() has been called while no
// QCoreApplication::exec() ran (the program's automatic run ends that way).
// Qt then keeps the thread in its quitting state: every later event loop, a
// modal dialog's included, returns at once.
bool applicationQuitting();
// Leaves that state the way the program's own main loop would (a short
// QCoreApplication::exec()); does nothing when the application is not
// quitting. The test main calls it after every test.
void leaveQuittingState();

// Runs body in a forked child whose address space is limited to what the
// process already uses plus roomBytes, and returns what body returned there.
// Without a child that ended normally with status 0, `ended` is false and
// `status` says how it ended (exit 3: the limit could not be set; exit 5: a
// std::bad_alloc left body). Not usable under the address sanitizer, which
// reserves far more address space than any such limit.
struct cappedRun_t
{
    bool ended = false;
    int status = 0;
    QByteArray text;
};
cappedRun_t runWithCappedAddressSpace(int64_t roomBytes, const std::function<QByteArray()> &body);

// A file name of exactly bytes bytes of UTF-8 ending in ending: characters
// of charBytes bytes each (1 to 3), one-byte ones where they do not divide.
QString nameOfBytes(int bytes, int charBytes, const QString &ending = QStringLiteral(".jpg"));

// The id of a process that has ended (a child started and waited for): the
// owner of a leftover file or lock that is no process's any more.
qint64 endedProcessId();

// An environment variable as it was before the scope (set or not), put back
// when the scope ends; with a value, set to it meanwhile.
class environmentScope
{
public:
    explicit environmentScope(const char *name)
        : name(name), had(qEnvironmentVariableIsSet(name)), old(qgetenv(name))
    {
    }
    environmentScope(const char *name, const QByteArray &value) : environmentScope(name) { qputenv(name, value); }
    ~environmentScope()
    {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }
    environmentScope(const environmentScope &) = delete;
    environmentScope &operator=(const environmentScope &) = delete;

private:
    const char *name;
    bool had;
    QByteArray old;
};

} // namespace testSupport

// Skips the running test with a message when the shared sample folder is absent.
#define LUMIDRA_REQUIRE_TESTDATA()                                                          \
    do {                                                                                    \
        if (testSupport::testDataDir().isEmpty())                                           \
            GTEST_SKIP() << "shared test data folder not found; real-file test skipped";    \
    } while (0)

#endif // TESTSUPPORT_H
