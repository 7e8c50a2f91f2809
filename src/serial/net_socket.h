#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vexto {

/// Why a connection to a server could not be made, in terms a user can act on.
/// Cancelled: the waker given to Connect was signalled.
enum class ConnectFailure { Refused, HostNotFound, TimedOut, Other, Cancelled };

/// A connection that could not be made, with the system's error number (on Linux the
/// resolver's own code, negative, when the host was not found).
class NetConnectError : public std::runtime_error {
public:
    NetConnectError(ConnectFailure failure, int systemError, const std::string& text)
        : std::runtime_error(text), m_failure(failure), m_systemError(systemError) {}
    ConnectFailure Failure() const { return m_failure; }
    int SystemError() const { return m_systemError; }

private:
    ConnectFailure m_failure;
    int m_systemError;
};

/// Wakes a thread waiting in NetSocket::WaitFor from any thread; a signal not yet taken
/// makes the next wait return at once.
class NetWaker {
public:
    NetWaker();  // throws std::system_error
    ~NetWaker();
    NetWaker(const NetWaker&) = delete;
    NetWaker& operator=(const NetWaker&) = delete;
    void Signal();
    /// Clears a signal; whether one was there.
    bool Take();

    struct Handle;
    Handle& Native() { return *m_handle; }

private:
    std::unique_ptr<Handle> m_handle;
};

/// One TCP connection, non-blocking. Threads may send, receive and wait at once.
class NetSocket {
public:
    using Deadline = std::optional<std::chrono::steady_clock::time_point>;

    /// Connects to `host` (a name, an IPv4 or IPv6 address) at `port`, trying each address
    /// the name has, and gives up at `deadline`, or at once when `cancel` is signalled (the
    /// name's look-up itself cannot be cut short); NetConnectError when no address answers.
    static std::unique_ptr<NetSocket> Connect(const std::string& host, std::uint16_t port,
                                              std::chrono::steady_clock::time_point deadline,
                                              NetWaker* cancel = nullptr);
    ~NetSocket();
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    /// Bytes the socket took now (0 when its buffer is full), or -1 when the connection broke.
    long SendSome(const char* bytes, std::size_t size);
    /// Bytes received now (0 when none wait), or -1 when the server closed or the connection
    /// broke.
    long ReceiveSome(char* into, std::size_t size);

    struct Ready {
        bool readable = false;  // received bytes or the end of the stream wait
        bool writable = false;
        bool woken = false;   // `waker` was signalled (and the signal taken)
        bool broken = false;  // an error or hang-up; reading tells the rest
    };
    /// Waits until the socket is readable (when `read`), writable (when `write`), `waker`
    /// is signalled, or `deadline` passes.
    Ready WaitFor(bool read, bool write, NetWaker* waker, Deadline deadline);
    /// The system's number for the last failed call.
    int LastError() const;

    struct Handle;

private:
    explicit NetSocket(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> m_handle;
};

/// The system's error numbers the neutral code tells apart.
int NetErrorTimedOut();
int NetErrorProtocolNotSupported();
int NetErrorConnectionReset();
int NetErrorInvalid();

}  // namespace vexto
