#include "platform/vectorState.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#define LUMIDRA_X86 1
#endif

namespace {

#ifdef LUMIDRA_X86
// The processor has AVX and the system saves its registers (libgcc checks
// both, OSXSAVE and the XCR0 bits).
bool hasAvx()
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

// XGETBV with ECX = 1 reads which register states are in use (bit 2: the
// upper halves of ymm0-15).
bool canReadStateInUse()
{
    static const bool readable = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!hasAvx() || !__get_cpuid_count(0xd, 1, &a, &b, &c, &d))
            return false;
        return (a & (1u << 2)) != 0;
    }();
    return readable;
}
#endif

std::atomic<bool> plainForced{false};

} // namespace

bool avx2KernelsEnabled()
{
#ifdef LUMIDRA_X86
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && !plainForced.load(std::memory_order_relaxed);
#else
    return false;
#endif
}

void forcePlainVectorKernels(bool plain)
{
    plainForced = plain;
}

void clearUpperVectorState()
{
#ifdef LUMIDRA_X86
    if (hasAvx())
        __asm__ __volatile__("vzeroupper");
#endif
}

bool upperVectorStateInUse()
{
#ifdef LUMIDRA_X86
    if (!canReadStateInUse())
        return false;
    unsigned low = 0, high = 0;
    __asm__ __volatile__("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return (low & (1u << 2)) != 0;
#else
    return false;
#endif
}

bool dirtyUpperVectorState()
{
#ifdef LUMIDRA_X86
    if (!hasAvx())
        return false;
    // All ones in ymm15 (the "always true" compare): its upper half is no
    // longer zero.
    __asm__ __volatile__("vcmpps $0x0f, %%ymm15, %%ymm15, %%ymm15" ::: "xmm15");
    return true;
#else
    return false;
#endif
}

#undef LUMIDRA_X86
