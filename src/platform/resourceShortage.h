#ifndef RESOURCESHORTAGE_H
#define RESOURCESHORTAGE_H

// Running out of memory or threads. Under a capped address space (ulimit -v,
// prlimit --as, a container's limit) a large buffer or a new thread is refused
// long before the machine is full. Every place that cannot get one counts it
// here, and the work that met it ends: a backgroundJob whose work failed after
// a shortage gives "Not enough memory!" as the reason, and nothing waits for a
// thread that never started.
//
// Tests simulate such a cap through the same seam: the nth thread start, or
// the nth large allocation, from the moment they ask is refused.

#include <QtGlobal>
#include <cstddef>
#include <functional>
#include <new>
#include <thread>

// Counts one failure to get memory or a thread; the log line names where.
void noteResourceShortage(const char *where);
// Shortages counted since the program started (simulated ones included).
quint64 resourceShortageCount();

// Asked before every thread the program starts and every large buffer it
// allocates; the caller counts a refusal like a failed request. A thread is
// refused only by a simulated shortage. A large buffer is refused too when it
// would leave less than ALLOCATION_HEADROOM_BYTES of the process's address
// space or data limit (ulimit -v / -d, prlimit): the engine's buffers then
// fail, where a shortage ends the work cleanly, before the window's own small
// allocations inside Qt do, which end the program.
bool threadStartAllowed();
bool largeAllocationAllowed(size_t bytes);
constexpr size_t ALLOCATION_HEADROOM_BYTES = size_t(96) << 20;

// An image-sized buffer of count elements (new[]: free with delete[]),
// zero-filled when zeroed; nullptr, counted as a shortage of where, when
// memory is short.
template <typename T>
T *newLargeArray(size_t count, const char *where, bool zeroed = false)
{
    T *p = nullptr;
    if (largeAllocationAllowed(count * sizeof(T)))
        p = zeroed ? new (std::nothrow) T[count]() : new (std::nothrow) T[count];
    if (!p)
        noteResourceShortage(where);
    return p;
}

// The same zero-filled from calloc (free with free()): large blocks come
// straight from the system, untouched until first written.
void *callocLarge(size_t count, size_t size, const char *where);

// A large table kept for long, zero-filled, straight from the system (free
// with freeZeroedPages() only). Its pages cost memory only once written and
// go back to the system as soon as it is freed, whatever the allocator's own
// thresholds. A page that cannot be touched follows its last byte (the table
// ends on it), so a write or read past the end stops the program there
// instead of changing or reading other data. nullptr when memory is short
// (counted as a shortage of where) or bytes is 0.
void *allocateZeroedPages(size_t bytes, const char *where);
void freeZeroedPages(void *data);
// Gives the written pages of such a table back to the system while keeping
// the table where it is: it reads as zeros again, as when it was allocated,
// and costs memory only once written again. For a table kept allocated but
// unused for a while (its pointer may be held elsewhere).
void releaseZeroedPages(void *data);

// After a failed mapping of a file (mmap, QFile::map), with errno as the
// call left it: counts a shortage when the system had no room (ENOMEM).
void noteFailedMapping(const char *where);

// Starts work on a new thread held by thread; false (counted, logged with
// where) when no thread could be made: the work did not start.
bool startThread(std::thread &thread, std::function<void()> work, const char *where);

// For tests: refuses the nth request of the kind from now on (1: the next
// one), and every one after it while lasting is set; 0 ends the simulation.
// A job is one thread start of the program's long work (a photo's load, a
// Generate HDR stage, the preparation, the save; backgroundJob), counted in
// the order the work starts, whatever the machine: a test picks the stage
// that finds no thread.
enum class resourceKind_t { thread, memory, job };
bool jobStartAllowed();
void simulateResourceShortage(resourceKind_t kind, int nth, bool lasting = true);

// For a program started by a test (LUMIDRA_TEST_MODE) that finds no memory at
// one named place only: LUMIDRA_SIMULATE_SHORTAGE=memory@place. The place
// asks this before its own allocations; it counts nothing itself.
bool shortageSimulatedAt(const char *place);

// For a program started by a test (LUMIDRA_TEST_MODE) whose file system
// refuses one named file operation, as some do (no hard links, a full disk,
// a rename refused): LUMIDRA_SIMULATE_FAILURE=place[,place...]. The place
// asks this before the operation and fails as the system would have.
bool failureSimulatedAt(const char *place);

#endif // RESOURCESHORTAGE_H
