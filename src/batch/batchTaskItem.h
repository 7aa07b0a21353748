#ifndef BATCHTASKITEM_H
#define BATCHTASKITEM_H

// One row of the batch task list: the task's name (click it to rename), a
// thumbnail per photo with the photo's EXIF summary as tool tip, a line of the
// file names and a context menu. The list (listContainer) marks a selected
// row with the dynamic property "imageItemSelected"; the row then paints a
// green bar at its edge.
//
// A row is a widget of the GUI thread only: the thumbnail worker never sees
// it (the list keeps a table of ids and files for the worker).

#include "batch/batchTaskSettings.h"
#include "imageio/exiftoolOutput.h"

#include <QFrame>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class clickableLabel2;

// Rich-text EXIF summary of one photo (a thumbnail's tool tip). heading is
// shown when the record carries no file name.
QString batchExifTooltip(const PartialExif_t &exif, const QString &heading = QString());

class batchTaskItem : public QFrame
{
    Q_OBJECT

public:
    // thumbHeight: thumbnail height in device pixels (40 to 120 from the
    // dialog's slider; divided by the device pixel ratio on screen).
    batchTaskItem(int id, const QStringList &files, const QString &name, int thumbHeight,
                  QWidget *parent = nullptr);

    int id() const { return taskId; }
    const QStringList &files() const { return fileList; }
    QString name() const;
    void setName(const QString &name);
    bool isSelected() const { return property("imageItemSelected").toBool(); }
    // Sets the selected state and re-polishes the style so the sheet applies.
    void setSelected(bool selected);

    // Each thumbnail label gets (w / h x height / dpr) x (height / dpr).
    void setThumbSize(int height);
    int thumbSize() const { return thumbHeight; }

    // Shows the thumbnail of file index and its EXIF tool tip. thumb may be a
    // placeholder; an out-of-range index is ignored.
    void updateInfoText(const PartialExif_t &exif, int height, int index, const QImage &thumb);
    // What a thumbnail shows and says (for the dialog and the tests).
    QImage thumbnail(int index) const;
    QString thumbnailToolTip(int index) const;
    QLabel *thumbnailLabel(int index) const;

    // The selection bar runs from the right edge with a non-zero direction.
    int direction = 0;

    // The task's processing choices (the dialog writes its controls here).
    batchTaskItemSettings_t settings;

    // Held while a batch run reads or writes the row's texts.
    QMutex textLock;

    clickableLabel2 *nameLabel = nullptr;
    QLineEdit *nameEdit = nullptr;
    QLabel *fnLabel = nullptr;
    QMenu *menu = nullptr;
    QAction *renameAction = nullptr;
    QAction *removeAction = nullptr;
    QAction *removeSelectedAction = nullptr;
    QAction *splitAction = nullptr;
    QAction *combineSelectedAction = nullptr;

signals:
    void itemSelected(int id);
    void removeItem(int id);
    void splitItem(int id);
    void removeSelectedRequested();
    void combineSelectedRequested();

public slots:
    void enterRenameMode();
    void renameItem();
    void removeItemSlot();
    void splitItemSlot();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    // Return and Escape end the rename in the name editor itself: passed on,
    // the batch dialog would take Return for its default button (a file
    // dialog opened) and Escape for closing the dialog.
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void showThumbnail(int index);

    int taskId = 0;
    int thumbHeight = 80;
    QStringList fileList;
    QString taskName;
    QList<QLabel *> thumbLabels;
    QList<QImage> thumbImages;
};

#endif // BATCHTASKITEM_H
