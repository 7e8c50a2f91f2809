/*
 * Checks an index that remembers when each stretch of a growing text arrived, keyed by the
 * position where the stretch starts. Tests feed it through add with rising positions and times,
 * then look up a position with chunkAt or list the starts with firstStartIn. Edits shift or drop
 * starts, so the caller passes the text size along; the index is told only where chunks begin. The
 * later tests are about memory: chunks that arrive close together share entries, and the index
 * must stay within a small share of the text's size.
 */
#include "pane/arrival_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace vexto {
namespace {

using std::chrono::milliseconds;
using Entries = std::vector<std::pair<std::size_t, long>>;  // start, ms after t0

const ArrivalIndex::TimePoint t0 = ArrivalIndex::TimePoint(milliseconds(1'765'000'000'000));

// The cast cuts toward zero, so 1.9 ms after t0 counts as 1.
long msAfterT0(ArrivalIndex::TimePoint at) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(at - t0).count());
}

// Lists the entries by asking for the first start in what remains of the text, then going on one
// byte past it. A start at or beyond `size` is not listed.
Entries entries(const ArrivalIndex& index, std::size_t size) {
    Entries out;
    for (auto chunk = index.firstStartIn(0, size); chunk;
         chunk = index.firstStartIn(chunk->start + 1, size)) {
        out.emplace_back(chunk->start, msAfterT0(chunk->arrived));
    }
    return out;
}

// Three received chunks of five bytes, at 0, 100 and 250 ms.
ArrivalIndex threeChunks() {
    ArrivalIndex index;
    index.add(0, t0);
    index.add(5, t0 + milliseconds(100));
    index.add(10, t0 + milliseconds(250));
    return index;
}

TEST(ArrivalIndex, APositionFindsItsChunkAndTheOneBefore) {
    const ArrivalIndex index = threeChunks();
    // Byte 4 is the last of the first chunk, which has no chunk before it and so no previous time.
    const auto first = index.chunkAt(4);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->start, 0u);
    EXPECT_FALSE(first->previous);
    const auto second = index.chunkAt(7);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->start, 5u);
    EXPECT_EQ(msAfterT0(second->arrived), 100);
    ASSERT_TRUE(second->previous);
    EXPECT_EQ(msAfterT0(*second->previous), 0);
    EXPECT_EQ(index.chunkAt(14)->start, 10u);
    // The range leaves out its end: a chunk starting at 10 is not in 6 to 10, but is in 6 to 11.
    EXPECT_EQ(index.firstStartIn(6, 10), std::nullopt);
    EXPECT_EQ(index.firstStartIn(6, 11)->start, 10u);
}

TEST(ArrivalIndex, EditsKeepTheTimesOfTheTextThatStays) {
    const struct {
        const char* what;
        std::size_t pos, removed, inserted;
        Entries expected;
    } cases[] = {
        {"typing inside a chunk", 2, 0, 3, {{0, 0}, {8, 100}, {13, 250}}},
        {"typing where a chunk begins", 5, 0, 2, {{0, 0}, {7, 100}, {12, 250}}},
        {"typing at the end", 15, 0, 4, {{0, 0}, {5, 100}, {10, 250}}},
        {"cutting a chunk's head", 3, 4, 0, {{0, 0}, {3, 100}, {6, 250}}},
        {"cutting one chunk whole", 5, 5, 0, {{0, 0}, {5, 250}}},
        {"cutting across two starts", 3, 9, 0, {{0, 0}, {3, 250}}},
        {"cutting the tail", 10, 5, 0, {{0, 0}, {5, 100}}},
        {"replacing a chunk's head", 4, 2, 3, {{0, 0}, {7, 100}, {11, 250}}},
        {"cutting everything", 0, 15, 0, {}},
        {"replacing everything", 0, 15, 6, {}},
    };
    // For "replacing a chunk's head", bytes 4 and 5 go and three come in at 4 to 6. The second
    // chunk's first surviving byte, 6, moves to 7, and the third start goes from 10 to 10 - 2 + 3
    // = 11. Inserted text gets no entry of its own: it counts with the chunk before it, and after
    // replacing everything there is none.
    for (const auto& c : cases) {
        ArrivalIndex index = threeChunks();
        const std::size_t sizeAfter = 15 - c.removed + c.inserted;
        index.edit(c.pos, c.removed, c.inserted, sizeAfter);
        EXPECT_EQ(entries(index, sizeAfter), c.expected) << c.what;
    }
}

TEST(ArrivalIndex, ClearForgetsEveryChunk) {
    ArrivalIndex index = threeChunks();
    index.clear();
    EXPECT_TRUE(index.empty());
    EXPECT_FALSE(index.chunkAt(7));
    // A cleared index takes chunks from position 0 again, and the new first chunk must not see a
    // previous time from before the clear.
    index.add(0, t0 + milliseconds(900));
    EXPECT_EQ(entries(index, 3), (Entries{{0, 900}}));
    EXPECT_FALSE(index.chunkAt(0)->previous);
}

TEST(ArrivalIndex, ChunksWithinOneMillisecondShareAnEntry) {
    ArrivalIndex index;
    for (std::size_t i = 0; i < 40; ++i) {
        // Ten one-byte chunks per millisecond.
        index.add(i, t0 + std::chrono::microseconds(i * 100));
    }
    // Chunk 10 arrives at 1,000 microseconds and opens the second entry; chunks 0 to 9 all fall
    // within millisecond 0.
    EXPECT_EQ(entries(index, 40), (Entries{{0, 0}, {10, 1}, {20, 2}, {30, 3}}));
}

// Received text as chunks of `bytes` every `everyMs`, fed to the index with a driven clock.
struct Pattern {
    const char* name;
    std::size_t bytes;
    long everyMs;
    long durationMs;
};

TEST(ArrivalIndex, StaysWithinItsShareOfTheTextAtAnyArrivalPattern) {
    const Pattern patterns[] = {
        {"one byte per millisecond for an hour", 1, 1, 3'600'000},
        {"a 40-byte line per second for a day", 40, 1000, 86'400'000},
        {"4 KiB chunks every millisecond for a minute", 4096, 1, 60'000},
        {"one byte every 50 ms for an hour", 1, 50, 3'600'000},
    };
    for (const Pattern& p : patterns) {
        SCOPED_TRACE(p.name);
        ArrivalIndex index;
        std::size_t size = 0;
        std::size_t worst = 0;  // index bytes beyond the share, at any moment
        // The clock is just this counter, so a day of arrivals passes without waiting.
        for (long ms = 0; ms < p.durationMs; ms += p.everyMs) {
            index.add(size, t0 + milliseconds(ms));
            size += p.bytes;
            // At one byte per millisecond an hour gives 3,600,000 bytes, so the share is 150,000 +
            // 2048 = 152,048 bytes for 3.6 million chunks. That can only hold if chunks share
            // entries. The fixed 2048 leaves room while the text is still short.
            const std::size_t share = size / 24 + 2048;  // about 4 % of the text
            // The sizes are unsigned, so the difference is taken only when it is above zero;
            // otherwise it would wrap to a huge value.
            worst = std::max(worst,
                             index.allocatedBytes() > share ? index.allocatedBytes() - share : 0);
            // Each byte is covered by an entry that arrived no later than the byte itself did.
            if (ms % 997 == 0) {
                const std::size_t last = size - 1;
                const auto chunk = index.chunkAt(last);
                ASSERT_TRUE(chunk);
                ASSERT_LE(chunk->start, last);
                ASSERT_LE(msAfterT0(chunk->arrived), ms);
            }
        }
        EXPECT_EQ(worst, 0u);
        // However many entries were merged, the first byte must keep its start and its time.
        EXPECT_EQ(index.chunkAt(0)->start, 0u);
        EXPECT_EQ(msAfterT0(index.chunkAt(0)->arrived), 0);
    }
}

TEST(ArrivalIndex, ASmallPaneKeepsEveryChunksOwnTime) {
    ArrivalIndex index;
    for (std::size_t line = 0; line < ArrivalIndex::kFreeEntries; ++line) {
        index.add(line * 10, t0 + milliseconds(static_cast<long>(line) * 1000));
    }
    EXPECT_EQ(index.size(), ArrivalIndex::kFreeEntries);
    EXPECT_EQ(msAfterT0(index.chunkAt(635)->arrived), 63'000);
}

}  // namespace
}  // namespace vexto
