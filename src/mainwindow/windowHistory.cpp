// windowHistory: the History tab. Every tone-mapping change adds a row
// holding a full copy of the changed layer's settings; moving the current row
// (a click, Undo, Redo) restores every layer from its nearest row. With
// layer-mask undo on, each mask change is written to
// "layerUndo_<layer>_<counter>" in the session directory and read back when a
// row with another counter is applied.

#include "mainwindow/windowHistory.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/startParams.h"
#include "app/utils.h"
#include "documents/presetLibrary.h"
#include "documents/presetThumbWorker.h"
#include "mainwindow/historyItem.h"
#include "mainwindow/windowFrame.h"
#include "mainwindow/windowPanels.h"
#include "mainwindow/windowSettings.h"
#include "mainwindow/windowView.h"
#include "panels/toolBox.h"
#include "project/processingProject.h"
#include "views/layersTool.h"
#include "widgets/styledMessageBox.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

namespace {

bool layerMaskUndoOn()
{
    return optionsInstance && optionsInstance->misc.layerMaskUndo;
}

QString layerUndoPath(const processingProject *project, int layer, int counter)
{
    return QDir(project->sessionPath).filePath(QStringLiteral("layerUndo_%1_%2").arg(layer).arg(counter));
}

// Whether a layer's mask holds anything but zeros.
bool maskHoldsAnything(const pyramid &mask)
{
    if (mask.levelCount <= 0 || !mask.levels[0].data)
        return false;
    const auto *m = static_cast<const uint8_t *>(mask.levels[0].data);
    const size_t n = mask.levelBytes(0);
    return std::any_of(m, m + n, [](uint8_t v) { return v != 0; });
}

// Busy cursor for a scope, restored on every way out.
struct busyCursor_t {
    busyCursor_t() { QApplication::setOverrideCursor(Qt::BusyCursor); }
    ~busyCursor_t() { QApplication::restoreOverrideCursor(); }
};

} // namespace

windowHistory::windowHistory(windowFrame &frame, windowRoles &roles, const windowPanels &panels)
    : window(frame), roles(roles), panels(panels)
{
    setObjectName("history");
}

windowHistory::~windowHistory() = default;

QWidget *windowHistory::buildPage(QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(2, 2, 2, 2);
    historyList = new QListWidget(page);
    historyList->setObjectName("historyList");
    auto *resetHistory = new QPushButton(tr("Reset"), page);
    resetHistory->setObjectName("historyReset");
    layout->addWidget(historyList, 1);
    layout->addWidget(resetHistory);
    connect(historyList, &QListWidget::currentItemChanged, this, &windowHistory::rowChosen);
    connect(resetHistory, &QPushButton::clicked, this, qOverload<>(&windowHistory::clearHistory));
    return page;
}

int windowHistory::rowCount() const
{
    return historyList ? historyList->count() : 0;
}

int windowHistory::currentRow() const
{
    return historyList ? historyList->currentRow() : -1;
}

historyItem *windowHistory::historyRow(int row) const
{
    if (!historyList || row < 0 || row >= historyList->count())
        return nullptr;
    return qobject_cast<historyItem *>(historyList->itemWidget(historyList->item(row)));
}

void windowHistory::reportMessage(int kind, const QString &text)
{
    processingProject *const project = window.project;
    debugLog("windowHistory: %s\n", qPrintable(text));
    if (startParams.autoProcess || (project && project->batchRunning))
        return;
    styledMessageBox::show(window.windowWidget(), kind, text);
}

void windowHistory::restyleHistoryRows()
{
    const int current = historyList->currentRow();
    for (int i = 0; i < historyList->count(); ++i)
        if (historyItem *row = historyRow(i))
            row->setState(i == current ? historyItem::STATE_CURRENT
                                       : i > current ? historyItem::STATE_UNDONE : historyItem::STATE_BEFORE);
}

void windowHistory::doAddToHistory(QString txt, int layer, bool startingPoint, bool layerMask)
{
    processingProject *const project = window.project;
    if (!historyList || !project)
        return;
    if (layer < 0)
        layer = project->currentLayer;
    if (layer < 0 || layer >= LAYER_COUNT)
        return;
    // The curve editors hold their points; the row's copy must have them.
    // Only the layer the panels show has them there.
    if (layer == project->currentLayer)
        storeCurvesToSettings(panels, &project->layerSettings[layer]);
    {
        const QSignalBlocker blocker(historyList);
        // Placeholders first, then the redo tail (starting points stay).
        for (int i = historyList->count() - 1; i >= 0; --i) {
            historyItem *row = historyRow(i);
            if (!row || row->isPlaceholder())
                delete historyList->takeItem(i);
        }
        const int current = historyList->currentRow();
        for (int i = historyList->count() - 1; i > current; --i) {
            historyItem *row = historyRow(i);
            if (row && !row->isStartingPoint())
                delete historyList->takeItem(i);
        }

        auto *row = new historyItem(txt, layer, startingPoint, project->layerSettings[layer]);
        if (layerMaskUndoOn()) {
            // Counter 0 stands for an empty mask. A layer that starts with a
            // mask of its own (a reopened project's, a copied layer's) has its
            // starting row keep it, or undoing its first change would clear it.
            if (layerMask || (startingPoint && layer > 0 && project->layerUndoCount[layer] == 0 &&
                              maskHoldsAnything(project->layerMasks[layer]))) {
                busyCursor_t busy;
                project->layerUndoCount[layer] += 1;
                row->maskUndoIndex = project->layerUndoCount[layer];
                const QString path = layerUndoPath(project, layer, row->maskUndoIndex);
                if (project->layerMasks[layer].writeMaskFile(path)) {
                    maskUndoStoreFailed = false;
                } else {
                    // A file of this name can be left from a change no row
                    // holds any more (one cut from the redo tail, one of a
                    // layer removed): read back for this step it would bring
                    // back a mask thrown away. Without it the step keeps the
                    // mask held, as said here.
                    QFile::remove(path);
                    // Said once until a file could be stored again: a full
                    // scratch disk would otherwise ask after every stroke.
                    if (maskUndoStoreFailed) {
                        debugLog("windowHistory: the mask of layer %d cannot be stored for undo (%s)\n", layer,
                                 qPrintable(path));
                    } else {
                        maskUndoStoreFailed = true;
                        reportMessage(styledMessageBox::Warning,
                                      tr("The mask of layer #%1 cannot be stored for undo (%2): undoing to this "
                                         "step will keep the mask as it is then.")
                                              .arg(layer)
                                              .arg(htmlText(QDir::toNativeSeparators(path))) +
                                          "\n\n" +
                                          tr("Further mask changes that cannot be stored either are not "
                                             "reported again until one could be stored."));
                    }
                }
            } else {
                row->maskUndoIndex = project->layerUndoCount[layer];
            }
        }
        auto *item = new QListWidgetItem;
        item->setSizeHint(QSize(10, int(20 * window.uiScale)));
        historyList->addItem(item);
        historyList->setItemWidget(item, row);
        row->setEnabled(project->layersOn || layer == 0);
        historyList->setCurrentRow(historyList->count() - 1);
        restyleHistoryRows();
    }
    window.updateUndoRedoActions(window.interfaceEnabled());
}

void windowHistory::clearHistory(int layer)
{
    processingProject *const project = window.project;
    if (!historyList || !project)
        return;
    const int before = historyList->currentRow();
    // Rows removed at or above the current one: the kept row nearest above
    // it (or the current row itself, when kept) is then at before - that.
    int removedUpToCurrent = 0;
    {
        const QSignalBlocker blocker(historyList);
        for (int i = historyList->count() - 1; i >= 0; --i) {
            historyItem *row = historyRow(i);
            if (layer == -1 || !row || row->layer() == layer) {
                delete historyList->takeItem(i);
                if (i <= before)
                    ++removedUpToCurrent;
            }
        }
        if (layer == -1) {
            for (int l = 0; l < LAYER_COUNT; ++l)
                if (project->layerExists[l])
                    doAddToHistory(tr("START"), l, true, false);
        } else if (layer >= 0 && layer < LAYER_COUNT) {
            project->layerUndoCount[layer] = 0;
        }
    }
    const int keptAbove = before - removedUpToCurrent;
    if (layer != -1 && keptAbove >= 0 && keptAbove < historyList->count()) {
        // One layer's rows went: the current row stays where it was, or,
        // when it was one of them, the nearest kept row above it becomes
        // current. Every other layer's nearest row is the one it was, so
        // nothing changes in the picture, and the rows after it can still
        // be redone.
        const QSignalBlocker blocker(historyList);
        historyList->setCurrentRow(keptAbove);
    } else if (layer != -1 && before >= 0 && historyList->count() > 0) {
        // No kept row above: the first one is applied.
        {
            const QSignalBlocker blocker(historyList);
            historyList->setCurrentRow(0);
        }
        applyHistory();
    } else {
        const QSignalBlocker blocker(historyList);
        historyList->setCurrentRow(historyList->count() - 1);
    }
    restyleHistoryRows();
    window.updateUndoRedoActions(window.interfaceEnabled());
}

void windowHistory::removeLastFromHistory()
{
    if (!historyList)
        return;
    if (historyItem *row = historyRow(historyList->count() - 1))
        row->setText(QString());
}

void windowHistory::addMaskUndoStep()
{
    if (window.project)
        addLayerMaskUndoStep(window.project->currentLayer);
}

void windowHistory::addLayerMaskUndoStep(int layer)
{
    debugLog("%s\n", "windowHistory::addMaskUndoStep");
    doAddToHistory(tr("Layer #%1 mask modified").arg(layer), layer, false, true);
    debugLog("%s done\n", "windowHistory::addMaskUndoStep");
}

void windowHistory::skipDisabledHistoryItems()
{
    historyItem *current = historyRow(historyList->currentRow());
    if (!current || current->rowEnabled())
        return;
    for (int i = historyList->currentRow() + 1; i < historyList->count(); ++i) {
        historyItem *row = historyRow(i);
        if (row && row->rowEnabled()) {
            const QSignalBlocker blocker(historyList);
            historyList->setCurrentRow(i);
            return;
        }
    }
}

void windowHistory::rowChosen(QListWidgetItem *current, QListWidgetItem *previous)
{
    const int now = current ? historyList->row(current) : -1;
    const int before = previous ? historyList->row(previous) : -1;
    historyItem *row = historyRow(now);
    if (row && !row->rowEnabled() && before >= 0 && before != now) {
        // The keys and Redo move one row at a time. With layers off a
        // greyed row (another layer's) is no step to stop at: the move goes
        // on in its direction to the next row that counts, as Undo does (the
        // usual skip goes forward only, so Up could never pass greyed rows).
        // With none that way the current row stays where it was: a greyed
        // row made current would have the panels edit its layer while
        // layers are off.
        const int step = now < before ? -1 : 1;
        int target = before;
        for (int i = now + step; i >= 0 && i < historyList->count(); i += step) {
            historyItem *r = historyRow(i);
            if (r && r->rowEnabled() && !r->isPlaceholder()) {
                target = i;
                break;
            }
        }
        {
            const QSignalBlocker blocker(historyList);
            historyList->setCurrentRow(target);
        }
        if (target == before) {
            restyleHistoryRows();
            window.updateUndoRedoActions(window.interfaceEnabled());
            return;
        }
    }
    applyHistory();
}

void windowHistory::applyHistory()
{
    processingProject *const project = window.project;
    if (!historyList || !project || applyingHistory)
        return;
    skipDisabledHistoryItems();
    restyleHistoryRows();
    const int current = historyList->currentRow();
    historyItem *currentRow = historyRow(current);
    if (!currentRow) {
        window.updateUndoRedoActions(window.interfaceEnabled());
        return;
    }
    applyingHistory = true;

    // One row per layer: the nearest at or above the current row, else the
    // nearest below it.
    historyItem *chosen[LAYER_COUNT] = {};
    for (int i = current; i >= 0; --i)
        if (historyItem *row = historyRow(i); row && !row->isPlaceholder() && !chosen[row->layer()])
            chosen[row->layer()] = row;
    for (int i = current + 1; i < historyList->count(); ++i)
        if (historyItem *row = historyRow(i); row && !row->isPlaceholder() && !chosen[row->layer()])
            chosen[row->layer()] = row;

    const int c = currentRow->layer();
    {
        busyCursor_t busy;
        window.windowWidget()->setUpdatesEnabled(false);

        if (layerMaskUndoOn()) {
            QStringList unreadable;
            for (int l = 1; l < LAYER_COUNT; ++l) {
                historyItem *row = chosen[l];
                if (!project->layerExists[l] || !row || row->maskUndoIndex == project->layerUndoCount[l])
                    continue;
                pyramid &mask = project->layerMasks[l];
                if (row->maskUndoIndex == 0) {
                    mask.clear();
                } else {
                    const QString path = layerUndoPath(project, l, row->maskUndoIndex);
                    if (!mask.readMaskFile(path)) {
                        // The mask in memory stays as it is, and so does the
                        // counter that names it.
                        debugLog("windowHistory::applyHistory: undo file %s cannot be read; mask of layer %d kept\n",
                                 qPrintable(path), l);
                        unreadable << QStringLiteral("#%1 (%2)").arg(l).arg(htmlText(QDir::toNativeSeparators(path)));
                        continue;
                    }
                    mask.buildLevelsFrom(0);
                }
                window.regenerateLayersThumbs();
                project->layerUndoCount[l] = row->maskUndoIndex;
            }
            if (!unreadable.isEmpty()) {
                window.windowWidget()->setUpdatesEnabled(true);
                reportMessage(styledMessageBox::Warning,
                              tr("The saved mask of this step cannot be read for layer %1. The mask is kept "
                                 "as it is.")
                                  .arg(unreadable.join(QStringLiteral(", "))));
                window.windowWidget()->setUpdatesEnabled(false);
            }
        }

        // The other layers first, the row's own layer last, so that the
        // panels end up showing it.
        for (int pass = 0; pass < 2; ++pass) {
            for (int l = 0; l < LAYER_COUNT; ++l) {
                if ((pass == 0) == (l == c) || !project->layerExists[l] || !chosen[l])
                    continue;
                processingParams_t &settings = project->layerSettings[l];
                copyProcessingSettings(&settings, &chosen[l]->settings);
                settings.layerIndex = l;
                if (l == c && settings.autoClipping) {
                    settings.whitePointValue = 1.0;
                    settings.blackPointValue = 0.0;
                }
                // The copy leaves the layer's tables behind its settings: a
                // layer renders nothing until they are built again, and the
                // view would go on showing the step it came from.
                rebuildLayerTables(project, &settings);
                if (window.layersToolWidget)
                    window.layersToolWidget->itemChanged(l, true);
                else
                    project->currentLayer = l;
                emit layerSettingsRestored(l);
            }
        }
        if (!project->layerExists[c] && project->currentLayer != 0) {
            if (window.layersToolWidget)
                window.layersToolWidget->itemChanged(0, true);
            else
                project->currentLayer = 0;
        }
        if (project->layerExists[c]) {
            // A restored step shows its effects: the switches that leave
            // them out go on again (each pass copies them into the layers).
            for (toolBox *panel : switchablePanels(panels))
                panel->setEffectEnabledSilently(true);
        }
        emit rerenderRequested();
        // The preset marked in the Presets tab is the restored layer's.
        if (roles.settings->presets() && project->layerExists[c])
            roles.settings->presets()->presetItemChanged(project->layerSettings[c].layerTag, true);
        window.windowWidget()->setUpdatesEnabled(true);
    }
    applyingHistory = false;
    window.updateUndoRedoActions(window.interfaceEnabled());
    // Locked panels keep their values in every thumbnail: the thumbnails are
    // drawn again with the restored values.
    for (toolBox *panel : switchablePanels(panels))
        if (panel->isLocked()) {
            roles.settings->invalidatePresets(true, false);
            break;
        }
}

void windowHistory::undo()
{
    if (!historyList || !window.interfaceEnabled())
        return;
    // The nearest enabled row above (rows of hidden layers are skipped; a
    // disabled row would only send the current row back down).
    for (int i = historyList->currentRow() - 1; i >= 0; --i) {
        historyItem *row = historyRow(i);
        if (row && row->rowEnabled() && !row->isPlaceholder()) {
            historyList->setCurrentRow(i);
            return;
        }
    }
}

void windowHistory::redo()
{
    if (!historyList || !window.interfaceEnabled())
        return;
    const int row = historyList->currentRow();
    if (row < 0 || row >= historyList->count() - 1)
        return;
    historyList->setCurrentRow(row + 1);
}


bool windowHistory::followLayerMode()
{
    if (!historyList || !window.project)
        return false;
    const bool layersOn = window.project->layersOn;
    for (int i = 0; i < historyList->count(); ++i)
        if (historyItem *row = historyRow(i))
            row->setEnabled(layersOn || row->layer() == 0);
    const int before = historyList->currentRow();
    skipDisabledHistoryItems();
    if (historyList->currentRow() == before)
        return false;
    applyHistory();
    return true;
}
