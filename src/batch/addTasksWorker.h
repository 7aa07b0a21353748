#ifndef ADDTASKSWORKER_H
#define ADDTASKSWORKER_H

// Runs a task creation for the batch dialog: groups a file list by the chosen
// rule and reports each finished task. It runs on the GUI thread (the EXIF
// summaries come from the exiftool daemon, which the GUI thread owns) and
// keeps the window responsive by processing events as it goes, so the
// dialog's "Break" can set the break flag meanwhile.

#include "batch/taskCreation.h"

#include <QObject>
#include <QStringList>
#include <atomic>

class exiftoolDaemon;

class addTasksWorker : public QObject
{
    Q_OBJECT
public:
    // exiftool may be null (no EXIF: the automatic rule then groups by file
    // type only); stopFlag (may be null) is the dialog's own stop flag, tested
    // under the automatic rule before each file.
    addTasksWorker(exiftoolDaemon *exiftool, const QStringList &files, const taskCreationOptions_t &options,
                   const std::atomic<bool> *stopFlag = nullptr, QObject *parent = nullptr);

    // Ends the creation after the current file; the open task is still reported.
    void requestBreak() { breakFlag = true; }

signals:
    void finishedSingle(QStringList task);
    // A file left out of the tasks: a result this program wrote.
    void leftOut(QString path);
    void finished();

public slots:
    void createTasks();

private:
    exiftoolDaemon *exiftool;
    QStringList files;
    taskCreationOptions_t options;
    const std::atomic<bool> *stopFlag;
    std::atomic<bool> breakFlag{false};
};

#endif // ADDTASKSWORKER_H
