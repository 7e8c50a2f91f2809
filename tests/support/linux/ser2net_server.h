#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "support/temp_dir.h"

namespace vexto::test {

/// A ser2net of the test's own, in the foreground on 127.0.0.1, with its own configuration,
/// pid file and no lock files, serving one device (a pseudo-terminal slave). It listens on a
/// port it chose itself, read back from the process table, so two runs never clash. Stopped
/// on destruction.
class Ser2netServer {
public:
    enum class Accepter { Rfc2217, RawTcp };
    struct Options {
        Accepter accepter = Accepter::Rfc2217;
        /// A library preloaded into ser2net (the pty modem lines); empty for none.
        std::string preload;
        /// Environment for the preloaded library, "NAME=value".
        std::string preloadSetting;
    };

    Ser2netServer(std::string devicePath, Options options);
    ~Ser2netServer();
    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    std::uint16_t port() const { return m_port; }
    /// "rfc2217://127.0.0.1:P" or "tcp://127.0.0.1:P".
    std::string portName() const;
    /// Kills it (SIGKILL) and waits for the end.
    void kill();
    /// Starts it again on the same port, after kill().
    void restart();

private:
    void start(std::uint16_t port);
    std::uint16_t listeningPort(std::chrono::milliseconds limit) const;

    std::string m_devicePath;
    Options m_options;
    TempDir m_dir;
    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

}  // namespace vexto::test
