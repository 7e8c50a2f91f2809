#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pane/huge_pages.h"

namespace vexto {

namespace {

std::atomic<std::size_t> g_mapsBeforeFailure{kNeverFail};

std::size_t roundedUp(std::size_t bytes) {
    return (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
}

// Maps `size` bytes (whole huge pages) at an address aligned to a huge page.
void* mapAligned(std::size_t size, int protection) {
    // mmap only promises page alignment: map one huge page more and trim both ends.
    const std::size_t span = size + kHugePageSize;
    void* raw = ::mmap(nullptr, span, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePageSize - 1) & ~(kHugePageSize - 1);
    if (aligned > start) {
        ::munmap(raw, aligned - start);
    }
    const std::size_t tail = start + span - (aligned + size);
    if (tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    return reinterpret_cast<void*>(aligned);
}

// Grows a mapped block to `newSize` (whole huge pages) by moving its pages, not its bytes.
void* growMapped(void* block, std::size_t oldSize, std::size_t newSize) {
    if (void* same = ::mremap(block, oldSize, newSize, 0); same != MAP_FAILED) {
        ::madvise(block, newSize, MADV_HUGEPAGE);
        return block;
    }
    // Nothing free behind it: move it to a fresh aligned range, where huge pages can follow.
    void* target = mapAligned(newSize, PROT_NONE);
    void* moved = ::mremap(block, oldSize, newSize, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (moved == MAP_FAILED) {
        ::munmap(target, newSize);
        throw std::bad_alloc();
    }
    ::madvise(moved, newSize, MADV_HUGEPAGE);
    return moved;
}

}  // namespace

void FailHugePageMapsAfter(std::size_t successes) {
    g_mapsBeforeFailure = successes;
}

void* MapHugePages(std::size_t bytes) {
    if (std::size_t left = g_mapsBeforeFailure.load(); left != kNeverFail) {
        if (left == 0) {
            throw std::bad_alloc();
        }
        g_mapsBeforeFailure.compare_exchange_strong(left, left - 1);
    }
    const std::size_t size = roundedUp(bytes);
    void* memory = mapAligned(size, PROT_READ | PROT_WRITE);
    // Where transparent huge pages are only given on request, one fault then fills 2 MB instead
    // of 512 faults filling 4 KB each. Without them the advice fails and plain pages serve.
    ::madvise(memory, size, MADV_HUGEPAGE);
    return memory;
}

void UnmapHugePages(void* memory, std::size_t bytes) noexcept {
    if (memory != nullptr) {
        ::munmap(memory, roundedUp(bytes));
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
        const std::size_t oldSize = roundedUp(oldBytes);
        const std::size_t newSize = roundedUp(newBytes);
        if (newSize > oldSize) {
            return growMapped(block, oldSize, newSize);
        }
        if (newSize < oldSize) {
            ::munmap(static_cast<char*>(block) + newSize, oldSize - newSize);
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
    ResizeHugePageBlock(block, oldBytes, 0);
    return fresh;
}

}  // namespace vexto
