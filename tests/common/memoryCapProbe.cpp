// A small program for the memory-cap test of a sanitizer build. Such a
// build's own program cannot start under an address-space cap (the address
// sanitizer reserves terabytes for its shadow memory), so this program puts
// the parts that meet a cap first, built without the sanitizers, under one:
// the start-up reservations, Qt's pool, the task runner's helpers, the job
// helper and the large-buffer allocator. It runs a chain of stages like the
// automatic run's: each stage is a backgroundJob on a fresh thread that
// takes an image-sized buffer (kept, as a project keeps its pyramids) and
// fills part of it with parallel tasks.
//
//     lumidra_capprobe [stages] [MiB per stage]
//
// Exit code 0 when every stage ended; 3, with the reason on standard error,
// when one could not get its memory or its thread.

#include "platform/resourceShortage.h"
#include "platform/systemMemory.h"
#include "platform/taskThreads.h"
#include "project/backgroundJob.h"
#include "project/parallelRanges.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

int main(int argc, char **argv)
{
    limitMemoryReservations();
    QCoreApplication app(argc, argv);
    if (!taskThreads::prepareQtThreadPool()) {
        std::fprintf(stderr, "Not enough memory!\n");
        return 3;
    }
    const int stages = argc > 1 ? std::max(1, std::atoi(argv[1])) : 12;
    const size_t bytes = size_t(argc > 2 ? std::max(1, std::atoi(argv[2])) : 48) << 20;

    // Written by one stage's work at a time (the next starts after the
    // result of the last).
    std::vector<std::unique_ptr<unsigned char[]>> kept;
    backgroundJob job;
    int stage = 0;
    auto startStage = [&] {
        const int tasks = 4 + stage;
        job.start([&kept, bytes, tasks](const std::atomic<bool> &) {
            std::unique_ptr<unsigned char[]> buffer(newLargeArray<unsigned char>(bytes, "memoryCapProbe", true));
            if (!buffer)
                return jobResult_t::failure(QString());
            unsigned char *data = buffer.get();
            // Every sixteenth page is written: the address space is taken
            // whole, the memory only in part.
            const taskResult_t filled = runTasks(tasks, [&](int i) {
                const range_t r = taskRange(int64_t(bytes), tasks, i);
                for (int64_t at = r.first; at < r.end; at += 65536)
                    data[at] = (unsigned char)(i + 1);
            });
            kept.push_back(std::move(buffer));
            return jobResult_t::fromResult(filled);
        });
    };
    QObject::connect(&job, &backgroundJob::finished, &app, [&](jobResult_t result) {
        if (!result.done()) {
            std::fprintf(stderr, "Stage %d failed. %s\n", stage + 1, qPrintable(result.message));
            QCoreApplication::exit(3);
            return;
        }
        if (++stage == stages) {
            std::printf("%d stages done\n", stages);
            QCoreApplication::exit(0);
            return;
        }
        startStage();
    });
    QTimer::singleShot(0, &app, startStage);
    return app.exec();
}
