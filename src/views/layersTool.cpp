/*
 * Holds the strip of layer rows and carries out what they ask for: selecting, adding, removing,
 * clearing, inverting, copying and enabling layers and setting their opacity. Each operation
 * changes the project's arrays and, where needed, the canvas's view state, then redraws the image
 * and the thumbnails. Selection by mouse, key or action runs through itemChanged, which keeps row
 * properties, project and canvas in step. History, tone mapping and the settings panels are
 * reached only by signals, so the order of the emits matters. Actions exist for all rows from the
 * start, while a row other than the base may be null until row() makes it.
 */
#include "views/layersTool.h"

#include "app/debugLog.h"
#include "app/utils.h"
#include "project/processingProject.h"
#include "views/layerItem.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/myScrollArea.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"
#include "widgets/widgetSupport.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSignalMapper>
#include <QVBoxLayout>
#include <cstring>

namespace {

// Frame size for thumbnails while there is no image; fitted into a row it gives 110 x 82.
constexpr int THUMB_PLACEHOLDER_W = 148;
constexpr int THUMB_PLACEHOLDER_H = 111;

// Busy cursor and suspended updates for the span of a scope, restored on
// every way out.
class busyScope_t
{
public:
    // A null widget stands for updates left alone; the cursor changes in either case.
    busyScope_t(QWidget *w, bool suspend) : widget(suspend ? w : nullptr)
    {
        QApplication::setOverrideCursor(Qt::BusyCursor);
        if (widget)
            widget->setUpdatesEnabled(false);
    }
    ~busyScope_t()
    {
        if (widget)
            widget->setUpdatesEnabled(true);
        QApplication::restoreOverrideCursor();
    }
    // Lets the tool paint again before the scope ends, for a message box or for layout work.
    // Clearing the pointer keeps the destructor from doing it a second time; the busy cursor stays
    // until then.
    void resumeUpdates()
    {
        if (widget)
            widget->setUpdatesEnabled(true);
        widget = nullptr;
    }

private:
    QWidget *widget;
};

// The new layer takes the settings of the source but keeps its own derived
// tables and its own index; its tables must be rebuilt. It starts at full
// opacity, as its row is set to show, whatever the source's was.
void copyLayerSettings(processingParams_t &destination, const processingParams_t &source, int index)
{
    copyProcessingSettings(&destination, &source);
    // Set after the copy, so that these two values stand whatever the source brought along.
    destination.layerIndex = index;
    destination.opacity = 1.0;
}

} // namespace

// Builds the options, the scrolled grid, the actions, the rows and the Add button in that order:
// row() needs the grid, and updateAddButton needs the button.
layersTool::layersTool(processingProject *proj, mainWorkspace *ws, QWidget *actionParent)
    : QWidget(nullptr), scale(widgetSupport::uiScale()), project(proj), workspace(ws)
{
    auto *top = new QHBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);

    groupBox = new QGroupBox(tr("Mask drawing options"));
    groupBox->setEnabled(false);
    top->addWidget(groupBox);
    buildMaskOptions();

    scroll = new myScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidgetResizable(true);
    auto *strip = new QWidget;
    grid = new QGridLayout(strip);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(3);
    scroll->setWidget(strip);
    top->addWidget(scroll, 1);

    actionGroup = new QActionGroup(actionParent ? static_cast<QObject *>(actionParent) : this);
    actionGroup->setExclusive(true);
    auto *mapper = new QSignalMapper(this);
    for (int i = 0; i < LAYER_ROW_COUNT; ++i) {
        // Shortcuts work only for actions attached to a widget, so each is added to actionParent
        // or else to the tool itself. Alt+0 selects the base image and Alt+1 the first layer.
        QAction *action = new QAction(rowName(i), actionParent ? static_cast<QObject *>(actionParent) : this);
        action->setCheckable(true);
        action->setShortcut(QKeySequence(QStringLiteral("Alt+%1").arg(i)));
        action->setShortcutContext(Qt::ApplicationShortcut);
        action->setVisible(i == 0 || (project && project->layerExists[i]));
        actionGroup->addAction(action);
        if (actionParent)
            actionParent->addAction(action);
        else
            addAction(action);
        actions[i] = action;
        mapper->setMapping(action, i);
        // The mapper turns the trigger of an action into its row number, which ends in itemChanged
        // just as a click on the row does.
        connect(action, &QAction::triggered, mapper, qOverload<>(&QSignalMapper::map));
    }
    // The base image's row is always there; a layer's row is made when the
    // layer first comes (most projects never have one, and each row is a
    // dozen styled widgets).
    row(0);
    for (int i = 1; i < LAYER_ROW_COUNT; ++i)
        if (project && project->layerExists[i])
            row(i);
    connect(mapper, &QSignalMapper::mappedInt, this, [this](int id) { itemChanged(id); });
    connect(scroll, &myScrollArea::keyUp, this, &layersTool::switchUp);
    connect(scroll, &myScrollArea::keyLeft, this, &layersTool::switchUp);
    connect(scroll, &myScrollArea::keyDown, this, &layersTool::switchDown);
    connect(scroll, &myScrollArea::keyRight, this, &layersTool::switchDown);

    addBtn = new QPushButton(QStringLiteral(" ") + tr("Add") + QStringLiteral(" "));
    // Columns before the button are reserved for the rows, so a row made later falls into its
    // numbered place. The empty column behind it takes the spare width and keeps the rows together
    // on the left.
    grid->addWidget(addBtn, 0, LAYER_ROW_COUNT);
    connect(addBtn, &QPushButton::clicked, this, [this] { addSlot(); });
    grid->setColumnStretch(LAYER_ROW_COUNT + 1, 1);
    updateAddButton();
}

QString layersTool::rowName(int index)
{
    return index == 0 ? tr("Base image") : tr("Layer") + QStringLiteral(" %1").arg(index);
}

// Returns the row, building and wiring it on the first call; an index out of range gives null. A
// row is not deleted when its layer is removed, only hidden, and the next layer with that number
// uses it again.
layerItem *layersTool::row(int index)
{
    if (index < 0 || index >= LAYER_ROW_COUNT)
        return nullptr;
    if (rows[index])
        return rows[index];
    const QString name = rowName(index);
    auto *item = new layerItem(grid->parentWidget(), project, index, name, 0);
    rows[index] = item;
    item->setToolTip(name);
    grid->addWidget(item, 0, index);
    item->setVisible(project && project->layerExists[index]);
    // The base image has no removal connected.
    if (index > 0)
        connect(item, &layerItem::removeItem, this, &layersTool::removeSlot);
    connect(item, &layerItem::itemSelected, this, [this](int id) { itemChanged(id); });
    connect(item, qOverload<int>(&layerItem::clearItem), this, &layersTool::itemClear);
    connect(item, qOverload<int>(&layerItem::invertItem), this, &layersTool::itemInvert);
    connect(item, qOverload<int>(&layerItem::copyItem), this, &layersTool::itemCopy);
    connect(item, &layerItem::itemImported, this, &layersTool::itemImported);
    connect(item, &layerItem::itemRenamed, this, &layersTool::itemRename);
    connect(item, qOverload<int>(&layerItem::visibleToggle), this, &layersTool::itemEnable);
    connect(item, qOverload<int>(&layerItem::opacityChanged), this, &layersTool::itemOpacity);
    connect(item, &layerItem::opacityReplacesLast, this, &layersTool::historyRemoveLastRequested);
    // A row made after a layer was selected shows as not selected.
    item->setProperty("imageItemSelected", project && project->currentLayer == index);
    return item;
}

mainImageArea *layersTool::canvas() const
{
    return workspace ? workspace->canvas() : nullptr;
}

// True only when both sides agree: the canvas shows an image and the project has a size. Works
// without a workspace or a project.
bool layersTool::hasImage() const
{
    return canvas() && canvas()->hasImage() && project && project->width > 0 && project->height > 0;
}

// Reads the selection from the row properties and not from the project; -1 means that no row is
// marked.
int layersTool::selectedRow() const
{
    for (int i = 0; i < LAYER_ROW_COUNT; ++i)
        if (rows[i] && rows[i]->property("imageItemSelected").toBool())
            return i;
    return -1;
}

// Includes the base image: layers 1 and 3 give 3. Without an image the base is all that counts.
int layersTool::existingLayerCount() const
{
    if (!hasImage())
        return 1;
    int n = 1;
    for (int i = 1; i < LAYER_ROW_COUNT; ++i)
        n += project->layerExists[i] ? 1 : 0;
    return n;
}

void layersTool::updateAddButton()
{
    addBtn->setEnabled(existingLayerCount() < LAYER_ROW_COUNT);
}

// Brings rows and actions in line with the layers in the project. Missing rows are made only for
// layers that exist; the others are merely hidden.
void layersTool::showExistingLayers()
{
    for (int i = 1; i < LAYER_ROW_COUNT; ++i) {
        const bool exists = project && i < LAYER_COUNT && project->layerExists[i];
        if (exists)
            row(i)->setVisible(true);
        else if (rows[i])
            rows[i]->setVisible(false);
        actions[i]->setVisible(exists);
    }
    updateAddButton();
}

void layersTool::redrawImageArea()
{
    mainImageArea *area = canvas();
    if (!area)
        return;
    area->updatePixmap();
    area->renderView(false, false, true);
    area->update();
}

// Makes row id the current one. With init set, the notices about the switch, the settings and the
// tone mapping are left out. Callers that have already suspended updates pass toggleUpdates as
// false, since turning them on again here would end their suspension early.
void layersTool::itemChanged(int id, bool init, bool toggleUpdates)
{
    if (!project || id < 0 || id >= LAYER_ROW_COUNT)
        return;
    const int previous = project->currentLayer;
    // Sent before anything changes, so listeners still find the old layer current and can finish
    // their work on it.
    if (!init && id != previous)
        emit layerSwitchStarting();
    if (toggleUpdates)
        setUpdatesEnabled(false);
    if (canvas()) {
        // An open gradient is finished for the layer it was drawn on, while that layer is still
        // the current one.
        canvas()->finishGradient(false, previous);
        // A stroke held while the key of another layer is pressed belongs
        // to the layer it began on (and its undo step too).
        canvas()->finishStroke();
    }
    for (int i = 0; i < LAYER_ROW_COUNT; ++i) {
        // Only the chosen row is created if it is missing; the others are just deselected where
        // they exist.
        layerItem *item = i == id ? row(i) : rows[i];
        if (!item)
            continue;
        item->setProperty("imageItemSelected", i == id);
        // The order counts: the row's resizeEvent builds the selection style only when the
        // property is already true, and the repolish afterwards makes style rules depending on the
        // property take effect, also on rows just deselected.
        QResizeEvent resize(item->size(), item->size());
        QApplication::sendEvent(item, &resize);
        widgetSupport::repolish(item);
        if (i == id) {
            project->currentLayer = id;
            if (canvas())
                canvas()->viewState().currentLayer = id;
            actions[i]->setChecked(true);
        }
    }
    groupBox->setEnabled(project->currentLayer != 0);
    // A row chosen by its key may lie outside the strip's view.
    if (!init && rows[id] && rows[id]->isVisible())
        scroll->ensureWidgetVisible(rows[id], 0, 0);
    if (toggleUpdates)
        setUpdatesEnabled(true);
    if (!init) {
        emit layerSettingsToShow(id);
        emit toneMappingRequested();
        emit presetToSelect(project->layerSettings[id].layerTag);
    }
    if (workspace)
        workspace->setPaintMode(hasImage(), project->currentLayer > 0);
    emit controlsRefreshRequested();
    emit currentLayerChanged(previous);
}

// Adds a layer in the first free place: with layers 1 and 3 present it becomes 2. idAdded is -1
// until the very end, so a caller sees each early return as a failure. itemCopy passes false for
// addToHistory and starts the history itself.
void layersTool::addSlot(int *idAdded, bool addToHistory)
{
    if (idAdded)
        *idAdded = -1;
    if (!project || !hasImage())
        return;
    int id = -1;
    for (int i = 1; i < LAYER_ROW_COUNT; ++i)
        if (!project->layerExists[i]) {
            id = i;
            break;
        }
    if (id < 0)
        return;

    busyScope_t busy(this, true);
    pyramid &mask = project->layerMasks[id];
    mask.freeAll();
    // The mask gets as many levels as the image, and at least one. Its smallest level then matches
    // the thumbnail size that updateThumbnails takes from the image.
    const int levels = std::max(1, project->hdrImage.levelCount);
    if (!mask.makePyramid(project->width, project->height, levels, 1, 1, true)) {
        mask.freeAll();
        busy.resumeUpdates();
        styledMessageBox::show(this, styledMessageBox::Error, tr("Not enough memory!"));
        return;
    }
    mask.setLevelSizes(project->width, project->height);
    for (int l = 0; l < mask.levelCount; ++l)
        mask.levels[l].valid = true;

    // The settings come from the layer that is current now; itemChanged makes the new one current
    // only further down.
    copyLayerSettings(project->layerSettings[id], project->layerSettings[project->currentLayer], id);

    // Noted before the redraw, because only buffers that were there and are lost afterwards mean
    // that memory ran out; a view without buffers beforehand is no failure.
    const bool viewHadBuffers = canvas() && canvas()->windowBuffersValid();
    // The redraw takes the layer in only once it is marked as existing and visible, so the flags
    // come first and are taken back if it fails.
    project->layerExists[id] = 1;
    project->layerEnabled[id] = 1;
    if (canvas())
        canvas()->viewState().layerVisible[id] = 1;
    redrawImageArea();
    if (viewHadBuffers && !canvas()->windowBuffersValid()) {
        // The view found no memory for its pictures of the new layer (and
        // said so) and gave up all of them: the layer goes again, before
        // it has a row, and the view is drawn with the layers there are.
        project->layerExists[id] = 0;
        project->layerEnabled[id] = 0;
        canvas()->viewState().layerVisible[id] = 0;
        mask.freeAll();
        project->releaseLayerTables(id);
        redrawImageArea();
        return;
    }
    updateThumbnails(false);

    layerItem *item = row(id);
    const QString name = rowName(id);
    item->setLabelText(name);
    {
        // Without the blocker the reset would run through itemOpacity and ask for tone mapping and
        // a history step of its own. The strip therefore has to be redrawn by hand.
        const QSignalBlocker blocker(item->opacitySlider());
        item->opacitySlider()->setValue(1.0);
    }
    item->opacityChanged(false);
    // The base row's height is fixed only while the new row is shown and adjusted; the wider
    // limits then let it change height again.
    item->setFixedHeight(rows[0]->height());
    item->show();
    item->adjustSize();
    item->setMinimumHeight(50);
    item->setMaximumHeight(500);
    if (item->enableBox())
        item->enableBox()->setChecked(true);
    actions[id]->setText(menuText(name));
    actions[id]->setVisible(true);

    updateAddButton();
    itemChanged(id, false, false);
    maskVisible->setChecked(true);
    maskColorToggle(true);
    if (addToHistory)
        emit historyStartRequested();

    // The grid gives the new row its place only when events are processed with updates on;
    // scrolling before that would go by old positions.
    busy.resumeUpdates();
    QApplication::processEvents();
    scroll->ensureWidgetVisible(addBtn, 50, 50);
    // A layer added in a removed one's place lies before the last row: the
    // new current row must not stay out of sight for the button's sake.
    scroll->ensureWidgetVisible(item, 0, 0);
    if (idAdded)
        *idAdded = id;
}

// Removes a layer after asking. Its number becomes free for the next addSlot, and the current
// layer falls back to the base image, whichever was selected before.
void layersTool::removeSlot(int id)
{
    if (!project || id < 1 || id >= LAYER_ROW_COUNT)
        return;
    const int answer = styledMessageBox::show(this, styledMessageBox::Confirmation,
                                              tr("Do you really want to remove the selected layer?"),
                                              styledMessageBox::Yes | styledMessageBox::No);
    if (answer != styledMessageBox::Yes)
        return;
    busyScope_t busy(this, true);
    // A preview pass on its worker may be drawing the layer: its window
    // buffers go once the pass has ended.
    if (canvas())
        canvas()->freeLayerWindowBuffers(id);
    if (rows[id])
        rows[id]->hide();
    actions[id]->setVisible(false);
    // Cleared before the mask is freed, so code that tests layerExists does not reach for a mask
    // without data.
    project->layerExists[id] = 0;
    project->layerMasks[id].freeAll();
    project->releaseLayerTables(id);
    busy.resumeUpdates();
    QApplication::processEvents();
    updateAddButton();
    emit layerRemoved(id);
    emit historyClearRequested(id);
    updateThumbnails(true);
    itemChanged(0, false, true);
}

void layersTool::itemClear(int id)
{
    if (!project || id < 1 || id >= LAYER_ROW_COUNT)
        return;
    {
        busyScope_t busy(this, false);
        pyramid &mask = project->layerMasks[id];
        // All levels become zero, so none has to be rebuilt from another; levels without data are
        // skipped.
        for (int l = 0; l < mask.levelCount; ++l)
            if (mask.levels[l].data)
                std::memset(mask.levels[l].data, 0, mask.levelBytes(l));
        redrawImageArea();
        updateThumbnails(true);
        itemChanged(id, false, true);
    }
    // The signal names no layer, so the cleared one was made current before it. It goes out after
    // the scope, with the busy cursor gone.
    emit maskUndoStepRequested();
}

void layersTool::itemInvert(int id)
{
    if (!project || id < 1 || id >= LAYER_ROW_COUNT)
        return;
    {
        busyScope_t busy(this, false);
        pyramid &mask = project->layerMasks[id];
        if (mask.levelCount > 0 && mask.levels[0].data) {
            uint8_t *m = static_cast<uint8_t *>(mask.levels[0].data);
            const size_t n = mask.levelBytes(0);
            // Mirrors each byte: 0 becomes 255 and 100 becomes 155, so a second inversion restores
            // the mask. Only the full-size level is changed here; the smaller ones are built anew
            // from it.
            for (size_t i = 0; i < n; ++i)
                m[i] = uint8_t(255 - m[i]);
            mask.buildLevelsFrom(0);
        }
        redrawImageArea();
        updateThumbnails(true);
        itemChanged(id, false, true);
    }
    emit maskUndoStepRequested();
}

// Adds an empty layer by the normal way, then fills its mask from layer id. If no place or memory
// was found, added stays -1 and nothing is copied. The nested busy scopes are harmless, as
// override cursors stack.
void layersTool::itemCopy(int id)
{
    if (!project || id < 1 || id >= LAYER_ROW_COUNT)
        return;
    busyScope_t busy(this, false);
    int added = -1;
    // The copy's starting row comes once its mask is in: undoing its first
    // change goes back to the copied mask.
    addSlot(&added, false);
    if (added < 0)
        return;
    QApplication::processEvents();
    const pyramid &source = project->layerMasks[id];
    pyramid &target = project->layerMasks[added];
    if (source.levelCount > 0 && target.levelCount > 0 && source.levels[0].data && target.levels[0].data) {
        // The smaller of the two sizes bounds the copy, so neither buffer is overrun if the levels
        // differ.
        const size_t n = std::min(source.levelBytes(0), target.levelBytes(0));
        std::memcpy(target.levels[0].data, source.levels[0].data, n);
        target.buildLevelsFrom(0);
    }
    redrawImageArea();
    updateThumbnails(true);
    itemChanged(added, false, true);
    emit historyStartRequested();
}

// The thumbnail has already put the new mask into the project; what is left is to select the
// layer, show it and ask for an undo step.
void layersTool::itemImported(int id)
{
    itemChanged(id, false, true);
    redrawImageArea();
    updateThumbnails(true);
    emit maskUndoStepRequested();
}

void layersTool::itemRename(int id, const QString &name)
{
    if (id >= 0 && id < LAYER_ROW_COUNT)
        actions[id]->setText(menuText(name));
}

// Handles a click on the check box. Project and view state each keep a flag, and both have to be
// set before tone mapping is asked for. The mask is untouched and no history step is requested.
void layersTool::itemEnable(int id)
{
    if (!project || id < 1 || id >= LAYER_ROW_COUNT || !rows[id] || !rows[id]->enableBox())
        return;
    const bool on = rows[id]->enableBox()->isChecked();
    project->layerEnabled[id] = on ? 1 : 0;
    if (canvas())
        canvas()->viewState().layerVisible[id] = on ? 1 : 0;
    emit toneMappingRequested();
}

// Enables a layer from code. setChecked sends no clicked, so itemEnable does not run and no tone
// mapping is requested; the caller has to see to that.
void layersTool::switchOn(int id)
{
    if (!project || id < 1 || id >= LAYER_ROW_COUNT || !project->layerExists[id])
        return;
    if (layerItem *item = row(id))
        if (item->enableBox())
            item->enableBox()->setChecked(true);
    project->layerEnabled[id] = 1;
    if (canvas())
        canvas()->viewState().layerVisible[id] = 1;
}

void layersTool::itemOpacity(int id)
{
    if (!project || id < 1 || id >= LAYER_ROW_COUNT || !rows[id])
        return;
    // Stored before the signals, so that both the rendering and the history step find the new
    // value.
    project->layerSettings[id].opacity = rows[id]->opacitySlider()->value();
    emit toneMappingRequested();
    // The step holds the layer whose opacity changed: one of the current
    // layer would keep the old opacity, and Redo would not bring it back.
    emit layerStepRequested(id);
}

// Goes from the selected row in steps of -1 or 1 to the next visible one: with rows 0, 1 and 3
// shown, down from 1 leads to 3. There is no wrap at the ends, and nothing happens while the tool
// itself is hidden.
void layersTool::switchBy(int direction)
{
    const int current = selectedRow();
    if (current < 0 || !isVisible())
        return;
    for (int i = current + direction; i >= 0 && i < LAYER_ROW_COUNT; i += direction) {
        if (rows[i] && rows[i]->isVisible()) {
            scroll->ensureWidgetVisible(rows[i]);
            itemChanged(i, false, true);
            return;
        }
    }
}

void layersTool::switchUp()
{
    switchBy(-1);
}

void layersTool::switchDown()
{
    switchBy(1);
}

// Redraws the thumbnails from the smallest pyramid level, which keeps this cheap. Each layer shows
// its mask in grey; the base row shows all masks together as dark areas on white. Call it with
// false when updates are already suspended.
void layersTool::updateThumbnails(bool toggleUpdates)
{
    if (!project)
        return;
    if (toggleUpdates)
        setUpdatesEnabled(false);
    int w = THUMB_PLACEHOLDER_W, h = THUMB_PLACEHOLDER_H;
    const pyramid &image = project->hdrImage;
    const bool present = hasImage() && image.levelCount > 0;
    if (present) {
        w = image.levels[image.levelCount - 1].width;
        h = image.levels[image.levelCount - 1].height;
    }
    QImage composite(std::max(1, w), std::max(1, h), QImage::Format_RGB32);
    composite.fill(Qt::white);
    QImage pictures[LAYER_ROW_COUNT];
    for (int l = 1; l < LAYER_ROW_COUNT; ++l) {
        if (!project->layerExists[l] || !present)
            continue;
        const pyramid &mask = project->layerMasks[l];
        if (mask.levelCount < 1)
            continue;
        const pyramidLevel_t &level = mask.levels[mask.levelCount - 1];
        if (!level.data)
            continue;
        QImage picture(w, h, QImage::Format_RGB32);
        const uint8_t *m = static_cast<const uint8_t *>(level.data);
        // The mask's smallest level has the thumbnail's size; a mask of
        // another size is sampled over its whole area all the same.
        for (int y = 0; y < h; ++y) {
            QRgb *out = reinterpret_cast<QRgb *>(picture.scanLine(y));
            QRgb *comp = reinterpret_cast<QRgb *>(composite.scanLine(y));
            // Multiplied in 64 bits before the division, so large sizes do not overflow. With a
            // mask 300 high and a picture 100 high, row 50 reads 150 and the last row, 99, reads
            // 297, so the index stays inside the level.
            const int64_t my = int64_t(y) * level.height / h;
            for (int x = 0; x < w; ++x) {
                const int64_t mx = int64_t(x) * level.width / w;
                const int v = m[size_t(my) * size_t(level.width) + size_t(mx)];
                out[x] = qRgb(v, v, v);
                // Masks are subtracted one after the other: values of 100 and 200 at one pixel
                // give 155 and then 0, where the limit keeps the sum from going negative.
                const int c = std::max(0, qRed(comp[x]) - v);
                comp[x] = qRgb(c, c, c);
            }
        }
        pictures[l] = picture;
    }
    for (int l = 1; l < LAYER_ROW_COUNT; ++l)
        if (project->layerExists[l])
            row(l)->setThumbnail(pictures[l].isNull() ? nullptr : &pictures[l], w, h);
    rows[0]->setThumbnail(present ? &composite : nullptr, w, h);
    // Measured after the thumbnails are set, since the base row's size hint depends on its
    // picture. The scroll bar's height is added because the bar is always shown.
    scroll->setFixedHeight(scroll->horizontalScrollBar()->sizeHint().height() + rows[0]->sizeHint().height()
                           + int(10 * scale));
    if (toggleUpdates)
        setUpdatesEnabled(true);
}
