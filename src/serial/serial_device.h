#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "serial/port_settings.h"

namespace vexto {

/// The modem input lines of a port; all off on a device that has none.
struct ModemLines {
    bool cts = false;
    bool dsr = false;
    bool rlsd = false;
    bool ring = false;
};

/// The modem output lines a port drives.
enum class OutputLine { DTR, RTS };

/// What one wait of the watcher found.
struct WaitResult {
    bool stopped = false;   // the stop signal came; nothing else is reported
    bool gone = false;      // the device hung up or vanished (a USB adapter pulled out)
    bool readable = false;  // received bytes wait to be taken (only when asked for)
    TComEvents events;      // line events that occurred, limited to the watched mask
};

/// When a write must have left the driver's queue; none for no time limit.
using WriteDeadline = std::optional<std::chrono::steady_clock::time_point>;

/// Line-error flags reported by TakeLineErrors and passed to OnError.
enum LineErrorFlag : unsigned {
    ceRxOver = 0x0001,    // the receive queue overflowed
    ceOverrun = 0x0002,   // the UART lost a byte
    ceRxParity = 0x0004,  // a parity error was seen
    ceFrame = 0x0008,     // a framing error was seen
    ceBreak = 0x0010,     // a break was seen
};

/// The operating system's side of one open port. Every failure is raised as
/// EComPort with the code of the operation and the system's error number.
/// The watcher thread calls only WaitForEvents, TakeReceived and WaitForStop;
/// the send queue's writer thread only WriteUnlessCancelled; RequestStop, Wake,
/// CancelWrites and ResumeWrites may come from any thread; all else from the
/// main thread.
class SerialDevice {
public:
    /// Puts the line's previous settings back and releases the device.
    virtual ~SerialDevice() = default;

    virtual void SetQueueSizes(const TComBuffer& buffer) = 0;    // serial error 9
    virtual void SetLine(const PortSettings& settings) = 0;      // serial error 7
    virtual void SetTimeouts(const TComTimeouts& timeouts) = 0;  // serial error 8

    /// Sends all bytes and returns once they have left the driver's output
    /// queue, within the write timeout; at the deadline what is still queued
    /// is discarded and serial error 2 raised.
    virtual int Write(std::string_view bytes) = 0;
    /// Sends all bytes as Write does, but by `deadline`, and returns the count
    /// that has left the driver's output queue: all of them, or, when
    /// CancelWrites cut the write short, those that had left by then (the
    /// rest is thrown away). Serial error 2 as Write.
    virtual std::size_t WriteUnlessCancelled(std::string_view bytes, WriteDeadline deadline) = 0;
    /// Cuts the current WriteUnlessCancelled short, and every later one until ResumeWrites.
    virtual void CancelWrites() = 0;
    virtual void ResumeWrites() = 0;
    /// Up to maxBytes queued bytes, never waiting; serial error 3. Used only
    /// when no watcher takes the received bytes.
    virtual std::string Read(int maxBytes) = 0;
    /// Bytes waiting in the receive queue; serial error 10.
    virtual int QueuedCount() = 0;
    /// LineErrorFlag bits seen since the last call; serial error 10.
    virtual unsigned TakeLineErrors() = 0;
    /// Serial error 11.
    virtual ModemLines GetModemLines() = 0;
    /// Whether `line` is driven on now; off on a device without modem lines.
    virtual bool OutputLineOn(OutputLine line) = 0;  // serial error 11
    /// Drives `line` now; the next SetLine drives it from the flow control again.
    virtual void SetOutputLine(OutputLine line, bool on) = 0;  // serial error 7
    /// Abandons output not yet sent; serial error 5.
    virtual void AbortPending() = 0;
    /// Discards both queues; failures are ignored.
    virtual void DiscardQueues() noexcept = 0;
    /// Whether a call has shown that the device is gone.
    virtual bool Gone() const = 0;

    /// Blocks until a line event in `mask`, received bytes (when
    /// `wantBytes`), the device going away, Wake or the stop signal. Waits
    /// without waking up on a timer unless `mask` asks for something the
    /// driver cannot wait on.
    virtual WaitResult WaitForEvents(TComEvents mask, bool wantBytes) = 0;
    /// Reads what the line holds now, up to `size` bytes, never waiting:
    /// the count read, 0 when nothing waits, -1 when the device is gone.
    virtual long TakeReceived(char* into, std::size_t size) = 0;
    /// Blocks until the stop signal, ignoring the device.
    virtual void WaitForStop() = 0;
    /// Wakes the watcher for good: every later wait returns at once as stopped.
    virtual void RequestStop() = 0;
    /// Makes the current or next wait return with nothing found, so that the
    /// watcher looks at what it should wait for again.
    virtual void Wake() = 0;
};

/// Opens the device at `path` exclusively; serial error 1 when that fails.
std::unique_ptr<SerialDevice> OpenSerialDevice(const std::string& path);

class NetWaker;

/// Opens the device a port's name stands for: a port at a server for `rfc2217://HOST:PORT`
/// and `tcp://HOST:PORT`, else the local device at the platform's path for the name.
/// Signalling `cancel` ends the connect to a server at once (OpenNetworkDevice). When
/// `lineSettings` is given, they are set on the device (as SetLine) before it is returned, so
/// that a thread that opens also waits for a server's answers to them.
std::unique_ptr<SerialDevice> OpenPortDevice(const std::string& port, NetWaker* cancel = nullptr,
                                             const PortSettings* lineSettings = nullptr);

}  // namespace vexto
