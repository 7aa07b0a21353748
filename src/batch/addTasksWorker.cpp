#include "batch/addTasksWorker.h"

#include "imageio/exiftoolDaemon.h"

#include <QMutex>
#include <QMutexLocker>

namespace {
QMutex fileHookMutex;
addTasksWorker::fileHook_t fileHook;
} // namespace

addTasksWorker::addTasksWorker(exiftoolDaemon *exiftool, const QStringList &files,
                               const taskCreationOptions_t &options, const std::atomic<bool> *stopFlag,
                               QObject *parent)
    : QObject(parent), exiftool(exiftool), files(files), options(options), stopFlag(stopFlag)
{
}

void addTasksWorker::setFileHook(fileHook_t hook)
{
    QMutexLocker locker(&fileHookMutex);
    fileHook = std::move(hook);
}

void addTasksWorker::createTasks(const std::atomic<bool> *breakRequest)
{
    breakFlag = false;
    fileHook_t hook;
    {
        QMutexLocker locker(&fileHookMutex);
        hook = fileHook;
    }
    // HDR images are read too: a merged image an earlier run saved next to
    // the photos is left out like its tone-mapped result.
    auto readExif = [this](const QString &path, PartialExif_t *record) {
        return exifFromExiftoolOutputWithHdr(exiftool, path, record);
    };
    auto onTask = [this](const QStringList &task) { emit finishedSingle(task); };
    // The caller's Break is looked at after every file, like requestBreak().
    auto eachFile = [this, breakRequest, &hook](int index) {
        if (hook)
            hook(index, breakRequest);
        if (breakRequest && breakRequest->load())
            breakFlag = true;
    };
    createTaskGroups(files, options, readExif, &breakFlag, stopFlag, onTask, eachFile,
                     [this](const QString &path) { emit leftOut(path); });
    emit finished();
}
