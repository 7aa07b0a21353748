#include "batch/getThumbsWorker.h"

#include "app/utils.h"
#include "batch/batchTaskItem.h"
#include "batch/listContainer.h"
#include "imageio/rawDecoder.h"

#include <QMutexLocker>

getThumbsWorker::getThumbsWorker(listContainer *list, exiftoolDaemon *exiftool, QObject *parent)
    : QObject(parent), list(list), table(list ? list->thumbTable() : nullptr),
      shared(std::make_shared<shared_t>())
{
    static const int registered = qRegisterMetaType<thumbResult_t>("thumbResult_t");
    (void)registered;
    shared->owner = this;
    thumbLoader = [](const QString &path, QImage &image) {
        return imageLoader::getThumbFromRAW(path, fileTypeOf(path), image, THUMB_SIZE);
    };
    exifReader = [exiftool](const QString &path, PartialExif_t *record) {
        return exifFromExiftoolOutput(exiftool, path, record);
    };
    placeholder = QImage(THUMB_SIZE * 3 / 2, THUMB_SIZE, QImage::Format_RGB32);
    placeholder.fill(QColor(80, 80, 80));
    connect(this, &getThumbsWorker::finishedSingle, this, &getThumbsWorker::generateThumbsFinishedSingle,
            Qt::QueuedConnection);
    connect(&job, &backgroundJob::finished, this, &getThumbsWorker::generateThumbsFinished);
    std::shared_ptr<shared_t> s = shared;
    job.setStopHook([s] { s->stop.store(true); });
}

getThumbsWorker::~getThumbsWorker()
{
    {
        // From here on the walk posts nothing to this object.
        QMutexLocker locker(&shared->postLock);
        shared->owner = nullptr;
    }
    job.stop(STOP_WAIT_MS);
}

bool getThumbsWorker::start()
{
    if (!table)
        return false;
    if (job.isRunning()) {
        // A walk told to stop that has not ended yet (the stop gave up
        // waiting on a slow photo): it is started again once it has ended,
        // rather than the rows it left waiting for another edit of the list.
        if (shared->stop.load()) {
            startWanted = true;
            return true;
        }
        return false;
    }
    startWanted = false;
    shared->stop.store(false);
    // The walk keeps its own references: the table and the shared handle
    // stay valid even if the list or this object goes before it ends.
    std::shared_ptr<shared_t> s = shared;
    std::shared_ptr<thumbTaskTable_t> t = table;
    thumbLoader_t loader = thumbLoader;
    taskExifReader_t reader = exifReader;
    return job.start([s, t, loader, reader](const std::atomic<bool> &) {
        // Only the shared flag is read: it outlives the job object.
        return generateThumbs(s, t, loader, reader);
    });
}

bool getThumbsWorker::stop(int msecs)
{
    startWanted = false;
    shared->stop.store(true);
    return job.stop(msecs);
}

bool getThumbsWorker::wait(int msecs)
{
    return job.wait(msecs);
}

jobResult_t getThumbsWorker::generateThumbs(const std::shared_ptr<shared_t> &shared,
                                            const std::shared_ptr<thumbTaskTable_t> &table,
                                            const thumbLoader_t &loader, const taskExifReader_t &reader)
{
    for (;;) {
        if (shared->stop.load())
            return jobResult_t::stopped();
        thumbTask_t task;
        {
            QMutexLocker locker(&table->lock);
            bool found = false;
            for (thumbTask_t &t : table->tasks)
                if (!t.done) {
                    t.done = true;
                    task = t;
                    found = true;
                    break;
                }
            if (!found)
                return jobResult_t{};
        }
        for (int i = std::max(0, task.firstUndone); i < task.files.size(); ++i) {
            if (shared->stop.load()) {
                // Leave the rest of this task for the next walk.
                QMutexLocker locker(&table->lock);
                for (thumbTask_t &t : table->tasks)
                    if (t.id == task.id) {
                        t.done = false;
                        t.firstUndone = i;
                    }
                return jobResult_t::stopped();
            }
            thumbResult_t result;
            result.id = task.id;
            result.index = i;
            result.success = loader && loader(task.files[i], result.thumb);
            if (reader)
                reader(task.files[i], &result.exif);
            QMutexLocker locker(&shared->postLock);
            if (!shared->owner)
                return jobResult_t::stopped();
            emit shared->owner->finishedSingle(result);
        }
    }
}

void getThumbsWorker::generateThumbsFinishedSingle(thumbResult_t result)
{
    batchTaskItem *row = list ? list->itemById(result.id) : nullptr;
    if (!row)
        return; // the task was removed meanwhile
    const QImage &image = result.success && !result.thumb.isNull() ? result.thumb : placeholder;
    row->updateInfoText(result.exif, row->thumbSize(), result.index, image);
    emit thumbnailShown(result.id, result.index, result.success);
}

bool getThumbsWorker::pendingTasks() const
{
    if (!table)
        return false;
    QMutexLocker locker(&table->lock);
    for (const thumbTask_t &t : table->tasks)
        if (!t.done)
            return true;
    return false;
}

void getThumbsWorker::generateThumbsFinished(jobResult_t result)
{
    // A task added after the walk's last look at the table is taken up by a
    // new walk; a stopped walk waits for the next start().
    if (startWanted && start())
        return;
    if (result.done() && pendingTasks() && start())
        return;
    emit finished(result);
}
