/*
 * Keeps the rows of the batch task list and edits them by hand: add, remove, split, combine,
 * select and drop. Each row stands at the same index in three places, the row list, the layout and
 * the thumbnail table, and insert() and takeOut() are where all three change together. Edits that
 * delete rows stop the thumbnail walk, change the rows, and start the walk again if tasks may be
 * left. Selection is kept in the rows themselves, so selectedItems() collects it afresh in list
 * order.
 */
#include "batch/listContainer.h"

#include "app/utils.h"
#include "batch/batchTaskItem.h"
#include "batch/getThumbsWorker.h"
#include "batch/taskPhotoCheck.h"
#include "platform/debugLog.h"
#include "widgets/myScrollArea.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMutexLocker>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

// Since all lists share this index, it can lie past the end of a shorter list; selectItem() clamps
// it before use.
int listContainer::lastClicked = 0;

listContainer::listContainer(QWidget *parent) : QWidget(parent)
{
    setAcceptDrops(true);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    column = new QVBoxLayout();
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    // The stretch stays the last layout item and pushes the rows to the top. Layout index
    // rows.size() is therefore the place right after the last row.
    column->addStretch(1);
    outer->addLayout(column);
    outer->addSpacing(3);
}

void listContainer::add(batchTaskItem *item)
{
    insert(-1, item);
}

void listContainer::insert(int position, batchTaskItem *item)
{
    if (position < 0 || position > rows.size())
        position = rows.size();
    {
        // The lock covers only the table entry. The new entry has done false and firstUndone 0, so
        // a walk takes it up from its first photo.
        QMutexLocker locker(&table->lock);
        thumbTask_t task;
        task.id = item->id();
        task.files = item->files();
        table->tasks.insert(position, task);
    }
    rows.insert(position, item);
    column->insertWidget(position, item);
    connect(item, &batchTaskItem::itemSelected, this, &listContainer::selectItem);
    connect(item, &batchTaskItem::removeItem, this, &listContainer::removeRequested);
    connect(item, &batchTaskItem::splitItem, this, &listContainer::splitRequested);
    connect(item, &batchTaskItem::removeSelectedRequested, this, &listContainer::removeSelectedRequested);
    connect(item, &batchTaskItem::combineSelectedRequested, this, &listContainer::combineSelectedRequested);
}

bool listContainer::remove(batchTaskItem *item)
{
    if (!rows.contains(item))
        return false;
    // Has to come before the delete, because takeOut() still reads the row's id.
    takeOut(item);
    delete item;
    return true;
}

void listContainer::takeOut(batchTaskItem *item)
{
    rows.removeOne(item);
    {
        QMutexLocker locker(&table->lock);
        for (int i = 0; i < table->tasks.size(); ++i)
            if (table->tasks[i].id == item->id()) {
                table->tasks.removeAt(i);
                break;
            }
    }
    column->removeWidget(item);
    // Example: with three rows and lastClicked 2, removing one leaves count 2, so the index no
    // longer names a row and falls back to 0.
    if (lastClicked >= count())
        lastClicked = 0;
}

QList<batchTaskItem *> listContainer::items() const
{
    return rows;
}

QList<batchTaskItem *> listContainer::selectedItems() const
{
    QList<batchTaskItem *> selected;
    for (batchTaskItem *row : items())
        if (row->isSelected())
            selected << row;
    return selected;
}

// Null for an unknown id, which is how a thumbnail result for a removed row gets dropped.
batchTaskItem *listContainer::itemById(int id) const
{
    for (batchTaskItem *row : rows)
        if (row->id() == id)
            return row;
    return nullptr;
}

int listContainer::indexOfId(int id) const
{
    for (int i = 0; i < rows.size(); ++i)
        if (rows[i]->id() == id)
            return i;
    return -1;
}

int listContainer::count() const
{
    return rows.size();
}

void listContainer::selectItem(int id)
{
    const QList<batchTaskItem *> all = items();
    const Qt::KeyboardModifiers mods = QApplication::keyboardModifiers();
    int clicked = 0;
    for (int i = 0; i < all.size(); ++i)
        if (all[i]->id() == id)
            clicked = i;
    if (all.isEmpty())
        return;
    // Shift adds the range between lastClicked and the clicked row, and deselects nothing.
    // lastClicked stays put, so a further Shift-click measures from the same row. Example: five
    // rows, lastClicked 7 and a click on row 2 give the clamped end 4, and rows 2 to 4 are
    // selected.
    if (multiSelection && (mods & Qt::ShiftModifier)) {
        const int from = std::min(std::max(0, std::min(lastClicked, int(all.size()) - 1)), clicked);
        const int to = std::max(std::min(lastClicked, int(all.size()) - 1), clicked);
        for (int i = from; i <= to; ++i)
            all[i]->setSelected(true);
    } else if (multiSelection && (mods & Qt::ControlModifier)) {
        batchTaskItem *row = all[clicked];
        row->setSelected(!row->isSelected());
        // Toggling a row off leaves no clicked row to measure from, so the next Shift range starts
        // at the top.
        lastClicked = row->isSelected() ? clicked : 0;
    } else {
        for (int i = 0; i < all.size(); ++i)
            all[i]->setSelected(i == clicked);
        lastClicked = clicked;
    }
    emit selectionChanged();
}

// Ids grow with each new task, so this selects the tasks made from startId on, wherever they
// stand, and deselects the older ones.
void listContainer::selectAll(int startId)
{
    for (batchTaskItem *row : items())
        row->setSelected(row->id() >= startId);
    emit selectionChanged();
}

void listContainer::selectAll()
{
    for (batchTaskItem *row : items())
        row->setSelected(true);
    emit selectionChanged();
}

bool listContainer::acceptsUrls(const QList<QUrl> &urls)
{
    if (urls.isEmpty())
        return false;
    for (const QUrl &url : urls)
        if (!url.isLocalFile())
            return false;
    // A folder is taken only on its own; among several URLs it fails the file check below.
    if (urls.size() == 1 && QFileInfo(urls.first().toLocalFile()).isDir())
        return true;
    for (const QUrl &url : urls)
        if (!QFileInfo(url.toLocalFile()).isFile())
            return false;
    return true;
}

QString listContainer::droppedFolder(const QStringList &paths)
{
    return paths.size() == 1 && QFileInfo(paths.first()).isDir() ? paths.first() : QString();
}

void listContainer::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls() && acceptsUrls(event->mimeData()->urls()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void listContainer::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasUrls() && acceptsUrls(event->mimeData()->urls()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void listContainer::dropEvent(QDropEvent *event)
{
    if (!event->mimeData()->hasUrls() || !acceptsUrls(event->mimeData()->urls())) {
        event->ignore();
        return;
    }
    QStringList paths;
    for (const QUrl &url : event->mimeData()->urls()) {
        paths << url.toLocalFile();
        debugLog("Drag&drop: path_%d=%s\n", int(paths.size()), qUtf8Printable(paths.last()));
    }
    emit dropped(paths);
    event->acceptProposedAction();
}

// --- Editing by hand ---

void listContainer::setThumbnailWorker(getThumbsWorker *worker)
{
    thumbs = worker;
}

// The wait is bounded, so the walk may still be running when this returns. Removing rows then
// still works, as the walk reaches tasks only through the locked table and its results come back
// by id.
void listContainer::stopThumbnails()
{
    if (thumbs)
        thumbs->stop(getThumbsWorker::STOP_WAIT_MS);
}

void listContainer::restartThumbnails()
{
    if (thumbs)
        thumbs->start();
}

void listContainer::setThumbSize(int height)
{
    thumbHeight = height;
    for (batchTaskItem *row : rows)
        row->setThumbSize(height);
    // New heights move the rows, so the first selected one is scrolled back into view.
    const QList<batchTaskItem *> selected = selectedItems();
    if (!selected.isEmpty())
        showRow(selected.first());
}

void listContainer::attachScrollArea(myScrollArea *area)
{
    area->setWidget(this);
    area->setWidgetResizable(true);
    connect(area, &myScrollArea::keyUp, this, &listContainer::selectPrevious);
    connect(area, &myScrollArea::keyLeft, this, &listContainer::selectPrevious);
    connect(area, &myScrollArea::keyDown, this, &listContainer::selectNext);
    connect(area, &myScrollArea::keyRight, this, &listContainer::selectNext);
}

void listContainer::showRow(batchTaskItem *item)
{
    // After the pending layout: a row that just changed its selection changes
    // its frame, and with it its height.
    QPointer<batchTaskItem> row = item;
    // The row may be deleted before the timer fires, hence the guarded pointer; with this as
    // context the call is dropped if the list goes first.
    QTimer::singleShot(0, this, [this, row] {
        if (!row)
            return;
        for (QWidget *w = parentWidget(); w; w = w->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(w)) {
                area->ensureWidgetVisible(row, 50, 50);
                return;
            }
    });
}

batchTaskItem *listContainer::addTask(const QStringList &files, const QString &name, int position,
                                      const applySettings_t &applySettings)
{
    auto *item = new batchTaskItem(newTaskId(), files, name, thumbHeight);
    // Settings are written before the row joins the list and before selectionChanged, so listeners
    // find them in place.
    if (applySettings)
        applySettings(item);
    insert(position, item);
    for (batchTaskItem *row : rows)
        row->setSelected(row == item);
    lastClicked = rows.indexOf(item);
    emit selectionChanged();
    // No stop is needed for an added row: a running walk finds it on its next look at the table,
    // or a new walk starts when that one ends.
    restartThumbnails();
    if (position < 0)
        showRow(item);
    return item;
}

bool listContainer::removeTask(int id)
{
    batchTaskItem *item = itemById(id);
    if (!item)
        return false;
    stopThumbnails();
    remove(item);
    restartThumbnails();
    return true;
}

int listContainer::removeSelectedTasks()
{
    const QList<batchTaskItem *> selected = selectedItems();
    if (selected.isEmpty())
        return 0;
    stopThumbnails();
    // Works on a copy of the selection, since remove() changes rows. Afterwards only the size of
    // the copy is used, its pointers being dead.
    for (batchTaskItem *row : selected)
        remove(row);
    restartThumbnails();
    emit selectionChanged();
    return int(selected.size());
}

void listContainer::clearTasks()
{
    stopThumbnails();
    while (!rows.isEmpty())
        remove(rows.first());
    lastClicked = 0;
    emit selectionChanged();
}

QList<batchTaskItem *> listContainer::splitTask(int id, const QString &namePattern,
                                                const applySettings_t &applySettings)
{
    batchTaskItem *item = itemById(id);
    if (!item || item->files().size() < 2)
        return {};
    stopThumbnails();
    int position = rows.indexOf(item);
    QList<batchTaskItem *> made;
    for (const QString &file : item->files()) {
        const QStringList one{file};
        auto *row = new batchTaskItem(newTaskId(), one, joinFileNamesShortDefault(one, file, namePattern),
                                      thumbHeight);
        if (applySettings)
            applySettings(row);
        // The new rows go in above the old one, which moves down and lives until the loop over its
        // files is done. Example: a three-photo task at 2 gives rows 2, 3 and 4, and the old row
        // is removed from 5.
        insert(position++, row);
        row->setSelected(true);
        made << row;
    }
    remove(item);
    restartThumbnails();
    emit selectionChanged();
    return made;
}

batchTaskItem *listContainer::combineSelectedTasks(const QString &namePattern, const taskExifReader_t &readExif,
                                                   QString *message, const applySettings_t &applySettings)
{
    const QList<batchTaskItem *> selected = selectedItems();
    if (selected.size() < 2)
        return nullptr;
    QStringList files;
    for (batchTaskItem *row : selected)
        files += row->files();
    QString problem = taskPhotosProblem(files, readExif);
    // The photo check comes first, so its message wins over the count. 100 photos pass, 101 are
    // refused.
    if (problem.isEmpty() && files.size() > BATCH_MAX_FILES_PER_TASK)
        problem = "Too many images!";
    if (!problem.isEmpty()) {
        if (message)
            *message = problem;
        return nullptr;
    }
    stopThumbnails();
    // The selection is in list order, so no removed row stands above this index and it stays
    // valid. Example: of rows 0 to 4 with 1 and 3 selected, the combined task lands at 1, between
    // old rows 0 and 2.
    const int position = indexOfId(selected.first()->id());
    for (batchTaskItem *row : selected)
        remove(row);
    const QString name = joinFileNamesShortDefault(files, files[files.size() / 2], namePattern);
    return addTask(files, name, position, applySettings);
}

void listContainer::selectPrevious()
{
    const QList<batchTaskItem *> selected = selectedItems();
    if (rows.isEmpty())
        return;
    // With nothing selected, from is 0 and the first row gets selected. With rows 1 and 3
    // selected, row 0 is next.
    const int from = selected.isEmpty() ? 0 : int(rows.indexOf(selected.first()));
    selectItem(rows[std::max(0, from - 1)]->id());
    const QList<batchTaskItem *> now = selectedItems();
    if (!now.isEmpty())
        showRow(now.first());
}

void listContainer::selectNext()
{
    const QList<batchTaskItem *> selected = selectedItems();
    if (rows.isEmpty())
        return;
    // Mirrors selectPrevious() from the lower end: nothing selected leads to the last row, and
    // rows 1 and 3 of five lead to row 4.
    const int from = selected.isEmpty() ? int(rows.size()) - 1 : int(rows.indexOf(selected.last()));
    selectItem(rows[std::min(int(rows.size()) - 1, from + 1)]->id());
    // Read again because selectItem() heeds held modifier keys: with Ctrl down it toggles, which
    // may leave nothing selected to show.
    const QList<batchTaskItem *> now = selectedItems();
    if (!now.isEmpty())
        showRow(now.last());
}
