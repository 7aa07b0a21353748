#ifndef SLIDER_H
#define SLIDER_H

// The labelled slider of every numeric setting: an optional name label, a
// horizontal myQSlider, the value as a label (or, in edit mode, a clickable
// label that turns into a spin box) and an optional default button.
//
// The integer slider works in units of 1/m of the value (m = 10^decimals).
// Positions and values are converted by rounding to the nearest step in both
// directions, so negative values are reached exactly (-2.00 stays -2.00).
//
// Two change channels: valueChangedLive() for every position while dragging
// (cheap previews) and valueChanged(bool) when the user lets go, types a value
// or restores the default (history and full processing). Only a change is
// reported: a click that leaves the value where it was reports nothing.
//
// Keyboard and wheel steps are settled changes too, on the bar and in the
// value box alike: each step is reported at once (and not as a live change),
// so that the settings and the picture never lag behind the value shown. The steps of one run (keys pressed without a pause, nothing else
// done in between) make one entry: every step after the first is reported
// with def = true, which asks the receiver to replace the entry of the step
// before. A pause, the focus leaving the slider, a click anywhere, another
// key or endKeyRun() ends the run.

#include <QDoubleSpinBox>
#include <QSlider>
#include <QTimer>
#include <QWidget>

class keyStepRun;
class QLabel;
class QPushButton;
class clickableLabel;

// Value <-> integer position conversion of the slider.
namespace sliderMapping {
// m = 10^decimals.
int multiplierFor(int decimals);
// Position of value v: round(m * v), limited to the int range.
int positionOf(double v, int m);
// Value of position p: the nearest multiple of step to p / m (halves away
// from zero); p / m when step is not positive.
double valueOf(int p, int m, double step);
} // namespace sliderMapping

// A spin box that takes a number typed beyond its range as the nearest end
// of the range. A plain QDoubleSpinBox refuses the keystroke that leaves the
// range, so typing 10 into a box whose top is 4 entered 1, and a number
// below the bottom fell back to the value before.
class clampingSpinBox : public QDoubleSpinBox
{
public:
    using QDoubleSpinBox::QDoubleSpinBox;

    QValidator::State validate(QString &text, int &pos) const override;
    void fixup(QString &input) const override;

private:
    // The number text holds (prefix, suffix and group separators aside).
    bool typedNumber(const QString &text, double &v) const;
};

class myQSlider : public QSlider
{
    Q_OBJECT

public:
    myQSlider();

    // Outer width of the handle the style sheet draws: 2 + trunc(19 * s).
    int handleLength() const { return handleLen; }
    // True while a key or the wheel moves the value (the move is then a
    // settled change, not a live one).
    bool steppingByKeyOrWheel() const { return stepping; }
    // Forgets the pending report of the settled position a drag leaves
    // (the value was set otherwise since).
    void dropSettledEcho() { moveTimer.stop(); }

signals:
    void defaultRequest();
    void defaultRequestDblClick();
    void sliderMoved();
    // A left or right press begins (before any jump).
    void pressStarted();
    // A key or the wheel changed the value.
    void steppedByKeyOrWheel();
    void focusLost();

private slots:
    void startTimer();
    void stopTimer();
    void timerTimeout();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QTimer moveTimer;
    double scale = 1.0;
    int handleLen = 21;
    bool stepping = false;
};

class slider : public QWidget
{
    Q_OBJECT

public:
    enum flag_t { DefaultButton = 2, EditMode = 4, NoValueLabel = 8 };

    // labelWidth: fixed width of the name label (0 or less: free);
    // property: dynamic property set to true on the slider ("Hue", "Tint",
    // "Temperature" paint a colour ramp), empty for none.
    slider(const QString &name, int flags, int labelWidth, int decimals, const QString &property, double minimum,
           double maximum, double defaultValue, double step);
    // The same with a parent instead of a label width (free label width).
    slider(const QString &name, int flags, QWidget *parent, int decimals, const QString &property, double minimum,
           double maximum, double defaultValue, double step);
    ~slider() override;

    // The current value (the spin box's value).
    double value() const;
    double defaultValue() const { return defValue; }
    // Replaces the stored default (the shown value is left alone).
    void setDefaultValue(double d) { defValue = d; }
    int decimals() const { return decimalCount; }
    myQSlider *sliderWidget() const { return qslider; }
    QDoubleSpinBox *spinBox() const { return spin; }
    // The value as shown: "%L1" in fixed notation with the slider's decimals.
    QString valueText(double v) const;

    // Sets the value from program code: both controls with their signals
    // blocked, then valueChanged(false) (never valueChangedLive()).
    void setValue(double d);

    // Ends the current run of key or wheel steps: the next step makes an
    // entry of its own. Nothing is reported (every step already was).
    void endKeyRun();
    bool keyRunActive() const;
    // The pause after the last key or wheel step that ends a run.
    static constexpr int KEY_RUN_PAUSE_MS = 1000;

    // Confirms the value typed into the focused value box as Return does
    // (reported when it changed, the box closed), for a command about to
    // change what the sliders edit: the value lands where it was typed.
    // Nothing when no slider's value box has the focus.
    static void confirmFocusedTypedValue();

    // Replaces the range from program code (signals blocked, no valueChanged);
    // the value is kept inside it.
    void setRange(double minimum, double maximum);
    double minimum() const;
    double maximum() const;

signals:
    void valueChanged(bool def = false);
    void valueChangedLive();

public slots:
    // Returns to the stored default; def is passed on in valueChanged.
    void setDefault(bool remLastFromHistory = false);

private slots:
    void updateSpinBoxValue(int v);
    void updateSliderPosition(double d);
    void setDefaultDblClick();
    void enterEditMode();
    void exitEditMode();
    void exitEditModeWithEmit();

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showValueText(double v);
    void leaveEditMode();
    // Reports the value as a settled change; replaceLast asks the receiver
    // to replace the entry the previous report of this slider made.
    void reportChange(bool replaceLast);
    void keyOrWheelStep();
    void releaseReport();

    int m = 1;
    int decimalCount = 0;
    double step = 1.0;
    int flags = 0;
    double defValue = 0.0;
    double startValue = 0.0;
    // The value last reported (or set from program code): a press, release
    // or default that ends on it reports nothing.
    double reportedValue = 0.0;
    // Whether the press and release just before reported a change: the
    // default of a double-click then replaces that entry.
    bool reportedSincePress = false;
    // valueChangedLive() showed a value since the last report.
    bool liveSinceReport = false;
    // The value box is stepping (the step is reported once it is done).
    bool boxStepping = false;
    // A run of key or wheel steps (see the class comment) and its pause.
    keyStepRun *keyRun = nullptr;
    // Which report was this slider's last: every slider counts its reports
    // on one counter, so a run merges only while no other slider reported.
    quint64 lastReport = 0;
    QLabel *nameLabel = nullptr;
    myQSlider *qslider = nullptr;
    QDoubleSpinBox *spin = nullptr;
    clickableLabel *clickLabel = nullptr;
    QLabel *valueLabel = nullptr;
    QPushButton *defaultButton = nullptr;
};

#endif // SLIDER_H
