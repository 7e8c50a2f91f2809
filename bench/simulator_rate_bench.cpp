// The rate the simulated device delivers against the rate it is asked for,
// through a real pseudo-terminal, with a reader that takes every byte as soon
// as it comes, paced with flow control and without it (--drop). A device
// that keeps its line's clock delivers its share of 1.00 at every rate.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kMeasured = 3s;

// vexto-sim sending random bytes at a rate, its pty path read from its first line.
class PacedDevice {
public:
    PacedDevice(int bitsPerSecond, bool drop) {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        // Its count of dropped bytes would come between the figures.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // Far more than the measured time needs: the stream never runs dry.
        std::vector<std::string> args{VEXTO_SIM_PROGRAM, "--random", "1000000000", "--rate",
                                      std::to_string(bitsPerSecond)};
        if (drop) {
            args.emplace_back("--drop");
        }
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc =
            ::posix_spawn(&m_pid, VEXTO_SIM_PROGRAM, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start " VEXTO_SIM_PROGRAM);
        }
        char c = 0;
        pollfd p{out[0], POLLIN, 0};
        while (::poll(&p, 1, 10'000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') {
            m_path.push_back(c);
        }
        ::close(out[0]);
        if (m_path.empty()) {
            throw std::runtime_error("vexto-sim printed no terminal path");
        }
    }
    ~PacedDevice() {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    PacedDevice(const PacedDevice&) = delete;
    PacedDevice& operator=(const PacedDevice&) = delete;

    const std::string& path() const { return m_path; }

private:
    pid_t m_pid = -1;
    std::string m_path;
};

// Bytes per second that arrive over kMeasured, counted from the first read.
double deliveredBytesPerSecond(int bitsPerSecond, bool drop) {
    const PacedDevice device(bitsPerSecond, drop);
    const int fd = ::open(device.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open " + device.path());
    }
    std::vector<char> buffer(64 * 1024);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10'000) <= 0) {
        ::close(fd);
        throw std::runtime_error("no byte came");
    }
    // The bytes of the first read came before the clock started: not counted.
    const auto start = Clock::now();
    if (::read(fd, buffer.data(), buffer.size()) <= 0) {
        ::close(fd);
        throw std::runtime_error("the first read failed");
    }
    const auto end = start + kMeasured;
    std::size_t received = 0;
    for (auto now = start; now < end; now = Clock::now()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - now);
        if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
            const ssize_t n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) {
                received += static_cast<std::size_t>(n);
            }
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::close(fd);
    return static_cast<double>(received) / seconds;
}

}  // namespace

int main() {
    const int rates[] = {9'600, 115'200, 460'800, 921'600, 3'000'000};
    for (const bool drop : {false, true}) {
        std::printf("vexto-sim --rate%s, delivered to a reader that keeps up (%lld s each):\n",
                    drop ? " --drop" : "", static_cast<long long>(kMeasured.count()));
        std::printf("%12s %16s %8s\n", "asked bit/s", "delivered B/s", "share");
        for (const int rate : rates) {
            const double delivered = deliveredBytesPerSecond(rate, drop);
            std::printf("%12d %16.0f %8.3f\n", rate, delivered, delivered / (rate / 10.0));
            std::fflush(stdout);
        }
    }
    return 0;
}
