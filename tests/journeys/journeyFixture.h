#ifndef JOURNEYFIXTURE_H
#define JOURNEYFIXTURE_H

// Fixture of the journey tests: a photographer's whole path through the real
// main window (offscreen), driven by the actions, keys and mouse events a
// person would use, with the drawn pixels, the history and the written files
// checked at each step.

#include "../mainwindow/windowFixture.h"
#include "imageio/resultImageWriter.h"

#include <QDir>
#include <QFile>

class journeys : public mainWindowTest
{
protected:
    // The look a new project gets is the built-in default one, as after an
    // installation, and the Presets tab holds the program's presets (copied
    // into the user's preset folder: the test program has no built-in folder
    // beside it); colour management stays off so that the drawn bytes are
    // the rendered ones.
    void useBuiltInDefaultLook()
    {
        const QString builtIn = testSupport::sourceDir() + "/resources/built-in presets";
        options->misc.defaultToneMappingSettings = builtIn + "/default.lmsx";
        options->colorManagement.enabled = false;
        // "Save as" offers PNG first: it has no options dialog to answer.
        options->savingResult.format = resultPng;
        options->installer.userFolder = testSupport::freshDir("user");
        const QString presets = options->installer.userFolder + "/presets";
        QDir().mkpath(presets);
        for (const QString &name : QDir(builtIn).entryList({"*.lmsx"}, QDir::Files))
            QFile::copy(builtIn + "/" + name, presets + "/" + name);
    }
};

#endif // JOURNEYFIXTURE_H
