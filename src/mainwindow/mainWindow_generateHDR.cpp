// mainWindow: opening the Generate HDR dialog and taking its merged image
// over.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowAutomatic.h"
#include "mainwindow/windowPreview.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/saveTurn.h"
#include "app/startParams.h"
#include "app/utils.h"
#include "hdrdialogs/EVselection.h"
#include "hdrdialogs/genHDR_options.h"
#include "hdrdialogs/generateHDR.h"
#include "mainwindow/windowBatch.h"
#include "mainwindow/windowPhotos.h"
#include "panels/postProcessingControl.h"
#include "project/processingProject.h"
#include "widgets/styledMessageBox.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QPushButton>
#include <QStatusBar>

namespace {

// Extension of the HDR output format setting (0 OpenEXR, 1 Radiance, 2 float TIFF).
QString hdrFormatSuffix(int format)
{
    switch (format) {
    case 1:
        return ".hdr";
    case 2:
        return ".hdr.tif";
    default:
        return ".exr";
    }
}

} // namespace

QString mainWindow::proposedHdrPath() const
{
    if (project->photos.isEmpty())
        return QString();
    QStringList paths;
    for (const photoInfo_t &p : project->photos)
        paths << p.filePath;
    // Photos read from a project carry only their names: their folder is the
    // project's.
    const photoInfo_t &first = project->photos.first();
    QString folder = completeDirPath(first.projectPath.isEmpty() ? first.filePath : first.projectPath);
    if (startParams.plugin && !startParams.pluginSrcDir.isEmpty() && dirExists(startParams.pluginSrcDir))
        folder = startParams.pluginSrcDir;
    const QString middle = paths[paths.size() / 2];
    const QString pattern = optionsInstance ? optionsInstance->savingResult.defaultOutputFileName : QString();
    const int format = optionsInstance ? optionsInstance->savingResult.hdrFormat : 0;
    return folder + "/" + joinFileNamesShortDefault(paths, middle, pattern) + hdrFormatSuffix(format);
}

generateHDR *mainWindow::generateHdrDialog()
{
    if (!hdrDialog) {
        hdrDialog = new generateHDR(this, project);
        hdrDialog->refreshAfterStage = [this] {
            photos->setEvLabels(true);
            if (!project->photos.isEmpty())
                photos->imageItemChanged(photos->currentPhotoId());
            photos->showBeforeSlot();
            showImageSize();
            // The dialog forgets the layers' mask edits next, when the stage
            // changed the photos' geometry.
        };
        hdrDialog->refreshWindow = [this] {
            showImageSize();
            photos->updateThumbnails();
            photos->setEvLabels(true);
            if (!project->photos.isEmpty())
                photos->imageItemChanged(photos->currentPhotoId());
            photos->showBeforeSlot();
        };
        hdrDialog->chosenPhotoId = [this] { return photos->currentPhotoId(); };
    }
    return hdrDialog;
}

void mainWindow::showGenerateHDR() { showGenerateHDR(false); }

void mainWindow::showGenerateHDR(bool loading)
{
    if (project->photos.isEmpty())
        return;
    if (photos->evSelection()->choice().source == evSourceExif && project->aebEVdiff()) {
        photos->evSelection()->setAutoSlot(true);
        if (!startParams.autoProcess)
            photoMessage(styledMessageBox::Warning,
                         tr("The EV calculated from EXIF data seem to be incorrect (bad values written by the "
                            "camera?). Lumidra automatically estimated the EV values by comparing the photos."));
    }
    if (project->photos.size() >= 2 && project->minEVdiff() && !startParams.autoProcess)
        photoMessage(styledMessageBox::Warning, tr("Warning! There are photos that have the same EV value. It is "
                                                   "all right as far as it was intended."));
    if (project->photos.size() >= 2)
        for (const photoInfo_t &p : project->photos)
            debugLog("- %s: %.2lf EV\n", QFileInfo(p.filePath).fileName().toLocal8Bit().constData(), p.ev);

    generateHDR *dialog = generateHdrDialog();
    dialog->forgetLastRun();
    // A batch task's HDR file goes where its result goes, under the task's
    // name and the run's file policy (only True HDR saves one).
    if (project->batchRunning && batchStep->taskSettings.SaveHDR && batchStep->taskSettings.HdrMethod == hdrMethodTrueHdr) {
        const int format = optionsInstance ? optionsInstance->savingResult.hdrFormat : 0;
        const QString path = batchStep->hdrFileName(hdrFormatSuffix(format));
        dialog->proposeHdrPath(path, true);
        dialog->holdHdrFileTurn(batchStep->takeClaimedTurn(path));
    } else {
        dialog->proposeHdrPath(proposedHdrPath());
    }
    dialog->openedAfterLoading = loading;
    // A batch shows the dialog without taking the keyboard; the same dialog
    // opened by the person afterwards takes it again (Enter, Escape).
    dialog->setAttribute(Qt::WA_ShowWithoutActivating, project->batchRunning);
    if (project->batchRunning)
        batchStep->applyTaskToHdrDialog(dialog);
    const generateHDR::execHook_t hook = generateHDR::execHook();
    int result = 0;
    if (hook) {
        result = hook(dialog);
    } else if (project->batchRunning) {
        // A batch run waits for the dialog without making it modal: the
        // batch dialog, modal itself, keeps its Break live during a merge.
        bool finished = false;
        QEventLoop wait;
        const QMetaObject::Connection ended = connect(dialog, &QDialog::finished, &wait, [&] {
            finished = true;
            wait.quit();
        });
        dialog->setModal(false);
        dialog->show();
        if (!finished)
            wait.exec(QEventLoop::DialogExec);
        disconnect(ended);
        dialog->setModal(true);
        result = dialog->result();
    } else {
        result = dialog->exec();
    }
    // A turn the run did not use (no merge, or a failed one) is given back.
    dialog->holdHdrFileTurn(nullptr);
    photos->updateThumbnails();
    if (!dialog->savedHdrPath().isEmpty()) {
        lastSavedHdrFile = dialog->savedHdrPath();
        if (project->batchRunning)
            batchStep->hdrFileSaved(dialog->savedHdrPath());
    }
    // Lens correction or alignment that did not work out stays in view for
    // a minute after the dialog has closed (the zoom controls come back then).
    if (!dialog->runNotes().isEmpty() && statusBar())
        statusBar()->showMessage(dialog->runNotes().join("  "), 60000);
    // A batch task whose HDR image was asked for and not written has failed
    // (the dialog logged why): without tone mapping nothing else would be
    // written, and a picture alone would be taken for the whole task's.
    if (result && project->batchRunning && !dialog->hdrFileFailure().isEmpty()) {
        batchStep->endStep(false, QString());
        return;
    }
    if (result) {
        hdrGenerated();
        return;
    }
    // A batch task without its HDR image has failed (the dialog logged why).
    if (project->batchRunning) {
        batchStep->endStep(false, dialog->failureText().isEmpty() ? tr("HDR generation did not complete.") : QString());
        return;
    }
    // The automatic run ends here when the merge did not come about.
    if (startParams.autoProcess) {
        const QString reason = dialog->failureText().isEmpty() ? tr("HDR generation did not complete.")
                                                               : dialog->failureText();
        automatic->endRun(3, reason);
    }
}

void mainWindow::hdrGenerated()
{
    resultSaved = false;
    // The filters' undo step holds the old picture's result: its Undo
    // buttons would bring it back over the new one (the Postprocessing tab
    // can be shown before a full-size tone mapping drops it).
    if (panels.postProcessing)
        panels.postProcessing->dropUndo();
    // The stages showed their photos as "before"; the new image is shown as
    // the result, and tone mapped once it is prepared.
    showingBefore = false;
    if (project->hdrState.hdrPresent)
        photos->selectImageItem(windowPhotos::HDR_ITEM_ID, true, false);
    photos->setEvLabels(false);
    if (startParams.autoProcess) {
        automatic->startAutomaticFinish();
        return;
    }
    preview->toneMappingPrepare();
    // The batch's step ends with the preparation; without one it ends now.
    if (project->batchRunning && !preview->toneMappingPreparing() && batchStep->loadingStepRunning())
        batchStep->endStep(false, tr("There is no result to tone-map."));
}
