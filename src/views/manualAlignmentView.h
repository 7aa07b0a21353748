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
#include "views/scrolledCanvas.h"

#include <QCursor>
#include <QImage>
#include <QPointF>
#include <QWidget>
#include <cstdint>
#include <vector>

class manualAlignmentWorkspace;
class processingProject;
class pyramid;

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

class manualAlignmentArea : public scrolledCanvas
{
    Q_OBJECT
    friend class manualAlignmentWorkspace;

public:
    manualAlignmentArea(processingProject *project, manualAlignmentWorkspace *owner, int kind);

    void setPins(const QPointF pins[4]);
    const QPointF *pinList() const { return pins; }
    void redraw(bool fast, bool render);

    alignViewImage_t firstImage;
    alignViewImage_t secondImage;
    bool interactive = false;
    int selectedPin = -1;
    const uint32_t *tables[6] = {};
    int method = ALIGN_METHOD_PERSPECTIVE;
    alignTransform_t transforms[16];
    alignCrop_t crop;
    bool autoContrastCaption = false;
    using scrolledCanvas::liveAntiAliasing;
    int previewMode = 1;
    int pinCount = 4;
    QColor pinColours[4];
    int hoveredPin = -1;
    int keyboardPin = -1;
    int draggedPin = -1;

signals:
    void pinMoved(int n, QPointF pos);

protected:
    QSize pictureSize() const override;
    bool pictureShown() const override { return interactive; }
    void render(bool quick) override { redraw(quick, true); }
    // A selected pin holds the view on itself: the scroll offsets do not count.
    QPoint scrollOffsets() const override;
    bool makeBuffers() override;

    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    // Ends a pan or a pin drag (the release, or a move without the button).
    void endDrags();
    void keyPressEvent(QKeyEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int pinAt(QPoint p) const;
    void paintOverlays();
    void endKeyboardMode();
    void clampPin(QPointF &p) const;

    processingProject *project = nullptr;
    int kind = 0;
    double uiScale = 1.0;
    QImage overlayImage;
    QPointF pins[4];
    QCursor solidCross;
    QCursor outlinedCross;
    QImage keyboardHint;
};

class manualAlignmentWorkspace : public canvasWorkspace
{
    Q_OBJECT

public:
    manualAlignmentWorkspace(processingProject *project, int kind, QWidget *parent = nullptr);

    manualAlignmentArea *area = nullptr;
    manualAlignmentArea *canvas() const { return area; }
    using canvasWorkspace::zoom; // set by the dialog

    void setImage(const pyramid &p);
    void setImages(const pyramid &first, const pyramid &second);
    void clearImage();
    void selectPin(int n);
    void refreshView();
    int kind() const { return viewKind; }

signals:
    void scrollBarsSet(int ox, int oy);
    void pinMoved(int n, QPointF pos);

public slots:
    // The linked view scrolled to (ox, oy): follow without telling it back.
    void setScrollBarsNoEmit(int ox, int oy) { setScrollBars(ox, oy, false); }

protected:
    void dragTo(int ox, int oy) override { setScrollBars(ox, oy, true); }
    void wheelTurned(int dir, int orientation) override;
    void doubleClicked(int x, int y) override;

private:
    void setScrollBars(int ox, int oy, bool emitSignal);
    void takeOffsetsFromBars();

    processingProject *project = nullptr;
    int viewKind = 0;
    bool suppressScrollSignal = false;
};

#endif // MANUALALIGNMENTVIEW_H
