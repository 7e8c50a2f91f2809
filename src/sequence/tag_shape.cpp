/*
 * Finds stretches of a pattern that are written like a device tag but are none. FindNotATag walks
 * the "<" characters and passes what stands between the brackets through two tests: looksLikeATag
 * is loose and ignores case, isATag is exact. A stretch that passes the first and fails the second
 * is reported; all others are left as plain text. The exact forms come from the signal decoder, so
 * they follow the tags it writes.
 */
#include "sequence/tag_shape.h"

#include <array>
#include <vector>

#include "signal/signal_codes.h"

namespace vexto {
namespace {

// Tags are short; a longer stretch in angle brackets is text, not a tag gone wrong.
constexpr std::size_t kLongestTagLike = 24;

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Only `text` is folded, so `prefix` must be given in upper case.
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (upper(text[i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool allDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// What is written like a tag: "AVR" at the start, or a kind's name with at most a separator and
// a number or "*" after it ("REC:3", "ack1", "END").
bool looksLikeATag(std::string_view inside) {
    if (startsWithIgnoringCase(inside, "AVR")) {
        return true;
    }
    static constexpr std::array<std::string_view, 6> kinds = {"EACK", "EPAR", "END",
                                                              "ACK",  "REC",  "SEND"};
    for (const std::string_view kind : kinds) {
        if (!startsWithIgnoringCase(inside, kind)) {
            continue;
        }
        std::string_view rest = inside.substr(kind.size());
        if (!rest.empty() && (rest.front() == '_' || rest.front() == ':')) {
            rest.remove_prefix(1);
        }
        // Returning at the first kind that fits is enough, since no name in the list is the start
        // of another. "REC:3" leaves "3" and counts; "ENDING" leaves "ING" and does not.
        return rest.empty() || rest == "*" || allDigits(rest);
    }
    return false;
}

// The text of each kind's tag before its number, without "<": "AVR_REC:", "END".
const std::vector<std::string>& tagOpenings() {
    static const std::vector<std::string> openings = [] {
        std::vector<std::string> list;
        for (const SignalKind kind : kSignalKinds) {
            const std::string tag = DecodeSignalByte(DeviceCodeByte(kind));  // e.g. "<END0>"
            // Cuts the "<" in front and the digit and ">" at the back, so "<END0>" gives "END".
            // This relies on the decoded tag having a one-digit number.
            list.push_back(tag.substr(1, tag.size() - 3));
        }
        return list;
    }();
    return openings;
}

// Case counts here, so "avr_ack1" looks like a tag but is none. Numbers must be written without a
// leading zero: "7" and "15" pass, "07" and "16" do not.
bool isATag(std::string_view inside) {
    for (const std::string& opening : tagOpenings()) {
        if (!inside.starts_with(opening)) {
            continue;
        }
        const std::string_view number = inside.substr(opening.size());
        if (number == "*" || (number.size() == 1 && allDigits(number)) ||
            (number.size() == 2 && number[0] == '1' && number[1] >= '0' && number[1] <= '5')) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<NotATag> FindNotATag(std::string_view pattern) {
    for (std::size_t open = pattern.find('<'); open != std::string_view::npos;
         open = pattern.find('<', open + 1)) {
        // Stopping at "<" and blanks as well as ">" keeps text such as "a < b>" from being taken
        // for one stretch. The search then resumes just after this "<", so in "<<END16>" the
        // second one is still examined and reported at position 1.
        const std::size_t close = pattern.find_first_of("<> \t", open + 1);
        if (close == std::string_view::npos || pattern[close] != '>' ||
            close - open > kLongestTagLike) {
            continue;
        }
        const std::string_view inside = pattern.substr(open + 1, close - open - 1);
        if (looksLikeATag(inside) && !isATag(inside)) {
            // The position counts characters of the pattern as written, and the first fault ends
            // the search.
            return NotATag{open, "<" + std::string(inside) +
                                     "> is no tag: the device's tags are <AVR_EACK\u2026> "
                                     "<AVR_ACK\u2026> <AVR_EPAR\u2026> <AVR_REC:\u2026> "
                                     "<AVR_SEND\u2026> <END\u2026>"};
        }
    }
    return std::nullopt;
}

std::optional<std::string> NotATagMessage(std::string_view pattern) {
    std::optional<NotATag> found = FindNotATag(pattern);
    return found ? std::optional<std::string>(std::move(found->message)) : std::nullopt;
}

}  // namespace vexto
