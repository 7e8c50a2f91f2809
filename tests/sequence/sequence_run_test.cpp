// The step engine on a driven clock: what it sends, when, and what it waits for.
#include "sequence/sequence_run.h"

#include <gtest/gtest.h>

#include "signal/signal_codes.h"

namespace vexto {
namespace {

using namespace std::chrono_literals;
using Clock = SequenceRun::Clock;
using State = SequenceRun::State;

// A run with a driven clock that records what it sent.
struct Driven {
    explicit Driven(std::vector<SequenceStep> steps) : run(std::move(steps)) { run.Start(now); }

    State advance() {
        return run.Advance(
            now, [this](const SequenceStep&, const std::string& bytes) { sent.push_back(bytes); });
    }

    Clock::time_point now = Clock::time_point{} + 1h;
    SequenceRun run;
    std::vector<std::string> sent;
};

TEST(SequenceRunTest, SendsThenWaitsForTheAnswersTagAndEndsWhenItCame) {
    std::vector<SequenceStep> steps;
    steps.push_back(SequenceStep::Send("pc_rec:3"));
    steps.push_back(SequenceStep::Expect(TextPattern::Literal("<AVR_REC:3>"), 2s));
    steps.push_back(SequenceStep::Send("done"));
    Driven d(std::move(steps));

    EXPECT_EQ(d.advance(), State::Running);
    EXPECT_EQ(d.sent, std::vector<std::string>{"\xC3"});
    EXPECT_EQ(d.run.StepIndex(), 1u);
    EXPECT_EQ(d.run.Deadline(), d.now + 2s);

    // The answer arrives in two pieces, split inside the tag.
    const std::string decoded = DecodeSignalText("x\x43y");
    d.run.Received(decoded.substr(0, 5));
    d.now += 1s;
    EXPECT_EQ(d.advance(), State::Running);
    EXPECT_EQ(d.sent.size(), 1u);
    d.run.Received(decoded.substr(5));
    EXPECT_EQ(d.advance(), State::Done);
    EXPECT_EQ(d.sent, (std::vector<std::string>{"\xC3", "done"}));
    EXPECT_EQ(d.run.UnmatchedText(), "y") << "what follows the match stays for the next wait";
    EXPECT_FALSE(d.run.Deadline());
}

TEST(SequenceRunTest, AWaitForAPatternTimesOutAtItsOwnTimeoutFromWhenItStarted) {
    std::vector<SequenceStep> steps;
    steps.push_back(SequenceStep::Wait(500ms));
    steps.push_back(SequenceStep::Expect(TextPattern::Literal("OK"), 1s));
    Driven d(std::move(steps));
    EXPECT_EQ(d.advance(), State::Running);
    EXPECT_EQ(d.run.StepIndex(), 0u);
    EXPECT_EQ(d.run.Deadline(), d.now + 500ms);
    d.now += 500ms;
    EXPECT_EQ(d.advance(), State::Running);
    EXPECT_EQ(d.run.StepIndex(), 1u);
    d.run.Received("O");
    d.now += 999ms;
    EXPECT_EQ(d.advance(), State::Running);
    d.run.Received("-K");
    d.now += 1ms;
    EXPECT_EQ(d.advance(), State::TimedOut);
    EXPECT_EQ(d.run.StepIndex(), 1u);
    EXPECT_EQ(d.run.UnmatchedText(), "O-K");
    // A late answer changes nothing once the run has timed out.
    d.run.Received("OK");
    EXPECT_EQ(d.advance(), State::TimedOut);
}

TEST(SequenceRunTest, AnAnswerThatCameBeforeItsWaitIsFoundAndMatchedOnlyOnce) {
    std::vector<SequenceStep> steps;
    steps.push_back(SequenceStep::Wait(100ms));
    steps.push_back(SequenceStep::Expect(TextPattern::Literal("<END*>"), 1s));
    steps.push_back(SequenceStep::Expect(TextPattern::Literal("<END*>"), 1s));
    Driven d(std::move(steps));
    d.advance();
    d.run.Received(DecodeSignalByte(0xF2));
    d.now += 100ms;
    EXPECT_EQ(d.advance(), State::Running);
    EXPECT_EQ(d.run.StepIndex(), 2u);
    EXPECT_EQ(d.run.MatchedNumber(), 2);
    d.now += 1s;
    EXPECT_EQ(d.advance(), State::TimedOut);
}

TEST(SequenceRunTest, AnswersWithTheNumberItMatched) {
    std::vector<SequenceStep> steps;
    steps.push_back(SequenceStep::Expect(TextPattern::Literal("<AVR_REC:*>"), 1s));
    steps.push_back(SequenceStep::Send("<pc_ack:*>"));
    steps.push_back(SequenceStep::Expect(TextPattern::Literal("<AVR_REC:*>"), 1s));
    steps.push_back(SequenceStep::Send("pc_ack:*"));
    Driven d(std::move(steps));
    d.run.Received(DecodeSignalText("\x4B\x40"));
    EXPECT_EQ(d.advance(), State::Done);
    EXPECT_EQ(d.sent, (std::vector<std::string>{"\xAB", "\xA0"}));
}

TEST(SequenceRunTest, RefusesAStarWithoutAnEarlierWaitAndAMatchWithoutANumber) {
    std::vector<SequenceStep> early;
    early.push_back(SequenceStep::Send("x"));
    early.push_back(SequenceStep::Send("<pc_ack:*>"));
    try {
        SequenceRun run(std::move(early));
        ADD_FAILURE();
    } catch (const ESequence& error) {
        EXPECT_EQ(error.Step(), 1u);
    }
    std::vector<SequenceStep> noNumber;
    noNumber.push_back(SequenceStep::Expect(TextPattern::Literal("OK"), 1s));
    noNumber.push_back(SequenceStep::Send("<pc_ack:*>"));
    Driven d(std::move(noNumber));
    d.run.Received("OK");
    EXPECT_THROW(d.advance(), ESequence);
    EXPECT_TRUE(d.sent.empty());
}

TEST(SequenceRunTest, ASenderThatFailsLeavesTheStepToRunAgain) {
    std::vector<SequenceStep> steps;
    steps.push_back(SequenceStep::Send("a"));
    SequenceRun run(std::move(steps));
    run.Start(Clock::now());
    EXPECT_THROW(run.Advance(Clock::now(),
                             [](const SequenceStep&, const std::string&) {
                                 throw std::runtime_error("write failed");
                             }),
                 std::runtime_error);
    EXPECT_EQ(run.StepIndex(), 0u);
    EXPECT_EQ(run.Current(), State::Running);
}

TEST(SequenceRunTest, KeepsOnlyTheLatestTextYetFindsAMatchAcrossTheTrim) {
    std::vector<SequenceStep> steps;
    steps.push_back(SequenceStep::Expect(TextPattern::Literal("MARK"), 1s));
    Driven d(std::move(steps));
    for (int i = 0; i < 100; ++i) {
        d.run.Received(std::string(1000, 'x'));
        EXPECT_EQ(d.advance(), State::Running);
        EXPECT_LE(d.run.UnmatchedText().size(), 2 * SequenceRun::kKeptText);
    }
    d.run.Received("MA");
    EXPECT_EQ(d.advance(), State::Running);
    d.run.Received(std::string(2 * SequenceRun::kKeptText - 3, 'y').insert(0, "RK"));
    EXPECT_EQ(d.advance(), State::Done);
}

}  // namespace
}  // namespace vexto
