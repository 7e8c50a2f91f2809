#pragma once

#include <memory>
#include <string>

namespace vexto::test {

/// A server at a free port of 127.0.0.1 that takes connections (the system's queue does that
/// for it) and never answers: for opens at a server that must time out or be given up.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    /// The port name a connection opens it by.
    std::string portName() const;
    /// Takes the next connection; false when none came within `ms`.
    bool acceptClient(int ms);
    /// Reads what the taken client sends until it closes; whether it closed within `ms`.
    bool clientEndsWithin(int ms);
    /// Lets go of the taken client.
    void dropClient();

private:
    struct Sockets;
    std::unique_ptr<Sockets> m_sockets;
};

}  // namespace vexto::test
