// Sending in the background: the connection's send queue on a model of a slow
// adapter line, and on a plain pseudo-terminal for volume.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "serial/com_port.h"
#include "support/adapter_model.h"
#include "support/handover_pump.h"
#include "support/pty_pair.h"

namespace vexto {
namespace {

using namespace std::chrono_literals;
using test::AdapterModel;
using test::HandOverPump;
using test::PtyPair;

std::string pattern(std::size_t n, unsigned seed = 1) {
    std::string bytes(n, '\0');
    unsigned x = seed;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('A' + (x >> 16) % 26);
    }
    return bytes;
}

// A connection on the adapter model with a line that carries `bytesPerSecond`.
class SendOnSlowLine : public ::testing::Test {
protected:
    explicit SendOnSlowLine(std::size_t bytesPerSecond = 20'000)
        : model(pty.slavePath(), options(bytesPerSecond)) {
        port.SetPort(pty.slavePath());
        port.OnHandOverError = [this](TComPort&, const std::exception& e) {
            errors.push_back(e.what());
        };
        port.OnSendProgress = [this](TComPort&, const SendProgress& p) { progress = p; };
    }
    ~SendOnSlowLine() override {
        try {
            port.Close();
        } catch (...) {
        }
    }

    static AdapterModel::Options options(std::size_t bytesPerSecond) {
        AdapterModel::Options o;
        o.bytesPerSecond = bytesPerSecond;
        return o;
    }

    // Sends and records how the send ended, in the order the ends arrive.
    void send(std::vector<std::string> pieces) {
        port.Send(std::move(pieces), [this](const SendResult& r) { results.push_back(r); });
    }

    bool ended(std::size_t count) {
        return pump.RunUntil([&] { return results.size() >= count; });
    }

    // Everything the device reads up to and including the first `marker`.
    std::string readThrough(char marker) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (line.find(marker) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            line += pty.readMaster(1, 50ms);
        }
        return line;
    }

    PtyPair pty;
    AdapterModel model;  // outlives the connection
    HandOverPump pump;
    TComPort port{pump};
    std::vector<SendResult> results;
    std::vector<std::string> errors;
    SendProgress progress;
};

TEST_F(SendOnSlowLine, SendsGoOnTheLineInTheOrderTheyWereHandedOver) {
    port.Open();
    const std::string first = pattern(3000);
    send({first.substr(0, 1000), "", first.substr(1000)});  // an empty piece is skipped
    send({"\x35"});
    send({"second", "send!"});
    // Handing over returns at once, long before the line has carried it.
    EXPECT_TRUE(port.Sending().busy);
    EXPECT_EQ(port.Sending().total, 3012u);
    EXPECT_EQ(readThrough('!'), first + "\x35" + "secondsend!");
    ASSERT_TRUE(ended(3));
    for (const SendResult& r : results) {
        EXPECT_EQ(r.end, SendResult::End::Sent);
        EXPECT_EQ(r.sent, r.size);
    }
    EXPECT_EQ(results[0].size, 3000u);
    EXPECT_EQ(results[2].progress.sent, 3012u);
    EXPECT_FALSE(results[2].progress.busy);
    EXPECT_TRUE(errors.empty());
}

class StopOnSlowLine : public SendOnSlowLine {
protected:
    StopOnSlowLine() : SendOnSlowLine(2'000) {}
};

TEST_F(StopOnSlowLine, StopDropsTheRestAndCountsWhatLeftTheLine) {
    port.Open();
    const std::string data = pattern(64 * 1024);
    send({data});
    send({"never"});
    ASSERT_TRUE(pump.RunUntil([&] { return progress.sent >= 500; }));
    port.StopSending();
    ASSERT_TRUE(ended(2));
    EXPECT_EQ(results[0].end, SendResult::End::Stopped);
    EXPECT_EQ(results[1].end, SendResult::End::Dropped);
    EXPECT_EQ(results[1].sent, 0u);
    const std::uint64_t sent = results[0].sent;
    EXPECT_GE(sent, 500u);
    EXPECT_LT(sent, data.size());
    EXPECT_EQ(results[0].progress.total, data.size() + 5);
    EXPECT_FALSE(port.Sending().busy);
    // The queue takes new sends after a stop; what the line carried before the marker is
    // exactly what was counted as sent.
    send({"#"});
    EXPECT_EQ(readThrough('#'), data.substr(0, sent) + "#");
}

TEST_F(StopOnSlowLine, ASendHandedOverRightAfterStopGoesOutAfterTheStoppedOnes) {
    port.Open();
    const std::string data = pattern(64 * 1024);
    send({data});
    send({"never"});
    ASSERT_TRUE(pump.RunUntil([&] { return progress.sent >= 200; }));
    // The writer is caught inside a write, so the stop and the next send both come before
    // that write returns: Escape and then a key's sequence at once.
    model.HoldQueueCounts(true);
    ASSERT_TRUE(model.WaitForHeldCount());
    port.StopSending();
    EXPECT_FALSE(port.Sending().busy);
    send({"after", "#"});
    EXPECT_TRUE(port.Sending().busy);
    EXPECT_EQ(port.Sending().total, 6u) << "the later send is counted on its own";
    model.HoldQueueCounts(false);
    ASSERT_TRUE(ended(3));
    EXPECT_EQ(results[0].end, SendResult::End::Stopped);
    EXPECT_EQ(results[0].progress.total, data.size() + 5);
    EXPECT_TRUE(results[0].progress.busy);
    EXPECT_EQ(results[1].end, SendResult::End::Dropped);
    EXPECT_EQ(results[2].end, SendResult::End::Sent);
    EXPECT_EQ(results[2].sent, 6u);
    EXPECT_EQ(results[2].progress.sent, 6u);
    EXPECT_EQ(results[2].progress.total, 6u);
    EXPECT_FALSE(results[2].progress.busy);
    EXPECT_EQ(readThrough('#'), data.substr(0, results[0].sent) + "after#");
    EXPECT_TRUE(errors.empty());
}

TEST_F(StopOnSlowLine, ATimedOutWriteEndsTheSendAndDropsTheQueue) {
    port.Open();
    TComTimeouts quick;
    quick.WriteTotalConstant = 300;
    quick.WriteTotalMultiplier = 0;
    port.SetTimeouts(quick);
    model.SetDeviceReading(false);
    send({pattern(20'000)});
    send({"later"});
    ASSERT_TRUE(ended(2));
    EXPECT_EQ(results[0].end, SendResult::End::Failed);
    EXPECT_EQ(results[0].error.rfind("WriteFile function failed (win error code: ", 0), 0u)
        << results[0].error;
    EXPECT_LT(results[0].sent, 20'000u);
    EXPECT_EQ(results[1].end, SendResult::End::Dropped);
    EXPECT_TRUE(port.Connected());
}

TEST_F(StopOnSlowLine, CloseDuringASendEndsItWithTheCountAndSendsNothingLater) {
    port.Open();
    const std::string data = pattern(64 * 1024);
    send({data});
    ASSERT_TRUE(pump.RunUntil([&] { return progress.sent >= 300; }));
    port.Close();
    ASSERT_TRUE(ended(1));
    EXPECT_EQ(results[0].end, SendResult::End::Closed);
    const std::uint64_t sent = results[0].sent;
    EXPECT_LT(sent, data.size());
    // Opened again, the port carries only what is sent now.
    port.Open();
    send({"#"});
    EXPECT_EQ(readThrough('#'), data.substr(0, sent) + "#");
}

TEST_F(StopOnSlowLine, FlowControlHoldingTheLineStillLetsStopAndCloseThrough) {
    port.SetFlowControl(fcHardware);
    port.Open();
    model.SetInputLines(false, true, true, false);  // CTS off: nothing may go
    send({pattern(10'000)});
    ASSERT_TRUE(pump.RunUntil([&] { return model.OutputQueued() > 0; }));
    port.StopSending();
    ASSERT_TRUE(ended(1));
    EXPECT_EQ(results[0].end, SendResult::End::Stopped);
    EXPECT_EQ(results[0].sent, 0u);
    send({pattern(10'000)});
    port.Close();
    ASSERT_TRUE(ended(2));
    EXPECT_EQ(results[1].end, SendResult::End::Closed);
}

// The device's end of the pty, read on a thread of its own until `expected` bytes came.
class PtyReader {
public:
    PtyReader(PtyPair& pty, std::size_t expected)
        : m_thread([this, &pty, expected] {
              while (m_reading.load() && m_line.size() < expected) {
                  m_line += pty.readMaster(expected - m_line.size(), 100ms);
              }
          }) {}
    ~PtyReader() { finish(false); }
    PtyReader(const PtyReader&) = delete;
    PtyReader& operator=(const PtyReader&) = delete;

    // What was read, once every expected byte came (`readAll`) or at once.
    const std::string& finish(bool readAll) {
        if (m_thread.joinable()) {
            m_reading.store(readAll);
            m_thread.join();
        }
        return m_line;
    }

private:
    std::atomic<bool> m_reading{true};
    std::string m_line;
    std::thread m_thread;
};

TEST(SendThroughPty, TenMegabytesArriveExactAndInOrder) {
    PtyPair pty;
    HandOverPump pump;
    TComPort port{pump};
    port.SetPort(pty.slavePath());
    port.SetBaudRate(br115200);
    port.Open();
    const std::string data = pattern(10 << 20, 7);
    PtyReader device(pty, data.size());
    // Lines as the send pane hands them over: a piece per line.
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < data.size(); at += 100'000) {
        pieces.push_back(data.substr(at, 100'000));
    }
    std::vector<SendResult> results;
    port.Send(std::move(pieces), [&](const SendResult& r) { results.push_back(r); });
    const bool done = pump.RunUntil([&] { return !results.empty(); }, 60s);
    const std::string& line = device.finish(done);
    ASSERT_TRUE(done);
    EXPECT_EQ(results[0].end, SendResult::End::Sent);
    EXPECT_EQ(results[0].sent, data.size());
    ASSERT_EQ(line.size(), data.size());
    EXPECT_TRUE(line == data) << "the bytes arrived changed or out of order";
    port.Close();
}

// Pieces of up to 300 bytes, each in up to three spans of `bytes`, handed out in order; it notes
// every thread that asked for one in `askedOn`, which outlives it.
class SpanSource final : public SendSource {
public:
    SpanSource(const std::string& bytes, std::uint64_t size, std::set<std::thread::id>& askedOn)
        : m_bytes(bytes), m_size(size), m_askedOn(askedOn) {}
    std::uint64_t Size() const override { return m_size; }
    bool NextPiece(std::vector<std::string_view>& spans) override {
        m_askedOn.insert(std::this_thread::get_id());
        if (m_at >= m_bytes.size()) {
            return false;
        }
        std::size_t piece = std::min<std::size_t>(1 + m_random() % 300, m_bytes.size() - m_at);
        while (piece > 0) {
            const std::size_t span = std::min<std::size_t>(piece, 1 + m_random() % 150);
            spans.push_back(std::string_view(m_bytes).substr(m_at, span));
            m_at += span;
            piece -= span;
        }
        return true;
    }

private:
    const std::string& m_bytes;
    const std::uint64_t m_size;
    std::set<std::thread::id>& m_askedOn;
    std::size_t m_at = 0;
    std::minstd_rand m_random{3};
};

// A large text given as spans goes out exact, gathered on the writer thread only; a source
// that ends before the size it gave fails its send instead of hanging the queue.
TEST(SendThroughPty, ASourcesSpansArriveExactAndAreTakenOnTheWriterOnly) {
    PtyPair pty;
    HandOverPump pump;
    TComPort port{pump};
    port.SetPort(pty.slavePath());
    port.SetBaudRate(br115200);
    port.Open();
    const std::string data = pattern(8 << 20, 9);
    PtyReader device(pty, data.size() + 1);
    // Written on the writer thread only, read here after the sends' done calls.
    std::set<std::thread::id> askedOn;
    std::set<std::thread::id> shortAskedOn;
    std::vector<SendResult> results;
    port.Send(std::make_unique<SpanSource>(data, data.size(), askedOn),
              [&](const SendResult& r) { results.push_back(r); });
    const std::string shortText = "short";
    port.Send(std::make_unique<SpanSource>(shortText, 10, shortAskedOn),
              [&](const SendResult& r) { results.push_back(r); });
    const bool ended = pump.RunUntil([&] { return results.size() == 2; }, 60s);
    // A send after the failed one goes out again.
    std::vector<SendResult> after;
    port.Send({"#"}, [&](const SendResult& r) { after.push_back(r); });
    const bool done = ended && pump.RunUntil([&] { return !after.empty(); }, 20s);
    const std::string& line = device.finish(done);
    ASSERT_TRUE(done);
    EXPECT_EQ(results[0].end, SendResult::End::Sent);
    EXPECT_EQ(results[0].sent, data.size());
    EXPECT_EQ(results[0].size, data.size());
    EXPECT_EQ(askedOn.size(), 1u);
    EXPECT_EQ(askedOn.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(results[1].end, SendResult::End::Failed);
    EXPECT_EQ(results[1].size, 10u);
    EXPECT_FALSE(results[1].error.empty());
    EXPECT_EQ(after[0].end, SendResult::End::Sent);
    ASSERT_GE(line.size(), data.size());
    EXPECT_TRUE(line.substr(0, data.size()) == data) << "the bytes arrived changed or out of order";
    EXPECT_EQ(line.substr(data.size()), "#");
    port.Close();
}

TEST(SendThroughPty, SendOnAClosedPortIsSerialErrorTwo) {
    HandOverPump pump;
    TComPort port{pump};
    try {
        port.Send({"x"});
        FAIL() << "no error";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), 2);
    }
    EXPECT_FALSE(port.Sending().busy);
}

}  // namespace
}  // namespace vexto
