// windowSaving: saving the preprocessed input photos (as they are after lens
// correction and alignment) with the metadata of their source photos.

#include "mainwindow/windowSaving.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/saveTurn.h"
#include "app/sharedFlags.h"
#include "app/utils.h"
#include "hdr/savePreprocessedWorker.h"
#include "imageio/exiftoolDaemon.h"
#include "mainwindow/windowFrame.h"
#include "project/processingProject.h"
#include "project/profileToEmbed.h"
#include "widgets/saveDialogs.h"
#include "widgets/savePreprocessedDialog.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScopedValueRollback>
#include <QSize>
#include <QSpinBox>

#include <algorithm>
#include <memory>
#include <optional>

void windowSaving::savePreprocessedSlot()
{
    processingProject *project = window.project;
    if (preprocessedSaveRunning() || !project || project->photos.isEmpty())
        return;
    QString folder = preprocessedFolder;
    if (folder.isEmpty())
        folder = completeDirPath(project->photos.first().filePath);

    auto dialog = std::make_unique<savePreprocessedDialog>(window.windowWidget(), project, folder);
    if (dialog->run() != 1)
        return;

    preprocessedWorker = std::make_unique<savePreprocessedWorker>();
    savePreprocessedWorker *worker = preprocessedWorker.get();
    preprocessedFolder = dialog->folder();
    worker->folder = preprocessedFolder;
    worker->format = dialog->format();
    const QString text = dialog->nameText();
    if (dialog->textIsPrefix())
        worker->prefix = text + "_";
    else
        worker->suffix = "_" + text;
    const saveFormatChoices_t c = dialog->choices();
    if (worker->format == 0) {
        worker->jpegQuality = c.jpegQuality;
        worker->dpi = c.dpi;
    } else if (worker->format == 1) {
        worker->tiffCompression = c.tiffCompression;
        worker->tiffBitDepth = c.tiffBitDepth;
        worker->dpi = c.dpi;
    }
    worker->project = project;
    dialog.reset();

    window.setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const uint64_t pixels = uint64_t(std::max(0, project->width)) * uint64_t(std::max(0, project->height));
    window.startProgress(std::max<uint64_t>(1, uint64_t(project->photos.size()) * pixels), false);

    preprocessedJob->start([worker](const std::atomic<bool> &) {
        worker->doSavePreprocessed();
        if (worker->allSaved)
            return jobResult_t();
        return jobResult_t::failure(worker->failedFile.isEmpty() ? worker->folder : worker->failedFile);
    });
}

void windowSaving::savePreprocessedFinished(jobResult_t result)
{
    // Until its end is announced the save still runs: each file gets the
    // metadata of its photo in the project, and waiting for exiftool keeps
    // the window's events going; nothing may replace the photos meanwhile.
    std::optional<QScopedValueRollback<bool>> finishing(std::in_place, preprocessedFinishing, true);
    processingProject *project = window.project;
    const std::unique_ptr<savePreprocessedWorker> worker = std::move(preprocessedWorker);
    const bool allSaved = worker && result.done();

    bool metadataOk = true;
    QString metadataWhy; // the first cause
    if (allSaved) {
        exiftoolDaemon *exif = project->exiftool;
        // An exiftool that ended since the last save (a crash, the memory
        // killer) would leave these photos and every later save without
        // their metadata.
        if (exif && exif->startAgainIfEnded(true) == exiftoolDaemon::restart_t::failed)
            debugLog("%s: exiftool had ended and could not be started again\n", "windowSaving::savePreprocessedFinished");
        for (int i = 0; i < worker->savedFiles.size() && i < project->photos.size(); ++i) {
            const photoInfo_t &photo = project->photos[i];
            const QString source = project->exifSourceOf(photo);
            const QString &target = worker->savedFiles[i];
            // The photos were written at the project's (possibly cropped) size.
            QString why;
            metadataOk = exif &&
                         exif->transferExif(target, source, QString(), true, worker->dpi, true, false, false,
                                            QString(), &why, QSize(project->width, project->height)) &&
                         metadataOk;
            // The profile the program reads the photo's pixels in, as the
            // result carries it (none for a photo without one of its own:
            // exiftool fails on a profile file that is not there).
            const QString profile = profileToEmbed(*project, photo);
            if (!profile.isEmpty())
                metadataOk = exif && exif->writeIccProfile(target, profile, &why) && metadataOk;
            if (metadataWhy.isEmpty())
                metadataWhy = why;
        }
    }

    // The files are complete: other saves may take their names now.
    if (worker)
        worker->nameTurns.clear();

    window.finishProgress();
    progressCounter = 0;
    window.setControlsEnabled(true);
    QApplication::restoreOverrideCursor();

    if (!allSaved) {
        // The first file that could not be written (the folder when none
        // was tried).
        const QString name = !worker ? preprocessedFolder
                             : worker->failedFile.isEmpty() ? worker->folder : worker->failedFile;
        debugLog("Saving failed: %s\n", qPrintable(name));
        // A full disk, or memory that ran short, is named as such: the
        // permissions are not to blame.
        const QString cause = worker && worker->memoryShort ? jobResult_t::notEnoughMemory().message
                                                            : cannotWriteCause(worker ? worker->failedErrno : 0);
        styledMessageBox::show(window.windowWidget(), styledMessageBox::Error,
                               tr("Cannot write file: %1. %2").arg(htmlText(nativeAbsolutePath(name)), cause));
    } else if (!metadataOk) {
        styledMessageBox::show(window.windowWidget(), styledMessageBox::Warning,
                               metadataWhy.isEmpty()
                                   ? tr("EXIF transfer failed.")
                                   : tr("EXIF transfer failed.") + "<br><br>" + htmlText(metadataWhy));
    }
    preprocessedFiles = worker ? worker->savedFiles : QStringList();
    finishing.reset();
    emit preprocessedSaveEnded(allSaved);
}
