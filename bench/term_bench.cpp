// vexto-term's decoding to stdout through a pty, against `cat` of the same kind of pty in the
// same run. Each reader takes the same stream from the simulated device on one pty and writes
// to a second pty, whose other side this program drains. Decoding makes the output several
// times the stream (a tag for each signal byte), and the terminal's pty carries only so many
// bytes a second, so two figures are printed: bytes out through the pty per second, the one
// the goal (vexto-term at 0.9 of cat) is about, and the stream's bytes per second.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "signal/signal_codes.h"
#include "support/temp_dir.h"
#include "term_output.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 5;

pid_t spawn(const std::vector<std::string>& args, int out, std::vector<std::string> env = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (out >= 0) {
        posix_spawn_file_actions_adddup2(&actions, out, 1);
    }
    std::vector<std::string> all(args);
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    for (char** e = environ; *e != nullptr; ++e) {
        env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The simulated device streaming `file` once a reader is there; returns its pid and pty.
std::pair<pid_t, std::string> startDevice(const std::string& file) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    const pid_t pid = spawn({VEXTO_SIM_PROGRAM, "--file", file, "--exit-on-close"}, out[1]);
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        line.push_back(c);
    }
    ::close(out[0]);
    return {pid, line};
}

// A terminal for the reader's stdout, raw so that line feeds pass as they are.
struct OutputTerminal {
    OutputTerminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            throw std::runtime_error("posix_openpt");
        }
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        ::tcgetattr(slave, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    ~OutputTerminal() {
        ::close(slave);
        ::close(master);
    }
    int master = -1;
    int slave = -1;
};

// Seconds from the reader's start until `expected` bytes came out of it.
double timeReader(const std::vector<std::string>& reader, const std::string& file,
                  std::size_t expected) {
    const auto [device, port] = startDevice(file);
    OutputTerminal out;
    std::vector<std::string> args(reader);
    args.push_back(port);
    const auto start = Clock::now();
    const pid_t pid = spawn(args, out.slave, {"NO_COLOR="});
    std::vector<char> buffer(1 << 16);
    std::size_t got = 0;
    while (got < expected) {
        pollfd p{out.master, POLLIN, 0};
        if (::poll(&p, 1, 30'000) <= 0) {
            break;
        }
        const ssize_t n = ::read(out.master, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    ::kill(device, SIGTERM);
    ::waitpid(device, nullptr, 0);
    if (got != expected) {
        std::fprintf(stderr, "%s gave %zu of %zu bytes\n", reader.front().c_str(), got, expected);
        return -1;
    }
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void compare(const char* name, const std::string& stream, const std::string& file) {
    vexto::test::WriteFileBytes(file, stream);
    const std::size_t decoded = vexto::DecodeSignalText(stream).size();
    const struct {
        const char* label;
        std::vector<std::string> reader;
        std::size_t out;
    } readers[] = {
        {"cat", {"/bin/cat"}, stream.size()},
        {"vexto-term", {VEXTO_TERM_PROGRAM, "--color=never"}, decoded},
        {"vexto-term --color=always", {VEXTO_TERM_PROGRAM, "--color=always"}, 0},
        {"vexto-term --raw", {VEXTO_TERM_PROGRAM, "--raw"}, stream.size()},
    };
    std::vector<std::vector<double>> times(std::size(readers));
    vexto::term::OutputFormatter coloured(vexto::term::OutputMode::Decoded, false, true, {});
    const std::string decodedText = vexto::DecodeSignalText(stream);
    const std::size_t colouredSize = coloured.Format(stream, decodedText, {}).terminal.size();
    for (int round = 0; round < kRounds; ++round) {
        for (std::size_t r = 0; r < std::size(readers); ++r) {
            const std::size_t out = readers[r].out != 0 ? readers[r].out : colouredSize;
            times[r].push_back(timeReader(readers[r].reader, file, out));
        }
    }
    const double mb = static_cast<double>(stream.size()) / 1e6;
    const double catOut = mb / median(times[0]);
    std::printf("%s: %.0f MB stream, decoded to %.0f MB (median of %d rounds)\n", name, mb,
                static_cast<double>(decoded) / 1e6, kRounds);
    std::printf("  %-28s %14s %9s %16s\n", "", "out MB/s", "of cat", "stream MB/s");
    for (std::size_t r = 0; r < std::size(readers); ++r) {
        const std::size_t outBytes = readers[r].out != 0 ? readers[r].out : colouredSize;
        const double out = static_cast<double>(outBytes) / 1e6 / median(times[r]);
        std::printf("  %-28s %14.1f %9.2f %16.1f\n", readers[r].label, out, out / catOut,
                    mb / median(times[r]));
    }
}

// Milliseconds from an end signal to the program's exit while it sends a file to a device that
// takes nothing: the test holds the pty's master and never reads it.
double stopTime(const std::string& file, int signal) {
    OutputTerminal device;
    const pid_t pid =
        spawn({VEXTO_TERM_PROGRAM, ::ptsname(device.master), "--send-file", file}, -1);
    // The send is under way once its first bytes reach the device.
    pollfd p{device.master, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    const auto start = Clock::now();
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 1 ? ms : -1;
}

}  // namespace

int main() {
    vexto::test::TempDir dir;
    const std::size_t size = 8u << 20;
    std::mt19937 random(5);
    // A device's usual output: text lines with a signal byte now and then (digits, spaces and
    // lower-case letters are signal codes too, and decode as tags).
    std::string text;
    const std::string line = "T=23.5 P=1013 status ok\r\n";
    while (text.size() < size) {
        text += line;
        text.push_back(static_cast<char>(0x40 | (random() & 0x0F)));
    }
    text.resize(size);
    compare("device text with signals", text, (dir / "text.bin").string());
    std::string noise(size, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random() & 0xFF);
    }
    compare("random bytes (6 in 16 are signals)", noise, (dir / "random.bin").string());

    const std::string big = (dir / "big.bin").string();
    vexto::test::WriteFileBytes(big, std::string(1u << 20, 'P'));
    std::printf(
        "an end signal during a 1 MiB --send-file to a device that takes nothing "
        "(ms to exit, -1: did not end with status 1)\n");
    for (const auto& [label, number] : {std::pair{"SIGINT", SIGINT}, std::pair{"SIGTERM", SIGTERM},
                                        std::pair{"SIGHUP", SIGHUP}}) {
        std::printf("  %-8s %8.1f\n", label, stopTime(big, number));
    }
    return 0;
}
