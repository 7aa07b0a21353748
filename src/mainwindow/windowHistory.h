#ifndef WINDOWHISTORY_H
#define WINDOWHISTORY_H

// The main window's history role: the History tab's list of rows, each a
// change of one layer with a full copy of that layer's settings, and undo
// and redo, which move the current row and restore every layer from its
// nearest row. With layer-mask undo on, each mask change is written to an
// undo file in the session directory and read back when a row with another
// counter is applied. Owned by the window (mainWindow::history); it reaches
// the window's frame services (enabling, the layers tool), the panels and
// the presets through what it is handed at construction (windowFrame.h,
// windowPanels.h).

#include <QObject>
#include <QString>

class QListWidget;
class QListWidgetItem;
class QWidget;
class historyItem;
class windowFrame;
struct windowRoles;
struct windowPanels;

class windowHistory : public QObject
{
    Q_OBJECT

public:
    windowHistory(windowFrame &frame, windowRoles &roles, const windowPanels &panels);
    ~windowHistory() override;

    // The History tab's page: the list ("historyList") and its Reset
    // button ("historyReset"). Made once, when the window builds its tabs.
    QWidget *buildPage(QWidget *parent);

    int rowCount() const;
    int currentRow() const; // -1 without rows
    historyItem *historyRow(int row) const;

    // Adds a row for the layer (-1: the current one) after cutting the redo
    // tail; layerMask records the layer's mask in a new undo file.
    void doAddToHistory(QString txt, int layer = -1, bool startingPoint = false, bool layerMask = false);
    // Removes the rows of a layer (its mask-undo counter starts over), or
    // with -1 every row, leaving one "START" row per existing layer.
    void clearHistory(int layer);
    // Empties the last row's text: the next addition replaces it.
    void removeLastFromHistory();
    // Layer mode went on or off: the rows of layers 1..9 are enabled with it,
    // and a current row it disabled gives way to the next enabled row, which
    // is applied. False when the current row stayed (nothing was applied).
    bool followLayerMode();

public slots:
    void newToHistory(QString txt) { doAddToHistory(txt); }
    void clearHistory() { clearHistory(-1); }
    void addMaskUndoStep();
    // The same for the given layer, current or not.
    void addLayerMaskUndoStep(int layer);
    // Restores every layer from its nearest row to the current one.
    void applyHistory();
    void skipDisabledHistoryItems();
    // The nearest enabled row above, or the next row; nothing while the
    // window's controls are off.
    void undo();
    void redo();

signals:
    // A layer's settings were restored from a row: the panels show them.
    void layerSettingsRestored(int layer);
    // Every layer is to be tone-mapped again and the view repainted.
    void rerenderRequested();

private slots:
    // The list's current row moved (a click, the keys, Undo, Redo): its
    // state is applied; see the .cpp for greyed rows.
    void rowChosen(QListWidgetItem *current, QListWidgetItem *previous);

private:
    void restyleHistoryRows();
    void reportMessage(int kind, const QString &text);

    windowFrame &window;
    windowRoles &roles;
    const windowPanels &panels;
    QListWidget *historyList = nullptr;
    bool applyingHistory = false;
    // The last mask change's undo file could not be written (and was reported).
    bool maskUndoStoreFailed = false;
};

#endif // WINDOWHISTORY_H
