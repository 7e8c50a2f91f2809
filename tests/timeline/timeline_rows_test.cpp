// Cutting the line into rows, and pairing the PC's signals with the device's answers.
#include "timeline/timeline_rows.h"

#include <gtest/gtest.h>

namespace vexto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Feeds pieces of line traffic to a TimelineBuilder and checks the rows it hands out, the answers
// attached to them and the per-kind summaries. The builder passes each finished row to a callback
// that stores it, while the row still growing is visible only through OpenRow until something ends
// it. Every time is an offset from one fixed start, so gaps and answer times are exact and no test
// waits on a real clock. Signals sent stay waiting across rows until a matching device code is
// received.
const Clock::time_point kStart{1h};

LinePiece sent(std::chrono::microseconds at, std::string bytes) {
    return {LineDirection::Sent, kStart + at, std::move(bytes)};
}
LinePiece received(std::chrono::microseconds at, std::string bytes) {
    return {LineDirection::Received, kStart + at, std::move(bytes)};
}

struct Built {
    std::vector<TimelineRow> rows;
    // The callback holds the address of this Built, so the object must stay where it was created:
    // a copy or move would still push into the old one's rows. The rows are declared first, so
    // they exist before the builder and outlive it.
    TimelineBuilder builder{10ms, [this](TimelineRow&& row) { rows.push_back(std::move(row)); }};
};

// Writes each row as direction, bytes, then its start in microseconds, so a whole result compares
// as one string: "ab" received at 0 and "cd" at 10001 us give "<ab@0 <cd@10001 ".
std::string shape(const std::vector<TimelineRow>& rows) {
    std::string text;
    for (const TimelineRow& row : rows) {
        text += row.direction == LineDirection::Sent ? ">" : "<";
        text += row.bytes;
        text += "@" +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::microseconds>(row.at - kStart).count());
        text += " ";
    }
    return text;
}

TEST(TimelineRowsTest, RowsEndAtDirectionChangeIdleGapAndLength) {
    const struct {
        const char* name;
        std::vector<LinePiece> pieces;
        std::string rows;
    } cases[] = {
        {"pieces close together join",
         {received(0us, "ab"), received(9ms, "cd"), received(18ms, "e")},
         "<abcde@0 "},
        {"a gap longer than the split ends the row",
         {received(0us, "ab"), received(10001us, "cd")},
         "<ab@0 <cd@10001 "},
        {"exactly the split still joins", {received(0us, "ab"), received(10ms, "cd")}, "<abcd@0 "},
        {"a change of direction ends the row",
         {sent(0us, "x"), received(100us, "y"), sent(200us, "z")},
         ">x@0 <y@100 >z@200 "},
        {"empty pieces change nothing",
         {sent(0us, "x"), received(1us, ""), sent(2us, "y")},
         ">xy@0 "},
    };
    for (const auto& c : cases) {
        Built b;
        for (const LinePiece& piece : c.pieces) {
            b.builder.Add(piece);
        }
        // The last row has no later piece to end it, so without this call it would stay open and
        // be absent from the collected rows.
        b.builder.EndRow();
        EXPECT_EQ(shape(b.rows), c.rows) << c.name;
    }
}

TEST(TimelineRowsTest, LongPiecesAreCutAt256BytesAndIdleRowsEnd) {
    Built b;
    b.builder.Add(received(0us, std::string(600, 'x')));
    // 600 bytes make two full rows of 256, handed out during Add itself, and leave 600 - 512 = 88
    // bytes in the open row.
    ASSERT_EQ(b.rows.size(), 2u);
    EXPECT_EQ(b.rows[0].bytes.size(), 256u);
    EXPECT_EQ(b.rows[1].bytes.size(), 256u);
    ASSERT_NE(b.builder.OpenRow(), nullptr);
    EXPECT_EQ(b.builder.OpenRow()->bytes.size(), 88u);

    b.builder.EndIdleRow(kStart + 10ms);  // not longer than the split yet
    EXPECT_EQ(b.rows.size(), 2u);
    // Idle time counts as a gap only beyond the split, the same limit that joins pieces: 10 ms
    // keeps the row open, 10 ms and 1 us ends it.
    b.builder.EndIdleRow(kStart + 10ms + 1us);
    EXPECT_EQ(b.rows.size(), 3u);
    EXPECT_EQ(b.builder.OpenRow(), nullptr);

    b.builder.SetSplit(50ms);
    b.builder.Add(received(100ms, "a"));
    // The 40 ms gap is within the new 50 ms split, so both pieces share a row; the former 10 ms
    // split would have parted them.
    b.builder.Add(received(140ms, "b"));
    b.builder.EndRow();
    EXPECT_EQ(b.rows.back().bytes, "ab");
}

TEST(TimelineRowsTest, EachSignalPairsWithTheNextDeviceCodeOfItsKindAndNumber) {
    Built b;
    b.builder.Add(sent(0us, "\xC3"));           // pc_rec:3
    b.builder.Add(received(500us, "\x44"));     // REC 4: not the answer
    b.builder.Add(received(1234us, "\x43"));    // REC 3
    b.builder.Add(sent(2000us, "\xA1\xA1"));    // pc_ack:1 twice
    b.builder.Add(sent(2100us, "\xF7"));        // pc_end:7
    b.builder.Add(received(3000us, "\x21"));    // the first ack
    b.builder.Add(received(20000us, "Z\xF7"));  // END 7, in a row of its own after the gap
    b.builder.Add(received(20001us, "\x43"));   // REC 3 again: nothing waits for it
    b.builder.EndRow();

    // The rows are C3; 44 43; A1 A1 F7; 21; and Z F7 43. The last two are both received, but 17 ms
    // lie between them, more than the 10 ms split.
    ASSERT_EQ(b.rows.size(), 5u);
    EXPECT_TRUE(b.rows[0].answers.empty());
    ASSERT_EQ(b.rows[1].answers.size(), 1u);
    EXPECT_EQ(b.rows[1].answers[0].signal, 0xC3);
    // The answer time runs from the signal to the piece holding its code, not to the start of the
    // row: the row began at 500 us, but REC 3 came at 1234 us.
    EXPECT_EQ(b.rows[1].answers[0].after, 1234us);
    EXPECT_EQ(b.rows[2].bytes, "\xA1\xA1\xF7");
    ASSERT_EQ(b.rows[3].answers.size(), 1u);
    EXPECT_EQ(b.rows[3].answers[0].signal, 0xA1);
    EXPECT_EQ(b.rows[3].answers[0].after, 1000us);  // the first pc_ack:1, first answered
    ASSERT_EQ(b.rows[4].answers.size(), 1u);
    EXPECT_EQ(b.rows[4].answers[0].signal, 0xF7);
    // END 7 was sent at 2100 us and answered at 20000 us, so 17900 us. The row that ended in
    // between did not end the wait.
    EXPECT_EQ(b.rows[4].answers[0].after, 17900us);
    EXPECT_EQ(b.rows[4].bytes, "Z\xF7\x43");

    const AnswerKindSummary rec = b.builder.Summary(SignalKind::REC);
    EXPECT_EQ(rec.answered, 1u);
    EXPECT_EQ(rec.notAnswered, 0u);
    EXPECT_EQ(rec.median, 1234us);
    const AnswerKindSummary ack = b.builder.Summary(SignalKind::ACK);
    EXPECT_EQ(ack.answered, 1u);
    EXPECT_EQ(ack.notAnswered, 1u);  // the second pc_ack:1 still waits
    const AnswerKindSummary send = b.builder.Summary(SignalKind::SEND);
    EXPECT_EQ(send.answered, 0u);
    // With no answers there is no median or largest value at all, rather than a zero that would
    // read as an instant answer.
    EXPECT_FALSE(send.median);
    EXPECT_FALSE(send.largest);

    b.builder.ForgetWaiting();
    // Forgetting stops the old signal from pairing with a later code, yet it still counts as not
    // answered.
    EXPECT_EQ(b.builder.Summary(SignalKind::ACK).notAnswered, 1u);
    b.builder.Add(received(30000us, "\x21"));
    EXPECT_EQ(b.builder.Summary(SignalKind::ACK).answered, 1u);  // nothing waited any more
}

TEST(TimelineRowsTest, SummaryGivesMedianAndLargestPerKind) {
    Built b;
    // Answer times 1, 5, 2 and 9 ms for pc_send:0.
    std::chrono::microseconds at = 0us;
    for (const auto after : {1000us, 5000us, 2000us, 9000us}) {
        b.builder.Add(sent(at, "\xE0"));
        b.builder.Add(received(at + after, "\x60"));
        // Signals start 100 ms apart and the slowest answer takes 9 ms, so each one is answered
        // before the next is sent.
        at += 100ms;
    }
    const AnswerKindSummary summary = b.builder.Summary(SignalKind::SEND);
    EXPECT_EQ(summary.answered, 4u);
    // Sorted, the times are 1, 2, 5 and 9 ms. With an even count the median is the mean of the
    // middle two, (2 + 5) / 2 = 3.5 ms.
    EXPECT_EQ(summary.median, 3500us);  // between 2 and 5
    EXPECT_EQ(summary.largest, 9000us);
    EXPECT_EQ(summary.notAnswered, 0u);

    b.builder.Clear();
    EXPECT_EQ(b.builder.Summary(SignalKind::SEND).answered, 0u);
    EXPECT_EQ(b.builder.OpenRow(), nullptr);
}

TEST(TimelineRowsTest, SignalKindsOfBothDirections) {
    EXPECT_EQ(PcSignalKind(0xC3), SignalKind::REC);
    EXPECT_EQ(PcSignalKind(0x9F), SignalKind::EACK);
    EXPECT_EQ(PcSignalKind(0xF0), SignalKind::END);
    // 0xD5 belongs to no PC signal kind, and 0x43 is a code only when the device sends it. The END
    // range, 0xF0 to 0xFF, is the one tested here in both directions.
    EXPECT_FALSE(PcSignalKind(0xD5));
    EXPECT_FALSE(PcSignalKind(0x43));
    EXPECT_EQ(DeviceCodeKind(0x43), SignalKind::REC);
    EXPECT_EQ(DeviceCodeKind(0xFF), SignalKind::END);
    EXPECT_FALSE(DeviceCodeKind(0x5A));
    EXPECT_FALSE(DeviceCodeKind(0xC3));
}

}  // namespace
}  // namespace vexto
