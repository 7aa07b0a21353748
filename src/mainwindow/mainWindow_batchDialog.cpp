// mainWindow: the Batch command opens the batch dialog, made once and kept so
// that its task list survives closing it.

#include "mainwindow/mainWindow.h"

#include "batch/batch.h"

void mainWindow::showBatch()
{
    if (!batchDialog)
        batchDialog = new batch(this, project);
    batchDialog->show();
    batchDialog->raise();
    batchDialog->activateWindow();
}
