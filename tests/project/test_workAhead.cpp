// Work started ahead of the step that takes it: one result per start, read
// only after the thread was joined, taken once; a dropped result is never
// handed over; a refused thread is a counted shortage with nothing running.
// The work is held at a gate the test opens, never timed.
#include "project/workAhead.h"

#include "platform/resourceShortage.h"

#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>

namespace
{
// Work that waits for the gate, then says it ran and returns value.
struct gatedWork_t {
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    std::atomic<int> runs{0};

    std::function<int()> returning(int value)
    {
        return [this, value] {
            opened.wait();
            ++runs;
            return value;
        };
    }
    void open() { gate.set_value(); }
};

TEST(workAhead, theResultIsTakenOnceAfterTheJoin)
{
    workAhead<int> ahead;
    EXPECT_FALSE(ahead.started());
    EXPECT_FALSE(ahead.join()); // nothing started
    EXPECT_FALSE(ahead.take().has_value());

    gatedWork_t work;
    ASSERT_TRUE(ahead.start(work.returning(7), "test"));
    EXPECT_TRUE(ahead.started());
    EXPECT_FALSE(ahead.ended()); // held at the gate
    // A second start while the first is not taken runs nothing and leaves
    // the first one's result.
    gatedWork_t second;
    EXPECT_FALSE(ahead.start(second.returning(9), "test"));
    work.open();

    // Joined, the result stays for the taker.
    EXPECT_TRUE(ahead.join());
    EXPECT_TRUE(ahead.ended());
    EXPECT_TRUE(ahead.started());
    EXPECT_TRUE(ahead.join()); // again: no thread left to wait for
    const std::optional<int> taken = ahead.take();
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(*taken, 7);
    EXPECT_EQ(work.runs.load(), 1);
    EXPECT_EQ(second.runs.load(), 0);

    // Taken once; the helper is free for the next start, whose result is its own.
    EXPECT_FALSE(ahead.started());
    EXPECT_FALSE(ahead.take().has_value());
    second.open();
    ASSERT_TRUE(ahead.start(second.returning(9), "test"));
    EXPECT_EQ(ahead.take().value_or(0), 9);
    EXPECT_EQ(second.runs.load(), 1);
}

// Dropped while running, or after a join: drop() waits for the work (it has
// run when drop returns) and its result is never handed over. The helper's
// end waits as well.
TEST(workAhead, aDroppedResultIsNeverTaken)
{
    for (const bool joinedFirst : {false, true}) {
        SCOPED_TRACE(joinedFirst ? "joined, then dropped" : "dropped while held");
        workAhead<int> ahead;
        gatedWork_t work;
        ASSERT_TRUE(ahead.start(work.returning(7), "test"));
        work.open();
        if (joinedFirst) {
            ASSERT_TRUE(ahead.join());
        }
        ahead.drop();
        EXPECT_EQ(work.runs.load(), 1);
        EXPECT_FALSE(ahead.started());
        EXPECT_FALSE(ahead.join());
        EXPECT_FALSE(ahead.take().has_value());
        ahead.drop(); // twice: nothing to wait for
    }

    gatedWork_t work;
    {
        workAhead<int> ahead;
        ASSERT_TRUE(ahead.start(work.returning(7), "test"));
        work.open();
    }
    EXPECT_EQ(work.runs.load(), 1);
}

// No thread to be had: the start says so, the shortage is counted (the step
// that needed the work does it itself, and work that cannot ends with "not
// enough memory"), the work never runs and nothing is left to wait for. The
// next start, with threads again, runs.
TEST(workAhead, aRefusedThreadIsACountedShortage)
{
    workAhead<int> ahead;
    gatedWork_t work;
    work.open();
    const quint64 before = resourceShortageCount();
    simulateResourceShortage(resourceKind_t::thread, 1, false);
    EXPECT_FALSE(ahead.start(work.returning(7), "test"));
    simulateResourceShortage(resourceKind_t::thread, 0);
    EXPECT_EQ(resourceShortageCount(), before + 1);
    EXPECT_FALSE(ahead.started());
    EXPECT_FALSE(ahead.join());
    EXPECT_FALSE(ahead.take().has_value());
    EXPECT_EQ(work.runs.load(), 0);

    ASSERT_TRUE(ahead.start(work.returning(8), "test"));
    EXPECT_EQ(ahead.take().value_or(0), 8);
}

// A result that can only be moved (the colour transforms, owned by their
// record) reaches the taker whole, and one dropped is freed.
TEST(workAhead, aMoveOnlyResultIsHandedOver)
{
    workAhead<std::unique_ptr<int>> ahead;
    ASSERT_TRUE(ahead.start([] { return std::make_unique<int>(5); }, "test"));
    std::optional<std::unique_ptr<int>> taken = ahead.take();
    ASSERT_TRUE(taken.has_value() && *taken);
    EXPECT_EQ(**taken, 5);

    ASSERT_TRUE(ahead.start([] { return std::make_unique<int>(6); }, "test"));
    ahead.drop(); // the sanitizer's leak check sees it freed
    EXPECT_FALSE(ahead.take().has_value());
}

} // namespace
