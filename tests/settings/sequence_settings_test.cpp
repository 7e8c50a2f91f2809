// Sequences and answers in the settings file: round trips beside other lines, faulty entries
// kept as they were, and entries the window never writes skipped by name.
#include "settings/sequence_settings.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vexto {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// Runs two stores and loads on one file. The first adds three sequences and two answers beside
// hand-written lines, and the second shrinks both lists to one entry, so growth and removal are
// both checked against the same untouched text.
TEST(SequenceSettingsTest, RoundTripKeepsOtherLinesAndDropsEntriesNoLongerThere) {
    TempDir dir;
    const auto file = dir / "VextoCom.ini";
    // Holds neither list section, so the store has to add both after this text and a plain prefix
    // comparison covers every foreign line. The value x|y holds the list separator on purpose:
    // outside the lists it must stay as it is.
    const std::string other =
        "; mine\r\n[ComPort]\r\nPort=ttyS1\r\n[View]\r\nArrivalTimes=1\r\nOwn=x|y\r\n";
    WriteFileBytes(file, other);

    SequenceSettings settings;
    // The last number is the function key, with 0 for none; in the file it stands between name and
    // steps, as in Good|F2|send ok.
    settings.sequences = {{"Ping", "send ping\\r; expect 200ms pong", 1},
                          {"Ack", "send pc_ack:*", 0},
                          {"With | bar", "send a|b; wait 5", 12}};
    // An answer is stored as flag, sequence name, pattern, the reverse of the order here. With the
    // pattern last, a|b can hold the separator and still read back whole.
    settings.answers = {{"<AVR_REC:*>", "Ack", true}, {"a|b", "Ping", false}};
    settings.answersOn = true;
    settings.answerLimit = 7;
    StoreSequenceSettings(file, settings);

    const std::string written = ReadFileBytes(file);
    EXPECT_EQ(written.substr(0, other.size()), other);
    EXPECT_NE(written.find("[Sequences]"), std::string::npos);
    EXPECT_NE(written.find("[Answers]"), std::string::npos);

    LoadedSequenceSettings loaded = LoadSequenceSettings(file);
    EXPECT_TRUE(loaded.skipped.empty());
    // A name may not hold the separator; the rest is kept as written.
    ASSERT_EQ(loaded.settings.sequences.size(), 3u);
    EXPECT_EQ(loaded.settings.sequences[0], settings.sequences[0]);
    EXPECT_EQ(loaded.settings.sequences[1], settings.sequences[1]);
    // The bar in the name becomes a slash, because a bar there would end the field early. The
    // steps are the last field, so send a|b keeps its bar.
    EXPECT_EQ(loaded.settings.sequences[2], (StoredSequence{"With / bar", "send a|b; wait 5", 12}));
    EXPECT_EQ(loaded.settings.answers, settings.answers);
    EXPECT_TRUE(loaded.settings.answersOn);
    EXPECT_EQ(loaded.settings.answerLimit, 7);

    // Fewer entries: the old ones beyond them do not come back.
    settings.sequences.resize(1);
    // The remaining answer points to Ping, the one sequence that resize(1) leaves.
    settings.answers = {{"pong", "Ping", true}};
    settings.answersOn = false;
    StoreSequenceSettings(file, settings);
    loaded = LoadSequenceSettings(file);
    EXPECT_TRUE(loaded.skipped.empty());
    EXPECT_EQ(loaded.settings.sequences, settings.sequences);
    EXPECT_EQ(loaded.settings.answers, settings.answers);
    EXPECT_FALSE(loaded.settings.answersOn);
    EXPECT_EQ(ReadFileBytes(file).substr(0, other.size()), other);
}

// Broken content and broken form are treated differently. Steps or patterns that do not parse,
// repeated names or keys, and answers to a missing sequence all load; an entry whose fields cannot
// be read is skipped and reported.
TEST(SequenceSettingsTest, FaultyAndDuplicateEntriesLoadAndAreStoredAgainUnchanged) {
    TempDir dir;
    const auto file = dir / "VextoCom.ini";
    WriteFileBytes(file,
                   "[Sequences]\nCount=8\n"
                   "Sequence1=Good|F2|send ok\n"
                   "Sequence2=no separators\n"
                   "Sequence3=Bad key|F13|send x\n"
                   "Sequence4=Bad steps|F3|wait soon\n"
                   "Sequence5=Good|F4|send again\n"
                   "Sequence6=Same key|F2|send y\n"
                   "Sequence7=\n"
                   "Sequence8=Last||send \\x41; expect 5ms B\n"
                   "[Answers]\nOn=1\nLimit=zero\nCount=5\n"
                   "Answer1=1|Good|<END*>\n"
                   "Answer2=1|Missing|x\n"
                   "Answer3=yes|Good|x\n"
                   "Answer4=0|Bad steps|bad\\q\n"
                   "Answer5=0||<AVR_END*>\n");
    const LoadedSequenceSettings loaded = LoadSequenceSettings(file);
    // Five of the eight numbered entries remain: 2 has no separators, 3 names F13, and 7 is empty.
    // The list closes up, so Sequence8 becomes the fifth element, and its empty key field reads as
    // 0.
    const std::vector<StoredSequence> sequences = {{"Good", "send ok", 2},
                                                   {"Bad steps", "wait soon", 3},
                                                   {"Good", "send again", 4},
                                                   {"Same key", "send y", 2},
                                                   {"Last", "send \\x41; expect 5ms B", 0}};
    EXPECT_EQ(loaded.settings.sequences, sequences);
    // Answer3 is left out because its flag is yes, not 0 or 1. Answer5 loads with an empty
    // sequence name.
    const std::vector<StoredAnswer> answers = {{"<END*>", "Good", true},
                                               {"x", "Missing", true},
                                               {"bad\\q", "Bad steps", false},
                                               {"<AVR_END*>", "", false}};
    EXPECT_EQ(loaded.settings.answers, answers);
    EXPECT_TRUE(loaded.settings.answersOn);
    // Limit=zero is no number, so the limit is 50, and this is not reported as a skipped entry.
    EXPECT_EQ(loaded.settings.answerLimit, 50);

    // Only entries the window never writes are skipped, each named.
    const std::vector<std::string> named = {"[Sequences] Sequence2", "[Sequences] Sequence3",
                                            "[Answers] Answer3"};
    // Checked with ASSERT because the loop below indexes skipped by the length of named. Sequence7
    // is absent from the names: an empty entry is dropped without a report.
    ASSERT_EQ(loaded.skipped.size(), named.size());
    for (std::size_t i = 0; i < named.size(); ++i) {
        // rfind with position 0 can match only at the very start, so this is a test for a prefix;
        // the reason that follows the colon is left open.
        EXPECT_EQ(loaded.skipped[i].rfind(named[i] + " skipped: ", 0), 0u) << loaded.skipped[i];
    }

    // The loaded entries are written over the faulty file. The second load reports nothing
    // skipped, since the unreadable entries were never part of the settings and their old lines
    // are gone.
    StoreSequenceSettings(file, loaded.settings);
    const LoadedSequenceSettings again = LoadSequenceSettings(file);
    EXPECT_EQ(again.settings.sequences, sequences);
    EXPECT_EQ(again.settings.answers, answers);
    EXPECT_TRUE(again.skipped.empty());
}

// Only keys made of the list's word and a number, inside the list's own section, belong to the
// store. Sequence2, 3 and 9 go, while Geometry, the commented Sequence12, Sequencer and the
// Sequence5 under View stay.
TEST(SequenceSettingsTest, AStoreWritesExactlyTheEntriesThereAreAndKeepsEveryOtherLine) {
    TempDir dir;
    const auto file = dir / "VextoCom.ini";
    // Entries beyond Count that an earlier store left behind, as an older version did.
    WriteFileBytes(file,
                   "[ComPort]\r\nPort=ttyS1\r\n"
                   "[Sequences]\r\nGeometry=10,20,600,400\r\nCount=2\r\n"
                   "Sequence1=A||send a\r\nSequence2=B||send b\r\nSequence3=\r\n"
                   "Sequence9=Old||send old\r\n; Sequence12=a comment\r\nSequencer=mine\r\n"
                   "[Answers]\r\nOn=0\r\nLimit=50\r\nCount=1\r\nAnswer1=1|A|x\r\n"
                   "Answer2=\r\n"
                   "[View]\r\nSequence5=not in the list's section\r\n");
    SequenceSettings settings;
    // No answers are set, so Count becomes 0 and both Answer lines go. On=0 and Limit=50 are
    // written from the defaults and match what the file already held.
    settings.sequences = {{"A", "send a", 0}};
    StoreSequenceSettings(file, settings);
    // Comparing bytes instead of loading again also shows stale lines beyond Count and any change
    // to line ends or order.
    EXPECT_EQ(ReadFileBytes(file),
              "[ComPort]\r\nPort=ttyS1\r\n"
              "[Sequences]\r\nGeometry=10,20,600,400\r\nCount=1\r\n"
              "Sequence1=A||send a\r\n; Sequence12=a comment\r\nSequencer=mine\r\n"
              "[Answers]\r\nOn=0\r\nLimit=50\r\nCount=0\r\n"
              "[View]\r\nSequence5=not in the list's section\r\n");
}

// Numbers above the range are cut to the maximum, even those too large for an int. Zero, negatives
// and text that is not wholly a number take the fallback, so 5x gives 50, not 5.
TEST(SequenceSettingsTest, TheLimitIsOneValueWithinTheRangeTheWindowShows) {
    const struct {
        const char* text;
        int limit;
    } cases[] = {
        {"7", 7},
        {"1", 1},
        {"100000", kMostAnswerLimit},
        {"100001", kMostAnswerLimit},
        {"99999999999999999999", kMostAnswerLimit},
        {"0", 50},
        {"-3", 50},
        {"", 50},
        {"zero", 50},
        {"5x", 50},
        {"-99999999999999999999", 50},
    };
    for (const auto& c : cases) {
        // The fallback passed here equals the limit a load uses for an unusable Limit, so one
        // expected value serves both the parser and the load below.
        EXPECT_EQ(AnswerLimitFromText(c.text, 50), c.limit) << c.text;
        TempDir dir;
        const auto file = dir / "VextoCom.ini";
        WriteFileBytes(file, std::string("[Answers]\nLimit=") + c.text + "\n");
        EXPECT_EQ(LoadSequenceSettings(file).settings.answerLimit, c.limit) << c.text;
    }
}

}  // namespace
}  // namespace vexto
