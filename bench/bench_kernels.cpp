// Filter kernels on a 24-megapixel (6000 x 4000) 16-bit RGB image, with one
// task and with all the machine's threads; the HDR preprocessing curve on the
// same image as float HDR data; the luminance passes of the local contrast
// and the mask on one task. Build with -DLUMIDRA_BENCH=ON in a Release
// build; run build-bench/bench/bench_kernels.
#include "hdr/hdrPreprocess.h"
#include "platform/vectorState.h"
#include "project/filterKernels.h"
#include "project/imageTransform.h"
#include "project/localContrast.h"
#include "project/parallelRanges.h"
#include "project/powerLevels.h"

#include <QThread>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int WIDTH = 6000;
constexpr int HEIGHT = 4000;
constexpr size_t SAMPLES = size_t(WIDTH) * HEIGHT * 3;

// A photo-like test image: smooth gradients, edges and noise.
const std::vector<uint16_t> &testImage()
{
    static const std::vector<uint16_t> image = [] {
        std::vector<uint16_t> v(SAMPLES);
        std::mt19937 rng(1);
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int base = ((x / 500 + y / 400) % 2) ? 40000 : 12000;
                    v[(size_t(y) * WIDTH + x) * 3 + c] = uint16_t(base + (x * 3 + y * (c + 1)) % 8000 + rng() % 1500);
                }
        return v;
    }();
    return image;
}

int threadsFor(const benchmark::State &state)
{
    return state.range(0) == 0 ? QThread::idealThreadCount() : int(state.range(0));
}

void setCounters(benchmark::State &state, int threads)
{
    state.counters["threads"] = threads;
    state.counters["MPix/s"] = benchmark::Counter(double(WIDTH) * HEIGHT / 1e6 * double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
}

void gaussianBlur(benchmark::State &state)
{
    const int threads = threadsFor(state);
    std::vector<uint16_t> image, scratch(SAMPLES);
    for (auto _ : state) {
        state.PauseTiming();
        image = testImage();
        state.ResumeTiming();
        gaussianBlurRgb16(image.data(), scratch.data(), WIDTH, HEIGHT, 5.0, 1.0, threads);
        benchmark::DoNotOptimize(image.data());
    }
    setCounters(state, threads);
}

void bilateral(benchmark::State &state)
{
    const int threads = threadsFor(state);
    std::vector<uint16_t> image, scratch(SAMPLES);
    for (auto _ : state) {
        state.PauseTiming();
        image = testImage();
        state.ResumeTiming();
        bilateralRgb16(image.data(), scratch.data(), WIDTH, HEIGHT, 5.0, 3.0, 1.0, threads);
        benchmark::DoNotOptimize(image.data());
    }
    setCounters(state, threads);
}

void median(benchmark::State &state)
{
    const int threads = threadsFor(state);
    std::vector<uint16_t> image, scratch(SAMPLES);
    for (auto _ : state) {
        state.PauseTiming();
        image = testImage();
        state.ResumeTiming();
        medianRgb16(image.data(), scratch.data(), WIDTH, HEIGHT, 1 /* 5 x 5 square */, 0.0, 1.0, threads);
        benchmark::DoNotOptimize(image.data());
    }
    setCounters(state, threads);
}

void unsharpMaskDetail(benchmark::State &state)
{
    const int threads = threadsFor(state);
    std::vector<float> hdr(SAMPLES);
    const std::vector<uint16_t> &src = testImage();
    for (size_t i = 0; i < SAMPLES; ++i)
        hdr[i] = src[i] / 65535.0f;
    std::vector<int16_t> detail(size_t(WIDTH) * HEIGHT);
    std::vector<uint16_t> copy(size_t(WIDTH) * HEIGHT);
    double factor = 0;
    for (auto _ : state) {
        unsharpMask(hdr.data(), detail.data(), copy.data(), WIDTH, HEIGHT, false, factor, 1.0, WIDTH, HEIGHT,
                    threads);
        benchmark::DoNotOptimize(detail.data());
    }
    setCounters(state, threads);
}

// The normalising curve and luminance histogram after the merge, on a float
// image spanning about 12 stops; args: tasks, method (0 True HDR, 1 Smart Merge).
void hdrResponseCurve(benchmark::State &state)
{
    const int tasks = int(state.range(0));
    const int method = int(state.range(1));
    const std::vector<uint16_t> &src = testImage();
    std::vector<float> hdr(SAMPLES);
    for (size_t i = 0; i < SAMPLES; ++i)
        hdr[i] = 0.01f * std::exp2(12.0f * float(src[i]) / 65535.0f);
    const float mn = *std::min_element(hdr.begin(), hdr.end());
    const float mx = *std::max_element(hdr.begin(), hdr.end());
    const qint64 pixels = qint64(WIDTH) * HEIGHT;
    std::vector<float> image;
    std::vector<std::vector<int>> histograms(static_cast<size_t>(tasks), std::vector<int>(HDR_HISTOGRAM_BINS));
    for (auto _ : state) {
        state.PauseTiming();
        image = hdr;
        state.ResumeTiming();
        runTasks(tasks, [&](int i) {
            _applyResponseCurve_threadParams_t p;
            p.histogram = histograms[size_t(i)].data();
            p.image = image.data();
            p.minimum = mn;
            p.maximum = mx;
            p.method = method;
            const range_t part = taskRange(pixels, tasks, i);
            p.first = part.first;
            p.end = part.end;
            applyResponseCurveThread(p);
        });
        benchmark::DoNotOptimize(image.data());
    }
    setCounters(state, tasks);
}
BENCHMARK(hdrResponseCurve)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// The per-pixel luminance passes on one task, on the test image as float HDR
// data some 12 stops below 1; args: pass (0 the local contrast's 11 bits at exponent 0.75,
// 1 the mask's 16 bits, which has no AVX2 copy), code (0 plain, 1 AVX2 where
// the processor has it). Pin it to one core (taskset -c 3) to compare.
void luminancePass(benchmark::State &state)
{
    const bool mask = state.range(0) == 1;
    forcePlainVectorKernels(state.range(1) == 0);
    const std::vector<uint16_t> &src = testImage();
    std::vector<float> hdr(SAMPLES);
    for (size_t i = 0; i < SAMPLES; ++i)
        hdr[i] = std::exp2(12.0f * (float(src[i]) / 60000.0f - 1.0f));
    const qint64 pixels = qint64(WIDTH) * HEIGHT;
    std::vector<quint16> out(static_cast<size_t>(pixels));
    const double exponent = mask ? 2.0 / 3.0 : 0.75;
    const powerLevels_t levels(exponent, mask ? 0 : 5, QThread::idealThreadCount());
    // The two passes take records of the same fields.
    auto whole = [&](auto p) {
        p.start = 0;
        p.end = pixels;
        p.input = hdr.data();
        p.output = out.data();
        p.exponent = exponent;
        p.levels = &levels;
        return p;
    };
    for (auto _ : state) {
        if (mask)
            powHdrLumThread(whole(_powHdrLum_threadParams_t{}));
        else
            localContrastPrepareThread(whole(_localContrastPrepare_threadParams_t{}));
        benchmark::DoNotOptimize(out.data());
    }
    forcePlainVectorKernels(false);
    setCounters(state, 1);
    state.counters["ns/pixel"] = benchmark::Counter(double(pixels) * double(state.iterations()) / 1e9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(luminancePass)
    ->ArgNames({"mask", "avx2"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

// The integer Gaussian of the ghost masks, radius 7, on an 8-bit mask of
// the test image's size.
void maskGaussian(benchmark::State &state)
{
    const int threads = threadsFor(state);
    std::vector<uint8_t> mask(size_t(WIDTH) * HEIGHT), scratch(mask.size());
    const std::vector<uint16_t> &src = testImage();
    for (size_t i = 0; i < mask.size(); ++i)
        mask[i] = uint8_t(src[i * 3] >> 8);
    for (auto _ : state) {
        gaussianKernelInt(mask.data(), scratch.data(), WIDTH, HEIGHT, 7, threads);
        benchmark::DoNotOptimize(mask.data());
    }
    setCounters(state, threads);
}

// The 4 x 4 block averages of the previews, from 16-bit and from float RGB.
void previewBlocks16(benchmark::State &state)
{
    const int threads = threadsFor(state);
    const std::vector<uint16_t> &src = testImage(); // made before the timing
    std::vector<uint16_t> out(size_t((WIDTH + 3) / 4) * ((HEIGHT + 3) / 4) * 3);
    for (auto _ : state) {
        parallelFor(4, WIDTH, HEIGHT, src.data(), out.data(), threads);
        benchmark::DoNotOptimize(out.data());
    }
    setCounters(state, threads);
}

void previewBlocksFloat(benchmark::State &state)
{
    const int threads = threadsFor(state);
    std::vector<float> hdr(SAMPLES);
    const std::vector<uint16_t> &src = testImage();
    for (size_t i = 0; i < SAMPLES; ++i)
        hdr[i] = src[i] / 65535.0f;
    std::vector<uint16_t> out(size_t((WIDTH + 3) / 4) * ((HEIGHT + 3) / 4) * 3);
    for (auto _ : state) {
        boxDownsampleToRgb16(4, WIDTH, HEIGHT, hdr.data(), false, 1.0, out.data(), threads);
        benchmark::DoNotOptimize(out.data());
    }
    setCounters(state, threads);
}

// A photo turned by 3 degrees (the warp with its bilinear samples), 16-bit RGB.
void rotatePhoto(benchmark::State &state)
{
    const int threads = threadsFor(state);
    std::vector<uint16_t> image;
    for (auto _ : state) {
        state.PauseTiming();
        image = testImage();
        state.ResumeTiming();
        transformBuffer(image.data(), WIDTH, HEIGHT, 3, TRANSFORM_WARP, 0, 0, WIDTH, HEIGHT, 3.0, 0, 0, 0,
                        threads);
        benchmark::DoNotOptimize(image.data());
    }
    setCounters(state, threads);
}

// Arg 1 = one task, 0 = all threads.
#define KERNEL_BENCH(fn) \
    BENCHMARK(fn)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2)

KERNEL_BENCH(gaussianBlur);
KERNEL_BENCH(bilateral);
KERNEL_BENCH(median);
KERNEL_BENCH(unsharpMaskDetail);
KERNEL_BENCH(maskGaussian);
KERNEL_BENCH(previewBlocks16);
KERNEL_BENCH(previewBlocksFloat);
KERNEL_BENCH(rotatePhoto);

} // namespace

BENCHMARK_MAIN();
