/*
 * Sorts file-open events by start-up state: the path joins the start parameters until
 * startupFinished is set, and goes out through addFileToOpen after that.
 */
#include "mainwindow/myApplication.h"

#include "app/debugLog.h"
#include "app/startParams.h"
#include "platform/vectorState.h"

#include <QFileOpenEvent>

myApplication::myApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool myApplication::takeFileDuringStartup(const QString &file)
{
    if (startupFinished)
        return false;
    startParams.inputPhoto.append(file);
    openEventFilesAdded = true;
    return true;
}

bool myApplication::event(QEvent *event)
{
    if (event->type() != QEvent::FileOpen)
        return QApplication::event(event);
    const QString file = static_cast<QFileOpenEvent *>(event)->file();
    // A static method has no object to emit from, so false leaves the signal to this one.
    if (!takeFileDuringStartup(file)) {
        debugLog("Image drop on icon: '%s'\n", file.toLocal8Bit().constData());
        emit addFileToOpen(file);
    }
    event->accept();
    return true;
}

bool myApplication::notify(QObject *receiver, QEvent *event)
{
    // Comes before the base call, because that call runs the receiver's handlers.
    clearUpperVectorState();
    return QApplication::notify(receiver, event);
}
