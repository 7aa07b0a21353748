// Batch benchmark: builds the main window offscreen and runs one batch over
// the folders named on the command line, one task per folder (its photos in
// name order), each result written next to its photos as JPEG with the
// built-in default look, through the same run loop and window role as the
// batch dialog's "Run all". Message boxes are answered by a hook (none is
// expected: the run logs instead).
//
//   batch_run [--scratch DIR] [--out DIR] [--log] FOLDER...
//
// --out writes the results into DIR instead (each under its folder's name).
//
// Prints "batch SECONDS", "completed N", "failed N" and "peak_rss_mb N";
// with --log the run's log lines as well. Exit code 0 when no task failed.

#include "app/programOptionsSettings.h"
#include "batch/batchRun.h"
#include "mainwindow/mainWindow.h"
#include "mainwindow/windowBatch.h"
#include "widgets/fileDialogs.h"
#include "widgets/styledMessageBox.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                     : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QStringList folders;
    QString scratchDir, outDir;
    bool showLog = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--scratch" && i + 1 < args.size())
            scratchDir = args[++i];
        else if (args[i] == "--out" && i + 1 < args.size())
            outDir = args[++i];
        else if (args[i] == "--log")
            showLog = true;
        else
            folders << args[i];
    }
    if (folders.isEmpty()) {
        std::fprintf(stderr, "usage: batch_run [--scratch DIR] [--out DIR] [--log] FOLDER...\n");
        return 2;
    }
    QTemporaryDir scratch(scratchDir.isEmpty() ? QDir::tempPath() + "/batch_run-XXXXXX"
                                               : scratchDir + "/batch_run-XXXXXX");
    programOptionsSettings options;
    options.scratchpad.pathCurrent = scratch.path();
    options.misc.defaultToneMappingSettings = QCoreApplication::applicationDirPath() + "/built-in presets/default.lmsx";
    optionsInstance = &options;
    styledMessageBox::setMessageHook([](int, const QString &, const QString &text, int) {
        std::printf("message %s\n", qPrintable(text));
        return int(styledMessageBox::Ok);
    });
    fileDialogs::setHook([](const fileDialogs::request_t &) { return QStringList(); });

    QVector<batchRunTask_t> tasks;
    for (const QString &folder : folders) {
        const QDir dir(folder);
        batchRunTask_t t;
        t.name = dir.dirName();
        for (const QString &name : dir.entryList({"*.jpg", "*.JPG", "*.jpeg", "*.tif", "*.tiff"}, QDir::Files, QDir::Name))
            t.files << dir.absoluteFilePath(name);
        t.settings.UsePreset = BATCH_TM_PRESET;
        t.settings.PresetName = BATCH_FALLBACK_PRESET;
        tasks << t;
    }
    batchRunOptions_t runOptions; // next to the photos, JPEG, a free name when one is taken
    runOptions.overwriteExisting = true;
    if (!outDir.isEmpty()) {
        runOptions.outputToInputFolder = false;
        runOptions.outputFolder = QDir(outDir).absolutePath();
    }

    int status = 0;
    {
        mainWindow w;
        batchRun run(*w.batchStep);
        QElapsedTimer timer;
        if (showLog) {
            // Each line with the milliseconds since the run started.
            auto print = [&timer](const QString &html) {
                std::printf("%6lld %s\n", static_cast<long long>(timer.elapsed()), qPrintable(html));
            };
            QObject::connect(&run, &batchRun::logLine, print);
            w.batchStep->setLogSink(print);
        }
        timer.start();
        const batchRun::summary_t s = run.run(tasks, runOptions);
        std::printf("batch %.3f\n", timer.nsecsElapsed() / 1e9);
        std::printf("completed %d\n", s.completed);
        std::printf("failed %d\n", s.failed);
        status = s.failed ? 1 : 0;
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak_rss_mb %ld\n", usage.ru_maxrss / 1024);
    optionsInstance = nullptr;
    return status;
}
