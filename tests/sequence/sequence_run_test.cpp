// The step engine on a driven clock: what it sends, when, and what it waits for.
#include "sequence/sequence_run.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "signal/signal_codes.h"

namespace vexto {
namespace {

using namespace std::chrono_literals;
using Clock = SequenceRun::Clock;
using State = SequenceRun::State;

// A run with a driven clock that records what it sent.
struct Driven {
    // Start runs in the constructor's body, when the members already have their initial values, so
    // the first step's time counts from `now`.
    explicit Driven(std::vector<SequenceStep> steps) : run(std::move(steps)) { run.Start(now); }

    // The sender takes no end callback, so a send counts as finished once the sender returns. One
    // call can therefore go through several steps, until one has to wait or the run ends.
    State advance() {
        return run.Advance(
            now, [this](const SequenceStep&, const std::string& bytes) { sent.push_back(bytes); });
    }

    // Time moves only when a test adds to this, which lets deadlines be checked to the millisecond
    // without sleeping.
    Clock::time_point now = Clock::time_point{} + 1h;
    SequenceRun run;
    std::vector<std::string> sent;
};

TEST(SequenceRunTest, SendsThenWaitsForTheAnswersTagAndEndsWhenItCame) {
    std::vector<SequenceStep> steps;
    steps.push_back(SequenceStep::Send("pc_rec:3", "send pc_rec:3"));
    steps.push_back(
        SequenceStep::Expect(TextPattern::Literal("<AVR_REC:3>"), 2s, "expect <AVR_REC:3>"));
    steps.push_back(SequenceStep::Send("done", "send done"));
    Driven d(std::move(steps));

    EXPECT_EQ(d.advance(), State::Running);
    EXPECT_EQ(d.sent, std::vector<std::string>{"\xC3"});
    EXPECT_EQ(d.run.StepIndex(), 1u);
    // The send and the start of the expect happened in the same Advance, so the two seconds count
    // from the unchanged `now`.
    EXPECT_EQ(d.run.Deadline(), d.now + 2s);

    // The answer arrives in two pieces, split inside the tag.
    const std::string decoded = DecodeSignalText("x\x43y");
    // The first piece is "x<AVR" and the second "_REC:3>y", so neither holds the whole tag and the
    // run must join them.
    d.run.Received(decoded.substr(0, 5));
    d.now += 1s;
    EXPECT_EQ(d.advance(), State::Running);
    EXPECT_EQ(d.sent.size(), 1u);
    d.run.Received(decoded.substr(5));
    // This one call matches the tag, moves on, sends "done" and finds no step left.
    EXPECT_EQ(d.advance(), State::Done);
    EXPECT_EQ(d.sent, (std::vector<std::string>{"\xC3", "done"}));
    EXPECT_EQ(d.run.UnmatchedText(), "y") << "what follows the match stays for the next wait";
    EXPECT_FALSE(d.run.Deadline());
}

TEST(SequenceRunTest, AWaitForAPatternTimesOutAtItsOwnTimeoutFromWhenItStarted) {
    std::vector<SequenceStep> steps;
    steps.push_back(SequenceStep::Wait(500ms, "wait 500"));
    steps.push_back(SequenceStep::Expect(TextPattern::Literal("OK"), 1s, "expect OK"));
    Driven d(std::move(steps));
    EXPECT_EQ(d.advance(), State::Running);
    EXPECT_EQ(d.run.StepIndex(), 0u);
    EXPECT_EQ(d.run.Deadline(), d.now + 500ms);
    d.now += 500ms;
    EXPECT_EQ(d.advance(), State::Running);
    // The expect starts at the moment the wait runs out, so its one second ends 1500 ms after the
    // start of the run, not 1000 ms.
    EXPECT_EQ(d.run.StepIndex(), 1u);
    d.run.Received("O");
    d.now += 999ms;
    EXPECT_EQ(d.advance(), State::Running);
    d.run.Received("-K");
    // This brings the expect to exactly 1 s. The deadline itself already counts as too late, and
    // "O-K" does not match because the pattern's characters must stand next to each other.
    d.now += 1ms;
    EXPECT_EQ(d.advance(), State::TimedOut);
    // The index stays on the step that timed out, which tells a caller where the run stopped.
    EXPECT_EQ(d.run.StepIndex(), 1u);
    EXPECT_EQ(d.run.UnmatchedText(), "O-K");
    // A late answer changes nothing once the run has timed out.
    d.run.Received("OK");
    EXPECT_EQ(d.advance(), State::TimedOut);
}

TEST(SequenceRunTest, AnAnswerThatCameBeforeItsWaitIsFoundAndMatchedOnlyOnce) {
    std::vector<SequenceStep> steps;
    steps.push_back(SequenceStep::Wait(100ms, "wait 100"));
    steps.push_back(SequenceStep::Expect(TextPattern::Literal("<END*>"), 1s, "expect <END*>"));
    steps.push_back(SequenceStep::Expect(TextPattern::Literal("<END*>"), 1s, "expect <END*>"));
    Driven d(std::move(steps));
    d.advance();
    // The tag comes while the run is still in its first wait. Received keeps the text whatever the
    // current step is, so the later expect can find it.
    d.run.Received(DecodeSignalByte(0xF2));
    d.now += 100ms;
    EXPECT_EQ(d.advance(), State::Running);
    // When the wait ends, the first expect matches the kept tag at once and the run goes on to the
    // second within the same call. The match used up the text, so the second expect finds nothing
    // and times out a second later.
    EXPECT_EQ(d.run.StepIndex(), 2u);
    EXPECT_EQ(d.run.MatchedNumber(), 2);
    d.now += 1s;
    EXPECT_EQ(d.advance(), State::TimedOut);
}

TEST(SequenceRunTest, AnswersWithTheNumberItMatched) {
    std::vector<SequenceStep> steps;
    steps.push_back(
        SequenceStep::Expect(TextPattern::Literal("<AVR_REC:*>"), 1s, "expect <AVR_REC:*>"));
    steps.push_back(SequenceStep::Send("<pc_ack:*>", "send <pc_ack:*>"));
    steps.push_back(
        SequenceStep::Expect(TextPattern::Literal("<AVR_REC:*>"), 1s, "expect <AVR_REC:*>"));
    steps.push_back(SequenceStep::Send("pc_ack:*", "send pc_ack:*"));
    Driven d(std::move(steps));
    // Two tags arrive together, with the numbers 11 and 0, before the first Advance.
    d.run.Received(DecodeSignalText("\x4B\x40"));
    EXPECT_EQ(d.advance(), State::Done);
    // Each star takes the number of the latest match before it: 0xA0 + 11 = 0xAB, then 0xA0 + 0 =
    // 0xA0. The first expect must leave the second tag in the text, or the run would stop at the
    // third step.
    EXPECT_EQ(d.sent, (std::vector<std::string>{"\xAB", "\xA0"}));
}

TEST(SequenceRunTest, RefusesAStarWithoutAnEarlierWaitAndAMatchWithoutANumber) {
    std::vector<SequenceStep> early;
    early.push_back(SequenceStep::Send("x", "send x"));
    early.push_back(SequenceStep::Send("<pc_ack:*>", "send <pc_ack:*>"));
    try {
        // The constructor itself refuses the steps, before anything is sent. Step 1, counted from
        // 0, has a star and only a send before it.
        SequenceRun run(std::move(early));
        ADD_FAILURE();
    } catch (const ESequence& error) {
        EXPECT_EQ(error.Step(), 1u);
    }
    std::vector<SequenceStep> noNumber;
    // "OK" has no star and so yields no number. The constructor accepts these steps, since an
    // expect does come before the send; the lack shows only when the send is due.
    noNumber.push_back(SequenceStep::Expect(TextPattern::Literal("OK"), 1s, "expect OK"));
    noNumber.push_back(SequenceStep::Send("<pc_ack:*>", "send <pc_ack:*>"));
    Driven d(std::move(noNumber));
    d.run.Received("OK");
    EXPECT_THROW(d.advance(), ESequence);
    // The number is filled in before the sender is called, so nothing goes out when that fails.
    EXPECT_TRUE(d.sent.empty());
}

TEST(SequenceRunTest, ASenderThatFailsLeavesTheStepToRunAgain) {
    std::vector<SequenceStep> steps;
    steps.push_back(SequenceStep::Send("a", "send a"));
    SequenceRun run(std::move(steps));
    run.Start(Clock::now());
    // The sender's exception passes through Advance unchanged. The step index moves only after a
    // send that worked, so the next Advance would try the same step again.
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
    steps.push_back(SequenceStep::Expect(TextPattern::Literal("MARK"), 1s, "expect MARK"));
    Driven d(std::move(steps));
    // This feeds in 100,000 characters that never match. The text kept after each Advance must
    // stay within twice kKeptText, or a long wait would let it grow with the input.
    for (int i = 0; i < 100; ++i) {
        d.run.Received(std::string(1000, 'x'));
        EXPECT_EQ(d.advance(), State::Running);
        EXPECT_LE(d.run.UnmatchedText().size(), 2 * SequenceRun::kKeptText);
    }
    d.run.Received("MA");
    EXPECT_EQ(d.advance(), State::Running);
    // The piece is "RK" and then filler, 2 * kKeptText - 1 characters in all. With the "MA" before
    // it that is one more than the bound, so trimming down to the latest text before searching
    // would lose the mark.
    d.run.Received(std::string(2 * SequenceRun::kKeptText - 3, 'y').insert(0, "RK"));
    EXPECT_EQ(d.advance(), State::Done);
}

// A run whose sends go to a queue; the test says when each has left the line, and how.
struct Queued {
    // Like Driven, but a send stays open until the test ends it, so the time on the line can be
    // played through. The callbacks in underWay are kept in the order of the sends.
    explicit Queued(std::vector<SequenceStep> steps) : run(std::move(steps)) { run.Start(now); }

    State advance() {
        // With a third parameter the sender's return no longer finishes the step. The run stays on
        // it until `ended` is called with the result and the time.
        return run.Advance(now, [this](const SequenceStep&, const std::string& bytes,
                                       SequenceRun::SendEnded ended) {
            sent.push_back(bytes);
            underWay.push_back(std::move(ended));
        });
    }
    // The oldest send under way ends now; the run is advanced as its caller would.
    State end(SendResult::End how = SendResult::End::Sent, std::string error = {}) {
        SendResult result;
        result.end = how;
        result.error = std::move(error);
        // There must be a send under way, as front() on an empty deque is undefined. The callback
        // only reports the end; the advance that follows starts the next step and may queue
        // another send.
        underWay.front()(result, now);
        underWay.pop_front();
        return advance();
    }

    Clock::time_point now = Clock::time_point{} + 1h;
    SequenceRun run;
    std::vector<std::string> sent;
    std::deque<SequenceRun::SendEnded> underWay;
};

TEST(SequenceRunTest, TheStepAfterAQueuedSendStartsWhenItsBytesHaveLeftTheLine) {
    std::vector<SequenceStep> steps;
    steps.push_back(SequenceStep::Send("A", "send A"));
    steps.push_back(SequenceStep::Wait(500ms, "wait 500"));
    steps.push_back(SequenceStep::Send("pc_rec:3", "send pc_rec:3"));
    steps.push_back(
        SequenceStep::Expect(TextPattern::Literal("<AVR_REC:3>"), 2s, "expect <AVR_REC:3>"));
    Queued q(std::move(steps));

    EXPECT_EQ(q.advance(), State::Running);
    EXPECT_EQ(q.sent, std::vector<std::string>{"A"});
    EXPECT_FALSE(q.run.Deadline()) << "only the send's end moves the run on";
    // A long send before it holds the line: however late it gets, the wait has not begun.
    q.now += 10s;
    EXPECT_EQ(q.advance(), State::Running);
    EXPECT_EQ(q.run.StepIndex(), 0u);
    EXPECT_EQ(q.end(), State::Running);
    EXPECT_EQ(q.run.StepIndex(), 1u);
    // The wait's 500 ms count from the end of the send. Counted from when "A" was queued, they
    // would have run out during the ten seconds on the line.
    EXPECT_EQ(q.run.Deadline(), q.now + 500ms);
    q.now += 499ms;
    EXPECT_EQ(q.advance(), State::Running);
    EXPECT_EQ(q.sent.size(), 1u);
    q.now += 1ms;
    EXPECT_EQ(q.advance(), State::Running);
    EXPECT_EQ(q.sent, (std::vector<std::string>{"A", "\xC3"}));

    // The expect's time counts from when pc_rec:3 left, and an answer that came before that
    // is not missed.
    q.now += 5s;
    EXPECT_EQ(q.advance(), State::Running);
    const std::string answer = DecodeSignalText("\x43");
    // The first four characters, "<AVR", arrive while pc_rec:3 is still under way. They have to be
    // kept until the expect starts, when the rest of the tag completes them.
    q.run.Received(answer.substr(0, 4));
    EXPECT_EQ(q.end(), State::Running);
    EXPECT_EQ(q.run.StepIndex(), 3u);
    EXPECT_EQ(q.run.Deadline(), q.now + 2s);
    q.now += 1999ms;
    EXPECT_EQ(q.advance(), State::Running);
    q.run.Received(answer.substr(4));
    // The match comes 1 ms before the deadline, and as the expect is the last step the run is
    // done.
    EXPECT_EQ(q.advance(), State::Done);
}

TEST(SequenceRunTest, ASendThatDoesNotGoOutWholeEndsTheRunWithWhatBecameOfIt) {
    struct Case {
        SendResult::End end;
        const char* error;
        const char* failure;
    };
    // The failure text counts steps from 1, so StepIndex() 1 reads as "step 2", with the step's
    // written form in brackets. Only the Failed case carries an error text of its own.
    const Case cases[] = {
        {SendResult::End::Failed, "WriteFile function failed (win error code: 1460)",
         "step 2 (send B) failed: WriteFile function failed (win error code: 1460)"},
        {SendResult::End::Dropped, "",
         "step 2 (send B) was dropped: a send before it failed or "
         "was stopped"},
        {SendResult::End::Stopped, "", "step 2 (send B) was stopped"},
        {SendResult::End::Closed, "", "step 2 (send B) was cut short: the port was closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failure);
        std::vector<SequenceStep> steps;
        steps.push_back(SequenceStep::Send("A", "send A"));
        steps.push_back(SequenceStep::Send("B", "send B"));
        steps.push_back(SequenceStep::Send("C", "send C"));
        Queued q(std::move(steps));
        q.advance();
        // The end of "A" hands "B" to the sender, so the next call to end() is about "B".
        EXPECT_EQ(q.end(), State::Running);
        EXPECT_EQ(q.end(c.end, c.error), State::NotSent);
        EXPECT_EQ(q.run.StepIndex(), 1u);
        EXPECT_EQ(q.run.Failure(), c.failure);
        // "C" is not handed over, because a send that did not go out whole ends the run.
        EXPECT_EQ(q.sent, (std::vector<std::string>{"A", "B"}));
        EXPECT_FALSE(q.run.Deadline());
        // NotSent is final: another Advance neither repeats "B" nor goes on to "C".
        EXPECT_EQ(q.advance(), State::NotSent);
    }
}

}  // namespace
}  // namespace vexto
