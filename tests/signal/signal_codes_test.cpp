/*
 * Checks the decoder that turns received bytes into text, first byte by byte against expectedText,
 * which states the rule a second time, and against literal strings. Whole chunks must then equal
 * the texts of their bytes joined in order, so the chunk tests lean on the same helper. The
 * PresetByte tests cover the sending side and join it to the decoder: a preset, changed into the
 * device's answer, has to decode to the tag of its own kind.
 */
#include "signal/signal_codes.h"

#include <gtest/gtest.h>

#include <string>

namespace vexto {
namespace {

// The receive rule restated from the protocol, independent of the decoder's table:
// high nibbles 1, 2, 3, 4, 6 and F are signals; everything else passes through.
std::string expectedText(int byte) {
    // The low nibble is printed in decimal, so 0x1C gives 12 and the text "<AVR_EACK12>".
    const int number = byte & 0x0F;
    switch (byte >> 4) {
        case 0x1:
            return "<AVR_EACK" + std::to_string(number) + ">";
        case 0x2:
            return "<AVR_ACK" + std::to_string(number) + ">";
        case 0x3:
            return "<AVR_EPAR" + std::to_string(number) + ">";
        case 0x4:
            return "<AVR_REC:" + std::to_string(number) + ">";
        case 0x6:
            return "<AVR_SEND" + std::to_string(number) + ">";
        case 0xF:
            return "<END" + std::to_string(number) + ">";
        default:
            return std::string(1, static_cast<char>(byte));
    }
}

TEST(DecodeSignalByte, EveryByteFollowsTheRule) {
    // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
    // end.
    for (int byte = 0; byte < 256; ++byte) {
        EXPECT_EQ(DecodeSignalByte(static_cast<std::uint8_t>(byte)), expectedText(byte))
            << "byte 0x" << std::hex << byte;
    }
}

TEST(DecodeSignalByte, WorkedValues) {
    const struct {
        std::uint8_t byte;
        // A std::string keeps its length, which the 0x00 case needs: as a C string its expected
        // text would compare as empty.
        std::string text;
    } cases[] = {
        {0x41, "<AVR_REC:1>"},
        {0x4A, "<AVR_REC:10>"},
        {0x6F, "<AVR_SEND15>"},
        {0x20, "<AVR_ACK0>"},
        {0x35, "<AVR_EPAR5>"},
        {0x1C, "<AVR_EACK12>"},
        {0xF3, "<END3>"},
        {0xFF, "<END15>"},
        {0xF0, "<END0>"},
        {0x10, "<AVR_EACK0>"},
        {0x4F, "<AVR_REC:15>"},
        {0x5A, "Z"},
        {0x0D, "\x0D"},
        {0xC0, "\xC0"},
        {0x50, "\x50"},
        {0x70, "\x70"},
        {0x80, "\x80"},
        {0xE0, "\xE0"},
        {0x00, std::string(1, '\0')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DecodeSignalByte(c.byte), c.text) << "byte 0x" << std::hex << int(c.byte);
    }
}

TEST(DecodeSignalText, ConcatenatesEveryByteInOrder) {
    EXPECT_EQ(DecodeSignalText(""), "");
    EXPECT_EQ(DecodeSignalText("\x5A\x41\x5A"), "Z<AVR_REC:1>Z");

    // All 256 values in one chunk, then reversed: nothing dropped, merged or reordered.
    std::string all;
    std::string expectedForward;
    for (int byte = 0; byte < 256; ++byte) {
        all.push_back(static_cast<char>(byte));
        expectedForward += expectedText(byte);
    }
    // The chunk begins with a zero byte, so decoding that stopped at a terminator would fail here.
    EXPECT_EQ(DecodeSignalText(all), expectedForward);

    std::string reversed(all.rbegin(), all.rend());
    std::string expectedBackward;
    for (int byte = 255; byte >= 0; --byte) {
        expectedBackward += expectedText(byte);
    }
    EXPECT_EQ(DecodeSignalText(reversed), expectedBackward);
}

TEST(AppendDecodedSignalText, AppendsAfterWhatIsThere) {
    std::string out = "kept";
    // 0x48 has high nibble 4 and number 8, so it becomes "<AVR_REC:8>", while 0x70 passes through
    // as "p".
    AppendDecodedSignalText("\x48\x70", out);
    AppendDecodedSignalText("", out);
    AppendDecodedSignalText("\x50\x51", out);
    EXPECT_EQ(out, "kept<AVR_REC:8>pPQ");
}

TEST(PresetByte, IsThePcCodeOfEachKind) {
    EXPECT_EQ(PresetByte(SignalKind::REC), 0xC0);
    EXPECT_EQ(PresetByte(SignalKind::SEND), 0xE0);
    EXPECT_EQ(PresetByte(SignalKind::ACK), 0xA0);
    EXPECT_EQ(PresetByte(SignalKind::EPAR), 0xB0);
    EXPECT_EQ(PresetByte(SignalKind::EACK), 0x90);
    EXPECT_EQ(PresetByte(SignalKind::END), 0xF0);
}

TEST(PresetByte, DeviceAnswerOfEachPresetDecodesToItsOwnKind) {
    // The device answers a PC code with bit 7 cleared (END stays 0xF); its tag must match.
    const struct {
        SignalKind kind;
        std::string tag;
    } cases[] = {
        {SignalKind::REC, "<AVR_REC:0>"},  {SignalKind::SEND, "<AVR_SEND0>"},
        {SignalKind::ACK, "<AVR_ACK0>"},   {SignalKind::EPAR, "<AVR_EPAR0>"},
        {SignalKind::EACK, "<AVR_EACK0>"}, {SignalKind::END, "<END0>"},
    };
    for (const auto& c : cases) {
        const std::uint8_t pc = PresetByte(c.kind);
        // For REC, 0xC0 & 0x7F is 0x40, which decodes to "<AVR_REC:0>". END is exempt because 0xF0
        // would become 0x70, which is plain "p" and no tag.
        const std::uint8_t device = (pc == 0xF0) ? pc : static_cast<std::uint8_t>(pc & 0x7F);
        EXPECT_EQ(DecodeSignalByte(device), c.tag);
        EXPECT_EQ(DeviceCodeByte(c.kind), device);
    }
}

}  // namespace
}  // namespace vexto
