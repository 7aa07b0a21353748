// mainWindow: the Batch command opens the batch dialog, made once and kept so
// that its task list survives closing it.

#include "mainwindow/mainWindow.h"

#include "app/startParams.h"
#include "batch/batch.h"
#include "mainwindow/windowBatch.h"
#include "project/processingProject.h"
#include "widgets/styledMessageBox.h"

void mainWindow::showBatch()
{
    if (startParams.plugin) {
        styledMessageBox::show(this, styledMessageBox::Warning,
                               tr("This function is unavailable when working in plug-in mode."));
        return;
    }
    if (!uiEnabled)
        return;
    // A batch run makes a new project for every task: the open one is closed
    // first, after the photographer agreed, rather than dropped by the run
    // (a project of the HDR image alone as well).
    if (project->holdsPhotosOrImage()) {
        if (styledMessageBox::show(this, styledMessageBox::Confirmation, tr("Close current project?"),
                                   styledMessageBox::Yes | styledMessageBox::No)
            != styledMessageBox::Yes)
            return;
        newProject(true);
    }
    if (!batchDialog)
        batchDialog = new batch(this, project, *batchStep);
    batchDialog->show();
    batchDialog->raise();
    batchDialog->activateWindow();
}
