// mainWindow: the batch role.

#include "mainwindow/windowBatch.h"

#include "mainwindow/mainWindow.h"

windowBatch::windowBatch(mainWindow &window) : window(window) {}

windowBatch::~windowBatch() = default;

void windowBatch::beginRun(const batchRunOptions_t &) {}

void windowBatch::endRun() {}

void windowBatch::startTask(const batchRunTask_t &, const QString &) {}

bool windowBatch::addImages(const QStringList &, QString *)
{
    return false;
}

bool windowBatch::loadSettingsFile(const QString &, bool, QString *)
{
    return false;
}

bool windowBatch::processBatchTask(const QString &, bool, QString *)
{
    return false;
}

bool windowBatch::waitForStep(QString *)
{
    return false;
}
