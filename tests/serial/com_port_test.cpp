#include "serial/com_port.h"

#include <asm/termbits.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <set>
#include <thread>

#include "simulated_device.h"
#include "support/handover_pump.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace vexto {
namespace {

using namespace std::chrono_literals;
using test::HandOverPump;
using test::PtyPair;
using ::testing::ElementsAre;

// Logs every notification and subscriber call in the order they come.
class Recorder : public IComLink {
public:
    explicit Recorder(TComPort& port) {
        port.RegisterLink(this);
        port.OnBeforeOpen = [this](TComPort&) { log.push_back("BeforeOpen"); };
        port.OnAfterOpen = [this](TComPort&) { log.push_back("AfterOpen"); };
        port.OnBeforeClose = [this](TComPort&) { log.push_back("BeforeClose"); };
        port.OnAfterClose = [this](TComPort&) { log.push_back("AfterClose"); };
        port.OnCTSChange = [this](TComPort&, bool on) { log.push_back(on ? "CTS=1" : "CTS=0"); };
        port.OnDSRChange = [this](TComPort&, bool on) { log.push_back(on ? "DSR=1" : "DSR=0"); };
        port.OnRLSDChange = [this](TComPort&, bool on) { log.push_back(on ? "RLSD=1" : "RLSD=0"); };
        port.OnHandOverError = [this](TComPort&, const std::exception& e) {
            errors.push_back(e.what());
        };
    }
    void LinkUp() override { log.push_back("LinkUp"); }
    void LinkDown() override { log.push_back("LinkDown"); }
    void CTSChange(bool) override { log.push_back("link:CTS"); }
    void DSRChange(bool) override { log.push_back("link:DSR"); }
    void RLSDChange(bool) override { log.push_back("link:RLSD"); }
    void RxActivity() override { ++rxActivity; }
    void TxActivity() override { ++txActivity; }

    std::vector<std::string> log;
    std::vector<std::string> errors;
    int rxActivity = 0;
    int txActivity = 0;
};

class ComPortTest : public ::testing::Test {
protected:
    ComPortTest() { port.SetPort(pty.slavePath()); }
    // The recorder goes before the connection, so the last close happens here.
    ~ComPortTest() override {
        try {
            port.Close();
        } catch (...) {
        }
        port.UnRegisterLink(&rec);
    }

    termios2 line() const { return lineOf(pty); }
    static termios2 lineOf(const PtyPair& p) {
        termios2 t{};
        EXPECT_EQ(::ioctl(p.masterFd(), TCGETS2, &t), 0);
        return t;
    }

    // OnRxChar that reads what it is told is waiting, into `received`.
    void readOnRxChar() {
        port.OnRxChar = [this](TComPort& sender, int count) {
            counts.push_back(count);
            received += sender.Read(count);
        };
    }

    // True once the connection has taken everything the line held and the
    // line has stayed empty for `quiet`.
    bool lineStaysEmpty(std::chrono::milliseconds quiet) const {
        return lineStaysEmpty(pty, quiet);
    }

    static bool lineStaysEmpty(const PtyPair& pty, std::chrono::milliseconds quiet) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        auto emptySince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            if (pty.slaveQueued() != 0) {
                emptySince = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - emptySince >= quiet) {
                return true;
            }
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    static EComPort openError(TComPort& p) {
        try {
            p.Open();
        } catch (const EComPort& e) {
            return e;
        }
        ADD_FAILURE() << "Open did not fail";
        return EComPort(4);
    }

    PtyPair pty;
    HandOverPump pump;
    TComPort port{pump};
    Recorder rec{port};
    std::string received;
    std::vector<int> counts;
};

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
    port.SetPort("ttyVextoNoSuchPort");
    const EComPort e = openError(port);
    EXPECT_EQ(e.Code(), 1);
    EXPECT_STREQ(e.what(), "Unable to open com port (win error code: 2)");
    EXPECT_FALSE(port.Connected());
    EXPECT_THAT(rec.log, ElementsAre("BeforeOpen"));

    // A name that holds the real port's path before a zero byte names no port.
    port.SetPort(pty.slavePath() + std::string(1, '\0') + "junk");
    EXPECT_EQ(openError(port).SystemError(), ENOENT);
    EXPECT_FALSE(port.Connected());
}

TEST_F(ComPortTest, SecondConnectionToTheSameDeviceIsRefused) {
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

TEST_F(ComPortTest, NonTerminalNamedAsPortIsRefusedAndLeftUntouched) {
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

TEST_F(ComPortTest, EveryRateReachesTheLine) {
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
TEST_F(ComPortTest, FrameAndFlowSettingsReachTheLine) {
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

TEST_F(ComPortTest, CloseRestoresTheLineAsItWas) {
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

TEST_F(ComPortTest, RateOfZeroOrLessFailsWithCodeSeven) {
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

TEST_F(ComPortTest, UpdateBatchesChangesUntilTheLastEndUpdate) {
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

TEST_F(ComPortTest, PortChangeWhileOpenReopensOnTheNewDevice) {
    PtyPair second;
    port.Open();
    rec.log.clear();
    port.SetPort(second.slavePath());
    EXPECT_TRUE(port.Connected());
    EXPECT_THAT(rec.log, ::testing::IsSupersetOf({"AfterClose", "AfterOpen"}));
    EXPECT_LT(std::find(rec.log.begin(), rec.log.end(), "AfterClose"),
              std::find(rec.log.begin(), rec.log.end(), "AfterOpen"));
    EXPECT_EQ(port.Write("new"), 3);
    EXPECT_EQ(second.readMaster(3), "new");
    EXPECT_EQ(pty.drainMaster(), "");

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

TEST_F(ComPortTest, PortChangeInsideUpdateReopensButAppliesAtEndUpdate) {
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

TEST_F(ComPortTest, WriteSendsInOrderAndEmptyWriteSendsNothing) {
    port.Open();
    EXPECT_EQ(port.Write(""), 0);
    EXPECT_EQ(rec.txActivity, 0);
    const std::string bytes("a\0\xff\r\nz", 6);
    EXPECT_EQ(port.Write(bytes), 6);
    EXPECT_EQ(pty.readMaster(6), bytes);
    EXPECT_EQ(pty.drainMaster(), "");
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
        EXPECT_EQ(e.SystemError(), ETIMEDOUT);
    }
    EXPECT_TRUE(port.Connected());
}

TEST_F(ComPortTest, BurstWhileMainThreadIsBusyIsCoveredByOneLaterCount) {
    readOnRxChar();
    port.Open();
    const std::string first(700, 'a');
    const std::string second(900, 'b');
    ASSERT_TRUE(pty.writeMaster(first));
    ASSERT_TRUE(pump.WaitForPosted());
    // The hand-over waits for the main thread; the watcher goes on taking
    // bytes from the line behind it.
    ASSERT_TRUE(pty.writeMaster(second));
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
    std::thread writer([&] { pty.writeMaster(sent, 20s); });
    const bool all = pump.RunUntil([&] { return received.size() >= sent.size(); }, 20s);
    writer.join();
    ASSERT_TRUE(all) << received.size();
    EXPECT_TRUE(received == sent) << "bytes lost, repeated or reordered";
    EXPECT_TRUE(rec.errors.empty());
}

TEST_F(ComPortTest, CloseRunsAHandOverAlreadyBegunThenStops) {
    readOnRxChar();
    port.Open();
    ASSERT_TRUE(pty.writeMaster("abc"));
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
    PtyPair second;
    port.Open();
    port.OnRxChar = [&](TComPort& sender, int count) {
        received += sender.Read(count);
        sender.Close();
    };
    ASSERT_TRUE(pty.writeMaster("x"));
    ASSERT_TRUE(pump.RunUntil([&] { return !port.Connected(); }));
    EXPECT_EQ(received, "x");
    EXPECT_EQ(rec.log.back(), "AfterClose");

    port.Open();
    port.OnRxChar = [&](TComPort& sender, int count) {
        received += sender.Read(count);
        sender.SetPort(second.slavePath());
    };
    ASSERT_TRUE(pty.writeMaster("y"));
    ASSERT_TRUE(pump.RunUntil([&] { return port.Settings().Port == second.slavePath(); }));
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(received, "xy");
    readOnRxChar();
    ASSERT_TRUE(second.writeMaster("z"));
    ASSERT_TRUE(pump.RunUntil([&] { return received == "xyz"; }));
    EXPECT_TRUE(rec.errors.empty());
}

TEST_F(ComPortTest, DestroyedConnectionLeavesItsPostedCallsHarmless) {
    auto doomed = std::make_unique<TComPort>(pump);
    doomed->SetPort(pty.slavePath());
    int calls = 0;
    doomed->OnRxChar = [&](TComPort& sender, int count) {
        ++calls;
        sender.Read(count);
    };
    doomed->Open();
    ASSERT_TRUE(pty.writeMaster("late"));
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
    ASSERT_TRUE(pty.writeMaster("data"));
    // The unread bytes raise the event again, and the second call takes them.
    ASSERT_TRUE(pump.RunUntil([&] { return received == "data"; }));
    EXPECT_THAT(rec.errors, ElementsAre("handler failed"));
    EXPECT_TRUE(port.Connected());
}

TEST_F(ComPortTest, HangUpClosesThePortAndReportsOneError) {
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

TEST_F(ComPortTest, EveryByteTakenBeforeAHangUpIsDeliveredThenOneReport) {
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
TEST_F(ComPortTest, AHangUpDeliversTheWholeQueueToSlicingOrPausedWindows) {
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
TEST_F(ComPortTest, BlockedMainThreadLosesNothingFromAFastLineWithoutFlowControl) {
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

TEST_F(ComPortTest, AtTheQueueBoundTheLineIsHeldBackAndNothingIsLost) {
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

TEST_F(ComPortTest, CloseDiscardsWhatWasNotRead) {
    int calls = 0;
    port.OnRxChar = [&](TComPort&, int) { ++calls; };  // reads nothing
    port.Open();
    ASSERT_TRUE(pty.writeMaster("stale"));
    // Unread bytes are reported again and again, as the line would.
    ASSERT_TRUE(pump.RunUntil([&] { return calls >= 3; }));
    port.Close();
    readOnRxChar();
    port.Open();
    ASSERT_TRUE(pty.writeMaster("fresh"));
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
            EXPECT_TRUE(pty.writeMaster("second"));
            EXPECT_TRUE(lineStaysEmpty(100ms));
            pump.RunUntil([] { return false; }, 200ms);
            EXPECT_EQ(received, "first") << "a hand-over ran inside the one below it";
        }
        --depth;
    };
    port.Open();
    ASSERT_TRUE(pty.writeMaster("first"));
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
        pty.writeMaster(sent, 30s);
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

    // Kept across close and open; the link's other events still come.
    port.SetReceivePaused(true);
    port.Close();
    port.Open();
    EXPECT_TRUE(port.ReceivePaused());
    ASSERT_TRUE(pty.writeMaster("held"));
    pump.RunUntil([] { return false; }, 200ms);
    EXPECT_EQ(received.size(), sent.size());
    pty.closeMaster();
    ASSERT_TRUE(pump.RunUntil([&] { return !port.Connected(); }));
    EXPECT_EQ(rec.errors.size(), 1u);
}

TEST_F(ComPortTest, ArrivalTimeIsWhenTheWaitingBytesWereTaken) {
    std::vector<std::chrono::system_clock::time_point> arrivals;
    port.OnRxChar = [&](TComPort& sender, int count) {
        arrivals.push_back(sender.ArrivalTime());
        received += sender.Read(count);
    };
    port.Open();
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(pty.writeMaster("tick"));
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
    ASSERT_TRUE(pty.writeMaster("quiet"));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (pty.slaveQueued() < 5 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(port.Read(16), "quiet");
    EXPECT_EQ(pump.Queued(), 0u);
    EXPECT_TRUE(counts.empty());
    port.Close();
    port.SetSyncMethod(smNone);
    EXPECT_EQ(port.Settings().SyncMethod, smNone);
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
