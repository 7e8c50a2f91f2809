// Reading received text back: which characters are tags, and the byte each tag stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "signal/signal_codes.h"

namespace vexto {

/// The longest tag the decoder writes ("<AVR_REC:15>"): a tag covering a position starts at
/// most this many bytes minus one before it.
inline constexpr std::size_t kLongestSignalTag = 12;

/// One tag of received text.
struct SignalTag {
    SignalKind kind;
    std::uint8_t number;  // 0..15
    std::size_t length;   // characters from "<" to ">" inclusive

    /// The received byte the tag stands for.
    std::uint8_t byte() const;
};

/// The tag that starts at `text[pos]`, when the text there is exactly one the decoder writes
/// (kind, number 0..15 without leading zero, ">"). Anything else, such as a "<" the user typed,
/// is no tag and stands for itself.
std::optional<SignalTag> SignalTagAt(std::string_view text, std::size_t pos);

/// Where the tag covering `text[pos]` starts and what it is, looking back at most
/// kLongestSignalTag - 1 bytes; nothing when `pos` lies in no tag.
struct PlacedSignalTag {
    std::size_t start;
    SignalTag tag;
};
std::optional<PlacedSignalTag> SignalTagCovering(std::string_view text, std::size_t pos);

/// The bytes received text stands for: each tag its byte, every other character itself.
/// The inverse of DecodeSignalText.
std::string ReceivedBytesOf(std::string_view text);

/// Short name of a kind as the tooltips show it ("REC", "EACK").
std::string_view SignalKindName(SignalKind kind);

}  // namespace vexto
