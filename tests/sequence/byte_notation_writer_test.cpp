// Bytes written in the notation read back as the same bytes.
#include <gtest/gtest.h>

#include "sequence/byte_notation.h"

namespace vexto {
namespace {

using namespace std::string_literals;

TEST(ByteNotationWriterTest, WritesPresetsEscapesAndTextThatReadBack) {
    const struct {
        std::string bytes;
        std::string written;
    } cases[] = {
        {"hello", "hello"},
        {"", ""},
        {"\xC3", "<pc_rec:3>"},
        {"\xC0\x9F\xA1\xB2\xE4\xF5",
         "<pc_rec:0><pc_eack:15><pc_ack:1><pc_epar:2><pc_send:4><pc_end:5>"},
        {"a\r\n\t\\b", R"(a\r\n\t\\b)"},
        {"\x00\x7F\x80\xD5\x1B"s, R"(\x00\x7f\x80\xd5\x1b)"},
        // Text that would read back as a preset is escaped where it would.
        {"<pc_rec:3>", R"(\x3cpc_rec:3>)"},
        {"pc_rec:3", R"(\x70c_rec:3)"},
        {"pc_ack", R"(\x70c_ack)"},
        {"a pc_rec", "a pc_rec"},
        {"<b>", "<b>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WriteByteNotation(c.bytes), c.written) << ShowBytes(c.bytes);
        EXPECT_EQ(ParseByteNotation(c.written).bytes, c.bytes) << c.written;
    }
    std::string every;
    for (int b = 0; b < 256; ++b) {
        every.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(ParseByteNotation(WriteByteNotation(every)).bytes, every);
}

}  // namespace
}  // namespace vexto
