// Manual alignment preview speed: what a pin drag redraws. The preview view
// of a 1920 x 1080 dialog (about 1060 x 450 device pixels) renders the base
// photo blended with the photo to align through the perspective transform,
// over two 24-megapixel pyramids at fit, with nearest sampling (while the
// pin moves) and with smooth sampling (the redraw 200 ms after the last
// move), on 1 and on 8 tasks.
//
//   ./bench_alignView --benchmark_filter=Preview

#include "project/parallelRanges.h"
#include "project/pyramid.h"
#include "views/manualAlignmentView.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

constexpr int PIC_W = 6000, PIC_H = 4000;
constexpr int VIEW_W = 1060, VIEW_H = 450;

// Holds what the redraws read and the pixels they write. The flag ok turns true only at the very
// end, so a failed allocation leaves it false and the benchmark skips.
struct previewSetup_t {
    pyramid base, toAlign;
    std::vector<uint32_t> tables;
    alignTransform_t transforms[16];
    std::vector<uint32_t> pixels;
    bool ok = false;

    previewSetup_t()
    {
        // Halves the longer side until it is 64 or less: 6000, 3000, 1500, 750, 375, 187 and 93
        // each add a level and 46 stops, which gives 8 levels.
        int levels = 1;
        for (int s = std::max(PIC_W, PIC_H); s > 64; s /= 2)
            ++levels;
        if (!base.makePyramid(PIC_W, PIC_H, levels, 2, 3, true) ||
            !toAlign.makePyramid(PIC_W, PIC_H, levels, 2, 3, true))
            return;
        for (pyramid *p : {&base, &toAlign}) {
            uint16_t *rgb = static_cast<uint16_t *>(p->levels[0].data);
            for (int y = 0; y < PIC_H; ++y)
                for (int x = 0; x < PIC_W; ++x) {
                    uint16_t *o = rgb + (size_t(y) * PIC_W + x) * 3;
                    // The factors keep each channel within 16 bits: 5999 * 10 = 59990, 3999 * 15 =
                    // 59985, and x ^ y stays below 8192, so at most 8191 * 7 = 57337.
                    o[0] = uint16_t(x * 10);
                    o[1] = uint16_t(y * 15);
                    o[2] = uint16_t((x ^ y) * 7);
                }
            for (int l = 1; l < levels; ++l)
                p->levels[l].valid = true;
            p->buildLevelsFrom(0, 8);
        }
        // Six identity tables of 65536 entries in one block, three for the base photo and three
        // for the photo to align.
        tables.resize(size_t(6) * 65536);
        for (size_t i = 0; i < tables.size(); ++i)
            tables[i] = uint32_t(i % 65536);
        // One transform for each halving of the picture. Shifts shrink with the coordinates while
        // the perspective terms grow, so that their product with a coordinate stays the same: at l
        // = 2 the shift 12.3 becomes 3.075 and 1e-7 becomes 4e-7.
        for (int l = 0; l < 16; ++l) {
            const double f = 1.0 / double(1 << l);
            transforms[l].a[0] = 0.99998;
            transforms[l].a[1] = -0.005;
            transforms[l].a[2] = 12.3 * f;
            transforms[l].a[3] = 0.005;
            transforms[l].a[4] = 0.99998;
            transforms[l].a[5] = -7.6 * f;
            transforms[l].a[6] = 1e-7 / f;
            transforms[l].a[7] = -2e-7 / f;
        }
        pixels.assign(size_t(VIEW_W) * VIEW_H, 0);
        ok = true;
    }
};

// Made on the first call and shared by the runs that follow, so the pyramids are built once and
// outside the timed loop.
previewSetup_t &setup()
{
    static previewSetup_t s;
    return s;
}

void BM_Preview(benchmark::State &state)
{
    previewSetup_t &s = setup();
    if (!s.ok) {
        state.SkipWithError("not enough memory");
        return;
    }
    // The parameters keep pointers to these two, so they must live until the loop ends.
    const alignViewImage_t first = alignViewImageOf(s.base), second = alignViewImageOf(s.toAlign);
    alignDrawParams_t common;
    common.first = &first;
    common.second = &second;
    common.interactive = true;
    common.pixels = s.pixels.data();
    common.W = VIEW_W;
    common.H = VIEW_H;
    common.centreX = PIC_W / 2;
    common.centreY = PIC_H / 2;
    // The tighter side decides: 1060 / 6010 is 0.176 and 450 / 4010 is 0.112, so the height sets
    // the scale. The extra 10 pixels leave a small margin.
    common.scale = std::min(double(VIEW_W) / (PIC_W + 10), double(VIEW_H) / (PIC_H + 10));
    common.smooth = state.range(1) != 0;
    for (int c = 0; c < 3; ++c) {
        common.tables[c] = s.tables.data() + size_t(c) * 65536;
        common.alignTables[c] = s.tables.data() + size_t(3 + c) * 65536;
    }
    common.kind = 2;
    common.previewMode = 1;
    common.method = ALIGN_METHOD_PERSPECTIVE;
    common.crop = {20, 10, PIC_W - 20, PIC_H - 12};
    common.transforms = s.transforms;
    const int tasks = int(state.range(0));
    for (auto _ : state) {
        // Each task gets its own copy of the parameters with its own rows; the copies share one
        // pixel buffer, which works because the row ranges do not overlap.
        parallelRanges(VIEW_H, tasks,
                       [&common](const range_t &r) {
                           alignDrawParams_t p = common;
                           p.firstRow = int(r.first);
                           p.endRow = int(r.end);
                           return p;
                       },
                       alignViewDrawRows);
        benchmark::DoNotOptimize(s.pixels.data());
    }
}
// Real time is measured because the CPU time of the calling thread would miss the work of the
// other tasks.
BENCHMARK(BM_Preview)->ArgNames({"tasks", "smooth"})->Args({1, 0})->Args({8, 0})->Args({1, 1})->Args({8, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
