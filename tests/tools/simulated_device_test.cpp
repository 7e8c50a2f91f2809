// The simulated device: its answer table, its options, its pacing, and the
// program itself driven over its pseudo-terminal as the window drives it.
#include "simulated_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "signal/signal_codes.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vexto::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sim::DeviceAnswer;

// --- the answer table ------------------------------------------------------

TEST(DeviceAnswerTest, SignalCodesComeBackAsTheDeviceCodeOfTheSameKindAndNumber) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        const auto byte = static_cast<std::uint8_t>(b);
        const int kind = b >> 4;
        int expected = b;
        if (kind == 0x9 || kind == 0xA || kind == 0xB || kind == 0xC || kind == 0xE) {
            expected = b & 0x7F;
        }
        EXPECT_EQ(DeviceAnswer(byte), expected);
    }
}

TEST(DeviceAnswerTest, TheAnswerToEachPresetDecodesAsItsTag) {
    const struct {
        SignalKind kind;
        const char* tag;
    } kinds[] = {
        {SignalKind::EACK, "<AVR_EACK"}, {SignalKind::ACK, "<AVR_ACK"},
        {SignalKind::EPAR, "<AVR_EPAR"}, {SignalKind::REC, "<AVR_REC:"},
        {SignalKind::SEND, "<AVR_SEND"}, {SignalKind::END, "<END"},
    };
    for (const auto& k : kinds) {
        for (int number = 0; number < 16; ++number) {
            const auto sent = static_cast<std::uint8_t>(PresetByte(k.kind) | number);
            EXPECT_EQ(DecodeSignalByte(DeviceAnswer(sent)),
                      std::string(k.tag) + std::to_string(number) + ">");
        }
    }
    EXPECT_EQ(DecodeSignalByte(DeviceAnswer(0xC2)), "<AVR_REC:2>");
}

TEST(DeviceAnswerTest, AnswersKeepTheOrderAndCountOfTheBytes) {
    std::string out = "old";
    sim::AppendDeviceAnswers(std::string("\xC2xy\0\xF5\xD3", 6), out);
    EXPECT_EQ(out, std::string("old\x42xy\0\xF5\xD3", 9));
}

// --- options -----------------------------------------------------------------

TEST(SimulatorOptionsTest, ReadsEveryOption) {
    const auto options =
        sim::ParseSimulatorOptions({"--link", "/tmp/dev", "--random", "1000", "--seed", "7",
                                    "--rate", "9600", "--drop", "--exit-on-close"});
    EXPECT_EQ(options.linkPath, "/tmp/dev");
    EXPECT_EQ(options.randomBytes, 1000u);
    EXPECT_EQ(options.seed, 7u);
    EXPECT_EQ(options.lineRate, 9600);
    EXPECT_TRUE(options.exitOnClose);
    EXPECT_TRUE(options.dropOverflow);
    EXPECT_FALSE(options.help);
    EXPECT_EQ(sim::ParseSimulatorOptions({"--file", "a.bin"}).streamFile, "a.bin");
    EXPECT_TRUE(sim::ParseSimulatorOptions({"-h"}).help);
}

TEST(SimulatorOptionsTest, RefusesWhatItCannotFollow) {
    const std::vector<std::vector<std::string>> wrong = {
        {"--bogus"},
        {"--link"},
        {"--link", ""},
        {"--random", "-5"},
        {"--random", "12x"},
        {"--rate", "0"},
        {"--rate", ""},
        {"--rate", "99999999999"},
        {"--file", "a", "--random", "3"},
        {"--drop"},  // a line that drops needs a rate to keep
    };
    for (const auto& args : wrong) {
        SCOPED_TRACE(args.front());
        EXPECT_THROW(sim::ParseSimulatorOptions(args), sim::UsageError);
    }
}

// --- pacing -------------------------------------------------------------------

TEST(LinePacerTest, SpreadsBytesAtTenBitsPerByte) {
    sim::LinePacer pacer(1000);  // 100 bytes per second: 10 ms a byte
    const Clock::time_point start{};
    ASSERT_EQ(pacer.allowance(start, 50), 1u);
    pacer.sent(start, 1);
    EXPECT_EQ(pacer.allowance(start + 5ms, 50), 0u);
    EXPECT_EQ(pacer.waitAfter(start + 5ms), Clock::duration(5ms));
    EXPECT_EQ(pacer.allowance(start + 10ms, 50), 1u);
    EXPECT_EQ(pacer.allowance(start + 45ms, 50), 4u);
    pacer.sent(start + 45ms, 4);
    EXPECT_EQ(pacer.waitAfter(start + 45ms), Clock::duration(5ms));
}

// A sender on a driven clock that keeps its reader fed: it sleeps until the
// next byte is due, wakes late by a varying amount as a busy process does, and
// sends everything the pacer allows. Gives the bytes sent in `span`.
std::uint64_t sentByLateWaker(int bitsPerSecond, Clock::duration span,
                              std::size_t* largestWrite = nullptr) {
    sim::LinePacer pacer(bitsPerSecond);
    const Clock::time_point start{};
    std::uint64_t total = 0;
    std::uint32_t noise = 12345;
    for (Clock::time_point now = start; now < start + span;) {
        const std::size_t n = pacer.allowance(now, 1 << 20);
        pacer.sent(now, n);
        total += n;
        if (largestWrite != nullptr) {
            *largestWrite = std::max(*largestWrite, n);
        }
        // Poll's whole milliseconds, then up to 20 ms of lateness.
        noise = noise * 1103515245 + 12345;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(pacer.waitAfter(now));
        now += std::max<Clock::duration>(wait, 1ms) + std::chrono::microseconds(noise % 20'000);
    }
    return total;
}

TEST(LinePacerTest, KeepsTheLineRateHoweverLateTheSenderWakes) {
    for (const int rate : {9'600, 115'200, 460'800, 921'600, 3'000'000}) {
        const auto span = 10s;
        std::size_t largestWrite = 0;
        const auto sent = static_cast<double>(sentByLateWaker(rate, span, &largestWrite));
        const double asked = rate / 10.0 * 10;
        EXPECT_NEAR(sent / asked, 1.0, 0.02) << rate;
        // What came due during a late wake goes at once, back to back.
        if (rate >= 921'600) {
            EXPECT_GT(largestWrite, 64u * 10) << rate;
        }
    }
}

TEST(LinePacerTest, AStalledReaderEarnsNoBurst) {
    sim::LinePacer pacer(1000);  // 10 ms a byte
    const Clock::time_point start{};
    ASSERT_EQ(pacer.allowance(start, 10'000), 1u);
    pacer.sent(start, 1);
    // At 50 ms five bytes are due, but the reader's buffer is full: none goes.
    ASSERT_EQ(pacer.allowance(start + 50ms, 10'000), 5u);
    pacer.stopped();
    // Ten seconds later the reader makes room: the line starts again with one
    // byte, not with the thousand its clock would have sent.
    const auto late = start + 10s;
    EXPECT_EQ(pacer.waitAfter(late), Clock::duration::zero());
    EXPECT_EQ(pacer.allowance(late, 10'000), 1u);
    pacer.sent(late, 1);
    EXPECT_EQ(pacer.waitAfter(late), Clock::duration(10ms));
    EXPECT_EQ(pacer.allowance(late + 1s, 10'000), 100u);
}

TEST(LinePacerTest, AnIdleLineSendsTheNextByteWhenTheOneOnTheLineHasEnded) {
    sim::LinePacer pacer(1000);  // 10 ms a byte
    const Clock::time_point start{};
    ASSERT_EQ(pacer.allowance(start, 3), 1u);
    pacer.sent(start, 1);
    pacer.stopped();  // nothing more to send
    // A byte to send at 3 ms waits for the first to leave the line at 10 ms.
    EXPECT_EQ(pacer.waitAfter(start + 3ms), Clock::duration(7ms));
    EXPECT_EQ(pacer.allowance(start + 3ms, 3), 0u);
    EXPECT_EQ(pacer.allowance(start + 10ms, 3), 1u);
    pacer.sent(start + 10ms, 1);
    pacer.stopped();
    // After a long idle time the next byte goes at once, and only it.
    EXPECT_EQ(pacer.waitAfter(start + 5s), Clock::duration::zero());
    EXPECT_EQ(pacer.allowance(start + 5s, 1000), 1u);
    pacer.sent(start + 5s, 1);
    EXPECT_EQ(pacer.allowance(start + 5s + 25ms, 1000), 2u);
}

TEST(LinePacerTest, WithoutARateEverythingMayGo) {
    sim::LinePacer pacer(0);
    pacer.sent(Clock::time_point{}, 1000);
    EXPECT_EQ(pacer.allowance(Clock::time_point{}, 5000), 5000u);
    EXPECT_EQ(pacer.waitAfter(Clock::time_point{}), Clock::duration::zero());
}

TEST(FixedRateLineTest, OffersBytesAtTheRateAndCountsWhatTheLineRefuses) {
    sim::FixedRateLine line(1000);  // 100 bytes per second: 10 ms a byte
    const Clock::time_point start{};
    ASSERT_EQ(line.due(start), 1u);
    line.offered(1, 1);
    EXPECT_EQ(line.due(start + 5ms), 0u);
    EXPECT_EQ(line.waitAfter(start + 5ms), Clock::duration(5ms));
    // A reader that stalls does not slow the line: the bytes come due all the same...
    EXPECT_EQ(line.due(start + 1s), 100u);
    // ...and what the full line does not take is lost.
    line.offered(100, 30);
    EXPECT_EQ(line.dropped(), 70u);
    EXPECT_EQ(line.offeredTotal(), 101u);
    EXPECT_EQ(line.due(start + 1s), 0u);
    // With nothing to send the line idles; the next byte goes when it comes.
    line.idle();
    EXPECT_EQ(line.due(start + 5s), 1u);
    line.offered(1, 1);
    EXPECT_EQ(line.due(start + 5s + 15ms), 1u);
    EXPECT_EQ(line.dropped(), 70u);
}

// --- the program over its pseudo-terminal -----------------------------------

// The built program as a child process, with its stdout and stderr piped.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args) {
        int out[2];
        int err[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<std::string> all{VEXTO_SIM_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc =
            ::posix_spawn(&m_pid, VEXTO_SIM_PROGRAM, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        m_out = out[0];
        m_err = err[0];
        if (rc != 0) {
            m_pid = -1;
            throw std::runtime_error("cannot start " VEXTO_SIM_PROGRAM);
        }
    }
    ~SimProcess() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_out);
        ::close(m_err);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // The first line of stdout, without its line feed.
    std::string firstLine() {
        std::string line;
        char c = 0;
        while (waitReadable(m_out, 10s) && ::read(m_out, &c, 1) == 1 && c != '\n') {
            line.push_back(c);
        }
        return line;
    }

    std::string readAll(int fd) {
        std::string text;
        char buffer[4096];
        while (waitReadable(fd, 10s)) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    std::string readStdout() { return readAll(m_out); }
    std::string readStderr() { return readAll(m_err); }

    bool running() { return m_pid > 0 && ::waitpid(m_pid, &m_status, WNOHANG) == 0; }

    // The exit status, or -1 when it has not ended within the deadline.
    int exitStatus(std::chrono::milliseconds deadline = 10s) {
        const auto end = Clock::now() + deadline;
        while (Clock::now() < end) {
            const pid_t done = ::waitpid(m_pid, &m_status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : 128 + WTERMSIG(m_status);
            }
            ::usleep(10'000);
        }
        return -1;
    }

    static bool waitReadable(int fd, std::chrono::milliseconds deadline) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(deadline.count())) > 0;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    int m_status = 0;
};

// The program's end of the line: the slave opened as the window opens it,
// without changing its line settings.
class Client {
public:
    explicit Client(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
        if (m_fd < 0) {
            throw std::runtime_error("cannot open " + path);
        }
    }
    ~Client() { close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void close() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = -1;
    }
    void write(const std::string& bytes) {
        ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string read(std::size_t n, std::chrono::milliseconds deadline = 10s) {
        const auto end = Clock::now() + deadline;
        std::string got;
        char buffer[4096];
        while (got.size() < n && Clock::now() < end) {
            const ssize_t k = ::read(m_fd, buffer, std::min(sizeof buffer, n - got.size()));
            if (k > 0) {
                got.append(buffer, static_cast<std::size_t>(k));
            } else {
                SimProcess::waitReadable(m_fd, 50ms);
            }
        }
        return got;
    }
    // Whether the line hangs up, as it does when the device is pulled out.
    bool hungUp(std::chrono::milliseconds deadline = 10s) {
        pollfd p{m_fd, 0, 0};
        return ::poll(&p, 1, static_cast<int>(deadline.count())) > 0 && (p.revents & POLLHUP);
    }

private:
    int m_fd;
};

TEST(SimulatorProgramTest, AnswersThroughItsLinkAndEndsOnEitherSignalRemovingTheLink) {
    for (const int endSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(endSignal);
        TempDir dir;
        const auto link = dir / "device";
        SimProcess sim({"--link", link.string()});
        const std::string slave = sim.firstLine();
        ASSERT_TRUE(slave.starts_with("/dev/pts/")) << slave;
        ASSERT_EQ(std::filesystem::read_symlink(link).string(), slave);
        {
            Client client(link.string());
            const std::string sent("\xC2x\xF5\xD3\x93\r\n\0\xE0", 9);
            client.write(sent);
            EXPECT_EQ(client.read(sent.size()), std::string("\x42x\xF5\xD3\x13\r\n\0\x60", 9));
        }
        ::kill(sim.pid(), endSignal);
        EXPECT_EQ(sim.exitStatus(), 0);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
    }
}

TEST(SimulatorProgramTest, WaitsForItsFirstClientAndWithExitOnCloseEndsWhenItLeaves) {
    SimProcess sim({"--exit-on-close"});
    const std::string slave = sim.firstLine();
    // No client yet: the master sees a hang-up, which must not end the device.
    ::usleep(300'000);
    ASSERT_TRUE(sim.running());
    Client client(slave);
    client.write("\xC0");
    EXPECT_EQ(client.read(1), "\x40");
    EXPECT_TRUE(sim.running());
    client.close();
    EXPECT_EQ(sim.exitStatus(), 0);
}

TEST(SimulatorProgramTest, ServesTheNextClientAfterOneLeaves) {
    SimProcess sim({});
    const std::string slave = sim.firstLine();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Client client(slave);
        client.write("\xA7z");
        EXPECT_EQ(client.read(2), "\x27z");
    }
    ::kill(sim.pid(), SIGTERM);
    EXPECT_EQ(sim.exitStatus(), 0);
}

TEST(SimulatorProgramTest, PulledOutBySigusr1AndPluggedInBySigusr2UnderTheSameLink) {
    TempDir dir;
    const auto link = dir / "device";
    WriteFileBytes(dir / "banner", "up");
    SimProcess sim({"--link", link.string(), "--file", (dir / "banner").string()});
    ASSERT_TRUE(sim.firstLine().starts_with("/dev/pts/"));
    Client client(link.string());
    EXPECT_EQ(client.read(2), "up");
    client.write("\xC1");
    EXPECT_EQ(client.read(1), "\x41");

    ::kill(sim.pid(), SIGUSR1);
    EXPECT_TRUE(client.hungUp());
    const auto end = Clock::now() + 10s;
    while (std::filesystem::exists(std::filesystem::symlink_status(link)) && Clock::now() < end) {
        ::usleep(10'000);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));

    ::kill(sim.pid(), SIGUSR2);
    const std::string again = sim.firstLine();
    ASSERT_TRUE(again.starts_with("/dev/pts/")) << again;
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), again);
    Client next(link.string());
    EXPECT_EQ(next.read(2), "up") << "a device plugged in starts afresh";
    next.write("\xC2");
    EXPECT_EQ(next.read(1), "\x42");

    ::kill(sim.pid(), SIGTERM);
    EXPECT_EQ(sim.exitStatus(), 0);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(SimulatorProgramTest, StreamsAFileAtTheLineRate) {
    TempDir dir;
    std::string content;
    for (int i = 0; i < 600; ++i) {
        content.push_back(static_cast<char>(i * 7));
    }
    WriteFileBytes(dir / "stream.bin", content);
    // 600 bytes at 6000 bits per second take one second on the line.
    SimProcess sim({"--file", (dir / "stream.bin").string(), "--rate", "6000"});
    Client client(sim.firstLine());
    const auto start = Clock::now();
    EXPECT_EQ(client.read(content.size(), 20s), content);
    // Only a lower bound: a busy machine makes it slower, never faster.
    EXPECT_GE(Clock::now() - start, 900ms);
}

TEST(SimulatorProgramTest, SendsExactlyTheRandomBytesAskedForThenAnswersAgain) {
    const std::size_t count = 200'000;
    SimProcess sim({"--random", std::to_string(count), "--seed", "42"});
    Client client(sim.firstLine());
    const std::string random = client.read(count, 30s);
    ASSERT_EQ(random.size(), count);
    // Not a constant fill: most byte values turn up.
    std::vector<bool> seen(256);
    for (const char c : random) {
        seen[static_cast<std::uint8_t>(c)] = true;
    }
    EXPECT_GT(std::count(seen.begin(), seen.end(), true), 250);
    // Had more random bytes been queued, they would arrive before this answer.
    client.write("q");
    EXPECT_EQ(client.read(1), "q");
}

TEST(SimulatorProgramTest, DropModeLosesWhatASlowReaderLeavesAndSaysHowMuch) {
    const std::size_t count = 200'000;  // about 2.2 s at 921600 baud
    SimProcess sim(
        {"--random", std::to_string(count), "--rate", "921600", "--drop", "--exit-on-close"});
    Client client(sim.firstLine());
    std::this_thread::sleep_for(1s);  // far longer than the kernel's buffer lasts
    const std::string got = client.read(count, 5s);
    client.close();
    const std::string report = sim.readStderr();
    EXPECT_EQ(sim.exitStatus(), 0);
    unsigned long long dropped = 0;
    unsigned long long sent = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "dropped %llu of %llu bytes sent", &dropped, &sent), 2)
        << report;
    EXPECT_EQ(sent, count);
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(got.size() + dropped, count);
}

TEST(SimulatorProgramTest, ExplainsItselfAndRefusesAWrongCommandLine) {
    {
        SimProcess sim({"--help"});
        const std::string usage = sim.readStdout();
        EXPECT_EQ(sim.exitStatus(), 0);
        EXPECT_NE(usage.find("--exit-on-close"), std::string::npos);
        EXPECT_NE(usage.find("0x4n"), std::string::npos);
    }
    {
        SimProcess sim({"--rate", "fast"});
        EXPECT_NE(sim.readStderr().find("--rate"), std::string::npos);
        EXPECT_EQ(sim.exitStatus(), 2);
    }
    {
        TempDir dir;
        WriteFileBytes(dir / "taken", "keep me");
        SimProcess sim({"--link", (dir / "taken").string()});
        EXPECT_NE(sim.readStderr().find("not a symbolic link"), std::string::npos);
        EXPECT_EQ(sim.exitStatus(), 1);
        EXPECT_EQ(ReadFileBytes(dir / "taken"), "keep me");
    }
}

}  // namespace
}  // namespace vexto::test
