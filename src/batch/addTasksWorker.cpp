#include "batch/addTasksWorker.h"

#include "imageio/exiftoolDaemon.h"

#include <QCoreApplication>
#include <QThread>

addTasksWorker::addTasksWorker(exiftoolDaemon *exiftool, const QStringList &files,
                               const taskCreationOptions_t &options, const std::atomic<bool> *stopFlag,
                               QObject *parent)
    : QObject(parent), exiftool(exiftool), files(files), options(options), stopFlag(stopFlag)
{
}

void addTasksWorker::createTasks()
{
    breakFlag = false;
    // HDR images are read too: a merged image an earlier run saved next to
    // the photos is left out like its tone-mapped result.
    auto readExif = [this](const QString &path, PartialExif_t *record) {
        return exifFromExiftoolOutputWithHdr(exiftool, path, record);
    };
    auto onTask = [this](const QStringList &task) { emit finishedSingle(task); };
    // Under the single rule events are processed after every tenth file (a
    // task per file needs no more), otherwise after each.
    auto eachFile = [this](int index) {
        if (options.rule != taskRule_t::single || index % 10 == 0 || index == files.size() - 1)
            QCoreApplication::processEvents();
        QThread::msleep(1);
    };
    createTaskGroups(files, options, readExif, &breakFlag, stopFlag, onTask, eachFile,
                     [this](const QString &path) { emit leftOut(path); });
    emit finished();
    QCoreApplication::processEvents();
}
