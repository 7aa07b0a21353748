// The batch run loop.

#include "batch/batchRun.h"

batchRun::batchRun(batchRunHost &host, QObject *parent) : QObject(parent), host(host) {}

batchRun::summary_t batchRun::run(const QVector<batchRunTask_t> &tasks, const batchRunOptions_t &options)
{
    Q_UNUSED(tasks);
    Q_UNUSED(options);
    return {};
}

QString batchRun::presetPath(const QString &name)
{
    Q_UNUSED(name);
    return {};
}
