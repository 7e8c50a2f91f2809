// How rows read, in the window's columns and in CSV, and the CSV read back by an RFC 4180 reader.
#include "timeline/timeline_text.h"

#include <gtest/gtest.h>

#include "timeline/timeline_store.h"

namespace vexto {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// RFC 4180: records end with CR LF; a field in double quotes may hold commas, CR, LF and
// doubled quotes. Anything else malformed fails the test.
std::vector<std::vector<std::string>> readCsv(std::string_view text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    std::size_t i = 0;
    // Set once a field has content or its closing quote has been passed. A quote opens a quoted
    // field only while this is false, so one inside plain text reaches the bare quote failure
    // below.
    bool fieldStarted = false;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' && !fieldStarted && field.empty()) {
            ++i;
            for (;;) {
                if (i >= text.size()) {
                    ADD_FAILURE() << "unclosed quote";
                    return records;
                }
                if (text[i] == '"') {
                    // A quote followed by another stands for one quote character, so "a""b" in
                    // quotes reads as a"b. The length is tested first because the closing quote
                    // may be the last character of the text.
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        field.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field.push_back(text[i++]);
            }
            fieldStarted = true;
            // After the closing quote only a comma, a CR or the end of the text may follow. The
            // character is left in place for the next pass of the loop to handle.
            if (i < text.size() && text[i] != ',' && text[i] != '\r') {
                ADD_FAILURE() << "text after a closing quote at " << i;
                return records;
            }
            continue;
        }
        if (c == ',') {
            record.push_back(std::move(field));
            // A moved-from string holds an unspecified value, so it is cleared before it is used
            // for the next field.
            field.clear();
            fieldStarted = false;
            ++i;
        } else if (c == '\r') {
            if (i + 1 >= text.size() || text[i + 1] != '\n') {
                ADD_FAILURE() << "CR without LF outside quotes at " << i;
                return records;
            }
            // The field is added even when empty, so a record ending in a comma keeps its last,
            // empty column. Rows without an answer rely on this for their sixth field.
            record.push_back(std::move(field));
            field.clear();
            fieldStarted = false;
            records.push_back(std::move(record));
            record.clear();
            i += 2;
        } else if (c == '"' || c == '\n') {
            ADD_FAILURE() << "bare quote or LF in an unquoted field at " << i;
            return records;
        } else {
            field.push_back(c);
            fieldStarted = true;
            ++i;
        }
    }
    // A CR LF empties both, so anything left here means the text stopped in the middle of a
    // record.
    EXPECT_TRUE(record.empty() && field.empty()) << "last record without CR LF";
    return records;
}

TEST(TimelineTextTest, ColumnsOfEachDirection) {
    // Sent text spells CR and LF out as backslash escapes, while received text, on the next line,
    // keeps the real control characters.
    EXPECT_EQ(RowText(LineDirection::Sent, "\xC3hi\r\n"), "<pc_rec:3>hi\\r\\n");
    EXPECT_EQ(RowText(LineDirection::Received, "\x43st\r\n"), "<AVR_REC:3>st\r\n");
    EXPECT_EQ(RowHex("\xC3\x0d\x0a"), "C3 0D 0A");
    EXPECT_EQ(RowHex(""), "");
    EXPECT_EQ(SignalName(0xC3), "pc_rec:3");
    EXPECT_EQ(SignalName(0xFF), "pc_end:15");
    // Times are rounded to the microsecond: 1.234567 ms reads as 1.235.
    EXPECT_EQ(AnswerText({{0xC3, 1234567ns}}), "answer to pc_rec:3 after 1.235 ms");
    EXPECT_EQ(AnswerText({{0xA0, 5us}, {0x91, 2s}}),
              "answer to pc_ack:0 after 0.005 ms; answer to pc_eack:1 after 2000.000 ms");
    EXPECT_EQ(Milliseconds(-1500us), "-1.500");
    // The whole part is zero here, so the sign cannot come from it and has to be written
    // separately.
    EXPECT_EQ(Milliseconds(-500us), "-0.500");
    EXPECT_EQ(DirectionText(LineDirection::Sent), "PC \u2192 device");
    EXPECT_EQ(DirectionText(LineDirection::Received), "device \u2192 PC");
}

TEST(TimelineTextTest, IsoTimeIsUtcWithMicroseconds) {
    using namespace std::chrono;
    // The extra 789 ns are cut off, not rounded: 123456.789 us prints as .123456.
    const auto at = sys_days{2026y / 12 / 14} + 23h + 53min + 45s + 123456us + 789ns;
    EXPECT_EQ(IsoTime(time_point_cast<system_clock::duration>(at)), "2026-12-14T23:53:45.123456Z");
    EXPECT_EQ(IsoTime(system_clock::time_point{}), "1970-01-01T00:00:00.000000Z");
}

TEST(TimelineTextTest, CsvRoundTripsThroughAnRfc4180Reader) {
    using namespace std::chrono;
    // The mapping ties this steady clock time to 03:00 UTC on 2 January 2026, so a row 1234 us
    // after the origin reads 03:00:00.001234Z.
    const Clock::time_point origin{10h};
    const WallClockMapping clock(
        origin, time_point_cast<system_clock::duration>(sys_days{2026y / 1 / 2} + 3h));
    // The last row's text is a std::string literal, because a plain one would end at its zero byte
    // and lose the z after it.
    std::vector<TimelineRow> rows = {
        {LineDirection::Sent, origin, "\xC3", {}},
        {LineDirection::Received, origin + 1234us, "\x43", {{0xC3, 1234us}}},
        {LineDirection::Sent, origin + 2ms, "say \"hi\", then\r\n", {}},
        {LineDirection::Received, origin + 3500us, "x,\"y\"\r\n\xE9\x00z"s, {}},
    };
    std::string csv(CsvHeader());
    // Empty for the first row, which therefore gets an empty delta. Later deltas run from row to
    // row whatever the direction: 2000 - 1234 us gives 0.766 ms.
    std::optional<Clock::time_point> previous;
    for (const TimelineRow& row : rows) {
        csv += CsvLine(row, previous, clock);
        previous = row.at;
    }
    const auto records = readCsv(csv);
    // The header and four rows. The last row's text holds a real CR LF, which must stay inside its
    // quoted field and not start a sixth record.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0], (std::vector<std::string>{"time", "delta_ms", "direction", "hex", "text",
                                                    "answer_ms"}));
    EXPECT_EQ(records[1], (std::vector<std::string>{"2026-01-02T03:00:00.000000Z", "", "sent", "C3",
                                                    "<pc_rec:3>", ""}));
    EXPECT_EQ(records[2], (std::vector<std::string>{"2026-01-02T03:00:00.001234Z", "1.234",
                                                    "received", "43", "<AVR_REC:3>", "1.234"}));
    EXPECT_EQ(records[3][4], "say \"hi\", then\\r\\n");
    EXPECT_EQ(records[3][1], "0.766");
    // Received text as the pane shows it (the comma and quotes are signal codes there), its
    // bytes above 0x7F in UTF-8.
    EXPECT_EQ(records[4][4], "x<AVR_ACK12><AVR_ACK2>y<AVR_ACK2>\r\n\xC3\xA9\x00z"s);
    // The hex column shows the bytes as they came over the line, so E9 is one byte here although
    // the text column holds it as C3 A9.
    EXPECT_EQ(records[4][3], "78 2C 22 79 22 0D 0A E9 00 7A");
    for (const auto& record : records) {
        EXPECT_EQ(record.size(), 6u);
    }
}

TEST(TimelineTextTest, FieldsAreQuotedOnlyWhereNeeded) {
    const struct {
        std::string text;
        std::string field;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"x\"", "\"say \"\"x\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"cr\r", "\"cr\r\""},
    };
    for (const auto& c : cases) {
        // A lone CR or LF is enough to need quotes, and an inner quote is doubled as well as
        // enclosed. An empty text stays an empty field without quotes.
        EXPECT_EQ(CsvField(c.text), c.field) << c.text;
    }
}

}  // namespace
}  // namespace vexto
