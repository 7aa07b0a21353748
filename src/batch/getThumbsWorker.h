#ifndef GETTHUMBSWORKER_H
#define GETTHUMBSWORKER_H

// Fills the thumbnails and EXIF summaries of the batch task list in the
// background. The walk runs as a backgroundJob: it goes over the list's task
// table again from the start until no task is left to do, taking each task
// (id and files) under the table's lock, so tasks the window adds meanwhile
// are picked up and the table is never read half changed.
//
// Results travel by value and by task id: a result whose row was removed in
// the meantime (the list may remove rows after a stop that gave up waiting)
// finds no row and is dropped. The work holds no pointer to a widget or to
// this object: it keeps the shared table and a guarded handle through which
// results are posted while this object lives.

#include "batch/taskCreation.h"
#include "imageio/exiftoolOutput.h"
#include "project/backgroundJob.h"

#include <QImage>
#include <QMetaType>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class exiftoolDaemon;
class listContainer;
struct thumbTaskTable_t;

// One photo's thumbnail and summary, for the task with this id.
struct thumbResult_t {
    int id = 0;
    int index = 0; // the photo's position in the task
    PartialExif_t exif{};
    QImage thumb;
    bool success = false; // the thumbnail could be made
};
Q_DECLARE_METATYPE(thumbResult_t)

class getThumbsWorker : public QObject
{
    Q_OBJECT

public:
    // Makes a thumbnail of about THUMB_SIZE pixels high; true on success.
    using thumbLoader_t = std::function<bool(const QString &path, QImage &image)>;

    static constexpr int THUMB_SIZE = 120;
    // How long removing tasks waits for the walk before going on.
    static constexpr int STOP_WAIT_MS = 10000;

    // exiftool may be null (thumbnails only, the summaries carry file names).
    getThumbsWorker(listContainer *list, exiftoolDaemon *exiftool, QObject *parent = nullptr);
    // Stops the walk (bounded wait); late results are dropped.
    ~getThumbsWorker() override;

    // Shown for a photo whose thumbnail cannot be made.
    void setPlaceholder(const QImage &image) { placeholder = image; }
    // For tests and other sources; set before start().
    void setThumbLoader(thumbLoader_t loader) { thumbLoader = std::move(loader); }
    void setExifReader(taskExifReader_t reader) { exifReader = std::move(reader); }

    // Starts a walk unless one runs; false when one runs or there is no list.
    // A walk told to stop that still runs is started again once it ends (true).
    bool start();
    // Asks the walk to end after the current photo and waits up to msecs;
    // true when it has ended. A task the walk was on is taken up again by
    // the next start() from its first photo without thumbnail.
    bool stop(int msecs = STOP_WAIT_MS);
    // Waits up to msecs for the walk to end without asking it to.
    bool wait(int msecs);
    bool isRunning() const { return job.isRunning(); }

signals:
    // A photo's thumbnail reached its row (on the GUI thread).
    void thumbnailShown(int id, int index, bool success);
    // The walk ended (after the last result was handed to the rows).
    void finished(jobResult_t result);

    // From the walk's thread to this object (queued).
    void finishedSingle(thumbResult_t result);

private slots:
    void generateThumbsFinishedSingle(thumbResult_t result);
    void generateThumbsFinished(jobResult_t result);

private:
    // What the walk shares with this object.
    struct shared_t {
        std::atomic<bool> stop{false};
        QMutex postLock;                // guards owner
        getThumbsWorker *owner = nullptr; // null once this object is going
    };

    static jobResult_t generateThumbs(const std::shared_ptr<shared_t> &shared,
                                      const std::shared_ptr<thumbTaskTable_t> &table,
                                      const thumbLoader_t &loader, const taskExifReader_t &reader);
    bool pendingTasks() const;

    QPointer<listContainer> list;
    std::shared_ptr<thumbTaskTable_t> table;
    thumbLoader_t thumbLoader;
    taskExifReader_t exifReader;
    QImage placeholder;
    std::shared_ptr<shared_t> shared;
    bool startWanted = false; // start() came while a stopped walk still ran
    backgroundJob job;
};

#endif // GETTHUMBSWORKER_H
