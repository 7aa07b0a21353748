#include "qtTestHelpers.h"

#include "widgets/styledMessageBox.h"

#include <QApplication>
#include <QLabel>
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

void onModal(std::function<void(QWidget *)> action)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, action]() {
        QWidget *w = QApplication::activeModalWidget();
        if (!w)
            return;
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
    for (const QLabel *label : box.findChildren<QLabel *>())
        if (label->wordWrap())
            return shownLabelText(label);
    return QString();
}
