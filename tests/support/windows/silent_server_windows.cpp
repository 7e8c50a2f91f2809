/*
 * Listens on a loopback TCP port and takes in clients without ever sending them a byte. The
 * constructor binds and listens, portName gives the address to connect to, and acceptClient must
 * succeed before clientEndsWithin can watch that connection. One client is held at a time.
 */
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>

#include "support/silent_server.h"

namespace vexto::test {

struct SilentServer::Sockets {
    SOCKET listening = INVALID_SOCKET;
    SOCKET client = INVALID_SOCKET;
    int port = 0;
};

SilentServer::SilentServer() : m_sockets(std::make_unique<Sockets>()) {
    WSADATA data;
    EXPECT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    m_sockets->listening = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_sockets->listening, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int size = sizeof a;
    ::getsockname(m_sockets->listening, reinterpret_cast<sockaddr*>(&a), &size);
    // The bind left sin_port at 0, so the system picked a free port, which getsockname wrote into
    // a in network byte order.
    m_sockets->port = ntohs(a.sin_port);
    EXPECT_EQ(::listen(m_sockets->listening, 8), 0);
}

SilentServer::~SilentServer() {
    dropClient();
    ::closesocket(m_sockets->listening);
    ::WSACleanup();
}

std::string SilentServer::portName() const {
    return "rfc2217://127.0.0.1:" + std::to_string(m_sockets->port);
}

bool SilentServer::acceptClient(int ms) {
    dropClient();
    WSAPOLLFD p{m_sockets->listening, POLLRDNORM, 0};
    if (::WSAPoll(&p, 1, ms) == 1) {
        m_sockets->client = ::accept(m_sockets->listening, nullptr, nullptr);
    }
    return m_sockets->client != INVALID_SOCKET;
}

bool SilentServer::clientEndsWithin(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buffer[256];
    for (;;) {
        // Data from the client does not extend the deadline. Rounding up makes a remaining 0.4 ms
        // a 1 ms poll, not an early timeout.
        const auto left = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count());
        WSAPOLLFD p{m_sockets->client, POLLRDNORM, 0};
        if (left <= 0 || ::WSAPoll(&p, 1, left) != 1) {
            return false;
        }
        // Received bytes are discarded; 0 is an orderly close, and an error such as a reset counts
        // as the end too.
        if (::recv(m_sockets->client, buffer, sizeof buffer, 0) <= 0) {
            return true;
        }
    }
}

void SilentServer::dropClient() {
    if (m_sockets->client != INVALID_SOCKET) {
        ::closesocket(m_sockets->client);
        m_sockets->client = INVALID_SOCKET;
    }
}

}  // namespace vexto::test
