#ifndef QTTESTHELPERS_H
#define QTTESTHELPERS_H

// Helpers of the widget and panel tests: readable gtest output for Qt
// strings, a way to act on the modal dialog an exec() opens, and what a
// label, a tooltip or a message box shows of its text.

#include <QEvent>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>

class QLabel;
class QWidget;

// Readable gtest output for Qt strings.
void PrintTo(const QString &s, std::ostream *os);
void PrintTo(const QStringList &l, std::ostream *os);

// Runs action on the active modal widget as soon as the event loop of a
// modal exec() is running.
void onModal(std::function<void(QWidget *)> action);

// --- the mouse as a person moves it ---

// One mouse event of type at pos (the widget's own coordinates), with held
// the buttons down after it; sent straight to the widget.
void sendMouse(QWidget *w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPoint pos);
void moveTo(QWidget *w, QPoint pos, Qt::MouseButtons held = Qt::NoButton);
// A click as a person makes it: the pointer comes to the spot first (the
// widget may pick what lies under it then), presses and lets go there.
void clickAt(QWidget *w, QPoint pos, Qt::MouseButton button = Qt::LeftButton);
// Moves to from, presses the left button, moves in steps to to, releases.
void dragFromTo(QWidget *w, QPoint from, QPoint to, int steps = 4);

// --- what rich text shows ---

// Names that rich text mangles when they go in unescaped (each one also
// stands as a file name): tags Qt knows, an ampersand, an entity written
// out, quotes, a run of spaces and a line break.
QStringList hostileNames();
// Text as a person reads it: html rendered by Qt's rich text, as plain text
// (a line break as "\n").
QString renderedHtml(const QString &html);
// What the label shows: its text rendered when the label takes it for rich
// text (its text format says so, or Qt guesses so under Qt::AutoText), else
// the text itself.
QString shownLabelText(const QLabel *label);
// What a tooltip shows: rendered when Qt takes it for rich text.
QString shownToolTip(const QString &tip);
// What the styled message box shows for a message: a box is made for it
// and its message label read.
QString shownMessageText(const QString &message);

#endif // QTTESTHELPERS_H
