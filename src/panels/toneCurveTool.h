#ifndef TONECURVETOOL_H
#define TONECURVETOOL_H

// The tone-curve editor: four curves (master "L", red, green, blue), each on
// its own canvas over the histogram of its channel. Points are added with a
// left click, dragged, removed with a right click and nudged with the arrow
// keys ("+" and "-" pick the keyboard point). The hosting panel turns the
// curves into lookup tables when curvesChanged / curvesChangedLive arrive and
// writes a history entry for changed(channel, reason):
//   0 point added, 1 point removed, 2 point moved (a release after a drag
//   that moved it, arrow key released after it moved the point), 3
//   interpolation mode, 4 one curve reset, 5 all curves reset, 6 preset
//   applied. Only a change is reported: a click that merely picks a point, a
//   click on a full or minimal curve, a key pushing a point against the
//   edge, a reset of a curve that is already the identity or a click on the
//   mode button already chosen report nothing.
// A canvas never holds a curve the curve maths refuses (more than
// CURVE_MAX_POINTS points, coordinates outside 0..1).

#include "panels/panelSupport.h"
#include "project/curveMaths.h"
#include "project/rgbDouble.h"

#include <QCursor>
#include <QImage>
#include <QList>
#include <QPen>
#include <QPixmap>
#include <QPointF>
#include <QWidget>
#include <vector>

class QMenu;
class QPushButton;
class QTabWidget;

class toneCurveToolArea : public sampleMarkingArea
{
    Q_OBJECT

public:
    // Points a mouse click may create at most (a preset or settings file may
    // hold up to CURVE_MAX_POINTS).
    static constexpr int MAX_POINTS_BY_MOUSE = CURVE_MAX_POINTS - 1;

    explicit toneCurveToolArea(int channel, QWidget *parent = nullptr);
    ~toneCurveToolArea() override;

    // The canvases of all four channels (index = channel); set by the tool once
    // all four exist, used by the master canvas to draw the colour curves.
    void setSiblings(toneCurveToolArea *const canvases[4]);

    // Replaces the curve; refused (false, nothing changed) for more than
    // CURVE_MAX_POINTS points or any coordinate outside 0..1 (or not finite).
    // An accepted list sets the modified flag, and drops a key move not
    // reported yet (the curve set from outside, by an undo, a preset or
    // another layer, replaces it: the key's release reports nothing).
    bool setCurvePoints(const QList<QPointF> &points);
    // Reports a key move whose key is still held (the history entry its
    // release would make), now.
    void finishKeyMove();
    const QList<QPointF> &curvePoints() const { return points; }

    int channel() const { return chan; }
    int mode() const { return curveMode; }
    void setMode(int m) { curveMode = m == CURVE_LINEAR ? CURVE_LINEAR : CURVE_SPLINE; }
    bool isModified() const { return modified; }
    void setModified(bool m) { modified = m; }

    // The source histogram of this channel (counts, not owned) and its length.
    void setHistogram(const quint32 *counts, int count);
    // Recomputes the display bins from the source histogram.
    void computeHistogram();
    // The display bins (column heights) the histogram is drawn from.
    const std::vector<int> &histogramBins() const { return bins; }
    // Black and white points of the levels editor (0..1) shading the histogram.
    void setWBpoints(double b, double w);
    double blackPoint() const { return blackPt; }
    double whitePoint() const { return whitePt; }


    // Sorts the points (indices follow their points) and fills the curve
    // table; realloc sizes the table for the current curve area anew.
    void rebuildImages(bool realloc);
    // Redraws the canvas picture.
    void updateImage();
    // Whether the canvas picture exists (set up at least once).
    bool hasImage() const { return !image.isNull(); }
    // How many times the picture was redrawn.
    quint64 imageUpdates() const { return imageUpdateCount; }

    const std::vector<double> &curveTable() const { return table; }
    int curveAreaWidth() const { return areaW; }
    int curveAreaHeight() const { return areaH; }
    int logicalMargin() const { return logMargin; }
    int hoveredIndex() const { return hovered; }
    int draggedIndex() const { return dragged; }
    int keyboardIndex() const { return keyboardPoint; }
    // Where point i is drawn, in logical widget pixels.
    QPoint pointPosition(int i) const;

    // Margin of a canvas side of width w: 2 * floor(w / 40), plus 1 when w is
    // even, so that the curve area is always odd.
    static int marginFor(int w);

    // The canvas is as high as it is wide, but no higher than this (logical
    // pixels, at least the minimum of 100): the window keeps the panels
    // under the curve in sight on a low screen. No limit at first.
    void setHeightLimit(int pixels);
    int heightLimit() const { return maxHeight; }

signals:
    void curveChanged();
    void curveChangedLive();
    void changed(int reason);

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void enterEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // What a mouse release does: records the press's change, ends the drag.
    void endPress();
    void setup();
    void sortPoints();
    int pointAt(const QPoint &pos) const;
    QPointF curvePositionAt(const QPoint &pos) const;
    void drawHistogram();
    void drawGrid(QPainter &p) const;
    void drawPoints(QPainter &p) const;
    void drawCurves(QPainter &p) const;
    void drawGradientBars();
    QColor channelColor(int value) const;

    toneCurveToolArea *siblings[4] = {};
    bool needsSetup = true;
    int maxHeight = QWIDGETSIZE_MAX;
    bool pointAdded = false;
    bool pointRemoved = false;
    // The curve as the mouse press found it, and whether a drag since moved
    // a point: the release reports a change only when the curve differs.
    QList<QPointF> pointsAtPress;
    bool pressSeen = false;
    bool draggedSincePress = false;
    int chan = 0;
    int curveMode = CURVE_SPLINE;
    QImage image;
    QPixmap pixmap;
    quint64 imageUpdateCount = 0;
    std::vector<int> bins;
    const quint32 *sourceHistogram = nullptr;
    int sourceCount = 0;
    std::vector<double> table;
    int imgW = 0, imgH = 0;
    int devMargin = 0;
    int binCount = 0;
    int histHeight = 0;
    int logW = 0, logH = 0;
    int logMargin = 0;
    int areaW = 0, areaH = 0;
    QPen gridPen;
    QList<QPointF> points;
    int hovered = -1;
    int dragged = -1;
    double whitePt = 1.0;
    double blackPt = 0.0;
    bool modified = false;
    QCursor crossCursor;
    int keyboardPoint = 0;
    // An arrow key moved the keyboard point since its last release: the
    // release makes the history entry (a key at an edge moves nothing).
    bool keyMoved = false;
};

class toneCurveTool : public QWidget
{
    Q_OBJECT

public:
    static constexpr int PRESET_COUNT = 12;

    explicit toneCurveTool(QWidget *parent = nullptr);

    // Hands the points to canvas i; when accepted the canvas is recomputed and
    // redrawn. The mode is not touched. False for a refused list or a bad index.
    bool setCurve(int i, const QList<QPointF> &points);

    toneCurveToolArea *canvas(int i) const { return (i >= 0 && i < 4) ? canvases[i] : nullptr; }
    // Curve i is the identity a reset gives: (0,0), (1,1), cubic spline.
    bool isIdentity(int i) const;
    // Channel of the current tab (0 master, 1 red, 2 green, 3 blue).
    int currentChannel() const;
    QTabWidget *tabWidget() const { return tabs; }
    QPushButton *splineButton() const { return splineBtn; }
    QPushButton *linearButton() const { return linearBtn; }
    QPushButton *presetButton() const { return presetBtn; }
    QPushButton *resetButton() const { return resetBtn; }
    QPushButton *resetAllButton() const { return resetAllBtn; }
    QMenu *presetMenu() const { return menu; }

    // The points of preset i (0..11: whole range, shadows, highlights, each
    // Contrast ++, +, -, --); empty for another index.
    static QList<QPointF> presetPoints(int i);

    // Reports the move of a point whose arrow key is still held, on every
    // canvas (see toneCurveToolArea::finishKeyMove).
    void finishKeyMoves();

    // Hands every canvas the histogram of its channel (counts[0] master,
    // 1 red, 2 green, 3 blue; count entries each, not owned); canvases whose
    // picture exists recompute their bins and the current tab is redrawn.
    void setHistograms(const quint32 *const counts[4], int count);
    // Hands every canvas the levels' black and white points without a redraw:
    // for a caller that hands new histograms right after, which redraw.
    void placeWBpoints(double b, double w);

signals:
    void curvesChanged(int channel);
    void curvesChangedLive(int channel);
    void changed(int channel, int reason);

public slots:
    void setSampleValue(bool inImg, rgbDouble_t v);
    void resetCurve(int i, bool silent);
    void resetCurve(int i) { resetCurve(i, false); }
    void resetCurrentCurve() { resetCurve(currentChannel(), false); }
    void resetAllCurves(bool silent);
    void resetAllCurves() { resetAllCurves(false); }
    void setWBpoints(double b, double w);
    void tabSwitched(int i);
    void modeToggle();
    void showPresetMenu();
    void presetActTriggered(int i);
    void curveChangedSlot();
    void curveChangedLiveSlot();
    void changedSlot(int reason);

private:
    void showMode(int mode);
    void resetCanvas(int i, bool redraw);

    QTabWidget *tabs = nullptr;
    toneCurveToolArea *canvases[4] = {};
    QPushButton *presetBtn = nullptr;
    QPushButton *splineBtn = nullptr;
    QPushButton *linearBtn = nullptr;
    QPushButton *resetBtn = nullptr;
    QPushButton *resetAllBtn = nullptr;
    QMenu *menu = nullptr;
};

#endif // TONECURVETOOL_H
