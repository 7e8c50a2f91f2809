#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vexto::sim {

/// The device's answer to one byte from the PC: a PC-to-device signal code
/// comes back as the device-to-PC code of the same kind and number (0xC2 as
/// 0x42), every other byte as itself.
std::uint8_t DeviceAnswer(std::uint8_t fromPc);

/// Appends the answer to every byte of `fromPc`, in order, to `out`.
void AppendDeviceAnswers(std::string_view fromPc, std::string& out);

/// What the simulated device is asked to do.
struct SimulatorOptions {
    std::string linkPath;    // a symlink kept to the slave while running; empty for none
    std::string streamFile;  // a file whose bytes are sent once a client is there
    std::uint64_t randomBytes = 0;
    std::uint64_t seed = 1;
    int lineRate = 0;           // bits per second of everything sent; 0 for as fast as read
    bool dropOverflow = false;  // send at lineRate whatever the line takes; count what it drops
    bool exitOnClose = false;
    bool help = false;
};

/// A command line the simulator cannot follow; the text says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Reads the command line (without the program name). Throws UsageError.
SimulatorOptions ParseSimulatorOptions(const std::vector<std::string>& args);

/// The --help text.
std::string SimulatorUsage(std::string_view program);

/// Spreads bytes over time at a line rate of 10 bits per byte (start bit,
/// eight data bits, stop bit), as a UART with flow control sends them: on
/// the line's own clock, each byte going out when the one before has ended,
/// back to back. However late the sender wakes, every byte whose time has
/// come may go then, so wake-ups that come late cost no rate. The clock stops
/// only when the line does (nothing to send, or the reader's buffer is full)
/// and starts again when bytes next go, so time stopped earns no burst.
/// Time is passed in so the pacing can be checked without a clock.
class LinePacer {
public:
    using Clock = std::chrono::steady_clock;

    /// A rate of 0 or less means no pacing at all.
    explicit LinePacer(int bitsPerSecond) : m_bitsPerSecond(bitsPerSecond) {}

    /// How many bytes may go out at `now`, at most `wanted`: all whose time
    /// on the line has come and that are not booked yet. A stopped line
    /// starts again here, with one byte, or when the byte on the line ends.
    std::size_t allowance(Clock::time_point now, std::size_t wanted);
    /// Books `count` bytes as sent at `now`.
    void sent(Clock::time_point now, std::size_t count);
    /// The line stops: nothing is left to send, or the reader took less than
    /// was due because its buffer is full. Time from here until bytes go
    /// again is not the line's.
    void stopped() { m_stopped = true; }
    /// How long from `now` until the next byte may go; zero when one may go now.
    Clock::duration waitAfter(Clock::time_point now) const;

private:
    /// When byte `index` of the run that began at m_start goes out.
    Clock::time_point byteStart(std::uint64_t index) const;
    /// Starts the clock at `now`, or when the byte on the line ends.
    void startIfStopped(Clock::time_point now);

    int m_bitsPerSecond;
    bool m_stopped = true;
    Clock::time_point m_start{};  // when the line's clock last started
    std::uint64_t m_booked = 0;   // bytes sent since then
};

/// A UART without flow control: its bytes go out at the line rate whether or
/// not the other side takes them, and what the line cannot take when its
/// time comes is lost. Time is passed in, as to LinePacer.
class FixedRateLine {
public:
    using Clock = std::chrono::steady_clock;

    /// `bitsPerSecond` above 0; 10 bits per byte.
    explicit FixedRateLine(int bitsPerSecond) : m_bitsPerSecond(bitsPerSecond) {}

    /// How many bytes are due at `now` and not yet offered; the first call
    /// starts the clock with one byte due.
    std::size_t due(Clock::time_point now);
    /// Books `offered` due bytes of which the line took `taken`.
    void offered(std::size_t offered, std::size_t taken);
    /// Nothing to send: the line idles, and the next byte goes when it comes.
    void idle() { m_start.reset(); }
    /// How long from `now` until the next byte is due.
    Clock::duration waitAfter(Clock::time_point now) const;

    std::uint64_t offeredTotal() const { return m_offered; }
    std::uint64_t dropped() const { return m_dropped; }

private:
    int m_bitsPerSecond;
    std::optional<Clock::time_point> m_start;
    std::uint64_t m_offeredAtStart = 0;
    std::uint64_t m_offered = 0;
    std::uint64_t m_dropped = 0;
};

}  // namespace vexto::sim
