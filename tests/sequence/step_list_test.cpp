// Sequences written as text, and the answers' watch over the received text.
#include "sequence/step_list.h"

#include <gtest/gtest.h>

#include "sequence/answer_watch.h"
#include "sequence/notation_checks.h"

namespace vexto {
namespace {

using namespace std::chrono_literals;
using Kind = SequenceStep::Kind;

TEST(StepListTest, ReadsStepsWithTheirWordsTimesAndSeparators) {
    // A ";" and a line end both separate steps, while the escape \x3B in the last step yields a
    // semicolon byte without ending that step. Spaces around a step are dropped, and a time may be
    // written with "ms" or, as in "wait 250", as a bare number of milliseconds.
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
    EXPECT_EQ(steps[2].written, "expect 500ms <AVR_REC:*>");
    EXPECT_TRUE(steps[3].bytes.NeedsNumber());
    // The number goes into the low half of the byte: 0xA0 + 7 = 0xA7. In the next step the number
    // is written out, so the byte is ready without Fill: 0xC0 + 3 = 0xC3.
    EXPECT_EQ(steps[3].bytes.Fill(7), "\xA7");
    EXPECT_EQ(steps[4].bytes.bytes, "\xC3");  // a step without a word sends
    EXPECT_EQ(steps[5].time, kStepListExpectTimeout);
    EXPECT_EQ(steps[6].time, 10ms);
    EXPECT_EQ(steps[7].bytes.bytes, "a;b");
}

TEST(StepListTest, RefusesFaultsAndSaysWhereInTheWholeText) {
    // Positions count from the start of the whole text, not of the faulty step: in "send ok; wait
    // soon" the second step begins at 9 and its bad time at 14. Where something is missing at the
    // end, the position is just past the last character, such as 19 for the 19 characters of "send
    // ok;expect 20ms".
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
    // The flag says that a number is there from the start, as in an answer's steps. Without it, an
    // expect with "*" has to come before the send that uses its number.
    EXPECT_NO_THROW(CheckStepList("expect <AVR_REC:*>; send pc_ack:*", false));
    EXPECT_NO_THROW(CheckStepList("send pc_ack:*", true));
    try {
        CheckStepList("send x;; wait 5;  send pc_ack:*", false);
        ADD_FAILURE() << "accepted";
    } catch (const ENotation& error) {
        // 18 is where the word of the faulty step begins, counted over the empty step between the
        // two semicolons and the double space.
        EXPECT_EQ(error.Position(), 18u);
    }
    // An answer's run fills the number in from the start.
    SequenceRun run(ParseStepList("send pc_ack:*"), std::uint8_t{5});
    // No step here waits for time or text, so the zero time serves both calls and a single Advance
    // runs through to Done.
    run.Start({});
    std::string sent;
    EXPECT_EQ(run.Advance({}, [&](const SequenceStep&, const std::string& b) { sent += b; }),
              SequenceRun::State::Done);
    EXPECT_EQ(sent, "\xA5");
}

// Reduces firings to pairs that compare and print easily; -1 marks a firing without a number,
// which keeps it apart from a matched 0.
std::vector<std::pair<std::size_t, int>> fired(const std::vector<AnswerFiring>& firings) {
    std::vector<std::pair<std::size_t, int>> out;
    for (const AnswerFiring& f : firings) {
        out.push_back({f.rule, f.number ? *f.number : -1});
    }
    return out;
}

TEST(AnswerWatchTest, FiresOncePerMatchInArrivalOrderHoweverTheTextIsSplit) {
    const std::string text = "x<AVR_REC:1>ab<END2><AVR_REC:12>..<END0>";
    const std::vector<std::pair<std::size_t, int>> expected = {{0, 1}, {1, 2}, {0, 12}, {1, 0}};
    // Pieces of 1, 3 and 7 characters cut tags apart, so the watch has to carry an unfinished tag
    // over to the next call and still not fire a finished one again. Each size gets its own watch,
    // so that no text is left over from the pass before.
    for (std::size_t piece : {text.size(), std::size_t{1}, std::size_t{3}, std::size_t{7}}) {
        SCOPED_TRACE(piece);
        AnswerWatch watch;
        watch.SetRules({TextPattern::Literal("<AVR_REC:*>"), TextPattern::Literal("<END*>")},
                       {true, true});
        std::vector<AnswerFiring> all;
        for (std::size_t at = 0; at < text.size(); at += piece) {
            for (const AnswerFiring& f : watch.Received(text.substr(at, piece), {})) {
                all.push_back(f);
            }
        }
        EXPECT_EQ(fired(all), expected);
    }
}

TEST(AnswerWatchTest, ARuleOrTheSwitchOffFiresNothing) {
    AnswerWatch watch;
    watch.SetRules({TextPattern::Literal("<END*>"), TextPattern::Literal("ok")}, {false, true});
    // With rule 0 off, "ok" is still reported as rule 1, its place in the full list. Its pattern
    // has no "*", hence the -1.
    EXPECT_EQ(fired(watch.Received("<END1>ok", {})),
              (std::vector<std::pair<std::size_t, int>>{{1, -1}}));
    watch.SetEnabled(false);
    EXPECT_TRUE(watch.Received("<END1>ok", {}).empty());
    watch.SetEnabled(true);
    // Text that came while the switch was off is not answered later.
    EXPECT_EQ(watch.Received("o", {}).size(), 0u);
    EXPECT_EQ(watch.Received("k", {}).size(), 1u);
}

TEST(AnswerWatchTest, TheGuardTurnsAnswersOffBeyondTheLimitInOneSecond) {
    AnswerWatch watch(3);
    watch.SetRules({TextPattern::Literal("!")}, {true});
    // Times are passed in by hand, so the one-second span is tested without waiting.
    const auto t0 = AnswerWatch::Clock::time_point{} + 1h;
    EXPECT_EQ(watch.Received("!!", t0).size(), 2u);
    EXPECT_EQ(watch.Received("!", t0 + 500ms).size(), 1u);
    // A second after the first two, they no longer count.
    EXPECT_EQ(watch.Received("!!", t0 + 1000ms).size(), 2u);
    // The firing at 500 ms and the two new ones make three, which reaches the limit without going
    // beyond it.
    EXPECT_FALSE(watch.Tripped());
    // Three have fired within the last second: one more would be beyond the limit.
    EXPECT_EQ(watch.Received("!!", t0 + 1100ms).size(), 0u);
    EXPECT_TRUE(watch.Tripped());
    EXPECT_FALSE(watch.Enabled());
    // By now no firing lies within the last second, yet a tripped guard stays off until
    // SetEnabled(true), which also clears Tripped.
    EXPECT_TRUE(watch.Received("!!!", t0 + 5s).empty());
    watch.SetEnabled(true);
    EXPECT_FALSE(watch.Tripped());
    EXPECT_EQ(watch.Received("!", t0 + 5s).size(), 1u);
}

}  // namespace
}  // namespace vexto
