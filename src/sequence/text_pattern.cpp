#include "sequence/text_pattern.h"

#include <regex>

#include "sequence/byte_notation.h"
#include "signal/signal_codes.h"

namespace vexto {

struct TextPattern::CompiledRegex {
    std::regex regex;
};

TextPattern::~TextPattern() = default;

namespace {

// The text a tag starts with before its number ("<AVR_REC:", "<END"), for every kind.
std::vector<std::string> tagOpenings() {
    std::vector<std::string> openings;
    for (const SignalKind kind : kSignalKinds) {
        std::string tag = DecodeSignalByte(DeviceCodeByte(kind));  // e.g. "<END0>"
        openings.push_back(tag.substr(0, tag.size() - 2));
    }
    return openings;
}

}  // namespace

TextPattern TextPattern::Literal(std::string_view text) {
    TextPattern pattern;
    pattern.m_source = std::string(text);
    const std::string plain = ParseEscapedText(text);
    if (plain.empty()) {
        throw ENotation(0, "an empty pattern");
    }
    static const std::vector<std::string> openings = tagOpenings();
    Segment current;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == '*' && i + 1 < plain.size() && plain[i + 1] == '>') {
            bool afterOpening = false;
            for (const std::string& opening : openings) {
                afterOpening = afterOpening || current.literal.ends_with(opening);
            }
            if (afterOpening) {
                current.numberAfter = true;
                pattern.m_segments.push_back(std::move(current));
                current = Segment{};
                continue;
            }
        }
        current.literal.push_back(plain[i]);
    }
    pattern.m_segments.push_back(std::move(current));
    return pattern;
}

TextPattern TextPattern::Regex(std::string_view text) {
    TextPattern pattern;
    pattern.m_source = std::string(text);
    if (text.empty()) {
        throw ENotation(0, "an empty pattern");
    }
    try {
        pattern.m_regex = std::make_shared<const CompiledRegex>(
            CompiledRegex{std::regex(text.begin(), text.end(), std::regex::ECMAScript)});
    } catch (const std::regex_error& error) {
        throw ENotation(0, std::string("not a regular expression: ") + error.what());
    }
    return pattern;
}

bool TextPattern::IsRegex() const {
    return m_regex != nullptr;
}

std::optional<std::size_t> TextPattern::LongestMatch() const {
    if (m_regex) {
        return std::nullopt;
    }
    std::size_t longest = 0;
    for (const Segment& segment : m_segments) {
        longest += segment.literal.size() + (segment.numberAfter ? 2 : 0);
    }
    return longest;
}

std::optional<PatternMatch> TextPattern::matchAt(std::string_view text, std::size_t pos) const {
    // Tags hold numbers without leading zeros, so a number is one digit or "10".."15"; the
    // literal after it starts with ">", which settles which of the two it is.
    PatternMatch match{pos, pos, std::nullopt};
    std::size_t at = pos;
    for (const Segment& segment : m_segments) {
        if (text.substr(at, segment.literal.size()) != segment.literal) {
            return std::nullopt;
        }
        at += segment.literal.size();
        if (segment.numberAfter) {
            if (at >= text.size() || text[at] < '0' || text[at] > '9') {
                return std::nullopt;
            }
            int number = text[at] - '0';
            ++at;
            if (number == 1 && at < text.size() && text[at] >= '0' && text[at] <= '5') {
                number = 10 + (text[at] - '0');
                ++at;
            }
            if (!match.number) {
                match.number = static_cast<std::uint8_t>(number);
            }
        }
    }
    match.end = at;
    return match;
}

std::optional<PatternMatch> TextPattern::FindIn(std::string_view text, std::size_t from) const {
    if (from > text.size()) {
        return std::nullopt;
    }
    if (m_regex) {
        std::match_results<std::string_view::const_iterator> found;
        if (!std::regex_search(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), found,
                               m_regex->regex)) {
            return std::nullopt;
        }
        PatternMatch match;
        match.start = from + static_cast<std::size_t>(found.position(0));
        match.end = match.start + static_cast<std::size_t>(found.length(0));
        if (found.size() > 1 && found[1].matched) {
            const std::string group = found[1].str();
            if (!group.empty() && group.size() <= 2 &&
                group.find_first_not_of("0123456789") == std::string::npos &&
                std::stoi(group) <= 15) {
                match.number = static_cast<std::uint8_t>(std::stoi(group));
            }
        }
        return match;
    }
    const std::string& first = m_segments.front().literal;
    for (std::size_t pos = text.find(first, from); pos != std::string_view::npos;
         pos = text.find(first, pos + 1)) {
        if (auto match = matchAt(text, pos)) {
            return match;
        }
    }
    return std::nullopt;
}

}  // namespace vexto
