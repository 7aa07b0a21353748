#include "qtTestHelpers.h"

#include <QApplication>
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
