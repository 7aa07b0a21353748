#ifndef HISTOGRAMTOOL_H
#define HISTOGRAMTOOL_H

// The levels editor: the current layer's histogram with a black-point and a
// white-point marker to drag, two clip percentages (the share of the darkest
// and brightest pixels to clip), two eyedroppers (sample modes 1 and 2) and a
// padlock that switches automatic clipping on and off. The hosting panel
// converts between points and percentages through the cumulative histogram.
//
// Clip-point invariant, kept by every change of the points:
//   1e-5 <= white <= 1, 0 <= black <= 0.99999, black <= white, and when
//   white - black is below 1e-5, black = white - 1e-5.

#include "panels/panelSupport.h"
#include "project/rgbDouble.h"

#include <QImage>
#include <QPixmap>
#include <QWidget>
#include <vector>

class QDoubleSpinBox;
class QPushButton;
class keyStepRun;

class histogramToolArea : public sampleMarkingArea
{
    Q_OBJECT

public:
    static constexpr double MIN_GAP = 1e-5;

    explicit histogramToolArea(QWidget *parent = nullptr);
    ~histogramToolArea() override;

    // The layer's four histograms (0 master, 1 red, 2 green, 3 blue; length
    // entries each, not owned). Call computeDisplayArrays() and updateImage()
    // afterwards when the picture exists.
    void setHistograms(const quint32 *const counts[4], int length);
    // Resamples the histograms onto the bins, normalises the four channels
    // together (tallest bin 1.0) and builds the cumulative array.
    void computeDisplayArrays();
    void updateImage();
    bool hasImage() const { return !image.isNull(); }
    // How many times the picture was redrawn (each redraw rebuilds the whole
    // picture, so callers that change several things redraw once).
    quint64 imageUpdates() const { return imageUpdateCount; }


    double blackPoint() const { return blackPt; }
    double whitePoint() const { return whitePt; }
    // Sets the black point; the white point is pushed up to it when needed.
    void setBlackPoint(double b);
    // Sets the white point; the black point is pulled down to it when needed.
    void setWhitePoint(double w);

    void setLocked(bool l) { locked = l; }
    bool isLocked() const { return locked; }
    bool logScale() const { return logarithmic == 1; }
    bool colorMode() const { return colorDisplay == 1; }
    int hoveredMarker() const { return hovered; }
    int draggedMarker() const { return dragged; }

    // Geometry in logical pixels: the histogram's height, the gradient bar's
    // and the marker strip's; the strip starts at markerStripTop().
    int histogramHeight() const { return hL; }
    int barHeight() const { return bL; }
    int markerHeight() const { return mL; }
    int markerStripTop() const { return hL + bL + 1; }

    // The canvas is 0.4 times as high as it is wide, but no higher than this
    // (logical pixels, at least the minimum of 100): the window keeps the
    // panels under it in sight on a low screen. No limit at first.
    void setHeightLimit(int pixels);
    int heightLimit() const { return maxHeight; }

    const std::vector<double> &displayArray(int channel) const { return display[channel & 3]; }
    const std::vector<double> &cumulative() const { return cumulativeArray; }

signals:
    void pointsMoved();
    void pointsMovedLive();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setup();
    void enforceInvariant();
    void drawBar();
    void drawHistogram();
    void drawMarkers(QPainter &p) const;
    void drawCumulative(QPainter &p) const;

    bool needsSetup = true;
    int maxHeight = QWIDGETSIZE_MAX;
    double scale = 1.0;
    const quint32 *sources[4] = {};
    int sourceLength = 0;
    std::vector<double> display[4];
    std::vector<double> cumulativeArray;
    int logarithmic = 1;
    int colorDisplay = 1;
    QImage image;
    QPixmap pixmap;
    quint64 imageUpdateCount = 0;
    int binCount = 0;
    int imgH = 0;
    int logW = 0, logH = 0;
    int histDev = 0, barDev = 0, markerDev = 0;
    int hL = 0, bL = 0, mL = 0;
    int hovered = -1;
    int dragged = -1;
    double whitePt = 1.0;
    double blackPt = 0.0;
    bool locked = true;
};

class histogramTool : public QWidget
{
    Q_OBJECT

public:
    explicit histogramTool(QWidget *parent = nullptr);
    ~histogramTool() override;

    // Sets the black point, then the white point, keeping the invariant
    // (black first: the white point is pushed up to it; then white: the
    // black point is pulled down to it); emits pointsChanged() when emitFlag.
    // Without redraw the canvas keeps its picture until the next redraw (a
    // caller that hands new histograms right after, which redraw anyway).
    void setClipPoints(bool emitFlag, double b, double w, bool redraw = true);
    // Tool tips of the spin boxes naming the clip targets (percentages).
    void clipTooltip(double b, double w);
    // The spin boxes' tool tips without targets, as before any picture.
    void clearClipTooltip();
    // Hands the canvas the layer's four histograms (not owned); when the
    // canvas picture exists its display arrays are recomputed and redrawn.
    void setHistograms(const quint32 *const counts[4], int length);
    // Unchecks both eyedroppers without any signal (another sample mode was
    // chosen elsewhere).
    void uncheckSampleButtons();

    histogramToolArea *canvas() const { return area; }
    bool isLocked() const { return locked; }
    double blackPoint() const { return area->blackPoint(); }
    double whitePoint() const { return area->whitePoint(); }
    QDoubleSpinBox *blackClipSpinBox() const { return blackSpin; }
    QDoubleSpinBox *whiteClipSpinBox() const { return whiteSpin; }
    QPushButton *padlockButton() const { return padlock; }
    QPushButton *blackEyedropper() const { return blackPicker; }
    QPushButton *whiteEyedropper() const { return whitePicker; }
    QPushButton *noClipButton() const { return noClipBtn; }
    QPushButton *defaultButton() const { return defaultBtn; }

    // Steps of a clip percentage box by key, wheel or its arrow buttons are
    // reported at once, as a slider's are; the steps of one run (no pause,
    // nothing else done in between) make one history entry. True while
    // clipPercentageChanged() reports a step after the first of a run that
    // already made an entry: its receiver replaces that entry.
    bool stepContinuesRun() const { return continuingStep; }
    bool keyRunActive() const;
    // Ends the run (a pause, the focus leaving the box, a click or another
    // key end it too).
    void endKeyRun();

signals:
    void sampleModeChanged(int mode);
    void pointsChanged();
    void pointsMoved();
    void pointsMovedLive();
    void lockChanged(bool set);
    void lockChangedHistory(bool set);
    void clipPercentageChanged(double b, double w);

public slots:
    void setSampleValue(bool inImg, rgbDouble_t v);
    void lockClicked(bool dontToggle, bool silent);
    void lockClicked(bool dontToggle) { lockClicked(dontToggle, false); }
    void lockClicked() { lockClicked(false, false); }
    void clipPercentageChangeSlot();
    void setNoClipSlot();
    void setDefautSlot();
    void sampleModeChangedSlot();

private:
    void stepStarting();
    void stepEnded();

    histogramToolArea *area = nullptr;
    QPushButton *padlock = nullptr;
    QDoubleSpinBox *blackSpin = nullptr;
    QDoubleSpinBox *whiteSpin = nullptr;
    QPushButton *blackPicker = nullptr;
    QPushButton *whitePicker = nullptr;
    QPushButton *noClipBtn = nullptr;
    QPushButton *defaultBtn = nullptr;
    bool locked = true;
    // A run of steps, whether it has made an entry, whether a step is
    // under way and whether the change being reported continues the run.
    keyStepRun *keyRun = nullptr;
    bool runReported = false;
    bool stepping = false;
    bool continuingStep = false;
};

#endif // HISTOGRAMTOOL_H
