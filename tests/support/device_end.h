#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vexto::test {

/// What the connection's side of a line is set to, as the system holds it.
struct LineSettings {
    unsigned rate = 0;  // bits per second; 0 for a rate of no standard number
    bool twoStopBits = false;
};

/// The device on the far side of a line that a connection opens: the test writes what the
/// device sends and reads what the connection sent. On Linux a pseudo-terminal (PtyPair); on
/// Windows the other port of a joined pair.
class DeviceEnd {
public:
    virtual ~DeviceEnd() = default;

    /// The port name the connection is given.
    virtual const std::string& portName() const = 0;
    /// Sends all bytes, waiting while the line is full; false when the deadline passes first.
    virtual bool write(std::string_view bytes,
                       std::chrono::milliseconds deadline = std::chrono::seconds(5)) = 0;
    /// Reads until n bytes have come or the deadline has passed; returns what came.
    virtual std::string read(std::size_t n,
                             std::chrono::milliseconds deadline = std::chrono::seconds(5)) = 0;
    /// Everything that can be read right now.
    virtual std::string drain() = 0;
    /// Bytes that have reached the connection's side and wait there to be taken.
    virtual int portQueued() const = 0;
    /// The settings of the connection's side of the line; nothing when they cannot be read.
    virtual std::optional<LineSettings> portLine() const = 0;
};

/// The device end of one of two independent lines (`line` 0 or 1); nothing when this system
/// offers no such line, with the reason in `whyNot`.
std::unique_ptr<DeviceEnd> OpenDeviceEnd(int line, std::string* whyNot = nullptr);

}  // namespace vexto::test
