// mainWindow: closing. The exit question, the last-used settings, stopping
// every worker (cooperatively, never by cutting a thread off), the plug-in
// callback file and the stored settings and layout.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowTransform.h"
#include "mainwindow/windowAutomatic.h"
#include "mainwindow/windowBatch.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/sharedFlags.h"
#include "app/startParams.h"
#include "app/startup.h"
#include "batch/batch.h"
#include "documents/presetLibrary.h"
#include "documents/settingsFile.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowProjectFiles.h"
#include "mainwindow/windowSaving.h"
#include "mainwindow/windowSettings.h"
#include "panels/postProcessingControl.h"
#include "hdrdialogs/generateHDR.h"
#include "platform/endSignals.h"
#include "project/processingProject.h"
#include "views/cropTool.h"
#include "views/layersTool.h"
#include "widgets/myDockWidget.h"
#include "widgets/programOptions.h"
#include "widgets/styledMessageBox.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

void mainWindow::closeEvent(QCloseEvent *event)
{
    // Closed already: a close that comes after (one queued by a save's end,
    // a box's answer) stores nothing again and says nothing again.
    if (closeDone) {
        event->accept();
        return;
    }
    // 0. A save in progress ends first: its file is what the person asked
    // for, and stopping it would leave only the old file (or none). So does
    // a turn or crop of the picture, and a filter on the result: a save the
    // exit question starts would otherwise read the image while they
    // rewrite it.
    if (!closing && saveOrTransformRunning()) {
        debugLog("Close waits for the save or transformation in progress\n");
        closeAfterSave = true;
        event->ignore();
        return;
    }
    closeAfterSave = false;

    // 1. The exit question: only with photos (or an HDR image without them)
    // and an unsaved result, and never in the automatic run nor when a
    // signal ends the program (nobody is there to answer).
    if (!startParams.autoProcess && !endingSignal && project && project->holdsPhotosOrImage() && !resultSaved) {
        if (startParams.plugin && project->hdrState.readyForToneMapping()) {
            const int answer = styledMessageBox::show(
                this, styledMessageBox::Confirmation,
                tr("Do you want to save the result before exiting and import it to Lightroom?"),
                styledMessageBox::Yes | styledMessageBox::No | styledMessageBox::Cancel);
            if (answer == styledMessageBox::Yes) {
                saving->saveResultSlot(true, nullptr, false, QString(), true);
                event->ignore();
                return;
            }
            if (answer != styledMessageBox::No) {
                event->ignore();
                return;
            }
        } else if (styledMessageBox::show(this, styledMessageBox::Confirmation, tr("Do you really want to exit?"),
                                          styledMessageBox::Yes | styledMessageBox::No) != styledMessageBox::Yes) {
            event->ignore();
            return;
        }
    }

    // A batch run closed with the window (the program asked to end) has
    // its tasks' merge and load choices in the settings record: the
    // person's go back before anything is stored.
    if (batchStep && batchDialog && batchDialog->isRunning())
        batchStep->giveSettingsBack();

    // 2. The settings in use become the "last used" preset, except in the
    // automatic run, which must leave the person's presets alone.
    if (!startParams.autoProcess && project && optionsInstance && !optionsInstance->installer.userFolder.isEmpty()) {
        const QString folder = optionsInstance->installer.userFolder + "/presets";
        if (QDir().mkpath(folder)) {
            QString error;
            if (!saveSettingsFile(folder + "/" + PRESET_LAST_USED_FILE, project->layerSettings[0], &error))
                debugLog("%s: %s\n", "mainWindow::closeEvent", error.toLocal8Bit().constData());
        }
    }

    setEnabled(false);
    // Running background passes stop early.
    abortBackgroundFlag = true;
    debugLog("\nClosing...\n");
    closing = true;
    if (progressTimer)
        progressTimer->stop();

    debugLog("Waiting for threads to terminate...\n");
    settings->stopPresetThumbnails();
    if (!projectFiles->stop())
        debugLog("A project load or save did not stop in time\n");
    if (!stopWorkers(true))
        debugLog("A worker did not stop in time; it was waited for until it ended\n");
    debugLog("Threads should be terminated now\n");

    if (startParams.plugin)
        automatic->writePluginCallback();

    if (!startParams.autoProcess) {
        // The tools' switches the user left as they are for the next run.
        if (optionsInstance) {
            if (cropTool *crop = transform ? transform->cropToolWidget() : nullptr)
                optionsInstance->misc.showCropGuidelines = crop->guidelinesButton()->isChecked();
            if (layersToolWidget) {
                optionsInstance->misc.maskPaintingIntelligent = layersToolWidget->intelligentBox()->isChecked();
                optionsInstance->misc.maskPaintingIntelligentThreshold = layersToolWidget->thresholdSlider()->value();
            }
        }
        // The batch dialog still open stores the person's run-wide choices
        // when it hides, which comes after the record is written below.
        if (batchDialog && batchDialog->isVisible())
            batchDialog->storeRunWideOptions();
        debugLog("Writing settings...\n");
        if (!programOptionsSettings::writeSettings())
            styledMessageBox::show(this, styledMessageBox::Warning, programOptions::settingsNotSavedText());
        // The window keys are written before the docks are hidden, so that
        // the stored layout keeps the docks the user had open.
        writeWindowSettings();
        leftDock->hide();
        rightDock->hide();
    }
    if (optionsInstance && optionsInstance->resetOnExit) {
        debugLog("RESET ALL SETTINGS...\n");
        resetAllSettings();
    }
    debugLog("Main window close complete\n");
    closeDone = true;
    event->accept();
    // Ending on a signal: the event loop ends with the window, including the
    // loop of a dialog or box that was open.
    if (endingSignal)
        QCoreApplication::exit(endSignalExitCode(endingSignal));
}

bool mainWindow::saveOrTransformRunning() const
{
    return (saving && saving->resultSaveRunning()) || (projectFiles && projectFiles->projectSaveRunning()) ||
           (transform && transform->transformRunning()) ||
           (panels.postProcessing && panels.postProcessing->isRunning());
}

bool mainWindow::closeIfSaveEnded(bool failed)
{
    if (!closeAfterSave)
        return false;
    // The save the close waited for failed: the window stays with what it
    // holds, so that the person who was just told can save it elsewhere
    // (closing now would lose it, without a word when the result had been
    // saved before). The automatic run has nobody to act and goes as asked.
    if (failed && !startParams.autoProcess && !endingSignal) {
        debugLog("The save failed: the window stays open\n");
        closeAfterSave = false;
        return false;
    }
    if (saveOrTransformRunning())
        return true;
    closeAfterSave = false;
    // Queued: the save's completion finishes before the window goes.
    QTimer::singleShot(0, this, [this] { close(); });
    return true;
}

void mainWindow::endOnSignal(int sig)
{
    if (endingSignal)
        return;
    // The automatic run has come to its end while the signal was on its way
    // (its result written and read back, or its failure told): the window
    // is closing with the run's own exit code, which the signal does not
    // change; the result stays.
    if (startParams.autoProcess && automatic && automatic->runEnded()) {
        debugLog("%s: %s received after the run had ended; it changes nothing\n", "mainWindow::endOnSignal",
                 qPrintable(endSignalName(sig)));
        return;
    }
    // A photo's load may be finishing inside a wait for exiftool, which
    // keeps the events going (this call among them) while it holds the load
    // lock: ending now would wait for that lock for ever. The ending comes
    // back once the load is through.
    if (photos && photos->loadLockHeld()) {
        debugLog("%s: a photo load holds its lock; ending in a moment\n", "mainWindow::endOnSignal");
        QTimer::singleShot(10, this, [this, sig] { endOnSignal(sig); });
        return;
    }
    endingSignal = sig;
    const int code = endSignalExitCode(sig);
    debugLog("%s: %s received, the program ends\n", "mainWindow::endOnSignal", qPrintable(endSignalName(sig)));
    // A box that would open from now on is answered at once and logged (the
    // automatic run has its own answers, which also reach standard error).
    if (!startParams.autoProcess)
        styledMessageBox::setMessageHook([](int kind, const QString &title, const QString &text, int buttons) {
            const int answer = automaticRunAnswer(kind, buttons);
            debugLog("Ending, message (kind %d) '%s': %s -> answered %d\n", kind, qPrintable(title),
                     qPrintable(text.trimmed()), answer);
            return answer;
        });
    // Start-up failed: the only thing open is the box that says so.
    if (startupError) {
        QCoreApplication::exit(code);
        return;
    }
    // A merge stage stops, and is waited for, before anything closes: the
    // code after the dialog would otherwise run beside it.
    if (startParams.autoProcess) {
        breakFlag = true;
        abortBackgroundFlag = true;
    }
    // A batch run ends with the step in flight: the tasks after it would
    // otherwise each start, one after the other, in a window that has closed.
    if (batchDialog)
        batchDialog->endRunNow();
    if (hdrDialog)
        hdrDialog->stopRun();
    if (startParams.autoProcess) {
        // A save under way ends first (stopped early by the flags); its end
        // ends the run (windowAutomatic::automaticResultSaved).
        if (saving && saving->resultSaveRunning())
            return;
        automatic->endRun(code, QString());
        return;
    }
    // The window closes as by its close button; a save under way ends
    // first, and its end closes the window (closeIfSaveEnded).
    close();
}
