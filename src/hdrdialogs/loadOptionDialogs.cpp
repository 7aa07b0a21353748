/*
 * Supplies the RAW and HDR load options from two dialogs that are made on first use and kept for
 * later calls. An HDR load takes its choices from the start parameters in an automatic run, from
 * the project's batch fields when the project is quiet, and otherwise from the person. Values from
 * the first two sources are put into the dialog first, so one piece of code at the end copies the
 * dialog's state to the project and the settings record.
 */
#include "hdrdialogs/loadOptionDialogs.h"

#include "app/programOptionsSettings.h"
#include "app/startParams.h"
#include "hdrdialogs/genHDR_denoise.h"
#include "hdrdialogs/hdrLoadOptions.h"
#include "hdrdialogs/rawLoadOptions.h"
#include "project/processingProject.h"

loadOptionDialogs::loadOptionDialogs(QWidget *parent) : parent(parent)
{
}

rawLoadOptions *loadOptionDialogs::rawDialog() const
{
    if (!rawOptions)
        rawOptions = new rawLoadOptions(parent);
    return rawOptions;
}

hdrLoadOptions *loadOptionDialogs::hdrDialog() const
{
    if (!hdrOptions)
        hdrOptions = new hdrLoadOptions(parent);
    return hdrOptions;
}

bool loadOptionDialogs::hdrLoadChoices(processingProject *project, int fileType)
{
    hdrLoadOptions *dlg = hdrDialog();
    dlg->setFileType(fileType);
    denoiseSettings_t noise;
    // This branch sets no colour space, so the dialog's current one goes to the project.
    if (startParams.autoProcess) {
        noise.enabled = startParams.noiseFilter;
        noise.strength = startParams.noiseFilterParam1;
        noise.softness = startParams.noiseFilterParam2;
        dlg->setNoiseFilter(noise);
        dlg->setPanorama(startParams.panoramaMode);
    } else if (project->quiet) {
        dlg->setColorSpace(project->batchHdrColorSpace);
        noise.enabled = project->batchHdrNoiseFilter;
        noise.strength = project->batchHdrNoiseStrength;
        noise.softness = project->batchHdrNoiseSoftness;
        dlg->setNoiseFilter(noise);
        dlg->setPanorama(project->batchHdrPanorama);
    } else if (dlg->exec() != QDialog::Accepted) {
        return false;
    }
    project->hdrColorSpaceCode = dlg->colorSpace();
    // The loader reads these after the decode, on its own thread, from the
    // settings record rather than from the widgets.
    dlg->saveNoiseFilter();
    if (optionsInstance)
        optionsInstance->processing.panoramaMode = dlg->panorama();
    return true;
}

int loadOptionDialogs::rawColorSpaceCode() const
{
    return rawDialog()->colorSpace();
}
