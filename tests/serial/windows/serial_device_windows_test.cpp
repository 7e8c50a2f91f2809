// The device layer over two joined ports (a null-modem pair); scripts/windows-test names them
// in VEXTO_TEST_PORT_PAIR. Without a pair the tests are marked not checked.
#include "serial/windows/serial_device_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "serial/com_port_error.h"
#include "serial/platform_names.h"
#include "serial/serial_device.h"
#include "support/platform_expectations.h"

namespace vexto {
namespace {

using namespace std::chrono_literals;

class PortPair : public ::testing::Test {
protected:
    void SetUp() override {
        const char* pair = std::getenv("VEXTO_TEST_PORT_PAIR");
        if (pair == nullptr) {
            GTEST_SKIP() << "not checked here: no joined port pair (VEXTO_TEST_PORT_PAIR)";
        }
        std::istringstream names(pair);
        names >> m_nameA >> m_nameB;
        a = OpenSerialDevice(DevicePathForPort(m_nameA));
        b = OpenSerialDevice(DevicePathForPort(m_nameB));
        PortSettings s;
        s.BaudRate = br115200;
        for (SerialDevice* d : {a.get(), b.get()}) {
            d->SetQueueSizes(TComBuffer{});
            d->SetLine(s);
            d->SetTimeouts(TComTimeouts{});
            d->DiscardQueues();
        }
    }

    // Waits on the watcher's path until `count` bytes arrived at `d`.
    static std::string receive(SerialDevice& d, std::size_t count) {
        std::string got;
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        while (got.size() < count && std::chrono::steady_clock::now() < giveUp) {
            const WaitResult r = d.WaitForEvents(TComEvents(), true);
            EXPECT_FALSE(r.gone);
            char buffer[4096];
            const long n = d.TakeReceived(buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
        return got;
    }

    std::string m_nameA, m_nameB;
    std::unique_ptr<SerialDevice> a, b;
};

TEST_F(PortPair, BytesWrittenOnOneEndArriveWholeOnTheOther) {
    std::string sent;
    for (int i = 0; i < 3000; ++i) {
        sent.push_back(static_cast<char>(i * 7));
    }
    EXPECT_EQ(a->Write(sent), static_cast<int>(sent.size()));
    EXPECT_EQ(receive(*b, sent.size()), sent);
    EXPECT_EQ(b->QueuedCount(), 0);
    EXPECT_FALSE(a->Gone());
}

TEST_F(PortPair, StopAndWakeEndAWaitThatHasNothingToFind) {
    WaitResult woken;
    std::thread waiter([&] { woken = b->WaitForEvents(TComEvents(), true); });
    std::this_thread::sleep_for(50ms);  // lets the wait start; the result holds either way
    b->Wake();
    waiter.join();
    EXPECT_FALSE(woken.stopped);
    EXPECT_FALSE(woken.readable);

    std::thread stopped([&] { woken = b->WaitForEvents(TComEvents::All(), true); });
    b->RequestStop();
    stopped.join();
    EXPECT_TRUE(woken.stopped);
    EXPECT_TRUE(b->WaitForEvents(TComEvents(), true).stopped);
    b->WaitForStop();
}

TEST_F(PortPair, ACancelledWriteReportsWhatLeftAndLaterWritesWaitForResume) {
    a->CancelWrites();
    EXPECT_EQ(a->WriteUnlessCancelled("lost", std::nullopt), 0u);
    a->ResumeWrites();
    EXPECT_EQ(a->WriteUnlessCancelled("kept", std::chrono::steady_clock::now() + 5s), 4u);
    EXPECT_EQ(receive(*b, 4), "kept");
}

TEST_F(PortPair, ModemLinesAreReadAndALineWatchStillSeesBytes) {
    // A pseudo-terminal under Wine has no modem lines: they read as off, as on Linux, and a
    // watch that asks for them still reports received bytes.
    EXPECT_NO_THROW((void)a->GetModemLines());
    TComEvents lines;
    lines.insert(evCTS);
    lines.insert(evDSR);
    ASSERT_EQ(b->Write("z"), 1);
    WaitResult r;
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    do {
        r = a->WaitForEvents(lines, true);
    } while (!r.readable && !r.gone && std::chrono::steady_clock::now() < giveUp);
    EXPECT_TRUE(r.readable);
    EXPECT_FALSE(r.gone);
}

// The watcher waits in WaitCommEvent, which the arriving bytes end, and never falls back to
// sampling the line. The bytes are sent once the wait is pending, so only the driver can end it.
TEST_F(PortPair, ArrivingBytesEndTheWatchersWaitCommEventWithoutSampling) {
    WaitResult r;
    std::thread waiter([&] { r = b->WaitForEvents(TComEvents(), true); });
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    WatcherWaitCounts before = WatcherWaits(*b);
    while (before.waitsPending == 0 && !before.sampling &&
           std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
        before = WatcherWaits(*b);
    }
    EXPECT_EQ(a->Write("w"), 1);  // ends the wait on either path
    waiter.join();
    EXPECT_FALSE(before.sampling) << "WaitCommEvent could not wait: the line was sampled";
    EXPECT_GE(before.waitsPending, 1u);
    EXPECT_TRUE(r.readable);
    EXPECT_FALSE(r.gone);
    const WatcherWaitCounts after = WatcherWaits(*b);
    EXPECT_GT(after.driverEvents, before.driverEvents) << "the wait did not end by the driver";
    EXPECT_FALSE(after.sampling);
    EXPECT_EQ(receive(*b, 1), "w");
}

TEST_F(PortPair, ASecondOpenOfAnOpenPortIsRefused) {
    VEXTO_SKIP_WHERE_UNCHECKED(test::PlatformGap::ExclusiveOpen);
    try {
        OpenSerialDevice(DevicePathForPort(m_nameA));
        FAIL() << "a second open succeeded";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), 1);
    }
}

TEST_F(PortPair, ACustomRateIsSet) {
    VEXTO_SKIP_WHERE_UNCHECKED(test::PlatformGap::CustomRates);
    PortSettings s;
    s.BaudRate = brCustom;
    s.CustomBaudRate = 250000;
    EXPECT_NO_THROW(a->SetLine(s));
}

TEST(OpenSerialDevice, AMissingPortIsSerialErrorOneWithTheSystemsNumber) {
    try {
        OpenSerialDevice(DevicePathForPort("COM250"));
        FAIL() << "COM250 opened";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), 1);
        ASSERT_TRUE(e.SystemError().has_value());
        EXPECT_EQ(*e.SystemError(), test::PlatformErrors().notFound);
        EXPECT_NE(std::string(e.what()).find("(win error code: "), std::string::npos);
    }
}

TEST(PortNames, TheStartPortAndDevicePaths) {
    EXPECT_EQ(StartPortName(), "COM2");
    EXPECT_EQ(DevicePathForPort("COM12"), "\\\\.\\COM12");
    EXPECT_EQ(DevicePathForPort("\\\\.\\COM3"), "\\\\.\\COM3");
}

}  // namespace
}  // namespace vexto
