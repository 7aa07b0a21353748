#ifndef PRESETTESTPROJECT_H
#define PRESETTESTPROJECT_H

// A small prepared project (a synthetic HDR image with its local-contrast
// maps and one photo entry) for the preset thumbnail and library tests.

#include "app/programOptionsSettings.h"
#include "app/sharedFlags.h"
#include "project/processingProject.h"

#include "projectTestSupport.h"
#include "testSupport.h"

#include <memory>

class presetTestProject
{
public:
    static constexpr int W = 96, H = 64;

    presetTestProject()
    {
        options.reset(new programOptionsSettings);
        options->scratchpad.pathCurrent = testSupport::freshDir("scratch");
        optionsInstance = options.get();
        project.reset(new processingProject(nullptr));
    }
    ~presetTestProject()
    {
        project.reset();
        optionsInstance = nullptr;
        abortBackgroundFlag = false;
    }

    // Fills the image with colour ramps and prepares the maps; false on failure.
    bool load()
    {
        if (!plantColourRamps(*project, W, H))
            return false;
        project->photos.append(photoInfo_t());
        return project->computeMask() && project->localContrast();
    }

    std::unique_ptr<programOptionsSettings> options;
    std::unique_ptr<processingProject> project;
};

#endif // PRESETTESTPROJECT_H
