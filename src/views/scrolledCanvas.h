#ifndef SCROLLEDCANVAS_H
#define SCROLLEDCANVAS_H

// The canvas of the dialogs' photo views (the RAW preview, the lens
// correction preview, the manual-alignment views) and the workspace around
// it.
//
// scrolledCanvas keeps the zoom, the image point at its middle and the
// scroll offsets, maps between widget and image pixels, rebuilds its render
// buffers at the first paint after a resize, pans by a drag and turns the
// wheel into a zoom (or scroll) request at the mouse. The subclass renders
// the picture and decides what a press, a double click and the cursor do.
//
// canvasWorkspace is the scrolledWorkspace of such a canvas: it answers the
// workspace's questions from the canvas and wires the bars, the drag, the
// wheel, the double click, the background toggle and the smooth-redraw timer
// to the shared steps. Where a view behaves differently it overrides the
// virtual step.
//
// Coordinates: logical widget pixels (events), device pixels (logical x the
// settings' device pixel ratio; buffers and scroll values) and level-0 image
// pixels.

#include "project/parallelRanges.h"
#include "views/scrolledWorkspace.h"

#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <vector>

class canvasWorkspace;
class zoomWidget;

// A canvas pixel off the picture: the background's checkerboard of squares
// of 2^shift device pixels, tone 1 where the column's and the row's square
// agree, tone 0 elsewhere (background: the three bytes of a view
// background entry).
inline uint32_t canvasCheckerPixel(int column, int row, int shift, const uint8_t background[3])
{
    const uint32_t v = ((column >> shift) & 1) == ((row >> shift) & 1) ? background[1] : background[0];
    return 0xff000000u | v << 16 | v << 8 | v;
}

// A canvas pixel on the picture while it has no pixels: the flat tone.
inline uint32_t canvasFlatPixel(const uint8_t background[3])
{
    const uint32_t v = background[2];
    return 0xff000000u | v << 16 | v << 8 | v;
}

class scrolledCanvas : public QWidget
{
    Q_OBJECT
    friend class canvasWorkspace;

public:
    double scale() const { return s; }
    // View position (logical pixels) to image pixels, rounded; false without
    // a picture on display or outside it (then ix, iy may be left as they
    // were).
    bool viewToImage(QPoint view, int &ix, int &iy) const;
    QPointF viewToImageF(QPointF view) const;
    // Image pixels to the canvas (logical pixels): rounded to a pixel, and
    // exact.
    QPoint imageToView(double ix, double iy) const;
    QPointF imageToViewF(QPointF p) const;
    // Whether the quick redraws while something moves are smooth too.
    bool liveAntiAliasingOn() const { return liveAntiAliasing; }
    // The last rendering (device pixels).
    const QImage &picture() const { return canvasImage; }

signals:
    void offsetsChanged(int ox, int oy);
    void wheelChanged(int direction, QPoint pos, int orientation);
    void clicked();
    void dblClick(int x, int y);

protected:
    explicit scrolledCanvas(canvasWorkspace *owner);

    // --- what the subclass tells ---
    // Level-0 size of the picture; empty without one.
    virtual QSize pictureSize() const = 0;
    // Whether image positions mean anything now (a picture is on display).
    virtual bool pictureShown() const = 0;
    // Renders the picture into the buffers: quick (nearest samples unless
    // live anti-aliasing is on) or smooth.
    virtual void render(bool quick) = 0;
    // The scroll offsets the picture is drawn with.
    virtual QPoint scrollOffsets() const { return QPoint(offsetX, offsetY); }
    // Makes the buffers for the current size (override to add more); false,
    // with the earlier buffers kept and the shortage said, without memory
    // for them.
    virtual bool makeBuffers();

    static double dpr();
    // Device-pixel position of image pixel 0 on the canvas.
    double originX() const;
    double originY() const;
    // The buffers match the canvas size (a render may go on).
    bool buffersReady() const;
    // The checkerboard's squares as a shift of device pixels: larger on
    // high-density screens.
    static int checkerShift() { return dpr() > 1.0 ? 5 : 4; }
    // The rows of rowBuffer into `canvasImage`; false (said once) without
    // memory for a picture of its own to write them to.
    bool copyRowsToPicture();
    // Puts picture on show as the next frame. Its pixmap is Qt's own
    // allocation: without memory for it the earlier frame stays on show and
    // "Not enough memory!" is said once, until a frame is shown again.
    void showFrame(const QImage &picture);
    // Counts a shortage of the view's frame or buffers at where and says
    // "Not enough memory!" once, until a frame is shown again.
    void frameMemoryShort(const char *where);
    // Renders the canvas in up to n row bands of draw() over the buffers,
    // then takes the rows into canvasImage. base brings what is the view's
    // own; the canvas fills in the buffer, its size, the zoom, the centre,
    // the offsets, the background and the checkerboard.
    template <class params_t>
    // False when the rows found no picture to go to (see copyRowsToPicture).
    bool renderBands(params_t base, int n, void (*draw)(const params_t &));

    // A pan starts at widget position pos; panTo emits the offsets that keep
    // the pressed image point under the mouse.
    void startPan(QPoint pos);
    void panTo(QPoint pos);
    // A box opened by a key under the held button (a question, a combo
    // box's list) takes the button's release: a move that comes with no
    // button held while a drag is on tells the view to end the drag as the
    // release would have.
    static bool releaseWasTaken(const QMouseEvent *event, bool dragOn)
    {
        return dragOn && event->buttons() == Qt::NoButton;
    }
    // Remembers the image point under pos for a zoom at the mouse; returns
    // whether it lies on the picture.
    bool trackPoint(QPoint pos);

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    // Ends a pan the hiding cut short (see the .cpp).
    void hideEvent(QHideEvent *event) override;

    canvasWorkspace *workspace = nullptr;
    double s = 1.0;
    QPointF centre; // the image point at the canvas middle
    int offsetX = 0, offsetY = 0;
    uint8_t background[3] = {0x28, 0x30, 0x40};
    bool rebuildNeeded = true;
    bool liveAntiAliasing = false;
    QImage canvasImage;              // device pixels, the last render
    std::vector<uint32_t> rowBuffer; // bufferSize pixels, written by the render bands
    QPixmap pixmap;                  // what paintEvent draws
    QSize bufferSize;                // device pixels
    bool dragging = false;
    QPoint pressPoint; // device pixels
    int pressOffsetX = 0, pressOffsetY = 0;
    int lastImageX = 0, lastImageY = 0;
    bool lastInside = false;

private:
    QSize bufferWidgetSize;
    bool frameShortageReported = false;
};

template <class params_t>
bool scrolledCanvas::renderBands(params_t base, int n, void (*draw)(const params_t &))
{
    base.rows = rowBuffer.data();
    base.W = bufferSize.width();
    base.H = bufferSize.height();
    base.s = s;
    base.cx = int(centre.x());
    base.cy = int(centre.y());
    base.offsetX = offsetX;
    base.offsetY = offsetY;
    std::copy(background, background + 3, base.background);
    base.checkerShift = checkerShift();
    parallelRanges(base.H, n,
                   [&base](const range_t &r) {
                       params_t p = base;
                       p.rowStart = int(r.first);
                       p.rowEnd = int(r.end);
                       return p;
                   },
                   draw);
    return copyRowsToPicture();
}

class canvasWorkspace : public scrolledWorkspace
{
    Q_OBJECT

public:
    void setZoomWidget(zoomWidget *z) { zoom = z; }
    // Zoom in percent that fits the picture into the canvas; 100 without one.
    virtual double fitScale() const;
    // The zoom slider's value: moves the stored position, zooms and redraws.
    void setScale(double s) { zoomTo(s); }

signals:
    void wheelChanged(int direction, QPoint pos, int orientation);
    void clicked();

protected:
    explicit canvasWorkspace(QWidget *parent = nullptr);

    // Places the canvas and connects it, the bars, the toggle and the timer.
    void attachCanvas(scrolledCanvas *canvas);

    // --- the steps a view may change ---
    // The canvas was dragged to scroll offsets (ox, oy).
    virtual void dragTo(int ox, int oy) { dragBarsTo(ox, oy); }
    // A bar moved.
    virtual void barMoved() { followBars(); }
    // A wheel step that may scroll instead of zoom.
    virtual void wheelTurned(int dir, int orientation) { wheelScrollBar(dir, orientation); }
    // A double click at image point (x, y).
    virtual void doubleClicked(int x, int y) { toggleFitAt(zoom, x, y); }
    // The smooth picture after the quick one, and the next background.
    void redrawSmooth();
    void toggleBackground();
    // Shows the canvas's new picture: repainted at once with repaintsAtOnce.
    void showPicture();

    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    QSize imageSize() const override { return canvasPart->pictureSize(); }
    QPointF viewCentre() const override { return canvasPart->centre; }
    double viewScale() const override { return canvasPart->s; }
    void setViewScale(double s) override { canvasPart->s = s; }
    void setViewOffsets(int x, int y) override;
    bool rebuildPending() const override { return canvasPart->rebuildNeeded; }
    bool liveAntiAliasing() const override { return canvasPart->liveAntiAliasing; }
    void renderQuick() override { canvasPart->render(true); }
    QPoint zoomPoint() const override { return QPoint(canvasPart->lastImageX, canvasPart->lastImageY); }
    void applyBackgroundColor(uint32_t c) override { backgroundBytes(c, canvasPart->background); }
    void setZoomPoint(int x, int y) override;

    zoomWidget *zoom = nullptr;
    // The manual-alignment views repaint at once so that the linked views
    // move together; the others leave it to the next paint.
    bool repaintsAtOnce = false;
    // The settings keep the background index brought into range when the
    // view paints.
    bool storesBackgroundOnPaint = true;

private:
    scrolledCanvas *canvasPart = nullptr;
};

#endif // SCROLLEDCANVAS_H
