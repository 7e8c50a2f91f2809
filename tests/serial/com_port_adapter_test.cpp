// The connection on a model of a USB serial adapter: an output queue that
// drains at the line's rate, modem lines that answer, a system-call count.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>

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

// The lamp's kind of subscriber: link up and down only.
class Lamp : public IComLink {
public:
    void LinkUp() override { lit = true; }
    void LinkDown() override { lit = false; }
    bool lit = false;
};

class ComPortAdapterTest : public ::testing::Test {
protected:
    explicit ComPortAdapterTest(AdapterModel::Options options = {})
        : model(pty.slavePath(), options) {
        port.SetPort(pty.slavePath());
        port.RegisterLink(&lamp);
        // As the window fills its slots: received bytes, open and close.
        port.OnRxChar = [this](TComPort& sender, int count) { received += sender.Read(count); };
        port.OnAfterOpen = [](TComPort&) {};
        port.OnAfterClose = [](TComPort&) {};
        port.OnHandOverError = [this](TComPort&, const std::exception& e) {
            errors.push_back(e.what());
        };
    }
    ~ComPortAdapterTest() override {
        try {
            port.Close();
        } catch (...) {
        }
        port.UnRegisterLink(&lamp);
    }

    static std::string text(std::size_t n) {
        std::string bytes;
        while (bytes.size() < n) {
            bytes += "The quick brown fox jumps over the lazy dog. ";
        }
        bytes.resize(n);
        return bytes;
    }

    // System calls on the adapter's descriptors while the main thread idles for `span`.
    std::uint64_t callsWhileIdle(std::chrono::milliseconds span) {
        pump.RunUntil([] { return false; }, 200ms);  // let the watcher settle into its wait
        const std::uint64_t before = model.SystemCalls();
        pump.RunUntil([] { return false; }, span);
        return model.SystemCalls() - before;
    }

    PtyPair pty;
    AdapterModel model;  // outlives the connection
    HandOverPump pump;
    TComPort port{pump};
    Lamp lamp;
    std::string received;
    std::vector<std::string> errors;
};

TEST_F(ComPortAdapterTest, SendThenCloseAtOnceDeliversEveryByte) {
    port.SetBaudRate(br38400);
    port.Open();
    const std::string sent = text(2000);  // about half a second of line, within the driver's queue
    EXPECT_EQ(port.Write(sent), 2000);
    EXPECT_EQ(model.OutputQueued(), 0u) << "the write returned before its bytes left";
    port.Close();
    EXPECT_EQ(pty.readMaster(sent.size()), sent);
    EXPECT_EQ(model.OutputDiscarded(), 0u);
}

TEST_F(ComPortAdapterTest, WriteHeldByFlowControlTimesOutWithCodeTwoAndDropsTheRest) {
    port.SetFlowControl(fcHardware);
    TComTimeouts timeouts;
    timeouts.WriteTotalConstant = 300;
    timeouts.WriteTotalMultiplier = 0;
    port.SetTimeouts(timeouts);
    model.SetInputLines(false, true, true, false);  // the device holds CTS off
    port.Open();
    try {
        port.Write(text(100));
        ADD_FAILURE() << "a write the line never took succeeded";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), 2);
        EXPECT_EQ(e.SystemError(), ETIMEDOUT);
    }
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(model.OutputDiscarded(), 100u);
    EXPECT_EQ(model.OutputQueued(), 0u);

    // Once the device lets go, the next write goes out alone.
    model.SetInputLines(true, true, true, false);
    EXPECT_EQ(port.Write("ok"), 2);
    EXPECT_EQ(pty.readMaster(2), "ok");
    EXPECT_EQ(pty.drainMaster(), "");
}

TEST_F(ComPortAdapterTest, IdleOpenPortOfTheWindowMakesNoSystemCalls) {
    port.Open();
    EXPECT_EQ(callsWhileIdle(2s), 0u);
    // Still receiving.
    ASSERT_TRUE(pty.writeMaster("still here"));
    ASSERT_TRUE(pump.RunUntil([&] { return received == "still here"; }));
    EXPECT_TRUE(lamp.lit);
}

TEST_F(ComPortAdapterTest, PausedPortWithBytesWaitingMakesNoSystemCalls) {
    port.Open();
    port.SetReceivePaused(true);
    ASSERT_TRUE(pty.writeMaster("held back"));
    EXPECT_EQ(callsWhileIdle(1s), 0u) << "the watcher woke for bytes it must leave alone";
    EXPECT_TRUE(received.empty());
    port.SetReceivePaused(false);
    ASSERT_TRUE(pump.RunUntil([&] { return received == "held back"; }));
}

// Modem-line events, where something listens to them, arrive through the
// kernel's wait when the driver has one and through sampling when not.
class ComPortModemLinesTest : public ComPortAdapterTest,
                              public ::testing::WithParamInterface<bool> {
protected:
    ComPortModemLinesTest() : ComPortAdapterTest(AdapterModel::Options{GetParam(), 4096}) {}
    std::vector<std::string> seen;  // the close at the end reports here too
};

TEST_P(ComPortModemLinesTest, LineChangesReachTheirHandlers) {
    port.OnCTSChange = [&](TComPort&, bool on) { seen.push_back(on ? "CTS=1" : "CTS=0"); };
    port.OnRLSDChange = [&](TComPort&, bool on) { seen.push_back(on ? "RLSD=1" : "RLSD=0"); };
    port.Open();
    ASSERT_EQ(seen, (std::vector<std::string>{"CTS=1", "RLSD=1"})) << "the states read at open";
    if (GetParam()) {
        EXPECT_EQ(callsWhileIdle(500ms), 0u) << "waiting in the kernel costs no calls";
    }
    model.SetInputLines(false, true, true, false);
    ASSERT_TRUE(pump.RunUntil([&] { return seen.size() >= 3; }));
    EXPECT_EQ(seen.back(), "CTS=0");
    model.SetInputLines(false, true, false, false);
    ASSERT_TRUE(pump.RunUntil([&] { return seen.size() >= 4; }));
    EXPECT_EQ(seen.back(), "RLSD=0");
    port.Close();  // ends the kernel wait too
    EXPECT_FALSE(port.Connected());
    EXPECT_TRUE(errors.empty());
}

// The signal that cuts the helper's kernel wait short, as the program may have set it up before
// any port was opened: ignored.
class IgnoredWakeSignal {
public:
    IgnoredWakeSignal() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGRTMIN + 3, &ignore, &m_former);
    }
    ~IgnoredWakeSignal() { ::sigaction(SIGRTMIN + 3, &m_former, nullptr); }
    IgnoredWakeSignal(const IgnoredWakeSignal&) = delete;
    IgnoredWakeSignal& operator=(const IgnoredWakeSignal&) = delete;

private:
    struct sigaction m_former {};
};

TEST_F(ComPortAdapterTest, CloseEndsTheLineWaitWhenTheWakeSignalIsIgnored) {
    const IgnoredWakeSignal ignored;
    std::vector<std::string> seen;
    port.OnCTSChange = [&](TComPort&, bool on) { seen.push_back(on ? "CTS=1" : "CTS=0"); };
    port.Open();
    pump.RunUntil([] { return false; }, 200ms);  // let the watcher start its helper
    // A change that arrives proves the helper is in the kernel's wait, where it is again now.
    model.SetInputLines(false, true, true, false);
    ASSERT_TRUE(pump.RunUntil([&] { return seen.size() >= 2; }));
    port.Close();  // would wait for ever for a line change
    EXPECT_FALSE(port.Connected());
    EXPECT_TRUE(errors.empty());
    // The program's choice is back once the helper has stopped.
    struct sigaction now {};
    ::sigaction(SIGRTMIN + 3, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

INSTANTIATE_TEST_SUITE_P(Driver, ComPortModemLinesTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? "WithModemWait" : "WithoutModemWait";
});

}  // namespace
}  // namespace vexto
