/*
 * Checks that the receive queue returns bytes in the order they came and remembers when the oldest
 * one still waiting arrived. Append adds bytes with a time, and TakeInto appends up to the asked
 * number to the caller's string and returns how many it moved. Bytes that arrive very close
 * together share one time.
 */
#include "serial/receive_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vexto {
namespace {

using namespace std::chrono_literals;
using TimePoint = ReceiveQueue::TimePoint;

TEST(ReceiveQueueTest, OldestArrivalFollowsTheBytesTaken) {
    ReceiveQueue queue;
    const TimePoint t0{std::chrono::seconds(1000)};
    queue.Append("aaa", t0);
    queue.Append("bbb", t0 + 5ms);
    queue.Append("c", t0 + 5ms + 200us);  // close enough to share the last stretch's time
    std::string out;
    EXPECT_EQ(queue.TakeInto(out, 2), 2u);
    EXPECT_EQ(queue.OldestArrival(), t0);
    EXPECT_EQ(queue.TakeInto(out, 1), 1u);
    EXPECT_EQ(queue.OldestArrival(), t0 + 5ms);
    EXPECT_EQ(queue.TakeInto(out, 3), 3u);
    // Only "c" is left. It came 200us after "bbb" but was counted into that stretch, so it reports
    // the time of "bbb".
    EXPECT_EQ(queue.OldestArrival(), t0 + 5ms);
    EXPECT_EQ(queue.TakeInto(out, 10), 1u);
    EXPECT_TRUE(queue.Empty());
    EXPECT_EQ(out, "aaabbbc");

    // Once empty, the next bytes carry their own time.
    queue.Append("d", t0 + 5ms + 300us);
    EXPECT_EQ(queue.OldestArrival(), t0 + 5ms + 300us);
}

TEST(ReceiveQueueTest, BytesCrossBlocksInOrderAndClearLeavesNothing) {
    ReceiveQueue queue;
    std::string sent(300'000, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // The i / 257 term shifts the pattern, which would otherwise repeat every 256 bytes and
        // could hide swapped or lost blocks.
        sent[i] = static_cast<char>((i * 11 + i / 257) & 0xff);
    }
    const TimePoint now = std::chrono::system_clock::now();
    for (std::size_t at = 0; at < sent.size(); at += 7000) {
        queue.Append(std::string_view(sent).substr(at, 7000), now);
    }
    EXPECT_EQ(queue.Size(), sent.size());
    std::string out;
    // The first four sizes add up to 231,073 bytes, so the last call asks for 500,000 when 68,927
    // are left.
    for (const std::size_t n : {1u, 65535u, 65537u, 100'000u, 500'000u}) {
        queue.TakeInto(out, n);
    }
    EXPECT_TRUE(out == sent);
    EXPECT_TRUE(queue.Empty());

    queue.Append("left", now);
    queue.Clear();
    EXPECT_EQ(queue.Size(), 0u);
    std::string none;
    EXPECT_EQ(queue.TakeInto(none, 4), 0u);
    EXPECT_EQ(none, "");
}

}  // namespace
}  // namespace vexto
