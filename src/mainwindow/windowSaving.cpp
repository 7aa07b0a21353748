// windowSaving: saving the tone-mapped result (name, options, the job and
// the finish with metadata), the export to the external editor and the save
// the batch and the automatic run ask for.
//
// A save never leaves a half-finished file under the final name: the worker
// writes "<name>~" (a fitting form of it for a name at the longest a folder
// takes) through the checked save, the metadata (EXIF, colour
// profile) goes into that file, and only then is it moved over the final name
// in one rename. A final name that is a link to a file saves into the
// linked file ("~" beside it, the link stays); the save's turn is that
// file's. Any failure leaves an older file of that name as it was and
// is reported: a message box interactively, the batch log in a batch, the log
// and a non-zero exit code in the automatic run.

#include "mainwindow/windowSaving.h"

#include "app/checkedSaveFile.h"
#include "app/debugLog.h"
#include "app/externalEditor.h"
#include "app/programOptionsSettings.h"
#include "app/saveTurn.h"
#include "platform/endSignals.h"
#include "app/startParams.h"
#include "app/utils.h"
#include "hdr/savePreprocessedWorker.h"
#include "hdr/saveResultWorker.h"
#include "imageio/exiftoolDaemon.h"
#include "imageio/jpegMetadataSplice.h"
#include "imageio/resultImageWriter.h"
#include "mainwindow/windowFrame.h"
#include "mainwindow/windowAutomatic.h"
#include "mainwindow/windowBatch.h"
#include "project/processingProject.h"
#include "project/profileToEmbed.h"
#include "widgets/fileDialogs.h"
#include "widgets/myQTabWidget.h"
#include "widgets/saveDialogs.h"
#include "widgets/slider.h"
#include "widgets/styledMessageBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QScopedValueRollback>
#include <QSpinBox>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace {

const char *const LOG_GREY = "#c0c0c0";
const char *const LOG_YELLOW = "#b0b060";
const char *const LOG_RED = "#b06060";

bool colorManagementOn()
{
    return optionsInstance && optionsInstance->colorManagement.enabled;
}

// The cause a failed save names: the permissions only when the system said
// so, else the cause in words (a file-size limit, a full disk, else the
// system's own words such as "Is a directory."); empty when no system error
// lies behind the failure.
QString saveFailureCause(int error)
{
    if (error == EACCES || error == EPERM)
        return QCoreApplication::translate("mainWindow", "You may not have the required permissions.");
    return writeFailureText(error);
}

} // namespace

bool windowSaving::resultMetadata_t::operator==(const resultMetadata_t &o) const
{
    return transfer == o.transfer && source == o.source && method == o.method && profile == o.profile &&
           dpi == o.dpi && gps == o.gps && removeExposure == o.removeExposure && pixels == o.pixels;
}

windowSaving::windowSaving(windowFrame &frame, windowRoles &roles) : window(frame), roles(roles)
{
    resultJob = new backgroundJob(this);
    connect(resultJob, &backgroundJob::finished, this, &windowSaving::saveResultFinished);
    preprocessedJob = new backgroundJob(this);
    connect(preprocessedJob, &backgroundJob::finished, this, &windowSaving::savePreprocessedFinished);
}

// The jobs end (a bounded wait) before the workers they run go. A result
// save whose completion never came leaves nothing of its file behind.
windowSaving::~windowSaving()
{
    // A result save whose completion has not come still holds the busy
    // cursor it set; it goes with the save, not with the program.
    const bool cursorHeld = resultWorker != nullptr;
    // A worker still running past the wait keeps its memory: its thread
    // ends on its own.
    if (!resultJob->stop())
        (void)resultWorker.release();
    if (!preprocessedJob->stop())
        (void)preprocessedWorker.release();
    delete resultJob;
    delete preprocessedJob;
    if (resultWorker)
        QFile::remove(resultWorker->temporaryName());
    dropExifAhead();
    targetLock.reset();
    if (cursorHeld)
        QApplication::restoreOverrideCursor();
}

windowSaving::resultMetadata_t windowSaving::resultMetadata(const saveResultJob_t &job) const
{
    processingProject *project = window.project;
    resultMetadata_t m;
    if (!project || project->photos.isEmpty())
        return m;
    const int base = std::clamp(int(project->idxMid), 0, std::max(0, int(project->photos.size()) - 1));
    // The colour profile belongs to the pixels: embedded whenever colour
    // management is on, with or without the EXIF transfer. Unconverted, the
    // pixels are in the working space the transforms read them in, which
    // the photo colour space setting may have put in place of the photo's
    // own profile (a photo without an embedded profile leaves none to
    // embed when it is used as it is).
    if (colorManagementOn() && project->transformsAreValid()) {
        m.profile = job.convertToSrgb ? processingProject::stockProfilePath("sRGB.icm")
                                      : profileToEmbed(*project, project->photos[base]);
        if (!m.profile.isEmpty() && !fileExists(m.profile))
            m.profile.clear();
    }
    m.transfer = job.transferExif;
    if (!m.transfer)
        return m;
    m.source = project->exifSourceOf(project->photos[base]);
    if (project->photos.size() > 1) {
        int n = 0;
        for (const photoInfo_t &p : project->photos)
            if (p.included)
                m.method += QStringLiteral("[%1] ").arg(++n) + fileNameOf(p.filePath) + ", ";
    }
    m.dpi = job.options.dpi;
    m.gps = job.transferExifGps;
    m.pixels = job.options.resize ? QSize(job.options.resizeWidth, job.options.resizeHeight)
                                  : QSize(project->width, project->height);
    m.removeExposure = optionsInstance && optionsInstance->savingResult.hdrRemoveExpTime;
    return m;
}

void windowSaving::restartExiftoolFor(const saveResultJob_t &job)
{
    // Without this, every later save of the session would go without its
    // metadata. A batch starts it again once per task itself (ended again
    // within the task, it stays down).
    processingProject *project = window.project;
    exiftoolDaemon *exif = project ? project->exiftool : nullptr;
    if (!exif || project->batchRunning)
        return;
    const resultMetadata_t m = resultMetadata(job);
    if (!m.transfer && m.profile.isEmpty())
        return;
    // Not waited for while busy: the stand-in's transfer an automatic run
    // started ahead may be using it, and the save's work starts now.
    if (exif->startAgainIfEnded(true) == exiftoolDaemon::restart_t::failed)
        debugLog("%s: exiftool had ended and could not be started again\n", "windowSaving::restartExiftoolFor");
}

void windowSaving::startExifAhead(const saveResultJob_t &job)
{
    processingProject *project = window.project;
    exiftoolDaemon *exif = project ? project->exiftool : nullptr;
    const resultMetadata_t m = resultMetadata(job);
    const bool wanted = job.options.format == resultJpeg && m.transfer;
    // One started for these very metadata (the automatic run starts it with
    // the tone-mapping preparation) runs on.
    if (wanted && exifAhead.started() && exifAheadMetadata == m)
        return;
    dropExifAhead();
    if (!wanted || !exif || !exif->isRunning() || project->sessionDirPath().isEmpty())
        return;
    exifAheadMetadata = m;
    const QString path = project->sessionDirPath() + QStringLiteral("/~exif_ahead.jpg");
    // The stand-in starts as the result will: with its mark.
    const QByteArray mark = job.options.markAsResult ? QByteArray(RESULT_MARK) : QByteArray();
    debugLog("Exiftool: the metadata ahead on a stand-in...\n");
    // Without a thread (memory short) exiftool writes the result's metadata
    // after the save.
    exifAhead.start([m, path, exif, mark] {
        // The stand-in lives in the session folder; the run removes it.
        exifAhead_t a;
        a.before = makeJpegStandIn(m.dpi, mark);
        QFile file(path);
        if (!a.before.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
            file.write(a.before) == a.before.size()) {
            file.close();
            if (exif->transferExif(path, m.source, m.method, false, m.dpi, m.gps, false, m.removeExposure,
                                   m.profile, nullptr, m.pixels) &&
                file.open(QIODevice::ReadOnly)) {
                a.after = file.readAll();
                a.transferred = !a.after.isEmpty();
            }
        }
        file.close();
        QFile::remove(path);
        return a;
    }, "windowSaving::startExifAhead");
}

bool windowSaving::finishExifAhead(const QString &temporary, const resultMetadata_t &m)
{
    if (!exifAhead.started())
        return false;
    // exiftool may still be at it (its first writing command loads its code):
    // the window goes on painting meanwhile, as while it waits for exiftool
    // itself.
    while (!exifAhead.ended()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!exifAhead.ended())
            QThread::msleep(2);
    }
    const std::optional<exifAhead_t> ahead = exifAhead.take();
    if (!ahead || !ahead->transferred || !(exifAheadMetadata == m))
        return false;
    QFile in(temporary);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    const QByteArray encoded = in.readAll();
    in.close();
    const QByteArray spliced = spliceJpegMetadata(encoded, ahead->before, ahead->after);
    if (spliced.isEmpty()) {
        debugLog("%s: the stand-in's metadata does not fit the result; exiftool writes it\n",
                 "windowSaving::finishExifAhead");
        return false;
    }
    checkedSaveFile out(temporary);
    if (!out.open(QIODevice::WriteOnly) || out.write(spliced) != spliced.size() || !out.commit()) {
        debugLog("%s: %s\n", "windowSaving::finishExifAhead", qUtf8Printable(out.errorText()));
        return false;
    }
    debugLog("Exiftool: the metadata written ahead on a stand-in\n");
    return true;
}

void windowSaving::dropExifAhead()
{
    exifAhead.drop(); // waits for its thread
}

bool windowSaving::resultSaveRunning() const
{
    return resultJob->isRunning() || resultFinishing;
}

bool windowSaving::preprocessedSaveRunning() const
{
    return preprocessedJob->isRunning() || preprocessedFinishing;
}

bool windowSaving::resultIsPostProcessed() const
{
    return window.rightTab && window.rightTab->currentIndex() == 2;
}

void windowSaving::saveResultSlot()
{
    saveResultSlot(false, nullptr, false, QString(), false);
}

void windowSaving::saveResultAsSlot()
{
    saveResultSlot(true, nullptr, false, QString(), false);
}

// The file dialog: the proposal (built from the photos' names when needed),
// the filter by the stored format, the suffix repaired after the answer.
QString windowSaving::chooseResultName(const QString &proposalIn, int *filterFormat)
{
    processingProject *project = window.project;
    programOptionsSettings *o = optionsInstance;
    QString proposal = proposalIn;
    const QString pattern = o->savingResult.defaultOutputFileName;
    const bool presetChanged = presetName != presetNameAtLastSave && pattern.contains("%P");
    bool built = false;
    if (proposal.isEmpty() || presetChanged) {
        QStringList paths;
        for (const photoInfo_t &p : project->photos)
            paths << p.filePath;
        const int base = std::clamp(int(project->idxMid), 0, std::max(0, int(project->photos.size()) - 1));
        const QString middle = project->photos.isEmpty() ? QString() : project->photos[base].filePath;
        QString name = joinFileNamesShort(paths, middle, pattern, true, true);
        name.replace("%P", presetName.isEmpty() ? QString() : "-" + presetName);
        // Never a folder part out of a pattern or a preset name.
        name = fileNameOf(name);
        name.replace('/', '_');
        // Nor what the plug-in host's answer cannot hold.
        if (startParams.plugin)
            name = windowAutomatic::hostAnswerSafeName(name);
        if (name.isEmpty())
            name = QStringLiteral("result");
        const QString suffix = o->savingResult.format == resultTiff ? ".tif"
                               : o->savingResult.format == resultPng ? ".png" : ".jpg";
        if (fileSuffixOf(name).isEmpty())
            name += suffix;
        QString folder = o->openSaveDialogs.savePhoto_LastDir;
        if (o->savingResult.saveToSourceDirByDefault) {
            if (startParams.plugin && !startParams.outputDir.isEmpty() && dirExists(startParams.outputDir))
                folder = startParams.outputDir;
            else if (!project->photos.isEmpty())
                folder = completeDirPath(project->photos.first().sourceFile());
        }
        // Without a last save folder that still exists (the first save after
        // a new installation) the photos' folder (or the opened project's),
        // not the working folder.
        if ((folder.isEmpty() || !dirExists(folder)) && !project->photos.isEmpty())
            folder = completeDirPath(project->photos.first().sourceFile());
        proposal = !folder.isEmpty() && dirExists(folder) ? folder + "/" + name : name;
        built = true;
    } else if (!dirExists(completeDirPath(proposal))) {
        proposal = fileNameOf(proposal);
    }

    const QStringList filters = {tr("JPEG (*.jpg *.jpeg)"), tr("TIFF 8/16-bit (*.tif *.tiff)"), tr("PNG (*.png)")};
    const int stored = std::clamp(o->savingResult.format, 0, 2);
    QString selected = filters[stored];
    QString answer = fileDialogs::saveFileName(window.windowWidget(), tr("Save as"), proposal, filters.join(";;"), &selected);
    if (answer.isEmpty())
        return QString();
    int format = int(filters.indexOf(selected));
    // A suffix typed by the user names the format, whatever filter was left
    // selected; only a name without a known one gets the filter's suffix.
    if (format < 0 || hasResultSuffix(answer))
        format = resultFormatForName(answer);
    answer = repairResultSuffix(answer, format);
    // The plug-in host learns the result's path from its answer file, which
    // cannot hold a double quote or a line break: the file name chosen has
    // them replaced, as the automatic plug-in run's name; a folder with them
    // cannot be named to the host at all.
    if (startParams.plugin) {
        const QFileInfo chosen(answer);
        if (!windowAutomatic::hostCanBeTold(chosen.absolutePath())) {
            styledMessageBox::show(window.windowWidget(), styledMessageBox::Warning,
                                   windowAutomatic::hostCannotBeToldText(
                                       htmlText(QDir::toNativeSeparators(chosen.absolutePath())))
                                       + " " + tr("Choose another folder."));
            return QString();
        }
        answer = chosen.absolutePath() + "/" + windowAutomatic::hostAnswerSafeName(chosen.fileName());
    }
    if (filterFormat)
        *filterFormat = format;
    if (built) {
        o->openSaveDialogs.savePhoto_LastDir = completeDirPath(answer);
        if (o->savingResult.saveToSourceDirByDefault)
            o->openSaveDialogs.openSavePhoto_LastDir = completeDirPath(answer);
    }
    return answer;
}

void windowSaving::saveResultSlot(bool showSaveAs, saveResult *_sr, bool ee, QString forceFn, bool appClose)
{
    processingProject *project = window.project;
    if (resultSaveRunning()) {
        debugLog("%s: a save is already running\n", "windowSaving::saveResultSlot");
        return;
    }
    if (!project || project->width <= 0 || project->height <= 0 || !project->outputImage.levels[0].data) {
        debugLog("%s: no result to save\n", "windowSaving::saveResultSlot");
        saveFailure = tr("There is no result to save.");
        if (startParams.autoProcess)
            roles.automatic->endRun(1, saveFailure);
        return;
    }
    // The program is ending (a signal): no save starts any more. A batch
    // task's picture is the rest of a save step under way (its project is
    // written already): the step finishes whole, and the run starts no
    // further step.
    if (endSignalReceived() && !project->batchRunning) {
        debugLog("%s: the program is ending, no save starts\n", "windowSaving::saveResultSlot");
        saveFailure = tr("The result was not saved: the program is ending.");
        if (startParams.autoProcess)
            roles.automatic->endRun(4, saveFailure);
        return;
    }
    programOptionsSettings *o = optionsInstance;
    const bool batch = project->batchRunning;
    QString fileName = forceFn.isEmpty() ? resultName : forceFn;
    // "Save" before any name is known works as "Save as" (never in a run
    // without a person).
    if (!showSaveAs && fileName.isEmpty() && !startParams.autoProcess && !batch && !_sr)
        showSaveAs = true;
    if (fileName.isEmpty() && !showSaveAs) {
        saveFailure = tr("No file name for the result.");
        debugLog("Saving failed\n");
        if (startParams.autoProcess)
            roles.automatic->endRun(1, saveFailure);
        return;
    }
    if (showSaveAs) {
        fileName = chooseResultName(fileName, nullptr);
        if (fileName.isEmpty())
            return;
        if (fileExists(fileName)
            && styledMessageBox::show(window.windowWidget(), styledMessageBox::Confirmation,
                                      tr("%1 already exists.\nDo you want to replace it?")
                                          .arg(htmlText(nativeAbsolutePath(fileName))),
                                      styledMessageBox::Yes | styledMessageBox::No)
                   != styledMessageBox::Yes)
            return;
    }

    std::unique_ptr<saveResult> ownDialog;
    saveResult *dialog = _sr;
    if (!dialog) {
        ownDialog = std::make_unique<saveResult>(window.windowWidget(), fileName);
        dialog = ownDialog.get();
    }
    const int w = project->width, h = project->height;
    if (dialog->format == resultJpeg) {
        dialog->setResultSize(w, h);
        if (batch) {
            const int longEdge = std::max(w, h);
            const int taskEdge = roles.batchStep->task.resizeLongEdge;
            const double f = taskEdge > 0 ? double(taskEdge) / longEdge : 1.0;
            const int rw = std::clamp(int(w * std::min(f, 1.0)), 1, w);
            const int rh = std::clamp(int(h * std::min(f, 1.0)), 1, h);
            dialog->setResize(roles.batchStep->task.resize, rw, rh);
            if (roles.batchStep->task.resize)
                roles.batchStep->log(tr("Resize") + ": " + QStringLiteral("(%1 x %2)").arg(rw).arg(rh), LOG_GREY);
        }
    }
    int decision = ee ? 2 : 1;
    if (showSaveAs && dialog->format != resultPng)
        decision = dialog->exec();
    if (decision != 1 && decision != 2)
        return;

    saveResultJob_t job = jobFromOptions(dialog, fileName, decision == 2, appClose);
    const resultSaveOptions_t &opt = job.options;
    if (showSaveAs)
        o->savingResult.format = opt.format;
    ownDialog.reset();

    // One save of a file at a time: another one under way (in another run
    // of the program) is waited for. A batch run holds its result name's
    // turn from the moment it chose the name.
    targetLock = batch ? roles.batchStep->takeClaimedTurn(job.fileName) : nullptr;
    if (!targetLock)
        targetLock = std::make_unique<saveTurn>(job.fileName);
    if (!targetLock->take(saveTurn::WAIT_MS, "windowSaving::saveResultSlot")) {
        targetLock.reset();
        saveFailure = tr("Cannot write file: %1. Another save of that file is under way.")
                          .arg(nativeAbsolutePath(job.fileName));
        debugLog("Saving failed: %s (%s)\n", qUtf8Printable(job.fileName), "another save is under way");
        if (batch) {
            roles.batchStep->log(saveFailure, LOG_RED);
            roles.batchStep->endStep(false);
        } else if (startParams.autoProcess) {
            roles.automatic->endRun(4, saveFailure);
        } else {
            styledMessageBox::show(window.windowWidget(), styledMessageBox::Error, saveFailure.toHtmlEscaped());
        }
        return;
    }

    saveFailure.clear();
    saveAppClose = appClose;
    exportSave = ee;
    // The layers the full-size tone mapping renders: a removed layer keeps
    // its enabled flag, and counting it left the bar short of its end.
    int layers = 1;
    if (project->layersOn)
        for (int k = 1; k < LAYER_COUNT; ++k)
            layers += project->layerExists[k] && project->layerEnabled[k] ? 1 : 0;
    // The counter is set before the worker adds to it; the window's side
    // (controls, cursor, the progress bar) follows once the worker runs: no
    // event comes in between, and the save does not wait for the widgets.
    window.resetProgress(uint64_t(layers + 1) * uint64_t(w) * uint64_t(h));

    restartExiftoolFor(job);
    startExifAhead(job);
    resultWorker = std::make_unique<saveResultWorker>(project, job);
    saveResultWorker *worker = resultWorker.get();
    resultJob->start([worker](const std::atomic<bool> &) {
        worker->doSaveResult();
        return worker->saved ? jobResult_t() : jobResult_t::failure(worker->failure);
    });
    window.setControlsEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    window.showProgress(false);
}

void windowSaving::saveResultFinished(jobResult_t result)
{
    // The job has ended, the save has not: the file gets its metadata and
    // its final name now, and the metadata step keeps the window's events
    // going. A close meanwhile waits for the save, and no other save starts
    // inside this one's end.
    std::optional<QScopedValueRollback<bool>> finishing(std::in_place, resultFinishing, true);
    // Except while a box (or the options) waits for a person: Qt keeps a
    // window-manager close from the window meanwhile, and a close that comes
    // all the same is the program ending on a signal, which must not wait
    // for an answer nobody gives.
    const auto tell = [this](int kind, const QString &text) {
        const QScopedValueRollback<bool> asking(resultFinishing, false);
        styledMessageBox::show(window.windowWidget(), kind, text);
    };
    processingProject *project = window.project;
    // What the worker found besides its result (the job, the system's error
    // code) is read from it here; it goes when the completion ends.
    const std::unique_ptr<saveResultWorker> worker = std::move(resultWorker);
    const bool batch = project && project->batchRunning;
    bool saved = worker && result.done();
    bool messageShown = false;
    bool editorRequested = false;
    QString fileName;
    QString reason;
    int reasonErrno = 0;
    bool writeFailed = true; // without a worker nothing tells otherwise
    auto closeProgress = [&] {
        QApplication::restoreOverrideCursor();
        window.finishProgress();
    };

    if (worker) {
        fileName = worker->job().fileName;
        reason = result.message;
        reasonErrno = worker->failureError;
        writeFailed = worker->writeFailed || reason.isEmpty();
    }
    saveLostExif = false;
    saveExifFailure.clear();

    if (saved) {
        const saveResultJob_t &job = worker->job();
        const QString temporary = worker->temporaryName();
        editorRequested = job.externalEditor;
        bool metadataOk = true;
        QString metadataWhy;
        exiftoolDaemon *exif = project->exiftool;
        const resultMetadata_t m = resultMetadata(job);
        if (m.transfer) {
            debugLog("Exiftool...\n");
            // One exiftool command for the EXIF and the profile: the file is
            // rewritten once (or its metadata comes from the stand-in).
            metadataOk = finishExifAhead(temporary, m) ||
                         (exif && exif->transferExif(temporary, m.source, m.method, false, m.dpi, m.gps, false,
                                                     m.removeExposure, m.profile, &metadataWhy, m.pixels));
        } else if (!m.profile.isEmpty()) {
            metadataOk = exif && exif->writeIccProfile(temporary, m.profile, &metadataWhy);
        }
        const QString metadataCause =
            metadataOk ? QString() : !metadataWhy.isEmpty() ? metadataWhy : exif ? QString() : tr("exiftool is not available.");
        QString moveReason;
        if (!checkedSaveFile::moveFinishedFile(temporary, fileName, false, &moveReason, &reasonErrno)) {
            saved = false;
            writeFailed = true;
            reason = moveReason;
        } else {
            debugLog("Saved: %s\n", fileName.toLocal8Bit().constData());
            if (batch)
                roles.batchStep->log(tr("Saved as") + ": " + nativeAbsolutePath(fileName), LOG_GREY);
            if (!metadataOk) {
                // The cause (exiftool missing, its own error) follows.
                saveExifFailure = metadataWhy;
                const QString text =
                    metadataWhy.isEmpty() ? tr("EXIF transfer failed.") : tr("EXIF transfer failed.") + " " + metadataWhy;
                debugLog("%s: %s\n", "windowSaving::saveResultFinished", "the metadata step failed");
                // The EXIF data, when it was asked for, decides how an
                // automatic run ends, and that end names the loss itself.
                saveLostExif = job.transferExif;
                debugLog("%s: %s\n", "windowSaving::saveResultFinished", qUtf8Printable(metadataCause));
                if (batch) {
                    // Which file lacks what, and why: a run of many tasks is
                    // read afterwards.
                    roles.batchStep->log(
                        tr("EXIF transfer failed.") + " " +
                            tr("%1 is saved without the photos' EXIF data: %2")
                                .arg(nativeAbsolutePath(fileName),
                                     metadataCause.isEmpty() ? tr("exiftool could not write it.") : metadataCause),
                        LOG_YELLOW);
                } else if (!(startParams.autoProcess && saveLostExif)) {
                    closeProgress();
                    messageShown = true;
                    tell(styledMessageBox::Warning, text.toHtmlEscaped());
                }
            }
        }
    } else if (worker) {
        // Nothing of a failed write may stay behind.
        QFile::remove(worker->temporaryName());
    }
    dropExifAhead();
    // The file has its final name (or is gone): the next save of it may start.
    targetLock.reset();

    if (saved) {
        saveFailure.clear();
        // The export's file in the session folder goes with the program: it
        // is never the name the next save proposes.
        if (!exportSave)
            resultName = fileName;
        if (editorRequested && !optionsInstance->externalEditor.enabled) {
            const QScopedValueRollback<bool> asking(resultFinishing, false);
            editorRequested = window.showProgramOptions(3);
        }
        if (editorRequested && optionsInstance->externalEditor.enabled) {
            const QString editor = optionsInstance->externalEditor.path;
            debugLog("Export to external editor: '%s'\n", editor.toLocal8Bit().constData());
            debugLog("* fn = '%s'\n", nativeAbsolutePath(fileName).toLocal8Bit().constData());
            QString why;
            if (!startExternalEditor(editor, optionsInstance->externalEditor.args, fileName, &why)) {
                debugLog("%s\n", why.toLocal8Bit().constData());
                if (!messageShown)
                    closeProgress();
                messageShown = true;
                tell(styledMessageBox::Warning, tr("Failed to start the external editor"));
            }
        } else if (!editorRequested) {
            window.resultSaved = true;
            presetNameAtLastSave = presetName;
            window.updateWindowTitle(fileName);
        }
    } else {
        // A result that never came about says why; a write that failed names
        // the cause the system gave (a full disk, a file-size limit, a folder
        // in the way), and the permissions only when they are the cause, or
        // when nothing at all is known.
        QString cause = saveFailureCause(reasonErrno);
        if (cause.isEmpty() && reason.isEmpty())
            cause = tr("You may not have the required permissions.");
        const QString text = !writeFailed    ? tr("The result was not saved to %1.").arg(nativeAbsolutePath(fileName))
                             : !worker         ? tr("Cannot write file. You may not have the required permissions.")
                             : cause.isEmpty() ? tr("Cannot write file: %1.").arg(nativeAbsolutePath(fileName))
                                               : tr("Cannot write file: %1. %2").arg(nativeAbsolutePath(fileName), cause);
        if (worker)
            debugLog("Saving failed: %s (%s)\n", fileName.toLocal8Bit().constData(), reason.toLocal8Bit().constData());
        else
            debugLog("Saving failed\n");
        saveFailure = reason.isEmpty() ? text : text + "\n" + reason;
        if (batch) {
            // The cause (memory that ran short, the system's error) is read
            // in the log afterwards: no box tells it during a run.
            roles.batchStep->log(QString(saveFailure).replace('\n', ' '), LOG_RED);
        } else if (!startParams.autoProcess) {
            closeProgress();
            messageShown = true;
            tell(styledMessageBox::Error, saveFailure.toHtmlEscaped());
        }
    }

    window.setControlsEnabled(true);
    if (!messageShown)
        closeProgress();
    // Ended: what follows (a close that waited, the next batch step, the
    // plug-in's return question) finds no save running.
    finishing.reset();
    emit resultSaveEnded(saved);
    const bool closeFollows = window.closeIfSaveEnded(!saved && !batch);

    if (startParams.autoProcess) {
        roles.automatic->automaticResultSaved(saved, fileName);
        return;
    }
    if (startParams.plugin && !batch) {
        // The person asked to close while the save ran: the window goes
        // (once every save has ended) without asking whether to.
        if (closeFollows)
            return;
        if (saveAppClose) {
            window.windowWidget()->close();
            return;
        }
        if (saved && !editorRequested
            && styledMessageBox::show(window.windowWidget(), styledMessageBox::Confirmation,
                                      tr("Result saved. Do you want to exit and return to Lightroom now?"),
                                      styledMessageBox::Yes | styledMessageBox::No)
                   == styledMessageBox::Yes) {
            window.windowWidget()->close();
            return;
        }
    }
    if (batch) {
        if (saved)
            roles.batchStep->taskFileWritten(fileName);
        roles.batchStep->endStep(saved);
    }
}

saveResultJob_t windowSaving::jobFromOptions(saveResult *dialog, const QString &fileName, bool externalEditor,
                                             bool appClose) const
{
    processingProject *project = window.project;
    const programOptionsSettings *o = optionsInstance;
    const int w = project->width, h = project->height;
    saveResultJob_t job;
    job.fileName = fileName;
    job.externalEditor = externalEditor;
    job.appClose = appClose;
    job.toneMapFirst = !resultIsPostProcessed();
    resultSaveOptions_t &opt = job.options;
    opt.format = dialog->format;
    bool srgb = true;
    if (dialog->hasChoices()) {
        const saveFormatChoices_t c = dialog->choices();
        if (opt.format == resultJpeg) {
            opt.jpegQuality = c.jpegQuality;
            opt.resize = c.resize && !(c.resizeWidth == w && c.resizeHeight == h);
            opt.resizeWidth = c.resizeWidth;
            opt.resizeHeight = c.resizeHeight;
        } else {
            opt.tiffCompression = c.tiffCompression;
            opt.tiffBitDepth = c.tiffBitDepth;
        }
        job.transferExif = c.transferExif;
        job.transferExifGps = c.transferExifGps;
        srgb = c.convertToSrgb;
        opt.dpi = c.dpi;
    } else if (project->batchRunning && roles.batchStep) {
        // PNG has no options panel; a batch's follows the run's metadata
        // choices like its JPEG and TIFF results: "Transfer EXIF" off
        // carries none of the photos' EXIF data (nor their position) over.
        const windowBatch::saveTask_t &task = roles.batchStep->task;
        opt.dpi = task.dpi;
        job.transferExif = task.transferExif;
        job.transferExifGps = task.transferExifGps;
    } else {
        // PNG has no options panel: the metadata follows the saving settings.
        opt.dpi = o->savingResult.dpi;
        job.transferExif = o->savingResult.transferExif;
        job.transferExifGps = o->savingResult.transferExifGPS;
    }
    job.convertToSrgb = srgb && colorManagementOn() && project->transformsAreValid();
    return job;
}

void windowSaving::startExifAheadForStoredOptions(const QString &fileName)
{
    processingProject *project = window.project;
    if (!project || !optionsInstance || fileName.isEmpty())
        return;
    // What a JPEG options panel starts with (its resolution box holds 10 to
    // 9999).
    const auto &s = optionsInstance->savingResult;
    saveResultJob_t job;
    job.fileName = fileName;
    job.options.format = resultJpeg;
    job.options.dpi = std::clamp(s.dpi, 10, 9999);
    job.transferExif = s.transferExif;
    job.transferExifGps = s.transferExifGPS;
    job.convertToSrgb = s.convertToSrgb && colorManagementOn() && project->transformsAreValid();
    startExifAhead(job);
}

void windowSaving::startExifAheadFor(saveResult *dialog, const QString &fileName)
{
    if (dialog && window.project && !fileName.isEmpty())
        startExifAhead(jobFromOptions(dialog, fileName, false, false));
}

void windowSaving::saveResultNoDialog()
{
    processingProject *project = window.project;
    if (!project || !project->batchRunning) {
        // The automatic run: the stored options with the command line's
        // format, no dialog.
        saveResultSlot(false, roles.automatic->automaticSaveOptions(resultName), false, resultName, false);
        return;
    }
    // No earlier save's loss may be taken for this one's.
    saveLostExif = false;
    const int type = project->batchOutputType;
    if (type == BATCH_FORMAT_PROJECT || type == BATCH_FORMAT_PROJECT_HDR || type == BATCH_FORMAT_NO_TONE_MAPPING) {
        roles.batchStep->endStep(true);
        return;
    }
    auto dialog = std::make_unique<saveResult>(window.windowWidget(), resultName);
    {
        const auto &task = roles.batchStep->task;
        saveFormatChoices_t c;
        c.jpegQuality = task.jpegQuality;
        c.tiffCompression = task.tiffCompression;
        c.tiffBitDepth = task.tiffBitDepth;
        c.convertToSrgb = task.convertToSrgb;
        c.transferExif = task.transferExif;
        c.transferExifGps = task.transferExifGps;
        c.dpi = task.dpi;
        dialog->setChoices(c);
    }
    saveResultSlot(false, dialog.get(), false, resultName, false);
}

void windowSaving::exportToExternalEditorSlot()
{
    processingProject *project = window.project;
    if (startParams.plugin
        && styledMessageBox::show(
               window.windowWidget(), styledMessageBox::Confirmation,
               tr("Lumidra is now working in the plug-in mode. In order to export the result to the host "
                  "application's catalog you just need to save it (anywhere on the hard drive) and exit Lumidra. "
                  "Exporting to external editor has a different meaning - it lets you export the current tone "
                  "mapped result to an image editor for further processing. Do you really want to export to "
                  "external editor?"),
               styledMessageBox::Yes | styledMessageBox::No)
               != styledMessageBox::Yes)
        return;
    programOptionsSettings *o = optionsInstance;
    if (!o->externalEditor.enabled && (!window.showProgramOptions(3) || !o->externalEditor.enabled))
        return;
    debugLog("Export to external editor: '%s'\n", o->externalEditor.path.toLocal8Bit().constData());
    if (!project || project->sessionDirPath().isEmpty())
        return;
    const QString name = project->sessionDirPath() + "/Lumidra_export" + ".tif";
    auto dialog = std::make_unique<saveResult>(window.windowWidget(), name);
    {
        saveFormatChoices_t c;
        c.transferExif = o->externalEditor.transferExif;
        c.transferExifGps = o->externalEditor.transferExifGPS;
        c.convertToSrgb = o->externalEditor.convertToSrgb;
        c.dpi = o->externalEditor.dpi;
        c.tiffCompression = o->externalEditor.compression;
        c.tiffBitDepth = o->externalEditor.bitDepth;
        dialog->setChoices(c);
    }
    saveResultSlot(false, dialog.get(), true, name, false);
}

