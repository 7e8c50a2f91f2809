// The answers' watch over the received text, and its loop guard.
#include "sequence/answer_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vexto {
namespace {

using namespace std::chrono_literals;

// Flattens firings to (rule index, number) pairs so that a test can compare a whole result with
// one list. A match that carries no number shows as -1, which keeps it apart from a matched 0.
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
    // The text goes in whole, then in pieces of 1, 3 and 7 characters, which cut tags apart. The
    // watch has to keep an unfinished tag from one call to the next, and a new watch for each size
    // keeps one pass's leftovers out of the next.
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
    // The second list switches the patterns on by position: rule 0 is off and rule 1 on. The
    // firing still reports index 1, so a rule that is off keeps its place in the numbering.
    watch.SetRules({TextPattern::Literal("<END*>"), TextPattern::Literal("ok")}, {false, true});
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
    const auto t0 = AnswerWatch::Clock::time_point{} + 1h;
    EXPECT_EQ(watch.Received("!!", t0).size(), 2u);
    EXPECT_EQ(watch.Received("!", t0 + 500ms).size(), 1u);
    // A second after the first two, they no longer count.
    EXPECT_EQ(watch.Received("!!", t0 + 1000ms).size(), 2u);
    EXPECT_FALSE(watch.Tripped());
    // Three have fired within the last second: one more would be beyond the limit.
    EXPECT_EQ(watch.Received("!!", t0 + 1100ms).size(), 0u);
    // Tripping switches the watch itself off, so even text that comes seconds later fires nothing.
    // SetEnabled(true) clears the trip along with the switch.
    EXPECT_TRUE(watch.Tripped());
    EXPECT_FALSE(watch.Enabled());
    EXPECT_TRUE(watch.Received("!!!", t0 + 5s).empty());
    watch.SetEnabled(true);
    EXPECT_FALSE(watch.Tripped());
    // One firing, not four: the "!!!" that came while the watch was off is not made up for.
    EXPECT_EQ(watch.Received("!", t0 + 5s).size(), 1u);
}

}  // namespace
}  // namespace vexto
