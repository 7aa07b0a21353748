#ifndef KEYSTEPRUN_H
#define KEYSTEPRUN_H

// A run of key or wheel steps on one control, which makes one history entry
// however many steps it has. The first step starts it; it ends after a pause
// with no step, when a key that is no step of the control is pressed or the
// mouse is pressed anywhere in the program, or by end().

#include <QObject>
#include <QTimer>

class QKeyEvent;

class keyStepRun : public QObject
{
    Q_OBJECT

public:
    using stepKey_t = bool (*)(const QKeyEvent *event);

    // isStepKey names the keys with which the control steps its value.
    keyStepRun(int pauseMs, stepKey_t isStepKey, QObject *parent = nullptr);
    ~keyStepRun() override;

    // A step: starts a run when none is going on, or continues it; either
    // way the pause starts again. Returns whether a run was going on.
    bool step();
    void end();
    bool active() const { return running; }

signals:
    void ended();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    stepKey_t isStepKey;
    bool running = false;
    QTimer pause;
};

#endif // KEYSTEPRUN_H
