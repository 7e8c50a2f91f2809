/*
 * Checks the way back from decoded text to bytes. The first test feeds the decoder's own output to
 * the tag reader, so the two must agree on all 256 values; the others use handwritten text for
 * near misses and for positions inside a tag.
 */
#include "signal/signal_tags.h"

#include <gtest/gtest.h>

#include <string>

namespace vexto {
namespace {

TEST(SignalTags, EveryByteValueReadsBackFromItsDecodedText) {
    std::string all;
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        all.push_back(static_cast<char>(byte));
        const std::string text = DecodeSignalByte(byte);
        const auto tag = SignalTagAt(text, 0);
        // The shortest tag, such as "<END0>", has six characters and a passed-through byte has
        // one, so the length alone tells whether a tag is due.
        ASSERT_EQ(tag.has_value(), text.size() > 1) << value;
        if (tag) {
            EXPECT_EQ(tag->byte(), byte) << text;
            EXPECT_EQ(tag->length, text.size()) << text;
            EXPECT_EQ(tag->number, value & 0x0F) << text;
        }
    }
    // Back to back, in either order, no tag swallows its neighbour.
    EXPECT_EQ(ReceivedBytesOf(DecodeSignalText(all)), all);
    const std::string reversed(all.rbegin(), all.rend());
    EXPECT_EQ(ReceivedBytesOf(DecodeSignalText(reversed)), reversed);
}

TEST(SignalTags, TextThatIsNoTagStandsForItself) {
    const struct {
        std::string text;
        std::string bytes;
    } cases[] = {
        {"<", "<"},
        {"<<AVR_REC:8>", "<\x48"},
        {"<AVR_REC:8", "<AVR_REC:8"},
        {"<AVR_REC:16>", "<AVR_REC:16>"},
        {"<AVR_REC:05>", "<AVR_REC:05>"},
        {"<AVR_REC:>", "<AVR_REC:>"},
        {"<AVR_REC8>", "<AVR_REC8>"},
        {"<avr_send1>", "<avr_send1>"},
        {"<END3 >", "<END3 >"},
        {"a<b>c", "a<b>c"},
        {"<END15><END1", "\xFF<END1"},
        {"<AVR_EPAR12><AVR_EACK0>\r\n", "\x3C\x10\r\n"},
    };
    // A near miss is copied character by character, but a tag after it still counts: in
    // "<<AVR_REC:8>" the first "<" stays and the rest becomes 0x48.
    for (const auto& c : cases) {
        EXPECT_EQ(ReceivedBytesOf(c.text), c.bytes) << c.text;
    }
}

TEST(SignalTags, APositionInsideATagFindsItsStart) {
    const std::string text = "x<AVR_SEND12>y<END3><>";
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const auto placed = SignalTagCovering(text, pos);
        // The first tag fills positions 1 to 12 and the second 14 to 19, both brackets included;
        // "x", "y" and the empty "<>" belong to none.
        if (pos >= 1 && pos <= 12) {
            ASSERT_TRUE(placed) << pos;
            EXPECT_EQ(placed->start, 1u);
            EXPECT_EQ(placed->tag.kind, SignalKind::SEND);
            EXPECT_EQ(placed->tag.byte(), 0x6C);
        } else if (pos >= 14 && pos <= 19) {
            ASSERT_TRUE(placed) << pos;
            EXPECT_EQ(placed->start, 14u);
            EXPECT_EQ(placed->tag.byte(), 0xF3);
        } else {
            EXPECT_FALSE(placed) << pos;
        }
    }
    EXPECT_FALSE(SignalTagCovering(text, text.size()));
}

}  // namespace
}  // namespace vexto
