// What a wait looks for in the received, decoded text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sequence/byte_notation.h"

namespace vexto {

/// Where a pattern was found, and the number that a tag written with "*" stood for.
struct PatternMatch {
    std::size_t start = 0;
    std::size_t end = 0;
    std::optional<std::uint8_t> number;
};

/// A pattern in the decoded text, as the receive pane shows it (signals as tags).
///
/// A literal pattern is text with the escapes \r \n \t \\ \xNN; a tag in it may have "*" for
/// its number ("<AVR_REC:*>", "<END*>"), which matches any number 0..15 and hands that number
/// on. A regular expression is matched as written in RE2's syntax, byte for byte (Latin-1),
/// with "^" and "$" at line starts and ends; its time grows linearly with the text. Its first
/// group, when it is a number 0..15, is handed on.
class TextPattern {
public:
    /// Throws ENotation for a bad escape, an empty pattern, or something written as a tag that
    /// is no tag of the device (see FindFalseTag).
    static TextPattern Literal(std::string_view text);
    /// Throws ENotation for an empty pattern, a bad regular expression, or one beyond the
    /// engine's size limit.
    static TextPattern Regex(std::string_view text);

    /// The first match that starts at or after `from`. The text before `from` is context: "^"
    /// matches at `from` only when it starts a line.
    std::optional<PatternMatch> FindIn(std::string_view text, std::size_t from = 0) const;

    /// The longest text a literal match can span; nothing for a regular expression.
    std::optional<std::size_t> LongestMatch() const;
    /// The pattern as it was written.
    const std::string& Source() const { return m_source; }
    bool IsRegex() const;

    TextPattern(const TextPattern&) = default;
    TextPattern& operator=(const TextPattern&) = default;
    ~TextPattern();

private:
    TextPattern() = default;
    struct Segment {
        std::string literal;
        bool numberAfter = false;  // a tag's number, 0..15, follows the literal
    };
    std::optional<PatternMatch> matchAt(std::string_view text, std::size_t pos) const;

    std::string m_source;
    std::vector<Segment> m_segments;
    struct CompiledRegex;
    std::shared_ptr<const CompiledRegex> m_regex;
};

/// The first part of a literal pattern (as written, escapes and all) that looks like a tag,
/// "<" to ">", but is none of the device's six tag forms with a number 0..15 or "*". The
/// decoded text shows every "<" as the start of a tag, so such a pattern can never match. The
/// fault's message reads "<AVR_END*> is no tag: the device's tags are <AVR_EACK…> ...", at
/// the position of its "<". Nothing when every tag in it is one of the device's.
std::optional<ENotation> FindFalseTag(std::string_view pattern);

}  // namespace vexto
