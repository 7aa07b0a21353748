#ifndef WINDOWPANELS_H
#define WINDOWPANELS_H

// The window's tool panels of the "Tone mapping" and "Postprocessing" tabs,
// made by the window as it builds the tabs and handed to the roles that
// show settings in them or read them (preview, settings, history,
// transform); and small helpers over them.

#include <QList>

class toolBox;
class toneCurveGroup;
class histogramGroup;
class tonemappingGroup;
class colorSaturationGroup;
class colorAdjustGroup;
class vignetteGroup;
class gaussianBlurGroup;
class sharpenGroup;
class medianFilterGroup;
class bilateralFilterGroup;
class sampleTargetBalanceGroup;
class postProcessingControl;
struct processingParams_t;

struct windowPanels {
    toneCurveGroup *toneCurvePanel = nullptr;
    histogramGroup *histogramPanel = nullptr;
    tonemappingGroup *toneMappingPanel = nullptr;
    colorSaturationGroup *colorSaturationPanel = nullptr;
    colorAdjustGroup *colorAdjustPanel = nullptr;
    vignetteGroup *vignettePanel = nullptr;
    gaussianBlurGroup *gaussianBlurPanel = nullptr;
    sharpenGroup *sharpenPanel = nullptr;
    medianFilterGroup *medianFilterPanel = nullptr;
    bilateralFilterGroup *bilateralFilterPanel = nullptr;
    sampleTargetBalanceGroup *sampleTargetBalancePanel = nullptr;
    // Runs the Postprocessing tab's filters over the full-size result.
    postProcessingControl *postProcessing = nullptr;
};

// Stores the curve editors' points (the four tone curves and the two
// selective-saturation curves) into record: the editors hold the points, the
// record only the tables made from them until this runs.
void storeCurvesToSettings(const windowPanels &panels, processingParams_t *record);

// Every tone-mapping panel copies its controls into the current layer's
// record (and the tables made from it); the curve editors their points.
void copyPanelsIntoRecord(const windowPanels &panels);

// The panels with an effect switch and a padlock (colour saturation, colour
// adjustment, vignette), those that exist.
QList<toolBox *> switchablePanels(const windowPanels &panels);

#endif // WINDOWPANELS_H
