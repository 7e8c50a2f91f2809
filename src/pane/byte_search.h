// Searching a run of bytes for a byte string, forward and backward.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace vexto {

/// The first match wholly inside `hay`, as an offset. The standard search finds the needle's
/// first byte with memchr and compares from there: as fast as a byte search where matches are
/// rare.
std::optional<std::size_t> FirstMatchIn(std::string_view hay, std::string_view needle);

/// The last match wholly inside `hay`: the reversed needle searched in the reversed bytes,
/// where Boyer-Moore-Horspool skips up to the needle's length a step.
std::optional<std::size_t> LastMatchIn(std::string_view hay, std::string_view needle);

/// The same, found from the needle's first byte backwards, eight bytes a step, as the standard
/// forward search does (memrchr is not everywhere): much faster where that byte is rare, as in
/// line bytes, where each value is one in 256; slower where it is common, as '<' is in text
/// full of tags. A needle over 32 bytes goes to LastMatchIn.
std::optional<std::size_t> LastMatchByFirstByte(std::string_view hay, std::string_view needle);

}  // namespace vexto
