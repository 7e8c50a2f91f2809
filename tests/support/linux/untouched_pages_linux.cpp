/*
 * Maps anonymous read-only memory that reads as zeros and gets pages only when touched; a failed
 * mapping throws, so the destructor always has one to unmap.
 */
#include <sys/mman.h>

#include <cerrno>
#include <system_error>

#include "support/untouched_pages.h"

namespace vexto::test {

UntouchedPages::UntouchedPages(std::size_t size) : m_size(size) {
    m_data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m_data == MAP_FAILED) {
        throw std::system_error(errno, std::generic_category(), "mmap");
    }
}

UntouchedPages::~UntouchedPages() {
    ::munmap(m_data, m_size);
}

}  // namespace vexto::test
