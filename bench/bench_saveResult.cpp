// Saving speed of a 24-megapixel result: JPEG at quality 95 and 16-bit TIFF,
// each followed by the EXIF transfer from a real photo when exiftool and the
// shared sample files are there (the exiftool process stays running between
// saves, as in the program).
//
//   ./bench_saveResult --benchmark_filter=Jpeg

#include "app/utils.h"
#include "imageio/exiftoolDaemon.h"
#include "imageio/jpegPartsCheck.h"
#include "imageio/stripedJpeg.h"
#include "imageio/resultImageWriter.h"
#include "project/parallelRanges.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#ifndef LUMIDRA_BENCH_TESTDATA
#define LUMIDRA_BENCH_TESTDATA "../shared/testdata"   // run from the worktree
#endif

namespace {

const int W = 6000, H = 4000;

const std::vector<uint16_t> &picture()
{
    static const std::vector<uint16_t> img = [] {
        std::vector<uint16_t> v(size_t(W) * H * 3);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++) {
                uint16_t *p = &v[(size_t(y) * W + x) * 3];
                const int texture = ((x * 7 + y * 13) % 17) * 600;
                p[0] = uint16_t(std::min(65535, x * 9 + texture));
                p[1] = uint16_t(std::min(65535, y * 14 + texture));
                p[2] = uint16_t(std::min(65535, (x + y) * 5 + texture));
            }
        return v;
    }();
    return img;
}

QString exifSource()
{
    const QString path = QStringLiteral(LUMIDRA_BENCH_TESTDATA "/exif_jpeg/Canon_40D.jpg");
    return QFile::exists(path) ? path : QString();
}

exiftoolDaemon *daemon()
{
    static std::unique_ptr<exiftoolDaemon> d;
    static bool tried = false;
    if (!tried) {
        tried = true;
        // The daemon starts itself and asks exiftool for its version; the
        // answer arrives through the event loop, and commands wait for it.
        d = std::make_unique<exiftoolDaemon>();
        QElapsedTimer t;
        t.start();
        while (d->isRunning() && d->getVersion().isEmpty() && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!d->isRunning() || d->getVersion().isEmpty() || d->getVersion() == "?")
            d.reset();
    }
    return d.get();
}

void saveOnce(benchmark::State &state, resultSaveOptions_t o, const char *suffix)
{
    // The program's task runner, as the save worker passes it (JPEG stripes).
    o.taskCount = idealThreadCount(false);
    o.runParallel = [](int n, const std::function<void(int)> &task) { runTasks(n, task); };
    QTemporaryDir dir;
    const QString path = dir.path() + "/result." + suffix;
    const std::vector<uint16_t> &img = picture();
    const QString source = exifSource();
    exiftoolDaemon *exif = source.isEmpty() ? nullptr : daemon();
    if (!exif)
        state.SetLabel("without EXIF transfer (exiftool or sample photo missing)");
    for (auto _ : state) {
        if (!writeResultImage(path, W, H, img.data(), o)) {
            state.SkipWithError("save failed");
            break;
        }
        if (exif && !exif->transferExif(path, source, QString(), false, o.dpi, false, false, false)) {
            state.SetLabel("EXIF transfer failed; image writing only");
            exif = nullptr;
        }
    }
}

void BM_SaveJpegQ95(benchmark::State &state)
{
    resultSaveOptions_t o;
    o.format = resultJpeg;
    o.jpegQuality = 95;
    saveOnce(state, o, "jpg");
}
BENCHMARK(BM_SaveJpegQ95)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_SaveTiff16(benchmark::State &state)
{
    resultSaveOptions_t o;
    o.format = resultTiff;
    o.tiffBitDepth = 2;
    saveOnce(state, o, "tif");
}
BENCHMARK(BM_SaveTiff16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The automatic run's last step: reading a 24 MP result (written by
// encodeStripedJpeg, quality 95) back at an eighth of its size, the plain way
// (QImageReader, one thread) and in parts on 8 tasks. The two alternate, 15
// rounds; the medians and their ratio are printed.
//
//   ./bench_saveResult --benchmark_filter=ReadBack
void BM_JpegReadBack(benchmark::State &state)
{
    const std::vector<uint16_t> &img = picture();
    stripedJpegOptions_t jo;
    jo.quality = 95;
    jo.taskCount = 8;
    jo.runParallel = [](int n, const std::function<void(int)> &task) { runTasks(n, task); };
    QByteArray jpeg;
    const bool encoded = encodeStripedJpeg(
        W, H,
        [&](int y, uint8_t *row) {
            for (int i = 0; i < W * 3; ++i)
                row[i] = uint8_t(img[size_t(y) * W * 3 + size_t(i)] >> 8);
        },
        jo, &jpeg);
    QTemporaryDir dir;
    const QString path = dir.path() + "/result.jpg";
    QFile file(path);
    if (!encoded || !file.open(QIODevice::WriteOnly) || file.write(jpeg) != jpeg.size()) {
        state.SkipWithError("writing the JPEG failed");
        return;
    }
    file.close();
    const auto plain = [&] {
        QImageReader reader(path);
        reader.setScaledSize(QSize((W + 7) / 8, (H + 7) / 8));
        return !reader.read().isNull();
    };
    const auto inParts = [&] {
        QString why;
        bool parts = false;
        return jpegFileReadsBack(path, W, H, 8,
                                 [](int n, const std::function<void(int)> &task) { runTasks(n, task); }, &why,
                                 &parts) &&
               parts;
    };
    std::vector<double> plainTimes, partTimes;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const bool a = plain();
        plainTimes.push_back(double(t.nsecsElapsed()) * 1e-6);
        t.restart();
        const bool b = inParts();
        partTimes.push_back(double(t.nsecsElapsed()) * 1e-6);
        if (!a || !b) {
            state.SkipWithError("a check failed");
            return;
        }
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double p = median(plainTimes), q = median(partTimes);
    std::printf("JPEG read back, %d x %d, %.1f MB: QImageReader %.1f ms, in parts (8 tasks) %.1f ms, ratio %.2f\n",
                W, H, jpeg.size() / 1e6, p, q, q / p);
    state.counters["plain_ms"] = p;
    state.counters["parts_ms"] = q;
}
BENCHMARK(BM_JpegReadBack)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
