#include "signal/signal_codes.h"

#include <array>
#include <cstring>
#include <string>

namespace vexto {
namespace {

struct SignalCode {
    SignalKind kind;
    std::uint8_t pcToDevice;    // the preset byte, number nibble 0
    std::uint8_t deviceNibble;  // high nibble of the device-to-PC code
    std::string_view tag;
};

constexpr std::array<SignalCode, 6> kSignalCodes{{
    {SignalKind::EACK, 0x90, 0x1, "<AVR_EACK"},
    {SignalKind::ACK, 0xA0, 0x2, "<AVR_ACK"},
    {SignalKind::EPAR, 0xB0, 0x3, "<AVR_EPAR"},
    {SignalKind::REC, 0xC0, 0x4, "<AVR_REC:"},
    {SignalKind::SEND, 0xE0, 0x6, "<AVR_SEND"},
    {SignalKind::END, 0xF0, 0xF, "<END"},
}};

// The display text of every byte value, laid out once. Each entry fits in 16
// bytes ("<AVR_REC:15>" is the longest at 12), so the receive path copies a
// fixed 16-byte run per byte instead of formatting numbers.
constexpr std::size_t kEntrySize = 16;

struct DecodeTable {
    struct Entry {
        std::array<char, kEntrySize> text;
        std::uint8_t length;
    };
    std::array<Entry, 256> entries{};

    DecodeTable() {
        for (int value = 0; value < 256; ++value) {
            Entry& entry = entries[value];
            std::string text(1, static_cast<char>(value));
            for (const SignalCode& code : kSignalCodes) {
                if ((value >> 4) == code.deviceNibble) {
                    text = std::string(code.tag) + std::to_string(value & 0x0F) + ">";
                }
            }
            text.copy(entry.text.data(), text.size());
            entry.length = static_cast<std::uint8_t>(text.size());
        }
    }
};

const DecodeTable& decodeTable() {
    static const DecodeTable table;
    return table;
}

const SignalCode& codeOf(SignalKind kind) {
    for (const SignalCode& code : kSignalCodes) {
        if (code.kind == kind) {
            return code;
        }
    }
    return kSignalCodes.front();  // unreachable: every kind is in the table
}

}  // namespace

std::string DecodeSignalByte(std::uint8_t byte) {
    const auto& entry = decodeTable().entries[byte];
    return std::string(entry.text.data(), entry.length);
}

void AppendDecodedSignalText(std::string_view chunk, std::string& out) {
    const DecodeTable& table = decodeTable();
    // Size the output exactly in a first pass.
    std::size_t decodedLength = 0;
    for (const char c : chunk) {
        decodedLength += table.entries[static_cast<std::uint8_t>(c)].length;
    }
    AppendDecodedSignalText(chunk, decodedLength, out);
}

void AppendDecodedSignalText(std::string_view chunk, std::size_t decodedLength, std::string& out) {
    const DecodeTable& table = decodeTable();
    // Whole 16-byte entries are copied without capacity checks; the slack at the end takes the
    // overrun of the last copy and is cut off again.
    const std::size_t start = out.size();
    out.resize(start + decodedLength + kEntrySize);
    char* write = out.data() + start;
    for (const char c : chunk) {
        const auto& entry = table.entries[static_cast<std::uint8_t>(c)];
        std::memcpy(write, entry.text.data(), kEntrySize);
        write += entry.length;
    }
    out.resize(start + decodedLength);
}

std::string DecodeSignalText(std::string_view chunk) {
    std::string out;
    AppendDecodedSignalText(chunk, out);
    return out;
}

std::uint8_t PresetByte(SignalKind kind) {
    return codeOf(kind).pcToDevice;
}

std::uint8_t DeviceCodeByte(SignalKind kind) {
    return static_cast<std::uint8_t>(codeOf(kind).deviceNibble << 4);
}

}  // namespace vexto
