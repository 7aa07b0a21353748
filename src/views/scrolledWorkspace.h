#ifndef SCROLLEDWORKSPACE_H
#define SCROLLEDWORKSPACE_H

// What the image views of the dialogs share (the RAW preview, the lens
// correction preview, the ghost-removal view and the manual-alignment views):
// a canvas with two scroll bars and the background toggle in a grid, the
// stored scroll position, the zoom-at-point request, and the single-shot
// timer that follows a quick redraw with a smooth one 200 ms later.
//
// The subclass owns the canvas and tells the shared code about it through
// the virtual functions below, and wires the bars and the canvas to the
// steps here. canvasWorkspace (views/scrolledCanvas.h) does both for the
// views whose canvas is a scrolledCanvas; the ghost-removal view does its
// own.
//
// Units: scroll values and positions are device pixels (logical pixels x the
// settings' device pixel ratio); image points are level-0 pixels.

#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QTimer>
#include <QWidget>

class QPushButton;
class QScrollBar;
class zoomWidget;

// One bar's range and page step for a canvas of `extent` device pixels over
// an image of `imageExtent` pixels with `centre` (image pixels) at the canvas
// middle at zoom s: the image's ends lo/hi as scroll values; the range is
// [lo - 20, hi + 20] when lo < hi (the image does not fit), else [0, 0]; the
// page step is a tenth of the range.
struct scrollAxis_t {
    int minimum = 0;
    int maximum = 0;
    int pageStep = 0;
};
scrollAxis_t scrollAxis(double extent, int imageExtent, double centre, double s);

// The stored scroll position after a zoom from s0 to s: with `atPoint` the
// image point `point` stays where it was on the canvas, else the position
// scales with the zoom.
double zoomedScrollPosition(double position, double s0, double s, int centre, int point, bool atPoint);

class scrolledWorkspace : public QWidget
{
public:
    QScrollBar *horizontalBar() const { return hBar; }
    QScrollBar *verticalBar() const { return vBar; }
    // Whether the smooth pass that follows a quick redraw (live
    // anti-aliasing off) is still to come.
    bool smoothPassPending() const { return redrawTimer.isActive(); }

    // Set by the canvas on a wheel step or a double click: the next zoom keeps
    // the point under the mouse (zoomPoint()) in place.
    bool zoomAtPoint = false;

protected:
    explicit scrolledWorkspace(QWidget *parent = nullptr);

    // Lays out the canvas with the bars and the toggle (canvas at (0, 0),
    // vertical bar right of it, horizontal bar below, toggle in the corner).
    void placeCanvas(QWidget *canvas);

    // --- the canvas as the shared steps see it ---
    // Level-0 size of the picture on display; empty without one.
    virtual QSize imageSize() const = 0;
    // The image point at the middle of the canvas.
    virtual QPointF viewCentre() const = 0;
    virtual double viewScale() const = 0;
    virtual void setViewScale(double s) = 0;
    virtual void setViewOffsets(int x, int y) = 0;
    // The canvas still has to rebuild its buffers after a resize.
    virtual bool rebuildPending() const = 0;
    virtual bool liveAntiAliasing() const = 0;
    // The quick (interactive) rendering of the canvas, without repainting.
    virtual void renderQuick() = 0;
    // The image point under the mouse that a zoom at point keeps in place.
    virtual QPoint zoomPoint() const = 0;
    // Whether a zoom may follow the mouse at all now.
    virtual bool zoomAtPointAllowed() const { return true; }
    // Takes background entry c of the eight view backgrounds.
    virtual void applyBackgroundColor(uint32_t c) = 0;
    // The image point a double click asked to zoom at (toggleFitAt()).
    virtual void setZoomPoint(int x, int y) { Q_UNUSED(x) Q_UNUSED(y) }

    // --- shared steps ---
    // Scroll ranges and page steps for the current zoom, centre and canvas
    // size; without anything to scroll the stored position returns to 0.
    // Unless the canvas is about to rebuild, it then takes the bar values and
    // is redrawn quickly.
    void updateRanges();
    // Stops the timer, renders quickly, repaints (now or later) and starts the
    // timer for the smooth picture unless live anti-aliasing is on.
    void quickRedraw(bool repaintNow = false);
    void barsToCanvas();
    void barsToPosition();
    // The bars moved: the stored position follows them and, unless the
    // canvas is about to rebuild, the canvas too (redrawn quickly).
    void followBars();
    // The canvas was dragged to (ox, oy): the bars take it quietly, then
    // followBars().
    void dragBarsTo(int ox, int oy);
    // A wheel step that scrolls rather than zooms (wheelScrolls()) moves the
    // bar of that orientation.
    void wheelScrollBar(int dir, int orientation);
    // A double click: a fitted view goes to 100 % at image point (x, y),
    // any other zoom back to the fitted view.
    void toggleFitAt(zoomWidget *zoom, int x, int y);
    // Background entry c as the canvas's blue, green and red bytes.
    static void backgroundBytes(uint32_t c, uint8_t bytes[3]);
    // Sets both bars without their valueChanged signals.
    void setBarsQuietly(int x, int y);
    // The zoom change of setScale: moves the stored position (at the mouse
    // point when asked for), sets the zoom, and puts the bars and the canvas
    // there. False for a zoom <= 0 (nothing changes).
    bool zoomTo(double s);
    // One wheel step on the bar of that orientation, by a twentieth of
    // [minimum, maximum] scaled by the zoom and `length` (logical pixels);
    // drops the zoom-at-point request the wheel made.
    void wheelStep(int dir, int orientation, int minimum, int maximum, int length);
    // Whether the wheel scrolls here rather than zooms: "Misc/ZoomWithCtrl"
    // on and the modifiers not exactly Ctrl.
    static bool wheelScrolls();
    // Applies the background index of the settings brought into 0..7; with
    // `storeBack` the settings keep the reduced value. Without settings index
    // `fallback`, or nothing when that is negative.
    void applyStoredBackground(int fallback, bool storeBack);
    // Moves the settings' background index on by one and applies it.
    void applyNextBackground();
    static double deviceRatio();

    QScrollBar *hBar = nullptr;
    QScrollBar *vBar = nullptr;
    QPushButton *backgroundButton = nullptr;
    QTimer redrawTimer;
    double positionX = 0.0, positionY = 0.0;

private:
    QWidget *canvasWidget = nullptr;
};

#endif // SCROLLEDWORKSPACE_H
