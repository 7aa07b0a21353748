#include "platform/resourceShortage.h"

#include "platform/debugLog.h"
#include "platform/systemMemory.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <system_error>

namespace {

std::atomic<quint64> shortages{0};

// A simulated shortage of one kind: requests left until the refused one
// (the request that brings it to 0 is refused; 0 = no simulation), and
// whether the requests after it are refused too.
struct simulation_t {
    int untilRefused = 0;
    bool lasting = false;
    bool refusing = false;
    bool active() const { return untilRefused > 0 || refusing; }
};

std::mutex simulationMutex;
simulation_t simulations[3]; // by resourceKind_t, under simulationMutex

// Cheap when no test simulates anything: one relaxed load.
std::atomic<bool> anySimulation{false};

// The program started by a test with a shortage to simulate:
// LUMIDRA_SIMULATE_SHORTAGE=memory:N, thread:N or job:N (lasting from the
// nth request), honoured only with LUMIDRA_TEST_MODE set.
bool simulationFromEnvironment()
{
    if (qEnvironmentVariableIsEmpty("LUMIDRA_TEST_MODE"))
        return false;
    const QByteArray spec = qgetenv("LUMIDRA_SIMULATE_SHORTAGE");
    const int colon = spec.indexOf(':');
    if (colon < 0)
        return false;
    const QByteArray kind = spec.left(colon);
    bool ok = false;
    const int nth = spec.mid(colon + 1).toInt(&ok);
    if (!ok || nth <= 0 || (kind != "memory" && kind != "thread" && kind != "job"))
        return false;
    debugLog("%s: simulating a shortage of %s from request %d\n", "resourceShortage", kind.constData(), nth);
    simulateResourceShortage(kind == "thread" ? resourceKind_t::thread
                             : kind == "job"  ? resourceKind_t::job
                                              : resourceKind_t::memory,
                             nth, true);
    return true;
}

bool allowed(resourceKind_t kind, const char *what)
{
    static const bool fromEnvironment = simulationFromEnvironment();
    (void)fromEnvironment;
    if (!anySimulation.load(std::memory_order_relaxed))
        return true;
    bool refuse = false;
    {
        const std::lock_guard<std::mutex> lock(simulationMutex);
        simulation_t &s = simulations[int(kind)];
        if (s.refusing) {
            refuse = true;
        } else if (s.untilRefused > 0 && --s.untilRefused == 0) {
            refuse = true;
            s.refusing = s.lasting;
        }
    }
    if (refuse)
        debugLog("%s: refused (a simulated shortage)\n", what);
    return !refuse;
}

} // namespace

bool shortageSimulatedAt(const char *place)
{
    return !qEnvironmentVariableIsEmpty("LUMIDRA_TEST_MODE") &&
           qgetenv("LUMIDRA_SIMULATE_SHORTAGE") == QByteArray("memory@") + place;
}

bool failureSimulatedAt(const char *place)
{
    if (qEnvironmentVariableIsEmpty("LUMIDRA_TEST_MODE"))
        return false;
    const QList<QByteArray> places = qgetenv("LUMIDRA_SIMULATE_FAILURE").split(',');
    if (!places.contains(QByteArray(place)))
        return false;
    debugLog("%s: refused (a simulated failure)\n", place);
    return true;
}

void noteResourceShortage(const char *where)
{
    ++shortages;
    debugLog("%s: not enough memory\n", where ? where : "?");
}

quint64 resourceShortageCount()
{
    return shortages.load();
}

bool threadStartAllowed()
{
    return allowed(resourceKind_t::thread, "threadStartAllowed");
}

bool jobStartAllowed()
{
    return allowed(resourceKind_t::job, "jobStartAllowed");
}

bool largeAllocationAllowed(size_t bytes)
{
    if (!allowed(resourceKind_t::memory, "largeAllocationAllowed"))
        return false;
    const qint64 left = addressSpaceLeftBytes();
    if (left < 0 || quint64(bytes) + ALLOCATION_HEADROOM_BYTES <= quint64(left))
        return true;
    debugLog("%s: %zu bytes would leave too little of the address space\n", "largeAllocationAllowed", bytes);
    return false;
}

void *callocLarge(size_t count, size_t size, const char *where)
{
    void *p = largeAllocationAllowed(count * size) ? std::calloc(count, size) : nullptr;
    if (!p)
        noteResourceShortage(where);
    return p;
}

namespace {

// Kept just before a table of allocateZeroedPages(): the mapping to give
// back. The mark, right before the table, tells a damaged record (a write
// before the table's start) from a good one.
struct zeroedPagesRecord_t {
    void *mapping;
    size_t mappedBytes;
    quint64 mark;
};
constexpr size_t ZEROED_PAGES_ALIGNMENT = 64;
constexpr quint64 ZEROED_PAGES_MARK = 0x5a45524f50414745ull;
static_assert(sizeof(zeroedPagesRecord_t) <= ZEROED_PAGES_ALIGNMENT, "the record fits before the table");

} // namespace

void *allocateZeroedPages(size_t bytes, const char *where)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Rounded to the alignment, with room for the record before it and one
    // guard page after it; the table's end meets the guard page.
    if (bytes == 0)
        return nullptr;
    if (bytes > (size_t(1) << 48)) {
        noteResourceShortage(where);
        return nullptr;
    }
    const size_t tableBytes = (bytes + ZEROED_PAGES_ALIGNMENT - 1) / ZEROED_PAGES_ALIGNMENT * ZEROED_PAGES_ALIGNMENT;
    const size_t usedBytes = (tableBytes + ZEROED_PAGES_ALIGNMENT + page - 1) / page * page;
    const size_t mappedBytes = usedBytes + page;
    if (!largeAllocationAllowed(mappedBytes)) {
        noteResourceShortage(where);
        return nullptr;
    }
    void *mapping = mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) {
        noteResourceShortage(where);
        return nullptr;
    }
    char *base = static_cast<char *>(mapping);
    if (mprotect(base + usedBytes, page, PROT_NONE) != 0) {
        munmap(mapping, mappedBytes);
        noteResourceShortage(where);
        return nullptr;
    }
    char *table = base + usedBytes - tableBytes;
    auto *record = reinterpret_cast<zeroedPagesRecord_t *>(table - sizeof(zeroedPagesRecord_t));
    record->mark = ZEROED_PAGES_MARK;
    record->mapping = mapping;
    record->mappedBytes = mappedBytes;
    return table;
}

namespace {

// The record before a table of allocateZeroedPages(); ends the program when
// it is damaged.
zeroedPagesRecord_t *zeroedPagesRecord(void *data, const char *fn)
{
    auto *record = reinterpret_cast<zeroedPagesRecord_t *>(static_cast<char *>(data) - sizeof(zeroedPagesRecord_t));
    if (record->mark != ZEROED_PAGES_MARK) {
        // Something wrote before the table: the mapping it names cannot be
        // trusted, and going on would give back the wrong memory.
        std::fprintf(stderr, "%s: the record before the table at %p is damaged\n", fn, data);
        std::abort();
    }
    return record;
}

} // namespace

void freeZeroedPages(void *data)
{
    if (!data)
        return;
    zeroedPagesRecord_t *record = zeroedPagesRecord(data, "freeZeroedPages");
    record->mark = 0;
    munmap(record->mapping, record->mappedBytes);
}

void releaseZeroedPages(void *data)
{
    if (!data)
        return;
    const zeroedPagesRecord_t *record = zeroedPagesRecord(data, "releaseZeroedPages");
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    char *const base = static_cast<char *>(record->mapping);
    char *const table = static_cast<char *>(data);
    // The table ends where the guard page begins.
    char *const end = base + record->mappedBytes - page;
    // The page holding the record keeps it: the table's part of that page is
    // cleared by hand, the whole pages after it go back to the system and
    // come back as zero pages when written again.
    char *whole = base + (size_t(table - base) + page - 1) / page * page;
    if (whole > end)
        whole = end;
    std::memset(table, 0, size_t(whole - table));
    if (whole < end && madvise(whole, size_t(end - whole), MADV_DONTNEED) != 0)
        std::memset(whole, 0, size_t(end - whole));
}

void noteFailedMapping(const char *where)
{
    if (errno == ENOMEM)
        noteResourceShortage(where);
}

bool startThread(std::thread &thread, std::function<void()> work, const char *where)
{
    if (!threadStartAllowed()) {
        noteResourceShortage(where);
        return false;
    }
    try {
        thread = std::thread(std::move(work));
        return true;
    } catch (const std::system_error &e) {
        debugLog("%s: no thread could be started: %s\n", where, e.what());
    } catch (const std::bad_alloc &) {
        debugLog("%s: no thread could be started\n", where);
    }
    noteResourceShortage(where);
    return false;
}

void simulateResourceShortage(resourceKind_t kind, int nth, bool lasting)
{
    const std::lock_guard<std::mutex> lock(simulationMutex);
    simulation_t &s = simulations[int(kind)];
    s.untilRefused = nth > 0 ? nth : 0;
    s.lasting = lasting;
    s.refusing = false;
    anySimulation.store(simulations[0].active() || simulations[1].active() || simulations[2].active());
}
