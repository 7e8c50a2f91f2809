// Memory for the text panes' large buffers, backed by transparent huge pages where the system
// offers them.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

namespace vexto {

/// Size and alignment of one huge page.
inline constexpr std::size_t kHugePageSize = std::size_t{2} << 20;

/// Maps `bytes` (rounded up to whole huge pages) aligned to a huge page and asks the kernel to
/// back it with huge pages. Throws std::bad_alloc when the mapping fails.
void* MapHugePages(std::size_t bytes);
/// Unmaps memory from MapHugePages, given the same byte count.
void UnmapHugePages(void* memory, std::size_t bytes) noexcept;

/// An allocator for vectors that grow into megabytes: large blocks come from MapHugePages, small
/// ones from the usual heap. A growing vector of hundreds of megabytes otherwise faults in every
/// 4 KB page of every new capacity on its own.
template <typename T>
struct HugePageAllocator {
    using value_type = T;

    HugePageAllocator() noexcept = default;
    template <typename U>
    HugePageAllocator(const HugePageAllocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_array_new_length();
        }
        if (n * sizeof(T) >= kHugePageSize) {
            return static_cast<T*>(MapHugePages(n * sizeof(T)));
        }
        return std::allocator<T>().allocate(n);
    }

    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) >= kHugePageSize) {
            UnmapHugePages(p, n * sizeof(T));
        } else {
            std::allocator<T>().deallocate(p, n);
        }
    }

    template <typename U>
    bool operator==(const HugePageAllocator<U>& /*other*/) const noexcept {
        return true;
    }
};

}  // namespace vexto
