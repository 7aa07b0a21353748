// mainWindow: the colour-management switch, the photo colour space, monitor
// profile and intent groups, and the rebuild of the project's transforms
// after a change.

#include "mainwindow/mainWindow.h"

#include "app/debugLog.h"
#include "app/programOptionsSettings.h"
#include "app/startParams.h"
#include "app/utils.h"
#include "mainwindow/windowPhotos.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowSettings.h"
#include "mainwindow/windowView.h"
#include "panels/colorAdjustGroup.h"
#include "panels/sampleTargetBalanceGroup.h"
#include "project/processingProject.h"
#include "widgets/fileDialogs.h"
#include "widgets/styledMessageBox.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>

namespace {

// Where the monitor-profile dialog starts without a stored profile.
QString systemProfileFolder()
{
    const QString local = QDir::homePath() + "/.local/share/icc";
    return QDir(local).exists() ? local : QString("/usr/share/color/icc");
}

} // namespace

void mainWindow::fillMonitorProfileMenu()
{
    if (!optionsInstance)
        return;
    const auto &cm = optionsInstance->colorManagement;
    colorManagementAct->setChecked(cm.enabled);
    for (int i = 0; i < 5; ++i)
        inputProfileActs[i]->setChecked(i == cm.inputProfile);
    // "From file" whose file is gone is not what the pictures go through:
    // the project falls back to sRGB for it, and the tick says so.
    const QString custom = cm.customMonitorProfile;
    const bool customThere = fileExists(custom);
    const int inUse = cm.outputProfile == 0 && !customThere ? 1 : cm.outputProfile;
    for (int i = 0; i < 6; ++i)
        monitorProfileActs[i]->setChecked(i == inUse);
    monitorProfileActs[0]->setText(tr("From file") + ": "
                                   + (customThere ? menuText(QFileInfo(custom).fileName()) : QString("...")));
    for (int i = 0; i < 4; ++i)
        intentActs[i]->setChecked(i == cm.intent);
}

void mainWindow::setupColorManagement()
{
    if (!optionsInstance)
        return;
    auto &cm = optionsInstance->colorManagement;
    const bool wanted = colorManagementAct->isChecked();
    if (project && !project->photos.isEmpty() && wanted != cm.enabled) {
        // Closing the project would end the plug-in session under the host's
        // feet: its photos gone and a result saved so far never handed back.
        // Refused as a new project is.
        if (startParams.plugin) {
            photoMessage(styledMessageBox::Warning, tr("This function is unavailable when working in plug-in mode."));
            colorManagementAct->setChecked(cm.enabled);
            return;
        }
        const QString question =
            wanted ? tr("Enabling color management requires closing the current project. Continue?")
                   : tr("Disabling color management requires closing the current project. Continue?");
        const int answer = styledMessageBox::show(this, styledMessageBox::Confirmation, question,
                                                  styledMessageBox::Yes | styledMessageBox::No);
        if (answer != styledMessageBox::Yes) {
            colorManagementAct->setChecked(cm.enabled);
            return;
        }
        newProject(true);
    }

    cm.enabled = colorManagementAct->isChecked();
    cm.bpCompensation = true;

    cm.inputProfile = 1;
    for (int i = 0; i < 5; ++i)
        if (inputProfileActs[i]->isChecked())
            cm.inputProfile = i;

    if (monitorProfileActs[0]->isChecked()) {
        if (sender() == monitorProfileActs[0]) {
            const QString start = cm.customMonitorProfile.isEmpty()
                                      ? systemProfileFolder()
                                      : QFileInfo(cm.customMonitorProfile).absolutePath();
            cm.customMonitorProfile = fileDialogs::openFileName(this, tr("Monitor color profile"), start,
                                                                tr("Color profile") + " (*.icm *.icc)");
        }
        cm.outputProfile = fileExists(cm.customMonitorProfile) ? 0 : 1;
    } else {
        for (int i = 1; i < 6; ++i)
            if (monitorProfileActs[i]->isChecked())
                cm.outputProfile = i;
    }

    for (int i = 0; i < 4; ++i)
        if (intentActs[i]->isChecked())
            cm.intent = i;
    debugLog("%s: enabled=%d input=%d output=%d intent=%d\n", "mainWindow::setupColorManagement", int(cm.enabled),
             cm.inputProfile, cm.outputProfile, cm.intent);

    if (project) {
        // Switched off, no transform may stay behind: the photos loaded next
        // would be shown through the monitor profile all the same.
        const photoInfo_t none;
        if (cm.enabled)
            project->setMonitorProfile(project->photos.isEmpty() ? none : project->photos.first());
        else
            project->deleteProfileTransform();
    }
    fillMonitorProfileMenu();
    photos->updateThumbnails();
    // The preset thumbnails went through the old monitor profile as well:
    // all of them are made again (only the missing ones left the others in
    // the old colours).
    settings->invalidatePresets(true, false);
    // The sampling panel's colours were painted for the old monitor.
    if (panels.sampleTargetBalancePanel)
        panels.sampleTargetBalancePanel->setDisplayProject(project);
    if (panels.colorAdjustPanel && project)
        panels.colorAdjustPanel->showCast();
    // The picture on show and the navigator's overview went through the old
    // display transform.
    if (view)
        view->syncViewState(true);
    if (preview && preview->hasImageToToneMap())
        preview->doToneMapping(nullptr, true, false, true);
    showProfileTips();
    setControlsEnabled(true);
}
