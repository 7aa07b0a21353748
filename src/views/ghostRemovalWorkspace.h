#ifndef GHOSTREMOVALWORKSPACE_H
#define GHOSTREMOVALWORKSPACE_H

// The view of the ghost-removal dialog: the dialog's display image (HDR
// preview or an input photo) with the coloured label mask laid over it. It
// zooms and scrolls like the main view (in a reduced form), paints the mask
// with a round brush, fills painted regions with a bucket, picks the target
// under the cursor with Shift + click and reports the image position under
// the cursor.
//
// ghostRemovalWorkspace holds the scroll bars and the background button
// around the drawing area ghostRemovalArea, which renders in parallel
// stripes into its own pixel buffer. The images are the dialog's (an 8-bit
// RGB display pyramid and an 8-bit RGBA overlay pyramid); the view only reads
// them. The mask it paints is the project's label mask.

#include "views/scrolledWorkspace.h"

#include <QCursor>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QWidget>

#include <cstdint>

class processingProject;
class pyramid;
class spinner;
class zoomWidget;
class ghostRemovalWorkspace;

// Paints a line of round dots of the given radius into a w x h mask, from
// (x0, y0) to (x1, y1), stepping along the longer axis; dots are clipped to
// the mask.
void paintMaskLine(uint8_t *mask, int w, int h, int x0, int y0, int x1, int y1, int radius, uint8_t value);

// Brush radius in preview pixels for brush size 1..10 on a preview whose
// longer side is longSide: floor(R[size] x longSide / 1400).
int ghostBrushRadius(int size, int longSide);

class ghostRemovalArea : public QWidget
{
    Q_OBJECT

public:
    explicit ghostRemovalArea(ghostRemovalWorkspace *owner);

    enum tool_t { toolNone = 0, toolBrush = 1, toolBucket = 2 };

    // Full quality: bilinear sampling; else nearest (unless live anti-aliasing).
    void redraw(bool fullQuality);
    void updateBrushCursor();
    // Widget position -> image pixel; false outside the image.
    bool mapToImage(const QPoint &pos, int &x, int &y) const;
    void paintLine(int x1, int y1, uint8_t value);

    void setImages(const pyramid *display, const pyramid *overlayImage);

    double scale = 1.0;
    bool sizeChanged = true;
    int centerX = 0, centerY = 0;
    const pyramid *image = nullptr;
    const pyramid *overlay = nullptr;
    uint32_t background = 0;   // checker A, checker B, plain (bytes 0, 1, 2)
    bool hasImage = false;
    int offsetX = 0, offsetY = 0;
    bool liveAntiAliasing = false;
    processingProject *project = nullptr;
    int tool = toolBrush;
    uint8_t paintValue = 255;
    int brushRadius = 10;
    bool alwaysShowOverlay = true;
    bool cursorInside = false;
    int lastImageX = 0, lastImageY = 0;
    bool overImage = false;
    QCursor bucketCursor, brushCursor, crossCursor;

    // The rendered picture (tests and the benchmark read it).
    const QImage &renderedImage() const { return render; }

signals:
    void offsetsChanged(int ox, int oy);
    void wheelChanged(int direction, QPoint pos, int orientation);
    void clicked();
    void painted();
    void paintingFinished();
    void mouseMoved(int imgX, int imgY, bool inImg);
    void dblClick(int x, int y);
    void maskChanged(int x, int y, bool inImg);

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // The picture for the view's size; false (said once, the earlier picture
    // kept) without memory for it.
    bool rebuildBuffers();
    // Counts a shortage of the view's picture or frame at where and says
    // "Not enough memory!" once, until a frame is shown again.
    void frameMemoryShort(const char *where);
    uint8_t strokeValue(Qt::KeyboardModifiers modifiers) const;
    uint8_t *maskData() const;
    double ratio() const;

    ghostRemovalWorkspace *workspace;
    // The stroke's last point; it may lie outside the picture (left of it
    // too: its column is then negative), so whether there is one is kept
    // apart.
    int prevX = 0, prevY = 0;
    bool hasPrev = false;
    QImage render;      // 32-bit RGB, widget size x device pixel ratio
    QPixmap pixmap;
    bool frameShortageReported = false;
    bool panning = false, painting = false;
    int panStartX = 0, panStartY = 0, panOffsetX = 0, panOffsetY = 0;
    int bufferWidth = 0, bufferHeight = 0;
    QSize builtFor;
};

class ghostRemovalWorkspace : public scrolledWorkspace
{
    Q_OBJECT

public:
    explicit ghostRemovalWorkspace(QWidget *parent = nullptr);

    void setProject(processingProject *p);
    void setZoomWidget(zoomWidget *z) { zoom = z; }
    void updateScrollRanges() { updateRanges(); }
    void clearImage();
    // Largest zoom (percent) that shows the whole image; 100 without one.
    double fitScale() const;

    ghostRemovalArea *area = nullptr;
    using scrolledWorkspace::hBar;
    using scrolledWorkspace::vBar;
    using scrolledWorkspace::backgroundButton;
    spinner *busy = nullptr;

signals:
    void wheelChanged(int direction, QPoint pos, int orientation);
    void clicked();
    void painted();
    void paintingFinished();
    void mouseMoved(int imgX, int imgY, bool inImg);
    void maskChanged(int x, int y, bool inImg);

public slots:
    void setScale(double s);
    void toggleBackgroundColor();
    void scrollChanged(int value);
    void setScrollBars(int ox, int oy);
    void redrawOnTimer();
    void paintingFinishedSlot();
    void wheelScroll(int dir, QPoint pos, int orientation);
    void zoomInOut(int x, int y);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

    QSize imageSize() const override;
    QPointF viewCentre() const override { return QPointF(area->centerX, area->centerY); }
    double viewScale() const override { return area->scale; }
    void setViewScale(double s) override { area->scale = s; }
    void setViewOffsets(int x, int y) override;
    bool rebuildPending() const override { return area->sizeChanged; }
    bool liveAntiAliasing() const override { return area->liveAntiAliasing; }
    void renderQuick() override;
    QPoint zoomPoint() const override { return QPoint(area->lastImageX, area->lastImageY); }
    void applyBackgroundColor(uint32_t c) override { area->background = c; }

private:
    processingProject *project = nullptr;
    zoomWidget *zoom = nullptr;
};

#endif // GHOSTREMOVALWORKSPACE_H
