#include "platform/systemMemory.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/resource.h>
#include <unistd.h>
#include <malloc.h>
#include <pthread.h>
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

// Pages of the process's address space and of its data (statm's first and
// sixth fields), read without allocating; false when they cannot be read.
bool processPages(quint64 *size, quint64 *data)
{
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[160];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return false;
    text[got] = 0;
    unsigned long long fields[6] = {};
    if (std::sscanf(text, "%llu %llu %llu %llu %llu %llu", &fields[0], &fields[1], &fields[2], &fields[3],
                    &fields[4], &fields[5]) != 6)
        return false;
    *size = fields[0];
    *data = fields[5];
    return true;
}

} // namespace

qint64 addressSpaceLeftBytes()
{
    rlimit as{}, data{};
    const bool asLimited = getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY;
    const bool dataLimited = getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY;
    if (!asLimited && !dataLimited)
        return -1;
    quint64 sizePages = 0, dataPages = 0;
    if (!processPages(&sizePages, &dataPages))
        return -1;
    const qint64 page = qint64(sysconf(_SC_PAGESIZE));
    qint64 left = std::numeric_limits<qint64>::max();
    if (asLimited)
        left = std::min(left, qint64(std::min<rlim_t>(as.rlim_cur, rlim_t(left))) - qint64(sizePages) * page);
    if (dataLimited)
        left = std::min(left, qint64(std::min<rlim_t>(data.rlim_cur, rlim_t(left))) - qint64(dataPages) * page);
    return std::max<qint64>(left, 0);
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

void limitMemoryReservations()
{
    mallopt(M_ARENA_MAX, MALLOC_ARENAS);
#if defined(__SANITIZE_ADDRESS__)
    // The checking build puts guard zones around every local: its threads
    // keep their full stacks (its program never runs under a cap anyway).
    return;
#endif
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0)
        return;
    size_t current = 0;
    if (pthread_attr_getstacksize(&attr, &current) == 0 && current > THREAD_STACK_BYTES &&
        pthread_attr_setstacksize(&attr, THREAD_STACK_BYTES) == 0)
        pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
}
