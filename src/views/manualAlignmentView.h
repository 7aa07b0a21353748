#ifndef MANUALALIGNMENTVIEW_H
#define MANUALALIGNMENTVIEW_H

// The three views of the manual alignment dialog: manualAlignmentWorkspace
// (scroll bars, background toggle, 200 ms smooth-redraw timer) around
// manualAlignmentArea, which renders the visible part of a photo pyramid in
// row bands on the task runner and draws the pins over it. Kind 0 shows the
// base photo, kind 1 the photo to align (both with draggable pins), kind 2
// the preview: the base photo blended with the photo to align resampled
// through the pins' transform, outside the crop tinted red.
//
// Coordinates: logical widget pixels (events), device pixels (logical x the
// settings' device pixel ratio; buffers, scroll values) and image pixels of
// pyramid level 0 (pins).

#include "hdr/transformFitting.h"
#include "views/scrolledWorkspace.h"

#include <QCursor>
#include <QImage>
#include <QPixmap>
#include <QPointF>
#include <QWidget>
#include <cstdint>
#include <vector>

class manualAlignmentWorkspace;
class processingProject;
class pyramid;
class zoomWidget;

// What a view keeps of a pyramid (the buffers stay the dialog's).
struct alignViewImage_t {
    struct level_t {
        bool valid = false;
        int32_t width = 0;
        int32_t height = 0;
        const void *data = nullptr;
    };
    level_t levels[16];
    int32_t levelCount = 0;
    int32_t bytesPerSample = 2;
    int32_t channels = 3;
    bool empty() const { return levelCount == 0 || !levels[0].data; }
};
alignViewImage_t alignViewImageOf(const pyramid &p);

// One row band of a rendering.
struct alignDrawParams_t {
    const alignViewImage_t *first = nullptr;
    const alignViewImage_t *second = nullptr;
    int firstRow = 0;
    int endRow = 0;
    bool interactive = false;
    uint32_t *pixels = nullptr;
    int W = 0, H = 0;
    int centreX = 0, centreY = 0;
    int scrollX = 0, scrollY = 0;
    double scale = 1.0;
    uint8_t grey0 = 0, grey1 = 0, grey2 = 0;
    bool smooth = false;
    bool bigCells = false;
    const uint32_t *tables[3] = {};      // the shown photo's (base for kinds 0 and 2)
    const uint32_t *alignTables[3] = {}; // kind 2: the photo to align's
    int kind = 0;
    int previewMode = 0;
    int method = ALIGN_METHOD_PERSPECTIVE;
    alignCrop_t crop;
    const alignTransform_t *transforms = nullptr; // 16 levels
};

// Renders rows [firstRow, endRow) of a band into p.pixels (0xffRRGGBB).
void alignViewDrawRows(const alignDrawParams_t &p);

class manualAlignmentArea : public QWidget
{
    Q_OBJECT
    friend class manualAlignmentWorkspace;

public:
    manualAlignmentArea(processingProject *project, manualAlignmentWorkspace *owner, int kind);

    void setPins(const QPointF pins[4]);
    const QPointF *pinList() const { return pins; }
    void redraw(bool fast, bool render);

    bool widgetToImage(QPoint p, int &x, int &y) const;
    QPointF widgetToImageF(QPointF p) const;
    QPoint imageToWidget(int x, int y) const;
    QPointF imageToWidgetF(QPointF p) const;

    double scale = 1.0;
    QPointF viewCentre;
    alignViewImage_t firstImage;
    alignViewImage_t secondImage;
    uint8_t grey0 = 0, grey1 = 0, grey2 = 0;
    bool interactive = false;
    int offsetX = 0, offsetY = 0;
    int selectedPin = -1;
    const uint32_t *tables[6] = {};
    int method = ALIGN_METHOD_PERSPECTIVE;
    alignTransform_t transforms[16];
    alignCrop_t crop;
    bool autoContrastCaption = false;
    bool liveAntiAliasing = false;
    int previewMode = 1;
    int pinCount = 4;
    QColor pinColours[4];
    int hoveredPin = -1;
    int keyboardPin = -1;
    int draggedPin = -1;
    bool needsRebuild = true;

    // The image shown (what the last paint drew); for tests.
    const QImage &renderedImage() const { return renderImage; }

signals:
    void offsetsChanged(int ox, int oy);
    void wheelChanged(int direction, QPoint pos, int orientation);
    void clicked();
    void pinMoved(int n, QPointF pos);
    void dblClick(int x, int y);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    double originX() const;
    double originY() const;
    int pinAt(QPoint p) const;
    void paintOverlays();
    void endKeyboardMode();
    void clampPin(QPointF &p) const;

    processingProject *project = nullptr;
    manualAlignmentWorkspace *workspace = nullptr;
    int kind = 0;
    double uiScale = 1.0;
    QImage renderImage;
    QImage overlayImage;
    QPixmap shown;
    std::vector<uint32_t> pixels;
    QPointF pins[4];
    QPoint pressPoint;
    int pressOffsetX = 0, pressOffsetY = 0;
    bool panning = false;
    bool mouseInside = false;
    int mouseX = 0, mouseY = 0;
    QCursor solidCross;
    QCursor outlinedCross;
    QImage keyboardHint;
    int bufferW = 0, bufferH = 0;
    QSize bufferWidgetSize;
};

class manualAlignmentWorkspace : public scrolledWorkspace
{
    Q_OBJECT

public:
    manualAlignmentWorkspace(processingProject *project, int kind, QWidget *parent = nullptr);

    manualAlignmentArea *area = nullptr;
    using scrolledWorkspace::hBar;
    using scrolledWorkspace::vBar;
    using scrolledWorkspace::backgroundButton;
    zoomWidget *zoom = nullptr; // set by the dialog

    void setImage(const pyramid &p);
    void setImages(const pyramid &first, const pyramid &second);
    void clearImage();
    void selectPin(int n);
    double fitScale() const;
    void updateScrollRanges() { updateRanges(); }
    void refreshView();
    int kind() const { return viewKind; }

signals:
    void wheelChanged(int direction, QPoint pos, int orientation);
    void clicked();
    void scrollBarsSet(int ox, int oy);
    void pinMoved(int n, QPointF pos);

public slots:
    void setScale(double s);
    void setScrollBarsNoEmit(int ox, int oy);
    void toggleBackgroundColor();
    void scrollChanged(int value);
    void redrawOnTimer();
    void setScrollBars(int ox, int oy, bool emitSignal);
    void setScrollBars(int ox, int oy);
    void wheelScroll(int dir, QPoint, int orientation);
    void zoomInOut(int x, int y);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

    QSize imageSize() const override;
    QPointF viewCentre() const override { return area->viewCentre; }
    double viewScale() const override { return area->scale; }
    void setViewScale(double s) override { area->scale = s; }
    void setViewOffsets(int x, int y) override;
    bool rebuildPending() const override { return area->needsRebuild; }
    bool liveAntiAliasing() const override { return area->liveAntiAliasing; }
    void renderQuick() override { area->redraw(true, true); }
    QPoint zoomPoint() const override { return QPoint(area->mouseX, area->mouseY); }
    // A selected pin holds the view on itself.
    bool zoomAtPointAllowed() const override { return area->selectedPin < 0; }
    void applyBackgroundColor(uint32_t c) override;

private:
    void takeOffsetsFromBars();

    processingProject *project = nullptr;
    int viewKind = 0;
    bool suppressScrollSignal = false;
};

#endif // MANUALALIGNMENTVIEW_H
