// The bytes of both directions as they crossed the line, put back into the order they crossed it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "serial/line_tap.h"

namespace vexto {

enum class LineDirection : std::uint8_t { Sent, Received };

/// Bytes that crossed the line in one direction at one time (the monotonic clock).
struct LinePiece {
    LineDirection direction = LineDirection::Received;
    std::chrono::steady_clock::time_point at;
    std::string bytes;
};

/// The tap a timeline listens through. The watcher thread puts received bytes into a ring of
/// its own without a lock, so it never waits for anyone; writes, which are not on the receive
/// path, go through a small lock. One consumer takes the pieces in line order. When the
/// consumer falls behind and the ring is full, what does not fit is counted and left out.
class TimelineFeed final : public ILineTap {
public:
    /// How long a write's piece is held back for received bytes stamped earlier whose reader
    /// has not put them in yet.
    static constexpr std::chrono::milliseconds kSentGrace{5};

    explicit TimelineFeed(std::size_t receivedRingBytes = std::size_t{8} << 20);

    void Received(std::string_view bytes, Clock::time_point at) noexcept override;
    Clock::time_point BeginWrite() noexcept override;
    void EndWrite(Clock::time_point began, std::string_view sent) noexcept override;

    /// The consumer: appends to `out`, in line order, every piece that nothing not yet seen can
    /// come before; `now` is the monotonic clock's time.
    void Take(std::vector<LinePiece>& out, Clock::time_point now);
    /// Everything there is, for the end of a run when no write is running.
    void TakeAll(std::vector<LinePiece>& out);

    /// Bytes left out because the consumer fell behind, since the start.
    std::uint64_t LostBytes() const { return m_lostBytes.load(std::memory_order_relaxed); }

private:
    void drainRing();
    // Moves the finished writes into line order among those held; m_sentMutex held.
    void holdSentLocked();
    void merge(std::vector<LinePiece>& out, std::optional<Clock::time_point> receivedBound,
               std::optional<Clock::time_point> sentBound);

    // The received ring: records of stamp, length and bytes; the watcher moves m_head, the
    // consumer m_tail.
    const std::size_t m_capacity;  // a power of two
    const std::unique_ptr<char[]> m_ring;
    std::atomic<std::uint64_t> m_head{0};
    std::atomic<std::uint64_t> m_tail{0};
    std::atomic<std::uint64_t> m_lostBytes{0};

    std::mutex m_sentMutex;
    // Guarded by m_sentMutex.
    std::deque<LinePiece> m_sent;
    std::vector<Clock::time_point> m_writing;  // stamps of writes begun and not ended
    std::size_t m_sentBytes = 0;

    // The consumer's own.
    std::deque<LinePiece> m_heldReceived;
    std::deque<LinePiece> m_heldSent;
};

}  // namespace vexto
