/*
 * Listens on a loopback port and never sends a byte; the kernel completes connects into the
 * backlog before acceptClient() takes one. The single taken client is shared state, with -1 for
 * none.
 */
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "support/linux/local_socket.h"
#include "support/silent_server.h"

namespace vexto::test {

struct SilentServer::Sockets {
    LocalSocket listening{8};
    int client = -1;
};

SilentServer::SilentServer() : m_sockets(std::make_unique<Sockets>()) {}

SilentServer::~SilentServer() {
    dropClient();
}

std::string SilentServer::portName() const {
    return "rfc2217://" + m_sockets->listening.where();
}

bool SilentServer::acceptClient(int ms) {
    // Closes the earlier client first, so a timeout below returns false instead of reporting the
    // old one.
    dropClient();
    pollfd p{m_sockets->listening.fd(), POLLIN, 0};
    if (::poll(&p, 1, ms) == 1) {
        m_sockets->client = ::accept4(m_sockets->listening.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    }
    return m_sockets->client >= 0;
}

bool SilentServer::clientEndsWithin(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buffer[256];
    for (;;) {
        // Rounded up, so 0.4 ms left still polls for 1 ms.
        const auto left = static_cast<int>(
            std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                .count());
        pollfd p{m_sockets->client, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) != 1) {
            return false;
        }
        // Zero is an orderly close, and an error such as a reset counts as an end too.
        if (::read(m_sockets->client, buffer, sizeof buffer) <= 0) {
            return true;
        }
    }
}

void SilentServer::dropClient() {
    if (m_sockets->client >= 0) {
        ::close(m_sockets->client);
        m_sockets->client = -1;
    }
}

}  // namespace vexto::test
