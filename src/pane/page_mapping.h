// The platform's page mapping under the huge-page blocks. Every size here is a whole number of
// huge pages.
#pragma once

#include <cstddef>

namespace vexto {

/// Maps `size` bytes aligned to a huge page, asking for huge pages where the system offers them
/// on request. Throws std::bad_alloc.
void* MapPages(std::size_t size);
void UnmapPages(void* memory, std::size_t size) noexcept;
/// Grows a mapping, by moving its pages where the system can, else by copying into a new one.
/// Throws std::bad_alloc and leaves the mapping as it was.
void* GrowPages(void* memory, std::size_t oldSize, std::size_t newSize);
/// Gives back the pages beyond `newSize`.
void ShrinkPages(void* memory, std::size_t oldSize, std::size_t newSize) noexcept;

}  // namespace vexto
