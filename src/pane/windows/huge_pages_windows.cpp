// Large pane buffers on Windows: VirtualAlloc regions. Large pages there need a privilege that
// ordinary accounts lack, so plain pages serve; a region that grows moves to a larger one.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "pane/huge_pages.h"

namespace vexto {
namespace {

std::atomic<std::size_t> g_mapsBeforeFailure{kNeverFail};

std::size_t roundedUp(std::size_t bytes) {
    return (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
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
    // VirtualAlloc places regions on 64 KB boundaries; ask for one huge page more and start on
    // the first boundary inside, which a later release finds again from the region's base.
    const std::size_t size = roundedUp(bytes);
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

void UnmapHugePages(void* memory, std::size_t /*bytes*/) noexcept {
    if (memory == nullptr) {
        return;
    }
    MEMORY_BASIC_INFORMATION info{};
    if (::VirtualQuery(memory, &info, sizeof info) != 0) {
        ::VirtualFree(info.AllocationBase, 0, MEM_RELEASE);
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
    if (oldMapped && newMapped && roundedUp(newBytes) <= roundedUp(oldBytes)) {
        if (roundedUp(newBytes) < roundedUp(oldBytes)) {
            ::VirtualFree(static_cast<char*>(block) + roundedUp(newBytes),
                          roundedUp(oldBytes) - roundedUp(newBytes), MEM_DECOMMIT);
        }
        return block;
    }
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
