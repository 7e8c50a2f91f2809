// Following the bytes where they cross the line, for a record of both directions.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

namespace vexto {

class SerialDevice;

/// Told of every byte the connection reads from or writes to the line, on the thread that moved
/// it, stamped on the monotonic clock. Calls come from the watcher thread (Received) and from
/// the writing threads (BeginWrite, EndWrite) at the same time, so an implementation guards
/// itself; none of them may block for long, least of all Received.
class ILineTap {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~ILineTap() = default;
    /// Bytes just read from the line.
    virtual void Received(std::string_view bytes, Clock::time_point at) noexcept = 0;
    /// A write is about to start; returns its stamp. Until the matching EndWrite, bytes
    /// received later than the stamp may be answers to it.
    virtual Clock::time_point BeginWrite() noexcept = 0;
    /// The write stamped `began` has ended; `sent` is what left the line (maybe nothing).
    virtual void EndWrite(Clock::time_point began, std::string_view sent) noexcept = 0;
};

/// Where the connection finds its tap. Without one, a call costs one atomic load.
class LineTapSlot {
public:
    /// From the return on, the previous tap is called no more (a call running in another
    /// thread is waited for).
    void Set(ILineTap* tap);

    template <typename Call>
    void With(Call&& call) {
        if (m_tap.load(std::memory_order_relaxed) == nullptr) {
            return;
        }
        // Counted before the second look, so that Set sees either the count or its own store.
        m_inside.fetch_add(1, std::memory_order_seq_cst);
        if (ILineTap* tap = m_tap.load(std::memory_order_seq_cst)) {
            call(*tap);
        }
        m_inside.fetch_sub(1, std::memory_order_release);
    }

private:
    std::atomic<ILineTap*> m_tap{nullptr};
    std::atomic<int> m_inside{0};
};

/// `device` with its reads and writes told to the tap in `slot`; every other call passes through.
std::unique_ptr<SerialDevice> TapLine(std::unique_ptr<SerialDevice> device,
                                      std::shared_ptr<LineTapSlot> slot);

}  // namespace vexto
