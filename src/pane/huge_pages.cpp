/*
 * Hands out memory in whole huge pages and resizes blocks that move between the C heap and such
 * mappings. Which of the two a block lives in is not stored: it follows from its byte count, so
 * callers must pass back the count they asked for.
 */
#include "pane/huge_pages.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "pane/page_mapping.h"

namespace vexto {

namespace {

std::atomic<std::size_t> g_mapsBeforeFailure{kNeverFail};

// 1 byte becomes 2 MB, 2 MB stays as it is, and 0 stays 0.
std::size_t roundedUp(std::size_t bytes) {
    return (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
}

}  // namespace

void FailHugePageMapsAfter(std::size_t successes) {
    g_mapsBeforeFailure = successes;
}

namespace {

void countMapping() {
    if (std::size_t left = g_mapsBeforeFailure.load(); left != kNeverFail) {
        if (left == 0) {
            throw std::bad_alloc();
        }
        // Tried once only: if the count was changed since it was read, the new value stands.
        g_mapsBeforeFailure.compare_exchange_strong(left, left - 1);
    }
}

}  // namespace

void* MapHugePages(std::size_t bytes) {
    countMapping();
    return MapPages(roundedUp(bytes));
}

void* MapHugePagesToFill(std::size_t bytes) {
    countMapping();
    return MapPagesToFill(roundedUp(bytes));
}

void UnmapHugePages(void* memory, std::size_t bytes) noexcept {
    if (memory != nullptr) {
        UnmapPages(memory, roundedUp(bytes));
    }
}

void* ResizeHugePageBlock(void* block, std::size_t oldBytes, std::size_t newBytes) {
    const bool oldMapped = oldBytes >= kHugePageSize;
    const bool newMapped = newBytes >= kHugePageSize;
    if (newBytes == 0) {
        if (oldMapped) {
            UnmapHugePages(block, oldBytes);
        } else {
            std::free(block);
        }
        return nullptr;
    }
    if (!oldMapped && !newMapped) {
        void* resized = std::realloc(block, newBytes);
        if (resized == nullptr) {
            throw std::bad_alloc();
        }
        return resized;
    }
    if (oldMapped && newMapped) {
        // Compared after rounding: going from 3 MB to 3.5 MB stays within 4 MB, so the block is
        // returned untouched.
        const std::size_t oldSize = roundedUp(oldBytes);
        const std::size_t newSize = roundedUp(newBytes);
        if (newSize > oldSize) {
            return GrowPages(block, oldSize, newSize);
        }
        if (newSize < oldSize) {
            ShrinkPages(block, oldSize, newSize);
        }
        return block;
    }
    // Between the heap and a mapping: copy what is kept.
    void* fresh = newMapped ? MapHugePages(newBytes) : std::malloc(newBytes);
    if (fresh == nullptr) {
        throw std::bad_alloc();
    }
    if (block != nullptr) {
        std::memcpy(fresh, block, std::min(oldBytes, newBytes));
    }
    // The old block goes last, through the branch for size 0, so a failed allocation above leaves
    // it whole.
    ResizeHugePageBlock(block, oldBytes, 0);
    return fresh;
}

}  // namespace vexto
