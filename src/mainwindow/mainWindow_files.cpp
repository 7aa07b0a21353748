// mainWindow: files handed over by the operating system (queued for 250 ms
// and opened together) and the one entry point for photos or a project named
// on the command line, dropped on the window or handed over (refused, with a
// word to the photographer, while a project is loaded or saved, or while the
// picture is transformed, filtered or saved).

#include "mainwindow/mainWindow.h"

#include "app/debugLog.h"
#include "app/startParams.h"
#include "app/utils.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowProjectFiles.h"
#include "mainwindow/windowSaving.h"
#include "mainwindow/windowTransform.h"
#include "panels/postProcessingControl.h"
#include "widgets/styledMessageBox.h"

#include <QTimer>

void mainWindow::addFileToOpen(QString fname)
{
    if (!filesToOpenTimer) {
        filesToOpen.clear();
        filesToOpenTimer = new QTimer(this);
        filesToOpenTimer->setSingleShot(true);
        connect(filesToOpenTimer, &QTimer::timeout, this, &mainWindow::addFileToOpen_timeout);
    }
    const QString ext = fileSuffixOf(fname).toLower();
    if (!fname.isEmpty() && fileExists(fname)) {
        if (fileTypeOf(fname) != FILETYPE_UNKNOWN || ext == "lmpx")
            filesToOpen.append(fname);
    }
    filesToOpenTimer->start(250);
}

void mainWindow::addFileToOpen_timeout()
{
    if (!filesToOpen.isEmpty()) {
        const QStringList files = filesToOpen;
        filesToOpen.clear();
        addDroppedImages(files);
    }
    filesToOpenTimer->deleteLater();
    filesToOpenTimer = nullptr;
}

void mainWindow::addDroppedImages(QStringList files)
{
    if (startParams.plugin || files.isEmpty())
        return;
    // While a project file is read or written, or photos load, the project
    // must not change under that work (photos added then went into the
    // project the save was writing, and a project was refused without a
    // word). The files are not taken, and the photographer is told so.
    if (projectFiles->projectLoadRunning() || projectFiles->projectSaveRunning() || photos->loadingInProgress()) {
        debugLog("%s: busy, %d file(s) not opened, first '%s'\n", "mainWindow::addDroppedImages", int(files.size()),
                 files.first().toLocal8Bit().constData());
        photoMessage(styledMessageBox::Warning,
                     tr("The files were not opened while the project is being loaded or saved. Please open them "
                        "again when it has finished."));
        return;
    }
    // A turn or crop of the picture, a filter on the result and a save of
    // the result or of the preprocessed photos work on the project's images
    // in the background: closing the project (for a dropped project) freed
    // the images under them (or, for a filter, left its busy cursor over the
    // next project), and dropped photos joined a project being turned.
    const bool filtering = panels.postProcessing && panels.postProcessing->isRunning();
    if (transform->transformRunning() || filtering || saving->resultSaveRunning() ||
        saving->preprocessedSaveRunning()) {
        debugLog("%s: picture busy, %d file(s) not opened, first '%s'\n", "mainWindow::addDroppedImages",
                 int(files.size()), files.first().toLocal8Bit().constData());
        photoMessage(styledMessageBox::Warning,
                     tr("The files were not opened while the picture is being transformed, filtered or saved. "
                        "Please open them again when it has finished."));
        return;
    }
    if (fileSuffixOf(files.first()).toLower() == "lmpx") {
        projectFiles->loadProjectSlot(files.first());
        return;
    }
    photos->addImages(files);
}
