// Automatic alignment of five synthetic 24-megapixel brackets with known
// shifts, rotations and perspective; reports the time and the RMS error of
// the recovered transforms over the image.

#include "app/sharedFlags.h"
#include "app/utils.h"
#include "hdr/autoAlign.h"
#include "project/parallelRanges.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cmath>
#include <random>
#include <ctime>

namespace {

// The picture size is shared by the generator, the error grid and the source description. One RGB
// photo holds 6000 x 4000 x 3 = 72 million 16-bit samples, 144 MB, and all five stay in memory.
const int W = 6000, H = 4000;

// The three vectors run in parallel: index k is the same photo in each of them.
struct bracketSet {
    std::vector<std::vector<uint16_t>> photos;
    std::vector<alignTransform_t> truth;
    std::vector<double> ev;
};

// Turns about the picture centre, then shifts: the centre (3000, 2000) lands on (3000 + sx, 2000 +
// sy) before the perspective division. The terms p6 and p7 must be tiny because they multiply
// whole pixel coordinates: 1e-7 at x = 6000 changes the divisor by 0.0006, which moves that edge
// by about 3.6 pixels.
alignTransform_t rotateShift(double angle, double sx, double sy, double p6, double p7)
{
    alignTransform_t t;
    const double c = std::cos(angle), s = std::sin(angle), cx = W / 2.0, cy = H / 2.0;
    t.a[0] = c;
    t.a[1] = -s;
    t.a[2] = cx - c * cx + s * cy + sx;
    t.a[3] = s;
    t.a[4] = c;
    t.a[5] = cy - s * cx - c * cy + sy;
    t.a[6] = p6;
    t.a[7] = p7;
    return t;
}

// Inverse of the base-to-photo homography (photo position -> scene position).
void inverse(const alignTransform_t &t, double m[9])
{
    // The ninth element is not stored in the transform and is taken as 1.
    const double a[9] = {t.a[0], t.a[1], t.a[2], t.a[3], t.a[4], t.a[5], t.a[6], t.a[7], 1};
    // This is the adjugate, not yet the inverse. A homography is defined only up to a scale, so
    // the determinant is not needed; dividing by the last element brings m[8] back to 1. That
    // element is a[0] * a[4] - a[1] * a[3] and must not be zero; for a pure rotation it is 1.
    const double inv[9] = {a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8],
                           a[1] * a[5] - a[2] * a[4], a[5] * a[6] - a[3] * a[8],
                           a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
                           a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7],
                           a[0] * a[4] - a[1] * a[3]};
    for (int i = 0; i < 9; ++i)
        m[i] = inv[i] / inv[8];
}

// Builds the photos on the first call and hands out the same set afterwards. The test for an empty
// list takes no lock, so the first call belongs on one thread.
const bracketSet &brackets()
{
    static bracketSet set;
    if (!set.photos.empty())
        return set;
    std::vector<float> scene(size_t(W) * H, 0.3f);
    // The fixed seed repeats the same scene in every run with the same standard library, so errors
    // can be compared between runs.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> px(-40, W), py(-40, H), size(8, 80);
    std::uniform_real_distribution<float> value(0.03f, 0.9f);
    // 24 million pixels / 400 gives 60000 rectangles, with later ones covering earlier ones.
    // Corners may start at -40, so some are cut by the left and top edges, and the loops below
    // clamp them to the picture.
    for (int i = 0; i < W * H / 400; ++i) {
        const int x0 = px(rng), y0 = py(rng), sw = size(rng), sh = size(rng);
        const float v = value(rng);
        for (int y = std::max(0, y0); y < std::min(H, y0 + sh); ++y)
            for (int x = std::max(0, x0); x < std::min(W, x0 + sw); ++x)
                scene[size_t(y) * W + x] = v;
    }
    set.truth = {rotateShift(0.003, 12.3, -7.6, 1e-7, -2e-7), rotateShift(-0.002, -4.4, 3.1, 0, 0),
                 alignTransform_t(), rotateShift(0.0015, 6.25, 9.8, -1e-7, 1e-7),
                 rotateShift(-0.004, -15.5, -3.3, 2e-7, 0)};
    set.ev = {-2, -1, 0, 1, 2};
    for (size_t k = 0; k < set.truth.size(); ++k) {
        double m[9];
        inverse(set.truth[k], m);
        std::vector<uint16_t> rgb(size_t(W) * H * 3);
        // EV -2 gives a gain of 0.25 and EV +2 a gain of 4. In the brightest photo scene values
        // above 0.25 therefore clip to white, the 0.3 background included.
        const double gain = std::pow(2.0, set.ev[k]);
        // The tasks only read the scene and the matrix, and each writes its own rows of the photo,
        // so they need no lock.
        runRanges(H, idealThreadCount(false), [&](range_t rows, int) {
            for (int y = int(rows.first); y < int(rows.end); ++y)
                for (int x = 0; x < W; ++x) {
                    // Works backwards from each photo pixel to its scene position, so that no
                    // pixel of the photo is left without a value.
                    const double w = m[6] * x + m[7] * y + m[8];
                    const double sx = (m[0] * x + m[1] * y + m[2]) / w;
                    const double sy = (m[3] * x + m[4] * y + m[5]) / w;
                    double r = 0.3;
                    // The limits W - 1 and H - 1 keep the right and lower neighbours of the
                    // bilinear sample inside the scene. Positions outside keep 0.3, the background
                    // value, so no black border appears.
                    if (sx >= 0 && sy >= 0 && sx < W - 1 && sy < H - 1) {
                        const int ix = int(sx), iy = int(sy);
                        const double fx = sx - ix, fy = sy - iy;
                        const float *p = &scene[size_t(iy) * W + ix];
                        r = (1 - fy) * ((1 - fx) * p[0] + fx * p[1]) +
                            fy * ((1 - fx) * p[W] + fx * p[W + 1]);
                    }
                    const uint16_t g = uint16_t(std::pow(std::min(1.0, r * gain), 1 / 2.2) * 65535);
                    uint16_t *o = &rgb[(size_t(y) * W + x) * 3];
                    o[0] = o[1] = o[2] = g;
                }
        });
        set.photos.push_back(std::move(rgb));
    }
    return set;
}

// Compares where the two transforms send the same points, not their coefficients, which have
// different units. The steps of 300 and 200 pixels give 20 x 20 = 400 points, the last at (5700,
// 3800).
double rmsError(const alignTransform_t &a, const alignTransform_t &b)
{
    double sum = 0;
    int n = 0;
    for (int y = 0; y < H; y += H / 20)
        for (int x = 0; x < W; x += W / 20) {
            double X1, Y1, X2, Y2;
            applyTransform(3, a, x, y, X1, Y1);
            applyTransform(3, b, x, y, X2, Y2);
            sum += (X1 - X2) * (X1 - X2) + (Y1 - Y2) * (Y1 - Y2);
            ++n;
        }
    return std::sqrt(sum / n);
}

void BM_autoAlign24MP(benchmark::State &state)
{
    // Fetched before the loop, so that making the photos is not timed.
    const bracketSet &set = brackets();
    hdrBreakFlag = false;
    autoAlignSource_t src;
    src.width = W;
    src.height = H;
    src.photoCount = int(set.photos.size());
    src.ev = set.ev;
    src.threadCount = idealThreadCount(false);
    // Copies a whole photo, so the buffer passed in must have room for width x height x 3 samples.
    src.readPhoto = [&set](int k, uint16_t *rgb) {
        std::copy(set.photos[size_t(k)].begin(), set.photos[size_t(k)].end(), rgb);
        return true;
    };
    double worst = 0, cpu = 0;
    for (auto _ : state) {
        timespec t0, t1;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t0);
        autoAlignResult_t result;
        if (!autoAlignPhotos(src, 2, -1, result)) {
            state.SkipWithError("alignment failed");
            return;
        }
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t1);
        // The nanosecond difference may be negative and still adds up: from 1.9 s to 3.1 s is 2 -
        // 0.8 = 1.2 s.
        cpu += (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) * 1e-9;
        // Checked after the second clock reading, so cpu_s leaves this out. A photo that was not
        // aligned counts as 1e9 pixels, which stands out from any real error.
        for (size_t k = 0; k < set.truth.size(); ++k)
            worst = std::max(worst, result.aligned[k] ? rmsError(result.transforms[k], set.truth[k])
                                                      : 1e9);
    }
    state.counters["worst_rms_px"] = worst;
    // CPU seconds of all threads per alignment: on a busy machine the wall
    // time says little, this says how much work an alignment is.
    state.counters["cpu_s"] = cpu / double(state.iterations());
}
// With two iterations, worst_rms_px is the worse of both and cpu_s their mean.
BENCHMARK(BM_autoAlign24MP)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
