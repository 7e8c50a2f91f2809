#include <sys/mman.h>

#include <cstdint>
#include <new>

#include "pane/huge_pages.h"
#include "pane/page_mapping.h"

namespace vexto {

namespace {

// Maps `size` bytes at an address aligned to a huge page.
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

}  // namespace

void* MapPages(std::size_t size) {
    void* memory = mapAligned(size, PROT_READ | PROT_WRITE);
    // Where transparent huge pages are only given on request, one fault then fills 2 MB instead
    // of 512 faults filling 4 KB each. Without them the advice fails and plain pages serve.
    ::madvise(memory, size, MADV_HUGEPAGE);
    return memory;
}

void* MapPagesToFill(std::size_t size) {
    void* memory = mapAligned(size, PROT_READ | PROT_WRITE);
    // Where the system gives huge pages unasked, the first write would take a whole one.
    ::madvise(memory, size, MADV_NOHUGEPAGE);
    return memory;
}

void PreparePagesToFill(void* memory, std::size_t from, std::size_t to) noexcept {
#ifdef MADV_POPULATE_WRITE
    // Kernels before 5.14 refuse it; the writes then fault the pages in one by one.
    ::madvise(static_cast<char*>(memory) + from, to - from, MADV_POPULATE_WRITE);
#else
    (void)memory;
    (void)from;
    (void)to;
#endif
}

void PagesFilled(void* memory, std::size_t size) noexcept {
    // The kernel's background merging may now back it with huge pages, which cost less to
    // walk; no one waits for that.
    ::madvise(memory, size, MADV_HUGEPAGE);
}

void UnmapPages(void* memory, std::size_t size) noexcept {
    ::munmap(memory, size);
}

// Moves the pages, not the bytes.
void* GrowPages(void* memory, std::size_t oldSize, std::size_t newSize) {
    if (void* same = ::mremap(memory, oldSize, newSize, 0); same != MAP_FAILED) {
        ::madvise(memory, newSize, MADV_HUGEPAGE);
        return memory;
    }
    // Nothing free behind it: move it to a fresh aligned range, where huge pages can follow.
    void* target = mapAligned(newSize, PROT_NONE);
    void* moved = ::mremap(memory, oldSize, newSize, MREMAP_MAYMOVE | MREMAP_FIXED, target);
    if (moved == MAP_FAILED) {
        ::munmap(target, newSize);
        throw std::bad_alloc();
    }
    ::madvise(moved, newSize, MADV_HUGEPAGE);
    return moved;
}

void ShrinkPages(void* memory, std::size_t oldSize, std::size_t newSize) noexcept {
    ::munmap(static_cast<char*>(memory) + newSize, oldSize - newSize);
}

}  // namespace vexto
