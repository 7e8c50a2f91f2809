// Receive rate of a port over the network, in one run beside what bounds it: a minimal reader
// of a connection to the same ser2net (the `cat` of the stream), and the same connection on a
// local pseudo-terminal. The device end floods the pty with random bytes (0xFF among them, which
// RFC 2217 doubles); the figures are megabytes of the device's bytes per second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include "serial/com_port.h"
#include "support/handover_pump.h"
#include "support/linux/ser2net_server.h"
#include "support/pty_pair.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vexto::test::Ser2netServer;

constexpr std::size_t kTotal = 64u << 20;

std::string randomBlock() {
    std::mt19937 random(5);
    std::string bytes(1 << 20, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

std::thread flood(vexto::test::PtyPair& pty, const std::string& block) {
    return std::thread([&pty, &block] {
        for (std::size_t sent = 0; sent < kTotal; sent += block.size()) {
            pty.writeMaster(block, 60s);
        }
    });
}

double mbps(std::size_t bytes, Clock::duration took) {
    return static_cast<double>(bytes) / 1e6 / std::chrono::duration<double>(took).count();
}

// The connection, reading and counting every byte, on `portName`.
double throughConnection(vexto::test::PtyPair& pty, const std::string& portName,
                         const std::string& block) {
    vexto::test::HandOverPump pump;
    vexto::TComPort port{pump};
    std::size_t received = 0;
    port.OnRxChar = [&](vexto::TComPort& sender, int count) {
        received += sender.Read(count).size();
    };
    port.SetPort(portName);
    port.Open();
    const auto start = Clock::now();
    std::thread writer = flood(pty, block);
    pump.RunUntil([&] { return received >= kTotal; }, 120s);
    const auto took = Clock::now() - start;
    writer.join();
    port.Close();
    return mbps(received, took);
}

// A plain socket that reads the stream as it comes, as `socat - TCP:...` would, until it has
// as many bytes as the device sent plus the doubled 0xFF.
double throughMinimalReader(vexto::test::PtyPair& pty, std::uint16_t tcpPort,
                            const std::string& block, std::size_t expected) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(tcpPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        return 0;
    }
    std::string buffer(64 * 1024, '\0');
    std::size_t received = 0;
    // ser2net opens the device when the client connects; the greeting comes before the data.
    const auto start = Clock::now();
    std::thread writer = flood(pty, block);
    while (received < expected) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0) {
            break;
        }
        received += static_cast<std::size_t>(n);
    }
    const auto took = Clock::now() - start;
    writer.join();
    ::close(fd);
    return mbps(kTotal, took);
}

}  // namespace

int main() {
    const std::string block = randomBlock();
    const std::size_t doubled =
        static_cast<std::size_t>(std::count(block.begin(), block.end(), '\xff')) *
        (kTotal / block.size());
    // A ser2net each, as one that has just lost its client takes a moment to serve the next.
    vexto::test::PtyPair readerPty;
    Ser2netServer forReader(readerPty.slavePath(), {});
    // The greeting of 21 bytes comes before the data.
    const double cat =
        throughMinimalReader(readerPty, forReader.port(), block, kTotal + doubled + 21);
    vexto::test::PtyPair pty;
    Ser2netServer rfc2217(pty.slavePath(), {});
    const double network = throughConnection(pty, rfc2217.portName(), block);
    vexto::test::PtyPair localPty;
    const double local = throughConnection(localPty, localPty.slavePath(), block);
    std::printf("receive of %zu MB of random bytes (%.2f%% 0xFF):\n", kTotal >> 20,
                100.0 * static_cast<double>(doubled) / static_cast<double>(kTotal));
    std::printf("  minimal reader of ser2net's rfc2217 stream  %8.1f MB/s\n", cat);
    std::printf("  connection on rfc2217:// through ser2net    %8.1f MB/s  (%.2f of the reader)\n",
                network, network / cat);
    std::printf("  connection on the local pseudo-terminal     %8.1f MB/s\n", local);
    return 0;
}
