// mainWindow: the program options dialog, and what changes at once when
// it is accepted.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowView.h"

#include "app/programOptionsSettings.h"
#include "hdrdialogs/loadOptionDialogs.h"
#include "hdrdialogs/rawLoadOptions.h"
#include "panels/colorAdjustGroup.h"
#include "panels/colorSaturationGroup.h"
#include "panels/histogramGroup.h"
#include "panels/toneCurveGroup.h"
#include "panels/tonemappingGroup.h"
#include "panels/vignetteGroup.h"
#include "project/processingProject.h"
#include "views/mainImageArea.h"
#include "views/mainWorkspace.h"
#include "widgets/programOptions.h"

void mainWindow::showProgramOptions()
{
    showProgramOptions(-1);
}

bool mainWindow::showProgramOptions(int tab)
{
    // The page shown last is kept between openings (tab -1).
    static int lastTab = 0;
    programOptions dialog(this, project ? project->exiftool : nullptr);
    dialog.setCurrentPage(tab >= 0 ? tab : lastTab);
    const int result = dialog.exec();
    lastTab = dialog.currentPage();
    if (result == programOptions::resetDialogResult) {
        close();
        return false;
    }
    if (result == 0)
        return false;
    // The views take the live anti-aliasing switch at once, not only after
    // a restart.
    const bool antiAliasing = optionsInstance && optionsInstance->performance.liveAntiAliasing;
    if (view->workspace())
        view->workspace()->canvas()->setLiveAntiAliasing(antiAliasing);
    if (loadOptionsDialogs)
        if (rawLoadOptions *raw = loadOptionsDialogs->rawDialogIfMade())
            raw->setLiveAntiAliasing(antiAliasing);
    // The panels connect their live signals only with live tone mapping on:
    // they connect again under the new options.
    const auto reconnect = [](auto *panel) {
        panel->connectSignals(false);
        panel->connectSignals(true);
    };
    reconnect(panels.toneCurvePanel);
    reconnect(panels.histogramPanel);
    reconnect(panels.toneMappingPanel);
    reconnect(panels.colorSaturationPanel);
    reconnect(panels.colorAdjustPanel);
    reconnect(panels.vignettePanel);
    setControlsEnabled(true);
    return true;
}
