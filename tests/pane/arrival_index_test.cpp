/*
 * Checks an index that maps positions in received text to the arrival time of the chunk covering
 * them. Small cases built from threeChunks() pin down lookups, edits, clearing and merging, a
 * driven clock measures memory against text length, and a long random run compares the index with
 * PlainIndex, a simple model of the same rules. The tests keep the text's length themselves: a
 * chunk is added at the current length, which grows afterwards, and an edit is told the length
 * that results. Times are compared as whole milliseconds after the shared t0.
 */
#include "pane/arrival_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

namespace vexto {
namespace {

using std::chrono::milliseconds;
using Entries = std::vector<std::pair<std::size_t, long>>;  // start, ms after t0

// A fixed origin instead of the real clock, so every run sees the same times and expectations can
// be small numbers.
const ArrivalIndex::TimePoint t0 = ArrivalIndex::TimePoint(milliseconds(1'765'000'000'000));

// The cast drops fractions of a millisecond, and a time before t0 comes out negative, which the
// random test can produce when it sets its clock back.
long msAfterT0(ArrivalIndex::TimePoint at) {
    return static_cast<long>(std::chrono::duration_cast<milliseconds>(at - t0).count());
}

Entries entries(const ArrivalIndex& index, std::size_t size) {
    Entries out;
    // Searching again from one past the last start moves the walk on; from the start itself the
    // same entry would be found again and the loop would not end.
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
    // The end of the range is exclusive: the chunk starting at 10 is outside 6 to 10 but inside 6
    // to 11.
    EXPECT_EQ(index.firstStartIn(6, 10), std::nullopt);
    EXPECT_EQ(index.firstStartIn(6, 11)->start, 10u);
}

// An entry follows the text it belongs to. Cutting 4 bytes at 3 removes the start at 5 but leaves
// bytes 7 to 9 of that chunk, so its 100 ms moves to 3 and the start at 10 moves to 6. Cutting 5
// bytes at 5 leaves nothing of the chunk, so 100 ms disappears and 250 ms takes over position 5.
// Inserted text gets no entry of its own, so replacing everything leaves the index empty.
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
    for (const auto& c : cases) {
        ArrivalIndex index = threeChunks();
        // 15 is the length of the three five-byte chunks. The edit needs the resulting length to
        // tell whether any text is left after the cut to carry a time.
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
    index.add(0, t0 + milliseconds(900));
    EXPECT_EQ(entries(index, 3), (Entries{{0, 900}}));
    // The chunk added after clear() is a first chunk again, with no earlier time left over from
    // before.
    EXPECT_FALSE(index.chunkAt(0)->previous);
}

TEST(ArrivalIndex, ChunksWithinOneMillisecondShareAnEntry) {
    ArrivalIndex index;
    for (std::size_t i = 0; i < 40; ++i) {
        // Ten one-byte chunks per millisecond.
        index.add(i, t0 + std::chrono::microseconds(i * 100));
    }
    // Chunks 0 to 9 arrive between 0 and 0.9 ms and share the entry at 0; chunk 10 arrives at 1.0
    // ms and opens the next.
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
        // Keeps the largest excess seen, so a brief overshoot that later thinning removes still
        // fails the test. The comparison before the subtraction keeps the unsigned difference from
        // wrapping.
        std::size_t worst = 0;  // index bytes beyond the share, at any moment
        for (long ms = 0; ms < p.durationMs; ms += p.everyMs) {
            index.add(size, t0 + milliseconds(ms));
            size += p.bytes;
            const std::size_t share = size / 24 + 2048;  // about 4 % of the text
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
        // However much was thinned, the first chunk must keep its start and its own time.
        EXPECT_EQ(index.chunkAt(0)->start, 0u);
        EXPECT_EQ(msAfterT0(index.chunkAt(0)->arrived), 0);
    }
}

TEST(ArrivalIndex, ASmallPaneKeepsEveryChunksOwnTime) {
    ArrivalIndex index;
    for (std::size_t line = 0; line < ArrivalIndex::kFreeEntries; ++line) {
        index.add(line * 10, t0 + milliseconds(static_cast<long>(line) * 1000));
    }
    // Filling the index exactly to the limit must not thin it yet. The starts are only 10 bytes
    // apart, closer than the smallest spacing of 16 that thinning applies in PlainIndex, so an
    // early pass would lose entries.
    EXPECT_EQ(index.size(), ArrivalIndex::kFreeEntries);
    // Position 635 lies in the line that starts at 630, number 63, which arrived at 63 seconds.
    EXPECT_EQ(msAfterT0(index.chunkAt(635)->arrived), 63'000);
}

// The index's rules on plain vectors, one entry per start: what the packed groups must give
// back after any mix of arrivals, thinning and edits.
struct PlainIndex {
    std::vector<std::size_t> starts;
    std::vector<long> ms;
    // Least distance between a new start and the last one. It is 0 until the first thinning, then
    // 16, 32, 64 and so on; edits don't lower it.
    std::size_t spacing = 0;

    void add(std::size_t pos, long at) {
        // A skipped chunk is covered by the last entry. Times are tested for equality, not order,
        // so a clock set back still opens an entry. The subtraction can't wrap, because edit()
        // keeps all starts below the text's length and chunks are added at that length.
        if (!starts.empty() && (ms.back() == at || pos - starts.back() < spacing)) {
            return;
        }
        starts.push_back(pos);
        ms.push_back(at);
        if (starts.size() >
            std::max(ArrivalIndex::kFreeEntries, pos / ArrivalIndex::kTextBytesPerEntry)) {
            spacing = std::max<std::size_t>(2 * spacing, 16);
            std::size_t kept = 0;
            for (std::size_t i = 0; i < starts.size(); ++i) {
                // Compacts in place, measuring from the last entry kept. With spacing 16, starts
                // 0, 10, 20, 30 become 0, 20. The first entry always stays.
                if (kept == 0 || starts[i] - starts[kept - 1] >= spacing) {
                    starts[kept] = starts[i];
                    ms[kept++] = ms[i];
                }
            }
            starts.resize(kept);
            ms.resize(kept);
        }
    }
    void edit(std::size_t pos, std::size_t removed, std::size_t inserted, std::size_t after) {
        Entries kept;
        // The time of the last chunk begun inside the removed text, if any.
        bool carries = false;
        long carried = 0;
        for (std::size_t i = 0; i < starts.size(); ++i) {
            if (starts[i] < pos) {
                kept.emplace_back(starts[i], ms[i]);
            } else if (starts[i] < pos + removed) {
                carries = true;
                // Later entries overwrite earlier ones: text left after the cut belongs to the
                // last chunk begun inside it.
                carried = ms[i];
            } else {
                // A carried time needs text of its own. If the next start is exactly where the cut
                // ended, its chunk is gone; if it is further on, the rest begins after the
                // inserted text, and the starts stay in ascending order.
                if (carries && starts[i] > pos + removed && pos + inserted < after) {
                    kept.emplace_back(pos + inserted, carried);
                }
                carries = false;
                kept.emplace_back(starts[i] + inserted - removed, ms[i]);
            }
        }
        // No later entry followed, so the rest of the carried chunk runs to the end of the text.
        // Cutting 9 bytes at 3 from 15 leaves 6, and 250 ms goes to 3; cutting 5 at 10 leaves no
        // rest and adds nothing.
        if (carries && pos + inserted < after) {
            kept.emplace_back(pos + inserted, carried);
        }
        starts.clear();
        ms.clear();
        for (const auto& [start, at] : kept) {
            if (start < after) {
                starts.push_back(start);
                ms.push_back(at);
            }
        }
    }
};

TEST(ArrivalIndex, PackedEntriesGiveBackWhatPlainOnesHoldThroughArrivalsAndEdits) {
    // The fixed seed repeats the same sequence of random numbers in each run.
    std::mt19937 random(5);
    ArrivalIndex index;
    PlainIndex plain;
    std::size_t size = 0;
    long ms = 0;
    for (int step = 0; step < 30'000; ++step) {
        if (random() % 500 == 0 && size > 0) {
            const std::size_t pos = random() % size;
            const std::size_t removed = std::min<std::size_t>(size - pos, random() % 3000);
            const std::size_t inserted = random() % 4;
            size = size - removed + inserted;
            index.edit(pos, removed, inserted, size);
            plain.edit(pos, removed, inserted, size);
        } else {
            // Now and then the clock is set back.
            ms += random() % 50 == 0 ? -static_cast<long>(random() % 5000)
                                     : static_cast<long>(random() % 300);
            index.add(size, t0 + milliseconds(ms));
            plain.add(size, ms);
            size += 1 + random() % (random() % 8 == 0 ? 5000 : 12);
        }
        if (step % 1000 != 999) {
            continue;
        }
        ASSERT_EQ(index.size(), plain.starts.size()) << "step " << step;
        Entries expected;
        for (std::size_t i = 0; i < plain.starts.size(); ++i) {
            expected.emplace_back(plain.starts[i], plain.ms[i]);
        }
        ASSERT_EQ(entries(index, size), expected) << "step " << step;
        for (int probe = 0; probe < 50; ++probe) {
            const std::size_t pos = random() % size;
            // The first start beyond pos; the entry before it covers pos. Where there is none, pos
            // lies ahead of all entries, as typed text can after the start of the text was
            // replaced.
            const auto it = std::upper_bound(plain.starts.begin(), plain.starts.end(), pos);
            const auto chunk = index.chunkAt(pos);
            ASSERT_EQ(chunk.has_value(), it != plain.starts.begin());
            if (chunk) {
                const auto i = static_cast<std::size_t>(it - plain.starts.begin()) - 1;
                EXPECT_EQ(chunk->start, plain.starts[i]);
                EXPECT_EQ(msAfterT0(chunk->arrived), plain.ms[i]);
                ASSERT_EQ(chunk->previous.has_value(), i > 0);
                if (i > 0) {
                    EXPECT_EQ(msAfterT0(*chunk->previous), plain.ms[i - 1]);
                }
            }
            // Unlike the lookup above, a start exactly at pos counts here.
            const auto next = std::lower_bound(plain.starts.begin(), plain.starts.end(), pos);
            const auto first = index.firstStartIn(pos, size);
            ASSERT_EQ(first.has_value(), next != plain.starts.end());
            if (first) {
                const auto i = static_cast<std::size_t>(next - plain.starts.begin());
                EXPECT_EQ(first->start, plain.starts[i]);
                // The previous time comes from the entry before the one found, even though that
                // entry starts before pos and so outside the searched range.
                ASSERT_EQ(first->previous.has_value(), i > 0);
                if (i > 0) {
                    EXPECT_EQ(msAfterT0(*first->previous), plain.ms[i - 1]);
                }
            }
        }
    }
    // Makes sure the run ended with far more entries than the free count, so the comparisons were
    // not limited to a small index.
    EXPECT_GT(index.size(), 10 * ArrivalIndex::kFreeEntries);
}

}  // namespace
}  // namespace vexto
