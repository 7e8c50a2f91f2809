// TCP connections for ports over the network: non-blocking sockets, poll() beside an eventfd
// that wakes a waiting thread.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <system_error>

#include "serial/net_socket.h"

namespace vexto {

// Opens TCP connections and moves bytes over them, with the sleeping left to poll() instead of
// send or recv. Connect looks up the host, tries its addresses in turn against one shared deadline
// and keeps the first that connects. From then on SendSome and ReceiveSome return 0 when the
// socket has no room or no bytes yet, and WaitFor is where a caller sleeps until that changes. A
// NetWaker's eventfd is polled beside the socket in both places, so Signal from another thread
// ends a pending connect or a wait.
struct NetWaker::Handle {
    int fd = -1;
};

struct NetSocket::Handle {
    int fd = -1;
    // The errno of the latest failed send or receive. A later success does not clear it, so it
    // means something only after a -1.
    std::atomic<int> lastError{0};
};

NetWaker::NetWaker() : m_handle(std::make_unique<Handle>()) {
    m_handle->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_handle->fd < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

NetWaker::~NetWaker() {
    close(m_handle->fd);
}

void NetWaker::Signal() {
    const std::uint64_t one = 1;
    // A full counter already wakes every wait; nothing is lost when this write fails.
    [[maybe_unused]] const auto ignored = write(m_handle->fd, &one, sizeof one);
}

// The read resets the eventfd's counter, so several signals collapse into one: after three calls
// of Signal the first Take returns true and the next false. With the counter at zero the
// non-blocking read fails at once instead of waiting.
bool NetWaker::Take() {
    std::uint64_t count = 0;
    return read(m_handle->fd, &count, sizeof count) == sizeof count;
}

namespace {

// Turns a deadline into poll()'s timeout: 2.4 ms left is cut to 2 and returned as 3. A deadline
// already past gives 0, which makes poll() look once without sleeping, and a far one is capped to
// fit an int.
int msUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    // Rounded up, so a wait never ends before its deadline and spins.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left + 1, INT_MAX));
}

ConnectFailure failureOf(int error) {
    switch (error) {
        case ECONNREFUSED:
            return ConnectFailure::Refused;
        case ETIMEDOUT:
            return ConnectFailure::TimedOut;
        case ECANCELED:
            return ConnectFailure::Cancelled;
        default:
            return ConnectFailure::Other;
    }
}

// What connectOne sets errno to when the connect was cancelled.
constexpr int kCancelled = ECANCELED;

// One attempt at one address; the connected descriptor, or -1 with errno set.
int connectOne(const addrinfo& address, std::chrono::steady_clock::time_point deadline,
               NetWaker* cancel) {
    // Non-blocking from the start, so that connect() returns EINPROGRESS and the wait happens in
    // poll(), where the deadline and the waker can end it.
    const int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          address.ai_protocol);
    if (fd < 0) {
        return -1;
    }
    int error = 0;
    if (connect(fd, address.ai_addr, address.ai_addrlen) < 0) {
        error = errno;
        if (error == EINPROGRESS) {
            // poll() skips a negative descriptor, so the same two entries serve when there is no
            // waker.
            pollfd p[2] = {{fd, POLLOUT, 0},
                           {cancel != nullptr ? cancel->Native().fd : -1, POLLIN, 0}};
            int ready = 0;
            do {
                ready = poll(p, 2, msUntil(deadline));
            } while (ready < 0 && errno == EINTR);
            if (ready == 0) {
                error = ETIMEDOUT;
            } else if ((p[1].revents & POLLIN) != 0) {
                // Checked before the socket's own result, so a cancel wins even if the connect
                // finished in the same poll. The signal is not taken here: the waker stays
                // readable until someone calls Take.
                error = kCancelled;
            } else {
                // Being writable only says that the attempt is over; SO_ERROR says how. It
                // replaces the EINPROGRESS in `error`, with 0 for a connection that stands.
                socklen_t size = sizeof error;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) < 0) {
                    error = errno;
                }
            }
        }
    }
    if (error != 0) {
        close(fd);
        // Set after close(), which may change errno itself.
        errno = error;
        return -1;
    }
    // Small sends (a single signal byte) go at once instead of waiting for more.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

}  // namespace

NetSocket::NetSocket(std::unique_ptr<Handle> handle) : m_handle(std::move(handle)) {}

NetSocket::~NetSocket() {
    close(m_handle->fd);
}

std::unique_ptr<NetSocket> NetSocket::Connect(const std::string& host, std::uint16_t port,
                                              std::chrono::steady_clock::time_point deadline,
                                              NetWaker* cancel) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    if (resolved != 0) {
        // errno holds the cause only for EAI_SYSTEM; otherwise the number is a getaddrinfo code,
        // not an errno value.
        const int number = resolved == EAI_SYSTEM ? errno : resolved;
        const ConnectFailure failure =
            resolved == EAI_SYSTEM ? ConnectFailure::Other : ConnectFailure::HostNotFound;
        throw NetConnectError(failure, number, gai_strerror(resolved));
    }
    int lastError = ECONNREFUSED;
    int fd = -1;
    for (const addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
        fd = connectOne(*a, deadline, cancel);
        if (fd < 0) {
            lastError = errno;
            // These two end the whole Connect, since the deadline and the waker are common to all
            // addresses. After another error, such as a refused IPv6 address, the next one is
            // tried, and only the last error is reported.
            if (lastError == ETIMEDOUT || lastError == kCancelled) {
                break;
            }
        }
    }
    freeaddrinfo(found);
    if (fd < 0) {
        throw NetConnectError(failureOf(lastError), lastError,
                              std::generic_category().message(lastError));
    }
    auto handle = std::make_unique<Handle>();
    handle->fd = fd;
    return std::unique_ptr<NetSocket>(new NetSocket(std::move(handle)));
}

long NetSocket::SendSome(const char* bytes, std::size_t size) {
    for (;;) {
        // Without MSG_NOSIGNAL, sending to a peer that has closed would raise SIGPIPE, which by
        // default ends the process. Fewer bytes than `size` may be accepted, so the caller has to
        // send the rest.
        const ssize_t n = send(m_handle->fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            return n;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        m_handle->lastError = errno;
        return -1;
    }
}

long NetSocket::ReceiveSome(char* into, std::size_t size) {
    for (;;) {
        const ssize_t n = recv(m_handle->fd, into, size, MSG_DONTWAIT);
        if (n > 0) {
            return n;
        }
        if (n == 0) {
            // An orderly close by the peer has no errno, so it is recorded as a reset and returned
            // as -1, because 0 already means that nothing has arrived yet. A `size` of 0 would
            // also end up here, so it must be positive.
            m_handle->lastError = ECONNRESET;
            return -1;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        m_handle->lastError = errno;
        return -1;
    }
}

NetSocket::Ready NetSocket::WaitFor(bool read, bool write, NetWaker* waker, Deadline deadline) {
    // Even with neither `read` nor `write` asked for, poll() still reports errors and hang-ups on
    // the socket.
    pollfd fds[2] = {{m_handle->fd, 0, 0}, {-1, POLLIN, 0}};
    if (read) {
        fds[0].events |= POLLIN | POLLRDHUP;
    }
    if (write) {
        fds[0].events |= POLLOUT;
    }
    if (waker != nullptr) {
        fds[1].fd = waker->Native().fd;
    }
    Ready ready;
    int n = 0;
    do {
        // The timeout is worked out again after each EINTR, so signals do not stretch the wait. No
        // deadline means waiting without limit.
        n = poll(fds, 2, deadline ? msUntil(*deadline) : -1);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return ready;
    }
    // POLLRDHUP counts as readable so that the caller goes on to ReceiveSome, which drains what is
    // left and then reports the close.
    ready.readable = (fds[0].revents & (POLLIN | POLLRDHUP)) != 0;
    ready.writable = (fds[0].revents & POLLOUT) != 0;
    ready.broken = (fds[0].revents & (POLLERR | POLLHUP)) != 0;
    // Take comes last in the chain, so the signal is used up only when the poll saw it and this
    // wait reports it.
    ready.woken = (fds[1].revents & POLLIN) != 0 && waker != nullptr && waker->Take();
    return ready;
}

int NetSocket::LastError() const {
    return m_handle->lastError;
}

// This and the three functions below return plain errno values, the same kind that LastError
// holds, so the two can be compared.
int NetErrorTimedOut() {
    return ETIMEDOUT;
}

int NetErrorProtocolNotSupported() {
    return EPROTONOSUPPORT;
}

int NetErrorInvalid() {
    return EINVAL;
}

int NetErrorConnectionReset() {
    return ECONNRESET;
}

}  // namespace vexto
