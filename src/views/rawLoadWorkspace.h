#ifndef RAWLOADWORKSPACE_H
#define RAWLOADWORKSPACE_H

// The RAW preview view of the "Load RAW image" dialog: rawLoadWorkspace (two
// scroll bars, a background toggle, zoom and scroll state) around
// rawLoadArea, the canvas that renders the visible part of the decoded 8-bit
// preview, pans by dragging, zooms with the wheel and by double click, and in
// eyedropper mode takes the white-balance sample point.
//
// Coordinates: logical widget pixels (events), device pixels (logical x the
// settings' device pixel ratio; buffers and scroll values) and preview image
// pixels (sample point).

#include "views/scrolledCanvas.h"

#include <QCursor>
#include <QPoint>
#include <QWidget>
#include <cstdint>
#include <vector>

class pyramid;
class rawLoadWorkspace;
class spinner;

// What the canvas keeps of the preview pyramid (the buffers stay the
// dialog's).
struct rawPreviewDescriptor_t {
    struct level_t {
        bool present = false;
        int32_t width = 0;
        int32_t height = 0;
        const void *data = nullptr;
    };
    level_t levels[16];
    int32_t levelCount = 0;
    int32_t bytesPerSample = 1;
};

// One render stripe.
struct _drawThreadParams_t {
    uint32_t *rows = nullptr; // W x H pixels
    int32_t W = 0, H = 0;
    int32_t rowStart = 0, rowEnd = 0;
    const rawPreviewDescriptor_t *image = nullptr;
    double s = 1.0;
    int32_t cx = 0, cy = 0;
    int32_t offsetX = 0, offsetY = 0;
    uint8_t background[3] = {};
    bool hasImage = false;
    bool bilinear = false;
    int32_t checkerShift = 4;
};

// Renders rows [rowStart, rowEnd) of one stripe.
void rawPreviewDrawRows(const _drawThreadParams_t &p);

class rawLoadArea : public scrolledCanvas
{
    Q_OBJECT
    friend class rawLoadWorkspace;

public:
    explicit rawLoadArea(rawLoadWorkspace *owner);

    void renderView(bool interactive = false);

    // White-balance sample point in preview pixels, (-1, -1) when none.
    QPoint samplePoint() const { return QPoint(sampleX, sampleY); }
    int sampleSize() const { return sampleBoxSize; }
    bool eyedropperEnabled() const { return eyedropper; }
    bool hasImage() const { return imagePresent; }
    void setHasImage(bool on) { imagePresent = on; }
    // Whether the sample square is drawn (set after a preview, cleared on a
    // white-balance change).
    void setMarkerVisible(bool on) { markerShown = on; }
    bool markerVisible() const { return markerShown; }
    // Set while a preview decode runs (no new preview may start).
    bool busy = false;
    // Set when the user zoomed (a new preview then keeps the zoom).
    bool userZoomed = false;

signals:
    void sampleTaken();

public slots:
    void enableEyedropper(bool en) { eyedropper = en; }

protected:
    QSize pictureSize() const override;
    bool pictureShown() const override { return imagePresent; }
    void render(bool quick) override { renderView(quick); }

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void drawSampleSquare();

    rawPreviewDescriptor_t image;
    bool imagePresent = false;
    int sampleX = -1, sampleY = -1;
    int sampleBoxSize = 40;
    bool markerShown = false;
    QCursor eyedropperCursor;
    bool eyedropper = false;
};

class rawLoadWorkspace : public canvasWorkspace
{
    Q_OBJECT

public:
    explicit rawLoadWorkspace(QWidget *parent = nullptr);

    rawLoadArea *canvas() const { return area; }
    // "Performance/LiveAntiAliasing" after the program options changed.
    void setLiveAntiAliasing(bool on) { area->liveAntiAliasing = on; }
    spinner *busyIndicator() const { return spin; }

    // Shows a decoded preview (8-bit RGB pyramid).
    void setImage(const pyramid &preview);
    // Shows no image and forgets the sample point.
    void refreshView();
    // Shows / hides the busy indicator centred in the viewport.
    void showSpinner(bool on);

signals:
    void sampleTaken();

public slots:
    void enableEyedropper(bool en);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void doubleClicked(int x, int y) override;

private:
    rawLoadArea *area = nullptr;
    spinner *spin = nullptr;
};

// The eight background colours of the image views.
extern const uint32_t RAW_VIEW_BACKGROUNDS[8];

#endif // RAWLOADWORKSPACE_H
