// processingProject: tone mapping of previews and of the full image, the
// local-contrast and mask maps, the per-layer tables and small layer queries.

#include "app/debugLog.h"
#include "app/rawFileIO.h"
#include "app/sharedFlags.h"
#include "app/utils.h"
#include "platform/resourceShortage.h"
#include "platform/systemMemory.h"
#include "platform/vectorState.h"
#include "project/filterKernels.h"
#include "project/localContrast.h"
#include "project/processingProject.h"
#include "project/toneMappingTables.h"

#include <QDir>
#include <QRegularExpression>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <vector>

// Runs the tone mapping and the passes that feed it. The local-contrast maps, the mask luminance
// and the detail image are computed from the HDR image. Preview and full-size passes then gather
// them into a job, together with the layer settings, for the kernels. Level 0 of outputImage
// doubles as scratch for these passes, in three planes of one 16-bit value per pixel, so their
// order and overlap matter. Local contrast and detail can be started ahead on threads, and whoever
// needs those planes must take or drop that work first. toneMappingMutex keeps preview and full
// tone mapping apart.
int processingProject::taskCount() const
{
    return idealThreadCount(batchRunning);
}

namespace {

// Maps an 8-bit RGB buffer through the black and white values.
void applyClipValues(quint8 *buffer, qint64 bytes, double black, double white)
{
    // Keeps the division below defined when both points coincide; the table then becomes a hard
    // step at the black value.
    const double range = std::fabs(white - black) > 1e-9 ? white - black : 1e-9;
    quint8 table[256];
    bool identity = true;
    for (int v = 0; v < 256; ++v) {
        // With black 0.1 and white 0.9 the range is 0.8: value 128 gives (128 - 25.5) / 0.8 =
        // 128.1 and is stored as 128, 25 falls below zero and becomes 0, and 230 gives 255.6 and
        // is capped at 255.
        double t = (v - black * 255.0) / range;
        // Written as a negated comparison so that a NaN also ends up as 0 instead of reaching the
        // integer conversion.
        if (!(t > 0.0))
            t = 0.0;
        table[v] = quint8(std::min(t, 255.0));
        identity = identity && table[v] == v;
    }
    // Clip points at 0 and 1 (no clipping) change nothing.
    if (identity)
        return;
    for (qint64 i = 0; i < bytes; ++i)
        buffer[i] = table[buffer[i]];
}

// Returns null for a level the pyramid lacks, so a map with fewer levels than the HDR image gives
// the job a null pointer instead of an access past its levels. Callers also use it to test whether
// level 0 is allocated.
const void *pyramidLevelData(const pyramid &p, int level)
{
    if (level < 0 || level >= p.levelCount)
        return nullptr;
    return p.levels[level].data;
}

} // namespace

// Wraps previewLayer() for callers that want a signal instead of an outcome. The signal goes out
// after previewLayer() has released toneMappingMutex, so a directly connected slot can start
// another pass without blocking on it. With an external buffer no signal is sent, since that pass
// does not belong to the view.
void processingProject::doToneMapping(processingParams_t *settings, uint8_t *externalBuffer,
                                      bool skipStatistics, bool fullQuality, int step)
{
    previewPassOptions_t options;
    options.externalBuffer = externalBuffer;
    options.skipStatistics = skipStatistics;
    options.step = fullQuality ? 1 : step;
    if (previewLayer(settings, options).disableAutoClipping && !externalBuffer) {
        debugLog("disableAutoClipping\n");
        emit disableAutoClipping();
    }
}

// Renders into the project's own targets. previewOutputReady is set only when a layer was really
// rendered; a refused pass or one that only gathered statistics leaves it as it was.
previewLayerOutcome_t processingProject::previewLayer(processingParams_t *settings, const previewPassOptions_t &options)
{
    const previewLayerOutcome_t outcome = previewLayer(settings, options, previewTargets());
    if (outcome.rendered)
        previewOutputReady = true;
    return outcome;
}

// Does the work for targets given by the caller. It has two independent parts: statistics over the
// smallest pyramid level, which can also fill the overview or the external buffer, and rendering
// of the visible view into the layer's output. The outcome tells which of them ran; null settings,
// a missing layer or settings not precalculated return it with nothing done.
previewLayerOutcome_t processingProject::previewLayer(processingParams_t *settings, const previewPassOptions_t &options,
                                                      const previewTargets_t &targets) const
{
    previewLayerOutcome_t outcome;
    if (!settings)
        return outcome;
    const int layer = settings->layerIndex;
    if (layer < 0 || layer >= LAYER_COUNT || !layerExists[layer]) {
        debugLog("%s: Trying to tonemap non-existing layer: %d\n", "processingProject::doToneMapping",
                 layer);
        return outcome;
    }
    if (!settings->precalculated) {
        debugLog("%s: Trying to tonemap using invalid tone mapping settings (not precalculated)\n",
                 "processingProject::doToneMapping");
        return outcome;
    }
    uint8_t *const externalBuffer = options.externalBuffer;
    // Taken before the target pointers are read: transformImage() holds the same mutex while it
    // replaces the display buffer, so a pointer read earlier could be stale.
    QMutexLocker locker(&toneMappingMutex);
    // Where the pass writes, as it is now that nothing can replace it.
    uint8_t *const overviewBuffer = targets.overview ? *targets.overview : nullptr;
    quint8 *const layerOutput = targets.layerOutput ? targets.layerOutput[layer] : nullptr;
    // Without an overview the statistics still run, only with a null output.
    const bool overview = options.overview && !externalBuffer && overviewBuffer;
    imageBusyFlag = true;
    const int n = taskCount();

    // With an external buffer only the statistics pass writes (into that
    // buffer); the view's layer outputs belong to the view and its thread.
    bool render = !externalBuffer;
    if (!options.skipStatistics && hdrImage.levelCount > 0) {
        // Statistics over the smallest level.
        const int level = hdrImage.levelCount - 1;
        // The clip points depend on which level is smallest, so a different number of levels gives
        // slightly different results for the same image.
        const pyramidLevel_t &lv = hdrImage.levels[level];
        toneMappingPreviewJob_t job;
        job.fullWidth = width;
        job.fullHeight = height;
        job.width = lv.width;
        job.height = lv.height;
        // Ratio of this level to the full image: a level 500 wide of an image 4000 wide has scale
        // 0.125.
        job.scale = width > 0 ? double(lv.width) / width : 1.0;
        job.hdr = static_cast<float *>(lv.data);
        job.localFine = static_cast<const quint16 *>(pyramidLevelData(lcPyramids[LC_PYRAMID_FINE], level));
        job.localMedium = static_cast<const quint16 *>(pyramidLevelData(lcPyramids[LC_PYRAMID_MEDIUM], level));
        job.localCoarse = static_cast<const quint16 *>(pyramidLevelData(lcPyramids[LC_PYRAMID_COARSE], level));
        job.maskLuminance = static_cast<const quint16 *>(pyramidLevelData(lcPyramids[LC_PYRAMID_MASK], level));
        job.hdrMedian = hdrState.hdrMedian;
        job.lcCorrection = hdrState.lcCorrection;
        job.params = settings;
        job.output = externalBuffer ? externalBuffer : (overview ? overviewBuffer : nullptr);
        job.threads = n;
        // All eight tables are needed. If one is missing, the statistics are skipped, but the view
        // is still rendered below.
        const bool haveHistograms = settings->histograms[0] && settings->histograms[1]
                                    && settings->histograms[2] && settings->histograms[3]
                                    && settings->cumulative[0] && settings->cumulative[1]
                                    && settings->cumulative[2] && settings->cumulative[3];
        if (job.hdr && haveHistograms) {
            toneMapStatistics(job, settings->histograms);
            cumulativeFromHistograms(settings->histograms, settings->cumulative,
                                     qint64(lv.width) * lv.height);
            outcome.statistics = true;
            // Has to stand between filling the cumulative tables and the use of blackPointValue
            // and whitePointValue below, so that clip points it changes take effect in this same
            // pass.
            outcome.disableAutoClipping = applyAutoClipping(settings);
            const qint64 bytes = qint64(lv.width) * lv.height * 3;
            if (externalBuffer) {
                applyClipValues(externalBuffer, bytes, settings->blackPointValue,
                                settings->whitePointValue);
                render = false;
            } else if (overview) {
                applyClipValues(overviewBuffer, bytes, settings->blackPointValue,
                                settings->whitePointValue);
                // Converted in place, after clipping, and for the overview only; the external
                // buffer is handed back without the monitor transform.
                doTransform(TRANSFORM_TO_MONITOR_8, overviewBuffer, overviewBuffer,
                            uint32_t(qint64(lv.width) * lv.height));
            }
        }
    }

    if (render && view.hdr && view.width > 0 && view.height > 0 && layerOutput) {
        toneMappingPreviewJob_t job;
        job.fullWidth = width;
        job.fullHeight = height;
        job.width = view.width;
        job.height = view.height;
        job.offsetX = view.offsetX;
        job.offsetY = view.offsetY;
        job.scale = view.zoom;
        job.hdr = view.hdr;
        job.localFine = view.localFine;
        job.localMedium = view.localMedium;
        job.localCoarse = view.localCoarse;
        job.maskLuminance = view.maskLuminance;
        job.detail = view.detail;
        job.detailFactor = view.detailFactor;
        job.hdrMedian = hdrState.hdrMedian;
        job.lcCorrection = hdrState.lcCorrection;
        job.params = settings;
        // Layer 0 is the base and has no mask; null stands for that.
        job.layerMask = layer > 0 ? view.layerMask[layer] : nullptr;
        job.output = layerOutput;
        // A step of 0 or less would not advance through the pixels, so 1 is the smallest passed
        // on.
        job.step = std::max(1, options.step);
        job.threads = n;
        toneMapPreview(job);
        outcome.rendered = true;
    }
    imageBusyFlag = false;
    locker.unlock();
    progressCounter = 0;
    return outcome;
}

// Renders all active layers into level 0 of outputImage. The detail image comes from work done
// ahead if that can be used, otherwise it is computed here. False means no image, no memory for
// the detail or an incomplete tone mapping; in the last case the output may be partly written.
bool processingProject::doToneMappingFull()
{
    const qint64 total = qint64(width) * height;
    if (total <= 0 || hdrImage.levelCount < 1 || outputImage.levelCount < 1
        || !hdrImage.levels[0].data || !outputImage.levels[0].data) {
        debugLog("%s: no image\n", "processingProject::doToneMappingFull");
        return false;
    }
    const int n = taskCount();
    int rendered = 0;
    for (int k = 0; k < LAYER_COUNT; ++k)
        rendered += layerExists[k] && layerEnabled[k] && (k == 0 || layersOn) ? 1 : 0;
    // The output image, written only by the tone mapping below, keeps the
    // detail image's luminance meanwhile so that it is computed once. With a
    // single layer it holds the detail image too (its last third, which the
    // tone mapping overwrites only where the detail has been read): no new
    // memory.
    quint16 *output = static_cast<quint16 *>(outputImage.levels[0].data);
    // Three 16-bit planes make 6 bytes per pixel. For 100 pixels the luminance then takes elements
    // 100 to 199 and the detail 200 to 299. With several layers the detail is read again after
    // output has been written, so it needs memory of its own.
    const bool detailInOutput = rendered == 1 && outputImage.levelBytes(0) >= size_t(total) * 6;
    std::unique_ptr<qint16[]> ownDetail;
    qint16 *detail = reinterpret_cast<qint16 *>(output + 2 * total);
    if (!detailInOutput) {
        // Allocated before the detail computed ahead is taken, so a failure here leaves that
        // result in place.
        ownDetail.reset(newLargeArray<qint16>(size_t(total), "processingProject::doToneMappingFull"));
        if (!ownDetail)
            return false;
        adviseHugePages(ownDetail.get(), size_t(total) * sizeof(qint16));
        detail = ownDetail.get();
    }
    // A detail computed ahead lies where a single layer's goes.
    double detailFactor = 1.0;
    bool detailReady = false;
    // Taken once: the tone mapping below overwrites it.
    if (const std::optional<double> ahead = detailAhead.take()) {
        // With several layers the detail computed ahead lies in the output and would be
        // overwritten while still needed. It is given up and computed again into ownDetail, and
        // its factor is reset below.
        detailReady = detailInOutput;
        detailFactor = *ahead;
    }
    if (!detailReady) {
        detailFactor = 1.0;
        // The luminance scratch moves to the second plane when the detail occupies the third;
        // otherwise the first plane is free for it.
        unsharpMask(static_cast<const float *>(hdrImage.levels[0].data), detail,
                    detailInOutput ? output + total : output, width, height, panoramaMode,
                    detailFactor, 1.0, width, height, n);
    }

    toneMappingFullJob_t job;
    job.width = width;
    job.height = height;
    job.hdr = static_cast<float *>(hdrImage.levels[0].data);
    job.localFine = static_cast<const quint16 *>(pyramidLevelData(lcPyramids[LC_PYRAMID_FINE], 0));
    job.localMedium = static_cast<const quint16 *>(pyramidLevelData(lcPyramids[LC_PYRAMID_MEDIUM], 0));
    job.localCoarse = static_cast<const quint16 *>(pyramidLevelData(lcPyramids[LC_PYRAMID_COARSE], 0));
    job.maskLuminance = static_cast<const quint16 *>(pyramidLevelData(lcPyramids[LC_PYRAMID_MASK], 0));
    job.detail = detail;
    job.detailInOutput = detailInOutput;
    job.detailFactor = detailFactor;
    job.hdrMedian = hdrState.hdrMedian;
    job.lcCorrection = hdrState.lcCorrection;
    job.layersOn = layersOn;
    // The loop does not test layersOn, so with layers switched off the upper ones still get their
    // pointers; job.layersOn carries that decision to the kernel.
    for (int k = 0; k < LAYER_COUNT; ++k) {
        if (!layerExists[k] || !layerEnabled[k])
            continue;
        job.layers[k] = &layerSettings[k];
        job.masks[k] = static_cast<const quint8 *>(pyramidLevelData(layerMasks[k], 0));
    }
    job.output = static_cast<quint16 *>(outputImage.levels[0].data);
    job.threads = n;
    QMutexLocker locker(&toneMappingMutex);
    const bool complete = toneMapFull(job) == taskResult_t::done;
    if (!complete)
        debugLog("%s: the image is incomplete\n", "processingProject::doToneMappingFull");
    return complete;
}

// Fills level 0 of the fine, medium and coarse maps and rebuilds their lower levels. The ahead
// flag says that it runs on the localContrastAhead thread. There it must not call
// dropDetailAhead(), which joins that very thread and would wait for itself.
bool processingProject::localContrastPasses(bool ahead)
{
    if (width <= 0 || height <= 0 || !pyramidLevelData(hdrImage, 0) || !pyramidLevelData(outputImage, 0))
        return false;
    for (int k = LC_PYRAMID_FINE; k <= LC_PYRAMID_COARSE; ++k) {
        if (!pyramidLevelData(lcPyramids[k], 0))
            return false;
    }
    // The first third of level 0 of outputImage serves as scratch for the
    // 11-bit luminance (the second is the mask's scratch, and the detail
    // image's luminance and the detail itself take the second and third).
    // The passes' histograms go into memory that is written later anyway:
    // the lower levels of the three maps, rebuilt after the passes; what
    // they lack is allocated.
    if (!ahead)
        dropDetailAhead();
    std::vector<spareMemory_t> spare;
    for (int k = LC_PYRAMID_FINE; k <= LC_PYRAMID_COARSE; ++k) {
        // Starts at level 1, because level 0 of each map receives the results of this same pass.
        for (int level = 1; level < lcPyramids[k].levelCount; ++level) {
            if (lcPyramids[k].levels[level].data)
                spare.push_back({lcPyramids[k].levels[level].data, lcPyramids[k].levelBytes(level)});
        }
    }
    const bool done = computeLocalContrastMaps(
        static_cast<const float *>(hdrImage.levels[0].data), width, height, hdrState.lcCorrection,
        panoramaMode, static_cast<quint16 *>(outputImage.levels[0].data),
        static_cast<quint16 *>(lcPyramids[LC_PYRAMID_FINE].levels[0].data),
        static_cast<quint16 *>(lcPyramids[LC_PYRAMID_MEDIUM].levels[0].data),
        static_cast<quint16 *>(lcPyramids[LC_PYRAMID_COARSE].levels[0].data), taskCount(), spare)
        == taskResult_t::done;
    // Can run beside the level building below: the detail uses the second and third planes of
    // outputImage, while the building touches only the three maps.
    if (ahead && done && detailAheadWanted.load())
        startDetailAhead();
    // Done after a failed pass too, since the lower levels were lent out as histogram memory and
    // no longer hold image data.
    for (int k = LC_PYRAMID_FINE; k <= LC_PYRAMID_COARSE; ++k)
        lcPyramids[k].buildLevelsFrom(0, taskCount());
    return done;
}

void processingProject::startLocalContrastAhead()
{
    // Without a thread (memory short) the preparation computes the maps.
    localContrastAhead.start([this] {
        clearUpperVectorState();
        return localContrastPasses(true);
    }, "processingProject::startLocalContrastAhead");
}

// Gives two separate answers: the return value tells whether a pass had been run ahead at all, and
// done whether that pass succeeded. When it returns false, done is left untouched and the caller
// has to compute the maps itself.
bool processingProject::joinLocalContrastAhead(bool *done)
{
    const std::optional<bool> ahead = localContrastAhead.take();
    if (!ahead)
        return false;
    if (done)
        *done = *ahead;
    return true;
}

// Only sets a flag, which localContrastPasses() reads when its maps are finished. It must
// therefore be set before that moment to have an effect, and dropDetailAhead() clears it again.
void processingProject::wantDetailAhead()
{
    detailAheadWanted = true;
}

// Computes the detail into the planes where doToneMappingFull() expects it for a single layer; the
// thread's result is the detail factor. Until it is taken or dropped, hdrImage and outputImage
// must not be replaced and the second and third planes must not be used for anything else.
void processingProject::startDetailAhead()
{
    const qint64 total = qint64(width) * height;
    if (total <= 0 || !pyramidLevelData(hdrImage, 0) || !pyramidLevelData(outputImage, 0)
        || outputImage.levelBytes(0) < size_t(total) * 6)
        return;
    // Without a thread (memory short) the save computes the detail.
    detailAhead.start([this, total] {
        clearUpperVectorState();
        quint16 *output = static_cast<quint16 *>(outputImage.levels[0].data);
        double factor = 1.0;
        unsharpMask(static_cast<const float *>(hdrImage.levels[0].data), reinterpret_cast<qint16 *>(output + 2 * total),
                    output + total, width, height, panoramaMode, factor, 1.0, width, height, taskCount());
        return factor;
    }, "processingProject::startDetailAhead");
}

// The order matters. A maps pass still running could start a detail after an earlier drop, so it
// is joined first; whatever it started is then discarded by the last step.
void processingProject::dropDetailAhead()
{
    // A detail started by maps computed ahead: those first; their result
    // stays for joinLocalContrastAhead().
    localContrastAhead.join();
    detailAheadWanted = false;
    detailAhead.drop();
}

// Computes the mask luminance from the HDR image, then its lower levels. The detail is dropped
// only if it was wanted, because dropping also waits for the local-contrast pass and would
// otherwise prevent the two from running at the same time.
bool processingProject::computeMask()
{
    // Its scratch is where a detail computed ahead lies.
    if (detailAheadWanted.load())
        dropDetailAhead();
    // Two planes of 16-bit values, 4 bytes per pixel, are enough here; the third is not used.
    const qint64 total = qint64(width) * height;
    if (width <= 0 || height <= 0 || !pyramidLevelData(hdrImage, 0) || !pyramidLevelData(outputImage, 0)
        || !pyramidLevelData(lcPyramids[LC_PYRAMID_MASK], 0) || outputImage.levelBytes(0) < size_t(total) * 4)
        return false;
    // The scratch is the second single-channel plane of level 0 of
    // outputImage: the local-contrast pass uses the first, so the two can run
    // at the same time.
    const bool done = computeMaskLuminance(
        static_cast<const float *>(hdrImage.levels[0].data), width, height,
        static_cast<quint16 *>(outputImage.levels[0].data) + total,
        static_cast<quint16 *>(lcPyramids[LC_PYRAMID_MASK].levels[0].data), taskCount())
        == taskResult_t::done;
    lcPyramids[LC_PYRAMID_MASK].buildLevelsFrom(0, taskCount());
    return done;
}

void processingProject::generateTMtable(processingParams_t *settings)
{
    // 2048 x 2048 entries of one strength: the panels ask for the table at
    // every start, layer switch and preset, mostly for the strength it
    // already holds.
    if (!settings)
        return;
    // The owner is found by comparing table pointers, among the layers' tables and the
    // thumbnail's. A table with no owner has nowhere to remember its strength and is rebuilt at
    // each call.
    processingTables_t *owner = nullptr;
    for (processingTables_t &t : layerTables)
        if (t.ownsMaskToneTable(settings->maskToneTable))
            owner = &t;
    if (thumbTables.ownsMaskToneTable(settings->maskToneTable))
        owner = &thumbTables;
    const double strength = maskToneTableStrength(*settings);
    if (owner && owner->maskToneTableHolds(strength))
        return;
    // The strength is recorded only after a successful build, so a failed one is tried again at
    // the next request.
    if (buildMaskToneTable(settings, taskCount()) && owner)
        owner->maskToneTableFilledFor(strength);
}

void processingProject::toneCurveTable(processingParams_t *settings)
{
    // Fills the mask weight table; the output curves come from buildLookupTableParallel() below.
    buildMaskWeightTable(settings);
}

void processingProject::vignetteProfile(processingParams_t *settings)
{
    buildVignetteProfile(settings);
}

// Runs one pixel through the 8-bit monitor transform. A transformed colour comes back opaque, as
// alpha is not carried over; without a transform the colour is returned unchanged, alpha included.
QColor processingProject::transformColor(const QColor &color) const
{
    const uint8_t in[3] = {uint8_t(color.red()), uint8_t(color.green()), uint8_t(color.blue())};
    uint8_t out[3] = {in[0], in[1], in[2]};
    // Without a display transform the display shows the colour as it is.
    if (!doTransform(TRANSFORM_TO_MONITOR_8, in, out, 1))
        return color;
    return QColor(out[0], out[1], out[2]);
}

// Builds per-level factors that bring the darker photo's histograms to the brighter one's, for
// red, green, blue and their mean. Each non-null table needs room for 4096 entries, and both
// previews must have the project's preview size. On an early return neither the tables nor
// aIsDarker are written, so callers should set them beforehand.
void processingProject::prepareHistogramMatch(const photoInfo_t &a, const photoInfo_t &b,
                                              double *tablesA[4], double *tablesB[4],
                                              bool *aIsDarker)
{
    constexpr int BINS = 4096;
    const qint64 pixels = qint64(previewWidth) * previewHeight;
    // One block for both photos, four tables each: table t of photo k starts at (k * 4 + t) *
    // 4096. The trailing parentheses zero it, which the counting below relies on.
    std::unique_ptr<double[]> cdf(new (std::nothrow) double[size_t(2) * 4 * BINS]());
    if (!cdf) {
        debugLog("%s: failed to allocate memory\n", "processingProject::prepareHistogramMatch");
        return;
    }
    if (pixels <= 0 || !a.preview || !b.preview)
        return;
    const photoInfo_t *photo[2] = {&a, &b};
    for (int k = 0; k < 2; ++k) {
        double *h = cdf.get() + size_t(k) * 4 * BINS;
        const uint16_t *px = photo[k]->preview;
        for (qint64 i = 0; i < pixels; ++i) {
            // Dividing by 16 maps 0 to 65535 onto bins 0 to 4095; a value of 40000 lands in bin
            // 2500.
            const int r = px[i * 3] / 16, g = px[i * 3 + 1] / 16, bl = px[i * 3 + 2] / 16;
            h[r] += 1;
            h[BINS + g] += 1;
            h[2 * BINS + bl] += 1;
            h[3 * BINS + (r + g + bl) / 3] += 1;
        }
        for (int t = 0; t < 4; ++t) {
            double *table = h + size_t(t) * BINS;
            double running = 0.0;
            for (int j = 0; j < BINS; ++j) {
                running += table[j];
                // Turns counts into the share of pixels at or below each bin. The table is then
                // smoothed, so the comparison below works on smoothed curves.
                table[j] = running / double(pixels);
            }
            gaussianSmoothHistogram4096(table);
        }
    }
    // Equal exposures count a as the darker one, so exactly one photo always takes each role.
    const bool flag = std::exp(a.evLn) <= std::exp(b.evLn);
    const int darker = flag ? 0 : 1;
    double **darkTables = flag ? tablesA : tablesB;
    double **brightTables = flag ? tablesB : tablesA;
    for (int t = 0; t < 4; ++t) {
        const double *cd = cdf.get() + size_t(darker) * 4 * BINS + size_t(t) * BINS;
        const double *cb = cdf.get() + size_t(1 - darker) * 4 * BINS + size_t(t) * BINS;
        for (int i = 0; i < BINS; ++i) {
            // Used when no bin of the brighter photo reaches the darker one's share.
            int found = BINS - 1;
            for (int k = 0; k < BINS; ++k) {
                if (cd[i] <= cb[k]) {
                    found = k;
                    break;
                }
            }
            // Adding 1 to both bins avoids dividing by zero at bin 0. If bin 999 of the darker
            // photo matches bin 1999 of the brighter one, the factor is 2000 / 1000 = 2.
            if (darkTables && darkTables[t])
                darkTables[t][i] = double(found + 1) / double(i + 1);
            if (brightTables && brightTables[t])
                brightTables[t][i] = 1.0;
        }
    }
    if (aIsDarker)
        *aIsDarker = flag;
}

// Counts the base plus every existing upper layer, whether or not it is enabled. With layers 0, 1
// and 2 existing and 2 disabled the result is still 3, whereas doToneMappingFull() counts only
// enabled layers.
int processingProject::enabledLayerCount() const
{
    if (!layersOn)
        return 1;
    int count = 1;
    for (int k = 1; k < LAYER_COUNT; ++k)
        count += layerExists[k] ? 1 : 0;
    return count;
}

// The base layer is checked in any case, upper ones only while layers are on and they exist;
// layerEnabled plays no part.
bool processingProject::maskUsedByLayers() const
{
    for (int k = 0; k < LAYER_COUNT; ++k) {
        if ((k == 0 || (layersOn && layerExists[k])) && layerSettings[k].maskEnabled)
            return true;
    }
    return false;
}

bool processingProject::isProjectInput() const
{
    if (photos.isEmpty())
        return false;
    // Looks at the first photo only and strips the directory, so a folder name containing the
    // marker does not count. The marker may stand anywhere in the file name, in exactly this case.
    return QFileInfo(photos.first().filePath).fileName().contains("-lmpx");
}

void processingProject::removeLayerUndoFiles()
{
    for (int k = 1; k < LAYER_COUNT; ++k) {
        if (layerExists[k])
            layerMasks[k].clear();
        // Reset for layers that do not exist as well, so a layer created later starts without old
        // steps.
        layerUndoCount[k] = 0;
    }
    // Every step's file by its name, not by counting up from 1: a step whose
    // write failed leaves a gap, and the files past it would outlive the
    // merge and come back as a later step's mask.
    const QDir session(sessionPath);
    // The wildcard below is broader than the names wanted; this checks the whole name and captures
    // the layer. "layerUndo_3_12" gives layer 3, while "layerUndo_3_12.bak" does not match and is
    // kept.
    static const QRegularExpression stepFile(QStringLiteral("^layerUndo_([0-9]{1,2})_[0-9]+$"));
    for (const QString &name : session.entryList({QStringLiteral("layerUndo_*")}, QDir::Files | QDir::Hidden)) {
        const QRegularExpressionMatch m = stepFile.match(name);
        // 0 stands for a name that does not match; the range check below rejects it, as it does
        // numbers past the last layer.
        const int layer = m.hasMatch() ? m.captured(1).toInt() : 0;
        if (layer >= 1 && layer < LAYER_COUNT)
            QFile::remove(session.filePath(name));
    }
}

// Fills one channel of the output curves of a layer record.
void buildLookupTableParallel(processingProject *project, processingParams_t *settings, int channel)
{
    // Without a project the thread count is the one for no running batch.
    buildLookupTable(settings, channel, project ? project->taskCount() : idealThreadCount(false));
}

void buildLookupTablesParallel(processingProject *project, processingParams_t *settings)
{
    buildLookupTables(settings, project ? project->taskCount() : idealThreadCount(false));
}
