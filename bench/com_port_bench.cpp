// Receive throughput and latency of the port connection through a
// pseudo-terminal, over the full hand-over path: watcher read into the
// receive queue, post to the "main thread", OnRxChar, read. Then the system
// calls of an idle open port on the model of a USB adapter, and what a line
// without flow control loses while the main thread is blocked.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "serial/com_port.h"
#include "simulated_device.h"
#include "support/adapter_model.h"
#include "support/handover_pump.h"
#include "support/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Writes totalBytes into the master from a thread of its own, as fast as the
// other side takes them.
std::thread floodMaster(vexto::test::PtyPair& pty, std::size_t totalBytes) {
    return std::thread([&pty, totalBytes] {
        const std::string chunk(64 * 1024, 'U');
        for (std::size_t sent = 0; sent < totalBytes; sent += chunk.size()) {
            pty.writeMaster(
                std::string_view(chunk).substr(0, std::min(chunk.size(), totalBytes - sent)), 60s);
        }
    });
}

// A connection open on the slave of its own pty that reads and counts every byte.
struct CountingPort {
    CountingPort() {
        port.SetPort(pty.slavePath());
        port.OnRxChar = [this](vexto::TComPort& sender, int count) {
            received += sender.Read(count).size();
        };
        port.Open();
    }

    vexto::test::PtyPair pty;
    vexto::test::HandOverPump pump;
    vexto::TComPort port{pump};
    std::size_t received = 0;
};

double throughputMBps(std::size_t totalBytes) {
    CountingPort counting;
    auto& [pty, pump, port, received] = counting;

    const auto start = Clock::now();
    std::thread writer = floodMaster(pty, totalBytes);
    const bool all = pump.RunUntil([&] { return received >= totalBytes; }, 120s);
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    if (!all) {
        std::fprintf(stderr, "only %zu of %zu bytes arrived\n", received, totalBytes);
        return 0;
    }
    return static_cast<double>(totalBytes) / elapsed / 1e6;
}

// The same transfer read straight from the slave, for scale: the figure the
// hand-over path is measured against on this machine, at this load.
double rawPtyMBps(std::size_t totalBytes) {
    vexto::test::PtyPair pty;
    const int fd = ::open(pty.slavePath().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    const auto start = Clock::now();
    std::thread writer = floodMaster(pty, totalBytes);
    std::vector<char> buf(64 * 1024);
    std::size_t received = 0;
    while (received < totalBytes) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n > 0) {
            received += static_cast<std::size_t>(n);
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10'000) <= 0) {
            break;
        }
    }
    const auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    writer.join();
    ::close(fd);
    return received < totalBytes ? 0 : static_cast<double>(totalBytes) / elapsed / 1e6;
}

void latency(int samples) {
    vexto::test::PtyPair pty;
    vexto::test::HandOverPump pump;
    vexto::TComPort port(pump);
    port.SetPort(pty.slavePath());
    Clock::time_point arrived;
    bool got = false;
    port.OnRxChar = [&](vexto::TComPort& sender, int count) {
        arrived = Clock::now();
        sender.Read(count);
        got = true;
    };
    port.Open();

    std::vector<double> micros;
    micros.reserve(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
        got = false;
        const auto sent = Clock::now();
        pty.writeMaster("A");
        if (!pump.RunUntil([&] { return got; }, 10s)) {
            std::fprintf(stderr, "byte %d never arrived\n", i);
            return;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(arrived - sent).count());
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) {
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    std::printf(
        "latency master write -> OnRxChar (%d bytes): median %.1f us, p99 %.1f us, max %.1f us\n",
        samples, at(0.5), at(0.99), micros.back());
}

// System calls per second on the adapter's descriptors of a port opened as
// the window opens it (all events asked for, only OnRxChar and the lamp
// listening), left idle.
double idleSystemCallsPerSecond(std::chrono::seconds span) {
    vexto::test::PtyPair pty;
    vexto::test::AdapterModel model(pty.slavePath());
    vexto::test::HandOverPump pump;
    std::uint64_t calls = 0;
    {
        vexto::TComPort port(pump);
        port.SetPort(pty.slavePath());
        port.OnRxChar = [](vexto::TComPort& sender, int count) { sender.Read(count); };
        port.Open();
        pump.RunUntil([] { return false; }, 200ms);
        const std::uint64_t before = model.SystemCalls();
        pump.RunUntil([] { return false; }, span);
        calls = model.SystemCalls() - before;
    }
    return static_cast<double>(calls) / static_cast<double>(span.count());
}

// A device without flow control sends `seconds` of line at `bitsPerSecond`
// while the main thread is blocked for `blocked`; returns the bytes dropped.
std::uint64_t droppedWhileBlocked(int bitsPerSecond, int seconds, Clock::duration blocked) {
    CountingPort counting;
    auto& [pty, pump, port, received] = counting;
    const std::string bytes(static_cast<std::size_t>(bitsPerSecond / 10 * seconds), 'U');
    std::atomic<bool> done{false};
    std::atomic<std::uint64_t> dropped{0};
    std::thread device([&] {
        vexto::sim::FixedRateLine line(bitsPerSecond);
        while (line.offeredTotal() < bytes.size()) {
            const auto offset = static_cast<std::size_t>(line.offeredTotal());
            const std::size_t n = std::min(line.due(Clock::now()), bytes.size() - offset);
            if (n > 0) {
                const ssize_t taken = ::write(pty.masterFd(), bytes.data() + offset, n);
                line.offered(n, taken > 0 ? static_cast<std::size_t>(taken) : 0);
                dropped = line.dropped();
            }
            std::this_thread::sleep_for(
                std::max<Clock::duration>(line.waitAfter(Clock::now()), 500us));
        }
        done = true;
    });
    std::this_thread::sleep_for(blocked);
    pump.RunUntil([&] { return done.load(); }, 60s);
    device.join();
    pump.RunUntil([&] { return received >= bytes.size() - dropped.load(); }, 10s);
    return dropped.load();
}

}  // namespace

int main() {
    constexpr std::size_t kTotal = 64u * 1024 * 1024;
    std::printf("receive throughput via hand-over (%zu MB): %.1f MB/s\n", kTotal / (1024 * 1024),
                throughputMBps(kTotal));
    std::printf("raw pty read, same transfer (%zu MB): %.1f MB/s\n", kTotal / (1024 * 1024),
                rawPtyMBps(kTotal));
    latency(2000);
    std::printf("idle open port on the adapter model: %.1f system calls per second (goal 0)\n",
                idleSystemCallsPerSecond(3s));
    std::printf(
        "921600 baud without flow control, main thread blocked 2 s: %llu of %d bytes dropped\n",
        static_cast<unsigned long long>(droppedWhileBlocked(921600, 3, 2s)), 921600 / 10 * 3);
    return 0;
}
