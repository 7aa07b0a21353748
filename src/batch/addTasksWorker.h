#ifndef ADDTASKSWORKER_H
#define ADDTASKSWORKER_H

// Runs a task creation for the batch dialog: groups a file list by the chosen
// rule and reports each finished task. The dialog runs it on its job's thread
// and stays live meanwhile: the EXIF summaries come from the exiftool daemon,
// which takes commands from any thread one at a time, and the reported tasks
// reach the dialog queued, in their order.

#include "batch/taskCreation.h"

#include <QObject>
#include <QStringList>
#include <atomic>
#include <functional>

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

    // Tests hold the creation at a known point: while a hook is set, the
    // creation calls it on its own thread after each file, before it looks at
    // the break, with the file's index and the caller's break flag (may be
    // null).
    using fileHook_t = std::function<void(int index, const std::atomic<bool> *breakRequest)>;
    static void setFileHook(fileHook_t hook);

signals:
    void finishedSingle(QStringList task);
    // A file left out of the tasks: a result this program wrote.
    void leftOut(QString path);
    void finished();

public:
    // Runs the creation on the calling thread. breakRequest (may be null) is
    // a flag of the caller's (the dialog's "Break"): once set it ends the
    // creation as requestBreak() does.
    void createTasks(const std::atomic<bool> *breakRequest = nullptr);

private:
    exiftoolDaemon *exiftool;
    QStringList files;
    taskCreationOptions_t options;
    const std::atomic<bool> *stopFlag;
    std::atomic<bool> breakFlag{false};
};

#endif // ADDTASKSWORKER_H
