/*
 * A row of the history list: a label that carries its description, its layer and the processing
 * settings of its step. The constructor fills these and shows the row as current; setState later
 * switches between three looks. Their style sheets are shared by all rows and rebuilt when the
 * scale or skin changes.
 */
#include "mainwindow/historyItem.h"

#include "widgets/styleSheet.h"
#include "widgets/widgetSupport.h"

historyItem::historyItem(const QString &description, int layer, bool start, const processingParams_t &source,
                         QWidget *parent)
    : QLabel(rowText(description, layer), parent), descriptionText(description), layerIndex(layer), startingPoint(start)
{
    copyProcessingParams(&settings, &source);
    setState(STATE_CURRENT);
}

QString historyItem::rowText(const QString &description, int layer)
{
    // Layer 2 gives the prefix "L2:", while layer 0 gets none.
    const QString prefix = layer > 0 ? QStringLiteral("L%1:&nbsp;").arg(layer) : QString();
    return QStringLiteral("<html>&nbsp;") + prefix + description + QStringLiteral("&nbsp;</html>");
}

namespace
{
// The sheets of the three looks, built once for the scale and skin in use.
const QString &stateSheet(int state)
{
    static QString sheets[3];
    // Neither start value is a real scale or skin, so the first call builds the sheets.
    static double builtScale = -1.0;
    static int builtSkin = -1;
    const double scale = widgetSupport::uiScale();
    const int skin = widgetSupport::activeSkin();
    if (scale != builtScale || skin != builtSkin) {
        builtScale = scale;
        builtSkin = skin;
        sheets[0] = buildStyleSheet(QStringLiteral("QLabel { color: #f0f0f0; }"), scale, skin);
        sheets[1] = buildStyleSheet(
            QStringLiteral("QLabel { font: italic; color: #888888; } QLabel:hover { color: #f0f0f0; }"), scale, skin);
        sheets[2] = buildStyleSheet(QStringLiteral("QLabel:hover { color: #f0f0f0; }"), scale, skin);
    }
    // Any state other than current or undone gets the third look.
    return sheets[state == historyItem::STATE_CURRENT ? 0 : state == historyItem::STATE_UNDONE ? 1 : 2];
}
} // namespace

void historyItem::setState(int state)
{
    displayState = state;
    // Every new step restates every row: only a changed sheet restyles one.
    const QString &sheet = stateSheet(state);
    if (sheet != styleSheet())
        setStyleSheet(sheet);
}
