#include "window/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace vexto {
namespace {

TEST(HugePagesTest, MappingsAreAlignedWritableAndRoundedToWholePages) {
    for (const std::size_t bytes : {std::size_t{1}, kHugePageSize, kHugePageSize + 1}) {
        auto* memory = static_cast<char*>(MapHugePages(bytes));
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % kHugePageSize, 0u) << bytes;
        // The whole rounded-up range is ours to write.
        const std::size_t rounded = (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
        std::memset(memory, 0x5A, rounded);
        EXPECT_EQ(memory[rounded - 1], 0x5A);
        UnmapHugePages(memory, bytes);
    }
}

// Growing moves the values from heap blocks into mapped ones and between mapped ones; each block
// must go back the way it came.
TEST(HugePagesTest, VectorKeepsItsValuesWhileGrowingAcrossTheThreshold) {
    std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>> values;
    const std::size_t count = 3 * kHugePageSize / sizeof(std::uint32_t);
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(static_cast<std::uint32_t>(i * 2654435761u));
    }
    for (std::size_t i = 0; i < count; i += 4099) {
        ASSERT_EQ(values[i], static_cast<std::uint32_t>(i * 2654435761u)) << i;
    }
    values.resize(10);
    values.shrink_to_fit();
    EXPECT_EQ(values[9], static_cast<std::uint32_t>(9 * 2654435761u));
}

}  // namespace
}  // namespace vexto
