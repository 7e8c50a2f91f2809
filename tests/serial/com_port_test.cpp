// The connection against a device on the far end of a line: a pseudo-terminal on Linux, the other
// port of a joined pair on Windows. What only a pseudo-terminal can show (the line's settings as
// the kernel holds them, a hang-up, exclusive open) is in linux/com_port_linux_test.cpp.
#include "serial/com_port.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "com_port_fixture.h"
#include "support/platform_expectations.h"

namespace vexto {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

using ComPortTest = ComPortFixture;

// The device end of the second line, or a skip when this system has none.
#define OPEN_SECOND_DEVICE_END(name)                          \
    std::string name##WhyNot;                                 \
    const auto name = test::OpenDeviceEnd(1, &name##WhyNot);  \
    if (!name) {                                              \
        GTEST_SKIP() << "not checked here: " << name##WhyNot; \
    }

TEST_F(ComPortTest, OpenAndCloseNotifyInOrderAndRepeatsDoNothing) {
    port.Open();
    port.Open();
    EXPECT_TRUE(port.Connected());
    port.Close();
    port.Close();
    EXPECT_FALSE(port.Connected());
    // A pseudo-terminal has no modem lines: they read as off, not as an error.
    EXPECT_THAT(rec.log, ElementsAre("BeforeOpen", "LinkUp", "AfterOpen",  //
                                     "link:CTS", "CTS=0", "link:DSR", "DSR=0", "link:RLSD",
                                     "RLSD=0",  //
                                     "link:CTS", "CTS=0", "link:DSR", "DSR=0", "link:RLSD",
                                     "RLSD=0", "BeforeClose", "LinkDown", "AfterClose"));
}

TEST_F(ComPortTest, MissingPortFailsWithCodeOneAndErrnoTwo) {
    const int notFound = test::PlatformErrors().notFound;
    port.SetPort("ttyVextoNoSuchPort");
    const EComPort e = openError(port);
    EXPECT_EQ(e.Code(), 1);
    EXPECT_EQ(e.what(),
              "Unable to open com port (win error code: " + std::to_string(notFound) + ")");
    EXPECT_FALSE(port.Connected());
    EXPECT_THAT(rec.log, ElementsAre("BeforeOpen"));

    // A name that holds the real port's path before a zero byte names no port.
    port.SetPort(dev->portName() + std::string(1, '\0') + "junk");
    EXPECT_EQ(openError(port).SystemError(), notFound);
    EXPECT_FALSE(port.Connected());
}

TEST_F(ComPortTest, PortChangeWhileOpenReopensOnTheNewDevice) {
    OPEN_SECOND_DEVICE_END(second);
    port.Open();
    rec.log.clear();
    port.SetPort(second->portName());
    EXPECT_TRUE(port.Connected());
    EXPECT_THAT(rec.log, ::testing::IsSupersetOf({"AfterClose", "AfterOpen"}));
    EXPECT_LT(std::find(rec.log.begin(), rec.log.end(), "AfterClose"),
              std::find(rec.log.begin(), rec.log.end(), "AfterOpen"));
    EXPECT_EQ(port.Write("new"), 3);
    EXPECT_EQ(second->read(3), "new");
    EXPECT_EQ(dev->drain(), "");

    // Same name, other case: a change (and here a missing port).
    rec.log.clear();
    const std::string missing = "/dev/ttyVextoNoSuchPort";
    try {
        port.SetPort(missing);
        ADD_FAILURE() << "a missing port opened";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), 1);
    }
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.Settings().Port, missing);
    EXPECT_THAT(rec.log, ::testing::Contains("AfterClose"));
    EXPECT_THAT(rec.log, ::testing::Not(::testing::Contains("AfterOpen")));
}

TEST_F(ComPortTest, WriteSendsInOrderAndEmptyWriteSendsNothing) {
    port.Open();
    EXPECT_EQ(port.Write(""), 0);
    EXPECT_EQ(rec.txActivity, 0);
    const std::string bytes("a\0\xff\r\nz", 6);
    EXPECT_EQ(port.Write(bytes), 6);
    EXPECT_EQ(dev->read(6), bytes);
    EXPECT_EQ(dev->drain(), "");
    EXPECT_EQ(rec.txActivity, 1);
    EXPECT_EQ(port.Read(0), "");
    EXPECT_EQ(port.Read(16), "") << "an empty queue answers at once";
}

TEST_F(ComPortTest, WriteToADeviceThatDoesNotReadTimesOutWithCodeTwo) {
    TComTimeouts timeouts;
    timeouts.WriteTotalConstant = 200;
    timeouts.WriteTotalMultiplier = 0;
    port.SetTimeouts(timeouts);
    port.Open();
    const std::string block(1 << 20, 'x');  // far more than the pty holds
    try {
        port.Write(block);
        ADD_FAILURE() << "the write did not time out";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), 2);
        EXPECT_EQ(e.SystemError(), test::PlatformErrors().timedOut);
    }
    EXPECT_TRUE(port.Connected());

    // The device reads again: the next write comes through, after nothing but the block's bytes.
    std::string after;
    std::thread device([&] {
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (after.find('!') == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
            after += dev->read(64 * 1024, 20ms);
        }
    });
    const int marker = port.Write("!");
    device.join();
    EXPECT_EQ(marker, 1);
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), '!');
    EXPECT_EQ(after.find_first_not_of('x'), after.size() - 1);
}

TEST_F(ComPortTest, BurstWhileMainThreadIsBusyIsCoveredByOneLaterCount) {
    readOnRxChar();
    port.Open();
    const std::string first(700, 'a');
    const std::string second(900, 'b');
    ASSERT_TRUE(dev->write(first));
    ASSERT_TRUE(pump.WaitForPosted());
    // The hand-over waits for the main thread; the watcher goes on taking
    // bytes from the line behind it.
    ASSERT_TRUE(dev->write(second));
    ASSERT_TRUE(lineStaysEmpty(200ms));
    pump.RunPending();
    ASSERT_FALSE(counts.empty());
    EXPECT_EQ(counts.front(), 1600);
    EXPECT_EQ(received, first + second);
    EXPECT_GE(rec.rxActivity, 1);
}

TEST_F(ComPortTest, LongStreamArrivesCompleteInOrder) {
    readOnRxChar();
    port.Open();
    std::string sent(300'000, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    std::thread writer([&] { dev->write(sent, 20s); });
    const bool all = pump.RunUntil([&] { return received.size() >= sent.size(); }, 20s);
    writer.join();
    ASSERT_TRUE(all) << received.size();
    EXPECT_TRUE(received == sent) << "bytes lost, repeated or reordered";
    EXPECT_TRUE(rec.errors.empty());
}

TEST_F(ComPortTest, CloseRunsAHandOverAlreadyBegunThenStops) {
    readOnRxChar();
    port.Open();
    ASSERT_TRUE(dev->write("abc"));
    ASSERT_TRUE(pump.WaitForPosted());
    rec.log.clear();
    port.OnRxChar = [this](TComPort& sender, int count) {
        rec.log.push_back("RxChar");
        received += sender.Read(count);
    };
    port.Close();  // without pumping: the hand-over runs inside close
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(received, "abc");
    EXPECT_THAT(rec.log, ::testing::Contains("RxChar"));
    EXPECT_LT(std::find(rec.log.begin(), rec.log.end(), "BeforeClose"),
              std::find(rec.log.begin(), rec.log.end(), "RxChar"));
    EXPECT_LT(std::find(rec.log.begin(), rec.log.end(), "RxChar"),
              std::find(rec.log.begin(), rec.log.end(), "LinkDown"));
    // The call the watcher posted finds nothing left to do.
    rec.log.clear();
    EXPECT_GE(pump.RunPending(), 1u);
    EXPECT_TRUE(rec.log.empty());
}

TEST_F(ComPortTest, CloseAndPortChangeFromInsideOnRxCharComplete) {
    OPEN_SECOND_DEVICE_END(second);
    port.Open();
    port.OnRxChar = [&](TComPort& sender, int count) {
        received += sender.Read(count);
        sender.Close();
    };
    ASSERT_TRUE(dev->write("x"));
    ASSERT_TRUE(pump.RunUntil([&] { return !port.Connected(); }));
    EXPECT_EQ(received, "x");
    EXPECT_EQ(rec.log.back(), "AfterClose");

    port.Open();
    port.OnRxChar = [&](TComPort& sender, int count) {
        received += sender.Read(count);
        sender.SetPort(second->portName());
    };
    ASSERT_TRUE(dev->write("y"));
    ASSERT_TRUE(pump.RunUntil([&] { return port.Settings().Port == second->portName(); }));
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(received, "xy");
    readOnRxChar();
    ASSERT_TRUE(second->write("z"));
    ASSERT_TRUE(pump.RunUntil([&] { return received == "xyz"; }));
    EXPECT_TRUE(rec.errors.empty());
}

TEST_F(ComPortTest, DestroyedConnectionLeavesItsPostedCallsHarmless) {
    auto doomed = std::make_unique<TComPort>(pump);
    doomed->SetPort(dev->portName());
    int calls = 0;
    doomed->OnRxChar = [&](TComPort& sender, int count) {
        ++calls;
        sender.Read(count);
    };
    doomed->Open();
    ASSERT_TRUE(dev->write("late"));
    ASSERT_TRUE(pump.WaitForPosted());
    doomed.reset();
    EXPECT_EQ(calls, 1) << "the begun hand-over ran inside the close";
    EXPECT_GE(pump.RunPending(), 1u);
    EXPECT_EQ(calls, 1);
}

TEST_F(ComPortTest, ErrorThrownByOnRxCharIsReportedOnceAndThePortGoesOn) {
    bool thrown = false;
    port.OnRxChar = [&](TComPort& sender, int count) {
        if (!thrown) {
            thrown = true;
            throw std::runtime_error("handler failed");
        }
        received += sender.Read(count);
    };
    port.Open();
    ASSERT_TRUE(dev->write("data"));
    // The unread bytes raise the event again, and the second call takes them.
    ASSERT_TRUE(pump.RunUntil([&] { return received == "data"; }));
    EXPECT_THAT(rec.errors, ElementsAre("handler failed"));
    EXPECT_TRUE(port.Connected());
}

TEST_F(ComPortTest, CloseDiscardsWhatWasNotRead) {
    int calls = 0;
    port.OnRxChar = [&](TComPort&, int) { ++calls; };  // reads nothing
    port.Open();
    ASSERT_TRUE(dev->write("stale"));
    // Unread bytes are reported again and again, as the line would.
    ASSERT_TRUE(pump.RunUntil([&] { return calls >= 3; }));
    port.Close();
    readOnRxChar();
    port.Open();
    ASSERT_TRUE(dev->write("fresh"));
    ASSERT_TRUE(pump.RunUntil([&] { return received.size() >= 5; }));
    EXPECT_EQ(received, "fresh");
}

TEST_F(ComPortTest, AHandOverWaitsForTheOneRunningBelowItsDialog) {
    int depth = 0;
    int deepest = 0;
    bool dialogShown = false;
    port.OnRxChar = [&](TComPort& sender, int count) {
        ++depth;
        deepest = std::max(deepest, depth);
        received += sender.Read(count);
        if (!dialogShown) {
            dialogShown = true;
            // A dialog's event loop: more bytes come and are taken meanwhile.
            EXPECT_TRUE(dev->write("second"));
            EXPECT_TRUE(lineStaysEmpty(100ms));
            pump.RunUntil([] { return false; }, 200ms);
            EXPECT_EQ(received, "first") << "a hand-over ran inside the one below it";
        }
        --depth;
    };
    port.Open();
    ASSERT_TRUE(dev->write("first"));
    ASSERT_TRUE(pump.RunUntil([&] { return received == "firstsecond"; }));
    EXPECT_EQ(deepest, 1);
    port.Close();  // before the handler's locals go
}

TEST_F(ComPortTest, PauseHoldsTheWriterBackAndResumeDeliversEveryByte) {
    readOnRxChar();
    port.SetReceivePaused(true);  // before open: the paused state is the window's
    port.Open();
    std::string sent(256 * 1024, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>((i * 13 + i / 509) & 0xff);
    }
    std::atomic<bool> writerDone{false};
    std::thread writer([&] {
        dev->write(sent, 30s);
        writerDone = true;
    });
    pump.RunUntil([] { return false; }, 400ms);
    EXPECT_TRUE(counts.empty()) << "delivered while paused";
    EXPECT_FALSE(writerDone) << "the line took everything although nothing was read";
    EXPECT_TRUE(port.ReceivePaused());

    port.SetReceivePaused(false);
    const bool all = pump.RunUntil([&] { return received.size() >= sent.size(); }, 30s);
    writer.join();
    ASSERT_TRUE(all) << received.size();
    EXPECT_TRUE(received == sent) << "bytes lost, repeated or reordered";

    // Kept across close and open.
    port.SetReceivePaused(true);
    port.Close();
    port.Open();
    EXPECT_TRUE(port.ReceivePaused());
    ASSERT_TRUE(dev->write("held"));
    pump.RunUntil([] { return false; }, 200ms);
    EXPECT_EQ(received.size(), sent.size());
}

TEST_F(ComPortTest, ArrivalTimeIsWhenTheWaitingBytesWereTaken) {
    std::vector<std::chrono::system_clock::time_point> arrivals;
    port.OnRxChar = [&](TComPort& sender, int count) {
        arrivals.push_back(sender.ArrivalTime());
        received += sender.Read(count);
    };
    port.Open();
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(dev->write("tick"));
    ASSERT_TRUE(pump.WaitForPosted());
    std::this_thread::sleep_for(50ms);  // the main thread is late to handle it
    const auto handled = std::chrono::system_clock::now();
    ASSERT_TRUE(pump.RunUntil([&] { return received == "tick"; }));
    ASSERT_FALSE(arrivals.empty());
    EXPECT_GE(arrivals.front(), before);
    EXPECT_LT(arrivals.front(), handled);
    // With nothing waiting it is the time of asking.
    const auto asked = std::chrono::system_clock::now();
    EXPECT_GE(port.ArrivalTime(), asked);
    port.Close();  // before `arrivals` goes
}

TEST_F(ComPortTest, SyncMethodAndEventsChangeOnlyWhileClosed) {
    port.Open();
    port.SetSyncMethod(smThreadSync);  // same value: nothing
    try {
        port.SetSyncMethod(smNone);
        ADD_FAILURE() << "accepted while connected";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), 14);
        EXPECT_STREQ(e.what(), "Cannot set property while connected");
    }
    EXPECT_EQ(port.Settings().SyncMethod, smThreadSync);

    // No events watched after the next open: bytes wait for an explicit read.
    readOnRxChar();
    port.SetEvents(TComEvents());
    port.Close();
    port.Open();
    ASSERT_TRUE(dev->write("quiet"));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (dev->portQueued() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(port.Read(16), "quiet");
    EXPECT_EQ(pump.Queued(), 0u);
    EXPECT_TRUE(counts.empty());
    port.Close();
    port.SetSyncMethod(smNone);
    EXPECT_EQ(port.Settings().SyncMethod, smNone);
}

std::string pattern(std::size_t n) {
    std::string bytes(n, '\0');
    unsigned x = 1;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('A' + (x >> 16) % 26);
    }
    return bytes;
}

// A send far larger than the line holds goes on in the background while the device reads
// slowly; Stop ends it and drops the send queued behind it. (How exactly the count matches the
// bytes on the line is checked on the adapter model: a pseudo-terminal's flush also drops bytes
// that had left the sender's queue.)
TEST_F(ComPortTest, ALongSendGoesOnInTheBackgroundUntilStopped) {
    std::vector<SendResult> results;
    SendProgress progress;
    port.OnSendProgress = [&](TComPort&, const SendProgress& p) { progress = p; };
    port.Open();
    const std::string data = pattern(8 << 20);
    port.Send({data}, [&](const SendResult& r) { results.push_back(r); });
    port.Send({"never"}, [&](const SendResult& r) { results.push_back(r); });
    // Send returned although the device has read nothing yet.
    EXPECT_TRUE(port.Sending().busy);
    EXPECT_EQ(port.Sending().total, data.size() + 5);

    std::string line = dev->read(200'000, 10s);
    ASSERT_EQ(line.size(), 200'000u);
    ASSERT_TRUE(pump.RunUntil([&] { return progress.sent > 0; }));
    EXPECT_LE(progress.sent, progress.total);
    EXPECT_TRUE(progress.busy);
    port.StopSending();
    ASSERT_TRUE(pump.RunUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results[0].end, SendResult::End::Stopped);
    EXPECT_GE(results[0].sent, line.size()) << "bytes the device read were not counted";
    EXPECT_LT(results[0].sent, data.size());
    EXPECT_EQ(results[1].end, SendResult::End::Dropped);
    EXPECT_EQ(results[1].sent, 0u);
    EXPECT_FALSE(port.Sending().busy);

    // What reached the device is the data's start, in order; the rest never came.
    std::thread device([&] {
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (line.find('!') == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
            line += dev->read(64 * 1024, 20ms);
        }
    });
    EXPECT_EQ(port.Write("!"), 1);
    device.join();
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.back(), '!');
    line.pop_back();
    EXPECT_LT(line.size(), data.size());
    EXPECT_TRUE(data.compare(0, line.size(), line) == 0) << "bytes changed or out of order";
    EXPECT_TRUE(rec.errors.empty());
}

TEST(EComPortTest, MessagesCarryTheCodeTextAndTheSystemNumber) {
    struct Case {
        int code;
        const char* text;
    };
    const std::array<Case, 6> cases{{{1, "Unable to open com port"},
                                     {5, "PurgeComm function failed"},
                                     {10, "ClearCommError function failed"},
                                     {14, "Cannot set property while connected"},
                                     {19, "Cannot change led state if ComPort is selected"},
                                     {23, "Registry error"}}};
    for (const auto& c : cases) {
        EXPECT_EQ(EComPort::CodeText(c.code), c.text);
        EXPECT_STREQ(EComPort(c.code).what(), c.text);
        EXPECT_EQ(EComPort(c.code).SystemError(), std::nullopt);
        EXPECT_EQ(EComPort(c.code, 13).what(), std::string(c.text) + " (win error code: 13)");
        EXPECT_EQ(EComPort(c.code, 13).Code(), c.code);
    }
    std::set<std::string_view> texts;
    for (int code = 1; code <= 23; ++code) {
        EXPECT_FALSE(EComPort::CodeText(code).empty()) << code;
        texts.insert(EComPort::CodeText(code));
    }
    EXPECT_EQ(texts.size(), 23u);
    EXPECT_TRUE(EComPort::CodeText(0).empty());
    EXPECT_TRUE(EComPort::CodeText(24).empty());
}

}  // namespace
}  // namespace vexto
