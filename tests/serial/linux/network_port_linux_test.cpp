// Ports over the network against a real ser2net, which serves a pseudo-terminal whose master
// the test holds as the device: bytes both ways, line settings, DTR, a server that goes away
// and comes back, and the errors a user sees.
#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>

#include "ports/port_error_advice.h"
#include "serial/com_port.h"
#include "serial/device_opening.h"
#include "serial/net_socket.h"
#include "serial/telnet_codec.h"
#include "support/handover_pump.h"
#include "support/linux/local_socket.h"
#include "support/linux/rfc2217_test_server.h"
#include "support/linux/ser2net_server.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vexto {
namespace {

using namespace std::chrono_literals;
using test::LocalSocket;
using test::Ser2netServer;

std::string allByteValues() {
    std::string all;
    for (int v = 0; v < 256; ++v) {
        all.push_back(static_cast<char>(v));
    }
    return all;
}

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(n, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

// A connection through a ser2net of the test's own to a pseudo-terminal the test plays.
class NetworkPortTest : public ::testing::Test {
protected:
    void start(Ser2netServer::Accepter accepter, bool modemLines = false) {
        Ser2netServer::Options options;
        options.accepter = accepter;
        if (modemLines) {
            const std::string fifo = (m_dir / "lines").string();
            EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
            // Opened before ser2net can write, so that no change is lost.
            m_lines = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            options.preload = VEXTO_PTY_MODEM_LINES;
            options.preloadSetting = "VEXTO_PTY_LINES_FIFO=" + fifo;
        }
        m_server = std::make_unique<Ser2netServer>(m_pty.slavePath(), options);
        port.SetPort(m_server->portName());
        port.OnRxChar = [this](TComPort& sender, int count) { received += sender.Read(count); };
        port.OnHandOverError = [this](TComPort&, const std::exception& e) {
            errors.push_back(e.what());
        };
    }

    ~NetworkPortTest() override {
        try {
            port.Close();
        } catch (...) {
        }
        if (m_lines >= 0) {
            ::close(m_lines);
        }
    }

    // Reads from the device's end, in a thread of its own, while `send` runs on this one.
    std::string sendAndRead(const std::string& bytes) {
        std::string atDevice;
        std::thread reader([&] { atDevice = m_pty.readMaster(bytes.size(), 60s); });
        bool done = false;
        SendResult result;
        port.Send(std::vector<std::string>{bytes}, [&](const SendResult& r) {
            result = r;
            done = true;
        });
        EXPECT_TRUE(pump.RunUntil([&] { return done; }, 60s));
        reader.join();
        EXPECT_EQ(result.end, SendResult::End::Sent) << result.error;
        EXPECT_EQ(result.sent, bytes.size());
        return atDevice;
    }

    std::string writeAndReceive(const std::string& bytes) {
        received.clear();
        std::thread writer([&] { EXPECT_TRUE(m_pty.writeMaster(bytes, 60s)); });
        EXPECT_TRUE(pump.RunUntil([&] { return received.size() >= bytes.size(); }, 60s));
        writer.join();
        return received;
    }

    termios2 lineSettings() const {
        termios2 t{};
        EXPECT_EQ(::ioctl(m_pty.masterFd(), TCGETS2, &t), 0);
        return t;
    }

    // The next line the modem-line library reports, within the limit.
    std::string nextLinesReport() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            char c = 0;
            const ssize_t n = ::read(m_lines, &c, 1);
            if (n == 1) {
                if (c == '\n') {
                    return line;
                }
                line.push_back(c);
                continue;
            }
            pollfd p{m_lines, POLLIN, 0};
            ::poll(&p, 1, 100);  // a writer may not have opened the FIFO yet: it reports EOF
        }
        return line;
    }

    test::TempDir m_dir;
    test::PtyPair m_pty;
    std::unique_ptr<Ser2netServer> m_server;
    int m_lines = -1;
    test::HandOverPump pump;
    TComPort port{pump};
    std::string received;
    std::vector<std::string> errors;
};

class BothProtocols : public NetworkPortTest,
                      public ::testing::WithParamInterface<Ser2netServer::Accepter> {};

TEST_P(BothProtocols, EveryByteValueAndTenMegabytesPassExactlyBothWays) {
    start(GetParam());
    port.Open();
    const std::string all = allByteValues();
    EXPECT_EQ(sendAndRead(all), all);
    EXPECT_EQ(writeAndReceive(all), all);
    // 0xFF, telnet's IAC, among them about once in 256.
    const std::string big = randomBytes(10u << 20, 37);
    EXPECT_TRUE(sendAndRead(big) == big) << "the 10 MB sent differ at the device";
    EXPECT_TRUE(writeAndReceive(big) == big) << "the 10 MB received differ";
    EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(NetworkPort, BothProtocols,
                         ::testing::Values(Ser2netServer::Accepter::Rfc2217,
                                           Ser2netServer::Accepter::RawTcp),
                         [](const auto& info) {
                             return info.param == Ser2netServer::Accepter::Rfc2217 ? "Rfc2217"
                                                                                   : "RawTcp";
                         });

TEST_F(NetworkPortTest, LineSettingsReachTheDeviceOverRfc2217) {
    start(Ser2netServer::Accepter::Rfc2217);
    // Settings made while closed go with the open. A pseudo-terminal keeps the rate, the
    // stop bits and whether parity is odd; it always reads 8 bits without parity checks.
    port.SetBaudRate(br19200);
    port.Open();
    EXPECT_EQ(lineSettings().c_ospeed, 19200u);
    EXPECT_EQ(lineSettings().c_cflag & CSTOPB, 0u);
    port.SetBaudRate(br115200);
    port.SetParityBits(prOdd);
    port.SetStopBits(sbTwoStopBits);
    const termios2 t = lineSettings();
    EXPECT_EQ(t.c_ospeed, 115200u);
    EXPECT_EQ(t.c_cflag & (PARODD | CSTOPB), static_cast<tcflag_t>(PARODD | CSTOPB));
    // Inside an update nothing changes until its end.
    port.BeginUpdate();
    port.SetBaudRate(br2400);
    port.SetParityBits(prEven);
    EXPECT_EQ(lineSettings().c_ospeed, 115200u);
    port.EndUpdate();
    EXPECT_EQ(lineSettings().c_ospeed, 2400u);
    EXPECT_EQ(lineSettings().c_cflag & PARODD, 0u);
    EXPECT_EQ(sendAndRead("still there"), "still there");
}

TEST_F(NetworkPortTest, RawTcpLeavesTheLineSettingsAtTheServerAndNothingFails) {
    start(Ser2netServer::Accepter::RawTcp);
    port.Open();
    port.SetBaudRate(br115200);
    port.SetParityBits(prOdd);
    port.SetOutputLine(OutputLine::DTR, true);
    EXPECT_FALSE(port.OutputLineOn(OutputLine::DTR));
    // Once bytes have passed, ser2net has set the line up as its configuration says.
    EXPECT_EQ(sendAndRead("ok"), "ok");
    EXPECT_EQ(lineSettings().c_ospeed, 9600u);
    EXPECT_EQ(lineSettings().c_cflag & PARODD, 0u);
}

TEST_F(NetworkPortTest, DtrAndRtsFollowTheConnectionOverRfc2217) {
    start(Ser2netServer::Accepter::Rfc2217, true);
    port.Open();
    // The line settings drive both off first (they start off at ser2net's open, so no change
    // may be reported).
    port.SetOutputLine(OutputLine::DTR, true);
    EXPECT_EQ(nextLinesReport(), "DTR=1 RTS=0");
    EXPECT_TRUE(port.OutputLineOn(OutputLine::DTR));
    // The reset pulse: DTR off and on again.
    port.SetOutputLine(OutputLine::DTR, false);
    port.SetOutputLine(OutputLine::DTR, true);
    EXPECT_EQ(nextLinesReport(), "DTR=0 RTS=0");
    EXPECT_EQ(nextLinesReport(), "DTR=1 RTS=0");
    port.SetOutputLine(OutputLine::RTS, true);
    EXPECT_EQ(nextLinesReport(), "DTR=1 RTS=1");
    EXPECT_TRUE(port.OutputLineOn(OutputLine::RTS));
}

TEST_F(NetworkPortTest, TheModemLinesComeFromTheServersNotice) {
    start(Ser2netServer::Accepter::Rfc2217, true);
    bool cts = false;
    bool dsr = false;
    port.OnCTSChange = [&](TComPort&, bool on) { cts = on; };
    port.OnDSRChange = [&](TComPort&, bool on) { dsr = on; };
    port.Open();
    // The library reports CTS and DSR on; ser2net tells them in NOTIFY-MODEMSTATE.
    EXPECT_TRUE(pump.RunUntil([&] { return cts && dsr; }, 10s));
    // The close in the fixture's end may still hand over a change: never to these gone flags.
    port.OnCTSChange = nullptr;
    port.OnDSRChange = nullptr;
}

TEST_F(NetworkPortTest, AServerThatGoesAwayIsTheDeviceGoneAndOpensAgainWhenBack) {
    start(Ser2netServer::Accepter::Rfc2217);
    port.Open();
    EXPECT_EQ(sendAndRead("before"), "before");
    m_server->kill();
    ASSERT_TRUE(pump.RunUntil([&] { return !errors.empty(); }, 10s));
    EXPECT_FALSE(port.Connected());
    EXPECT_NE(errors.front().find(m_server->portName()), std::string::npos) << errors.front();
    EXPECT_THROW(port.Open(), EComPort);
    m_server->restart();
    port.Open();
    EXPECT_EQ(sendAndRead("after"), "after");
    EXPECT_EQ(writeAndReceive("back"), "back");
}

// The second line of a failed open, as the window's box and vexto-term show it.
std::string adviceOf(TComPort& port) {
    try {
        port.Open();
    } catch (const EComPort& e) {
        EXPECT_EQ(e.Code(), 1);
        EXPECT_TRUE(e.SystemError().has_value());
        return PortErrorAdvice(e);
    }
    ADD_FAILURE() << "Open did not fail";
    return {};
}

TEST_F(NetworkPortTest, FailedOpensSayWhatToDo) {
    test::HandOverPump quiet;
    TComPort other(quiet);
    {
        // Bound but not listening: the port is refused, and no one else can take it meanwhile.
        const LocalSocket closed(-1);
        other.SetPort("rfc2217://" + closed.where());
        EXPECT_EQ(adviceOf(other),
                  "no server listens on " + closed.where() + "; is ser2net running there?");
    }
    other.SetPort("tcp://no-such-host.invalid:2000");
    EXPECT_NE(adviceOf(other).find("no-such-host.invalid: host not found"), std::string::npos);
    other.SetPort("rfc2217://127.0.0.1");
    EXPECT_NE(adviceOf(other).find("write rfc2217://HOST:PORT or tcp://HOST:PORT"),
              std::string::npos);
    {
        // A server that refuses the com port option.
        const LocalSocket server(1);
        std::thread refuse([&] {
            const int client = ::accept(server.fd(), nullptr, nullptr);
            const unsigned char dont[] = {255, 254, 44};
            EXPECT_EQ(::write(client, dont, sizeof dont), 3);
            char buffer[256];
            while (::read(client, buffer, sizeof buffer) > 0) {
            }
            ::close(client);
        });
        other.SetPort("rfc2217://" + server.where());
        EXPECT_EQ(adviceOf(other), server.where() + " does not speak RFC 2217; use tcp://");
        refuse.join();
    }
    {
        // A listener whose queue is full answers no new connection: the open gives up.
        const LocalSocket full(0);
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(full.where().substr(10))));
        EXPECT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        other.SetPort("tcp://" + full.where());
        EXPECT_EQ(adviceOf(other), full.where() +
                                       ": timed out; no answer within 5 seconds. Is the server "
                                       "on and reachable?");
        ::close(filler);
    }
    // The port in use at the server: ser2net's own words are passed on.
    start(Ser2netServer::Accepter::Rfc2217);
    port.Open();
    other.SetPort(m_server->portName());
    EXPECT_EQ(adviceOf(other),
              "127.0.0.1:" + std::to_string(m_server->port()) + " says: Port already in use");
}

TEST_F(NetworkPortTest, BadTelnetFromTheServerCostsBoundedMemoryAndNeverCrashes) {
    test::Rfc2217TestServer server;
    port.SetPort(server.portName());
    port.OnRxChar = [this](TComPort& sender, int count) { received += sender.Read(count); };
    port.OnHandOverError = [this](TComPort&, const std::exception& e) {
        errors.push_back(e.what());
    };
    port.Open();
    // A subnegotiation of 2 MB is read to its end and dropped; commands the option does not
    // know, stray IACs and one-byte commands carry nothing; the data around them arrives.
    using namespace telnet;
    std::string bad = "a";
    bad += std::string{char(IAC), char(SB), char(kOptionComPort), char(107)} +
           std::string(2u << 20, '\x30') + std::string{char(IAC), char(SE)};
    bad += "b" + std::string{char(IAC), char(241), char(IAC), char(SE)} + "c";
    bad += std::string{char(IAC), char(SB), char(99), 1, 2, char(IAC), char(SE)} + "d";
    std::thread sender([&] { EXPECT_TRUE(server.send(bad)); });
    EXPECT_TRUE(pump.RunUntil([&] { return received.size() >= 4; }, 60s));
    sender.join();
    EXPECT_EQ(received, "abcd");
    EXPECT_TRUE(port.Connected());
    // A flood of requests for an option nobody speaks, from a server that never reads the
    // refusals: past a bound the connection counts as broken, instead of the refusals piling up.
    server.stopReading();
    std::string flood;
    for (int i = 0; i < 100000; ++i) {
        flood += Negotiation(DO, 99);
    }
    std::thread flooder([&] {
        for (int i = 0; i < 100 && server.send(flood); ++i) {
        }
    });
    EXPECT_TRUE(pump.RunUntil([&] { return !errors.empty(); }, 60s));
    EXPECT_FALSE(port.Connected());
    flooder.join();
}

// The open of the window: DeviceOpening connects, negotiates and sets the line on a thread of
// its own, and TComPort::OpenOn sets on the main thread only what changed meanwhile.
class OpeningBesideTheMainThread : public NetworkPortTest,
                                   public ::testing::WithParamInterface<bool> {
protected:
    // A rate set at the device's end, so that a later request for the line settings shows.
    void setRateAtDevice(unsigned rate) {
        termios2 t = lineSettings();
        t.c_cflag = (t.c_cflag & ~CBAUD) | BOTHER;
        t.c_ispeed = rate;
        t.c_ospeed = rate;
        ASSERT_EQ(::ioctl(m_pty.masterFd(), TCSETS2, &t), 0);
    }
};

TEST_P(OpeningBesideTheMainThread, SetsTheLineOnItsThreadAndTheOpenOnlyWhatChangedMeanwhile) {
    const bool changedMeanwhile = GetParam();
    start(Ser2netServer::Accepter::Rfc2217);
    port.SetBaudRate(br19200);
    std::unique_ptr<SerialDevice> device;
    std::exception_ptr failure;
    bool finished = false;
    DeviceOpening opening(port.Settings(), pump,
                          [&](std::unique_ptr<SerialDevice> d, std::exception_ptr f) {
                              device = std::move(d);
                              failure = f;
                              finished = true;
                          });
    if (changedMeanwhile) {
        port.SetBaudRate(br57600);  // closed: stored only, while the thread reads its own copy
    }
    ASSERT_TRUE(pump.RunUntil([&] { return finished; }, 20s));
    ASSERT_FALSE(failure);
    ASSERT_TRUE(device);
    EXPECT_EQ(lineSettings().c_ospeed, 19200u) << "the opening's thread did not set the line";

    setRateAtDevice(300);
    port.OpenOn(std::move(device), &opening.Settings());
    ASSERT_TRUE(port.Connected());
    EXPECT_EQ(lineSettings().c_ospeed, changedMeanwhile ? 57600u : 300u);
    EXPECT_EQ(sendAndRead("open"), "open");
    EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(NetworkPort, OpeningBesideTheMainThread, ::testing::Bool(),
                         [](const auto& info) {
                             return info.param ? "ChangedMeanwhile" : "Unchanged";
                         });

// A server that completes the negotiation and then answers none of the line settings: the
// open fails at its limit with the error a refused setting has, naming the port; a Cancel
// ends the wait at once, and nothing comes back.
TEST(NetworkPortOpening, AServerSilentAfterTheNegotiationFailsTheOpenOrIsLeftAtOnce) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "waited for");
        test::Rfc2217TestServer server(test::Rfc2217TestServer::Answers::NegotiationOnly);
        PortSettings settings;
        settings.Port = server.portName();
        test::HandOverPump pump;
        std::exception_ptr failure;
        bool finished = false;
        DeviceOpening opening(settings, pump,
                              [&](std::unique_ptr<SerialDevice> device, std::exception_ptr f) {
                                  EXPECT_FALSE(device);
                                  failure = f;
                                  finished = true;
                              });
        // The bit rate comes first.
        ASSERT_TRUE(pump.RunUntil([&] { return server.requestsReceived() > 0; }, 10s));
        EXPECT_FALSE(finished);
        if (cancel) {
            const auto cancelled = std::chrono::steady_clock::now();
            opening.Cancel();
            // Well before the open's limit of 5 s would end it.
            ASSERT_TRUE(pump.RunUntil([&] { return server.clientClosed(); }, 4s));
            ::testing::Test::RecordProperty(
                "left_after_ms",
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - cancelled)
                                     .count()));
            // Cancel took the poster away before it woke the thread.
            EXPECT_EQ(pump.RunPending(), 0u);
            EXPECT_FALSE(finished);
            continue;
        }
        ASSERT_TRUE(pump.RunUntil([&] { return finished; }, 15s));
        ASSERT_TRUE(failure);
        try {
            std::rethrow_exception(failure);
        } catch (const EComPort& e) {
            EXPECT_EQ(e.Code(), 7);
            EXPECT_STREQ(e.what(), EComPort(7, NetErrorTimedOut()).what());
            EXPECT_EQ(e.Port(), server.portName());
            EXPECT_EQ(PortErrorAdvice(e),
                      server.where() +
                          ": the server took the connection but did not answer the line "
                          "settings within 5 seconds.");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a serial error: " << e.what();
        }
        EXPECT_EQ(server.requestsReceived(), 1) << "a request went before its answer";
    }
}

// A program started with its standard output on a pipe.
class Program {
public:
    explicit Program(std::vector<std::string> args) {
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_out = out[0];
    }
    ~Program() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
    }
    // Reads until `done` holds for the output, the output ends, or 20 s pass.
    template <typename Done>
    const std::string& readUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        char buffer[4096];
        while (!done(m_output) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, 20000) <= 0) {
                break;
            }
            const ssize_t n = ::read(m_out, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            m_output.append(buffer, static_cast<std::size_t>(n));
        }
        return m_output;
    }
    int exitStatus() {
        readUntil([](const std::string&) { return false; });
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_output;
};

// The pseudo-terminal the simulated device prints as its first line.
std::string simulatedDevicePty(Program& device) {
    const std::string& first = device.readUntil(
        [](const std::string& out) { return out.find('\n') != std::string::npos; });
    return first.substr(0, first.find('\n'));
}

TEST(NetworkPortTerm, VextoTermSendsAndExpectsThroughRfc2217) {
    Program device({VEXTO_SIM_PROGRAM});
    const std::string pty = simulatedDevicePty(device);
    ASSERT_TRUE(pty.starts_with("/dev/pts/")) << pty;
    Ser2netServer server(pty, {});
    // The device answers the PC's END 15 (0xFF, telnet's IAC) with its own END 15, also 0xFF.
    Program term({VEXTO_TERM_PROGRAM, server.portName(), "--send", "pc_end:15", "--expect",
                  "<END15>", "--timeout", "10"});
    EXPECT_EQ(term.exitStatus(), 0);
    EXPECT_NE(term.readUntil([](const std::string&) { return true; }).find("<END15>"),
              std::string::npos);
    // A port at no server gets the same second line as in the window.
    const LocalSocket closed(-1);
    Program refused({VEXTO_TERM_PROGRAM, "tcp://" + closed.where(), "--send", "x"});
    EXPECT_NE(refused.exitStatus(), 0);
    EXPECT_NE(refused.readUntil([](const std::string&) { return true; })
                  .find("no server listens on " + closed.where() + "; is ser2net running there?"),
              std::string::npos);
}

TEST(NetworkPortTerm, VextoTermWithReopenConnectsAgainWhenTheServerIsBack) {
    Program device({VEXTO_SIM_PROGRAM});
    const std::string pty = simulatedDevicePty(device);
    ASSERT_TRUE(pty.starts_with("/dev/pts/")) << pty;
    Ser2netServer server(pty, {});
    // The answer shows the connection stands; the wait after it keeps the program running.
    Program term({VEXTO_TERM_PROGRAM, server.portName(), "--reopen", "--send", "pc_ack:1",
                  "--expect", "<AVR_ACK1>", "--expect", "<END15>", "--timeout", "60"});
    const auto has = [](const char* text) {
        return [text](const std::string& out) { return out.find(text) != std::string::npos; };
    };
    ASSERT_TRUE(has("<AVR_ACK1>")(term.readUntil(has("<AVR_ACK1>"))));
    server.kill();
    ASSERT_TRUE(has("when the server takes the connection")(
        term.readUntil(has("when the server takes the connection"))));
    server.restart();
    EXPECT_TRUE(has("is back; the port is open again")(
        term.readUntil(has("is back; the port is open again"))));
}

}  // namespace
}  // namespace vexto
