// Large pane buffers on Windows: VirtualAlloc regions. Large pages there need a privilege that
// ordinary accounts lack, so plain pages serve; a region that grows moves to a larger one.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "pane/huge_pages.h"
#include "pane/page_mapping.h"

namespace vexto {

void* MapPages(std::size_t size) {
    // VirtualAlloc places regions on 64 KB boundaries; ask for one huge page more and start on
    // the first boundary inside, which a later release finds again from the region's base.
    void* raw = ::VirtualAlloc(nullptr, size + kHugePageSize, MEM_RESERVE, PAGE_NOACCESS);
    if (raw == nullptr) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePageSize - 1) & ~(kHugePageSize - 1);
    void* memory =
        ::VirtualAlloc(reinterpret_cast<void*>(aligned), size, MEM_COMMIT, PAGE_READWRITE);
    if (memory == nullptr) {
        ::VirtualFree(raw, 0, MEM_RELEASE);
        throw std::bad_alloc();
    }
    return memory;
}

void UnmapPages(void* memory, std::size_t /*size*/) noexcept {
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(memory, &info, sizeof info) != 0) {
        ::VirtualFree(info.AllocationBase, 0, MEM_RELEASE);
    }
}

void* GrowPages(void* memory, std::size_t oldSize, std::size_t newSize) {
    void* moved = MapPages(newSize);
    std::memcpy(moved, memory, oldSize);
    UnmapPages(memory, oldSize);
    return moved;
}

void ShrinkPages(void* memory, std::size_t oldSize, std::size_t newSize) noexcept {
    ::VirtualFree(static_cast<char*>(memory) + newSize, oldSize - newSize, MEM_DECOMMIT);
}

// Committed pages take memory only once written, and plain pages are all there is here.
void* MapPagesToFill(std::size_t size) {
    return MapPages(size);
}

void PreparePagesToFill(void* /*memory*/, std::size_t /*from*/, std::size_t /*to*/) noexcept {}

void PagesFilled(void* /*memory*/, std::size_t /*size*/) noexcept {}

}  // namespace vexto
