#ifndef WAITFOR_H
#define WAITFOR_H

// Waiting in a test for something the event loop brings about, without
// sleeping: events are handled until the condition holds.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

// Processes events (no sleeping) until cond holds or msecs (two minutes)
// passed; returns whether it holds.
template <typename F> bool waitFor(F cond, qint64 msecs = 120000)
{
    QElapsedTimer timer;
    timer.start();
    while (!cond() && timer.elapsed() < msecs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    QCoreApplication::processEvents();
    return cond();
}

#endif // WAITFOR_H
