// Tone-mapping speed: the preview of a 1.3-megapixel window (what must follow
// a slider) and the full-size 24-megapixel result with its local-contrast and
// mask maps, each with one thread and with all threads.
//
//   ./bench_tonemap --benchmark_filter=Preview

#include "project/curveMaths.h"
#include "project/filterKernels.h"
#include "project/localContrast.h"
#include "project/tableSizes.h"
#include "project/toneMapping.h"
#include "project/toneMappingTables.h"
#include "project/unitPower.h"

#include <QElapsedTimer>
#include <QThread>
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Times the tone-mapping steps on synthetic HDR scenes, so no photo or program window is needed.
// Each benchmark that takes a thread argument turns 0 into the count from allThreads, prepares its
// input buffers before the timed loop and then calls the project's kernels on raw pointers into
// them. layerSetup_t supplies parameters with their lookup tables already built. The 24-megapixel
// benchmarks, except the mask pass alone, work in the one set of buffers returned by fullScene, so
// what one of them writes there is what the next one finds. Within a full-size run the maps and
// the detail image have to be finished before toneMapFull reads them.
int allThreads()
{
    // The result is held between 1 and 64: a machine reporting 96 threads is measured with 64.
    return std::min(std::max(QThread::idealThreadCount(), 1), 64);
}

// A synthetic HDR scene: smooth gradients over four stops with textured
// detail, so the histograms are busy.
std::vector<float> makeScene(int w, int h)
{
    // Three interleaved floats per pixel. Widening w first makes the whole product size_t; at 6000
    // x 4000 this is 72 million floats, or 288 MB.
    std::vector<float> hdr(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double u = double(x) / w, v = double(y) / h;
            // 16 to the power 1 is four stops: the base runs from 0.02 at the top left to nearly
            // 0.32 at the bottom right, 2.8 of the stops across and 1.2 down.
            const double base = 0.02 * std::pow(16.0, u * 0.7 + v * 0.3);
            // A smooth wave of up to 30 % plus a fine pattern of about 5 % either way, so the
            // factor stays between roughly 0.65 and 1.35. It depends on the position alone, so
            // every run gets the same picture.
            const double texture = 1.0 + 0.3 * std::sin(x * 0.07) * std::cos(y * 0.05)
                                   + 0.1 * (((x * 7 + y * 13) % 17) / 17.0 - 0.5);
            float *px = &hdr[(size_t(y) * w + x) * 3];
            // Red goes from 0.8 to 1.2 of green from left to right and blue from 1.2 to 0.8 from
            // top to bottom, so the colour steps meet varying hues instead of grey.
            px[0] = float(std::min(1.0, base * texture * (0.8 + 0.4 * u)));
            px[1] = float(std::min(1.0, base * texture));
            px[2] = float(std::min(1.0, base * texture * (1.2 - 0.4 * v)));
        }
    }
    return hdr;
}

// Typical settings: local contrast, mask operation, selective saturation,
// colour adjustment, vignette and a tone curve.
struct layerSetup_t
{
    processingTables_t tables;
    processingParams_t params;
    // Width and height set the length of the vignette profile, so a setup belongs to one full
    // image size. The order matters: storage is allocated and attached first, then the settings
    // are filled in, and the tables are built from them last.
    layerSetup_t(int width, int height)
    {
        tables.allocate();
        tables.allocateVignetteProfile(vignetteProfileCountFor(width, height));
        tables.attach(&params);
        // A gentle S-curve: 0.3 is lowered to 0.25 and 0.7 raised to 0.8. The other three curves
        // are straight lines that change nothing.
        params.curves[0].points = {QPointF(0, 0), QPointF(0.3, 0.25), QPointF(0.7, 0.8), QPointF(1, 1)};
        for (int c = 1; c < 4; ++c)
            params.curves[c].points = {QPointF(0, 0), QPointF(1, 1)};
        for (int c = 0; c < 4; ++c)
            curveToLut16(params.curveLut[c], params.curves[c].points, 0);
        params.gamma = 1.1;
        params.compression = 1.6;
        params.lcEnabled = true;
        params.lcStrength = 0.6;
        params.lcHighlights = 0.4;
        params.lcShadows = 0.5;
        params.lcBlackness = 0.2;
        params.lcMicro = 0.5;
        params.lcRange = 0.4;
        params.maskEnabled = true;
        params.maskHighlights = 0.5;
        params.maskShadows = 0.3;
        params.saturationActive = true;
        params.saturation = 1.2;
        params.hueSelectiveSet = true;
        selectiveCurveToTable(params.hueSelectiveTable, SAMPLE_TABLE_SIZE, {{0.3, 0.7, 1.0}}, true, true);
        params.colorAdjustActive = true;
        params.rgbMultipliers[0] = 1.05;
        params.rgbMultipliers[2] = 0.95;
        params.hue = 1.02;
        params.vignetteEnabled = true;
        params.vignetteAmount = 0.3;
        params.vignetteSize = 0.5;
        params.vignetteSmoothness = 0.6;
        params.vignetteRoundness = 0.3;
        params.blackPointValue = 0.02;
        params.whitePointValue = 0.98;
        // These builders read the settings above. A setting changed afterwards does not reach a
        // finished table until its builder runs again, as BM_DetailToneMap24MP does for its own
        // look.
        for (int c = 0; c < 3; ++c)
            buildLookupTable(&params, c, allThreads());
        buildMaskToneTable(&params, allThreads());
        buildMaskWeightTable(&params);
        updateColorMatrix(&params);
        buildVignetteProfile(&params);
        // Set last, when the tables have been filled.
        params.precalculated = true;
    }
};

void BM_PreviewWindow(benchmark::State &state)
{
    // The thread argument applies to the timed toneMapPreview call; the preparation below uses all
    // threads in every case.
    const int threads = state.range(0) == 0 ? allThreads() : int(state.range(0));
    const int step = int(state.range(1));
    const int w = 1280, h = 1024; // 1.31 megapixels
    std::vector<float> hdr = makeScene(w, h);
    std::vector<quint16> scratch(size_t(w) * h), fine(scratch.size()), medium(scratch.size()),
        coarse(scratch.size()), mask(scratch.size());
    // The maps, the mask and the detail image are made once, ahead of the loop, because a slider
    // change is meant to cost the tone mapping alone.
    computeLocalContrastMaps(hdr.data(), w, h, 0.8, false, scratch.data(), fine.data(),
                             medium.data(), coarse.data(), allThreads());
    computeMaskLuminance(hdr.data(), w, h, scratch.data(), mask.data(), allThreads());
    std::vector<qint16> detail(size_t(w) * h);
    double detailFactor = 1.0;
    // The window stands for a 5120 x 4096 image shown at a quarter of its size, hence the scale
    // 0.25 and 4 * w by 4 * h. The job and the layer below must use the same figures.
    unsharpMask(hdr.data(), detail.data(), nullptr, w, h, false, detailFactor, 0.25, 4 * w, 4 * h,
                allThreads());
    layerSetup_t layer(4 * w, 4 * h);
    layer.params.sharpness = 0.5;
    std::vector<quint8> out(size_t(w) * h * 3);

    // The job holds plain pointers into the vectors and the layer above, which therefore have to
    // outlive the loop and must not be resized.
    toneMappingPreviewJob_t job;
    job.fullWidth = 4 * w;
    job.fullHeight = 4 * h;
    job.width = w;
    job.height = h;
    job.offsetX = 600;
    job.offsetY = 400;
    job.scale = 0.25;
    job.hdr = hdr.data();
    job.localFine = fine.data();
    job.localMedium = medium.data();
    job.localCoarse = coarse.data();
    job.maskLuminance = mask.data();
    job.detail = detail.data();
    job.detailFactor = detailFactor;
    job.hdrMedian = 0.2;
    // The same 0.8 that computeLocalContrastMaps was given above.
    job.lcCorrection = 0.8;
    job.params = &layer.params;
    job.output = out.data();
    job.step = step;
    job.threads = threads;
    for (auto _ : state) {
        toneMapPreview(job);
        // Makes the output count as used, so the compiler cannot drop the work that fills it.
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["threads"] = threads;
    // Window pixels over elapsed real time: 10 ms per pass gives about 131. The full w * h is
    // counted for step 2 as well, so the rates of both steps compare directly.
    state.counters["Mpixel/s"] = benchmark::Counter(double(w) * h * state.iterations() / 1e6,
                                                    benchmark::Counter::kIsRate);
}
// Arguments: threads (0 = all), step.
BENCHMARK(BM_PreviewWindow)
    ->Args({1, 1})
    ->Args({0, 1})
    ->Args({0, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The mask pass alone (a grey bilateral along rows, then along columns) at
// the preview size a slider redraws and at 24 megapixels.
void BM_MaskLuminance(benchmark::State &state)
{
    const int threads = state.range(0) == 0 ? allThreads() : int(state.range(0));
    // Only 24 selects the large image; other values give the preview size.
    const bool full = state.range(1) == 24;
    const int w = full ? 6000 : 1280, h = full ? 4000 : 1024;
    // The library may call this function several times per argument set while it looks for an
    // iteration count. The scene is kept between calls and rebuilt only when the width changes;
    // the initial 0 forces the first build.
    static std::vector<float> hdr;
    static int sceneWidth = 0;
    if (sceneWidth != w) {
        hdr = makeScene(w, h);
        sceneWidth = w;
    }
    std::vector<quint16> scratch(size_t(w) * h), mask(scratch.size());
    for (auto _ : state)
        computeMaskLuminance(hdr.data(), w, h, scratch.data(), mask.data(), threads);
    state.counters["threads"] = threads;
}
// Arguments: threads (0 = all; 2 for runs pinned to two cores beside other
// work), megapixels (1 = the 1.3-megapixel preview, 24).
BENCHMARK(BM_MaskLuminance)
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({0, 1})
    ->Args({2, 24})
    ->Args({0, 24})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole full-size result as the program computes it for a new HDR image:
// mask luminance, the three local-contrast maps, the detail image and the tone
// mapping of the base layer plus one masked layer.
struct fullScene_t
{
    // Declared ahead of the vectors because members are initialised in declaration order and
    // makeScene needs both sizes.
    int w = 6000, h = 4000; // 24 megapixels
    std::vector<float> hdr;
    // scratch comes first since the other buffers take their length from it. output has three
    // values per pixel, which BM_DetailToneMap24MP relies on when it keeps two intermediate planes
    // inside it. All buffers of the scene together take about 744 MB.
    std::vector<quint16> scratch, fine, medium, coarse, mask, output;
    std::vector<qint16> detail;
    std::vector<quint8> layerMask;
    fullScene_t()
        : hdr(makeScene(w, h)), scratch(size_t(w) * h), fine(scratch.size()),
          medium(scratch.size()), coarse(scratch.size()), mask(scratch.size()),
          output(scratch.size() * 3), detail(scratch.size()), layerMask(scratch.size())
    {
        // A horizontal ramp repeated on each row: column 0 gives 0, column 3000 gives 127 and the
        // last column 254, so the upper layer fades in from left to right.
        for (size_t i = 0; i < layerMask.size(); ++i)
            layerMask[i] = quint8((i % size_t(w)) * 255 / size_t(w));
    }
};

// Built on the first call and kept until the program ends, so a filter that leaves out the
// benchmarks using it also saves the memory and the time for the scene.
fullScene_t &fullScene()
{
    static fullScene_t scene;
    return scene;
}

// Writes its maps into the shared scene, using the same correction value as the other full-size
// benchmarks, so the contents do not depend on which of them ran last.
void BM_LocalContrastMaps24MP(benchmark::State &state)
{
    const int threads = state.range(0) == 0 ? allThreads() : int(state.range(0));
    fullScene_t &s = fullScene();
    for (auto _ : state) {
        computeLocalContrastMaps(s.hdr.data(), s.w, s.h, 0.8, false, s.scratch.data(),
                                 s.fine.data(), s.medium.data(), s.coarse.data(), threads);
    }
    state.counters["threads"] = threads;
}
// Arguments: threads (0 = all; 2 for runs pinned to two cores beside other work).
BENCHMARK(BM_LocalContrastMaps24MP)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Unlike the preview benchmark, this one has the maps inside the timed loop and reports each stage
// separately.
void BM_FullSize24MP(benchmark::State &state)
{
    const int threads = state.range(0) == 0 ? allThreads() : int(state.range(0));
    const bool twoLayers = state.range(1) == 2;
    fullScene_t &s = fullScene();
    // Static, so the table building happens once and outside the timing. Both are built even when
    // the run uses a single layer.
    static layerSetup_t base(s.w, s.h), upper(s.w, s.h);
    upper.params.layerIndex = 1;
    upper.params.compression = 2.0;
    double stage[4] = {};
    for (auto _ : state) {
        // One clock runs through all four stages and each stage subtracts the earlier ones.
        // Readings of 100, 400, 450 and 900 ms give stages of 100, 300, 50 and 450 ms.
        QElapsedTimer timer;
        timer.start();
        computeMaskLuminance(s.hdr.data(), s.w, s.h, s.scratch.data(), s.mask.data(), threads);
        stage[0] = timer.nsecsElapsed() / 1e6;
        computeLocalContrastMaps(s.hdr.data(), s.w, s.h, 0.8, false, s.scratch.data(),
                                 s.fine.data(), s.medium.data(), s.coarse.data(), threads);
        stage[1] = timer.nsecsElapsed() / 1e6 - stage[0];
        double detailFactor = 1.0;
        unsharpMask(s.hdr.data(), s.detail.data(), nullptr, s.w, s.h, false, detailFactor, 1.0,
                    s.w, s.h, threads);
        stage[2] = timer.nsecsElapsed() / 1e6 - stage[0] - stage[1];
        toneMappingFullJob_t job;
        job.width = s.w;
        job.height = s.h;
        job.hdr = s.hdr.data();
        job.localFine = s.fine.data();
        job.localMedium = s.medium.data();
        job.localCoarse = s.coarse.data();
        job.maskLuminance = s.mask.data();
        job.detail = s.detail.data();
        job.detailFactor = detailFactor;
        job.hdrMedian = 0.2;
        job.lcCorrection = 0.8;
        // Layer 0 is the base and gets no mask; layer 1 is added together with its ramp mask only
        // in the two-layer run.
        job.layersOn = twoLayers;
        job.layers[0] = &base.params;
        if (twoLayers) {
            job.layers[1] = &upper.params;
            job.masks[1] = s.layerMask.data();
        }
        job.output = s.output.data();
        job.threads = threads;
        toneMapFull(job);
        stage[3] = timer.nsecsElapsed() / 1e6 - stage[0] - stage[1] - stage[2];
    }
    state.counters["threads"] = threads;
    state.counters["layers"] = twoLayers ? 2 : 1;
    // The stage array is overwritten on each pass, so these are the times of the last one; the
    // registration asks for a single iteration.
    state.counters["mask_ms"] = stage[0];
    state.counters["localContrast_ms"] = stage[1];
    state.counters["detail_ms"] = stage[2];
    state.counters["toneMap_ms"] = stage[3];
}
// Arguments: threads (0 = all), layers.
BENCHMARK(BM_FullSize24MP)
    ->Args({0, 1})
    ->Args({0, 2})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// Only the two stages of the full-size save that follow the maps, as
// processingProject::doToneMappingFull runs them with one layer: the detail
// image (its luminance kept in the output's second third, the detail in its
// last third) and the tone mapping over it, with the default look (local
// contrast on, mask off, sharpness 0.30, saturation 1.10, clip points, no
// curves). The maps are computed once, outside the timing.
void BM_DetailToneMap24MP(benchmark::State &state)
{
    const int threads = state.range(0) == 0 ? allThreads() : int(state.range(0));
    fullScene_t &s = fullScene();
    // Remembered across the thread arguments, so the maps are computed for the first of them only,
    // with all threads whatever the argument is. Nothing in the timed loop writes to these map
    // buffers.
    static bool mapsReady = false;
    if (!mapsReady) {
        computeMaskLuminance(s.hdr.data(), s.w, s.h, s.scratch.data(), s.mask.data(), allThreads());
        computeLocalContrastMaps(s.hdr.data(), s.w, s.h, 0.8, false, s.scratch.data(), s.fine.data(),
                                 s.medium.data(), s.coarse.data(), allThreads());
        mapsReady = true;
    }
    // Starts from the busy setup of layerSetup_t and switches off or replaces what the default
    // look does not use. The lambda runs once, on the first call.
    static layerSetup_t look = [&] {
        layerSetup_t l(s.w, s.h);
        processingParams_t &p = l.params;
        // Replaces the S-curve by a straight line; the 16-bit table has to be converted again, as
        // it still holds the old curve.
        for (int c = 0; c < 4; ++c) {
            p.curves[c].points = {QPointF(0, 0), QPointF(1, 1)};
            curveToLut16(p.curveLut[c], p.curves[c].points, 0);
        }
        p.gamma = 0.9;
        p.compression = 1.4;
        p.lcStrength = p.lcHighlights = p.lcShadows = p.lcBlackness = p.lcMicro = 0.3;
        p.lcRange = 0.5;
        p.maskEnabled = false;
        p.hueSelectiveSet = false;
        p.saturation = 1.1;
        p.colorAdjustActive = false;
        p.rgbMultipliers[0] = p.rgbMultipliers[2] = 1.0;
        p.hue = 1.0;
        p.vignetteEnabled = false;
        p.sharpness = 0.3;
        p.autoClipping = true;
        p.blackPointValue = 0.01;
        p.whitePointValue = 0.97;
        // The constructor built these from the earlier gamma, compression and curves, so they are
        // built again. The mask tables and the vignette profile are left as they were because both
        // features are off here.
        for (int c = 0; c < 3; ++c)
            buildLookupTable(&p, c, allThreads());
        updateColorMatrix(&p);
        return l;
    }();
    const qint64 total = qint64(s.w) * s.h;
    double stage[2] = {};
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // With 24 million pixels, output holds 72 million values: the luminance goes to 24 to 48
        // million and the detail to 48 to 72 million. Viewing quint16 storage as qint16 is
        // allowed, being the signed form of the same type.
        qint16 *detail = reinterpret_cast<qint16 *>(s.output.data() + 2 * total);
        double detailFactor = 1.0;
        // Has to run again on every pass, because toneMapFull writes its result over the planes
        // this call left in output.
        unsharpMask(s.hdr.data(), detail, s.output.data() + total, s.w, s.h, false, detailFactor, 1.0, s.w,
                    s.h, threads);
        stage[0] = timer.nsecsElapsed() / 1e6;
        toneMappingFullJob_t job;
        job.width = s.w;
        job.height = s.h;
        job.hdr = s.hdr.data();
        job.localFine = s.fine.data();
        job.localMedium = s.medium.data();
        job.localCoarse = s.coarse.data();
        job.maskLuminance = s.mask.data();
        job.detail = detail;
        // Tells the job that its detail input lies in the memory it writes to. BM_FullSize24MP
        // uses a separate detail buffer and leaves this unset.
        job.detailInOutput = true;
        job.detailFactor = detailFactor;
        job.hdrMedian = 0.2;
        job.lcCorrection = 0.8;
        job.layers[0] = &look.params;
        job.output = s.output.data();
        job.threads = threads;
        toneMapFull(job);
        stage[1] = timer.nsecsElapsed() / 1e6 - stage[0];
    }
    state.counters["threads"] = threads;
    state.counters["detail_ms"] = stage[0];
    state.counters["toneMap_ms"] = stage[1];
}
// Argument: threads (0 = all).
BENCHMARK(BM_DetailToneMap24MP)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The tone mapping's two luminance powers alone: a million luminances in
// columns of 128 (a block), raised to a shadow-like and a compression-like
// exponent by the library's pow value by value (argument 0) or by the
// vector pow (1), per value.
void BM_LuminancePower(benchmark::State &state)
{
    const bool vector = state.range(0) != 0;
    // 2^20 values divide into exactly 8192 blocks of 128, so neither branch needs code for a
    // shorter last block.
    constexpr int count = 1 << 20, block = 128;
    std::vector<double> y(count), out(count);
    // The fixed seed gives both variants the same luminances.
    std::mt19937_64 random(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (double &v : y) {
        const double u = unit(random);
        // Cubing moves the median from 0.5 to 0.125 and keeps the values within 0 to 1.
        v = u * u * u; // mostly dark, as photographs are
    }
    const double exponents[] = {0.7425, 1.0 / 1.4};
    for (auto _ : state) {
        for (double e : exponents) {
            // Constructed once per exponent, not per block, so its setup is timed but spread over
            // a million values. It is constructed in the pow variant too.
            const unitPower_t power(e);
            for (int first = 0; first < count; first += block) {
                if (vector) {
                    power.apply(y.data() + first, out.data() + first, block);
                } else {
                    for (int j = first; j < first + block; ++j)
                        out[j] = std::pow(y[j], e);
                }
            }
            // The second exponent overwrites the results of the first. These two calls make the
            // compiler treat the stored values as read, so neither round can be left out.
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
    }
    // The factor 2 stands for the two exponents and has to follow the length of that array.
    state.SetItemsProcessed(state.iterations() * count * 2);
    // The count per iteration is scaled by the iterations, divided by the time and then inverted,
    // which gives seconds per value: 10 ms per iteration over 2097152 values is about 4.8 ns.
    state.counters["ns_per_value"] =
        benchmark::Counter(double(count) * 2, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_LuminancePower)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies a main that handles the benchmark flags. No Qt application object is created; the
// thread count and the elapsed timer work without one.
BENCHMARK_MAIN();
