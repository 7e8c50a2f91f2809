#pragma once

#include <cstddef>
#include <string_view>

namespace vexto::test {

/// A range of zero bytes that are never touched: a text larger than a pane may hold, without
/// the memory to hold it. Reading the bytes would make them real.
class UntouchedPages {
public:
    explicit UntouchedPages(std::size_t size);
    ~UntouchedPages();
    UntouchedPages(const UntouchedPages&) = delete;
    UntouchedPages& operator=(const UntouchedPages&) = delete;

    std::string_view view() const { return {static_cast<const char*>(m_data), m_size}; }

private:
    void* m_data;
    std::size_t m_size;
};

}  // namespace vexto::test
