// mainWindow: the batch's save step, which a batch task runs last: a free
// output name in the task's folder, then the project and/or the image
// through the saving and project-file roles; and the batch log.

#include "mainwindow/mainWindow.h"

#include "app/debugLog.h"
#include "app/utils.h"
#include "mainwindow/windowProjectFiles.h"
#include "mainwindow/windowSaving.h"
#include "project/processingProject.h"

namespace {

const char *const LOG_GREY = "#c0c0c0";
const char *const LOG_YELLOW = "#b0b060";

} // namespace

void mainWindow::batchLog(const QString &text, const char *colour)
{
    batchLogLines << QStringLiteral("<font color=%1>%2</font>").arg(QLatin1String(colour), text.toHtmlEscaped());
    debugLog("batch: %s\n", text.toLocal8Bit().constData());
}

namespace {

// A task name as one file name: no folder parts, nothing that climbs out of
// the output folder.
QString safeTaskName(QString name)
{
    name.replace('/', '_');
    name.replace('\\', '_');
    name = name.trimmed();
    if (name.isEmpty() || name == "." || name == "..")
        name = QStringLiteral("task");
    return name;
}

} // namespace

bool mainWindow::processBatchTask(QString nameSuffix, bool saveProject)
{
    if (!project || !project->batchRunning)
        return false;
    const int type = project->batchOutputType;
    if (type == 21) {
        batchLog(tr("Skipping tone mapping") + "...", LOG_YELLOW);
        return true;
    }
    batchLog(tr("Saving result") + "...", LOG_GREY);
    const QString extension = (type == 1 || type == 11) ? ".tif" : (type == 2 || type == 12) ? ".png" : ".jpg";
    const QString base = batchTask.outputFolder + "/" + safeTaskName(batchTask.taskName);
    nameSuffix.replace('/', '_');
    nameSuffix.replace('\\', '_');
    QString imageName, projectName;
    for (int counter = 0;; ++counter) {
        const QString c = counter == 0 ? QString() : QStringLiteral("_%1").arg(counter);
        imageName = base + c + nameSuffix + extension;
        projectName = base + c + nameSuffix + ".lmpx";
        if (batchTask.overwrite || (!fileExists(imageName) && !fileExists(projectName)))
            break;
    }
    saving->setLastResultName(imageName);
    const bool wantsProject = saveProject && (type == 10 || type == 11 || type == 19 || type == 20);
    if (wantsProject) {
        if (!project->photos.isEmpty() && project->photos.first().isFloat) {
            batchLog(tr("Cannot save project for a HDR/EXR image."), LOG_YELLOW);
            if (type == 19 || type == 20)
                return false;
        } else {
            // The project save goes on with the image (saveResultNoDialog)
            // once its file is written.
            projectFiles->saveProjectSlot(projectName, type == 20);
            return true;
        }
    }
    saving->saveResultNoDialog();
    return true;
}
