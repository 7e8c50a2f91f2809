// The connection tells its tap both directions, from the threads that moved the bytes, and
// nothing once the tap is taken away.
#include <gtest/gtest.h>

#include "serial/com_port_fixture.h"
#include "timeline/timeline_feed.h"

namespace vexto {
namespace {

using namespace std::chrono_literals;

// Runs bytes both ways through an open port with a TimelineFeed set as its tap, then drains the
// feed and compares the recorded conversation. Each exchange is waited for before the next begins,
// which fixes the expected order although the bytes move on different threads. The second half
// removes the tap and repeats the traffic.
class TimelineTapTest : public ComPortFixture {};

// ">" sent and "<" received, consecutive pieces of one direction joined.
std::string conversation(const std::vector<LinePiece>& pieces) {
    std::string text;
    // Empty at first, so the first piece differs from it and gets its mark whichever direction it
    // has.
    std::optional<LineDirection> last;
    for (const LinePiece& piece : pieces) {
        if (piece.direction != last) {
            text += piece.direction == LineDirection::Sent ? ">" : "<";
            last = piece.direction;
        }
        text += piece.bytes;
    }
    return text;
}

TEST_F(TimelineTapTest, BothDirectionsReachTheTapInLineOrder) {
    TimelineFeed feed;
    port.SetLineTap(&feed);
    readOnRxChar();
    port.Open();

    ASSERT_EQ(port.Write("\xC3"), 1);
    ASSERT_EQ(dev->read(1), "\xC3");
    ASSERT_TRUE(dev->write("\x43"));
    ASSERT_TRUE(pump.RunUntil([&] { return received == "\x43"; }));

    bool sendDone = false;
    port.Send({"hello"}, [&](const SendResult&) { sendDone = true; });
    ASSERT_EQ(dev->read(5), "hello");
    ASSERT_TRUE(dev->write("hello"));
    // Both conditions are needed: the send callback and the echoed bytes may arrive in either
    // order.
    ASSERT_TRUE(pump.RunUntil([&] { return sendDone && received == "\x43hello"; }));

    std::vector<LinePiece> pieces;
    feed.TakeAll(pieces);
    EXPECT_EQ(conversation(pieces), ">\xC3<\x43>hello<hello");
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        // Equal times are allowed, since two pieces can fall on the same clock tick.
        EXPECT_LE(pieces[i - 1].at, pieces[i].at);
    }

    port.SetLineTap(nullptr);
    ASSERT_EQ(port.Write("z"), 1);
    ASSERT_EQ(dev->read(1), "z");
    ASSERT_TRUE(dev->write("y"));
    // Waiting until "y" has arrived shows that traffic really went both ways before the feed is
    // checked for being empty.
    ASSERT_TRUE(pump.RunUntil([&] { return received == "\x43helloy"; }));
    pieces.clear();
    feed.TakeAll(pieces);
    EXPECT_TRUE(pieces.empty());
    EXPECT_EQ(feed.LostBytes(), 0u);
}

}  // namespace
}  // namespace vexto
