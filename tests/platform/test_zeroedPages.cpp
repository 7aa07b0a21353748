// Large zero-filled tables straight from the system: zero, usable to their
// last byte and no further, refused under a shortage, and given back while
// kept (zero again, written again, freed).

#include "platform/resourceShortage.h"

#include <gtest/gtest.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Sizes around the alignment and the page, and the mask tone table's.
const size_t zeroedPagesSizes[] = {1, 63, 64, 65, 4095, 4096, 4097, 65536 * 8, size_t(2048) * 2048 * 4};

} // namespace

TEST(zeroedPages, tablesAreZeroAlignedAndWritableToTheirLastByte)
{
    for (size_t bytes : zeroedPagesSizes) {
        SCOPED_TRACE(bytes);
        auto *table = static_cast<unsigned char *>(allocateZeroedPages(bytes, "test"));
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table) % 64, 0u);
        size_t nonZero = 0;
        for (size_t i = 0; i < bytes; ++i)
            nonZero += table[i] != 0;
        EXPECT_EQ(nonZero, 0u);
        std::memset(table, 0xab, bytes);
        EXPECT_EQ(table[bytes - 1], 0xab);
        freeZeroedPages(table);
    }
    freeZeroedPages(nullptr);
}

// A table given back while kept reads as zeros to its last byte, its whole
// pages are out of memory, and it is written and given back once more before
// it is freed (the record before it survives both).
TEST(zeroedPages, aTableGivenBackIsZeroAndOutOfMemoryAndStaysUsable)
{
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (size_t bytes : zeroedPagesSizes) {
        SCOPED_TRACE(bytes);
        auto *table = static_cast<unsigned char *>(allocateZeroedPages(bytes, "test"));
        ASSERT_NE(table, nullptr);
        for (int round = 1; round <= 2; ++round) {
            SCOPED_TRACE(round);
            std::memset(table, 0xab, bytes);
            releaseZeroedPages(table);
            const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(table) + page - 1) / page * page;
            const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(table) + bytes) / page * page;
            if (end > start) {
                std::vector<unsigned char> in((end - start) / page);
                ASSERT_EQ(mincore(reinterpret_cast<void *>(start), end - start, in.data()), 0);
                size_t resident = 0;
                for (unsigned char v : in)
                    resident += v & 1;
                EXPECT_EQ(resident, 0u);
            }
            size_t nonZero = 0;
            for (size_t i = 0; i < bytes; ++i)
                nonZero += table[i] != 0;
            EXPECT_EQ(nonZero, 0u);
        }
        freeZeroedPages(table);
    }
    releaseZeroedPages(nullptr);
}

TEST(zeroedPages, aShortageOrNoSizeGivesNothingAndIsCounted)
{
    const quint64 before = resourceShortageCount();
    EXPECT_EQ(allocateZeroedPages(0, "test"), nullptr);
    EXPECT_EQ(allocateZeroedPages(SIZE_MAX - 8, "test"), nullptr);
    simulateResourceShortage(resourceKind_t::memory, 1, false);
    EXPECT_EQ(allocateZeroedPages(4096, "test"), nullptr);
    simulateResourceShortage(resourceKind_t::memory, 0);
    EXPECT_EQ(resourceShortageCount(), before + 2);
    void *after = allocateZeroedPages(4096, "test");
    EXPECT_NE(after, nullptr);
    freeZeroedPages(after);
}

// A table whose size is a multiple of the alignment ends on the guard page:
// the first element past it, read or written, stops the program instead of
// reaching other data; so does freeing a table whose record before it was
// overwritten.
TEST(zeroedPagesDeathTest, theFirstBytePastTheEndOrADamagedRecordStopsTheProgram)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (size_t count : {size_t(16), size_t(1024), size_t(2048) * 2048}) {
        SCOPED_TRACE(count);
        EXPECT_DEATH(
            {
                auto *table = static_cast<float *>(allocateZeroedPages(count * sizeof(float), "test"));
                volatile float *past = table + count;
                *past = 1.0f;
            },
            "");
    }
    EXPECT_DEATH(
        {
            auto *table = static_cast<float *>(allocateZeroedPages(16 * sizeof(float), "test"));
            volatile float *past = table + 16;
            std::printf("%f\n", double(*past));
        },
        "");
    EXPECT_DEATH(
        {
            auto *table = static_cast<double *>(allocateZeroedPages(64 * sizeof(double), "test"));
            table[-1] = 1.0;
            freeZeroedPages(table);
        },
        "record before the table");
}
