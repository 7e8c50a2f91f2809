#pragma once

// The half of a local device layer that both platforms run: the write engine over a handful of
// small platform calls, and the modem-line diff the watchers share.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "serial/port_settings.h"
#include "serial/serial_device.h"

namespace vexto {

/// How long a write waits before it looks at the driver's output queue again: about the time
/// the line needs for the `queued` bytes (10 bits each), at least 1 ms so that a fast line costs
/// no busy loop, at most 100 ms so that a slow one still notices its deadline, and never past
/// `deadline`.
std::chrono::microseconds DrainPollInterval(std::size_t queued, std::int64_t bitsPerSecond,
                                            const WriteDeadline& deadline,
                                            std::chrono::steady_clock::time_point now);

/// When a write of `bytes` begun at `start` must have left the driver's queue: the write totals
/// of `timeouts`; none when both come to 0 or less, which means no time limit.
WriteDeadline WriteDeadlineFor(const TComTimeouts& timeouts, std::size_t bytes,
                               std::chrono::steady_clock::time_point start);

/// Adds to `events` the line events of `mask` that a change of the input lines from `before` to
/// `now` makes: CTS, DSR and RLSD on any change, a ring as it begins.
void NoteModemLineEvents(const ModemLines& before, const ModemLines& now, TComEvents mask,
                         TComEvents& events);

/// The small calls for sending that a platform makes different. Serial error 2 (with the
/// system's error number) is raised by the platform; everything else is WriteEngine's.
class LineOutput {
public:
    /// How a wait for the driver ended.
    enum class WaitEnd { Ready, Cancelled, TimedOut };
    /// What one hand-over to the driver took, and how a wait inside it ended.
    struct Handed {
        std::size_t taken = 0;
        WaitEnd end = WaitEnd::Ready;
    };

    virtual ~LineOutput() = default;

    /// Hands the driver what it takes of `bytes`. Where the driver takes a write whole and ends
    /// it later (overlapped I/O), waits for that end by `deadline` or, when `cancellable`, a
    /// cancel, and says what was taken by then; elsewhere taken is 0 when the queue is full.
    virtual Handed WriteSome(std::string_view bytes, const WriteDeadline& deadline,
                             bool cancellable) = 0;
    /// Blocks until the driver's queue has room again, `deadline` passes or, when
    /// `cancellable`, a cancel comes (reported as Ready: the engine looks at its own flag).
    virtual WaitEnd WaitWritable(const WriteDeadline& deadline, bool cancellable) = 0;
    /// Bytes handed to the driver that have not left it; 0 where the driver cannot tell.
    virtual std::size_t OutputQueued() = 0;
    /// Whether the transmitter still sends the last bytes once the driver's queue is empty (a
    /// UART's FIFO); false where the driver cannot tell.
    virtual bool TransmitterBusy() = 0;
    /// Stops output leaving the driver, or lets it go again; false when it cannot be held.
    virtual bool HoldOutput(bool hold) = 0;
    /// Throws away what the driver holds; failures are ignored.
    virtual void FlushOutput() noexcept = 0;
    /// Sleeps for `time`; false when, `cancellable`, a cancel came first.
    virtual bool SleepUnlessCancelled(std::chrono::microseconds time, bool cancellable) = 0;
    /// Every byte of a non-empty write has left the line.
    virtual void AllSent() = 0;
    /// The system's error number for a write that ran out of time.
    virtual int TimedOutError() const = 0;
};

/// The write of a local device, the wait until its bytes have left the driver, and the count of
/// a write cut short, on any platform's LineOutput. Write and WriteUnlessCancelled are those of
/// SerialDevice; Cancel and Resume may come from any thread.
class WriteEngine {
public:
    explicit WriteEngine(LineOutput& output) : m_output(output) {}

    /// Of the line as last set: paces the wait until sent, and under software flow control the
    /// output is never held (letting it go again would undo an XOFF the device sent).
    void SetLine(std::int64_t bitsPerSecond, bool softwareFlow);
    /// Main thread: the write totals that Write's deadline comes from.
    void SetTimeouts(const TComTimeouts& timeouts) { m_timeouts = timeouts; }

    int Write(std::string_view bytes);
    std::size_t WriteUnlessCancelled(std::string_view bytes, const WriteDeadline& deadline);
    /// Cuts the current WriteUnlessCancelled short, and every later one until Resume. The platform
    /// wakes its own waits after this.
    void Cancel() { m_cancelled.store(true, std::memory_order_release); }
    void Resume() { m_cancelled.store(false, std::memory_order_release); }
    bool Cancelled() const { return m_cancelled.load(std::memory_order_acquire); }

private:
    std::size_t writeAll(std::string_view bytes, const WriteDeadline& deadline, bool cancellable);
    bool waitUntilSent(const WriteDeadline& deadline, bool cancellable);
    std::size_t abandonCancelled(std::size_t handedOver);
    [[noreturn]] void abandonTimedOut();
    bool cancelled(bool cancellable) const { return cancellable && Cancelled(); }

    LineOutput& m_output;
    TComTimeouts m_timeouts;
    std::atomic<bool> m_cancelled{false};
    // Set by the main thread, read by the writer thread while it waits.
    std::atomic<std::int64_t> m_bitsPerSecond{9600};
    std::atomic<bool> m_softwareFlow{false};
};

}  // namespace vexto
