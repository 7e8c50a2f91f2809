/*
 * Translates between bytes and their written form, in both directions. ParseByteNotation walks the
 * text once, handing backslashes to appendEscape and bracketed presets to appendPreset, and yields
 * a ByteTemplate whose open numbers Fill puts in later. ParseEscapedText shares the escapes but
 * knows no presets. WriteByteNotation is the inverse of ParseByteNotation and has to escape
 * whatever that would read as a preset, so a change to one needs a matching change to the other.
 */
#include "sequence/byte_notation.h"

#include <array>
#include <charconv>

#include "signal/signal_codes.h"

namespace vexto {
namespace {

// The table serves reading and writing alike. The message for an unknown preset in appendPreset
// spells the names out by itself and has to be kept in step.
struct PresetName {
    std::string_view name;
    SignalKind kind;
};

// The names of the bit panel's preset buttons.
constexpr std::array<PresetName, 6> kPresetNames{{
    {"pc_rec", SignalKind::REC},
    {"pc_send", SignalKind::SEND},
    {"pc_ack", SignalKind::ACK},
    {"pc_epar", SignalKind::EPAR},
    {"pc_eack", SignalKind::EACK},
    {"pc_end", SignalKind::END},
}};

// The digit's value, or -1 for any other character, which lets callers test for a bad digit by
// sign.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The escape at text[i] (a backslash), appended to `out`; returns the escape's length.
std::size_t appendEscape(std::string_view text, std::size_t i, std::string& out) {
    if (i + 1 >= text.size()) {
        throw ENotation(i, "a lone \\ at the end (write \\\\ for a backslash)");
    }
    switch (const char e = text[i + 1]) {
        case 'r':
            out.push_back('\r');
            return 2;
        case 'n':
            out.push_back('\n');
            return 2;
        case 't':
            out.push_back('\t');
            return 2;
        case '\\':
            out.push_back('\\');
            return 2;
        case 'x': {
            // A digit past the end of the text counts as a bad one, so "\x4" fails with the same
            // message as "\xg1".
            const int high = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            const int low = i + 3 < text.size() ? hexValue(text[i + 3]) : -1;
            if (high < 0 || low < 0) {
                throw ENotation(i, "\\x needs two hex digits");
            }
            out.push_back(static_cast<char>(high * 16 + low));
            return 4;
        }
        default:
            throw ENotation(
                i, std::string("unknown escape \\") + e + " (known: \\r \\n \\t \\\\ \\xNN)");
    }
}

// One preset, "pc_rec" or "pc_rec:N" or "pc_rec:*", starting at `offset` of the whole text.
void appendPreset(std::string_view preset, std::size_t offset, ByteTemplate& out) {
    const std::size_t colon = preset.find(':');
    const std::string_view name = preset.substr(0, colon);
    const PresetName* found = nullptr;
    for (const PresetName& candidate : kPresetNames) {
        if (candidate.name == name) {
            found = &candidate;
        }
    }
    if (found == nullptr) {
        throw ENotation(offset, "unknown preset \"" + std::string(name) +
                                    "\" (known: pc_rec, pc_send, pc_ack, pc_epar, pc_eack, "
                                    "pc_end)");
    }
    std::uint8_t byte = PresetByte(found->kind);
    if (colon != std::string_view::npos) {
        const std::string_view number = preset.substr(colon + 1);
        const std::size_t numberAt = offset + colon + 1;
        if (number == "*") {
            // Noted before the byte is appended, so the current size is the very offset the byte
            // gets below.
            out.matchedNumberAt.push_back(out.bytes.size());
        } else {
            // from_chars takes no leading space or plus sign and stops at the first character that
            // is no digit. The check on its end therefore refuses "3x", and the range check
            // refuses "16" and "-1".
            int value = -1;
            const auto [end, error] =
                std::from_chars(number.data(), number.data() + number.size(), value);
            if (number.empty() || error != std::errc{} || end != number.data() + number.size() ||
                value < 0 || value > 15) {
                throw ENotation(numberAt, "the preset's number must be 0 to 15 or *, not \"" +
                                              std::string(number) + "\"");
            }
            // The number goes into the low four bits: 0xC0 with 3 gives 0xC3.
            byte = static_cast<std::uint8_t>(byte | value);
        }
    }
    out.bytes.push_back(static_cast<char>(byte));
}

// Looks no further than the name and what follows it: "pc_record" is plain text, but "pc_rec:3 and
// more" counts as a preset, and appendPreset then throws over its number.
bool isBarePreset(std::string_view text) {
    for (const PresetName& candidate : kPresetNames) {
        if (text.starts_with(candidate.name)) {
            const std::string_view rest = text.substr(candidate.name.size());
            if (rest.empty() || rest.front() == ':') {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// The text of what() counts characters from 1 for the reader, while Position() stays 0-based.
ENotation::ENotation(std::size_t position, const std::string& what)
    : std::runtime_error(what + " at character " + std::to_string(position + 1)),
      m_position(position),
      m_message(what) {}

std::string ByteTemplate::Fill(std::optional<std::uint8_t> number) const {
    if (matchedNumberAt.empty()) {
        return bytes;
    }
    if (!number) {
        throw std::logic_error("a preset asks for the matched number, and no number was matched");
    }
    std::string filled = bytes;
    for (const std::size_t at : matchedNumberAt) {
        // The number is combined by OR, which relies on the preset's low four bits still being
        // zero, as appendPreset leaves them for "*".
        filled[at] = static_cast<char>(static_cast<std::uint8_t>(filled[at]) | (*number & 0x0F));
    }
    return filled;
}

ByteTemplate ParseByteNotation(std::string_view text) {
    ByteTemplate out;
    if (isBarePreset(text)) {
        appendPreset(text, 0, out);
        return out;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            // The loop adds one itself, so the index moves by the escape's length less one: by 3
            // for "\x41", whose length is 4.
            i += appendEscape(text, i, out.bytes) - 1;
            continue;
        }
        if (c == '<' && text.substr(i + 1).starts_with("pc_")) {
            const std::size_t close = text.find('>', i + 1);
            if (close == std::string_view::npos) {
                throw ENotation(i, "<pc_ has no closing >");
            }
            // The offset i + 1 skips the "<", so that a fault inside the brackets is reported at
            // its place in the whole text.
            appendPreset(text.substr(i + 1, close - i - 1), i + 1, out);
            i = close;
            continue;
        }
        out.bytes.push_back(c);
    }
    return out;
}

std::string ParseEscapedText(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') {
            i += appendEscape(text, i, out) - 1;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The result uses only the escapes, so ParseEscapedText reads it back to the same bytes.
// ParseByteNotation need not: text such as "<pc_rec>" is shown unchanged and would become a preset
// there.
std::string ShowBytes(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    for (const char c : bytes) {
        // As a plain char, a byte from 0x80 up may be negative, which would break the range test
        // and the index into kHex.
        const auto byte = static_cast<std::uint8_t>(c);
        if (c == '\\') {
            shown += "\\\\";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (byte >= 0x20 && byte < 0x7F) {
            shown.push_back(c);
        } else {
            shown += "\\x";
            shown.push_back(kHex[byte >> 4]);
            shown.push_back(kHex[byte & 0x0F]);
        }
    }
    return shown;
}

std::string WriteByteNotation(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string written;
    written.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const auto byte = static_cast<std::uint8_t>(c);
        const PresetName* preset = nullptr;
        for (const PresetName& candidate : kPresetNames) {
            // The high four bits alone choose the preset, so 0xC3 finds pc_rec and its low bits
            // become the number: "<pc_rec:3>".
            if ((byte & 0xF0) == PresetByte(candidate.kind)) {
                preset = &candidate;
            }
        }
        if (preset != nullptr) {
            written += '<';
            written += preset->name;
            written += ':';
            written += std::to_string(byte & 0x0F);
            written += '>';
        } else if (c == '\\') {
            written += "\\\\";
        } else if (c == '\r') {
            written += "\\r";
        } else if (c == '\n') {
            written += "\\n";
        } else if (c == '\t') {
            written += "\\t";
        } else if (byte >= 0x20 && byte < 0x7F &&
                   // Text that would read back as a preset: a "<" before "pc_", or a whole
                   // text that is one preset without brackets.
                   !(c == '<' && bytes.substr(i + 1).starts_with("pc_")) &&
                   !(i == 0 && isBarePreset(bytes))) {
            written.push_back(c);
        } else {
            // Also reached by printable characters that must not start a preset. The text
            // "pc_rec:3" becomes "\x70c_rec:3"; the following "c" is not taken for a digit,
            // because the escape reads exactly two.
            written += "\\x";
            written.push_back(kHex[byte >> 4]);
            written.push_back(kHex[byte & 0x0F]);
        }
    }
    return written;
}

}  // namespace vexto
