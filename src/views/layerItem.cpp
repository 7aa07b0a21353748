/*
 * Lets the user see, pick, rename, fade in and out, import and export one mask layer in a strip of
 * rows. The thumbnail turns clicks and menu choices into signals; the row adds its index where it
 * is missing and passes them upward, so the owner of the rows does the work on the project. Only
 * import writes to the project here, straight into the layer's mask. Painting is deferred: new
 * pictures and sizes set repaintPending, and the next paint event scales the thumbnail once. Index
 * 0 takes the same code with its layer controls left out, so the check box and menu pointers can
 * be null.
 */
#include "views/layerItem.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/utils.h"
#include "project/processingProject.h"
#include "widgets/clickableLabel.h"
#include "widgets/fileDialogs.h"
#include "widgets/slider.h"
#include "widgets/styleSheet.h"
#include "widgets/styledMessageBox.h"
#include "widgets/widgetSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace {

constexpr int THUMB_FRAME = 110;      // the thumbnail fits this square
constexpr int STRIP_HEIGHT = 3;
constexpr int NAME_MAX_CHARS = 40;
// A full fade takes the thumbnail from opaque to a fifth of its opacity, so the slider laid over
// it can be read.
constexpr int FADE_MS = 200;
constexpr double FADE_TO = 0.2;

// Refuses names whose UTF-8 form would not fit the project file's field, so
// a saved and reopened project shows the same name.
class layerNameValidator : public QValidator
{
public:
    explicit layerNameValidator(QObject *parent) : QValidator(parent) {}
    // Counts bytes, not characters: 16 two-byte letters make 32 bytes and are refused, though far
    // below NAME_MAX_CHARS. Invalid, unlike Intermediate, makes the line edit drop the keystroke
    // that went too far.
    State validate(QString &input, int &) const override
    {
        return input.toUtf8().size() <= layerNameMaxBytes() ? Acceptable : Invalid;
    }
};

// The rename field of a row. Escape gives the rename up (cancel), and the
// arrow keys stay in the field: passed on, they chose another layer in the
// strip while the field was still open.
class layerNameField : public QLineEdit
{
public:
    layerNameField(const QString &text, std::function<void()> cancel) : QLineEdit(text), cancelled(std::move(cancel))
    {
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        if (key == Qt::Key_Escape) {
            event->accept();
            cancelled();
            return;
        }
        QLineEdit::keyPressEvent(event);
        // The line edit has had its chance to move the cursor by now; accepting the event
        // afterwards stops the arrows it had no use for from travelling on to the parent widgets.
        if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right)
            event->accept();
    }

private:
    std::function<void()> cancelled;
};

// Wait cursor for the span of a scope.
struct waitCursor_t {
    waitCursor_t() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~waitCursor_t() { QApplication::restoreOverrideCursor(); }
};

// Gives out a reference, so import and export read and write one shared folder. Before the options
// exist the folder lives in the static and lasts only as long as the program runs.
QString &lastMaskFolder()
{
    static QString fallback;
    return optionsInstance ? optionsInstance->openSaveDialogs.mask_LastDir : fallback;
}

} // namespace

int layerNameMaxBytes()
{
    // A project file stores each layer name in 32 bytes, terminator included.
    return 31;
}

// The longer side becomes 110 and the other is divided by the same factor and cut to whole pixels:
// 148 x 111 gives 110 x 82, and 111 x 148 gives 82 x 110. A square takes the second branch. A very
// flat picture can come out with a side of 0 (1000 x 5 gives 110 x 0), which
// updateGeometryOfThumbnail does not apply.
QSize layerThumbnailSize(int w, int h)
{
    if (w <= 0 || h <= 0)
        return QSize(0, 0);
    if (w > h)
        return QSize(THUMB_FRAME, int(h / (double(w) / THUMB_FRAME)));
    return QSize(int(w / (double(h) / THUMB_FRAME)), THUMB_FRAME);
}

// A started column counts as filled: 110 x 0.25 is 27.5, so columns 0 to 27 are filled and the
// result is 28. The loop ends at the width, which is therefore the largest result.
int layerOpacityColumns(int width, double opacity)
{
    // Column x is filled when width x opacity > x; the tolerance keeps a
    // product like 110 x 0.1 (11.000000000000002) from filling one more.
    const double filled = width * opacity - 1e-9;
    int n = 0;
    for (int x = 0; x < width; ++x)
        if (filled > x)
            ++n;
    return n;
}

QString layerMaskExportProposal(const QString &folder, const QString &name)
{
    // A layer name may hold slashes, which would point into another folder; only the part after
    // the last one is kept, so "sky/left" proposes "left".
    const QString file = QFileInfo(name).fileName();
    if (!folder.isEmpty() && QDir(folder).exists())
        return folder + QStringLiteral("/") + file;
    return file;
}

QString layerMaskExportName(const QString &chosen)
{
    // Only the last suffix counts: "mask.PNG" stays as it is, "mask" becomes "mask.png" and
    // "mask.v2" becomes "mask.v2.png".
    if (QFileInfo(chosen).suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) == 0)
        return chosen;
    return chosen + QStringLiteral(".png");
}

// ---------------------------------------------------------------------------
// thumbnail

layerThumbnailItem::layerThumbnailItem(layerItem *ownerRow, int index)
    : QLabel(ownerRow), layerIndex(index), owner(ownerRow)
{
    // The base layer leaves here with the menu and all actions still null, so code using them has
    // to test first, as mouseReleaseEvent does.
    if (index <= 0)
        return;
    menu = new QMenu(this);
    menu->setProperty("popup", "true");
    actRename = menu->addAction(tr("Rename"));
    menu->addSeparator();
    actInvert = menu->addAction(tr("Invert"));
    actCopy = menu->addAction(tr("Copy"));
    actClear = menu->addAction(tr("Clear"));
    menu->addSeparator();
    actImport = menu->addAction(tr("Import"));
    actExport = menu->addAction(tr("Export"));
    menu->addSeparator();
    actRemove = menu->addAction(tr("Remove"));
    // Rename, invert, copy and clear are passed on as signals without an index, which the row
    // supplies. Remove, import and export are handled in this class, which knows the index itself.
    connect(actRename, &QAction::triggered, this, &layerThumbnailItem::requestRename);
    connect(actInvert, &QAction::triggered, this, &layerThumbnailItem::requestInvert);
    connect(actCopy, &QAction::triggered, this, &layerThumbnailItem::requestCopy);
    connect(actClear, &QAction::triggered, this, &layerThumbnailItem::requestClear);
    connect(actRemove, &QAction::triggered, this, &layerThumbnailItem::removeSlot);
    connect(actImport, &QAction::triggered, this, &layerThumbnailItem::importMaskSlot);
    connect(actExport, &QAction::triggered, this, [this] { exportMaskSlot(); });
    setToolTip(owner->getName());
}

void layerThumbnailItem::removeSlot()
{
    emit removeItem(layerIndex);
}

// Selects on the release of the left button; the release of another button opens the menu at the
// pointer. On the base layer, which has no menu, such a click does nothing.
void layerThumbnailItem::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        emit itemSelected(layerIndex);
        return;
    }
    if (menu)
        menu->popup(event->globalPos());
}

// Replaces the layer's mask by a PNG file. readFromImage tells three cases apart: below 0 the
// import failed and stops here, 0 is a plain success, above 0 the picture had another size, which
// brings a warning but is still taken over.
void layerThumbnailItem::importMaskSlot()
{
    processingProject *project = owner->project;
    if (!project || layerIndex <= 0 || layerIndex >= LAYER_COUNT)
        return;
    const QString file = fileDialogs::openFileName(this, tr("Import"), lastMaskFolder(), QStringLiteral("PNG (*.png)"));
    if (file.isEmpty())
        return;
    // Remembered as soon as a file is chosen, so the next dialog opens there even when reading
    // this one fails.
    lastMaskFolder() = QFileInfo(file).absolutePath();
    pyramid &mask = project->layerMasks[layerIndex];
    int32_t result = -1;
    {
        // The inner scope ends before a message box can open, so the box is answered with the
        // normal cursor.
        waitCursor_t wait;
        result = mask.readFromImage(file);
    }
    if (result < 0) {
        styledMessageBox::show(this, styledMessageBox::Error, tr("Failed to import layer."));
        return;
    }
    if (result > 0)
        styledMessageBox::show(this, styledMessageBox::Warning,
                               tr("The imported layer's size does not match current image size. The layer will be "
                                  "rescaled."));
    // Only the full-size level came from the file. It is marked valid first, then the smaller
    // levels are built from it; without that the thumbnail, drawn from the smallest level, would
    // still show the old mask.
    mask.levels[0].valid = true;
    mask.buildLevelsFrom(0);
    emit itemImported(layerIndex);
}

// Writes the mask as PNG. False means a wrong index, no project or a failed write; closing the
// dialog or declining to replace a file is the user's decision and counts as true.
bool layerThumbnailItem::exportMaskSlot()
{
    processingProject *project = owner->project;
    if (!project || layerIndex <= 0 || layerIndex >= LAYER_COUNT)
        return false;
    // Uses the label text, which follows renames, and not getName(), which keeps the name the row
    // was made with.
    const QString proposal = layerMaskExportProposal(lastMaskFolder(), owner->getLabelText());
    QString file = fileDialogs::saveFileName(this, tr("Export"), proposal, QStringLiteral("PNG (*.png)"));
    if (file.isEmpty())
        return true;
    // The suffix is completed before replaceAllowed is asked, so that the question concerns the
    // file really written: for a typed "mask" that is "mask.png", which the file dialog did not
    // see.
    file = layerMaskExportName(file);
    lastMaskFolder() = QFileInfo(file).absolutePath();
    if (!fileDialogs::replaceAllowed(this, file))
        return true;
    bool ok = false;
    {
        waitCursor_t wait;
        ok = project->layerMasks[layerIndex].saveImage(file);
    }
    if (!ok) {
        // The mask stays in the project; the person learns that the file is not there.
        debugLog("%s: failed to write %s\n", "layerThumbnailItem::exportMaskSlot", qPrintable(file));
        styledMessageBox::show(this, styledMessageBox::Error,
                               tr("Failed to export layer.") + QStringLiteral("\n") +
                                   htmlText(QDir::toNativeSeparators(file)));
    }
    return ok;
}

// ---------------------------------------------------------------------------
// row

layerItem::layerItem(QWidget *parent, processingProject *proj, int index, const QString &rowName, int bottomBar)
    : QFrame(parent), scale(widgetSupport::uiScale()), name(rowName), layerIndex(index), barAtBottom(bottomBar),
      project(proj)
{
    const bool isLayer = index > 0;
    setProperty("imageItem", true);
    auto *vertical = new QVBoxLayout(this);
    vertical->setContentsMargins(int(6 * scale), int(6 * scale), int(6 * scale), int(6 * scale));
    vertical->setSpacing(1);
    auto *horizontal = new QHBoxLayout;
    horizontal->setContentsMargins(0, 0, 0, 0);
    horizontal->setSpacing(0);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);

    // The thumbnail's constructor calls back getName() and the row's name is already set by the
    // initializer list, so this works although the row is still being built.
    thumb = new layerThumbnailItem(this, index);
    thumb->setCursor(Qt::PointingHandCursor);
    thumb->setStyleSheet(buildStyleSheet(QStringLiteral("QLabel { background-color: #383838; }")));
    // Two strips of equal size: the first carries the opacity picture, the second is blank and
    // takes its place while the row is hovered, so the row keeps its height.
    strip = new QLabel(this);
    hoverStripLabel = new QLabel(this);
    vertical->addWidget(thumb, 0, Qt::AlignHCenter);
    vertical->addWidget(strip, 0, Qt::AlignHCenter);
    vertical->addWidget(hoverStripLabel, 0, Qt::AlignHCenter);
    if (!isLayer)
        hoverStripLabel->hide();

    nameLabel = new clickableLabel(rowName, isLayer);
    nameLabel->setStyleSheet(buildStyleSheet(isLayer ? QStringLiteral("QLineEdit { color: #888888; font: italic; }")
                                                     : QStringLiteral("QLineEdit { font: bold; }")));
    nameLabel->setAlignment(Qt::AlignHCenter);
    nameLabel->setMaximumWidth(300);
    nameLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);

    rename = new layerNameField(rowName, [this] { cancelRename(); });
    // Both limits apply. A name in plain ASCII is stopped by the validator at 31 bytes, before the
    // 40 characters are reached.
    rename->setMaxLength(NAME_MAX_CHARS);
    rename->setValidator(new layerNameValidator(rename));
    rename->setToolTip(tr("At most %1 bytes (UTF-8) are kept in a project file.").arg(layerNameMaxBytes()));
    rename->hide();
    rename->setMaximumWidth(300);
    rename->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    // Label and field replace each other in the same spot; with equal heights the row does not
    // jump when a rename starts or ends.
    nameLabel->setFixedHeight(rename->sizeHint().height());
    labelText = rowName;
    nameLabel->installEventFilter(this);

    if (isLayer) {
        enable = new QCheckBox;
        enable->setChecked(true);
        enable->setToolTip(QStringLiteral("<html>") + tr("Allows disabling the effect temporarily.")
                           + QStringLiteral("</html>"));
    }

    container = new QWidget(this);
    container->setStyleSheet(QStringLiteral("QWidget { background-color: transparent; }"));
    // The check box, the label and the field were made without a parent. Adding them to the
    // container's layout makes them its children, so they are deleted along with the row.
    container->setLayout(horizontal);
    vertical->addWidget(container);
    if (enable)
        horizontal->addWidget(enable, 0, Qt::AlignHCenter);
    horizontal->addWidget(nameLabel, 0, Qt::AlignHCenter);
    horizontal->addWidget(rename, 0, Qt::AlignHCenter);

    if (isLayer) {
        connect(nameLabel, &clickableLabel::clicked, this, &layerItem::enterRenameMode);
        nameLabel->setCursor(Qt::IBeamCursor);
    }

    thumb->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    strip->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    hoverStripLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    adjustSize();

    connect(thumb, &layerThumbnailItem::itemSelected, this, &layerItem::itemSelected);
    connect(thumb, &layerThumbnailItem::removeItem, this, &layerItem::removeItem);
    connect(thumb, &layerThumbnailItem::itemImported, this, &layerItem::itemImported);
    connect(thumb, &layerThumbnailItem::requestRename, this, &layerItem::enterRenameMode);
    // Several names here belong to both a slot without arguments and a signal with an index.
    // qOverload<> picks the slot, which then emits the signal of the same name.
    connect(thumb, &layerThumbnailItem::requestClear, this, qOverload<>(&layerItem::clearItem));
    connect(thumb, &layerThumbnailItem::requestInvert, this, qOverload<>(&layerItem::invertItem));
    connect(thumb, &layerThumbnailItem::requestCopy, this, qOverload<>(&layerItem::copyItem));
    connect(rename, &QLineEdit::editingFinished, this, &layerItem::renameItem);
    // clicked comes only from the user, not from setChecked, so code may set the box without
    // starting a visible toggle.
    if (enable)
        connect(enable, &QCheckBox::clicked, this, qOverload<>(&layerItem::visibleToggle));

    opacity = new slider(QString(), 0, this, 2, QString(), LAYER_OPACITY_MIN, LAYER_OPACITY_MAX, 1.00, 0.01);
    opacity->hide();
    opacity->sliderWidget()->setToolTip(tr("Opacity"));
    // A settled value is announced to the outside, while the values passed during a drag only
    // redraw the strip.
    connect(opacity, &slider::valueChanged, this, &layerItem::opacitySettled);
    connect(opacity, &slider::valueChangedLive, this, [this] { opacityChanged(false); });
    opacityChanged(false);

    // Row 0 gets the effect and the animation too, only not attached to its thumbnail, so the
    // destructor can use the animation without a null test.
    fade = new QGraphicsOpacityEffect(this);
    fade->setOpacity(1.0);
    if (isLayer)
        thumb->setGraphicsEffect(fade);
    animation = new QPropertyAnimation(fade, "opacity", this);
    animation->setDirection(QAbstractAnimation::Forward);
    animation->setDuration(FADE_MS);
    animation->setStartValue(1.0);
    animation->setEndValue(FADE_TO);
    connect(animation, &QPropertyAnimation::finished, this, &layerItem::animationFinished);

    updateGeometryOfThumbnail();
    // Brings the row into its resting look. The effect stands at 1.0, so no fade starts.
    hoverOff();
}

layerItem::~layerItem()
{
    // A fade still running would report its end to a row half destroyed.
    disconnect(animation, nullptr, this, nullptr);
    animation->stop();
}

QString layerItem::getLabelText() const
{
    return labelText;
}

// Sets the whole name in both places and sends no itemRenamed; that signal is kept for names the
// user typed.
void layerItem::setLabelText(const QString &text)
{
    labelText = text;
    rename->setText(text);
    showLabelText();
}

void layerItem::showLabelText()
{
    // The label is a line edit, which shows the end of a text too long for
    // it (where its cursor is) and cuts the start off without a mark: the
    // name is elided here, at its end, to the width the text has.
    QStyleOptionFrame option;
    option.initFrom(nameLabel);
    option.rect = nameLabel->contentsRect();
    option.lineWidth =
        nameLabel->hasFrame() ? nameLabel->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, nameLabel) : 0;
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    const QRect textArea = nameLabel->style()->subElementRect(QStyle::SE_LineEditContents, &option, nameLabel)
                               .marginsRemoved(nameLabel->textMargins());
    // A line edit keeps a margin of two pixels on each side of its text.
    const int room = std::max(0, textArea.width() - 4);
    const QString shown = nameLabel->fontMetrics().elidedText(labelText, Qt::ElideRight, room);
    nameLabel->setText(shown);
    // With the cursor at the start the label shows the beginning of the name. The label's own text
    // may be elided, so the name has to be read from labelText.
    nameLabel->setCursorPosition(0);
    nameLabel->setToolTip(shown == labelText ? QString() : plainToolTip(labelText));
}

// Elides the name anew when the label's room or letter widths change. Qt sends a resize event once
// the new size is set, so the width measured here is the current one. The event itself goes on to
// the label.
bool layerItem::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == nameLabel && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange
                                 || event->type() == QEvent::StyleChange))
        showLabelText();
    return QFrame::eventFilter(watched, event);
}

// Fits the frame, both strips and the name container to the thumbnail, then lays the slider over
// its lower edge. With a scale of 1 and a 148 x 111 picture the frame is 110 x 82, and the slider
// sits at x 12, y 70, 104 wide and 12 high. A size with a side of 0 leaves the earlier frame in
// place.
void layerItem::updateGeometryOfThumbnail()
{
    const QSize size = layerThumbnailSize(thumbWidth, thumbHeight);
    const int W = size.width(), H = size.height();
    if (W > 0 && H > 0) {
        thumb->setFixedSize(W, H);
        strip->setFixedSize(W, STRIP_HEIGHT);
        hoverStripLabel->setFixedSize(W, STRIP_HEIGHT);
        // The strip may have a new width, and its picture is drawn for one exact width.
        opacityChanged(false);
        container->setFixedWidth(W > H ? W : 113);
    }
    const int top = int(H - 12 * scale);
    opacity->setGeometry(int(12 * scale), top, -int(6 * scale - 110), int(12 * scale));
}

void layerItem::opacityChanged(bool emitSignal)
{
    if (layerIndex <= 0 || !strip)
        return;
    // At least one pixel each way, since a QImage with a side of 0 is null.
    const int w = std::max(1, strip->width()), h = std::max(1, strip->height());
    QImage picture(w, h, QImage::Format_RGB32);
    // Without memory for the picture (null) the strip keeps its earlier
    // look; the opacity itself still goes out.
    if (!picture.isNull()) {
        const int filled = layerOpacityColumns(w, opacity ? opacity->value() : 1.0);
        for (int y = 0; y < h; ++y) {
            QRgb *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
            for (int x = 0; x < w; ++x)
                line[x] = x < filled ? qRgb(128, 128, 128) : qRgb(48, 48, 48);
        }
        strip->setPixmap(QPixmap::fromImage(picture));
    }
    if (emitSignal)
        emit opacityChanged(layerIndex);
}

void layerItem::opacitySettled(bool replaceLast)
{
    // Has to go out first: the listener drops the last history step on it, and the opacityChanged
    // that follows adds the new one. In the other order the new step would be the one dropped.
    if (replaceLast && layerIndex > 0 && strip)
        emit opacityReplacesLast(layerIndex);
    opacityChanged(true);
}

void layerItem::itemStateChangedSlot(int state)
{
    emit itemStateChanged(layerIndex, state);
}

// Passes the thumbnail's request on with the row's index. The argument makes it a call of the
// signal and not of this slot itself; invertItem, copyItem and visibleToggle work the same way.
void layerItem::clearItem()
{
    emit clearItem(layerIndex);
}

void layerItem::invertItem()
{
    emit invertItem(layerIndex);
}

void layerItem::copyItem()
{
    emit copyItem(layerIndex);
}

void layerItem::visibleToggle()
{
    emit visibleToggle(layerIndex);
}

// Asks for a freshly scaled thumbnail once the fade has ended; the scaling itself is left to
// paintEvent.
void layerItem::animationFinished()
{
    repaintPending = true;
    update();
}

void layerItem::enterRenameMode()
{
    if (layerIndex <= 0)
        return;
    nameLabel->hide();
    rename->show();
    // Giving the field the focus also sets up the end of the rename, since losing it later
    // finishes the edit through renameItem. With all text selected, typing replaces the old name.
    rename->setFocus();
    rename->selectAll();
}

// Ends a rename on Enter or on loss of focus. Hiding the field takes its focus away and can bring
// editingFinished a second time, which the first test turns away. An empty name is not accepted:
// the field gets the old one back and nothing is announced.
void layerItem::renameItem()
{
    if (rename->isHidden())
        return; // editingFinished also comes when the hidden field loses the focus
    rename->hide();
    nameLabel->show();
    const QString text = rename->text();
    if (!text.isEmpty()) {
        labelText = text;
        showLabelText();
        emit itemRenamed(layerIndex, text);
    } else {
        rename->setText(labelText);
    }
}

void layerItem::cancelRename()
{
    if (rename->isHidden())
        return;
    // The old name goes back before the field is hidden: the focus it loses
    // then finishes no edit with the text typed.
    rename->setText(labelText);
    rename->hide();
    nameLabel->show();
}

void layerItem::hoverOn()
{
    hovered = true;
    // Updates are held back while the strips and the slider change places, so the row is painted
    // once and not in between.
    setUpdatesEnabled(false);
    opacity->show();
    opacity->raise();
    strip->hide();
    hoverStripLabel->show();
    setUpdatesEnabled(true);
    // A fade in progress is turned round where it stands. Leaving after 100 of the 200 ms, at
    // opacity 0.6, runs back from 0.6 to 1.0; starting afresh would make the thumbnail jump.
    if (animation->state() == QAbstractAnimation::Running)
        animation->pause();
    animation->setDirection(QAbstractAnimation::Forward);
    if (animation->state() == QAbstractAnimation::Paused)
        animation->resume();
    else
        animation->start();
}

void layerItem::hoverOff()
{
    hovered = false;
    opacity->hide();
    strip->show();
    hoverStripLabel->hide();
    if (layerIndex <= 0)
        return;
    if (animation->state() == QAbstractAnimation::Running)
        animation->pause();
    animation->setDirection(QAbstractAnimation::Backward);
    if (animation->state() == QAbstractAnimation::Paused)
        animation->resume();
    else if (fade->opacity() < 1.0)
        animation->start();
}

void layerItem::enterEvent(QEvent *event)
{
    QFrame::enterEvent(event);
    if (layerIndex > 0)
        hoverOn();
}

void layerItem::leaveEvent(QEvent *event)
{
    QFrame::leaveEvent(event);
    if (layerIndex > 0)
        hoverOff();
}

// Besides real resizes, layersTool::itemChanged sends this event by hand to have the selection
// colours built, so the work here must not depend on the size having changed.
void layerItem::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    if (property("imageItemSelected").toBool()) {
        const int h = std::max(1, height());
        // Places the colour change 7 pixels from the edge: at a height of 140 the green ends at
        // 0.05 and grey begins at 0.051. The stops are fractions of the height, which is why the
        // sheet is rebuilt on each resize.
        const double p1 = 7.0 / h, p2 = p1 + 0.001;
        const QString direction = barAtBottom ? QStringLiteral("x1: 0, y1: 1, x2: 0, y2: 0")
                                              : QStringLiteral("x1: 0, y1: 0, x2: 0, y2: 1");
        setStyleSheet(buildStyleSheet(
            QStringLiteral("QFrame[imageItemSelected=\"true\"]{background-color: QLinearGradient( %1, stop: 0 "
                           "#28b253, stop: %2 #189243, stop: %3 #505050);border: 1px solid #222222;padding: "
                           "1px;border-radius: 3px;}")
                .arg(direction, QString::number(p1, 'g'), QString::number(p2, 'g'))));
    }
    updateGeometryOfThumbnail();
    repaintPending = true;
}

// Takes a deep copy, so the caller's image may be gone afterwards. Without an image, width and
// height still shape the empty frame.
void layerItem::setThumbnail(const QImage *image, int width, int height)
{
    if (image && !image->isNull()) {
        thumbnailImage = image->copy();
        thumbWidth = thumbnailImage.width();
        thumbHeight = thumbnailImage.height();
        thumbnailGiven = true;
    } else {
        thumbnailImage = QImage();
        thumbWidth = width;
        thumbHeight = height;
        thumbnailGiven = false;
    }
    updateGeometryOfThumbnail();
    repaintPending = true;
    update();
}

void layerItem::paintEvent(QPaintEvent *event)
{
    // Scaling is done only after a change, not on each paint. The pixmap is made in device pixels:
    // a 110 x 82 thumbnail on a display with ratio 2 gets 220 x 164 pixels. The aspect can be
    // ignored because the label was already fitted to it.
    if (repaintPending) {
        if (!thumbnailImage.isNull()) {
            const double ratio = devicePixelRatioF();
            QPixmap pixmap = QPixmap::fromImage(thumbnailImage)
                                 .scaled(int(thumb->width() * ratio), int(thumb->height() * ratio),
                                         Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            pixmap.setDevicePixelRatio(ratio);
            thumb->setPixmap(pixmap);
        } else {
            thumb->clear();
        }
        repaintPending = false;
    }
    QFrame::paintEvent(event);
}
