#include <sys/mman.h>

#include <cstdint>

#include "window/huge_pages.h"

namespace vexto {

namespace {

std::size_t roundedUp(std::size_t bytes) {
    return (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
}

}  // namespace

void* MapHugePages(std::size_t bytes) {
    const std::size_t size = roundedUp(bytes);
    // mmap only promises page alignment: map one huge page more and trim both ends.
    const std::size_t span = size + kHugePageSize;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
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
    auto* memory = reinterpret_cast<void*>(aligned);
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

}  // namespace vexto
