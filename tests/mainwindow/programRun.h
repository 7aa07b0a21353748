#ifndef PROGRAMRUN_H
#define PROGRAMRUN_H

// Runs the real program binary the way the automatic-run tests need it: its
// own HOME, configuration and temporary folders under root (which the caller
// made), no display (offscreen unless the options say otherwise), the working
// folder root. A run still going after
// timeoutMs is killed and counts as not finished.

#include "testSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtGui/QRgb>

#include <algorithm>
#include <cmath>

// The folders a run's root holds: home, config, tmp (its TMPDIR) and out.
inline void makeProgramRoot(const QString &root)
{
    for (const char *sub : {"home", "config", "tmp", "out"})
        QDir().mkpath(root + "/" + sub);
}

// A test of runs of the program binary: program, and a fresh root with its
// folders (out: where results go). Skipped when the binary is not built; a
// subclass's SetUp() checks IsSkipped() after calling this one.
class programRunTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        program = testSupport::binaryDir() + "/lumidra";
        if (!QFileInfo(program).isExecutable())
            GTEST_SKIP() << "the program binary is not built: " << program.toStdString();
        root = testSupport::freshDir();
        makeProgramRoot(root);
        out = root + "/out";
    }

    QString program, root, out;
};

// Three photos of a window scene (a dark room, a bright window) at -2, 0 and
// +2 EV, written as JPEG without EXIF to dir/prefix_0.jpg .. _2.jpg.
inline QStringList windowSceneBracket(const QString &dir, const QString &prefix, int width = 240, int height = 160)
{
    return testSupport::writeExposures(
        {0.25, 1.0, 4.0}, width, height, [&](int i) { return dir + QString("/%1_%2.jpg").arg(prefix).arg(i); },
        [&](int x, int y, int, double gain) {
            double v = 0.03 + 0.1 * (x + y) / double(width + height);
            if (x > width / 3 && x < 2 * width / 3 && y > height / 4 && y < 3 * height / 4)
                v = 3.0 + double(x) / width;
            const double g = std::pow(std::min(1.0, v * gain), 1 / 2.2);
            return qRgb(int(g * 255), int(g * 240), int(g * 220));
        });
}

struct programRunResult_t {
    int exitCode = -1;
    bool crashed = false;
    bool finished = false;
    QString stdErr;
    QString stdOut;
};

struct programRunOptions_t {
    QString searchPath;        // PATH for the program (null: the test's own)
    qint64 fileSizeLimit = 0;  // > 0: RLIMIT_FSIZE, a full disk as far as the program can tell
    qint64 addressSpaceLimit = 0; // > 0: RLIMIT_AS, a capped address space
    qint64 dataLimit = 0;      // > 0: RLIMIT_DATA, a capped data segment (ulimit -d)
    QStringList environment;   // more NAME=value entries
    int timeoutMs = 300000;
    // false: no platform is chosen for the program (QT_QPA_PLATFORM unset),
    // as on a server or over ssh without a display.
    bool offscreen = true;
};

// The environment runProgram() gives the program (for tests that start it
// themselves, to act on it while it runs).
inline QProcessEnvironment programEnvironment(const QString &root, const programRunOptions_t &options)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (options.offscreen)
        env.insert("QT_QPA_PLATFORM", "offscreen");
    else
        env.remove("QT_QPA_PLATFORM");
    env.insert("HOME", root + "/home");
    env.insert("XDG_CONFIG_HOME", root + "/config");
    env.insert("TMPDIR", root + "/tmp");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    if (!options.searchPath.isNull())
        env.insert("PATH", options.searchPath);
    for (const QString &entry : options.environment)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    return env;
}

inline programRunResult_t runProgram(const QString &program, const QString &root, const QStringList &args,
                                     const programRunOptions_t &options = programRunOptions_t())
{
    QProcess p;
    p.setProcessEnvironment(programEnvironment(root, options));
    p.setWorkingDirectory(root);
    // The limits go through prlimit, which sets them for the program alone.
    QStringList limits;
    if (options.fileSizeLimit > 0)
        limits << QString("--fsize=%1").arg(options.fileSizeLimit);
    if (options.addressSpaceLimit > 0)
        limits << QString("--as=%1").arg(options.addressSpaceLimit);
    if (options.dataLimit > 0)
        limits << QString("--data=%1").arg(options.dataLimit);
    if (!limits.isEmpty())
        p.start("prlimit", limits + QStringList{program} + args);
    else
        p.start(program, args);
    programRunResult_t r;
    if (!p.waitForStarted(30000))
        return r;
    r.finished = p.waitForFinished(options.timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished();
    }
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    r.stdErr = QString::fromLocal8Bit(p.readAllStandardError());
    r.stdOut = QString::fromLocal8Bit(p.readAllStandardOutput());
    return r;
}

#endif // PROGRAMRUN_H
