#include "serial/drain_timing.h"

#include <gtest/gtest.h>

namespace vexto {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(DrainPollInterval, FollowsTheLineTimeWithinItsBoundsAndTheDeadline) {
    const auto now = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    const struct {
        std::size_t queued;
        std::int64_t bitsPerSecond;
        WriteDeadline deadline;
        microseconds wait;
    } cases[] = {
        {48, 9600, {}, milliseconds(50)},               // the line's own time
        {0, 9600, {}, milliseconds(1)},                 // never a busy loop
        {10, 115200, {}, milliseconds(1)},              // 868 us is raised to the floor
        {960, 9600, {}, milliseconds(100)},             // a slow line still looks again
        {std::size_t(-1), 300, {}, milliseconds(100)},  // no overflow on any queue
        {48, 0, {}, milliseconds(100)},                 // a rate not known yet
        {48, 9600, now + milliseconds(5), milliseconds(5)},
        {48, 9600, now + microseconds(1500), microseconds(1500)},
        {48, 9600, now - milliseconds(1), microseconds(0)},  // past: look at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.queued << " bytes at " << c.bitsPerSecond);
        EXPECT_EQ(DrainPollInterval(c.queued, c.bitsPerSecond, c.deadline, now), c.wait);
    }
}

TEST(WriteDeadlineFor, AddsTheConstantToEachBytesShareAndNoneMeansNoLimit) {
    const auto start = std::chrono::steady_clock::time_point() + std::chrono::hours(1);
    const auto deadline = [&](int constant, int perByte, std::size_t bytes) {
        TComTimeouts t;
        t.WriteTotalConstant = constant;
        t.WriteTotalMultiplier = perByte;
        return WriteDeadlineFor(t, bytes, start);
    };
    EXPECT_EQ(deadline(1000, 100, 3), start + milliseconds(1300));
    EXPECT_EQ(deadline(0, 2, 5), start + milliseconds(10));
    EXPECT_EQ(deadline(0, 0, 5), std::nullopt);
    EXPECT_EQ(deadline(-50, 10, 5), std::nullopt);  // the totals come to 0
    EXPECT_EQ(deadline(-50, 10, 6), start + milliseconds(10));
}

}  // namespace
}  // namespace vexto
