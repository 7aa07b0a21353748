#ifndef PREVIEWSNAPSHOT_H
#define PREVIEWSNAPSHOT_H

// One preview tone-mapping pass, working on a snapshot: before the pass
// starts, the GUI thread copies the record of every layer to render together
// with the tables the pass reads (take()). The pass (run()) reads only those
// copies and the project's images, and writes the view window's layer
// outputs, the overview and, into the copies, its histograms and clip
// points; the GUI thread applies these to the layers' records once the pass
// has ended (applyTo()). So the panels may change the records, and rebuild
// their tables, while a pass runs on a worker. A pass run on the GUI thread
// goes the same way. It reads no widget and no setting: what it needs comes
// in its options.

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
    // running on this snapshot). The tables' memory is kept from pass to pass
    // while the layer exists; the copies of a removed layer are freed.
    void take(const processingProject &project, const bool render[LAYER_COUNT]);

    // The pass (any thread): the marked layers in order 0..9, each with its
    // statistics and its view window, read from project; it writes only the
    // copies and the buffers of targets. Ends early, cancelled, when stop is
    // set.
    jobResult_t run(const processingProject &project, const previewTargets_t &targets,
                    const previewPassOptions_t &options, const std::atomic<bool> &stop);

    // Applies the pass's histograms to the records of the layers that still
    // exist, and its clip points to those whose clip settings have not
    // changed meanwhile (a change asks for a pass of its own). True when the
    // automatic clipping of such a layer is to be switched off (GUI thread).
    // The view window's outputs count as ready once a layer was rendered.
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

#endif // PREVIEWSNAPSHOT_H
