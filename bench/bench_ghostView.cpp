// Ghost-removal view speed: what one mouse move of a brush stroke costs in
// the ghost-removal dialog on a 1920 x 1080 view over the preview of a
// 24-megapixel bracket (1500 x 1000): the brush segment painted into the
// mask, the overlay rebuilt from the mask with its lower levels, and the fast
// redraw of the view. A frame at 60 Hz is 16.7 ms.
//
//   ./bench_ghostView
//
// The "after" preview merge is timed by hdr_pipeline --ghost-previews N.

#include "app/programOptionsSettings.h"
#include "hdrdialogs/manualDeghost.h"
#include "project/processingProject.h"
#include "views/ghostRemovalWorkspace.h"

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int PREVIEW_W = 1500, PREVIEW_H = 1000;
constexpr int VIEW_W = 1920, VIEW_H = 1080;

struct ghostViewSetup_t {
    QTemporaryDir scratch;
    programOptionsSettings options;
    std::unique_ptr<processingProject> project;
    std::unique_ptr<manualDeghost> dialog;
    ghostRemovalWorkspace *view = nullptr;   // taken out of the dialog, drawn on its own
    bool ok = false;

    ghostViewSetup_t()
    {
        options.scratchpad.pathCurrent = scratch.path();
        options.colorManagement.enabled = false;
        options.devicePixelRatio = 1.0;
        optionsInstance = &options;
        project.reset(new processingProject(nullptr));
        project->previewWidth = PREVIEW_W;
        project->previewHeight = PREVIEW_H;
        project->previewLevels = 4;
        if (!project->ghostLabelMask.makePyramid(PREVIEW_W, PREVIEW_H, 1, 1, 1, true))
            return;
        dialog.reset(new manualDeghost);
        dialog->setProject(project.get());
        if (!dialog->display.makePyramid(PREVIEW_W, PREVIEW_H, 4, 1, 3, true) ||
            !dialog->overlay.makePyramid(PREVIEW_W, PREVIEW_H, 4, 1, 4, true))
            return;
        uint8_t *rgb = static_cast<uint8_t *>(dialog->display.levels[0].data);
        for (int y = 0; y < PREVIEW_H; ++y)
            for (int x = 0; x < PREVIEW_W; ++x) {
                uint8_t *p = rgb + (size_t(y) * PREVIEW_W + x) * 3;
                p[0] = uint8_t(x);
                p[1] = uint8_t(y);
                p[2] = uint8_t(x ^ y);
            }
        dialog->display.buildLevelsFrom(0);
        view = dialog->findChild<ghostRemovalWorkspace *>("view");
        if (!view)
            return;
        view->setParent(nullptr);
        view->show();
        view->resize(VIEW_W + view->vBar->sizeHint().width(), VIEW_H + view->hBar->sizeHint().height());
        QApplication::processEvents();
        ghostRemovalArea *a = view->area;
        a->setImages(&dialog->display, &dialog->overlay);
        a->centerX = PREVIEW_W / 2;
        a->centerY = PREVIEW_H / 2;
        a->hasImage = true;
        a->brushRadius = ghostBrushRadius(10, PREVIEW_W);
        a->repaint();
        view->setScale(1.0);
        ok = a->renderedImage().size() == QSize(VIEW_W, VIEW_H);
    }
    ~ghostViewSetup_t()
    {
        if (view)
            view->area->setImages(nullptr, nullptr);
        dialog.reset();
        project.reset();
        optionsInstance = nullptr;
    }
};

ghostViewSetup_t *current = nullptr;

// One mouse move of a stroke: a segment of 12 preview pixels, the overlay, the fast redraw.
void strokeStep(benchmark::State &state)
{
    ghostViewSetup_t &s = *current;
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    s.options.performance.coreCount = int(state.range(0));
    ghostRemovalArea *a = s.view->area;
    int x = 100;
    for (auto _ : state) {
        a->paintLine(x, 500, 3);
        x = x >= PREVIEW_W - 100 ? 100 : x + 12;
        s.dialog->updateMask();
    }
    state.SetLabel(std::to_string(state.range(0)) + " tasks, radius " + std::to_string(a->brushRadius));
}

// The smooth redraw that follows 200 ms after the last move.
void smoothRedraw(benchmark::State &state)
{
    ghostViewSetup_t &s = *current;
    if (!s.ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    s.options.performance.coreCount = int(state.range(0));
    for (auto _ : state)
        s.view->area->redraw(true);
}

} // namespace

BENCHMARK(strokeStep)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(smoothRedraw)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    current = new ghostViewSetup_t;
    benchmark::RunSpecifiedBenchmarks();
    delete current;
    benchmark::Shutdown();
    return 0;
}
