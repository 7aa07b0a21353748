#ifndef WINDOWBATCH_H
#define WINDOWBATCH_H

// The main window's batch role: what a batch run asks of the window, task
// after task (a new project, the task's photos loaded and merged, its
// settings, tone mapping and saving), each step awaited until the window
// reports its end.

#include "batch/batchRun.h"

#include <QObject>

class mainWindow;

class windowBatch : public QObject, public batchRunHost
{
    Q_OBJECT

public:
    explicit windowBatch(mainWindow &window);
    ~windowBatch() override;

    void beginRun(const batchRunOptions_t &options) override;
    void endRun() override;
    void startTask(const batchRunTask_t &task, const QString &outputFolder) override;
    bool addImages(const QStringList &files, QString *message) override;
    bool loadSettingsFile(const QString &path, bool forceDisableAutoClip, QString *message) override;
    bool processBatchTask(const QString &nameSuffix, bool firstOfTask, QString *message) override;
    bool waitForStep(QString *message) override;

private:
    mainWindow &window;
};

#endif // WINDOWBATCH_H
