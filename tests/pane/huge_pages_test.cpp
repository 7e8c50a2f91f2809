/*
 * Tests memory mapped in huge pages and the vector built on it. The first test works on raw
 * mappings: map, prepare each step before writing it, mark the range filled, then unmap. The
 * others drive HugePageVector through growth, shrinking, range edits and moves, checking its
 * contents against a formula or a std::vector given the same operations.
 */
#include "pane/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "pane/page_mapping.h"

namespace vexto {
namespace {

// Both kinds of mapping; one to fill is backed ahead of its writes in steps, then marked full.
TEST(HugePagesTest, MappingsAreAlignedWritableAndRoundedToWholePages) {
    for (const bool toFill : {false, true}) {
        // One byte, exactly one page and one byte more: these round up to one, one and two pages.
        for (const std::size_t bytes : {std::size_t{1}, kHugePageSize, kHugePageSize + 1}) {
            auto* memory =
                static_cast<char*>(toFill ? MapHugePagesToFill(bytes) : MapHugePages(bytes));
            ASSERT_NE(memory, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % kHugePageSize, 0u) << bytes;
            // The whole rounded-up range is ours to write.
            const std::size_t rounded = (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
            constexpr std::size_t kStep = 64 * 1024;
            for (std::size_t at = 0; at < rounded; at += kStep) {
                if (toFill) {
                    // Has to come before the memset, and covers exactly the bytes that it writes.
                    PreparePagesToFill(memory, at, at + kStep);
                }
                std::memset(memory + at, 0x5A, kStep);
            }
            if (toFill) {
                PagesFilled(memory, rounded);
            }
            EXPECT_EQ(memory[0], 0x5A);
            EXPECT_EQ(memory[rounded - 1], 0x5A);
            // Takes the size originally asked for, not the rounded one.
            UnmapHugePages(memory, bytes);
        }
    }
}

// Growing takes the values from the heap into a mapping and from mapping to mapping; shrinking
// takes them back. Each step must keep them all.
TEST(HugePagesTest, VectorKeepsItsValuesWhileGrowingAndShrinkingAcrossTheThreshold) {
    // The multiplier is odd, so indexes below 2^32 give distinct values, and an element that ended
    // up in the wrong place shows.
    const auto value = [](std::size_t i) { return static_cast<std::uint32_t>(i * 2654435761u); };
    HugePageVector<std::uint32_t> values;
    const std::size_t count = 5 * kHugePageSize / sizeof(std::uint32_t);
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(value(i));
    }
    ASSERT_EQ(values.size(), count);
    for (std::size_t i = 0; i < count; i += 4099) {
        ASSERT_EQ(values[i], value(i)) << i;
    }
    // The stride of 4099 can step over the last element, so it is checked separately.
    EXPECT_EQ(values[count - 1], value(count - 1));
    values.erase(values.begin() + 10, values.end());
    values.shrink_to_fit();
    ASSERT_EQ(values.size(), 10u);
    EXPECT_EQ(values[9], value(9));
    values.clear();
    values.shrink_to_fit();
    // Shrinking an empty vector must give back all its storage.
    EXPECT_EQ(values.capacity(), 0u);
}

// Range inserts and erases anywhere, on a vector large enough to live in a mapping, against
// std::vector.
TEST(HugePagesTest, VectorEditsMatchStdVector) {
    std::mt19937 random(3);
    HugePageVector<std::uint32_t> values{7, 8, 9};
    std::vector<std::uint32_t> expected{7, 8, 9};
    for (int step = 0; step < 300; ++step) {
        // May equal the size, which makes an insert an append and an erase empty.
        const std::size_t at = random() % (expected.size() + 1);
        // Below 1000 elements it always inserts, otherwise about two times in three, so the vector
        // tends to grow.
        if (random() % 3 != 0 || expected.size() < 1000) {
            std::vector<std::uint32_t> added(random() % 20000);
            for (auto& v : added) {
                v = random();
            }
            values.insert(values.begin() + at, added.begin(), added.end());
            expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), added.begin(),
                            added.end());
        } else {
            const std::size_t n = std::min<std::size_t>(random() % 30000, expected.size() - at);
            values.erase(values.begin() + at, values.begin() + at + n);
            expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at),
                           expected.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
        ASSERT_EQ(std::vector<std::uint32_t>(values.begin(), values.end()), expected)
            << "step " << step;
    }
    // Confirms that the final contents are larger than one huge page.
    EXPECT_GT(expected.size() * sizeof(std::uint32_t), kHugePageSize);
    HugePageVector<std::uint32_t> moved(std::move(values));
    EXPECT_EQ(moved.size(), expected.size());
    // Moves the contents back into the vector they were taken from, which must be usable again,
    // before assign() replaces them with three values.
    values = std::move(moved);
    values.assign(3, 5u);
    EXPECT_EQ(std::vector<std::uint32_t>(values.begin(), values.end()),
              (std::vector<std::uint32_t>{5, 5, 5}));
}

}  // namespace
}  // namespace vexto
