#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "support/device_end.h"

namespace vexto::test {

/// A pseudo-terminal pair that plays the serial device: the connection opens
/// the slave by its path, the test holds the master as "the device". The
/// slave starts in raw mode, and the fixture keeps a slave descriptor of its
/// own so the pair outlives the connection's close. The master shares the
/// slave's termios, so TCGETS2 on masterFd() reads the line settings back.
class PtyPair : public DeviceEnd {
public:
    PtyPair();
    ~PtyPair() override;
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    const std::string& slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    /// Writes all bytes to the master, waiting while the line is full; false
    /// when the deadline passes first.
    bool writeMaster(std::string_view bytes,
                     std::chrono::milliseconds deadline = std::chrono::seconds(5));
    /// Reads from the master until n bytes have come or the deadline has
    /// passed; returns what came.
    std::string readMaster(std::size_t n,
                           std::chrono::milliseconds deadline = std::chrono::seconds(5));
    /// Everything the master can read right now.
    std::string drainMaster();
    /// Bytes waiting in the slave's receive queue (what the connection can read).
    int slaveQueued() const;
    /// Hangs the line up, as a device that is pulled out.
    void closeMaster();

    // As a device end: the master is the device.
    const std::string& portName() const override { return m_slavePath; }
    bool write(std::string_view bytes, std::chrono::milliseconds deadline) override {
        return writeMaster(bytes, deadline);
    }
    std::string read(std::size_t n, std::chrono::milliseconds deadline) override {
        return readMaster(n, deadline);
    }
    std::string drain() override { return drainMaster(); }
    int portQueued() const override { return slaveQueued(); }
    /// The master shares the slave's termios.
    std::optional<LineSettings> portLine() const override;

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_slavePath;
};

}  // namespace vexto::test
