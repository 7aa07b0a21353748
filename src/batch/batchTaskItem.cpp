/*
 * Builds and runs one row of the batch list: an editable name, a strip of thumbnails, the file
 * names and a context menu. The row changes only its own name and pictures; selecting, removing,
 * splitting and combining go out as signals for others to act on. The file list, the thumbnail
 * labels and the thumbnail images run in parallel, so one index means the same photo in all three.
 * The images start out null and arrive one at a time through updateInfoText. The task's name is
 * the committed one, and text typed in the editor reaches it only through renameItem.
 */
#include "batch/batchTaskItem.h"

#include "app/utils.h"
#include "batch/taskNames.h"
#include "widgets/imageItem.h"
#include "widgets/styleSheet.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <QValidator>

namespace {

// The name becomes a file name: beyond TASK_NAME_MAX_BYTES bytes of UTF-8
// (fewer characters than the editor's length limit when they are not ASCII)
// the editor takes no more, as it does at its length limit.
class taskNameBytesValidator : public QValidator
{
public:
    using QValidator::QValidator;
    // Invalid rather than Intermediate makes the line edit refuse the keystroke or paste outright.
    // The count is of bytes: "ä" is one character but takes two.
    State validate(QString &input, int &) const override
    {
        return input.toUtf8().size() <= TASK_NAME_MAX_BYTES ? Acceptable : Invalid;
    }
};

} // namespace

// The title is the file name stored in the EXIF data, or the heading when that is empty.
QString batchExifTooltip(const PartialExif_t &exif, const QString &heading)
{
    // The char arrays may be filled to the end without a terminating zero, so strnlen bounds the
    // read by the array's size.
    QString title = QString::fromUtf8(exif.fileName, int(strnlen(exif.fileName, sizeof(exif.fileName))));
    if (title.isEmpty())
        title = heading;
    // The value goes into the HTML as it is, so text that comes from the photo has to pass through
    // htmlText first; the numbers need no escaping.
    auto line = [](const QString &label, const QString &value) {
        return "<b>" + label + ": </b>" + value + "<br>";
    };
    auto text = [](const char *field, size_t size) { return QString::fromUtf8(field, int(strnlen(field, size))); };
    return "<b><font size='4'><i>" + htmlText(title) + "</i></font></b><br>" +
           line("Size", QString("%1 x %2").arg(exif.imageWidth).arg(exif.imageHeight)) +
           line("Exposure time", htmlText(text(exif.exposureTimeText, sizeof(exif.exposureTimeText)))) +
           line("ISO", QString::number(exif.iso)) + line("F-number", QString::number(exif.aperture, 'f', 1)) +
           line("AEB EV", QString::number(exif.aebBracketValue, 'f', 2)) +
           line("Timestamp", htmlText(text(exif.dateTimeOriginal, sizeof(exif.dateTimeOriginal))));
}

batchTaskItem::batchTaskItem(int id, const QStringList &files, const QString &name, int height, QWidget *parent)
    : QFrame(parent), taskId(id), thumbHeight(height), fileList(files), taskName(name)
{
    setCursor(Qt::PointingHandCursor);
    // Dynamic properties for style sheet selectors; the sheet built in resizeEvent matches on
    // imageItemSelected.
    setProperty("imageItem", true);
    setProperty("imageItemSelected", false);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(4, 3, 4, 3);
    column->setSpacing(2);

    nameLabel = new clickableLabel2(name, this);
    nameLabel->setCursor(Qt::IBeamCursor);
    nameLabel->setTextFormat(Qt::PlainText);
    nameEdit = new QLineEdit(this);
    nameEdit->setMaxLength(TASK_NAME_MAX_LENGTH);
    // setValidator takes no ownership, so the editor is made the validator's parent and deletes
    // it.
    nameEdit->setValidator(new taskNameBytesValidator(nameEdit));
    nameEdit->installEventFilter(this);
    nameEdit->hide();
    column->addWidget(nameLabel);
    column->addWidget(nameEdit);

    auto *thumbRow = new QHBoxLayout();
    thumbRow->setContentsMargins(0, 0, 0, 0);
    thumbRow->setSpacing(2);
    for (int i = 0; i < fileList.size(); ++i) {
        auto *label = new QLabel(this);
        label->setScaledContents(true);
        label->setToolTip(plainToolTip(QFileInfo(fileList[i]).fileName()));
        thumbRow->addWidget(label);
        thumbLabels << label;
        // A null image holds the place, so that the index stays valid in both lists before the
        // real thumbnail arrives.
        thumbImages << QImage();
    }
    thumbRow->addStretch(1);
    column->addLayout(thumbRow);

    QStringList names;
    for (const QString &f : fileList)
        names << QFileInfo(f).fileName();
    fnLabel = new QLabel(names.join(", "), this);
    fnLabel->setTextFormat(Qt::PlainText);
    fnLabel->setWordWrap(true);
    fnLabel->setProperty("batchFnLabel", true);
    column->addWidget(fnLabel);

    menu = new QMenu(this);
    menu->setProperty("popup", "true");
    renameAction = menu->addAction("Rename");
    removeAction = menu->addAction("Remove");
    removeSelectedAction = menu->addAction("Remove selected");
    splitAction = menu->addAction("Split");
    combineSelectedAction = menu->addAction("Combine selected");
    // Queued: the handlers may delete this row, which must not happen while
    // the menu is still delivering its triggered() signal.
    connect(renameAction, &QAction::triggered, this, &batchTaskItem::enterRenameMode, Qt::QueuedConnection);
    connect(removeAction, &QAction::triggered, this, &batchTaskItem::removeItemSlot, Qt::QueuedConnection);
    connect(removeSelectedAction, &QAction::triggered, this, &batchTaskItem::removeSelectedRequested,
            Qt::QueuedConnection);
    connect(splitAction, &QAction::triggered, this, &batchTaskItem::splitItemSlot, Qt::QueuedConnection);
    connect(combineSelectedAction, &QAction::triggered, this, &batchTaskItem::combineSelectedRequested,
            Qt::QueuedConnection);

    connect(nameLabel, &clickableLabel2::clicked, this, &batchTaskItem::enterRenameMode);
    // editingFinished also comes when the focus leaves the editor, so clicking elsewhere commits
    // the name just as Return does.
    connect(nameEdit, &QLineEdit::editingFinished, this, &batchTaskItem::renameItem);

    // Has to follow the loop that creates the labels: it gives each its first size, a blank square
    // while there is no image.
    setThumbSize(height);
}

QString batchTaskItem::name() const
{
    return taskName;
}

void batchTaskItem::setName(const QString &name)
{
    taskName = name;
    nameLabel->setText(name);
}

void batchTaskItem::setSelected(bool selected)
{
    if (isSelected() == selected)
        return;
    setProperty("imageItemSelected", selected);
    // Qt does not evaluate property selectors again when a dynamic property changes; without the
    // unpolish and polish the row would keep its old look.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void batchTaskItem::setThumbSize(int height)
{
    thumbHeight = std::max(1, height);
    setUpdatesEnabled(false);
    for (int i = 0; i < thumbLabels.size(); ++i)
        showThumbnail(i);
    setUpdatesEnabled(true);
}

// thumbHeight is in device pixels and the label's size in logical ones. With a height of 120 and a
// ratio of 1.5 the label is 80 high, and a 300 x 200 image makes it 120 wide. Without an image the
// aspect is 1.0, giving 80 x 80.
void batchTaskItem::showThumbnail(int index)
{
    QLabel *label = thumbLabels[index];
    const QImage &image = thumbImages[index];
    const double ratio = std::max(1.0, devicePixelRatioF());
    const double h = thumbHeight / ratio;
    const double aspect = (!image.isNull() && image.height() > 0) ? double(image.width()) / image.height() : 1.0;
    label->setFixedSize(std::max(1, int(aspect * h)), std::max(1, int(h)));
    if (!image.isNull())
        label->setPixmap(QPixmap::fromImage(image));
}

// An index outside the list is ignored. The new height is kept for the whole row, but only this
// label is resized here; the others follow at the next setThumbSize.
void batchTaskItem::updateInfoText(const PartialExif_t &exif, int height, int index, const QImage &thumb)
{
    if (index < 0 || index >= thumbLabels.size())
        return;
    thumbImages[index] = thumb;
    thumbHeight = std::max(1, height);
    setUpdatesEnabled(false);
    showThumbnail(index);
    setUpdatesEnabled(true);
    thumbLabels[index]->setToolTip(batchExifTooltip(exif, QFileInfo(fileList[index]).fileName()));
}

// An index out of range gives a null image, the same answer as for a thumbnail that has not
// arrived yet.
QImage batchTaskItem::thumbnail(int index) const
{
    return index >= 0 && index < thumbImages.size() ? thumbImages[index] : QImage();
}

QString batchTaskItem::thumbnailToolTip(int index) const
{
    return index >= 0 && index < thumbLabels.size() ? thumbLabels[index]->toolTip() : QString();
}

QLabel *batchTaskItem::thumbnailLabel(int index) const
{
    return index >= 0 && index < thumbLabels.size() ? thumbLabels[index] : nullptr;
}

void batchTaskItem::enterRenameMode()
{
    nameLabel->hide();
    // Filled from the committed name each time, so text left from an earlier edit does not come
    // back.
    nameEdit->setText(taskName);
    nameEdit->show();
    nameEdit->setFocus();
    nameEdit->selectAll();
}

void batchTaskItem::renameItem()
{
    if (!nameEdit->isVisible())
        return; // editingFinished also comes when the hidden editor loses focus
    nameEdit->hide();
    nameLabel->show();
    // The validator rejects typed input but not text put in with setText, so the byte limit is
    // applied once more here. An empty result keeps the old name.
    const QString text = cutToUtf8Bytes(nameEdit->text(), TASK_NAME_MAX_BYTES);
    if (!text.isEmpty())
        setName(text);
    else
        nameLabel->setText(taskName);
}

// Returning true consumes the key: the editor does not see Return itself, and the edit is ended
// once, by the direct call to renameItem.
bool batchTaskItem::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != nameEdit || event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent *>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        renameItem();
        return true;
    }
    if (key == Qt::Key_Escape) {
        // The name stays as it was.
        nameEdit->setText(taskName);
        renameItem();
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void batchTaskItem::removeItemSlot()
{
    emit removeItem(taskId);
}

void batchTaskItem::splitItemSlot()
{
    emit splitItem(taskId);
}

void batchTaskItem::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // The row does not mark itself selected; that takes a call of setSelected. The event is
        // still passed to QFrame afterwards, so a directly connected handler must not delete the
        // row.
        emit itemSelected(taskId);
    } else if (event->button() == Qt::RightButton) {
        splitAction->setEnabled(fileList.size() > 1);
        menu->popup(event->globalPos());
    }
    QFrame::mouseReleaseEvent(event);
}

void batchTaskItem::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    // The share of the width that a band of 7 pixels takes, as gradient stops run from 0 to 1. At
    // a width of 699 it is 0.01, and the next stop at 0.011 makes the change to grey look like a
    // hard edge. The + 1 avoids dividing by zero.
    const double s = 7.0 / (width() + 1);
    // Swapping x1 and x2 runs the gradient from right to left, which puts the coloured band at the
    // right edge.
    const QString direction = this->direction ? "x1: 1, y1: 0, x2: 0, y2: 0" : "x1: 0, y1: 0, x2: 1, y2: 0";
    const QString sheet = buildStyleSheet(
        QString("QFrame[imageItemSelected=\"true\"]{background-color: QLinearGradient( %1, stop: 0 #28b253, "
                "stop: %2 #189243, stop: %3 #505050);border: 1px solid #222222;padding: 1px;border-radius: 3px;}")
            .arg(direction)
            .arg(QString::number(s, 'g'))
            .arg(QString::number(s + 0.001, 'g')));
    // Setting a style sheet restyles the row and its children, so it is done only when the text
    // differs; a change of height alone leaves the stops as they were.
    if (sheet != styleSheet())
        setStyleSheet(sheet);
}
