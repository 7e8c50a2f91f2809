// The notation of bytes to send.
#include "sequence/byte_notation.h"

#include <gtest/gtest.h>

#include "sequence/notation_checks.h"

namespace vexto {
namespace {

using namespace std::string_literals;

TEST(ByteNotationTest, ReadsTextEscapesAndPresets) {
    // The expected bytes that contain \x00 need the s suffix, because a plain literal would end at
    // the first zero byte. A preset without a number counts as 0, so pc_rec gives 0xC0, and
    // pc_send:15 gives 0xE0 + 15 = 0xEF.
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"hello", "hello"},
        {"", ""},
        {R"(a\r\n\t\\b)", "a\r\n\t\\b"},
        {R"(\x00\xC3\xff\x41)", "\x00\xC3\xFF\x41"s},
        // The bit panel's presets: the kind nibble, with the number in bits 3..0.
        {"pc_rec:3", "\xC3"},
        {"pc_rec", "\xC0"},
        {"pc_send:15", "\xEF"},
        {"pc_ack:0", "\xA0"},
        {"pc_epar:9", "\xB9"},
        {"pc_eack:1", "\x91"},
        {"pc_end:12", "\xFC"},
        {"go<pc_rec:2>and<pc_end>\\r",
         "go\xC2"
         "and\xF0\r"},
        // A "<" that opens no preset is text, and so is a preset's name inside other text.
        {"<html> a<b", "<html> a<b"},
        {"send pc_rec:3", "send pc_rec:3"},
        {"pc_recx", "pc_recx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ByteTemplate parsed = ParseByteNotation(c.text);
        EXPECT_EQ(parsed.bytes, c.bytes);
        // No case here holds a star, so the bytes are complete without a Fill.
        EXPECT_FALSE(parsed.NeedsNumber());
    }
}

TEST(ByteNotationTest, RefusesFaultsAndSaysWhere) {
    // Positions are 0-based and point at the fault itself: 7 in "pc_rec:16" is the first character
    // after the colon, while 2 in "ab<pc_ack:1" is the "<" that is never closed.
    const struct {
        std::string text;
        std::size_t position;
        std::string says;
    } cases[] = {
        {R"(ab\q)", 2, "unknown escape \\q"},
        {"abc\\", 3, "lone \\"},
        {R"(\x4)", 0, "two hex digits"},
        {R"(xy\xG1)", 2, "two hex digits"},
        {"pc_rec:16", 7, "0 to 15"},
        {"pc_rec:", 7, "0 to 15"},
        {"pc_rec:-1", 7, "0 to 15"},
        {"pc_rec:3x", 7, "0 to 15"},
        {"ab<pc_foo:1>", 3, "unknown preset \"pc_foo\""},
        {"ab<pc_ack:1", 2, "no closing >"},
        {"<pc_ack:20>", 8, "0 to 15"},
    };
    for (const auto& c : cases) {
        // ExpectRefused checks the place twice: Position() as listed, and the message counted from
        // 1, so position 7 must read "at character 8".
        test::ExpectRefused([](const std::string& text) { ParseByteNotation(text); }, c.text,
                            c.position, c.says);
    }
}

TEST(ByteNotationTest, APresetWithAStarTakesTheMatchedNumber) {
    const ByteTemplate answer = ParseByteNotation("<pc_ack:*>ok<pc_end:*>");
    ASSERT_TRUE(answer.NeedsNumber());
    // One number fills every star in the template, each in the low four bits of its own preset:
    // 0xA0 + 5 and 0xF0 + 5, with the plain "ok" untouched between them.
    EXPECT_EQ(answer.Fill(5), "\xA5ok\xF5");
    EXPECT_EQ(answer.Fill(15), "\xAFok\xFF");
    // A template with a star has no default number; filling it without one throws instead of
    // giving bytes.
    EXPECT_THROW(answer.Fill(std::nullopt), std::logic_error);
    EXPECT_EQ(ParseByteNotation("pc_rec:*").Fill(3), "\xC3");
}

TEST(ByteNotationTest, ShowsBytesOnOneLine) {
    EXPECT_EQ(ShowBytes("a\\b\r\n\t\x01\xC3<AVR_REC:3>"s), R"(a\\b\r\n\t\x01\xc3<AVR_REC:3>)");
    // What ShowBytes writes reads back as the same bytes.
    std::string all;
    // All 256 values go through, so the zero byte, the control characters and the backslash that
    // starts an escape are covered too.
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(ParseEscapedText(ShowBytes(all)), all);
}

}  // namespace
}  // namespace vexto
