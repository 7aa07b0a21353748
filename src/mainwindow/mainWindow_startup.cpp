// mainWindow: the end of the start: what the command line named is opened
// once the event loop runs, and the splash phase ends.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowAutomatic.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/startParams.h"
#include "app/utils.h"
#include "documents/presetLibrary.h"
#include "documents/settingsFile.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowProjectFiles.h"
#include "mainwindow/windowSettings.h"
#include "project/processingProject.h"
#include "widgets/styledMessageBox.h"
#include "platform/processorCount.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QThread>
#include <QToolBar>
#include <algorithm>

void mainWindow::splashFinished(QWidget *splashWidget)
{
    delete splashWidget;
    // A window that failed to start ends once its start-up error is
    // answered: the splash may end behind that box, but nothing more is
    // said or started.
    if (startupError)
        return;
    // Nobody answers a box in the automatic run: the notice is only logged.
    if (optionsInstance) {
        const int ideal = processorCount();
        const int limit = optionsInstance->performance.coreCount;
        if (limit < ideal) {
            const int used = std::min(limit, std::min(ideal, 64));
            const QString text =
                tr("The program is running with decreased performance, using %1 out of %2 CPU cores. If it's not "
                   "intended please go to the Program Options and change the performance settings.")
                    .arg(used)
                    .arg(ideal);
            if (startParams.autoProcess)
                debugLog("%s\n", text.toLocal8Bit().constData());
            else
                styledMessageBox::show(this, styledMessageBox::Warning, text);
        }
    }
    startupComplete = true;
    startSilentUpdateCheck();
    // Qt's own About box is not answerable by the automatic run.
    if (optionsInstance && optionsInstance->ShowQtAbout && !startParams.autoProcess)
        QMessageBox::aboutQt(this, QString());
    for (QToolBar *bar : {fileToolBar, viewToolBar, settingsToolBar, miscToolBar})
        if (bar)
            bar->show();
}

void mainWindow::loadOnStartupSlot()
{
    disconnect(this, &mainWindow::loadOnStartup, this, &mainWindow::loadOnStartupSlot);
    // The start-up error's box runs the event loop while it waits, and the
    // program ends once it is answered: what the command line named is not
    // opened, or its loading would report the same shortage in a second box.
    if (startupError)
        return;

    // An automatic run that cannot come to a result ends before any work.
    const QString problem = windowAutomatic::automaticRunProblem(startParams);
    if (!problem.isEmpty()) {
        automatic->endRun(2, problem);
        return;
    }

    // A settings file named on the command line that is not there would
    // leave the default look in its place without a word: the photographer
    // (or the host application's user) is told, and works on with the
    // default look. (An automatic run has refused it before it began.)
    if (!startParams.settings.isEmpty() && !fileExists(startParams.settings)) {
        debugLog("%s: settings '%s' not found\n", "mainWindow::loadOnStartupSlot",
                 startParams.settings.toLocal8Bit().constData());
        if (!startParams.autoProcess)
            photoMessage(styledMessageBox::Error,
                         tr("Tone-mapping settings not found: %1").arg(htmlText(startParams.settings)));
    }
    if (!startParams.settings.isEmpty() && fileExists(startParams.settings)) {
        QString error;
        const int result = loadSettingsFile(startParams.settings, &project->layerSettings[0], &error);
        debugLog("%s: settings '%s' -> %d %s\n", "mainWindow::loadOnStartupSlot",
                 startParams.settings.toLocal8Bit().constData(), result, error.toLocal8Bit().constData());
        // The panels show the look the command line asked for.
        if (result == SETTINGS_LOADED && project->currentLayer == 0)
            settings->applySettingsToPanels(&project->layerSettings[0], true);
        // The photographer would otherwise take the default look for the one
        // asked for; the work goes on with it. (An automatic run has refused
        // such a file before it began.)
        if (result != SETTINGS_LOADED && !startParams.autoProcess)
            photoMessage(styledMessageBox::Error, settingsLoadErrorText(result, startParams.settings));
        // No preset is the look in use now, the default's row no more.
        if (settings->presets())
            settings->presets()->presetItemChanged(-2, true);
    }

    // The automatic run's photos may be loading already.
    if (photos->earlyLoadState() == windowPhotos::earlyLoadStarted)
        return;
    if (photos->earlyLoadState() == windowPhotos::earlyLoadFailed) {
        automatic->endRun(2, tr("Photos not loaded, Lumidra will exit."));
        return;
    }
    const QStringList files = startParams.inputPhoto;
    if (files.isEmpty())
        return;
    const QString first = files.first();
    if (QFileInfo(first).suffix().toLower() == "lmpx") {
        projectFiles->loadProjectSlot(first);
        return;
    }
    const bool unattended = startParams.autoProcess || startParams.plugin;
    if (fileTypeOf(first) == FILETYPE_UNKNOWN) {
        const QString text = tr("Unknown file type: %1").arg(first);
        debugLog("%s\n", text.toLocal8Bit().constData());
        // A run nobody watches must not stay open waiting; the window says
        // why nothing opened.
        if (unattended)
            automatic->endRun(2, text);
        else
            photoMessage(styledMessageBox::Error, text.toHtmlEscaped());
        return;
    }
    if (photos->addImages(files))
        return;
    if (startParams.plugin && !startParams.autoProcess)
        styledMessageBox::show(this, styledMessageBox::Error, tr("Photos not loaded, Lumidra will exit."));
    if (unattended)
        automatic->endRun(2, tr("Photos not loaded, Lumidra will exit."));
}
