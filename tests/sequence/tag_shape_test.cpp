// Text in angle brackets that names a tag but is none of the device's tags.
#include "sequence/tag_shape.h"

#include <gtest/gtest.h>

namespace vexto {
namespace {

TEST(TagShapeTest, AMisspeltTagIsFoundWithItsPlaceAndTheTagsThereAre) {
    const std::optional<NotATag> found = FindNotATag("x <AVR_REC:1> <AVR_END*> y");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->position, 14u);
    EXPECT_EQ(found->message,
              "<AVR_END*> is no tag: the device's tags are <AVR_EACK\u2026> <AVR_ACK\u2026> "
              "<AVR_EPAR\u2026> <AVR_REC:\u2026> <AVR_SEND\u2026> <END\u2026>");
    EXPECT_EQ(NotATagMessage("<AVR_END*>"), found->message);
}

TEST(TagShapeTest, OnlyTextWrittenLikeATagThatIsNoneIsAFault) {
    const struct {
        const char* pattern;
        bool fault;
    } cases[] = {
        // Every form the decoder writes, with its numbers or "*".
        {"<AVR_EACK0>", false},
        {"<AVR_ACK15>", false},
        {"<AVR_EPAR*>", false},
        {"<AVR_REC:9>", false},
        {"<AVR_SEND*>", false},
        {"<END12>", false},
        {"ok <END*> then <AVR_REC:*>", false},
        // Named like a tag, but none.
        {"<AVR_END*>", true},
        {"<AVR_REC3>", true},
        {"<AVR_REC:16>", true},
        {"<AVR_REC:03>", true},
        {"<AVR_REC:>", true},
        {"<avr_rec:3>", true},
        {"<REC:3>", true},
        {"<ack1>", true},
        {"<END>", true},
        {"<END-1>", false},  // not a number: text of its own
        // Text in angle brackets that names no tag stands for itself.
        {"<OK>", false},
        {"<html>", false},
        {"<SENDER>", false},
        {"a < b > c", false},
        {"<AVR_REC:1", false},
        {"<<END0>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindNotATag(c.pattern).has_value(), c.fault) << c.pattern;
    }
}

}  // namespace
}  // namespace vexto
