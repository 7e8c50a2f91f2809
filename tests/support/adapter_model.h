#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vexto::test {

/// A model of a USB serial adapter laid over a pseudo-terminal slave, for
/// what a pty hides. It lives in a library that replaces open, close, read,
/// write, poll and ioctl for the whole process; descriptors opened on the
/// modelled path behave as the adapter's, every other call goes straight
/// through. The model:
///  - answers the modem-line ioctls (TIOCMGET/BIS/BIC/SET, TIOCGICOUNT and,
///    unless told the driver lacks it, TIOCMIWAIT) from lines the test sets;
///  - keeps written bytes in an output queue of a few kilobytes that drains
///    into the pty at the line's rate (10 bits per byte, or a rate the test
///    sets), held back while hardware flow control is on and CTS is off, or
///    while the device has stopped reading; TIOCOUTQ counts it,
///    TCFLSH empties it and tcdrain waits for it;
///  - counts the system calls made on the adapter's descriptors.
/// One model at a time.
class AdapterModel {
public:
    struct Options {
        bool modemWait = true;  // whether the driver offers TIOCMIWAIT
        std::size_t outputQueueSize = 4096;
        /// The line's rate in bytes per second; 0 for the rate its settings give.
        std::size_t bytesPerSecond = 0;
    };

    explicit AdapterModel(std::string slavePath) : AdapterModel(std::move(slavePath), Options{}) {}
    AdapterModel(std::string slavePath, Options options);
    ~AdapterModel();
    AdapterModel(const AdapterModel&) = delete;
    AdapterModel& operator=(const AdapterModel&) = delete;

    /// The input lines the device drives; a change wakes TIOCMIWAIT.
    void SetInputLines(bool cts, bool dsr, bool dcd, bool ring);
    /// System calls made on the adapter's descriptors so far.
    std::uint64_t SystemCalls() const;
    /// The output lines as the port drives them.
    bool DtrOn() const;
    bool RtsOn() const;
    /// Written bytes not yet on the line.
    std::size_t OutputQueued() const;
    /// Written bytes thrown away by an output flush or a close.
    std::uint64_t OutputDiscarded() const;
    /// A device that stops reading takes nothing off the line: the output
    /// queue holds what it has and fills up.
    void SetDeviceReading(bool reading);
    /// While held, every count of the output queue (TIOCOUTQ) waits, so that a writer that
    /// counts it is caught inside its write until the test lets it go.
    void HoldQueueCounts(bool hold);
    /// Waits until a count is held; false when none came within the time.
    bool WaitForHeldCount(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
};

}  // namespace vexto::test
