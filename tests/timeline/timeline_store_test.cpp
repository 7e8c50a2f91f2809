// The store keeps the latest rows that fit its bound, and counts what it drops.
#include "timeline/timeline_store.h"

#include <gtest/gtest.h>

namespace vexto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Fills a TimelineStore with numbered rows and checks which survive its memory bound. A row's
// content follows entirely from its number, so a test can build the expected row again instead of
// keeping a copy. Direction alternates, letters repeat every 26 rows, and every third row carries
// an answer whose time is its number. Kept and dropped rows must add up to those added until Clear
// resets both counts.
TimelineRow row(int i, std::size_t size = 16) {
    TimelineRow r;
    r.direction = i % 2 == 0 ? LineDirection::Sent : LineDirection::Received;
    r.at = Clock::time_point(1h) + i * 1ms;
    r.bytes = std::string(size, static_cast<char>('a' + i % 26));
    if (i % 3 == 0) {
        r.answers.push_back(TimelineAnswer{0xC3, std::chrono::nanoseconds(i)});
    }
    return r;
}

TEST(TimelineStoreTest, RowsPastTheBoundAreDroppedOldestFirstAndCounted) {
    const std::size_t cost = TimelineStore::RowCost(16, 0);
    TimelineStore store(cost * 100);
    for (int i = 0; i < 1000; ++i) {
        store.Add(row(i));
    }
    EXPECT_LE(store.MemoryBytes(), store.KeepBytes());
    // The bound is 100 times the cost of a 16-byte row without answers. The check leaves room for
    // fewer than 100 rows, since the bound is on memory and not on a row count.
    EXPECT_GE(store.Size(), 90u);
    EXPECT_EQ(store.Size() + store.Dropped(), 1000u);
    // What is kept is the newest rows, whole and unchanged.
    const std::size_t first = 1000 - store.Size();
    for (std::size_t k = 0; k < store.Size(); ++k) {
        // Index 0 is the oldest kept row: with 95 kept, it would be row 905 and the last one row
        // 999.
        const TimelineRow expected = row(static_cast<int>(first + k));
        const TimelineRow kept = store.Row(k);
        ASSERT_EQ(kept.bytes, expected.bytes) << k;
        EXPECT_EQ(kept.at, expected.at);
        EXPECT_EQ(kept.direction, expected.direction);
        ASSERT_EQ(kept.answers.size(), expected.answers.size());
        if (!kept.answers.empty()) {
            EXPECT_EQ(kept.answers[0].after, expected.answers[0].after);
        }
    }
    // The first kept row still has its delta: the dropped row before it is remembered.
    EXPECT_EQ(store.PreviousAt(0), row(static_cast<int>(first) - 1).at);

    // Lowering the bound drops rows at once, without waiting for the next Add, and they join the
    // dropped count.
    store.SetKeepBytes(cost * 10);
    EXPECT_LE(store.MemoryBytes(), cost * 10);
    EXPECT_EQ(store.Size() + store.Dropped(), 1000u);
    EXPECT_EQ(store.Bytes(store.Size() - 1), row(999).bytes);

    store.Clear();
    EXPECT_EQ(store.Size(), 0u);
    EXPECT_EQ(store.Dropped(), 0u);
    EXPECT_EQ(store.MemoryBytes(), 0u);
    EXPECT_FALSE(store.PreviousAt(0));
    store.Add(row(1, 256));
    EXPECT_EQ(store.Bytes(0).size(), 256u);
    // Clear also forgets the time of the last dropped row, so the first row added afterwards has
    // nothing to measure a delta from.
    EXPECT_FALSE(store.PreviousAt(0));
}

TEST(TimelineStoreTest, ABoundSmallerThanOneRowKeepsNothing) {
    TimelineStore store(8);
    store.Add(row(0));
    EXPECT_EQ(store.Size(), 0u);
    EXPECT_EQ(store.Dropped(), 1u);
}

}  // namespace
}  // namespace vexto
