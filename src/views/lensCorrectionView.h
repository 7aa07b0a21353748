#ifndef LENSCORRECTIONVIEW_H
#define LENSCORRECTIONVIEW_H

// The preview of the lens-correction dialog: lensCorrectionWorkspace (two
// scroll bars, a background toggle, zoom and scroll state) around
// lensCorrectionArea, the canvas that shows one photo with the dialog's
// distortion and TCA correction applied live, tints what the automatic crop
// cuts away, marks the distortion centre, pans by dragging, zooms with the
// wheel and by double click, and takes a new centre from a right double
// click.
//
// Coordinates: logical widget pixels (events), device pixels (logical x the
// settings' device pixel ratio; buffers and scroll values) and image pixels
// (the photo at full size).

#include "hdr/lensCorrection.h"
#include "views/scrolledCanvas.h"

#include <QWidget>
#include <cstdint>
#include <vector>

class pyramid;
class processingProject;
class lensCorrectionWorkspace;

// What the canvas shows: the photo's 16-bit RGB levels (the buffers stay
// the dialog's).
struct lensPreviewImage_t {
    struct level_t {
        int32_t width = 0;
        int32_t height = 0;
        const uint16_t *data = nullptr;
    };
    level_t levels[16];
    int32_t levelCount = 0;
};

// The correction the canvas applies.
struct lensPreviewCorrection_t {
    lensCalibData calib;      // with the crop factor as its ratio
    double centreX = 0.5;     // fractions of the width and height
    double centreY = 0.5;
    double gamma = 1.0;
    bool cropOn = false;
    lensCropRect_t crop;      // image pixels, inclusive; the whole image when not set
};

// One render band.
struct _lensDrawThreadParams_t {
    uint32_t *rows = nullptr; // W x H canvas pixels
    int32_t W = 0, H = 0;
    int32_t rowStart = 0, rowEnd = 0;
    const lensPreviewImage_t *image = nullptr;
    double s = 1.0;
    int32_t cx = 0, cy = 0;           // image point at the canvas centre
    int32_t offsetX = 0, offsetY = 0;
    uint8_t background[3] = {};
    bool hasImage = false;
    bool bilinear = false;
    int32_t checkerShift = 4;
    const lensPreviewCorrection_t *correction = nullptr;
    double radiusFactor = 0;
    const uint8_t *gammaTable = nullptr; // 256 entries
    // The photo's pixels of each row go through its display transform when
    // colour management is on, so the preview shows the main view's colours
    // (null: no transform; the background stays as the other views draw it).
    const processingProject *displayTransform = nullptr;
};

// The gamma table of the preview: t[i] = int((i / 255)^(1 / gamma) * 255).
std::vector<uint8_t> lensPreviewGammaTable(double gamma);
// Renders rows [rowStart, rowEnd) of one band.
void lensPreviewDrawRows(const _lensDrawThreadParams_t &p);

class lensCorrectionArea : public scrolledCanvas
{
    Q_OBJECT
    friend class lensCorrectionWorkspace;

public:
    explicit lensCorrectionArea(lensCorrectionWorkspace *owner);

    // live: a quick redraw while something moves (nearest samples unless
    // live anti-aliasing is on).
    void redraw(bool live);

    bool hasImage() const { return imageShown; }
    void setImageShown(bool on) { imageShown = on; }
    const lensPreviewCorrection_t &correction() const { return corr; }

signals:
    void LCcenterMoved(int x, int y);

protected:
    QSize pictureSize() const override { return QSize(imageWidth(), imageHeight()); }
    bool pictureShown() const override { return imageShown; }
    void render(bool quick) override { redraw(quick); }

    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void endPan();
    void drawCentreMarker();
    int imageWidth() const { return image.levelCount ? image.levels[0].width : 0; }
    int imageHeight() const { return image.levelCount ? image.levels[0].height : 0; }

    lensPreviewImage_t image;
    lensPreviewCorrection_t corr;
    bool imageShown = false;
    const processingProject *project = nullptr; // for the display colour transform
};

class lensCorrectionWorkspace : public canvasWorkspace
{
    Q_OBJECT

public:
    explicit lensCorrectionWorkspace(QWidget *parent = nullptr);

    lensCorrectionArea *canvas() const { return area; }
    // The project whose display colour transform the preview applies.
    void setProject(const processingProject *p) { area->project = p; }

    // Shows a photo (16-bit RGB pyramid, level 0 full size), centred.
    void setImage(const pyramid &photo);
    // Shows no photo.
    void clearImage();
    // Zoom (percent) that fits the photo into the view, at least 1; 100
    // without photo.
    double fitScale() const override;
    // The correction to show; redraws in full quality.
    void setCorrection(const lensPreviewCorrection_t &correction);
    // The scroll values the view returns to (after a photo is shown).
    void rememberScroll() { barsToPosition(); }

signals:
    void LCcenterMoved(int x, int y);

private:
    lensCorrectionArea *area = nullptr;
};

#endif // LENSCORRECTIONVIEW_H
