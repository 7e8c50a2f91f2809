// TCP connections for ports over the network with Winsock: non-blocking sockets, WSAPoll beside
// a UDP socket connected to itself, whose datagram wakes a waiting thread as an eventfd does on
// Linux.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>

#include "serial/net_socket.h"

namespace vexto {

// One socket is both ends of the waker: Signal sends on it, Take receives on it, and connectOne
// and WaitFor poll it for reading.
struct NetWaker::Handle {
    SOCKET s = INVALID_SOCKET;
};

namespace {

// Winsock wants one start per process before any call; it is never undone, as sockets may
// live until the process ends.
void startWinsock() {
    static std::once_flag once;
    // If the start throws, call_once leaves the flag unset, so the next caller tries again.
    std::call_once(once, [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
            throw std::system_error(WSAGetLastError(), std::system_category(), "WSAStartup");
        }
    });
}

int msUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, INT_MAX));
}

// Without this mode connect would block past the deadline, and the loop in NetWaker::Take would
// hang once the queue is empty.
bool setNonBlocking(SOCKET s) {
    u_long on = 1;
    return ioctlsocket(s, FIONBIO, &on) == 0;
}

ConnectFailure failureOf(int error) {
    switch (error) {
        case WSAECONNREFUSED:
            return ConnectFailure::Refused;
        case WSAETIMEDOUT:
            return ConnectFailure::TimedOut;
        case WSAECANCELLED:
            return ConnectFailure::Cancelled;
        default:
            return ConnectFailure::Other;
    }
}

std::string errorText(int error) {
    return std::system_category().message(error);
}

// What connectOne sets `error` to when the connect was cancelled.
constexpr int kCancelled = WSAECANCELLED;

// Returns a connected, non-blocking socket that the caller must close, or INVALID_SOCKET with the
// reason in `error`.
SOCKET connectOne(const addrinfo& address, std::chrono::steady_clock::time_point deadline,
                  NetWaker::Handle* cancel, int& error) {
    const SOCKET s = socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        return INVALID_SOCKET;
    }
    error = 0;
    if (!setNonBlocking(s)) {
        error = WSAGetLastError();
    } else if (connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
        error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            // The second slot is polled only when there is a `cancel`; otherwise its revents stay
            // 0 and the cancel test below is false.
            WSAPOLLFD fds[2] = {{s, POLLOUT, 0}, {INVALID_SOCKET, POLLRDNORM, 0}};
            const WSAPOLLFD& p = fds[0];
            if (cancel != nullptr) {
                fds[1].fd = cancel->s;
            }
            const int ready = WSAPoll(fds, cancel != nullptr ? 2 : 1, msUntil(deadline));
            if (ready == 0) {
                error = WSAETIMEDOUT;
            } else if ((fds[1].revents & POLLRDNORM) != 0) {
                // Cancelling wins even if the connect finished in the same poll. The datagram is
                // not taken here, so the waker stays signalled for whoever waits on it next.
                error = kCancelled;
            } else {
                int soError = 0;
                int size = sizeof soError;
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &size);
                // WSAPoll may report a refused connect as writable or as an error; the socket's
                // error tells which.
                error = soError != 0
                            ? soError
                            : ((p.revents & (POLLERR | POLLHUP)) != 0 ? WSAECONNREFUSED : 0);
            }
        }
    }
    // The failing paths after socket() meet here, so the socket is closed in one place.
    if (error != 0) {
        closesocket(s);
        return INVALID_SOCKET;
    }
    const BOOL on = TRUE;
    // Small writes go out at once instead of being held back to be merged. The result is ignored,
    // since the connection works without the option.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return s;
}

}  // namespace

struct NetSocket::Handle {
    SOCKET s = INVALID_SOCKET;
    // Atomic, so one thread may send while another receives and a third reads the error. A later
    // success does not clear it.
    std::atomic<int> lastError{0};
};

NetWaker::NetWaker() : m_handle(std::make_unique<Handle>()) {
    startWinsock();
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof a;
    // The order matters: bind with port 0 lets the system pick a free port, getsockname reads it
    // back into `a`, and connect then makes that address the target of each send and the only
    // accepted source.
    if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) != 0 ||
        connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || !setNonBlocking(s)) {
        // Read before closesocket, which may change the error. The socket is closed by hand
        // because the destructor does not run when the constructor throws.
        const int error = WSAGetLastError();
        if (s != INVALID_SOCKET) {
            closesocket(s);
        }
        throw std::system_error(error, std::system_category(), "wake socket");
    }
    m_handle->s = s;
}

NetWaker::~NetWaker() {
    closesocket(m_handle->s);
}

void NetWaker::Signal() {
    const char one = 1;
    // A datagram already waiting wakes the wait as well; nothing is lost when this send fails.
    send(m_handle->s, &one, 1, 0);
}

// Empties the queue, so several signals count as one: after three Signal calls the first Take
// returns true and the next false.
bool NetWaker::Take() {
    char buffer[64];
    bool any = false;
    while (recv(m_handle->s, buffer, sizeof buffer, 0) > 0) {
        any = true;
    }
    return any;
}

NetSocket::NetSocket(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

NetSocket::~NetSocket() {
    closesocket(m_handle->s);
}

// The deadline is one point in time for the whole call: the name lookup and each address tried use
// up the same time.
std::unique_ptr<NetSocket> NetSocket::Connect(const std::string& host, std::uint16_t port,
                                              std::chrono::steady_clock::time_point deadline,
                                              NetWaker* cancel) {
    startWinsock();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0) {
        throw NetConnectError(ConnectFailure::HostNotFound, resolved, errorText(resolved));
    }
    int lastError = WSAECONNREFUSED;
    SOCKET s = INVALID_SOCKET;
    for (const addrinfo* a = found; a != nullptr && s == INVALID_SOCKET; a = a->ai_next) {
        s = connectOne(*a, deadline, cancel != nullptr ? &cancel->Native() : nullptr, lastError);
        // A refused address leads on to the next one, but after a timeout or a cancel the next
        // would meet the same passed deadline or the same waiting signal.
        if (s == INVALID_SOCKET && (lastError == WSAETIMEDOUT || lastError == kCancelled)) {
            break;
        }
    }
    freeaddrinfo(found);
    if (s == INVALID_SOCKET) {
        // With several addresses, the error reported is that of the last one tried.
        throw NetConnectError(failureOf(lastError), lastError, errorText(lastError));
    }
    auto handle = std::make_unique<Handle>();
    handle->s = s;
    return std::unique_ptr<NetSocket>(new NetSocket(std::move(handle)));
}

// May take fewer bytes than given; the caller sends the rest later. 0 means there is no room now,
// -1 that the send failed and LastError tells why.
long NetSocket::SendSome(const char* bytes, std::size_t size) {
    const int n =
        send(m_handle->s, bytes, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    if (n >= 0) {
        return n;
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
        return 0;
    }
    m_handle->lastError = error;
    return -1;
}

long NetSocket::ReceiveSome(char* into, std::size_t size) {
    const int n =
        recv(m_handle->s, into, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    if (n > 0) {
        return n;
    }
    // recv returns 0 when the peer has closed its side. It becomes -1 with a reset error, because
    // 0 from this method means that nothing waits yet.
    if (n == 0) {
        m_handle->lastError = WSAECONNRESET;
        return -1;
    }
    const int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
        return 0;
    }
    m_handle->lastError = error;
    return -1;
}

// Without a deadline it waits until something happens. A timeout and a failed poll both return a
// Ready with nothing set by the poll.
NetSocket::Ready NetSocket::WaitFor(bool read, bool write, NetWaker* waker, Deadline deadline) {
    WSAPOLLFD fds[2] = {{m_handle->s, 0, 0}, {INVALID_SOCKET, POLLRDNORM, 0}};
    if (read) {
        fds[0].events |= POLLRDNORM;
    }
    if (write) {
        fds[0].events |= POLLWRNORM;
    }
    ULONG count = 1;
    if (waker != nullptr) {
        fds[1].fd = waker->Native().s;
        count = 2;
    }
    Ready ready;
    // WSAPoll wants something to wait for on each socket; with nothing asked of the
    // connection it still reports its hang-up.
    const int n = WSAPoll(fds, count, deadline ? msUntil(*deadline) : -1);
    if (n <= 0) {
        return ready;
    }
    // More than one flag can be set at once, such as `readable` with `broken` when bytes arrived
    // before the hang-up.
    ready.readable = (fds[0].revents & POLLRDNORM) != 0;
    ready.writable = (fds[0].revents & POLLWRNORM) != 0;
    ready.broken = (fds[0].revents & (POLLERR | POLLHUP)) != 0;
    // Take comes last so that it runs only when the waker was reported; it uses up the signal, or
    // the next wait would return at once.
    ready.woken = waker != nullptr && (fds[1].revents & POLLRDNORM) != 0 && waker->Take();
    return ready;
}

int NetSocket::LastError() const {
    return m_handle->lastError;
}

int NetErrorTimedOut() {
    return WSAETIMEDOUT;
}

int NetErrorProtocolNotSupported() {
    return WSAEPROTONOSUPPORT;
}

int NetErrorInvalid() {
    return WSAEINVAL;
}

// The same number ReceiveSome stores when the peer closes the connection.
int NetErrorConnectionReset() {
    return WSAECONNRESET;
}

}  // namespace vexto
