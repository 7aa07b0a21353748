#ifndef LISTCONTAINER_H
#define LISTCONTAINER_H

// The batch dialog's task list: the task rows top to bottom, their selection
// (click, Ctrl-click, Shift-click) and the folders or files dropped on it.
//
// The thumbnail worker walks the tasks from its own thread while rows may be
// added or removed here. It never touches a row widget: the list keeps a
// table of every row's id and files, with the thumbnail progress, shared with
// the worker and changed by either side only under the table's lock. The
// table is shared (not owned by the widget), so a worker that outlives the
// list still holds a valid table; results come back by id (getThumbsWorker).

#include "batch/taskCreation.h"

#include <QList>
#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

class QVBoxLayout;
class batchTaskItem;
class getThumbsWorker;
class myScrollArea;

// One task as the thumbnail worker sees it.
struct thumbTask_t {
    int id = 0;
    QStringList files;
    bool done = false;   // a worker took the task
    int firstUndone = 0; // the first file still without thumbnail
};

struct thumbTaskTable_t {
    QMutex lock;
    QList<thumbTask_t> tasks; // in list order; only under lock
};

class listContainer : public QWidget
{
    Q_OBJECT

public:
    explicit listContainer(QWidget *parent = nullptr);

    // Appends a row (before the trailing stretch), or inserts it at position
    // (clamped; -1 appends). The list takes the row and connects its
    // itemSelected(int) to selectItem(int).
    void add(batchTaskItem *item);
    void insert(int position, batchTaskItem *item);
    // Takes a row out of the layout and the list and deletes it. False when
    // the row is not in this list.
    bool remove(batchTaskItem *item);

    QList<batchTaskItem *> items() const;
    QList<batchTaskItem *> selectedItems() const;
    batchTaskItem *itemById(int id) const;
    int indexOfId(int id) const; // -1 when no row has this id
    int count() const;

    // The tasks' table for the thumbnail worker.
    std::shared_ptr<thumbTaskTable_t> thumbTable() const { return table; }

    bool multiSelection = true;

    // --- Editing by hand (the batch dialog asks its questions first) ---
    // Every operation that removes or replaces rows stops the thumbnail walk
    // first (bounded wait) and starts it again after.

    // A new task id, unique for the list's life and never reused.
    int newTaskId() { return nextTaskId++; }
    int peekNextTaskId() const { return nextTaskId; }

    // The walk stopped and restarted around removals (may be null).
    void setThumbnailWorker(getThumbsWorker *worker);
    // Thumbnail height of new rows; setThumbSize also resizes every row's
    // thumbnails and keeps the first selected row in view.
    int thumbHeight = 80;
    void setThumbSize(int height);

    // The arrow keys of the scroll area move the selection; the list becomes
    // the area's widget.
    void attachScrollArea(myScrollArea *area);

    // The dialog's current per-task choices written into a new row.
    using applySettings_t = std::function<void(batchTaskItem *)>;

    // A new row of files at position (-1 appends and scrolls it into view)
    // with a new id and the dialog's settings (applySettings may be empty),
    // selected alone.
    batchTaskItem *addTask(const QStringList &files, const QString &name, int position = -1,
                           const applySettings_t &applySettings = {});
    // Removes the row with this id; false when there is none.
    bool removeTask(int id);
    // Removes the selected rows; returns how many.
    int removeSelectedTasks();
    // Removes every row (the walk is not restarted: nothing is left).
    void clearTasks();
    // Replaces a task of several photos by one task per photo where it stood,
    // each named by namePattern (joinFileNamesShortDefault) and given the
    // dialog's current settings by applySettings (may be empty); the new rows
    // are selected. Returns them (none for a one-photo or unknown task).
    QList<batchTaskItem *> splitTask(int id, const QString &namePattern, const applySettings_t &applySettings);
    // Replaces two or more selected tasks by one task of all their photos
    // (at most BATCH_MAX_FILES_PER_TASK), where the first of them stood,
    // named by namePattern after its middle photo and given the dialog's
    // settings. On a refusal *message gets
    // the text for the Error box and nothing changes; with fewer than two
    // selected tasks nothing happens (null, no message). readExif (may be
    // empty) reads the sizes the photos are checked for.
    batchTaskItem *combineSelectedTasks(const QString &namePattern, const taskExifReader_t &readExif,
                                        QString *message, const applySettings_t &applySettings = {});
    // The task before the first selected one, or after the last selected one,
    // is selected (the first and the last stay put) and scrolled into view.
    void selectPrevious();
    void selectNext();

    // The index of the last clicked row, shared by all lists.
    static int lastClicked;

    // Whether a drag carrying these URLs is taken: exactly one local folder,
    // or local files only.
    static bool acceptsUrls(const QList<QUrl> &urls);
    // What a drop asks for: the folder to create tasks from when it carried
    // exactly one folder, else empty (the paths are files).
    static QString droppedFolder(const QStringList &paths);

signals:
    void selectionChanged();
    void dropped(QStringList paths);
    // A row's menu asked for these (the dialog decides and confirms).
    void removeRequested(int id);
    void splitRequested(int id);
    void removeSelectedRequested();
    void combineSelectedRequested();

public slots:
    void selectItem(int id);
    void selectAll(int startId);
    void selectAll();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void stopThumbnails();
    void restartThumbnails();
    void takeOut(batchTaskItem *item);
    void showRow(batchTaskItem *item);

    int nextTaskId = 0;
    QPointer<getThumbsWorker> thumbs;
    QVBoxLayout *column = nullptr;
    QList<batchTaskItem *> rows; // display order; GUI thread only
    std::shared_ptr<thumbTaskTable_t> table = std::make_shared<thumbTaskTable_t>();
};

#endif // LISTCONTAINER_H
