#include "signal/signal_tags.h"

#include <array>

namespace vexto {
namespace {

struct TagText {
    SignalKind kind;
    std::string_view opening;  // the tag up to its number
    std::string_view name;
};

// The openings must match the decoder's tags character for character, or decoded text no longer
// reads back. None is a prefix of another, so their order here does not matter.
constexpr std::array<TagText, 6> kTagTexts{{
    {SignalKind::EACK, "<AVR_EACK", "EACK"},
    {SignalKind::ACK, "<AVR_ACK", "ACK"},
    {SignalKind::EPAR, "<AVR_EPAR", "EPAR"},
    {SignalKind::REC, "<AVR_REC:", "REC"},
    {SignalKind::SEND, "<AVR_SEND", "SEND"},
    {SignalKind::END, "<END", "END"},
}};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

// DeviceCodeByte leaves the low nibble 0 for the number: REC with number 3 gives 0x40 | 3 = 0x43.
std::uint8_t SignalTag::byte() const {
    return static_cast<std::uint8_t>(DeviceCodeByte(kind) | number);
}

std::optional<SignalTag> SignalTagAt(std::string_view text, std::size_t pos) {
    if (pos >= text.size() || text[pos] != '<') {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(pos);
    for (const TagText& tag : kTagTexts) {
        // "<AVR_EACK" and "<AVR_EPAR" differ from "<AVR_E..." only after the prefix is whole,
        // so a full match of the opening is enough to pick the kind. The openings differ in
        // their last character or their length, so that character turns the others away before
        // a comparison: the wrap and the paint ask this of every '<' they pass.
        const std::size_t last = tag.opening.size() - 1;
        if (rest.size() <= last || rest[last] != tag.opening[last] ||
            rest.substr(0, tag.opening.size()) != tag.opening) {
            continue;
        }
        std::size_t at = tag.opening.size();
        if (at >= rest.size() || !isDigit(rest[at])) {
            return std::nullopt;
        }
        int number = rest[at++] - '0';
        if (number == 1 && at < rest.size() && isDigit(rest[at])) {
            number = 10 + (rest[at++] - '0');
        }
        if (number > 15 || at >= rest.size() || rest[at] != '>') {
            return std::nullopt;
        }
        return SignalTag{tag.kind, static_cast<std::uint8_t>(number), at + 1};
    }
    return std::nullopt;
}

std::optional<PlacedSignalTag> SignalTagCovering(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) {
        return std::nullopt;
    }
    // A tag holds no "<" but its first character, so the nearest "<" is the only candidate.
    const std::size_t lowest = pos >= kLongestSignalTag - 1 ? pos - (kLongestSignalTag - 1) : 0;
    for (std::size_t start = pos + 1; start-- > lowest;) {
        if (text[start] == '<') {
            const auto tag = SignalTagAt(text, start);
            if (tag && start + tag->length > pos) {
                return PlacedSignalTag{start, *tag};
            }
            return std::nullopt;
        }
        // A ">" before pos closes an earlier tag, but one at pos itself may be the end of the
        // covering tag.
        if (text[start] == '>' && start != pos) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::string ReceivedBytesOf(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (const auto tag = SignalTagAt(text, pos)) {
            bytes.push_back(static_cast<char>(tag->byte()));
            pos += tag->length;
        } else {
            bytes.push_back(text[pos++]);
        }
    }
    return bytes;
}

std::string_view SignalKindName(SignalKind kind) {
    for (const TagText& tag : kTagTexts) {
        if (tag.kind == kind) {
            return tag.name;
        }
    }
    return {};
}

}  // namespace vexto
