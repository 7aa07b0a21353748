#ifndef SYSTEMMEMORY_H
#define SYSTEMMEMORY_H

// Memory the system can still give without swapping (MemAvailable of
// /proc/meminfo), in bytes; 0 when unknown.

#include <QtGlobal>
#include <cstddef>

qint64 availableMemoryBytes();

// What the process may still map under its address-space and data limits
// (ulimit -v / -d, prlimit --as / --data), the smaller of the two, in bytes;
// -1 when neither is set (or the process's size cannot be read).
qint64 addressSpaceLeftBytes();

// Whether large buffers should ask for huge pages on this machine. The first
// touch of a page is where the system clears it, and on a virtual machine
// where the host backs it as well, and machines differ by a factor of a
// hundred: one took 50-140 microseconds per 4 KiB page, and 2 MiB pages cost
// it a fraction of their 512 small ones; another makes a small page present
// in about a microsecond, while each fresh huge page costs it several times
// as much per byte (the system has to find, clear and back a whole 2 MiB
// block), and the automatic run took a tenth longer with huge pages. So huge
// pages are asked for only where the first touch of a small page is slow:
// measured once per process: the fastest of four rounds of 32 pages (a tenth
// of a millisecond in all where they are cheap, a few milliseconds where they
// are not), so that one round that lost the processor does not decide.
bool hugePagesPayOff();
// Seconds the first touch of one small page took, measured anew as the
// fastest of a few rounds (negative when it could not be measured); above SLOW_SMALL_PAGE_SECONDS huge pages
// pay off.
double smallPageFirstTouchSeconds();
constexpr double SLOW_SMALL_PAGE_SECONDS = 10e-6;

// Asks the system to back the whole 2 MiB pages inside [data, data + bytes)
// with transparent huge pages (the system's "madvise" mode gives them only
// to ranges that ask). A large image buffer then takes one page fault and
// one page clearing per 2 MiB instead of per 4 KiB, and its rows need far
// fewer address translations; on a virtual machine a 4 KiB fault can cost
// a hundred times the clearing itself. The content never changes, so any
// buffer may be passed, written or not; buffers under 4 MiB are left as
// they are, and so is every buffer where huge pages do not pay off. Returns
// the number of bytes marked (0 when nothing was).
size_t adviseHugePages(void *data, size_t bytes);

// Keeps the address space the process reserves without using it small, so
// that a capped address space (ulimit -v, prlimit --as, a container's limit)
// goes to the images. Two reservations are set: glibc's malloc gives every
// thread that allocates an arena of its own, each reserving 64 MiB of address
// space, up to eight per processor (a small bracket reserved over a gigabyte
// that way); the program keeps MALLOC_ARENAS of them, as its parallel kernels
// allocate little per task. And every thread reserves a stack as large as the main thread's
// limit (usually 8 MiB, never touched beyond a few pages here); threads made
// from now on get THREAD_STACK_BYTES, or the limit when that is smaller. Call
// it first thing in main, before any thread exists.
constexpr int MALLOC_ARENAS = 2;
constexpr size_t THREAD_STACK_BYTES = size_t(2) << 20;
void limitMemoryReservations();

#endif // SYSTEMMEMORY_H
