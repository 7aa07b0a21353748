#ifndef TONEMAPPINGPREVIEWWORKER_H
#define TONEMAPPINGPREVIEWWORKER_H

// One preview tone-mapping pass on a worker thread, working on a snapshot:
// before the pass starts, the GUI thread copies the record of every layer to
// render together with the tables the pass reads (take()). The pass reads
// only those copies and the image buffers, and writes its histograms and
// clip points into the copies; the GUI thread applies them to the layers'
// records once the pass has ended (applyTo()). So the panels may change the
// records, and rebuild their tables, while a pass runs. It reads no widget
// and no setting: what it needs comes in its options.

#include "project/backgroundJob.h"
#include "project/processingParams.h"
#include "project/processingProject.h"
#include "project/tableSizes.h"

#include <QtGlobal>
#include <atomic>
#include <vector>

class previewSnapshot_t
{
public:
    // Copies the records of the layers marked in render (GUI thread, no pass
    // running on this snapshot). The tables' memory is kept from pass to pass.
    void take(const processingProject &project, const bool render[LAYER_COUNT]);

    // The pass (worker thread): the marked layers in order 0..9, each with
    // its statistics and its view window. Ends early, cancelled, when stop
    // is set.
    jobResult_t run(processingProject *project, const previewPassOptions_t &options, const std::atomic<bool> &stop);

    // Applies the pass's histograms to the records of the layers that still
    // exist, and its clip points to those whose clip settings have not
    // changed meanwhile (a change asks for a pass of its own). True when the
    // automatic clipping of such a layer is to be switched off (GUI thread).
    bool applyTo(processingProject &project) const;

    bool renders(int layer) const { return layer >= 0 && layer < LAYER_COUNT && layers[layer].render; }
    const processingParams_t &record(int layer) const { return layers[layer].params; }

private:
    struct clipInputs_t {
        bool autoClipping = false;
        double blackPoint = 0, whitePoint = 0, blackPointValue = 0, whitePointValue = 1;
        bool operator==(const clipInputs_t &o) const
        {
            return autoClipping == o.autoClipping && blackPoint == o.blackPoint && whitePoint == o.whitePoint
                   && blackPointValue == o.blackPointValue && whitePointValue == o.whitePointValue;
        }
    };
    static clipInputs_t clipInputs(const processingParams_t &p);

    struct layerCopy_t {
        bool render = false;
        processingParams_t params; // points at the tables below
        clipInputs_t clipBefore;   // the clip settings the pass started from
        previewLayerOutcome_t outcome;
        std::vector<double> channelLut[3];
        std::vector<float> maskTone;
        std::vector<double> maskWeight;
        std::vector<double> hueSelective;
        std::vector<double> brightnessSelective;
        std::vector<double> vignette;
        std::vector<quint32> histograms[4];
        std::vector<double> cumulative[4];
    };
    layerCopy_t layers[LAYER_COUNT];
};

#endif // TONEMAPPINGPREVIEWWORKER_H
