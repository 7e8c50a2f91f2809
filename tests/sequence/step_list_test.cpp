// Sequences written as text.
#include "sequence/step_list.h"

#include <gtest/gtest.h>

#include "sequence/notation_checks.h"

namespace vexto {
namespace {

using namespace std::chrono_literals;
using Kind = SequenceStep::Kind;

TEST(StepListTest, ReadsStepsWithTheirWordsTimesAndSeparators) {
    // Both ";" and a line break separate steps, and the spaces around a step are dropped. The
    // second step ends at the line break after 250.
    const std::vector<SequenceStep> steps = ParseStepList(
        "send hello\\r\\n; wait 250\n  expect 500ms <AVR_REC:*> ;send pc_ack:*;pc_rec:3;"
        "expect <END0>; wait 10ms; send a\\x3Bb");
    ASSERT_EQ(steps.size(), 8u);
    EXPECT_EQ(steps[0].kind, Kind::Send);
    EXPECT_EQ(steps[0].bytes.bytes, "hello\r\n");
    EXPECT_EQ(steps[1].kind, Kind::Wait);
    EXPECT_EQ(steps[1].time, 250ms);
    EXPECT_EQ(steps[2].kind, Kind::Expect);
    EXPECT_EQ(steps[2].time, 500ms);
    EXPECT_EQ(steps[2].pattern->Source(), "<AVR_REC:*>");
    // `written` keeps the step as it was typed, without the spaces around it.
    EXPECT_EQ(steps[2].written, "expect 500ms <AVR_REC:*>");
    EXPECT_TRUE(steps[3].bytes.NeedsNumber());
    EXPECT_EQ(steps[3].bytes.Fill(7), "\xA7");
    EXPECT_EQ(steps[4].bytes.bytes, "\xC3");  // a step without a word sends
    // An expect without a time of its own gets the default timeout.
    EXPECT_EQ(steps[5].time, kStepListExpectTimeout);
    EXPECT_EQ(steps[6].time, 10ms);
    // The text is split at ";" before the escapes are read, so \x3B puts a semicolon into the
    // bytes without ending the step.
    EXPECT_EQ(steps[7].bytes.bytes, "a;b");
}

TEST(StepListTest, RefusesFaultsAndSaysWhereInTheWholeText) {
    // Positions count from the start of the whole text, not of the step. In "send pc_rec:16" the
    // number is at 7 within the preset, and the 5 characters of "send " make it 12.
    const struct {
        std::string text;
        std::size_t position;
        std::string says;
    } cases[] = {
        {"", 0, "no steps"},
        {" ; \n ", 0, "no steps"},
        {"send ok; wait soon", 14, "wait needs a time"},
        {"wait -5", 5, "wait needs a time"},
        {"send ok;expect", 14, "expect needs a pattern"},
        {"send ok;expect 20ms", 19, "expect needs a pattern"},
        {"send ab\\q", 7, "unknown escape"},
        {"ok; xy\\x4", 6, "two hex digits"},
        {"wait 1; expect a\\q", 16, "unknown escape"},
        {"send pc_rec:16", 12, "0 to 15"},
        {"send", 4, "send needs the bytes"},
        {"send x; expect 200ms ok<AVR_END*>", 23, "<AVR_END*> is no tag: the device's tags"},
        {"expect <REC:3>", 7, "<REC:3> is no tag"},
    };
    for (const auto& c : cases) {
        test::ExpectRefused([](const std::string& text) { ParseStepList(text); }, c.text,
                            c.position, c.says);
    }
}

TEST(StepListTest, AMatchedNumberNeedsAnEarlierExpectUnlessTheAnswerGivesOne) {
    // The second argument says whether a number is there from the start. With false, an expect has
    // to come before the first star.
    EXPECT_NO_THROW(CheckStepList("expect <AVR_REC:*>; send pc_ack:*", false));
    EXPECT_NO_THROW(CheckStepList("send pc_ack:*", true));
    try {
        CheckStepList("send x;; wait 5;  send pc_ack:*", false);
        ADD_FAILURE() << "accepted";
    } catch (const ENotation& error) {
        // 18 is where the refused step begins, at the "s" of its "send". The empty step between
        // the two semicolons is skipped but still counts towards the position.
        EXPECT_EQ(error.Position(), 18u);
    }
    // An answer's run fills the number in from the start.
    SequenceRun run(ParseStepList("send pc_ack:*"), std::uint8_t{5});
    // The clock's zero will do as the time here, since the only step is a send and waits for
    // nothing.
    run.Start({});
    std::string sent;
    EXPECT_EQ(run.Advance({}, [&](const SequenceStep&, const std::string& b) { sent += b; }),
              SequenceRun::State::Done);
    // The 5 given to the constructor takes the place of a match: 0xA0 + 5 = 0xA5. Without it the
    // constructor would refuse a star that has no expect before it.
    EXPECT_EQ(sent, "\xA5");
}

}  // namespace
}  // namespace vexto
