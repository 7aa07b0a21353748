// mainWindow: a new project (every role reset, the workers stopped first),
// closing the project, stopping the workers, and the project's messages to
// the person.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowSettings.h"
#include "mainwindow/windowView.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/sharedFlags.h"
#include "app/startParams.h"
#include "app/utils.h"
#include "hdrdialogs/generateHDR.h"
#include "mainwindow/windowBatch.h"
#include "mainwindow/windowHistory.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowProjectFiles.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowSaving.h"
#include "mainwindow/windowTransform.h"
#include "panels/histogramGroup.h"
#include "panels/histogramTool.h"
#include "panels/postProcessingControl.h"
#include "project/processingProject.h"
#include "views/layersTool.h"
#include "widgets/myQTabWidget.h"
#include "widgets/styledMessageBox.h"
#include "widgets/zoomWidget.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>
#include <cstdio>

void mainWindow::connectProjectMessages()
{
    // The project's own messages (sizes, profiles) reach the person the way
    // every other message does; from a worker thread they are passed on.
    project->messageHandler = [this](projectMessage_t kind, const QString &text) {
        const int k = kind == projectMessage_t::error ? styledMessageBox::Error : styledMessageBox::Warning;
        if (QThread::currentThread() == thread())
            photoMessage(k, text);
        else
            QMetaObject::invokeMethod(this, [this, k, text] { photoMessage(k, text); }, Qt::QueuedConnection);
    };
}

void mainWindow::photoMessage(int kind, const QString &text)
{
    if (project && project->batchRunning) {
        // The batch log is HTML like the boxes' text.
        debugLog("%s: %s\n", "mainWindow", text.toLocal8Bit().constData());
        if (batchStep)
            batchStep->logHtml(QStringLiteral("<font color=%1>%2</font>")
                                   .arg(kind == styledMessageBox::Error     ? "#b06060"
                                        : kind == styledMessageBox::Warning ? "#b0b060"
                                                                            : "#c0c0c0",
                                        text));
        return;
    }
    // The automatic run's hook logs the text and answers; nothing waits.
    styledMessageBox::show(this, kind, text);
}

bool mainWindow::stopWorkers(bool closingWindow)
{
    abortBackgroundFlag = true;
    const bool inTime = photos->stopLoading(closingWindow ? 2000 : 5000);
    preview->stopToneMappingWorkers();
    // The preset thumbnails read the project's images too: their run ends
    // (waited for) before anything is freed.
    if (settings)
        settings->stopPresetThumbnails();
    if (!closingWindow)
        abortBackgroundFlag = false;
    return inTime;
}

void mainWindow::newProject() { newProject(false); }

void mainWindow::newProject(bool justClose)
{
    QObject *origin = sender();
    if (startParams.plugin && origin && (origin == newAct || origin == loadProjectAct || origin == newButton)) {
        photoMessage(styledMessageBox::Warning, tr("This function is unavailable when working in plug-in mode."));
        return;
    }
    if (!project->sessionDirExists()) {
        photoMessage(styledMessageBox::Warning,
                     tr("The session temporary directory does not exist. Please restart Lumidra."));
        return;
    }
    // The folder the session writes into: a scratch-pad folder chosen in the
    // options since the start is used from the next start only.
    const QString scratch = project->sessionScratch();
    const double freeMB = freeDiskSpaceMB(scratch);
    if (freeMB < 1024)
        photoMessage(styledMessageBox::Warning, tr("There is little free disk space for temporary data ('%1': %2 MB). "
                                                   "Please consider selecting a different location.")
                                                    .arg(htmlText(scratch))
                                                    .arg(freeMB, 0, 'f', 1));
    debugLog("Scratchpad disk free space: %.1lf MB\n", freeMB);
    // A project of the HDR image alone is work to lose as much as one of
    // photos; an empty one is not asked about.
    if (!justClose && project->holdsPhotosOrImage() &&
        styledMessageBox::show(this, styledMessageBox::Confirmation,
                               tr("Are you sure you want to start a new project?"),
                               styledMessageBox::Yes | styledMessageBox::No) != styledMessageBox::Yes)
        return;

    debugLog("New project\n");
    debugLog("* Stopping threads...\n");
    stopWorkers(false);
    // The filters' undo step holds the old picture's result: its Undo
    // buttons would bring it back over the next picture (the Postprocessing
    // tab can be shown before a full-size tone mapping drops it).
    if (panels.postProcessing)
        panels.postProcessing->dropUndo();
    debugLog("* Removing items...\n");
    photos->clear();
    debugLog("* Reseting...\n");
    updateWindowTitle(QString());
    resultFileName.clear();
    resultSaved = false;
    // The next result's "Save as" proposes a name of its own photos, not the
    // file this project's result went to.
    saving->setLastResultName(QString());
    view->clearView();
    // The empty view is at 100 %, as in a fresh window: the closed picture's
    // zoom must not stay in the status bar (the next picture is fitted).
    if (zoom) {
        zoom->setScaleValueAfresh(100.0);
        zoom->set100();
    }
    project->cleanup();
    // The preset thumbnails showed the closed picture: placeholders now,
    // until the next picture is ready.
    if (settings)
        settings->invalidatePresets();
    // The HDR dialogs outlive the project: nothing of its photos may show
    // (or be applied) in the next one.
    if (hdrDialog)
        hdrDialog->projectClosed();
    // Nothing of the old project can be undone into the new one: the base
    // layer is current again, every layer's mask-undo counter starts over and
    // the history holds one "START" row.
    if (layersToolWidget) {
        layersToolWidget->showExistingLayers();
        layersToolWidget->itemChanged(0, true);
    }
    project->currentLayer = 0;
    projectFiles->forgetCurrentProject();
    for (int l = 0; l < LAYER_COUNT; ++l)
        project->layerUndoCount[l] = 0;
    history->clearHistory();
    transform->leaveCropMode();
    showingBefore = false;
    startParams.autoProcess = false;
    startParams.plugin = false;
    if (dimensionsLabel)
        dimensionsLabel->setText("0x0");
    // New by its key leaves the pointer where it was: the closed picture's
    // colour under it must not stay in the readout.
    if (sampleLabel)
        sampleLabel->setText(unsampledValuesText());
    // No profile is named until the next photos bring theirs, as in a fresh
    // window: the monitor's profile is named again with the next picture
    // (or a colour menu), since nothing is shown through it now.
    if (photoProfileButton)
        photoProfileButton->setToolTip(QString());
    if (monitorProfileButton)
        monitorProfileButton->setToolTip(QString());
    if (panoramaMark)
        panoramaMark->setVisible(project->panoramaMode);
    // A note on the old project's photos (those that could not be aligned)
    // must not stay over the new one.
    statusBar()->clearMessage();
    // The panels show the cleared histograms, and the photos' tab is in
    // front again (the other two have nothing to show).
    preview->updateHistogramPanels();
    // The clip targets named in the levels boxes' tips were the closed
    // project's; the next picture names its own.
    if (panels.histogramPanel)
        panels.histogramPanel->editor()->clearClipTooltip();
    rightTab->setCurrentIndex(0);
    setControlsEnabled(true);
    debugLog("* Done\n");
    if (!justClose && optionsInstance && optionsInstance->newProject.showFileOpen)
        photos->addImages(QStringList());
}

void mainWindow::closeProject()
{
    if (styledMessageBox::show(this, styledMessageBox::Confirmation, tr("Close current project?"),
                               styledMessageBox::Yes | styledMessageBox::No) == styledMessageBox::Yes)
        newProject(true);
}
