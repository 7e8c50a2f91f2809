// The feed puts both directions back into line order, holds what a running write may still
// come before, and leaves out, counted, what does not fit while the consumer is behind.
#include "timeline/timeline_feed.h"

#include <gtest/gtest.h>

#include <thread>

namespace vexto {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string order(const std::vector<LinePiece>& pieces) {
    std::string text;
    for (const LinePiece& piece : pieces) {
        text += piece.direction == LineDirection::Sent ? ">" : "<";
        text += piece.bytes;
    }
    return text;
}

TEST(TimelineFeedTest, AnswerToARunningWriteWaitsForTheWrite) {
    TimelineFeed feed;
    std::vector<LinePiece> out;
    const Clock::time_point before = Clock::now();
    feed.Received("a", before);
    const Clock::time_point began = feed.BeginWrite();
    // The device answers before the writer has come back from its write.
    feed.Received("b", Clock::now());
    feed.Take(out, Clock::now() + 1h);
    EXPECT_EQ(order(out), "<a");  // "b" may be the answer to what is being written

    feed.EndWrite(began, "Q");
    feed.Take(out, Clock::now() + 1h);
    EXPECT_EQ(order(out), "<a>Q<b");
    EXPECT_EQ(out[1].at, began);
}

TEST(TimelineFeedTest, AWriteIsHeldForItsGraceAndAFailedWriteLeavesNothing) {
    TimelineFeed feed;
    std::vector<LinePiece> out;
    const Clock::time_point began = feed.BeginWrite();
    feed.EndWrite(began, "xy");
    feed.Take(out, began + TimelineFeed::kSentGrace);
    EXPECT_TRUE(out.empty());
    feed.Take(out, began + TimelineFeed::kSentGrace + 1ns);
    EXPECT_EQ(order(out), ">xy");

    out.clear();
    const Clock::time_point failed = feed.BeginWrite();
    feed.Received("r", Clock::now());
    feed.EndWrite(failed, {});
    feed.Take(out, Clock::now() + 1h);
    EXPECT_EQ(order(out), "<r");
    // A write the tap never saw begin (set meanwhile) is taken all the same.
    feed.EndWrite(Clock::now(), "late");
    feed.TakeAll(out);
    EXPECT_EQ(order(out), "<r>late");
}

TEST(TimelineFeedTest, AFullRingLeavesOutWhatDoesNotFitAndCountsIt) {
    TimelineFeed feed(4096);
    const std::string piece(1000, 'x');
    for (int i = 0; i < 5; ++i) {
        feed.Received(piece, Clock::now());
    }
    // Four pieces and their heads fit, the fifth does not.
    EXPECT_EQ(feed.LostBytes(), 1000u);
    std::vector<LinePiece> out;
    feed.TakeAll(out);
    EXPECT_EQ(out.size(), 4u);
    feed.Received(piece, Clock::now());  // room again
    EXPECT_EQ(feed.LostBytes(), 1000u);
}

// Two threads as the watcher and the writer, the test as the consumer: every byte arrives,
// each direction in its order, and the merged stamps never go back.
TEST(TimelineFeedTest, WatcherAndWriterThreadsFeedOneConsumer) {
    TimelineFeed feed(1 << 16);
    constexpr int kPieces = 20000;
    std::thread watcher([&] {
        for (int i = 0; i < kPieces; ++i) {
            const std::string bytes = std::to_string(i) + ";";
            while (true) {
                const std::uint64_t lost = feed.LostBytes();
                feed.Received(bytes, Clock::now());
                if (feed.LostBytes() == lost) {
                    break;
                }
                std::this_thread::yield();  // the consumer is behind: offer it again
            }
        }
    });
    std::thread writer([&] {
        for (int i = 0; i < kPieces; ++i) {
            const Clock::time_point began = feed.BeginWrite();
            feed.EndWrite(began, std::to_string(i) + ";");
        }
    });
    std::string expected;
    for (int i = 0; i < kPieces; ++i) {
        expected += std::to_string(i) + ";";
    }
    std::string received;
    std::string sent;
    Clock::time_point last{};
    std::vector<LinePiece> out;
    while (received.size() < expected.size() || sent.size() < expected.size()) {
        // A loaded machine may stop the watcher between its stamp and its push for longer
        // than the grace a write is held; a consumer a second behind never meets that.
        feed.Take(out, Clock::now() - 1s);
        for (const LinePiece& piece : out) {
            EXPECT_GE(piece.at, last);
            last = piece.at;
            (piece.direction == LineDirection::Sent ? sent : received) += piece.bytes;
        }
        out.clear();
    }
    watcher.join();
    writer.join();
    EXPECT_EQ(received, expected);
    EXPECT_EQ(sent, expected);
}

}  // namespace
}  // namespace vexto
