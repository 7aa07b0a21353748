#include "platform/systemMemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <chrono>
#include <cstdint>
#include <sys/mman.h>

qint64 availableMemoryBytes()
{
    QFile f(QStringLiteral("/proc/meminfo"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = f.read(64 * 1024).split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        const QList<QByteArray> parts = line.mid(13).simplified().split(' ');
        bool ok = false;
        const qint64 kib = parts.isEmpty() ? 0 : parts[0].toLongLong(&ok);
        return ok && kib > 0 ? kib * 1024 : 0;
    }
    return 0;
}

namespace {

// One round: the first touch of PAGES fresh small pages, seconds per page.
double firstTouchRound()
{
    constexpr size_t PAGES = 32;
    constexpr size_t BYTES = PAGES * 4096;
    void *map = mmap(nullptr, BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED)
        return -1.0;
#ifdef MADV_NOHUGEPAGE
    madvise(map, BYTES, MADV_NOHUGEPAGE); // small pages even where huge ones are the default
#endif
    const auto start = std::chrono::steady_clock::now();
    // As the image buffers are made present: in one call where the system
    // can, else a fault per page.
    bool populated = false;
#ifdef MADV_POPULATE_WRITE
    populated = madvise(map, BYTES, MADV_POPULATE_WRITE) == 0;
#endif
    if (!populated) {
        volatile unsigned char *p = static_cast<unsigned char *>(map);
        for (size_t i = 0; i < BYTES; i += 4096)
            p[i] = 1;
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    munmap(map, BYTES);
    return took.count() / double(PAGES);
}

} // namespace

double smallPageFirstTouchSeconds()
{
    // The fastest of a few rounds: a round that lost the processor or met
    // the host reclaiming memory (here one round in thirty took 60-400
    // microseconds a page instead of one) would otherwise decide the page
    // size of the whole run. Where small pages are slow, every round is.
    constexpr int ROUNDS = 4;
    double fastest = -1.0;
    for (int i = 0; i < ROUNDS; ++i) {
        const double round = firstTouchRound();
        if (round >= 0.0 && (fastest < 0.0 || round < fastest))
            fastest = round;
    }
    return fastest;
}

bool hugePagesPayOff()
{
    static const bool payOff = smallPageFirstTouchSeconds() > SLOW_SMALL_PAGE_SECONDS;
    return payOff;
}

size_t adviseHugePages(void *data, size_t bytes)
{
    constexpr uintptr_t HUGE_PAGE = uintptr_t(2) << 20;
    constexpr size_t SMALLEST = size_t(4) << 20;
    if (!data || bytes < SMALLEST || !hugePagesPayOff())
        return 0;
    const uintptr_t first = (reinterpret_cast<uintptr_t>(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(HUGE_PAGE - 1);
    if (end <= first)
        return 0;
#ifdef MADV_HUGEPAGE
    // A refusal (huge pages switched off, an old kernel) leaves ordinary pages.
    if (madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE) == 0)
        return size_t(end - first);
#endif
    return 0;
}
