/*
 * Finds a byte string in a run of bytes from either end and reports the offset from the start of
 * the run, or nothing. LastMatchByFirstByte uses lastByte to pick candidates and compares the
 * whole needle at each, and hands long needles to LastMatchIn.
 */
#include "pane/byte_search.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>

namespace vexto {

namespace {

// The last `byte` in [data, data + size), eight bytes at a time (a zero byte of the word XOR
// the byte repeated marks it), as memchr does forward; memrchr is not everywhere.
const char* lastByte(const char* data, std::size_t size, char byte) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    const std::uint64_t repeated = kOnes * static_cast<unsigned char>(byte);
    while (size >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + size - 8, 8);
        word ^= repeated;
        // Nonzero exactly when some byte of the word is zero, so after the break the loop below
        // finds its match within eight steps.
        if (((word - kOnes) & ~word & kHighs) != 0) {
            break;
        }
        size -= 8;
    }
    while (size > 0) {
        if (data[--size] == byte) {
            return data + size;
        }
    }
    return nullptr;
}

}  // namespace

std::optional<std::size_t> FirstMatchIn(std::string_view hay, std::string_view needle) {
    const std::size_t at = hay.find(needle);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    return at;
}

std::optional<std::size_t> LastMatchIn(std::string_view hay, std::string_view needle) {
    if (hay.size() < needle.size()) {
        return std::nullopt;
    }
    const std::boyer_moore_horspool_searcher searcher(needle.rbegin(), needle.rend());
    const auto hit = std::search(hay.rbegin(), hay.rend(), searcher);
    if (hit == hay.rend()) {
        return std::nullopt;
    }
    // In reverse, the hit marks the match's end. For "ab" in "abcab" the distance to rend() is 5,
    // less 2 gives offset 3.
    return static_cast<std::size_t>(hay.rend() - hit) - needle.size();
}

std::optional<std::size_t> LastMatchByFirstByte(std::string_view hay, std::string_view needle) {
    if (needle.size() > 32) {
        return LastMatchIn(hay, needle);
    }
    if (hay.size() < needle.size()) {
        return std::nullopt;
    }
    // `starts` counts the offsets still to try: 10 bytes and a needle of 3 give 8, offsets 0 to 7.
    // The needle must not be empty, as its front() is read.
    for (std::size_t starts = hay.size() - needle.size() + 1; starts > 0;) {
        const char* at = lastByte(hay.data(), starts, needle.front());
        if (at == nullptr) {
            return std::nullopt;
        }
        const auto start = static_cast<std::size_t>(at - hay.data());
        if (hay.compare(start, needle.size(), needle) == 0) {
            return start;
        }
        starts = start;
    }
    return std::nullopt;
}

}  // namespace vexto
