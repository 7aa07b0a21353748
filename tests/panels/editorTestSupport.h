#ifndef EDITORTESTSUPPORT_H
#define EDITORTESTSUPPORT_H

// Helpers of the curve and levels editor tests: key events sent straight to
// a widget (the mouse's are in qtTestHelpers.h), and readable output for
// point lists.

#include "qtTestHelpers.h"

#include <QApplication>
#include <QKeyEvent>
#include <QList>
#include <QPointF>
#include <QWidget>
#include <ostream>

inline void sendKey(QWidget *w, QEvent::Type type, int key, bool autoRepeat = false, const QString &text = QString())
{
    QKeyEvent e(type, key, Qt::NoModifier, text, autoRepeat);
    QApplication::sendEvent(w, &e);
}

inline void tapKey(QWidget *w, int key, const QString &text = QString())
{
    sendKey(w, QEvent::KeyPress, key, false, text);
    sendKey(w, QEvent::KeyRelease, key, false, text);
}

inline void PrintTo(const QPointF &p, std::ostream *os)
{
    *os << '(' << p.x() << ", " << p.y() << ')';
}

inline void PrintTo(const QList<QPointF> &l, std::ostream *os)
{
    *os << '[';
    for (const QPointF &p : l)
        *os << " (" << p.x() << ", " << p.y() << ')';
    *os << " ]";
}

#endif // EDITORTESTSUPPORT_H
