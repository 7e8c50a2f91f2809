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

/// Maps `size` bytes aligned to a huge page for a buffer written from its start on, in plain
/// pages: one only partly filled holds the pages written so far, not a whole huge page.
/// Throws std::bad_alloc.
void* MapPagesToFill(std::size_t size);
/// Backs [from, to) of such a mapping (both a multiple of 64 KiB) before it is written: one call
/// instead of a fault for each page. Where the system cannot, the writes fault them in.
void PreparePagesToFill(void* memory, std::size_t from, std::size_t to) noexcept;
/// The mapping is full: the system may merge its pages into huge pages from now on.
void PagesFilled(void* memory, std::size_t size) noexcept;

}  // namespace vexto
