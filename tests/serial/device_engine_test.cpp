#include "serial/device_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "serial/com_port_error.h"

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

TEST(NoteModemLineEvents, ReportsChangesInTheMaskAndARingOnlyAsItBegins) {
    const ModemLines off;
    ModemLines on;
    on.cts = on.dsr = on.rlsd = on.ring = true;
    TComEvents events;
    NoteModemLineEvents(off, on, TComEvents::All(), events);
    EXPECT_TRUE(events.contains(evCTS) && events.contains(evDSR) && events.contains(evRLSD) &&
                events.contains(evRing));

    TComEvents fallen;
    NoteModemLineEvents(on, off, TComEvents::All(), fallen);
    EXPECT_TRUE(fallen.contains(evCTS) && fallen.contains(evDSR) && fallen.contains(evRLSD));
    EXPECT_FALSE(fallen.contains(evRing));

    TComEvents onlyCts;
    onlyCts.insert(evCTS);
    TComEvents masked;
    masked.insert(evBreak);  // what was there stays
    NoteModemLineEvents(off, on, onlyCts, masked);
    TComEvents expected;
    expected.insert(evBreak).insert(evCTS);
    EXPECT_EQ(masked, expected);
}

// A driver in memory, on a line that moves `rate` bytes from its output queue at every look the
// engine takes at it (a wait, a sleep, a count) while output is not held. Either it takes what
// fits into its queue and lets the engine wait for room, or (`whole`, as with overlapped I/O) it
// takes a write whole, filling its queue as the line drains it, and ends the write then. The
// engine is cancelled at the look numbered `cancelAt`.
class ModelLine : public LineOutput {
public:
    struct Options {
        bool whole = false;
        std::size_t capacity = 64;
        std::size_t rate = 8;
        std::optional<int> cancelAt;
    };

    explicit ModelLine(Options options) : m_options(options) {}
    void Attach(WriteEngine& engine) { m_engine = &engine; }

    Handed WriteSome(std::string_view bytes, const WriteDeadline& deadline,
                     bool cancellable) override {
        if (!m_options.whole) {
            const std::size_t taken = std::min(bytes.size(), m_options.capacity - m_queued);
            m_queued += taken;
            return {taken, WaitEnd::Ready};
        }
        std::size_t taken = 0;
        for (;;) {
            const std::size_t room = m_options.capacity - m_queued;
            const std::size_t more = std::min(bytes.size() - taken, room);
            m_queued += more;
            taken += more;
            if (taken == bytes.size()) {
                return {taken, WaitEnd::Ready};
            }
            if (deadline && std::chrono::steady_clock::now() >= *deadline) {
                return {taken, WaitEnd::TimedOut};
            }
            if (look() && cancellable) {
                return {taken, WaitEnd::Cancelled};
            }
        }
    }
    WaitEnd WaitWritable(const WriteDeadline& deadline, bool /*cancellable*/) override {
        if (deadline && std::chrono::steady_clock::now() >= *deadline) {
            return WaitEnd::TimedOut;
        }
        look();
        return WaitEnd::Ready;
    }
    std::size_t OutputQueued() override {
        const std::size_t queued = m_queued;
        look();  // the line runs on while the engine works with the count
        return queued;
    }
    bool TransmitterBusy() override { return false; }
    bool HoldOutput(bool hold) override {
        ++m_holdCalls;
        m_held = hold;
        return true;
    }
    void FlushOutput() noexcept override {
        m_flushed += m_queued;
        m_queued = 0;
    }
    bool SleepUnlessCancelled(std::chrono::microseconds /*time*/, bool cancellable) override {
        return !(look() && cancellable);
    }
    void AllSent() override { ++m_allSent; }
    int TimedOutError() const override { return 4711; }

    std::size_t onLine() const { return m_onLine; }
    std::size_t queued() const { return m_queued; }
    std::size_t flushed() const { return m_flushed; }
    int holdCalls() const { return m_holdCalls; }
    bool held() const { return m_held; }
    int allSent() const { return m_allSent; }

private:
    // One look at the line: it moves on unless held. True when the engine is cancelled now.
    bool look() {
        if (!m_held) {
            const std::size_t moved = std::min(m_queued, m_options.rate);
            m_queued -= moved;
            m_onLine += moved;
        }
        ++m_looks;
        if (m_options.cancelAt && m_looks == *m_options.cancelAt) {
            m_engine->Cancel();
        }
        return m_engine->Cancelled();
    }

    Options m_options;
    WriteEngine* m_engine = nullptr;
    std::size_t m_queued = 0;
    std::size_t m_onLine = 0;
    std::size_t m_flushed = 0;
    int m_looks = 0;
    int m_holdCalls = 0;
    bool m_held = false;
    int m_allSent = 0;
};

// Both kinds of driver count a cancelled write the same way: what reached the line, never what
// the driver took and then threw away, wherever the cancel comes.
TEST(WriteEngine, ACancelledWriteCountsWhatLeftTheLineOnEitherKindOfDriver) {
    const std::string bytes(300, 'x');
    for (const bool whole : {false, true}) {
        for (int cancelAt = 1; cancelAt <= 45; ++cancelAt) {
            SCOPED_TRACE(testing::Message() << (whole ? "whole" : "piecewise") << " writes, "
                                            << "cancelled at look " << cancelAt);
            ModelLine line({whole, 64, 8, cancelAt});
            WriteEngine engine(line);
            line.Attach(engine);
            const std::size_t sent = engine.WriteUnlessCancelled(bytes, std::nullopt);
            EXPECT_EQ(sent, line.onLine());
            EXPECT_EQ(line.queued(), 0u);
            EXPECT_FALSE(line.held());
            if (sent < bytes.size()) {
                EXPECT_EQ(line.allSent(), 0);
            }
        }
    }
}

TEST(WriteEngine, AWriteThatIsNotCutShortWaitsUntilEveryByteLeftTheLine) {
    for (const bool whole : {false, true}) {
        ModelLine line({whole, 64, 8, {}});
        WriteEngine engine(line);
        line.Attach(engine);
        EXPECT_EQ(engine.WriteUnlessCancelled(std::string(300, 'x'), std::nullopt), 300u);
        EXPECT_EQ(line.onLine(), 300u);
        EXPECT_EQ(line.holdCalls(), 0);
        EXPECT_EQ(line.allSent(), 1);
        EXPECT_EQ(engine.WriteUnlessCancelled("", std::nullopt), 0u);
        EXPECT_EQ(line.allSent(), 1) << "an empty write tells of nothing sent";
    }
}

TEST(WriteEngine, CancelHoldsEveryLaterWriteUntilResumeButNotTheBlockingWrite) {
    ModelLine line({false, 64, 8, {}});
    WriteEngine engine(line);
    line.Attach(engine);
    engine.Cancel();
    EXPECT_EQ(engine.WriteUnlessCancelled("lost", std::nullopt), 0u);
    EXPECT_EQ(line.onLine(), 0u);
    EXPECT_EQ(engine.Write("kept"), 4);  // Write is not cancellable
    engine.Resume();
    EXPECT_EQ(engine.WriteUnlessCancelled("also", std::nullopt), 4u);
    EXPECT_EQ(line.onLine(), 8u);
}

// Under software flow control holding the output would undo an XOFF the device sent, so the
// output is counted and thrown away as it runs.
TEST(WriteEngine, UnderSoftwareFlowControlTheOutputIsNeverHeld) {
    ModelLine line({false, 64, 8, 3});
    WriteEngine engine(line);
    line.Attach(engine);
    engine.SetLine(9600, true);
    const std::size_t sent = engine.WriteUnlessCancelled(std::string(300, 'x'), std::nullopt);
    EXPECT_LT(sent, 300u);
    EXPECT_EQ(line.holdCalls(), 0);
    EXPECT_EQ(line.queued(), 0u);
}

TEST(WriteEngine, AWritePastItsDeadlineIsSerialErrorTwoAndThrowsTheRestAway) {
    for (const bool whole : {false, true}) {
        ModelLine line({whole, 64, 0, {}});  // a line that sends nothing
        WriteEngine engine(line);
        line.Attach(engine);
        try {
            engine.WriteUnlessCancelled(std::string(300, 'x'),
                                        std::chrono::steady_clock::now() - std::chrono::seconds(1));
            ADD_FAILURE() << "the write ended in time";
        } catch (const EComPort& error) {
            EXPECT_EQ(error.Code(), 2);
            EXPECT_EQ(error.SystemError(), 4711);
        }
        EXPECT_EQ(line.queued(), 0u);
        EXPECT_EQ(line.flushed(), 64u);
    }
}

}  // namespace
}  // namespace vexto
