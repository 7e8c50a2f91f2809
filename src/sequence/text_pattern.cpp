#include "sequence/text_pattern.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>

#include "signal/signal_codes.h"

namespace vexto {

struct TextPattern::CompiledRegex {
    explicit CompiledRegex(std::string_view text, const RE2::Options& options)
        : regex(re2::StringPiece(text.data(), text.size()), options) {}
    RE2 regex;
};

TextPattern::~TextPattern() = default;

namespace {

// The memory one regular expression may take, its compiled form and the cache of its
// matching automaton together. A pattern that needs more to compile is refused; a search
// whose automaton outgrows the cache goes on at a slower, still linear pace.
constexpr std::int64_t kRegexMemory = std::int64_t{8} << 20;

// "^" and "$" mark line starts and ends, as a user who reads the receive pane by lines means
// them; RE2 takes that from a flag at the pattern's start.
constexpr std::string_view kMultiLine = "(?m)";

struct TagOpening {
    std::uint8_t code;
    std::string text;  // "<AVR_REC:", "<END"
};

// The text each kind's tag starts with before its number, in the order of the kinds' codes.
std::vector<TagOpening> tagOpenings() {
    std::vector<TagOpening> openings;
    for (const SignalKind kind : kSignalKinds) {
        const std::uint8_t code = DeviceCodeByte(kind);
        const std::string tag = DecodeSignalByte(code);  // e.g. "<END0>"
        openings.push_back({code, tag.substr(0, tag.size() - 2)});
    }
    std::sort(openings.begin(), openings.end(),
              [](const TagOpening& a, const TagOpening& b) { return a.code < b.code; });
    return openings;
}

const std::vector<TagOpening>& openings() {
    static const std::vector<TagOpening> all = tagOpenings();
    return all;
}

// A tag's number as tags write it (0..15, no leading zero), or the pattern's "*".
bool isTagNumber(std::string_view number) {
    if (number == "*" || (number.size() == 1 && number[0] >= '0' && number[0] <= '9')) {
        return true;
    }
    return number.size() == 2 && number[0] == '1' && number[1] >= '0' && number[1] <= '5';
}

bool isDeviceTag(std::string_view tag) {
    if (!tag.ends_with('>')) {
        return false;
    }
    for (const TagOpening& opening : openings()) {
        if (tag.starts_with(opening.text)) {
            return isTagNumber(
                tag.substr(opening.text.size(), tag.size() - opening.text.size() - 1));
        }
    }
    return false;
}

std::string deviceTagList() {
    std::string list;
    for (const TagOpening& opening : openings()) {
        list += list.empty() ? "" : " ";
        list += opening.text + "\xE2\x80\xA6>";  // an ellipsis for the number
    }
    return list;
}

std::optional<std::uint8_t> tagNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 2 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const int value =
        digits.size() == 1 ? digits[0] - '0' : (digits[0] - '0') * 10 + digits[1] - '0';
    return value <= 15 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(value))
                       : std::nullopt;
}

}  // namespace

std::optional<ENotation> FindFalseTag(std::string_view pattern) {
    for (std::size_t open = pattern.find('<'); open != std::string_view::npos;
         open = pattern.find('<', open + 1)) {
        const std::size_t close = pattern.find_first_of("<>", open + 1);
        if (close == std::string_view::npos || pattern[close] != '>') {
            continue;  // no closing ">" before the next "<": the start of a tag, not one
        }
        const std::string_view written = pattern.substr(open, close - open + 1);
        std::string tag;
        try {
            tag = ParseEscapedText(written);
        } catch (const ENotation&) {
            continue;  // the pattern's own reading reports the escape
        }
        if (!isDeviceTag(tag)) {
            return ENotation(open, std::string(written) + " is no tag: the device's tags are " +
                                       deviceTagList());
        }
    }
    return std::nullopt;
}

TextPattern TextPattern::Literal(std::string_view text) {
    TextPattern pattern;
    pattern.m_source = std::string(text);
    const std::string plain = ParseEscapedText(text);
    if (plain.empty()) {
        throw ENotation(0, "an empty pattern");
    }
    if (auto fault = FindFalseTag(text)) {
        throw std::move(*fault);
    }
    Segment current;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] == '*' && i + 1 < plain.size() && plain[i + 1] == '>') {
            bool afterOpening = false;
            for (const TagOpening& opening : openings()) {
                afterOpening = afterOpening || current.literal.ends_with(opening.text);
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
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    options.set_max_mem(kRegexMemory);
    std::string written(kMultiLine);
    written += text;
    auto compiled = std::make_shared<const CompiledRegex>(written, options);
    if (!compiled->regex.ok()) {
        if (compiled->regex.error_code() == RE2::ErrorPatternTooLarge) {
            throw ENotation(0, "the regular expression is too large (it would need more than " +
                                   std::to_string(kRegexMemory >> 20) + " MiB)");
        }
        std::string why = compiled->regex.error();
        // The engine quotes the pattern with the line flag put before it; the user wrote none.
        if (const std::size_t at = why.find(kMultiLine); at != std::string::npos) {
            why.erase(at, kMultiLine.size());
        }
        throw ENotation(0, "not a regular expression: " + why);
    }
    pattern.m_regex = std::move(compiled);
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
        // An empty view may have no address; a match in it must still have one to measure.
        static constexpr char kNothing[] = "";
        const re2::StringPiece whole(text.empty() ? kNothing : text.data(), text.size());
        std::array<re2::StringPiece, 2> found;
        const int wanted = m_regex->regex.NumberOfCapturingGroups() > 0 ? 2 : 1;
        // The whole text is the context, so "^" at `from` needs a line end before it.
        if (!m_regex->regex.Match(whole, from, text.size(), RE2::UNANCHORED, found.data(),
                                  wanted)) {
            return std::nullopt;
        }
        PatternMatch match;
        match.start = static_cast<std::size_t>(found[0].data() - whole.data());
        match.end = match.start + found[0].size();
        if (wanted > 1 && found[1].data() != nullptr) {
            match.number = tagNumber(std::string_view(found[1].data(), found[1].size()));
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
