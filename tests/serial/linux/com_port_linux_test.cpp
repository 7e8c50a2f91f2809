// The connection on a pseudo-terminal, where the test reads the line's settings as the kernel
// holds them, hangs the line up, or opens the same terminal twice.
#include <asm/termbits.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "../com_port_fixture.h"
#include "serial/com_port.h"
#include "simulated_device.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace vexto {
namespace {

using namespace std::chrono_literals;
using test::HandOverPump;
using test::PtyPair;
using ::testing::ElementsAre;

class ComPortLinuxTest : public ComPortFixture {
protected:
    termios2 line() const { return lineOf(pty); }
    static termios2 lineOf(const PtyPair& p) {
        termios2 t{};
        EXPECT_EQ(::ioctl(p.masterFd(), TCGETS2, &t), 0);
        return t;
    }

    PtyPair& pty = dynamic_cast<PtyPair&>(*dev);
};

TEST_F(ComPortLinuxTest, SecondConnectionToTheSameDeviceIsRefused) {
    port.Open();
    HandOverPump otherPump;
    TComPort other(otherPump);
    other.SetPort(pty.slavePath());
    const EComPort e = openError(other);
    EXPECT_EQ(e.Code(), 1);
    // Root passes TIOCEXCL and is refused by the lock; anyone else is refused
    // by the kernel's exclusive flag before the lock is tried.
    EXPECT_THAT(e.SystemError(), ::testing::AnyOf(EWOULDBLOCK, EBUSY));
    EXPECT_FALSE(other.Connected());

    // The first still owns the line, and once it lets go the other gets it.
    EXPECT_EQ(port.Write("ok"), 2);
    EXPECT_EQ(pty.readMaster(2), "ok");
    port.Close();
    other.Open();
    EXPECT_TRUE(other.Connected());
}

TEST_F(ComPortLinuxTest, NonTerminalNamedAsPortIsRefusedAndLeftUntouched) {
    test::TempDir dir;
    const auto file = dir / "not-a-port";
    test::WriteFileBytes(file, "keep me\n");
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);

    port.SetPort(file.string());
    const EComPort e = openError(port);
    EXPECT_EQ(e.Code(), 1);
    EXPECT_EQ(e.SystemError(), ENOTTY);
    EXPECT_FALSE(port.Connected());

    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(test::ReadFileBytes(file), "keep me\n");
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // A folder is no terminal either.
    port.SetPort(dir.path().string());
    EXPECT_EQ(openError(port).SystemError(), ENOTTY);
}

TEST_F(ComPortLinuxTest, EveryRateReachesTheLine) {
    port.Open();
    for (int i = br110; i <= br256000; ++i) {
        const auto rate = static_cast<TBaudRate>(i);
        port.SetBaudRate(rate);
        const termios2 t = line();
        EXPECT_EQ(t.c_ospeed, static_cast<speed_t>(BaudRateValue(rate))) << ToText(rate);
        EXPECT_EQ(t.c_ispeed, static_cast<speed_t>(BaudRateValue(rate))) << ToText(rate);
    }
    EXPECT_EQ(line().c_cflag & CBAUD, static_cast<tcflag_t>(BOTHER)) << "256000 has no B-constant";

    port.SetCustomBaudRate(31250);
    EXPECT_EQ(line().c_ospeed, 256000u) << "the custom rate counts only under brCustom";
    port.SetBaudRate(brCustom);
    EXPECT_EQ(line().c_ospeed, 31250u);
    port.SetCustomBaudRate(250000);
    EXPECT_EQ(line().c_ospeed, 250000u);
}

// The pty driver forces CS8 and clears PARENB whatever it is given, so data
// bits and the parity enable bit are checked on the mapping alone
// (termios_mapping_linux_test); every bit the pty keeps is checked here.
TEST_F(ComPortLinuxTest, FrameAndFlowSettingsReachTheLine) {
    struct Case {
        const char* name;
        std::function<void(TComPort&)> set;
        tcflag_t cflagMask, cflag;
        tcflag_t iflagMask, iflag;
    };
    const tcflag_t parityKind = PARODD | CMSPAR;
    const std::vector<Case> cases{
        {"odd", [](TComPort& p) { p.SetParityBits(prOdd); }, parityKind, PARODD, 0, 0},
        {"even", [](TComPort& p) { p.SetParityBits(prEven); }, parityKind, 0, 0, 0},
        {"mark", [](TComPort& p) { p.SetParityBits(prMark); }, parityKind, parityKind, 0, 0},
        {"space", [](TComPort& p) { p.SetParityBits(prSpace); }, parityKind, CMSPAR, 0, 0},
        {"2 stop bits", [](TComPort& p) { p.SetStopBits(sbTwoStopBits); }, CSTOPB, CSTOPB, 0, 0},
        {"1.5 stop bits", [](TComPort& p) { p.SetStopBits(sbOne5StopBits); }, CSTOPB, CSTOPB, 0, 0},
        {"hardware flow", [](TComPort& p) { p.SetFlowControl(fcHardware); }, CRTSCTS, CRTSCTS,
         IXON | IXOFF, 0},
        {"software flow", [](TComPort& p) { p.SetFlowControl(fcSoftware); }, CRTSCTS, 0,
         IXON | IXOFF, IXON | IXOFF},
        {"parity check",
         [](TComPort& p) {
             p.SetParity({prOdd, true, false, 0});
         },
         PARODD, PARODD, INPCK, INPCK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TComPort fresh(pump);
        fresh.SetPort(pty.slavePath());
        fresh.Open();
        const termios2 start = line();
        EXPECT_EQ(start.c_cflag & (parityKind | CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(start.c_iflag & (IXON | IXOFF | INPCK | ICRNL), 0u);
        EXPECT_EQ(start.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(start.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
        c.set(fresh);
        const termios2 t = line();
        EXPECT_EQ(t.c_cflag & c.cflagMask, c.cflag);
        EXPECT_EQ(t.c_iflag & c.iflagMask, c.iflag);
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    }
}

TEST_F(ComPortLinuxTest, CloseRestoresTheLineAsItWas) {
    const termios2 before = line();
    port.SetBaudRate(br115200);
    port.SetParityBits(prEven);
    port.Open();
    EXPECT_EQ(line().c_ospeed, 115200u);
    port.Close();
    const termios2 after = line();
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_ospeed, before.c_ospeed);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(ComPortLinuxTest, RateOfZeroOrLessFailsWithCodeSeven) {
    // At open: the device is let go again and the port stays closed.
    port.SetBaudRate(brCustom);
    port.SetCustomBaudRate(0);
    const EComPort e = openError(port);
    EXPECT_EQ(e.Code(), 7);
    EXPECT_FALSE(port.Connected());
    EXPECT_THAT(rec.log, ElementsAre("BeforeOpen"));

    // While open: the value is kept, the line and the port stay as they were.
    port.SetCustomBaudRate(4800);
    port.Open();
    try {
        port.SetCustomBaudRate(-1);
        ADD_FAILURE() << "a negative rate was accepted";
    } catch (const EComPort& refused) {
        EXPECT_EQ(refused.Code(), 7);
        EXPECT_STREQ(refused.what(), "SetCommState function failed (win error code: 22)");
    }
    EXPECT_EQ(port.Settings().CustomBaudRate, -1);
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(line().c_ospeed, 4800u);
}

TEST_F(ComPortLinuxTest, UpdateBatchesChangesUntilTheLastEndUpdate) {
    port.EndUpdate();  // at 0: nothing
    port.Open();
    port.BeginUpdate();
    port.SetBaudRate(br115200);
    port.SetStopBits(sbTwoStopBits);
    port.BeginUpdate();
    port.SetParityBits(prOdd);
    port.EndUpdate();
    termios2 t = line();
    EXPECT_EQ(t.c_ospeed, 9600u);
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD), 0u);
    port.EndUpdate();
    t = line();
    EXPECT_EQ(t.c_ospeed, 115200u);
    EXPECT_EQ(t.c_cflag & (CSTOPB | PARODD), static_cast<tcflag_t>(CSTOPB | PARODD));
}

TEST_F(ComPortLinuxTest, PortChangeInsideUpdateReopensButAppliesAtEndUpdate) {
    PtyPair second;
    const termios2 untouched = lineOf(second);
    port.Open();
    port.BeginUpdate();
    port.SetBaudRate(br57600);
    port.SetPort(second.slavePath());
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(lineOf(second).c_ospeed, untouched.c_ospeed);
    port.EndUpdate();
    EXPECT_EQ(lineOf(second).c_ospeed, 57600u);
}

TEST_F(ComPortLinuxTest, HangUpClosesThePortAndReportsOneError) {
    readOnRxChar();
    port.Open();
    ASSERT_TRUE(pty.writeMaster("hello"));
    ASSERT_TRUE(pump.RunUntil([&] { return received == "hello"; }));
    rec.log.clear();
    ASSERT_TRUE(pty.writeMaster(" world"));
    pty.closeMaster();
    ASSERT_TRUE(pump.RunUntil([&] { return !port.Connected(); }));
    // Give a spinning watcher or a second report time to show.
    pump.RunUntil([] { return false; }, 300ms);
    ASSERT_EQ(rec.errors.size(), 1u);
    EXPECT_EQ(rec.errors.front(),
              "The device on " + pty.slavePath() + " was disconnected; the port is closed.");
    EXPECT_THAT(rec.log, ::testing::IsSupersetOf({"BeforeClose", "LinkDown", "AfterClose"}));
    EXPECT_EQ(rec.log.back(), "AfterClose");
    // Whatever the kernel still held before the hang-up came through, in order.
    EXPECT_EQ(received.rfind("hello", 0), 0u);
    EXPECT_EQ(std::string("hello world").rfind(received, 0), 0u) << received;

    PtyPair replacement;
    port.SetPort(replacement.slavePath());
    port.Open();
    EXPECT_TRUE(port.Connected());
}

TEST_F(ComPortLinuxTest, EveryByteTakenBeforeAHangUpIsDeliveredThenOneReport) {
    readOnRxChar();
    port.Open();
    // Far more than the line itself holds, so that the writer only finishes
    // because the connection takes the bytes while nothing handles them.
    std::string sent(512 * 1024, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>((i * 31 + i / 1021) & 0xff);
    }
    ASSERT_TRUE(pty.writeMaster(sent, 20s));
    ASSERT_TRUE(lineStaysEmpty(100ms));
    pty.closeMaster();
    EXPECT_TRUE(received.empty()) << "nothing is delivered while the main thread is busy";

    ASSERT_TRUE(pump.RunUntil([&] { return !port.Connected(); }));
    pump.RunUntil([] { return false; }, 300ms);
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent) << "bytes lost, repeated or reordered";
    EXPECT_THAT(rec.errors, ElementsAre("The device on " + pty.slavePath() +
                                        " was disconnected; the port is closed."));
    EXPECT_EQ(rec.log.back(), "AfterClose");
}

// The port closes right after a hang-up and would discard what is still
// queued, so the queue is handed over to its end first: also to a handler
// that takes a slice at a time, and while the window had paused reception.
TEST_F(ComPortLinuxTest, AHangUpDeliversTheWholeQueueToSlicingOrPausedWindows) {
    struct Case {
        const char* name;
        int slice;
        bool paused;
    };
    for (const Case& c : {Case{"slices", 1000, false}, Case{"paused", 1 << 30, true}}) {
        SCOPED_TRACE(c.name);
        PtyPair line;
        HandOverPump linePump;
        TComPort linePort(linePump);
        std::string got;
        std::vector<std::string> reports;
        linePort.OnRxChar = [&](TComPort& sender, int count) {
            got += sender.Read(std::min(count, c.slice));
        };
        linePort.OnHandOverError = [&](TComPort&, const std::exception& e) {
            reports.emplace_back(e.what());
        };
        linePort.SetPort(line.slavePath());
        linePort.Open();
        // More than the line holds: the writer finishes because the watcher queues it.
        const std::string sent(64 * 1024, 'x');
        ASSERT_TRUE(line.writeMaster(sent, 20s));
        // A pty's hang-up discards what the kernel still holds; only the queue counts here.
        ASSERT_TRUE(lineStaysEmpty(line, 50ms));
        if (c.paused) {
            linePort.SetReceivePaused(true);
        } else {
            ASSERT_TRUE(linePump.RunUntil([&] { return !got.empty(); }));
        }
        line.closeMaster();
        ASSERT_TRUE(linePump.RunUntil([&] { return !linePort.Connected(); }));
        EXPECT_EQ(got.size(), sent.size());
        EXPECT_EQ(reports.size(), 1u);
    }
}

// A device without flow control at 921600 baud, while the main thread is
// blocked for 2 s (a long save, a re-wrap): the connection's queue takes
// what the kernel's few kilobytes would not hold.
TEST_F(ComPortLinuxTest, BlockedMainThreadLosesNothingFromAFastLineWithoutFlowControl) {
    readOnRxChar();
    port.Open();
    constexpr int kBitsPerSecond = 921600;
    const std::string sent = [] {
        std::string bytes(kBitsPerSecond / 10 * 3, '\0');  // three seconds of line
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>((i * 7 + i / 4093) & 0xff);
        }
        return bytes;
    }();
    std::atomic<bool> allOffered{false};
    std::atomic<std::uint64_t> dropped{0};
    std::thread device([&] {
        sim::FixedRateLine line(kBitsPerSecond);
        while (line.offeredTotal() < sent.size()) {
            const auto offset = static_cast<std::size_t>(line.offeredTotal());
            // A UART delivers continuously; a sender thread that was kept
            // from running catches up in small pieces, not in one burst.
            const std::size_t n = std::min({line.due(sim::FixedRateLine::Clock::now()),
                                            sent.size() - offset, std::size_t{2048}});
            if (n > 0) {
                const ssize_t taken = ::write(pty.masterFd(), sent.data() + offset, n);
                line.offered(n, taken > 0 ? static_cast<std::size_t>(taken) : 0);
                dropped = line.dropped();
            }
            if (line.due(sim::FixedRateLine::Clock::now()) > 0) {
                std::this_thread::yield();
            } else {
                std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(
                    line.waitAfter(sim::FixedRateLine::Clock::now()), 500us));
            }
        }
        allOffered = true;
    });
    std::this_thread::sleep_for(2s);  // the main thread is blocked
    const bool sentAll = pump.RunUntil([&] { return allOffered.load(); }, 20s);
    device.join();
    ASSERT_TRUE(sentAll);
    EXPECT_EQ(dropped.load(), 0u);
    ASSERT_TRUE(pump.RunUntil([&] { return received.size() >= sent.size() - dropped.load(); }));
    EXPECT_TRUE(received == sent) << "bytes lost, repeated or reordered";
}

// 65 MiB through the line: half a minute through Wine and socat, so on a pseudo-terminal only.
TEST_F(ComPortLinuxTest, AtTheQueueBoundTheLineIsHeldBackAndNothingIsLost) {
    readOnRxChar();
    port.Open();
    const std::size_t total = TComPort::kReceiveQueueLimit + (1u << 20);
    std::string sent(total, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>((i * 5 + i / 65521) & 0xff);
    }
    std::atomic<std::size_t> written{0};
    std::thread writer([&] {
        for (std::size_t at = 0; at < total; at += 4096) {
            const std::size_t n = std::min<std::size_t>(4096, total - at);
            if (!pty.writeMaster(std::string_view(sent).substr(at, n), 60s)) {
                return;
            }
            written += n;
        }
    });
    // Nothing is handled: the writer gets as far as the queue and the line
    // hold, then stalls. A stall counts once it lasts a second, longer than
    // a loaded machine keeps the watcher from running.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::size_t heldAt = 0;
    int stalledChecks = 0;
    for (std::size_t last = 0; std::chrono::steady_clock::now() < deadline; last = heldAt) {
        std::this_thread::sleep_for(250ms);
        heldAt = written;
        stalledChecks = heldAt == last ? stalledChecks + 1 : 0;
        if (heldAt == total || (stalledChecks >= 4 && heldAt >= TComPort::kReceiveQueueLimit)) {
            break;
        }
    }
    EXPECT_GE(heldAt, TComPort::kReceiveQueueLimit);
    EXPECT_LT(heldAt, total) << "the connection read past its bound";

    const bool all = pump.RunUntil([&] { return received.size() >= total; }, 60s);
    writer.join();
    ASSERT_TRUE(all) << received.size();
    EXPECT_EQ(counts.front(), static_cast<int>(TComPort::kReceiveQueueLimit));
    EXPECT_TRUE(received == sent) << "bytes lost, repeated or reordered";
}

TEST_F(ComPortLinuxTest, APausedPortStillHearsTheLineHangUp) {
    readOnRxChar();
    port.SetReceivePaused(true);
    port.Open();
    ASSERT_TRUE(pty.writeMaster("held"));
    pump.RunUntil([] { return false; }, 200ms);
    EXPECT_TRUE(received.empty());
    pty.closeMaster();
    ASSERT_TRUE(pump.RunUntil([&] { return !port.Connected(); }));
    EXPECT_EQ(rec.errors.size(), 1u);
}

}  // namespace
}  // namespace vexto
