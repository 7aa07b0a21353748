// The exiftool daemon against the real exiftool (version, metadata writing
// and reading) and against a small stand-in that honours the numbered
// stay-open protocol (time-outs, the line cap, a dying process).

#include "imageio/exiftoolDaemon.h"

#include "imageio/exifReader.h"
#include "imageio/exiftoolOutput.h"
#include "imageio/openEXR.h"
#include "imageio/radianceRGBE.h"
#include "hdr/hdrTiffWriter.h"
#include "imageio/jpegMetadataSplice.h"
#include "imageio/resultImageWriter.h"
#include "imageio/stripedJpeg.h"
#include "app/programOptionsSettings.h"

#include "testSupport.h"
#include "writeFailure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QSignalSpy>
#include <QThread>
#include <QtConcurrent>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Arguments collect until "-execute<N>", then the command runs:
//   -ver          prints a version line
//   sleep:S       waits S seconds before answering
//   lines:N       prints N lines
//   env:NAME      prints NAME=<value of NAME>
//   die           exits at once without answering
// Anything else is echoed back as "arg:<argument>".
const char *standInScript = R"(#!/bin/bash
args=()
while IFS= read -r line; do
  case "$line" in
    -execute*)
      n="${line#-execute}"
      for a in "${args[@]}"; do
        case "$a" in
          -ver) echo "99.1-standin" ;;
          sleep:*) sleep "${a#sleep:}" ;;
          lines:*) for ((i=0; i<${a#lines:}; i++)); do echo "line $i"; done ;;
          env:*) v="${a#env:}"; echo "$v=${!v}" ;;
          die) exit 3 ;;
          False) exit 0 ;;
          *) echo "arg:$a" ;;
        esac
      done
      args=()
      echo "{ready$n}"
      ;;
    *) args+=("$line") ;;
  esac
done
)";

QString writeStandIn()
{
    const QString path = testSupport::freshDir(QStringLiteral("standin")) + "/exiftool-standin";
    testSupport::writeFile(path, QByteArray(standInScript));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Waits (processing events, which ends the start-up version query) until
// the daemon knows exiftool's version.
QString waitForVersion(exiftoolDaemon &d)
{
    for (int i = 0; i < 400 && d.getVersion().isEmpty(); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(10);
    }
    return d.getVersion();
}

bool haveExiftool()
{
    return !exiftoolDaemon::findExecutable().isEmpty();
}

// exiftool's value of one tag of a file, read with a fresh command. A name
// the command lines cannot carry is read through a link of the test's own.
QString tagOf(exiftoolDaemon &d, const QString &file, const QString &tag)
{
    QString name = file;
    if (file.contains(QLatin1Char('\n')) || file.contains(QLatin1Char('\r'))) {
        name = testSupport::freshDir(QStringLiteral("tagOf")) + QStringLiteral("/link");
        if (!QFile::link(QFileInfo(file).absoluteFilePath(), name))
            return QString();
    }
    QStringList out;
    if (!d.run({QStringLiteral("-s3"), "-" + tag, name}, &out) || out.isEmpty())
        return QString();
    return out.first();
}

// The bytes of one tag as exiftool's own command line reads them (-b: no
// character stands for another).
QByteArray rawTagOf(const QString &file, const QString &tag)
{
    QProcess e;
    e.start(exiftoolDaemon::findExecutable(), {QStringLiteral("-b"), "-" + tag, QFileInfo(file).absoluteFilePath()});
    if (!e.waitForFinished(30000))
        return QByteArray();
    return e.readAllStandardOutput();
}

QString makeJpeg(const QString &dir, const QString &name)
{
    QImage img(32, 24, QImage::Format_RGB888);
    img.fill(Qt::darkCyan);
    const QString path = dir + "/" + name;
    img.save(path, "JPEG", 90);
    return path;
}

// A small JPEG with the given APP2 "ICC_PROFILE" chunks (sequence number,
// chunk count, data) right after the start marker.
struct iccChunk_t {
    int sequence;
    int count;
    QByteArray data;
};
QByteArray jpegWithIccChunks(const QList<iccChunk_t> &chunks)
{
    QImage img(16, 8, QImage::Format_RGB888);
    img.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPEG", 90);
    QByteArray segments;
    for (const iccChunk_t &c : chunks) {
        const QByteArray payload = QByteArray("ICC_PROFILE", 12) + char(c.sequence) + char(c.count) + c.data;
        const int length = int(payload.size()) + 2;
        segments += QByteArray("\xFF\xE2", 2) + char(length >> 8) + char(length & 0xFF) + payload;
    }
    return jpeg.left(2) + segments + jpeg.mid(2);
}

QByteArray sRgbProfileBytes()
{
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(srgb, nullptr, &size);
    QByteArray bytes(int(size), 0);
    cmsSaveProfileToMem(srgb, bytes.data(), &size);
    cmsCloseProfile(srgb);
    return bytes;
}

} // namespace

// --- pure helpers --------------------------------------------------------

TEST(exiftoolDaemon, environmentReplacesTempVariablesByName)
{
    const QStringList sys{QStringLiteral("HOME=/home/u"), QStringLiteral("TEMP=C:/old"),
                          QStringLiteral("MYTEMPLATES=/templates"), QStringLiteral("TMP=/old"),
                          QStringLiteral("TMPDIR=/tmp/x"), QStringLiteral("PATH=/usr/TMP/bin")};
    const QStringList env = exiftoolDaemon::processEnvironment(sys, QStringLiteral("/scratch/"));
    EXPECT_TRUE(env.contains(QStringLiteral("HOME=/home/u")));
    EXPECT_TRUE(env.contains(QStringLiteral("MYTEMPLATES=/templates")));
    EXPECT_TRUE(env.contains(QStringLiteral("PATH=/usr/TMP/bin")));
    EXPECT_TRUE(env.contains(QStringLiteral("TEMP=/scratch")));
    EXPECT_TRUE(env.contains(QStringLiteral("TMP=/scratch")));
    EXPECT_TRUE(env.contains(QStringLiteral("TMPDIR=/scratch")));
    EXPECT_FALSE(env.contains(QStringLiteral("TMPDIR=/tmp/x")));
    EXPECT_EQ(env.size(), 6);
}

TEST(exiftoolDaemon, argumentEncoding)
{
    struct row { const char *arg; bool ok; const char *line; };
    const row rows[] = {
        {"-ver", true, "-ver"},
        {"/photos/a b.jpg", true, "/photos/a b.jpg"},
        {"", true, "#[CSTR]"},
        {" lead", true, "#[CSTR] lead"},
        {"#hash", true, "#[CSTR]#hash"},
        {"/a\nb.jpg", false, ""},
        {"/a\rb.jpg", false, ""},
        {"# with $dollar", false, ""},
    };
    for (const row &r : rows) {
        QByteArray line;
        EXPECT_EQ(exiftoolDaemon::encodeArgument(QString::fromUtf8(r.arg), &line), r.ok) << r.arg;
        if (r.ok) {
            EXPECT_EQ(line, QByteArray(r.line)) << r.arg;
        }
    }
}

TEST(exiftoolDaemon, transferExifArguments)
{
    const QString t = QStringLiteral("/out/t.jpg"), s = QStringLiteral("/in/s.jpg");
    // copyOnly: exactly six arguments before the target.
    QStringList a = exiftoolDaemon::transferExifArgs(t, s, "m", false, 300, false, true, true);
    EXPECT_EQ(a, (QStringList{"-v0", "-ver", "-overwrite_original", "-tagsfromfile", s, "-all:all", t}));

    // HDR result with exposure removal, GPS dropped, resolution set.
    a = exiftoolDaemon::transferExifArgs(t, s, "True HDR", false, 300, false, false, true);
    EXPECT_TRUE(a.contains("-ExposureTime="));
    EXPECT_TRUE(a.contains("-ShutterSpeedValue="));
    EXPECT_TRUE(a.contains("-comment=HDR created and tone mapped with Lumidra " LUMIDRA_VERSION ": True HDR"));
    EXPECT_TRUE(a.contains("-gps:all="));
    EXPECT_TRUE(a.contains("-XResolution=300"));
    EXPECT_TRUE(a.contains("-Software=Lumidra " LUMIDRA_VERSION " (Linux)"));
    EXPECT_EQ(a.last(), t);

    // Single photo: exposure kept whatever the option says; no resolution
    // tags at 0; GPS kept when asked.
    a = exiftoolDaemon::transferExifArgs(t, s, QString(), false, 0, true, false, true);
    EXPECT_FALSE(a.contains("-ExposureTime="));
    EXPECT_FALSE(a.contains("-gps:all="));
    EXPECT_FALSE(a.join(' ').contains("Resolution"));
    EXPECT_TRUE(a.contains("-comment=Single photo enhanced with Lumidra " LUMIDRA_VERSION "."));

    a = exiftoolDaemon::transferExifArgs(t, s, "x", true, 0, true, false, true);
    EXPECT_TRUE(a.contains("-comment=Image aligned with Lumidra " LUMIDRA_VERSION "."));
    EXPECT_FALSE(a.contains("-ExposureTime="));
}

TEST(exiftoolDaemon, transferExifArgumentsWithProfile)
{
    const QString t = QStringLiteral("/out/t.jpg"), s = QStringLiteral("/in/s.jpg");
    const QString icc = QStringLiteral("/p/sRGB.icm");
    // The profile is assigned after the copy (so it wins over the source's)
    // and before the target.
    QStringList a = exiftoolDaemon::transferExifArgs(t, s, "m", false, 300, false, false, true, icc);
    ASSERT_GE(a.size(), 2);
    EXPECT_EQ(a[a.size() - 2], "-icc_profile<=" + icc);
    EXPECT_GT(a.indexOf("-icc_profile<=" + icc), a.indexOf("-all:all"));
    EXPECT_EQ(a.last(), t);
    a = exiftoolDaemon::transferExifArgs(t, s, "m", false, 300, false, false, true);
    EXPECT_FALSE(a.join(' ').contains("icc_profile"));
}

// The profile chunks of a JPEG, read without exiftool: found and joined in
// sequence order, or none, or unreadable (then exiftool is asked).
TEST(exiftoolDaemon, jpegIccProfileChunks)
{
    const QByteArray a("first part "), b("second part "), c("third");
    struct row {
        const char *name;
        QList<iccChunk_t> chunks;
        exiftoolDaemon::jpegIccResult_t expected;
        QByteArray profile;
    };
    const row rows[] = {
        {"none", {}, exiftoolDaemon::jpegIccNone, QByteArray()},
        {"one chunk", {{1, 1, a}}, exiftoolDaemon::jpegIccFound, a},
        {"three in order", {{1, 3, a}, {2, 3, b}, {3, 3, c}}, exiftoolDaemon::jpegIccFound, a + b + c},
        {"three out of order", {{3, 3, c}, {1, 3, a}, {2, 3, b}}, exiftoolDaemon::jpegIccFound, a + b + c},
        {"one missing", {{1, 3, a}, {3, 3, c}}, exiftoolDaemon::jpegIccUnreadable, QByteArray()},
        {"one repeated", {{1, 2, a}, {1, 2, a}, {2, 2, b}}, exiftoolDaemon::jpegIccUnreadable, QByteArray()},
        {"counts disagree", {{1, 2, a}, {2, 3, b}}, exiftoolDaemon::jpegIccUnreadable, QByteArray()},
        {"sequence zero", {{0, 1, a}}, exiftoolDaemon::jpegIccUnreadable, QByteArray()},
        {"sequence past count", {{2, 1, a}}, exiftoolDaemon::jpegIccUnreadable, QByteArray()},
    };
    const QString dir = testSupport::freshDir();
    for (const row &r : rows) {
        const QString path = dir + "/" + r.name + ".jpg";
        ASSERT_TRUE(testSupport::writeFile(path, jpegWithIccChunks(r.chunks)));
        QByteArray profile("stale");
        EXPECT_EQ(exiftoolDaemon::readJpegIccProfile(path, &profile), r.expected) << r.name;
        EXPECT_EQ(profile, r.profile) << r.name;
    }

    // Not a JPEG, a segment running past the end, a missing file.
    const QByteArray whole = jpegWithIccChunks({{1, 1, a}});
    const struct {
        const char *name;
        QByteArray bytes;
    } broken[] = {
        {"png", QByteArray("\x89PNG\r\n\x1a\n", 8) + whole},
        {"cut in the profile", whole.left(10)},
        {"cut after the start", whole.left(2)},
    };
    for (const auto &b : broken) {
        const QString path = dir + "/" + b.name + ".jpg";
        ASSERT_TRUE(testSupport::writeFile(path, b.bytes));
        QByteArray profile;
        EXPECT_EQ(exiftoolDaemon::readJpegIccProfile(path, &profile), exiftoolDaemon::jpegIccUnreadable) << b.name;
    }
    QByteArray profile;
    EXPECT_EQ(exiftoolDaemon::readJpegIccProfile(dir + "/missing.jpg", &profile), exiftoolDaemon::jpegIccUnreadable);
}

// A photo's profile reaches the session without exiftool: the profile of a
// JPEG is read even while exiftool does not run; a JPEG without one reads
// nothing and leaves no file (an older one is removed).
TEST(exiftoolDaemon, jpegProfileReadWithoutExiftool)
{
    exiftoolDaemon d(QStringLiteral("/nonexistent/exiftool"));
    ASSERT_FALSE(d.isRunning());
    const QString dir = testSupport::freshDir();
    const QByteArray icc = sRgbProfileBytes();
    const QString withProfile = dir + "/with.jpg", without = dir + "/without.jpg";
    ASSERT_TRUE(testSupport::writeFile(withProfile, jpegWithIccChunks({{2, 2, icc.mid(100)}, {1, 2, icc.left(100)}})));
    ASSERT_TRUE(testSupport::writeFile(without, jpegWithIccChunks({})));
    const QString out = dir + "/out.icc";
    ASSERT_TRUE(testSupport::writeFile(out, "stale"));
    ASSERT_TRUE(d.readIccProfile(withProfile, out));
    EXPECT_EQ(testSupport::readFile(out), icc);
    EXPECT_FALSE(d.readIccProfile(without, out)) << "no profile read: the loader warns and assumes sRGB";
    EXPECT_FALSE(QFile::exists(out));
}

TEST(exiftoolDaemon, cameraLensParsing)
{
    QString camera, lens;
    double focal = 0;
    const QString longModel(80, QLatin1Char('M'));
    EXPECT_FALSE(exiftoolDaemon::parseCameraLens(
        {"Camera Model Name               : " + longModel, "Focal Length                    : 135.0 mm"},
        camera, lens, focal));
    EXPECT_EQ(camera, QString(63, QLatin1Char('M')));
    EXPECT_TRUE(lens.isEmpty());
    EXPECT_DOUBLE_EQ(focal, 135.0);
}

// --- the stand-in --------------------------------------------------------

class exiftoolStandIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        daemon.reset(new exiftoolDaemon(writeStandIn()));
        ASSERT_EQ(waitForVersion(*daemon), QStringLiteral("99.1-standin"));
    }
    std::unique_ptr<exiftoolDaemon> daemon;
};

TEST_F(exiftoolStandIn, lateReplyOfATimedOutCommandIsNotTakenForTheNext)
{
    QStringList out;
    // 0.3 s of patience for a reply that comes after 1 s.
    EXPECT_FALSE(daemon->execute({"sleep:1", "first"}, &out, false, 3, true));
    out.clear();
    ASSERT_TRUE(daemon->run({"second"}, &out));
    EXPECT_EQ(out, QStringList{"arg:second"});
}

TEST_F(exiftoolStandIn, lineCapThenNextCommandGetsItsOwnAnswer)
{
    QStringList out;
    EXPECT_FALSE(daemon->run({"lines:300"}, &out));
    ASSERT_EQ(out.size(), exiftoolDaemon::MAX_REPLY_LINES);
    EXPECT_EQ(out.first(), "line 0");
    EXPECT_EQ(out.last(), "line 255");
    out.clear();
    ASSERT_TRUE(daemon->run({"after"}, &out));
    EXPECT_EQ(out, QStringList{"arg:after"});
}

TEST_F(exiftoolStandIn, emptyArgumentListSendsNothing)
{
    QStringList out;
    EXPECT_TRUE(daemon->run({}, &out));
    EXPECT_TRUE(out.isEmpty());
    ASSERT_TRUE(daemon->run({"x"}, &out));
    EXPECT_EQ(out, QStringList{"arg:x"});
}

// An argument with a line break, sent one per line, would split, and its
// second line would be an option of its own ("-all="): such a command is
// refused whole. The metadata operations give exiftool a file of such a name
// under a plain one (see namesWithPercentCodesAreTakenAsTheyAre).
TEST_F(exiftoolStandIn, newlineInAFileNameIsRefused)
{
    QStringList out;
    EXPECT_FALSE(daemon->run({"-v0", "/photos/a\n-all=\n.jpg"}, &out));
    EXPECT_TRUE(out.isEmpty());
    const QString dir = testSupport::freshDir(QStringLiteral("newlineStandIn"));
    const QString target = makeJpeg(dir, "x\n-all=\n.jpg"), source = makeJpeg(dir, "y\n.jpg");
    EXPECT_TRUE(daemon->transferExif(target, source, QString(), false, 0, true, false, false));
    ASSERT_TRUE(daemon->run({"next"}, &out));
    EXPECT_EQ(out, QStringList{"arg:next"}); // nothing of the refused command arrived
}

TEST_F(exiftoolStandIn, environmentOfTheChild)
{
    QStringList out;
    ASSERT_TRUE(daemon->run({"env:TMPDIR", "env:TEMP"}, &out));
    const QString dir = exiftoolDaemon::scratchDir();
    EXPECT_EQ(out, (QStringList{"TMPDIR=" + dir, "TEMP=" + dir}));
}

TEST_F(exiftoolStandIn, deadProcessReportsOnce)
{
    QSignalSpy spy(daemon.get(), &exiftoolDaemon::showError);
    QStringList out;
    EXPECT_FALSE(daemon->run({"die"}, &out));
    EXPECT_FALSE(daemon->run({"a"}, &out));
    EXPECT_FALSE(daemon->run({"b"}, &out));
    EXPECT_FALSE(daemon->isRunning());
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(exiftoolStandIn, noErrorSignalWithoutReportError)
{
    QSignalSpy spy(daemon.get(), &exiftoolDaemon::showError);
    QStringList out;
    EXPECT_FALSE(daemon->execute({"die"}, &out, false, 70, false));
    EXPECT_FALSE(daemon->execute({"a"}, &out, false, 70, false));
    EXPECT_EQ(spy.count(), 0);
}

TEST(exiftoolDaemon, restartClearsUnpackFoldersAndRevives)
{
    programOptionsSettings options;
    options.scratchpad.pathCurrent = testSupport::freshDir();
    optionsInstance = &options;
    exiftoolDaemon d(writeStandIn());
    ASSERT_EQ(waitForVersion(d), QStringLiteral("99.1-standin"));
    QStringList out;
    EXPECT_FALSE(d.run({"die"}, &out));
    EXPECT_FALSE(d.run({"a"}, &out));
    EXPECT_FALSE(d.restart()); // no unpack folder: nothing to clear, nothing restarted

    const QString unpack = options.scratchpad.pathCurrent + "/par-1234";
    QDir().mkpath(unpack + "/inc");
    QDir().mkpath(options.scratchpad.pathCurrent + "/other");
    ASSERT_EQ(d.listTempDirs(), QStringList{unpack});
    d.start(); // a live process for restart to stop
    EXPECT_TRUE(d.restart());
    EXPECT_FALSE(QDir(unpack).exists());
    EXPECT_TRUE(QDir(options.scratchpad.pathCurrent + "/other").exists());
    EXPECT_TRUE(d.isRunning());
    ASSERT_TRUE(d.run({"back"}, &out));
    EXPECT_EQ(out, QStringList{"arg:back"});
    optionsInstance = nullptr;
}

// A start while another thread's command runs (the warm-up, a photo's
// metadata) waits for that command: replacing the process under it pulled
// its pipes away mid-read.
TEST(exiftoolDaemon, aStartWaitsForTheCommandOfAnotherThread)
{
    exiftoolDaemon d(writeStandIn());
    ASSERT_EQ(waitForVersion(d), QStringLiteral("99.1-standin"));
    QStringList out;
    std::atomic<bool> sent{false};
    QFuture<bool> command = QtConcurrent::run([&d, &out, &sent] {
        sent = true;
        return d.execute({"sleep:1", "slow"}, &out, false, 40, false);
    });
    while (!sent)
        QThread::msleep(1);
    QThread::msleep(200); // the command is written and waits for its reply
    EXPECT_TRUE(d.start());
    command.waitForFinished();
    EXPECT_TRUE(command.result());
    EXPECT_EQ(out, QStringList{"arg:slow"});
    QStringList next;
    ASSERT_TRUE(d.run({"next"}, &next)) << "the new process answers";
    EXPECT_EQ(next, QStringList{"arg:next"});
}

TEST(exiftoolDaemon, missingProgramMeansNotRunning)
{
    exiftoolDaemon d(QStringLiteral("/nonexistent/exiftool"));
    QSignalSpy spy(&d, &exiftoolDaemon::showError);
    EXPECT_FALSE(d.isRunning());
    QStringList out;
    EXPECT_FALSE(d.run({"-ver"}, &out));
    EXPECT_FALSE(d.run({"-ver"}, &out));
    EXPECT_EQ(spy.count(), 1);
    // The writers say why: the program named could not be started.
    QString why;
    EXPECT_FALSE(d.transferExif(QDir::tempPath() + "/x.jpg", "/in/a.jpg", QString(), false, 0, true, false, false,
                                QString(), &why));
    EXPECT_TRUE(why.contains("/nonexistent/exiftool") && why.contains("could not be started")) << why.toStdString();
    EXPECT_FALSE(d.stop(true));
}

// Without exiftool on the PATH (nor beside the program) the reason names
// exiftool and what to do.
TEST(exiftoolDaemon, exiftoolNotFoundIsNamed)
{
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(testSupport::freshDir("no-programs")));
    std::unique_ptr<exiftoolDaemon> d(new exiftoolDaemon);
    qputenv("PATH", path);
    EXPECT_FALSE(d->isRunning());
    EXPECT_TRUE(d->notRunningReason().contains("exiftool was not found")) << d->notRunningReason().toStdString();
    QString why;
    EXPECT_FALSE(d->writeIccProfile(QDir::tempPath() + "/x.jpg", "/in/p.icc", &why));
    EXPECT_EQ(why, d->notRunningReason());
}

// A program that ends in the middle of a command is said to have ended.
TEST_F(exiftoolStandIn, aDyingProgramIsNamedAsEnded)
{
    QString why;
    EXPECT_FALSE(daemon->writeTags("/out/x.jpg", nullptr, false, &why));
    exifInfo_t exif;
    std::memset(&exif, 0, sizeof exif);
    EXPECT_TRUE(daemon->writeTags("/out/x.jpg", &exif, false, &why)) << "a stand-in that writes nothing";
    EXPECT_TRUE(daemon->run({"die"}, nullptr) == false);
    EXPECT_FALSE(daemon->writeTags("/out/x.jpg", &exif, false, &why));
    EXPECT_TRUE(why.contains("ended unexpectedly")) << why.toStdString();
}

// --- the real exiftool ---------------------------------------------------

class exiftoolReal : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!haveExiftool())
            GTEST_SKIP() << "exiftool not installed";
        daemon.reset(new exiftoolDaemon);
        ASSERT_FALSE(waitForVersion(*daemon).isEmpty());
        ASSERT_NE(daemon->getVersion(), QStringLiteral("?"));
        dir = testSupport::freshDir();
    }
    std::unique_ptr<exiftoolDaemon> daemon;
    QString dir;
};

TEST_F(exiftoolReal, versionMatchesTheProgram)
{
    QStringList out;
    ASSERT_TRUE(daemon->run({"-ver"}, &out));
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.first(), daemon->getVersion());
    EXPECT_TRUE(daemon->getVersion().contains(QLatin1Char('.')));
}

// The merged images the program saves, in each HDR format, are known as its
// results by what exiftool reads of them: grouping a folder's photos into
// tasks leaves them out instead of merging them as exposures.
TEST_F(exiftoolReal, theProgramsHdrFilesReadAsItsResults)
{
    const int w = 8, h = 4;
    std::vector<float> rgb(size_t(w * h * 3));
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = 0.01f * float(i);
    hdrTiffExif_t cameraExif;
    cameraExif.make = "Canon";
    cameraExif.model = "Canon EOS 40D";
    cameraExif.dateTime = "2024:05:01 10:00:00";
    const struct {
        const char *name;
        std::function<bool(const QString &)> write;
    } formats[] = {
        {"merged.exr", [&](const QString &p) { return imageSaver::saveOpenEXR(p, w, h, rgb.data(), false, 0, 1); }},
        {"merged.hdr", [&](const QString &p) { return imageSaver::saveRadianceRGBE(p, w, h, rgb.data(), false, 0, 1); }},
        {"merged.hdr.tif",
         [&](const QString &p) { return saveHdrTiff(p, w, h, rgb.data(), false, 0, 1, false, &cameraExif); }},
    };
    for (const auto &f : formats) {
        SCOPED_TRACE(f.name);
        const QString path = dir + "/" + f.name;
        ASSERT_TRUE(f.write(path));
        PartialExif_t e{};
        ASSERT_TRUE(exifFromExiftoolOutputWithHdr(daemon.get(), path, &e));
        EXPECT_TRUE(e.madeByThisProgram);
    }
}

// Aligned photos, in each format they are saved in, are written as the
// program writes them (the picture without a result's mark, then the source
// photo's metadata with the aligned photo's comment) and read back as the
// batch reads a folder: they are photos to merge. A TIFF carries no comment,
// so what tells them from results must not rest on it. Results in the same
// formats stay results: those merged from such aligned photos (their tags
// copied from them) and those saved without the photos' metadata. The
// sources: a photo without a Software tag (the picture's own tags stay) and,
// among the sample files, a camera's photo with one.
TEST_F(exiftoolReal, alignedPhotosReadAsPhotosAndResultsAsResultsInEveryFormat)
{
    const int w = 16, h = 12;
    std::vector<uint16_t> rgb(size_t(w * h * 3));
    for (size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = uint16_t(i * 300);
    QStringList sources{makeJpeg(dir, "plain photo.jpg")};
    const QString camera = testSupport::testDataFile("exif_jpeg/Canon_40D.jpg");
    if (QFileInfo::exists(camera))
        sources << camera;
    else
        std::printf("sample photo %s absent: only a photo without tags is aligned\n", qPrintable(camera));
    const struct {
        const char *suffix;
        int format;
    } formats[] = {{"jpg", resultJpeg}, {"tif", resultTiff}, {"png", resultPng}};
    auto madeByThisProgram = [this](const QString &path) {
        PartialExif_t e{};
        exifFromExiftoolOutputWithHdr(daemon.get(), path, &e);
        return e.madeByThisProgram;
    };
    for (int s = 0; s < sources.size(); ++s) {
        for (const auto &f : formats) {
            SCOPED_TRACE(testing::Message() << qPrintable(QFileInfo(sources[s]).fileName()) << " as " << f.suffix);
            const QString stem = dir + QStringLiteral("/%1_").arg(s);
            resultSaveOptions_t options;
            options.format = f.format;

            const QString aligned = stem + "aligned." + f.suffix;
            options.markAsResult = false;
            ASSERT_TRUE(writeResultImage(aligned, w, h, rgb.data(), options));
            ASSERT_TRUE(daemon->transferExif(aligned, sources[s], QString(), true, options.dpi, true, false, false,
                                             QString(), nullptr, QSize(w, h)));
            EXPECT_FALSE(madeByThisProgram(aligned)) << "an aligned photo read as a result";

            options.markAsResult = true;
            const QString merged = stem + "merged." + f.suffix;
            ASSERT_TRUE(writeResultImage(merged, w, h, rgb.data(), options));
            ASSERT_TRUE(daemon->transferExif(merged, aligned, QStringLiteral("True HDR"), false, options.dpi, false,
                                             false, true, QString(), nullptr, QSize(w, h)));
            EXPECT_TRUE(madeByThisProgram(merged)) << "a result merged from aligned photos read as a photo";

            const QString bare = stem + "bare." + f.suffix;
            ASSERT_TRUE(writeResultImage(bare, w, h, rgb.data(), options));
            EXPECT_TRUE(madeByThisProgram(bare)) << "a result without the photos' metadata read as a photo";
        }
    }
}

TEST_F(exiftoolReal, transferExifCopiesAndCorrects)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QString source = testSupport::testDataFile("exif_jpeg/Canon_40D.jpg");
    const QString target = makeJpeg(dir, "result.jpg");
    ASSERT_TRUE(daemon->transferExif(target, source, "True HDR", false, 240, false, false, false));
    EXPECT_EQ(tagOf(*daemon, target, "Model"), "Canon EOS 40D");
    EXPECT_EQ(tagOf(*daemon, target, "Software"), "Lumidra " LUMIDRA_VERSION " (Linux)");
    EXPECT_EQ(tagOf(*daemon, target, "Comment"),
              "HDR created and tone mapped with Lumidra " LUMIDRA_VERSION ": True HDR");
    EXPECT_EQ(tagOf(*daemon, target, "XResolution"), "240");
    EXPECT_TRUE(tagOf(*daemon, target, "ThumbnailImage").isEmpty());

    // copyOnly keeps the source's software tag.
    const QString copy = makeJpeg(dir, "copy.jpg");
    ASSERT_TRUE(daemon->transferExif(copy, source, QString(), false, 0, true, true, false));
    EXPECT_EQ(tagOf(*daemon, copy, "Software"), tagOf(*daemon, source, "Software"));
}

// A result and its source photo nested close to the system's path limit
// (4,095 bytes): the EXIF goes over, twice in a row to the same result. A
// result whose side copy would pass the limit is not written, and says so.
TEST_F(exiftoolReal, transferExifUnderAVeryLongPath)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QString source = testSupport::testDataFile("exif_jpeg/Canon_40D.jpg");
    QString deep = QDir(dir).absolutePath();
    while (deep.size() < 3950)
        deep += "/" + QString(std::clamp(3950 - int(deep.size()), 1, 200), QLatin1Char('r'));
    ASSERT_TRUE(QDir().mkpath(deep));
    const QString deepSource = deep + "/source.jpg";
    ASSERT_TRUE(QFile::copy(source, deepSource));
    const QString target = makeJpeg(deep, "result.jpg");
    ASSERT_GT(target.size(), 3950);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "first transfer" : "second transfer");
        QString why;
        ASSERT_TRUE(daemon->transferExif(target, deepSource, "True HDR", false, 240, false, false, false, QString(),
                                         &why))
            << why.toStdString();
        EXPECT_EQ(tagOf(*daemon, target, "Model"), "Canon EOS 40D");
        EXPECT_EQ(tagOf(*daemon, target, "XResolution"), "240");
    }
    EXPECT_EQ(QDir(deep).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"result.jpg", "source.jpg"}));

    const QString atLimit = makeJpeg(deep, QString(4095 - int(deep.size()) - 1 - 4, QLatin1Char('t')) + ".jpg");
    ASSERT_EQ(atLimit.size(), 4095);
    ASSERT_TRUE(QFileInfo::exists(atLimit));
    const QByteArray before = testSupport::readFile(atLimit);
    QString why;
    EXPECT_FALSE(daemon->transferExif(atLimit, deepSource, "True HDR", false, 240, false, false, false, QString(),
                                      &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(testSupport::readFile(atLimit), before);
}

// The transfer run on a stand-in and spliced in front of the result's
// picture gives the very file exiftool makes of the result itself: for
// sources whose maker notes, XMP, IPTC and profiles differ, with the result's
// own profile embedded by the same command, and for a result that carries
// the program's mark in its comment (which the transfer replaces) as every
// result the program saves does.
TEST_F(exiftoolReal, transferOnAStandInSplicesToTheSameFile)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QString profile = dir + "/profile.icc";
    {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        ASSERT_TRUE(cmsSaveProfileToFile(srgb, profile.toLocal8Bit().constData()));
        cmsCloseProfile(srgb);
    }
    for (const QByteArray &comment : {QByteArray(), QByteArray(RESULT_MARK)}) {
        SCOPED_TRACE(comment.isEmpty() ? "without a comment" : "marked");
        stripedJpegOptions_t options;
        options.dpi = 300;
        options.comment = comment;
        QByteArray result;
        ASSERT_TRUE(encodeStripedJpeg(
            96, 64, [](int y, uint8_t *row) { for (int i = 0; i < 96 * 3; ++i) row[i] = uint8_t(i + y * 3); }, options,
            &result));
        const char *sources[] = {"exif_jpeg/Canon_40D.jpg", "exif_jpeg/Nikon_D70.jpg", "exif_jpeg/canon_hdr_YES.jpg",
                                 "exif_jpeg/sony-alpha-6000.jpg", "exif_jpeg/exiftool_OlympusE1.jpg",
                                 "brackets/room_7exp/stack_room_exp_3.jpg"};
        auto write = [](const QString &path, const QByteArray &bytes) {
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        auto read = [](const QString &path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        for (const char *name : sources) {
            SCOPED_TRACE(name);
            const QString source = testSupport::testDataFile(name);
            const QString direct = dir + "/direct.jpg", stand = dir + "/standin.jpg";
            const QByteArray before = makeJpegStandIn(options.dpi, comment);
            ASSERT_TRUE(write(direct, result));
            ASSERT_TRUE(write(stand, before));
            for (const QString &target : {direct, stand})
                ASSERT_TRUE(daemon->transferExif(target, source, "[1] a.jpg, [2] b.jpg, ", false, options.dpi, false,
                                                 false, true, profile));
            const QByteArray spliced = spliceJpegMetadata(result, before, read(stand));
            ASSERT_FALSE(spliced.isEmpty());
            EXPECT_TRUE(spliced == read(direct));
            // The transfer's comment (naming the program as well) in place of the mark.
            if (!comment.isEmpty()) {
                const int length = comment.size() + 2;
                EXPECT_FALSE(spliced.contains(QByteArray("\xFF\xFE", 2) + char(length >> 8) + char(length & 0xFF) + comment));
                EXPECT_TRUE(spliced.contains("HDR created and tone mapped with " + comment));
            }
        }
    }
}

// exiftool's summary of a writing command: a file it could not write fails
// the command; a reply without the summary (a stand-in) does not.
TEST(exiftoolDaemon, writeReplyFailedReadsTheSummary)
{
    const struct {
        QStringList reply;
        bool failed;
    } cases[] = {
        {{"12.57", "======== t.jpg", "    1 image files updated"}, false},
        {{"    1 image files unchanged"}, false},
        {{"12.57", "======== t.jpg", "    0 image files updated", "    1 files weren't updated due to errors"}, true},
        {{"    2 files weren't updated due to errors"}, true},
        {{"    0 files weren't updated due to errors", "    1 image files updated"}, false},
        {{"arg:-v0", "arg:/x/t.jpg"}, false},
        {{}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply.join(" | ").toStdString());
        EXPECT_EQ(exiftoolDaemon::writeReplyFailed(c.reply), c.failed);
    }
}

// A rewrite that exiftool cannot finish (here a file-size limit, as a full
// disk would do) fails the metadata call, and the file stays as it was.
TEST(exiftoolDaemon, aRewriteCutShortFailsTheCall)
{
    LUMIDRA_REQUIRE_TESTDATA();
    if (!haveExiftool())
        GTEST_SKIP() << "exiftool not installed";
    const QString dir = testSupport::freshDir();
    const QString source = testSupport::testDataFile("exif_jpeg/Canon_40D.jpg");
    const QString icc = dir + "/srgb.icc";
    ASSERT_TRUE(testSupport::writeFile(icc, sRgbProfileBytes()));
    const QString target = makeJpeg(dir, "result.jpg");
    const QByteArray before = testSupport::readFile(target);
    // exiftool inherits the limit when it starts: the photo fits, the photo
    // with the metadata does not.
    std::unique_ptr<exiftoolDaemon> daemon;
    {
        writeFailure::fileSizeLimit limit(rlim_t(before.size()) + 64);
        daemon.reset(new exiftoolDaemon);
        ASSERT_FALSE(waitForVersion(*daemon).isEmpty());
    }
    ASSERT_NE(daemon->getVersion(), QStringLiteral("?"));
    // Each failure names the limit, not only exiftool's "Error writing".
    const QString limitText = "file-size limit";
    QString why;
    EXPECT_FALSE(daemon->transferExif(target, source, "x", false, 240, false, false, false, QString(), &why));
    EXPECT_TRUE(why.contains(limitText)) << why.toStdString();
    why.clear();
    EXPECT_FALSE(daemon->writeIccProfile(target, icc, &why));
    EXPECT_TRUE(why.contains(limitText)) << why.toStdString();
    exifInfo_t exif;
    std::memset(&exif, 0, sizeof exif);
    std::strcpy(exif.make, "Maker");
    std::strcpy(exif.model, QByteArray(39, 'M').constData());
    why.clear();
    EXPECT_FALSE(daemon->writeTags(target, &exif, false, &why));
    EXPECT_TRUE(why.contains(limitText)) << why.toStdString();
    EXPECT_EQ(testSupport::readFile(target), before);
    EXPECT_TRUE(daemon->isRunning()) << "a failed write does not end exiftool";
}

// A rewrite killed midway used to leave exiftool's "<file>_exiftool_tmp",
// and exiftool then refused every later rewrite of that file. The writers
// never leave one now (exiftool writes a copy of ours), are not stopped by
// one an older run left, and remove the copies a kill of ours left once
// their process has ended, while a copy of a process that still runs stays.
TEST_F(exiftoolReal, rewritesLeaveNoTemporaryAndOutliveAKilledOne)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QString source = testSupport::testDataFile("exif_jpeg/Canon_40D.jpg");
    const QString icc = dir + "/srgb.icc";
    ASSERT_TRUE(testSupport::writeFile(icc, sRgbProfileBytes()));
    const QString target = makeJpeg(dir, "result.tif~");
    ASSERT_TRUE(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    const QString exiftoolsOwn = target + "_exiftool_tmp";
    ASSERT_TRUE(testSupport::writeFile(exiftoolsOwn, "left by a killed rewrite"));
    // A process that has ended, and one that runs (this one's parent).
    const pid_t ended = fork();
    if (ended == 0)
        _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    const QString deadCopy = dir + QString("/.result.tif~.%1_7.tmp").arg(qint64(ended));
    const QString liveCopy = dir + QString("/.result.tif~.%1_7.tmp").arg(qint64(getppid()));
    ASSERT_TRUE(testSupport::writeFile(deadCopy, "half a copy"));
    ASSERT_TRUE(testSupport::writeFile(liveCopy, "another run's copy"));

    QString why;
    ASSERT_TRUE(daemon->transferExif(target, source, "x", false, 240, false, false, false, QString(), &why))
        << why.toStdString();
    EXPECT_EQ(tagOf(*daemon, target, "Model"), "Canon EOS 40D");
    EXPECT_FALSE(QFileInfo::exists(deadCopy)) << "the copy of an ended run is removed";
    EXPECT_TRUE(QFileInfo::exists(liveCopy)) << "a running process's copy stays";
    EXPECT_EQ(QFile::permissions(target), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                              QFileDevice::ReadUser | QFileDevice::WriteUser)
        << "the file keeps its permissions";
    // Every writer, a second time over the same file.
    exifInfo_t exif;
    std::memset(&exif, 0, sizeof exif);
    std::strcpy(exif.make, "Maker");
    std::strcpy(exif.model, "Model Two");
    EXPECT_TRUE(daemon->writeTags(target, &exif, false, &why)) << why.toStdString();
    EXPECT_EQ(tagOf(*daemon, target, "Model"), "Model Two");
    EXPECT_TRUE(daemon->writeIccProfile(target, icc, &why)) << why.toStdString();
    EXPECT_TRUE(daemon->transferExif(target, source, "x", false, 240, false, false, false, QString(), &why))
        << why.toStdString();
    EXPECT_EQ(tagOf(*daemon, target, "Model"), "Canon EOS 40D");
    // Nothing of ours beside the file but the other run's copy.
    QStringList left = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    left.removeAll("result.tif~");
    left.removeAll("srgb.icc");
    left.removeAll(QFileInfo(exiftoolsOwn).fileName());
    EXPECT_EQ(left, QStringList{QFileInfo(liveCopy).fileName()});
}

// A file named by a link (an HDR TIFF or a result saved through a link to a
// shared folder) gets its metadata in the linked file: the rewritten copy is
// made beside that file and takes its place, the link stays. A link to
// nothing is a file exiftool cannot read.
TEST_F(exiftoolReal, aRewriteThroughALinkWritesTheLinkedFile)
{
    const QString shared = dir + "/shared", mine = dir + "/mine";
    ASSERT_TRUE(QDir().mkpath(shared) && QDir().mkpath(mine));
    const QString real = makeJpeg(shared, "photo.jpg");
    ASSERT_TRUE(QFile::setPermissions(real, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    const QFileDevice::Permissions permissions = QFile::permissions(real);
    const struct {
        const char *name;
        QString pointsTo;
    } links[] = {{"absolute.jpg", real}, {"relative.jpg", "../shared/photo.jpg"}, {"chained.jpg", "relative.jpg"}};
    for (const auto &l : links)
        ASSERT_EQ(::symlink(QFile::encodeName(l.pointsTo).constData(), QFile::encodeName(mine + "/" + l.name).constData()),
                  0)
            << l.name;
    exifInfo_t exif;
    std::memset(&exif, 0, sizeof exif);
    std::strcpy(exif.make, "Maker");
    for (const auto &l : links) {
        SCOPED_TRACE(l.name);
        const QString name = mine + "/" + l.name;
        const QByteArray model = QByteArray("Model of ") + l.name;
        std::strcpy(exif.model, model.constData());
        QString why;
        ASSERT_TRUE(daemon->writeTags(name, &exif, false, &why)) << why.toStdString();
        EXPECT_TRUE(QFileInfo(name).isSymLink()) << "the link stays a link";
        EXPECT_EQ(tagOf(*daemon, real, "Model").toStdString(), model.toStdString());
        EXPECT_EQ(QFile::permissions(real), permissions);
    }
    const QDir::Filters files = QDir::Files | QDir::Hidden | QDir::System;
    EXPECT_EQ(QDir(shared).entryList(files), QStringList{"photo.jpg"});
    EXPECT_EQ(QDir(mine).entryList(files), (QStringList{"absolute.jpg", "chained.jpg", "relative.jpg"}));

    const QString dangling = mine + "/gone.jpg";
    ASSERT_EQ(::symlink(QFile::encodeName(shared + "/missing.jpg").constData(), QFile::encodeName(dangling).constData()),
              0);
    EXPECT_FALSE(daemon->writeTags(dangling, &exif, false));
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    EXPECT_EQ(QDir(shared).entryList(files), QStringList{"photo.jpg"});
}

TEST(exiftoolDaemon, copyArgumentsOfAnInPlaceRewrite)
{
    const QStringList inPlace = exiftoolDaemon::transferExifArgs("/out/r.tif~", "/in/a.jpg", QString(), false, 0,
                                                                 true, true, false);
    EXPECT_EQ(exiftoolDaemon::copyToArgs(inPlace, "/out/.r.tif~.12_1.tmp"),
              (QStringList{"-v0", "-ver", "-tagsfromfile", "/in/a.jpg", "-all:all", "-o", "/out/.r.tif~.12_1.tmp",
                           "/out/r.tif~"}));
}

TEST_F(exiftoolReal, writeTagsStoresTheRecord)
{
    exifInfo_t exif;
    std::memset(&exif, 0, sizeof(exif));
    exif.exposureTime = 0.004f;
    exif.fNumber = 5.6f;
    exif.iso = 400;
    exif.focalLength = 35.0f;
    std::strcpy(exif.dateTime, "2017:05:01 12:00:10");
    std::strcpy(exif.make, "Canon");
    std::strcpy(exif.model, "Canon EOS 40D");

    const QString target = makeJpeg(dir, "-leading dash.jpg"); // never taken for an option
    ASSERT_TRUE(daemon->writeTags(target, &exif, true));
    EXPECT_EQ(tagOf(*daemon, target, "ExposureTime"), "1/250");
    EXPECT_EQ(tagOf(*daemon, target, "FNumber"), "5.6");
    EXPECT_EQ(tagOf(*daemon, target, "ISO"), "400");
    EXPECT_EQ(tagOf(*daemon, target, "FocalLength"), "35.0 mm");
    EXPECT_EQ(tagOf(*daemon, target, "DateTimeOriginal"), "2017:05:01 12:00:10");
    EXPECT_EQ(tagOf(*daemon, target, "Make"), "Canon");
    EXPECT_EQ(tagOf(*daemon, target, "Model"), "Canon EOS 40D");
    EXPECT_EQ(tagOf(*daemon, target, "Comment"), "Image aligned with Lumidra " LUMIDRA_VERSION ".");
    // An aligned photo is no result: its Software tag does not name the program.
    EXPECT_TRUE(tagOf(*daemon, target, "Software").isEmpty());

    // Not aligned: the empty comment removes it.
    ASSERT_TRUE(daemon->writeTags(target, &exif, false));
    EXPECT_TRUE(tagOf(*daemon, target, "Comment").isEmpty());
    EXPECT_EQ(tagOf(*daemon, target, "Software"), "Lumidra " LUMIDRA_VERSION " (Linux)");
    const QStringList args = exiftoolDaemon::writeTagsArgs(target, &exif, false);
    EXPECT_TRUE(args.contains("-comment="));
    EXPECT_TRUE(args.contains("-ExposureTime=0.004"));
}

// exiftool reads "%d", "%f", "%e" and a few more codes in the names given to
// -tagsfromfile, -o and "<=" as parts of the file it writes ("%d" its
// folder). A result, a source photo or a profile whose path holds such a
// code (a folder "100%done", a photo "IMG%e.jpg") is still taken by its
// name: the EXIF and the profile arrive, nothing is written elsewhere and
// no folder appears. Spaces, other scripts and a leading "-" go as they are.
// So do line breaks ("\n", "\r"), which Linux allows in names and which the
// one-argument-per-line protocol cannot carry (the photo's EXIF was lost in
// the result), and the other control characters, quotes, "$", "@" and "\".
// What is read of the photo (its exposure summary, its camera) comes too.
TEST_F(exiftoolReal, namesWithPercentCodesAreTakenAsTheyAre)
{
    LUMIDRA_REQUIRE_TESTDATA();
    const QString photo = testSupport::testDataFile("exif_jpeg/Canon_40D.jpg");
    const QByteArray profile = sRgbProfileBytes();
    const struct {
        const char *folder, *source, *result, *icc;
    } cases[] = {
        {"plain", "photo.jpg", "result.jpg", "p.icc"},
        {"100%done", "photo.jpg", "result.jpg", "p.icc"},
        {"names", "IMG%e.jpg", "-r%f 50%.jpg", "p%d.icc"},
        {"Fotos für Öl %s", "ä %o.jpg", "Ergebnis %2f.jpg", "ü %t.icc"},
        {"two\nlines", "-photo\n-all=\n.jpg", "result\n.jpg", "p\n.icc"},
        {"carriage\rreturn", "-photo\r", "-result\r.jpg", "p.icc\r"},
        {"controls \t\x01\x1b\x7f", "-\t\x01\x1b\x7f.jpg", "-\"\x7f$HOME@x\\.jpg", "\x01\\n.icc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(QString("%1 / %2 / %3").arg(c.folder, c.source, c.result).toStdString());
        const QString folder = dir + "/" + QString::fromUtf8(c.folder);
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString source = folder + "/" + QString::fromUtf8(c.source);
        ASSERT_TRUE(QFile::copy(photo, source));
        const QString icc = folder + "/" + QString::fromUtf8(c.icc);
        ASSERT_TRUE(testSupport::writeFile(icc, profile));
        const QString result = makeJpeg(folder, QString::fromUtf8(c.result));
        QString why;
        // The comment names the photos, as the result's does.
        const QString method = "[1] " + QString::fromUtf8(c.source) + ", ";
        EXPECT_TRUE(daemon->transferExif(result, source, method, false, 200, true, false, false, icc, &why))
            << qPrintable(why);
        EXPECT_EQ(rawTagOf(result, "Comment"),
                  ("HDR created and tone mapped with Lumidra " LUMIDRA_VERSION ": " + method).toUtf8());
        EXPECT_EQ(tagOf(*daemon, result, "Model"), "Canon EOS 40D");
        EXPECT_EQ(tagOf(*daemon, result, "XResolution"), "200");
        EXPECT_TRUE(tagOf(*daemon, result, "ProfileDescription").contains("sRGB"));
        ASSERT_TRUE(daemon->writeIccProfile(result, icc, &why)) << qPrintable(why);
        EXPECT_TRUE(tagOf(*daemon, result, "ProfileDescription").contains("sRGB"));
        exifInfo_t exif;
        std::memset(&exif, 0, sizeof(exif));
        exif.iso = 800;
        const QByteArray model = ("Model %d " + QByteArray(c.source)).left(int(sizeof(exif.model)) - 1);
        std::strcpy(exif.model, model.constData());
        ASSERT_TRUE(daemon->writeTags(result, &exif, false, &why)) << qPrintable(why);
        EXPECT_EQ(tagOf(*daemon, result, "ISO"), "800");
        // (exiftool drops white space at the end of an EXIF text, however
        // it is given.)
        EXPECT_EQ(rawTagOf(result, "Model"), model.trimmed());
        // A TIFF's profile is read by exiftool into the named file (the
        // scratch folder's name is the user's choice).
        const QString readBack = folder + "/r " + QString::fromUtf8(c.icc);
        ASSERT_TRUE(daemon->readIccProfile(testSupport::testDataFile("tiff/tiff_adobe_deflate.tif"), readBack));
        EXPECT_TRUE(testSupport::readFile(readBack).contains("sRGB"));
        // Only these files, nothing beside them, no folder made.
        QStringList expected{QString::fromUtf8(c.source), QString::fromUtf8(c.result), QString::fromUtf8(c.icc),
                             "r " + QString::fromUtf8(c.icc)};
        expected.sort();
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                         QDir::Name),
                  expected);
        EXPECT_EQ(testSupport::readFile(source), testSupport::readFile(photo)) << "the photo is only read";
        // What the window and the batch read of a photo.
        // (A name without a photo's suffix is not read for the summary.)
        const bool jpeg = source.endsWith(".jpg");
        PartialExif_t summary{};
        EXPECT_EQ(exifFromExiftoolOutput(daemon.get(), source, &summary), jpeg);
        if (jpeg) {
            EXPECT_STREQ(summary.exposureTimeText, "1/160");
            EXPECT_STREQ(summary.dateTimeOriginal, "2008:05:30 15:56:01");
        }
        QString camera, lens;
        double focal = 0;
        daemon->readCameraLens(source, camera, lens, focal);
        EXPECT_EQ(camera, "Canon EOS 40D");
        EXPECT_DOUBLE_EQ(focal, 135.0);
        const QString tiff = folder + "/" + QString::fromUtf8(c.source) + ".tif";
        ASSERT_TRUE(QFile::copy(testSupport::testDataFile("tiff/tiff_adobe_deflate.tif"), tiff));
        ASSERT_TRUE(daemon->readIccProfile(tiff, readBack));
        EXPECT_TRUE(testSupport::readFile(readBack).contains("sRGB"));
        ASSERT_TRUE(exifFromExiftoolOutput(daemon.get(), tiff, &summary));
        EXPECT_GT(summary.imageWidth, 0);
        QFile::remove(tiff);
    }
    QStringList folders;
    for (const auto &c : cases)
        folders << QString::fromUtf8(c.folder);
    folders.sort();
    EXPECT_EQ(QDir(dir).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name), folders);
}

TEST_F(exiftoolReal, iccProfileWrittenAndReadBack)
{
    const QByteArray bytes = sRgbProfileBytes();
    const QString icc = dir + "/in.icc";
    ASSERT_TRUE(testSupport::writeFile(icc, bytes));

    const QString target = makeJpeg(dir, "with profile.jpg");
    ASSERT_TRUE(daemon->writeIccProfile(target, icc));
    const QString back = dir + "/back.icc";
    testSupport::writeFile(back, "stale"); // readIccProfile replaces an old file
    ASSERT_TRUE(daemon->readIccProfile(target, back));
    EXPECT_EQ(testSupport::readFile(back), bytes);
}

// The EXIF transfer with a profile in the same command: the given profile
// replaces the one the source carries; the EXIF comes along.
TEST_F(exiftoolReal, transferExifEmbedsTheGivenProfile)
{
    const QString source = dir + "/source.jpg";
    ASSERT_TRUE(testSupport::writeFile(source, jpegWithIccChunks({{1, 1, sRgbProfileBytes()}})));
    ASSERT_TRUE(daemon->run({"-overwrite_original", "-Model=Test Camera", source}, nullptr));
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve *curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE other = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(other, nullptr, &size);
    QByteArray otherBytes(int(size), 0);
    cmsSaveProfileToMem(other, otherBytes.data(), &size);
    cmsCloseProfile(other);
    ASSERT_NE(otherBytes, sRgbProfileBytes());
    const QString icc = dir + "/other.icc";
    ASSERT_TRUE(testSupport::writeFile(icc, otherBytes));

    const QString target = makeJpeg(dir, "result.jpg");
    ASSERT_TRUE(daemon->transferExif(target, source, "True HDR", false, 0, false, false, false, icc));
    EXPECT_EQ(tagOf(*daemon, target, "Model"), "Test Camera");
    QByteArray embedded;
    ASSERT_EQ(exiftoolDaemon::readJpegIccProfile(target, &embedded), exiftoolDaemon::jpegIccFound);
    EXPECT_EQ(embedded, otherBytes);
}

TEST_F(exiftoolReal, readCameraLensOnSampleFiles)
{
    LUMIDRA_REQUIRE_TESTDATA();
    struct row { const char *file; bool both; const char *camera; const char *lens; double focal; };
    const row rows[] = {
        {"exif_jpeg/Nikon_D70.jpg", true, "NIKON D70", "100.0mm f/2.8", 100.0},
        {"exif_jpeg/exiftool_Canon1DmkIII.jpg", true, "Canon EOS-1D Mark III",
         "Canon EF 16-35mm f/2.8L II USM", 35.0},
        {"exif_jpeg/Canon_40D.jpg", false, "Canon EOS 40D", "", 135.0}, // no lens: false, camera filled
    };
    for (const row &r : rows) {
        QString camera, lens;
        double focal = -1;
        EXPECT_EQ(daemon->readCameraLens(testSupport::testDataFile(r.file), camera, lens, focal), r.both)
            << r.file;
        EXPECT_EQ(camera, QString::fromUtf8(r.camera)) << r.file;
        EXPECT_EQ(lens, QString::fromUtf8(r.lens)) << r.file;
        EXPECT_DOUBLE_EQ(focal, r.focal) << r.file;
    }
}

TEST_F(exiftoolReal, eightThreadsGetTheirOwnAnswers)
{
    QList<QFuture<int>> runs;
    for (int t = 0; t < 8; ++t) {
        runs << QtConcurrent::run([this, t]() {
            int good = 0;
            for (int i = 0; i < 6; ++i) {
                const QString text = QStringLiteral("thread-%1-call-%2").arg(t).arg(i);
                QStringList out;
                if (daemon->run({"-echo", text}, &out) && out == QStringList{text})
                    ++good;
            }
            return good;
        });
    }
    for (QFuture<int> &f : runs) {
        while (!f.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(f.result(), 6);
    }
}

TEST_F(exiftoolReal, stopEndsTheProcess)
{
    EXPECT_TRUE(daemon->stop(true));
    EXPECT_FALSE(daemon->stop(true)); // nothing left to stop
    QStringList out;
    EXPECT_FALSE(daemon->run({"-ver"}, &out));
}

// At the end of the program exiftool is told to quit first and waited for
// last: the process ends, and the stop that follows only waits for it.
TEST_F(exiftoolReal, requestedStopEndsTheProcessWithoutASecondCommand)
{
    QStringList out;
    ASSERT_TRUE(daemon->run({"-ver"}, &out));
    daemon->requestStop();
    daemon->requestStop(); // once is enough
    EXPECT_TRUE(daemon->stop(false));
    EXPECT_FALSE(daemon->stop(false)); // nothing left to stop
    // The process may be gone before the stop looks (a busy machine): that
    // too is the requested stop, not a failure.
    daemon.reset(new exiftoolDaemon);
    ASSERT_FALSE(waitForVersion(*daemon).isEmpty());
    daemon->requestStop();
    QThread::msleep(1500);
    EXPECT_TRUE(daemon->stop(false));
    EXPECT_FALSE(daemon->stop(false));
    // The destructor after a requested stop alone waits for the end too.
    std::unique_ptr<exiftoolDaemon> other(new exiftoolDaemon);
    ASSERT_FALSE(waitForVersion(*other).isEmpty());
    other->requestStop();
    other.reset();
}

// The start-up warm-up runs exiftool's slow first writing command on a tiny
// file of its own: it is answered, leaves nothing behind, and the next
// command gets its own answer.
TEST_F(exiftoolReal, warmUpLeavesNothingBehind)
{
    EXPECT_TRUE(daemon->warmUp(dir + "/~warmup"));
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QStringList out;
    ASSERT_TRUE(daemon->run({"-ver"}, &out));
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(out.first(), daemon->getVersion());
}

// The warm-up of an automatic run copies the tags of one of the run's photos
// (so that the transfer at the end finds that camera's code loaded). The
// photo is only read, the warm-up leaves nothing behind, and the result's
// transfer that follows writes the same bytes as a daemon that never warmed
// up. A source that is gone falls back to the tiny file itself.
TEST_F(exiftoolReal, warmUpFromAPhotoChangesNeitherThePhotoNorTheResult)
{
    LUMIDRA_REQUIRE_TESTDATA();
    struct row_t {
        const char *photo;
        const char *model; // of the warm-up source, in the result
    } rows[] = {
        {"exif_jpeg/Canon_40D.jpg", "Canon EOS 40D"},
        {"exif_jpeg/Nikon_D70.jpg", "NIKON D70"},
        {"brackets/room_7exp/stack_room_exp_3.jpg", "Canon EOS REBEL T2i"},
    };
    exiftoolDaemon fresh;
    ASSERT_FALSE(waitForVersion(fresh).isEmpty());
    for (const row_t &r : rows) {
        SCOPED_TRACE(r.photo);
        const QString photo = testSupport::testDataFile(r.photo);
        ASSERT_FALSE(photo.isEmpty());
        const QByteArray photoBytes = testSupport::readFile(photo);
        const QString scratch = testSupport::freshDir();
        EXPECT_TRUE(daemon->warmUp(scratch + "/~warmup", photo));
        EXPECT_EQ(testSupport::readFile(photo), photoBytes) << "the source is only read";
        EXPECT_TRUE(QDir(scratch).entryList(QDir::Files | QDir::Hidden).isEmpty());

        const QString warmed = makeJpeg(scratch, "warmed.jpg");
        const QString cold = makeJpeg(scratch, "cold.jpg");
        ASSERT_TRUE(daemon->transferExif(warmed, photo, "True HDR", false, 300, false, false, true));
        ASSERT_TRUE(fresh.transferExif(cold, photo, "True HDR", false, 300, false, false, true));
        EXPECT_EQ(tagOf(*daemon, warmed, "Model"), r.model);
        EXPECT_EQ(testSupport::readFile(warmed), testSupport::readFile(cold));
    }
    const QString scratch = testSupport::freshDir();
    EXPECT_TRUE(daemon->warmUp(scratch + "/~warmup", scratch + "/gone.jpg"));
    EXPECT_TRUE(QDir(scratch).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// A daemon destroyed while its warm-up still waits for the lock (the
// start-up version query may still hold it) stops the
// warm-up instead of deleting itself under it.
TEST(exiftoolDaemon, destroyedWhileTheWarmUpWaits)
{
    const QString dir = testSupport::freshDir();
    {
        exiftoolDaemon d(writeStandIn());
        ASSERT_TRUE(d.isRunning());
        d.startWarmUp(dir + "/~warmup");
    }
    EXPECT_TRUE(QDir(dir).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The start-up version query gives the lock back as soon as exiftool has
// answered, without the GUI thread's event loop: the warm-up and a worker's
// command are answered while the GUI thread is busy (here: blocked in the
// wait), and the GUI thread learns the version once its events run.
TEST(exiftoolDaemon, workersAreAnsweredWhileTheGuiThreadIsBusy)
{
    if (!haveExiftool())
        GTEST_SKIP() << "exiftool not installed";
    const QString dir = testSupport::freshDir();
    exiftoolDaemon d;
    ASSERT_TRUE(d.isRunning());
    d.startWarmUp(dir + "/~warmup");
    QStringList out;
    QFuture<bool> command = QtConcurrent::run([&d, &out] { return d.run({"-ver"}, &out); });
    command.waitForFinished(); // no event is processed meanwhile
    ASSERT_TRUE(command.result()) << "the worker's command was answered";
    ASSERT_EQ(out.size(), 1);
    EXPECT_EQ(waitForVersion(d), out.first());
}
