/*
 * Groups steps by means of a single-shot timer and an event filter on the whole application, which
 * is installed only while a run is on. Pause, foreign key, mouse press and outside callers all
 * finish a run through end(), so ended is emitted once per run.
 */
#include "widgets/keyStepRun.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>

keyStepRun::keyStepRun(int pauseMs, stepKey_t isStepKey, QObject *parent) : QObject(parent), isStepKey(isStepKey)
{
    pause.setSingleShot(true);
    pause.setInterval(pauseMs);
    connect(&pause, &QTimer::timeout, this, &keyStepRun::end);
}

// Destruction during a run removes the filter but does not emit ended.
keyStepRun::~keyStepRun()
{
    if (running)
        qApp->removeEventFilter(this);
}

bool keyStepRun::step()
{
    const bool going = running;
    if (!running) {
        running = true;
        // Whatever else the user does ends the run: its entry is complete.
        qApp->installEventFilter(this);
    }
    pause.start();
    return going;
}

void keyStepRun::end()
{
    if (!running)
        return;
    // Cleared before the signal, so a receiver may call step() to start a new run.
    running = false;
    pause.stop();
    qApp->removeEventFilter(this);
    emit ended();
}

bool keyStepRun::eventFilter(QObject *watched, QEvent *event)
{
    if (running) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
            end();
            break;
        case QEvent::KeyPress:
        // ShortcutOverride comes before a shortcut is carried out, so the run is already closed
        // when, say, an undo shortcut acts. The event itself is passed on.
        case QEvent::ShortcutOverride:
            if (!isStepKey(static_cast<QKeyEvent *>(event)))
                end();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
