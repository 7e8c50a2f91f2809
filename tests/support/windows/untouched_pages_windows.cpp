#include <windows.h>

#include <system_error>

#include "support/untouched_pages.h"

namespace vexto::test {

// Committed pages take memory only once touched; the system zeroes them then.
UntouchedPages::UntouchedPages(std::size_t size) : m_size(size) {
    m_data = ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
    if (m_data == nullptr) {
        throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(),
                                "VirtualAlloc");
    }
}

UntouchedPages::~UntouchedPages() {
    ::VirtualFree(m_data, 0, MEM_RELEASE);
}

}  // namespace vexto::test
