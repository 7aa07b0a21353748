#ifndef LAYERSCENE_H
#define LAYERSCENE_H

// A merged scene in the real window with layers on, for the layer tests.

#include "mainwindow/mainWindow.h"
#include "mainwindow/windowPreview.h"
#include "mainwindow/windowView.h"
#include "project/processingProject.h"
#include "views/layersTool.h"
#include "views/mainWorkspace.h"
#include "waitFor.h"
#include "windowFixture.h"
#include "windowProbe.h"

#include <QAction>

// The window's picture is ready and drawn: no preview pass, tone mapping or
// redraw running or waiting.
inline bool layerSceneSettled(mainWindow &w)
{
    return waitFor([&] {
        return w.project->prepared && !w.preview->isRunning() && !w.preview->toneMappingPending() &&
               !w.preview->toneMappingPreparing() && !w.view->workspace()->redrawTimer().isActive();
    });
}

// The window at 1100 x 750 with a merged colour ramp, layers on and layer 1
// added (current); the layers tool, or null when any step failed.
inline layersTool *sceneWithALayer(mainWindow &w)
{
    w.resize(1100, 750);
    w.show();
    if (!plantHdrScene(w, 240, 160, [](int x, int y, float *rgb) {
            rgb[0] = 0.02f + x * 0.004f;
            rgb[1] = 0.02f + y * 0.004f;
            rgb[2] = 0.05f;
        }) || !layerSceneSettled(w))
        return nullptr;
    probe::action(w, "layersAct")->trigger();
    layersTool *tool = probe::find<layersTool>(w, "layersTool");
    if (!tool)
        return nullptr;
    tool->addButton()->click();
    if (!layerSceneSettled(w) || !w.project->layerExists[1] || w.project->currentLayer != 1)
        return nullptr;
    return tool;
}

#endif // LAYERSCENE_H
