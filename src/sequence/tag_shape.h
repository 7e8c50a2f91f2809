// Patterns that look like a tag of the received text but can never match one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vexto {

/// A part of a pattern that is written like a tag but is none of the device's tags.
struct NotATag {
    std::size_t position;  // of its "<" in the pattern
    std::string message;   // "<AVR_END*> is no tag: the device's tags are ..."
};

/// The first "<...>" of a literal pattern (as written, see TextPattern::Literal) that names a
/// tag ("AVR..." or a kind such as REC or END, with or without a number) but is none of the six
/// tag forms with a number 0..15 or "*". Other text in angle brackets ("<html>", "<OK>") stands
/// for itself and is no fault.
std::optional<NotATag> FindNotATag(std::string_view pattern);

/// FindNotATag's message alone.
std::optional<std::string> NotATagMessage(std::string_view pattern);

}  // namespace vexto
