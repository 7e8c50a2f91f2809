/*
 * Checks how TextPattern searches in its two forms, literal text with device tags and regular
 * expressions, and which patterns each form refuses. Most tests are tables: a row builds a pattern
 * and compares what FindIn returns with hand-counted byte offsets, or compares the ENotation it
 * gets with an expected message. FindFalseTag is held against Literal, which has to throw on the
 * very rows where a false tag is reported. The last test drives a pattern through SequenceRun,
 * whose text arrives in pieces and is cut at the front.
 */
#include "sequence/text_pattern.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sequence/sequence_run.h"

namespace vexto {
namespace {

using namespace std::string_literals;

TEST(TextPatternTest, FindsLiteralTextAndTagsWithAnyNumber) {
    const struct {
        std::string pattern;
        std::string text;
        // Empty when no match is expected; length and number are then not looked at.
        std::optional<std::size_t> start;
        // Counted in bytes of the text, not of the pattern: OK\r\n is written with six characters
        // but matches four bytes, since the escapes are read first.
        std::size_t length;
        // Only a star hands on a number: <AVR_REC:*> on <AVR_REC:13> gives 13, while the fixed
        // <AVR_REC:3> gives none.
        std::optional<int> number;
    } cases[] = {
        {"OK", "xxOKyy", 2, 2, std::nullopt},
        {"OK\\r\\n", "OK\rOK\r\n", 3, 4, std::nullopt},
        {"<AVR_REC:3>", "<AVR_REC:13><AVR_REC:3>", 12, 11, std::nullopt},
        {"<AVR_REC:*>", "ab<AVR_REC:13>", 2, 12, 13},
        {"<AVR_REC:*>", "<AVR_REC:x><AVR_REC:7>", 11, 11, 7},
        {"<END*>", "<END1><END15>", 0, 6, 1},
        {"<AVR_ACK*> done", "<AVR_ACK12> done", 0, 16, 12},
        {"<AVR_ACK*>", "<AVR_ACK>", std::nullopt, 0, std::nullopt},
        // A star outside a tag is text.
        {"a*>", "xa*>", 1, 3, std::nullopt},
        {"pc_rec:*>", "pc_rec:*>", 0, 9, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " in " + c.text);
        const auto match = TextPattern::Literal(c.pattern).FindIn(c.text);
        // Has to be an ASSERT: a match in a row that expects none would otherwise read the empty
        // c.start below.
        ASSERT_EQ(match.has_value(), c.start.has_value());
        if (match) {
            EXPECT_EQ(match->start, *c.start);
            EXPECT_EQ(match->end - match->start, c.length);
            EXPECT_EQ(match->number.has_value(), c.number.has_value());
            if (c.number) {
                EXPECT_EQ(*match->number, *c.number);
            }
        }
    }
}

TEST(TextPatternTest, RegularExpressionsHandOnTheirFirstGroupAsNumber) {
    // The outer parentheses belong to the raw string, so the first group is (\d+), the digits
    // after "v".
    const auto ready = TextPattern::Regex(R"(READY v(\d+))");
    const auto found = ready.FindIn("boot\r\nREADY v7\r\n");
    ASSERT_TRUE(found);
    // "boot" and its line end take bytes 0 to 5.
    EXPECT_EQ(found->start, 6u);
    EXPECT_EQ(found->number, 7);
    // The text does match, but 99 is not handed on as a number.
    EXPECT_FALSE(TextPattern::Regex(R"(v(\d+))").FindIn("v99")->number);
    // \d+ has no upper bound, so there is no longest match to tell.
    EXPECT_FALSE(ready.LongestMatch());
    EXPECT_THROW(TextPattern::Regex("(unclosed"), ENotation);
    EXPECT_THROW(TextPattern::Literal(""), ENotation);
    try {
        // Caught by hand because EXPECT_THROW would not let the position be read: it is that of
        // the backslash, after "a" and "b".
        TextPattern::Literal(R"(ab\z)");
        ADD_FAILURE();
    } catch (const ENotation& error) {
        EXPECT_EQ(error.Position(), 2u);
    }
}

// A long text where a backtracking engine recurses once per character and overflows its stack.
TEST(TextPatternRegexTest, SearchesAMegabyteWithoutAMatchAndWithOne) {
    const std::string xs(1'000'000, 'x');
    // Trying every start anew would cost about 5 * 10^11 steps here, as each start runs through
    // all the x's that follow.
    EXPECT_FALSE(TextPattern::Regex("x*y").FindIn(xs));
    EXPECT_FALSE(TextPattern::Regex(".*OK").FindIn(xs));
    const auto found = TextPattern::Regex("x*y").FindIn(xs + "y");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->start, 0u);
    // The end lies one past the last matched byte, here the "y" at 1,000,000.
    EXPECT_EQ(found->end, xs.size() + 1);
}

TEST(TextPatternRegexTest, CaretAndDollarMarkLinesNotWhereTheSearchBegins) {
    const struct {
        const char* pattern;
        std::string text;
        // The search begins here, but the expected start still counts from the beginning of the
        // text.
        std::size_t from;
        std::optional<std::size_t> start;
    } cases[] = {
        {"^READY", "boot\r\nREADY", 0, 6},
        {"^OK", "xOK\nOK", 1, 4},  // the search begins at "O", which starts no line
        {"^b", "ab", 1, std::nullopt},
        {"^a", "ab", 0, 0},  // the text's start is a line's start
        {"OK\\r$", "OK\r\nNO", 0, 0},
        {"NO$", "NO\nyes", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " from " + std::to_string(c.from));
        // The whole text goes in with an offset, so the byte before the offset can decide on "^".
        // Handing over only the rest would make "^b" match in "ab" from 1.
        const auto match = TextPattern::Regex(c.pattern).FindIn(c.text, c.from);
        ASSERT_EQ(match.has_value(), c.start.has_value());
        if (match) {
            EXPECT_EQ(match->start, *c.start);
        }
    }
}

TEST(TextPatternRegexTest, TakesTheCommonEcmaScriptFormsOverBytes) {
    const struct {
        const char* pattern;
        // The \xC3 row joins two literals because a hex escape takes in every hex digit after it,
        // and "c" is one.
        std::string text;
        std::optional<std::string> matched;
    } cases[] = {
        {R"(v\d+\.\d+)", "fw v12.3 ok", "v12.3"},
        {"[0-9]{2}", "a1b23", "23"},
        {"(?:ab|cd)+", "xxcdab!", "cdab"},
        {"<.*?>", "<AVR_ACK1><END2>", "<AVR_ACK1>"},
        {R"(\bgo\b)", "ago go", "go"},
        {R"(\s+)", "a \t b", " \t "},
        {R"(\x41\x42)", "zAB", "AB"},
        {"a.c", "a\nc abc", "abc"},               // "." is no line end
        {"a.c", "a\xC3"s + "c", "a\xC3"s + "c"},  // one byte is one character
        {"[\xE0-\xFF]+", "ab\xF1\xF2"s, "\xF1\xF2"s},
        {"A|B", "cde", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto match = TextPattern::Regex(c.pattern).FindIn(c.text);
        ASSERT_EQ(match.has_value(), c.matched.has_value());
        if (match) {
            EXPECT_EQ(c.text.substr(match->start, match->end - match->start), *c.matched);
        }
    }
}

TEST(TextPatternRegexTest, RefusesWhatItCannotMatchWithAClearMessage) {
    const struct {
        std::string pattern;
        // Only the beginning of the message; whatever follows it is not compared.
        const char* message;
    } cases[] = {
        {"(unclosed", "not a regular expression: missing ): (unclosed"},
        {R"((a)\1)", "not a regular expression: invalid escape sequence: \\1"},
        {"a{1001}", "not a regular expression: invalid repetition size: {1001}"},
        {"(?=a)b", "not a regular expression: invalid perl operator: (?="},
        {[] {
             std::string many;
             for (int i = 0; i < 1000; ++i) {
                 // Each repetition is within the limit that a{1001} breaks; it is the thousand
                 // together, a million "a", that are refused.
                 many += "a{1000}";
             }
             return many;
         }(),
         "the regular expression is too large"},
    };
    for (const auto& c : cases) {
        // Cut short because the generated pattern is 7000 characters long.
        SCOPED_TRACE(c.pattern.substr(0, 40));
        try {
            TextPattern::Regex(c.pattern);
            ADD_FAILURE() << "taken";
        } catch (const ENotation& error) {
            EXPECT_EQ(error.Message().substr(0, std::string(c.message).size()), c.message);
        }
    }
    // Deep nesting is no limit of the engine's: taken, and searched without a crash.
    const auto deep =
        TextPattern::Regex(std::string(100'000, '(') + "x" + std::string(100'000, ')'));
    EXPECT_EQ(deep.FindIn("abxc")->start, 2u);
}

TEST(FalseTagTest, SomethingWrittenAsATagMustBeOneOfTheDevices) {
    // The three escaped bytes are the UTF-8 form of the ellipsis.
    const std::string kinds =
        "the device's tags are <AVR_EACK\xE2\x80\xA6> <AVR_ACK\xE2\x80\xA6> "
        "<AVR_EPAR\xE2\x80\xA6> <AVR_REC:\xE2\x80\xA6> <AVR_SEND\xE2\x80\xA6> <END\xE2\x80\xA6>";
    const struct {
        const char* pattern;
        // Offset of the tag's "<" in the pattern, 11 for <ACK*> after the eleven characters of
        // <AVR_REC:1>; empty where Literal has to take the pattern.
        std::optional<std::size_t> at;
        const char* tag;
    } cases[] = {
        {"<AVR_END*>", 0, "<AVR_END*>"},
        {"ok <AVR_REC3>", 3, "<AVR_REC3>"},  // REC is written with a colon
        {"<AVR_ACK:3>", 0, "<AVR_ACK:3>"},
        {"<END16>", 0, "<END16>"},
        {"<END03>", 0, "<END03>"},
        {"<OK>", 0, "<OK>"},
        {"<AVR_REC:1><ACK*>", 11, "<ACK*>"},
        {"<AVR_REC:*>", std::nullopt, ""},
        {"<AVR_EACK15> <AVR_EPAR0> <END*>", std::nullopt, ""},
        {R"(<AVR_SEND\x31>)", std::nullopt, ""},  // escapes are read first
        {"<AVR_REC:", std::nullopt, ""},          // the start of any REC tag
        {"3> and a < b", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const auto fault = FindFalseTag(c.pattern);
        ASSERT_EQ(fault.has_value(), c.at.has_value());
        if (fault) {
            EXPECT_EQ(fault->Position(), *c.at);
            EXPECT_EQ(fault->Message(), std::string(c.tag) + " is no tag: " + kinds);
        }
        if (c.at) {
            EXPECT_THROW(TextPattern::Literal(c.pattern), ENotation);
        } else {
            EXPECT_NO_THROW(TextPattern::Literal(c.pattern));
        }
    }
    // A regular expression says what it means by its own syntax.
    EXPECT_NO_THROW(TextPattern::Regex("<AVR_REC:[0-3]>"));
}

// The run keeps only the latest text; where it cut, no line starts.
TEST(TextPatternRegexTest, ARunsCutTextIsNoLineStart) {
    std::vector<SequenceStep> steps;
    steps.push_back(
        SequenceStep::Expect(TextPattern::Regex("^a+b"), std::chrono::seconds(1), "expect ^a+b"));
    SequenceRun run(std::move(steps));
    // The same time goes into every Advance, so the second given to Expect cannot run out.
    const auto now = SequenceRun::Clock::time_point{};
    run.Start(now);
    const auto send = [](const SequenceStep&, const std::string&) {};
    // The text's only line starts with "z", so no "a" in it stands at a line's start, even once
    // the "z" has been cut away.
    run.Received("z" + std::string(3 * SequenceRun::kKeptText, 'a'));
    EXPECT_EQ(run.Advance(now, send), SequenceRun::State::Running);
    // Now a+b is there but still inside that line; taking the cut for a line's start would end the
    // run here.
    run.Received("ab");
    EXPECT_EQ(run.Advance(now, send), SequenceRun::State::Running);
    // The line feed begins a real line, and "aab" on it matches.
    run.Received("\naab");
    EXPECT_EQ(run.Advance(now, send), SequenceRun::State::Done);
}

}  // namespace
}  // namespace vexto
