#ifndef HEAPINUSE_H
#define HEAPINUSE_H

// The heap a test process has in use, for tests that a buffer is given back.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <malloc.h>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the heap in use (its runtime has it; not
// every compiler ships the header that declares it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

// Heap bytes in use: the sanitizer's count in its build, malloc's otherwise.
inline size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
#endif
}

// The heap once it has stopped moving: two readings a little apart that
// agree. A thread that has just ended is still being taken down by the
// system for a moment (the sanitizer's count can hold its figures twice
// meanwhile), and Qt may be ending a thread of its own.
inline size_t settledHeapInUse()
{
    size_t last = heapInUse();
    for (int tries = 0; tries < 200; tries++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const size_t now = heapInUse();
        if (std::max(now, last) - std::min(now, last) < 4 * 1024)
            return now;
        last = now;
    }
    return last;
}

#endif
