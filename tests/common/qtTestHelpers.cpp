/*
 * Drives widgets with made mouse events, acts on modal dialogs from a timer, and finds the plain
 * text a person would read in a label, tooltip or message box. Clicks and drags are sequences of
 * sendMouse() calls. The text helpers pass what Qt takes for rich text through renderedHtml() and
 * return the rest unchanged.
 */
#include "qtTestHelpers.h"

#include "widgets/styledMessageBox.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTextDocument>
#include <QTimer>
#include <QWidget>

void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

void PrintTo(const QStringList &l, std::ostream *os)
{
    *os << '{' << l.join("\", \"").toStdString() << '}';
}

void sendMouse(QWidget *w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held, QPoint pos)
{
    // sendEvent() delivers before it returns and takes no ownership, so the event can live on the
    // stack.
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void moveTo(QWidget *w, QPoint pos, Qt::MouseButtons held)
{
    sendMouse(w, QEvent::MouseMove, Qt::NoButton, held, pos);
}

void clickAt(QWidget *w, QPoint pos, Qt::MouseButton button)
{
    moveTo(w, pos);
    sendMouse(w, QEvent::MouseButtonPress, button, button, pos);
    sendMouse(w, QEvent::MouseButtonRelease, button, Qt::NoButton, pos);
}

void dragFromTo(QWidget *w, QPoint from, QPoint to, int steps)
{
    moveTo(w, from);
    sendMouse(w, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, from);
    // Multiplying before dividing makes the last move land exactly on to: from 0 to 10 in 4 steps
    // gives 3, 5, 8, 10, as QPoint rounds. With steps at 0 there is only press and release.
    for (int i = 1; i <= steps; ++i)
        moveTo(w, from + (to - from) * i / steps, Qt::LeftButton);
    sendMouse(w, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, to);
}

void onModal(std::function<void(QWidget *)> action)
{
    // Call this before exec(), which blocks. The timer has no parent and polls until a modal
    // widget shows up, then deletes itself.
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action]() {
        QWidget *w = QApplication::activeModalWidget();
        if (!w)
            return;
        // Stopped before action runs, since an event loop opened inside action would otherwise
        // fire it again.
        timer->stop();
        timer->deleteLater();
        action(w);
    });
    timer->start();
}

QStringList hostileNames()
{
    return {QStringLiteral("<b>bold"), QStringLiteral("a&b"), QStringLiteral("<img src=x>"),
            QStringLiteral("\"quoted\""), QStringLiteral("a&lt;b"), QStringLiteral("two  spaces"),
            QStringLiteral("line\nbreak")};
}

QString renderedHtml(const QString &html)
{
    QTextDocument document;
    document.setHtml(html);
    return document.toPlainText();
}

QString shownLabelText(const QLabel *label)
{
    const Qt::TextFormat format = label->textFormat();
    // Under Qt::AutoText, "<b>bold" is taken for rich text and comes back as "bold".
    const bool rich = format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(label->text()));
    return rich ? renderedHtml(label->text()) : label->text();
}

QString shownToolTip(const QString &tip)
{
    return Qt::mightBeRichText(tip) ? renderedHtml(tip) : tip;
}

QString shownMessageText(const QString &message)
{
    // The message label is the box's word-wrapped one (the title and the
    // icon labels do not wrap).
    styledMessageBox box(nullptr, styledMessageBox::Error, message);
    // The first wrapping label wins; with none, the result is a null string.
    for (const QLabel *label : box.findChildren<QLabel *>())
        if (label->wordWrap())
            return shownLabelText(label);
    return QString();
}
