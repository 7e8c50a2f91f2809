// Sequences and answers in the settings file: round trips beside other lines, and entries that
// cannot be read skipped by name while the rest loads.
#include "settings/sequence_settings.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace vexto {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

TEST(SequenceSettingsTest, RoundTripKeepsOtherLinesAndEmptiesEntriesNoLongerThere) {
    TempDir dir;
    const auto file = dir / "VextoCom.ini";
    const std::string other =
        "; mine\r\n[ComPort]\r\nPort=ttyS1\r\n[View]\r\nArrivalTimes=1\r\nOwn=x|y\r\n";
    WriteFileBytes(file, other);

    SequenceSettings settings;
    settings.sequences = {{"Ping", "send ping\\r; expect 200ms pong", 1},
                          {"Ack", "send pc_ack:*", 0},
                          {"With | bar", "send a|b; wait 5", 12}};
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
    EXPECT_EQ(loaded.settings.sequences[2], (StoredSequence{"With / bar", "send a|b; wait 5", 12}));
    EXPECT_EQ(loaded.settings.answers, settings.answers);
    EXPECT_TRUE(loaded.settings.answersOn);
    EXPECT_EQ(loaded.settings.answerLimit, 7);

    // Fewer entries: the old ones beyond them do not come back.
    settings.sequences.resize(1);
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

TEST(SequenceSettingsTest, AMalformedEntryIsSkippedByNameAndTheRestLoads) {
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
                   "[Answers]\nOn=1\nLimit=zero\nCount=4\n"
                   "Answer1=1|Good|<END*>\n"
                   "Answer2=1|Missing|x\n"
                   "Answer3=yes|Good|x\n"
                   "Answer4=0|Last|bad\\q\n");
    const LoadedSequenceSettings loaded = LoadSequenceSettings(file);
    ASSERT_EQ(loaded.settings.sequences.size(), 2u);
    EXPECT_EQ(loaded.settings.sequences[0], (StoredSequence{"Good", "send ok", 2}));
    EXPECT_EQ(loaded.settings.sequences[1],
              (StoredSequence{"Last", "send \\x41; expect 5ms B", 0}));
    ASSERT_EQ(loaded.settings.answers.size(), 1u);
    EXPECT_EQ(loaded.settings.answers[0], (StoredAnswer{"<END*>", "Good", true}));
    EXPECT_TRUE(loaded.settings.answersOn);
    EXPECT_EQ(loaded.settings.answerLimit, 50);

    const std::vector<std::string> named = {"[Sequences] Sequence2", "[Sequences] Sequence3",
                                            "[Sequences] Sequence4", "[Sequences] Sequence5",
                                            "[Sequences] Sequence6", "[Answers] Answer2",
                                            "[Answers] Answer3",     "[Answers] Answer4"};
    ASSERT_EQ(loaded.skipped.size(), named.size());
    for (std::size_t i = 0; i < named.size(); ++i) {
        EXPECT_EQ(loaded.skipped[i].rfind(named[i] + " skipped: ", 0), 0u) << loaded.skipped[i];
    }
    // The step's fault is told with its place.
    EXPECT_NE(loaded.skipped[2].find("at character 6"), std::string::npos) << loaded.skipped[2];
}

}  // namespace
}  // namespace vexto
