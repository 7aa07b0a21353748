/*
 * Gives tests their folders and sample files, makes their inputs (photos of a bracket, one-way
 * colour profiles, file names of a set length) and handles process states that are hard to reach.
 * An absent sample folder travels up from testDataDir() through testDataFile() to bracketFiles()
 * as an empty result. Profiles are built in memory and end in profileBytes(), which also closes
 * them. Forked children report by exit status or through a pipe, so a limit they set on themselves
 * leaves the test process unchanged.
 */
#include "testSupport.h"

#include <algorithm>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <lcms2.h>

#include <cstdio>
#include <new>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testSupport {

QString scratchDir()
{
    return QString::fromLocal8Bit(qgetenv("LUMIDRA_TEST_SCRATCH"));
}

QString freshDir(const QString &name)
{
    QString leaf = name;
    if (leaf.isEmpty()) {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        leaf = info ? QString("%1.%2").arg(info->test_suite_name(), info->name()) : QString("misc");
        // A parameterised test has slashes in its names: "Sizes/maskTest.loads/0" becomes
        // "Sizes_maskTest.loads_0", one folder instead of a nested path. A name given by the
        // caller keeps its slashes.
        leaf.replace('/', '_');
    }
    QDir dir(scratchDir() + "/" + leaf);
    dir.removeRecursively();
    QDir().mkpath(dir.path());
    return dir.path();
}

QString testDataDir()
{
    QByteArray env = qgetenv("LUMIDRA_TESTDATA");
    QString dir = env.isEmpty() ? QString(LUMIDRA_TESTDATA_DIR) : QString::fromLocal8Bit(env);
    QFileInfo fi(dir);
    return fi.isDir() ? fi.absoluteFilePath() : QString();
}

QString testDataFile(const QString &relative)
{
    const QString dir = testDataDir();
    if (dir.isEmpty())
        return QString();
    const QString path = dir + "/" + relative;
    return QFileInfo::exists(path) ? path : QString();
}

QStringList bracketFiles(const QString &folder)
{
    const QString dir = testDataFile("brackets/" + folder);
    // QDir takes an empty path as the current folder, whose files would be listed here without
    // this return.
    if (dir.isEmpty())
        return {};
    QStringList files;
    for (const QString &name : QDir(dir).entryList(QDir::Files, QDir::Name))
        files << dir + "/" + name;
    return files;
}

QString sourceDir() { return QString(LUMIDRA_SOURCE_DIR); }
QString binaryDir() { return QString(LUMIDRA_BINARY_DIR); }

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

QStringList writeExposures(const std::vector<double> &gains, int width, int height,
                           const std::function<QString(int i)> &pathOf,
                           const std::function<QRgb(int x, int y, int i, double gain)> &colour)
{
    QStringList files;
    for (int i = 0; i < int(gains.size()); ++i) {
        QImage image(width, height, QImage::Format_RGB32);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, colour(x, y, i, gains[size_t(i)]));
        const QString path = pathOf(i);
        const bool jpeg = path.endsWith(".jpg", Qt::CaseInsensitive) || path.endsWith(".jpeg", Qt::CaseInsensitive);
        image.save(path, nullptr, jpeg ? 95 : -1);
        files << path;
    }
    return files;
}

bool applicationQuitting()
{
    // A loop started in the quitting state returns -1 before it runs.
    QEventLoop probe;
    // In the normal state the timer ends the probe with 0, and other waiting events may be handled
    // on the way; in the quitting state it never fires, as it goes with the probe.
    QTimer::singleShot(0, &probe, [&probe] { probe.exit(0); });
    return probe.exec() == -1;
}

void leaveQuittingState()
{
    if (!QCoreApplication::instance() || !applicationQuitting())
        return;
    // QCoreApplication::exec() clears the state when it starts and ends.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    // The timer is queued before this call because the call blocks until something ends it.
    QCoreApplication::exec();
}

// Called for each node of the table: converts that one colour with the transform handed through as
// cargo. Returning 0 would stop the sampling.
static int sampleThrough(const cmsUInt16Number in[], cmsUInt16Number out[], void *transform)
{
    cmsDoTransform(static_cast<cmsHTRANSFORM>(transform), in, out, 1);
    return 1;
}

QByteArray oneWayRgbProfile(const QString &rgbProfile, bool fromDevice, const char *description)
{
    cmsHPROFILE rgb = cmsOpenProfileFromFile(QFile::encodeName(rgbProfile).constData(), "r");
    if (!rgb)
        return QByteArray();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t = fromDevice ? cmsCreateTransform(rgb, TYPE_RGB_16, lab, TYPE_Lab_16, INTENT_RELATIVE_COLORIMETRIC,
                                                      cmsFLAGS_NOCACHE)
                                 : cmsCreateTransform(lab, TYPE_Lab_16, rgb, TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC,
                                                      cmsFLAGS_NOCACHE);
    // The transform keeps what it needs of both profiles, so they can be closed before it is used,
    // and are closed too when it could not be made.
    cmsCloseProfile(rgb);
    cmsCloseProfile(lab);
    if (!t)
        return QByteArray();
    cmsPipeline *lut = cmsPipelineAlloc(nullptr, 3, 3);
    cmsStage *table = cmsStageAllocCLut16bit(nullptr, 33, 3, 3, nullptr);
    cmsStageSampleCLut16bit(table, sampleThrough, t, 0);
    cmsDeleteTransform(t);
    // Null curves leave the values as they are; they are here because the version 4 table tags
    // hold their table between two sets of curves.
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
    cmsPipelineInsertStage(lut, cmsAT_END, table);
    cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));

    cmsHPROFILE profile = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(profile, 4.3);
    cmsSetDeviceClass(profile, fromDevice ? cmsSigInputClass : cmsSigDisplayClass);
    cmsSetColorSpace(profile, cmsSigRgbData);
    cmsSetPCS(profile, cmsSigLabData);
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsWriteTag(profile, fromDevice ? cmsSigAToB0Tag : cmsSigBToA0Tag, lut);
    // Writing the tag copied the pipeline; freeing this one also frees the stages it took over.
    cmsPipelineFree(lut);
    return profileBytes(profile, description);
}

QByteArray profileBytes(void *profile, const char *description)
{
    QByteArray bytes;
    if (!profile)
        return bytes;
    cmsMLU *text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(text, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    cmsUInt32Number size = 0;
    if (cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(int(size));
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
            bytes.clear();
    }
    cmsCloseProfile(profile);
    return bytes;
}

QString nameOfBytes(int bytes, int charBytes, const QString &ending)
{
    const QChar wide[] = {QLatin1Char('a'), QChar(0xe9), QChar(0x65e5)};
    const int room = bytes - int(ending.toUtf8().size());
    const int n = room / charBytes;
    // For 20 bytes, charBytes 3 and ".jpg", room is 16: five characters take 15 bytes and one x
    // fills the last. charBytes must not be 0, nor bytes less than the ending takes.
    return QString(n, wide[std::clamp(charBytes, 1, 3) - 1]) + QString(room - n * charBytes, QLatin1Char('x')) + ending;
}

qint64 endedProcessId()
{
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    EXPECT_GT(child, 0) << "a child process could be started";
    int status = 0;
    // Until it is waited for, an ended child stays a zombie whose id still counts as a process.
    waitpid(child, &status, 0);
    return qint64(child);
}

cappedRun_t runWithCappedAddressSpace(int64_t roomBytes, const std::function<QByteArray()> &body)
{
    cappedRun_t run;
    int report[2];
    if (pipe(report) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        long long pages = 0;
        if (FILE *f = fopen("/proc/self/statm", "r")) {
            if (fscanf(f, "%lld", &pages) != 1)
                pages = 0;
            fclose(f);
        }
        rlimit lim;
        // The limit is in bytes: 50000 pages of 4096 bytes plus a room of 67108864 give 271908864.
        // It binds the child alone.
        lim.rlim_cur = lim.rlim_max = rlim_t(pages * sysconf(_SC_PAGESIZE) + roomBytes);
        if (pages == 0 || setrlimit(RLIMIT_AS, &lim) != 0)
            _exit(3);
        QByteArray text;
        try {
            text = body();
        } catch (const std::bad_alloc &) {
            _exit(5);
        }
        if (write(report[1], text.constData(), size_t(text.size())) != text.size())
            _exit(4);
        _exit(0);
    }
    // The read loop below ends only when no write end is open, the parent's own included.
    close(report[1]);
    // status stays 0 here and when the pipe fails, so only ended tells success.
    if (pid < 0) {
        close(report[0]);
        return run;
    }
    char buf[512];
    ssize_t n;
    // Reading comes before waiting: a child with more text than the pipe holds would block in
    // write() while the parent waited for its end.
    while ((n = read(report[0], buf, sizeof buf)) > 0)
        run.text.append(buf, int(n));
    close(report[0]);
    waitpid(pid, &run.status, 0);
    run.ended = WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
    return run;
}

} // namespace testSupport
