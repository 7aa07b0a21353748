#ifndef QTTESTHELPERS_H
#define QTTESTHELPERS_H

// Helpers of the widget and panel tests: readable gtest output for Qt
// strings, and a way to act on the modal dialog an exec() opens.

#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>

class QWidget;

// Readable gtest output for Qt strings.
void PrintTo(const QString &s, std::ostream *os);
void PrintTo(const QStringList &l, std::ostream *os);

// Runs action on the active modal widget as soon as the event loop of a
// modal exec() is running.
void onModal(std::function<void(QWidget *)> action);

#endif // QTTESTHELPERS_H
