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
/// eight data bits, stop bit). Time is passed in so the pacing can be checked
/// without a clock.
class LinePacer {
public:
    using Clock = std::chrono::steady_clock;

    /// A rate of 0 or less means no pacing at all.
    explicit LinePacer(int bitsPerSecond) : m_bitsPerSecond(bitsPerSecond) {}

    /// How many bytes may go out at `now`, at most `wanted`.
    std::size_t allowance(Clock::time_point now, std::size_t wanted);
    /// Books `count` bytes as sent at `now`.
    void sent(Clock::time_point now, std::size_t count);
    /// How long from `now` until the next byte may go; zero when one may go now.
    Clock::duration waitAfter(Clock::time_point now) const;

private:
    Clock::duration byteTime() const;

    int m_bitsPerSecond;
    std::optional<Clock::time_point> m_nextDue;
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
