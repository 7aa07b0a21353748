#ifndef SELECTIVECURVETOOL_H
#define SELECTIVECURVETOOL_H

// The selective-curve editor: raises or lowers saturation along one axis,
// hue (kind 0, a closed axis whose ends meet) or brightness (kind 1, open
// ends), with knee points, each a bell whose width (sigma, 0.1..2.0) is set
// with the slider under the canvas. Left click adds a knee, right click
// removes one, drag moves it; "+" and "-" select the next and previous knee,
// the arrow keys nudge the selected one. changed(reason) reports:
//   0 knee added, 1 knee removed, 2 knee moved (release after a drag that
//   moved it, arrow key released), 3 width of the chosen knee changed by the
//   slider, 4 curve reset. Only a change is reported: a click that merely
//   picks a knee, a slider released on the width it had (or with no knee
//   chosen) and a reset of an empty curve report nothing.
// The canvas never holds a knee list the curve maths refuses (more than
// CURVE_MAX_KNEES knees, positions or levels outside 0..1).

#include "panels/panelSupport.h"
#include "project/curveMaths.h"
#include "project/rgbDouble.h"

#include <QCursor>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QWidget>
#include <vector>

class QLabel;
class QPushButton;
class myQSlider;

class selectiveCurveToolArea : public sampleMarkingArea
{
    Q_OBJECT

public:
    static constexpr int MAX_KNEES_BY_MOUSE = CURVE_MAX_KNEES - 1;

    explicit selectiveCurveToolArea(int kind, QWidget *parent = nullptr);
    ~selectiveCurveToolArea() override;

    // Accepts at most CURVE_MAX_KNEES knees with x and y in 0..1 and a finite
    // sigma; otherwise changes nothing and returns false. The modified flag
    // is left alone. An accepted list drops a key move not reported yet (the
    // knees set from outside, by an undo, a preset or another layer, replace
    // it: the key's release reports nothing).
    bool setKneePoints(const QList<selKneePoints_t> &knees);
    const QList<selKneePoints_t> &kneePoints() const { return knees; }
    // Reports a key move whose key is still held (the history entry its
    // release would make), now.
    void finishKeyMove();

    // Sorts the knees (indices follow) and fills the canvas table.
    void rebuildImages(bool realloc);
    void updateImage();
    // The table of the knees for n entries (values -1..1, 0 = no change);
    // the hue canvas wraps around, the brightness canvas does not. Panels
    // call it with n = 65536 and invert set.
    bool selectiveCurveToTable(double *table, int n, bool invert) const;


    int kind() const { return curveKind; }
    double currentSigma() const { return sigma; }
    void setCurrentSigma(double s) { sigma = s; }
    bool isModified() const { return modified; }
    void setModified(bool m) { modified = m; }
    int hoveredIndex() const { return hovered; }
    int draggedIndex() const { return dragged; }
    int selectedIndex() const { return selected; }
    // Selects knee i (-1 for none) without any signal.
    void setSelectedIndex(int i);
    // Gives knee i (if any) the width s.
    void setKneeSigma(int i, double s);
    // Resets hover and drag (the list was replaced from outside).
    void clearPointer() { hovered = dragged = -1; }
    const std::vector<double> &curveTable() const { return table; }
    // Where knee i is drawn, in logical widget pixels.
    QPoint kneePosition(int i) const;
    // Where the sample marker is centred; false when none is drawn.
    bool sampleMarkerPosition(QPointF *at) const;

    // Hue in degrees (0..360) of a colour, 0 for greys.
    static double hueOf(double r, double g, double b);

signals:
    void curveChanged();
    void curveChangedLive();
    void selectedKneePointChanged(int newIdx, selKneePoints_t k);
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
    int kneeAt(const QPoint &pos) const;
    void drawBackground();
    void redraw();

    bool needsSetup = true;
    bool changeAtPress = false;
    bool removedAtPress = false;
    // The knees as the mouse press found them, and whether a drag since
    // moved one: the release reports a move only when they differ.
    QList<selKneePoints_t> kneesAtPress;
    bool pressSeen = false;
    bool draggedSincePress = false;
    // An arrow key moved the selected knee since its last release: the
    // release makes the history entry (a key at an edge moves nothing).
    bool keyMoved = false;
    int curveKind = 0;
    QImage image;
    QPixmap pixmap;
    std::vector<double> table;
    double sigma = 1.0;
    int imgW = 0, imgH = 0;
    int areaW = 0, areaH = 0;
    QList<selKneePoints_t> knees;
    int hovered = -1;
    int dragged = -1;
    int selected = -1;
    bool modified = false;
    QCursor crossCursor;
};

class selectiveCurveTool : public QWidget
{
    Q_OBJECT

public:
    explicit selectiveCurveTool(int kind, QWidget *parent = nullptr);

    // Hands the list to the canvas; when accepted the canvas is recomputed
    // and redrawn. In every case hover and drag end and the first knee is
    // selected (its sigma becomes the current one; none and 1.0 for an empty
    // list), and the slider shows that sigma without reporting a change.
    // Returns whether the list was accepted.
    bool setKneePoints(const QList<selKneePoints_t> &knees);
    // Reports the move of a knee whose arrow key is still held.
    void finishKeyMove();

    selectiveCurveToolArea *canvas() const { return area; }
    myQSlider *sigmaSlider() const { return slider; }
    QLabel *captionLabel() const { return caption; }
    QPushButton *resetButton() const { return resetBtn; }
    int kind() const { return curveKind; }

signals:
    void curveChanged();
    void curveChangedLive();
    void changed(int reason);

public slots:
    void setSampleValue(bool inImg, rgbDouble_t v);
    void resetCurve(bool silent);
    void resetCurve() { resetCurve(false); }
    void changeCurrentSigma(int v);
    void changeCurrentSigmaOnSlider(int, selKneePoints_t k);
    void sigmaSliderPressed();
    void sigmaSliderReleased();
    void curveChangedSlot();
    void curveChangedLiveSlot();

private:
    int curveKind = 0;
    QString hueCaption;
    QString brightnessCaption;
    QLabel *caption = nullptr;
    myQSlider *slider = nullptr;
    selectiveCurveToolArea *area = nullptr;
    QPushButton *resetBtn = nullptr;
    bool stepPending = false;
    // The knee chosen when the slider was pressed and its width then (-1:
    // none): the release reports only a width that changed.
    bool sliderPressSeen = false;
    int kneeAtSliderPress = -1;
    double sigmaAtSliderPress = 0.0;
};

#endif // SELECTIVECURVETOOL_H
