#pragma once

#include <cstddef>
#include <string_view>

namespace vexto {

/// ASCII-only case-insensitive equality (no locale: "I" and "i" only, never "İ").
constexpr bool SameTextAscii(std::string_view a, std::string_view b) {
    constexpr auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace vexto
