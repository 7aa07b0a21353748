/*
 * Shows one preset as a thumbnail tile above a caption and turns clicks, menu choices and renames
 * into signals. The tile reports to its row, which passes the signals on and adds its id where the
 * tile sends none. Label and editor take turns in the same place, and whether the editor is hidden
 * tells if a rename is under way. Thumbnails are kept in full size; a new image or a resize marks
 * the scaled pixmap outdated, and refreshPixmap() then rebuilds it once.
 */
#include "widgets/presetItem.h"

#include "app/utils.h"
#include "widgets/clickableLabel.h"
#include "widgets/styleSheet.h"
#include "widgets/widgetSupport.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

// ---------------------------------------------------------------------------
// userIcon

userIcon::userIcon(int size, QWidget *parent) : QLabel(parent)
{
    // Both states are rendered once here, so painting only has to pick one.
    const QIcon icon = makeColoredIcon(QStringLiteral(":/resources/user.png"));
    normal = icon.pixmap(size, size, QIcon::Normal);
    disabled = icon.pixmap(size, size, QIcon::Disabled);
    setFixedSize(size, size);
}

void userIcon::paintEvent(QPaintEvent *)
{
    // Replaces QLabel's own painting, so a text or pixmap set on this label would not be drawn.
    QPainter painter(this);
    painter.drawPixmap(0, 0, isEnabled() ? normal : disabled);
}

// ---------------------------------------------------------------------------
// presetThumbnailItem

presetThumbnailItem::presetThumbnailItem(presetItem *row, QComboBox *groups, int id, bool builtIn)
    : QLabel(row), row(row), groups(groups), id(id), builtIn(builtIn)
{
    menu = new QMenu(this);
    // The default entry is tested before builtIn, because it gets a menu of its own whatever that
    // flag says.
    if (id == PRESET_ID_DEFAULT) {
        connect(menu->addAction(tr("Reset default")), &QAction::triggered, this, &presetThumbnailItem::resetDefaultSlot);
        // The row is still being constructed at this point. Reading its path works because
        // presetItem sets filePath in its initializer list, before it creates the tile.
        setToolTip(plainToolTip(row->getFilePath()));
    } else if (builtIn) {
        QAction *setDefault = menu->addAction(tr("Set as default"));
        // The last-used entry shows the action greyed out, as it cannot become the default.
        setDefault->setEnabled(id != PRESET_ID_LAST_USED);
        connect(setDefault, &QAction::triggered, this, &presetThumbnailItem::setDefaultSlot);
    } else {
        connect(menu->addAction(tr("Rename")), &QAction::triggered, this, &presetThumbnailItem::requestRename);
        connect(menu->addAction(tr("Replace")), &QAction::triggered, this, &presetThumbnailItem::requestReplace);
        menu->addSeparator();
        connect(menu->addAction(tr("Remove")), &QAction::triggered, this, &presetThumbnailItem::removeSlot);
        menu->addSeparator();
        groupsSubmenu = new QMenu(tr("Move to group") + "...", menu);
        groupsSubmenu->setProperty("popup", "true");
        menu->addMenu(groupsSubmenu);
        // The groups are read each time the submenu opens, so groups added or removed since then
        // are shown correctly.
        connect(groupsSubmenu, &QMenu::aboutToShow, this, &presetThumbnailItem::showPresetGroups);
        menu->addSeparator();
        connect(menu->addAction(tr("Set as default")), &QAction::triggered, this, &presetThumbnailItem::setDefaultSlot);
        // The group is still empty here; setGroupName() sets the tool tip again once it is known.
        setToolTip(plainToolTip(row->getGroupName()));
    }
}

void presetThumbnailItem::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit itemSelected(id);
    else
        menu->popup(event->globalPos());
}

void presetThumbnailItem::removeSlot()
{
    emit removeItem(id);
}

void presetThumbnailItem::showPresetGroups()
{
    // Also deletes the actions of the previous opening together with their connections; without it
    // the groups would pile up.
    groupsSubmenu->clear();
    if (!groups)
        return;
    for (int i = 0; i < groups->count(); ++i) {
        // Entry 0 is the "Not grouped" one: the menu shows its text, but the request carries an
        // empty group name.
        const QString group = i == 0 ? QString() : groups->itemText(i);
        QAction *action = groupsSubmenu->addAction(groups->itemText(i));
        // The group the preset is already in cannot be chosen.
        action->setEnabled(group != row->getGroupName());
        // For id 12 and group Night the request is 12, the character U+00CD, then Night. The
        // lambda below copies it, since this variable ends with the loop pass.
        const QString request = QString::number(id) + QChar(PRESET_MOVE_SEPARATOR) + group;
        connect(action, &QAction::triggered, this, [this, request]() { emit moveToUserGroup(request); });
        if (i == 0)
            groupsSubmenu->addSeparator();
    }
}

void presetThumbnailItem::resetDefaultSlot()
{
    emit defaultRegenerateNeeded(-1);
}

void presetThumbnailItem::setDefaultSlot()
{
    emit defaultRegenerateNeeded(id);
}

// ---------------------------------------------------------------------------
// presetItem

presetItem::presetItem(QWidget *parent, int id, bool builtIn, const QString &filePath, const QString &name,
                       QComboBox *groups)
    : QFrame(parent), id(id), builtIn(builtIn), defaultEntry(id == PRESET_ID_DEFAULT), filePath(filePath)
{
    setProperty("imageItem", true);
    // Its hover frame must not outlive the pointer (it looks like the mark
    // of the applied preset).
    widgetSupport::endHoverWhenPointerLeaves(this);
    scale = widgetSupport::uiScale();
    auto *layout = new QVBoxLayout(this);
    // The conversion cuts off fractions: at scale 1.25 the margin of 7.5 becomes 7.
    layout->setContentsMargins(int(6 * scale), int(6 * scale), int(6 * scale), int(6 * scale));
    layout->setSpacing(1);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);

    thumbTile = new presetThumbnailItem(this, groups, id, builtIn);
    thumbTile->setCursor(Qt::PointingHandCursor);
    thumbTile->setStyleSheet(buildStyleSheet(QStringLiteral("QLabel { background-color: #383838; }")));
    thumbTile->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    layout->addWidget(thumbTile, 0, Qt::AlignHCenter);

    label = new clickableLabel(name, !builtIn);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumWidth(148);
    label->setMaximumWidth(300);
    editor = new QLineEdit(name);
    editor->setMaxLength(PRESET_NAME_MAX_LENGTH);
    editor->hide();
    editor->setMinimumWidth(148);
    editor->setMaximumWidth(300);
    // Label and editor get the same height, so the row does not jump when one replaces the other.
    label->setFixedHeight(editor->sizeHint().height());

    if (builtIn) {
        if (isSpecialEntry())
            label->setStyleSheet(buildStyleSheet(
                QStringLiteral("QLineEdit { font-weight: bold; font-size: %1px; }").arg(14 * scale, 0, 'g')));
    } else {
        label->setStyleSheet(buildStyleSheet(QStringLiteral("QLineEdit { font: italic; }")));
        const int size = QFontMetrics(label->font()).height();
        auto *icon = new userIcon(size, label);
        // Centers the icon vertically, rounding an odd rest up: a label 24 high and an icon of 15
        // give (24 - 15 + 1) / 2 = 5.
        icon->move(0, (label->height() - size + 1) / 2);
        connect(label, &clickableLabel::clicked, this, &presetItem::enterRenameMode);
        label->setCursor(Qt::IBeamCursor);
    }
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addWidget(editor, 0, Qt::AlignHCenter);
    adjustSize();
    // An explicitly hidden widget does not appear along with its parent, so the row has to be
    // shown by its own call.
    hide();

    connect(thumbTile, &presetThumbnailItem::defaultRegenerateNeeded, this, &presetItem::defaultRegenerateNeeded);
    connect(thumbTile, &presetThumbnailItem::itemSelected, this, &presetItem::itemSelected);
    connect(thumbTile, &presetThumbnailItem::removeItem, this, &presetItem::removeItem);
    connect(thumbTile, &presetThumbnailItem::requestRename, this, &presetItem::enterRenameMode);
    connect(thumbTile, &presetThumbnailItem::requestReplace, this, &presetItem::replaceItem);
    connect(thumbTile, &presetThumbnailItem::moveToUserGroup, this, &presetItem::moveToUserGroup);
    connect(editor, &QLineEdit::editingFinished, this, &presetItem::renameItem);
}

presetItem::~presetItem()
{
    // The row owns this copy, so a pointer from shownImage() is valid only until the next
    // setThumbnail() or the end of the row.
    delete shown;
}

bool presetItem::isSpecialEntry() const
{
    // A user preset that happens to be called none is not special.
    if (!builtIn)
        return false;
    // The name is compared without folder, last suffix and case: None.lmsx matches, none.v2.lmsx
    // does not.
    return id == PRESET_ID_DEFAULT || id == PRESET_ID_LAST_USED ||
           QFileInfo(filePath).completeBaseName().toLower() == QLatin1String("none");
}

void presetItem::setFilePath(const QString &path)
{
    filePath = path;
    // Only the default entry shows its path as tool tip; user presets show their group there.
    if (defaultEntry)
        thumbTile->setToolTip(plainToolTip(path));
}

void presetItem::setGroupName(const QString &group)
{
    groupName = group;
    if (!builtIn)
        thumbTile->setToolTip(plainToolTip(group));
}

QString presetItem::getEditedName() const
{
    return editor->text();
}

QString presetItem::displayedName() const
{
    return label->text();
}

void presetItem::enterRenameMode()
{
    label->hide();
    editor->show();
    editor->setFocus();
    editor->selectAll();
}

void presetItem::itemStateChangedSlot(int state)
{
    emit itemStateChanged(id, state);
}

void presetItem::renameItem()
{
    if (editor->isHidden())
        return; // editingFinished also comes when the editor loses focus after hiding
    // Hidden before the signal goes out, so that the focus loss which follows finds the editor
    // hidden and does not send the rename twice.
    editor->hide();
    label->show();
    // The label keeps the old name until applyRename() confirms the new one. An empty name is
    // dropped and the old one put back.
    if (!editor->text().isEmpty())
        emit itemRenamed(id, editor->text());
    else
        editor->setText(label->text());
}

void presetItem::replaceItem()
{
    emit itemReplaced(id);
}

void presetItem::applyRename(const QString &name)
{
    // Expects the name without suffix: /p/Old.lmsx and New give /p/New.lmsx. Only the stored path
    // changes here, not the file.
    filePath = QFileInfo(filePath).path() + "/" + name + ".lmsx";
    label->setText(name);
    editor->setText(name);
}

void presetItem::setThumbnail(const QImage *image, int width, int height)
{
    // The old copy goes before the new one is made, so the caller must not pass this row's own
    // shownImage().
    delete shown;
    shown = nullptr;
    if (image) {
        shown = new QImage(*image);
        // With an image its own size counts and the width and height arguments are ignored.
        thumbWidth = image->width();
        thumbHeight = image->height();
    } else {
        thumbWidth = width;
        thumbHeight = height;
    }
    thumbnailSet = image != nullptr;
    updateThumbnailSize();
    pixmapOutdated = true;
    refreshPixmap();
    update();
}

void presetItem::updateThumbnailSize()
{
    // The longer side is the row width less 20, cut down to a multiple of ten: 175 gives 150. Rows
    // narrower than 30 give 0, and the tile then keeps its size.
    const int d = std::max(0, (width() - 20) / 10 * 10);
    if (thumbWidth > 0 && thumbHeight > 0 && d > 0) {
        // The shorter side follows the image's proportions: 148 by 111 with d at 150 gives 150 by
        // 113, as 112.5 is rounded up.
        if (thumbHeight < thumbWidth)
            thumbTile->setFixedSize(d, int(std::lround(double(thumbHeight) * d / thumbWidth)));
        else
            thumbTile->setFixedSize(int(std::lround(double(thumbWidth) * d / thumbHeight)), d);
    }
    // Below a wide tile the caption is as wide as the tile; below an upright or square one it uses
    // the row width less 20.
    const int captionWidth = thumbTile->width() > thumbTile->height() ? thumbTile->width() : width() - 20;
    if (captionWidth > 0) {
        label->setFixedWidth(captionWidth);
        editor->setFixedWidth(captionWidth);
    }
}

void presetItem::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    if (property("imageItemSelected").toBool()) {
        // Gradient stops are fractions of the width, so a band of 7 pixels has to be worked out
        // again after each resize: at width 175 the stops are 0.04 and 0.041. The gradient runs
        // from right to left, which puts the band at the right edge.
        const double a = 7.0 / std::max(1, width());
        const double b = a + 0.001;
        setStyleSheet(buildStyleSheet(
            QStringLiteral("QFrame[imageItemSelected=\"true\"]{background-color: QLinearGradient( x1: 1, y1: 0, "
                           "x2: 0, y2: 0, stop: 0 #28b253, stop: %1 #189243, stop: %2 #505050);border: 1px solid "
                           "#222222;padding: 1px;border-radius: 3px;}")
                .arg(a, 0, 'g')
                .arg(b, 0, 'g')));
    }
    updateThumbnailSize();
    pixmapOutdated = true;
    refreshPixmap();
}

void presetItem::paintEvent(QPaintEvent *event)
{
    refreshPixmap();
    QFrame::paintEvent(event);
}

void presetItem::refreshPixmap()
{
    if (!pixmapOutdated)
        return;
    // Cleared first, so that the repaint caused by setPixmap() does not rebuild the pixmap again.
    pixmapOutdated = false;
    if (shown && thumbTile->width() > 0 && thumbTile->height() > 0) {
        const double ratio = widgetSupport::devicePixelRatio();
        // Scaled to physical pixels to stay sharp: at ratio 2 a tile of 150 by 113 gets room for
        // 300 by 226, and the ratio set below brings it back to the tile's size when drawn.
        QPixmap pixmap = QPixmap::fromImage(*shown).scaled(thumbTile->size() * ratio, Qt::KeepAspectRatio,
                                                           Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
        thumbTile->setPixmap(pixmap);
    } else {
        // Removes the previous picture when only a placeholder size was set.
        thumbTile->setPixmap(QPixmap());
    }
}
