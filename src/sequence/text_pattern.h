// What a wait looks for in the received, decoded text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
/// on. A regular expression (ECMAScript) is matched as written; its first group, when it is a
/// number 0..15, is handed on.
class TextPattern {
public:
    /// Throws ENotation for a bad escape, an empty pattern or a bad regular expression.
    static TextPattern Literal(std::string_view text);
    static TextPattern Regex(std::string_view text);

    /// The first match that starts at or after `from`.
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

}  // namespace vexto
