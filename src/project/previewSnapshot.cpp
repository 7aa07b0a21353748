#include "project/previewSnapshot.h"

#include "app/sharedFlags.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies count entries of table into own and returns its data, or empties own
// and returns null when there is nothing to copy.
template <typename T>
T *copyTable(std::vector<T> &own, const T *table, size_t count, bool wanted)
{
    if (!wanted || !table || count == 0) {
        own.clear();
        return nullptr;
    }
    own.assign(table, table + count);
    return own.data();
}

} // namespace

previewSnapshot_t::clipInputs_t previewSnapshot_t::clipInputs(const processingParams_t &p)
{
    clipInputs_t c;
    c.autoClipping = p.autoClipping;
    c.blackPoint = p.blackPoint;
    c.whitePoint = p.whitePoint;
    c.blackPointValue = p.blackPointValue;
    c.whitePointValue = p.whitePointValue;
    return c;
}

void previewSnapshot_t::take(const processingProject &project, const bool render[LAYER_COUNT])
{
    for (int l = 0; l < LAYER_COUNT; ++l) {
        layerCopy_t &c = layers[l];
        if (!project.layerExists[l]) {
            // A removed layer's copies (its mask tone table alone is 16 MB)
            // are not kept for a layer that may never come back.
            c = layerCopy_t();
            continue;
        }
        c.render = render[l] && project.layerExists[l];
        c.outcome = previewLayerOutcome_t();
        if (!c.render)
            continue;
        const processingParams_t &live = project.layerSettings[l];
        c.params = live; // settings by value, table pointers replaced below
        c.clipBefore = clipInputs(live);
        processingParams_t &p = c.params;
        for (int k = 0; k < PP_CURVE_COUNT; ++k)
            p.curveLut[k] = nullptr; // built into channelLut; the pass does not read them
        for (int k = 0; k < 3; ++k) {
            // A channel whose table equals an earlier channel's shares its
            // copy: one table less to copy, and the pass sees at once that
            // they are the same.
            int same = -1;
            for (int j = 0; j < k && same < 0 && live.channelLut[k]; ++j)
                if (live.channelLut[j]
                    && std::memcmp(live.channelLut[k], live.channelLut[j], SAMPLE_TABLE_SIZE * sizeof(double)) == 0)
                    same = j;
            if (same >= 0) {
                c.channelLut[k].clear();
                p.channelLut[k] = p.channelLut[same];
            } else {
                p.channelLut[k] = copyTable(c.channelLut[k], live.channelLut[k], SAMPLE_TABLE_SIZE, true);
            }
        }
        const bool mask = live.maskEnabled && live.maskToneTable && live.maskWeightTable;
        p.maskToneTable =
            copyTable(c.maskTone, live.maskToneTable, size_t(PP_MASK_TABLE_SIZE) * PP_MASK_TABLE_SIZE, mask);
        p.maskWeightTable = copyTable(c.maskWeight, live.maskWeightTable, size_t(PP_MASK_TABLE_SIZE), mask);
        p.hueSelectiveTable =
            copyTable(c.hueSelective, live.hueSelectiveTable, SAMPLE_TABLE_SIZE, live.hueSelectiveSet);
        p.brightnessSelectiveTable = copyTable(c.brightnessSelective, live.brightnessSelectiveTable,
                                               SAMPLE_TABLE_SIZE, live.brightnessSelectiveSet);
        p.vignetteProfile = copyTable(c.vignette, live.vignetteProfile, size_t(std::max(0, live.vignetteProfileCount)),
                                      live.vignetteEnabled);
        if (!p.vignetteProfile)
            p.vignetteProfileCount = 0;
        // The pass's own outputs; without the layer's tables there are none.
        const bool statistics = live.histograms[0] && live.histograms[1] && live.histograms[2] && live.histograms[3]
                                && live.cumulative[0] && live.cumulative[1] && live.cumulative[2]
                                && live.cumulative[3];
        for (int k = 0; k < 4; ++k) {
            if (statistics) {
                c.histograms[k].resize(PP_HISTOGRAM_SIZE);
                c.cumulative[k].resize(PP_HISTOGRAM_SIZE);
            }
            p.histograms[k] = statistics ? c.histograms[k].data() : nullptr;
            p.cumulative[k] = statistics ? c.cumulative[k].data() : nullptr;
        }
    }
}

jobResult_t previewSnapshot_t::run(const processingProject &project, const previewTargets_t &targets,
                                   const previewPassOptions_t &options, const std::atomic<bool> &stop)
{
    for (int l = 0; l < LAYER_COUNT; ++l) {
        layerCopy_t &c = layers[l];
        if (c.render)
            c.outcome = project.previewLayer(&c.params, options, targets);
        // The kernels end early at the background stop flag: what they left
        // is incomplete.
        if (stop.load() || abortBackgroundFlag.load())
            return jobResult_t::stopped();
    }
    return jobResult_t();
}

bool previewSnapshot_t::applyTo(processingProject &project) const
{
    bool disable = false;
    for (int l = 0; l < LAYER_COUNT; ++l) {
        const layerCopy_t &c = layers[l];
        if (c.render && c.outcome.rendered)
            project.previewOutputReady = true;
        if (!c.render || !c.outcome.statistics || !project.layerExists[l])
            continue;
        processingParams_t &live = project.layerSettings[l];
        for (int k = 0; k < 4; ++k) {
            if (live.histograms[k] && !c.histograms[k].empty())
                std::memcpy(live.histograms[k], c.histograms[k].data(), sizeof(quint32) * PP_HISTOGRAM_SIZE);
            if (live.cumulative[k] && !c.cumulative[k].empty())
                std::memcpy(live.cumulative[k], c.cumulative[k].data(), sizeof(double) * PP_HISTOGRAM_SIZE);
        }
        if (!(clipInputs(live) == c.clipBefore))
            continue;
        live.blackPointValue = c.params.blackPointValue;
        live.whitePointValue = c.params.whitePointValue;
        live.clippedBelow = c.params.clippedBelow;
        live.clippedAbove = c.params.clippedAbove;
        disable = disable || c.outcome.disableAutoClipping;
    }
    return disable;
}
