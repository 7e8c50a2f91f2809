/*
 * Merges received and sent bytes into one time-ordered sequence for a single consumer. Received
 * pieces pass through a lock-free ring with one producer, sent ones through a list under
 * m_sentMutex, where BeginWrite and EndWrite also track the writes still running. Take moves both
 * into the consumer's own held queues and releases pieces only up to time bounds, so that a late
 * arrival can still be put before them. TakeAll releases without bounds.
 */
#include "timeline/timeline_feed.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace vexto {

namespace {

// Precedes the bytes of each record in the ring. It is copied in and out with memcpy because a
// record can start at an unaligned offset or wrap around the ring's end.
struct RecordHead {
    std::int64_t at;  // monotonic clock ticks
    std::uint32_t size;
};
constexpr std::size_t kHeadSize = sizeof(RecordHead);
// Sent bytes not yet taken, at most; a consumer this far behind has stopped taking.
constexpr std::size_t kSentLimit = std::size_t{8} << 20;

}  // namespace

// The power of two lets a position be turned into an offset with a mask; a request for 100000
// bytes gives 131072. m_capacity has to be declared before m_ring, whose size is taken from it.
TimelineFeed::TimelineFeed(std::size_t receivedRingBytes)
    : m_capacity(std::bit_ceil(std::max<std::size_t>(receivedRingBytes, 4096))),
      m_ring(new char[m_capacity]) {}

// Producer side of the ring. Head and tail are running byte counts that are not wrapped, so head -
// tail is the space in use. A piece goes in whole or is counted as lost whole.
void TimelineFeed::Received(std::string_view bytes, Clock::time_point at) noexcept {
    const std::uint64_t head = m_head.load(std::memory_order_relaxed);
    // Pairs with the release store in drainRing: space counted as free here has already been
    // copied out by the consumer.
    const std::uint64_t tail = m_tail.load(std::memory_order_acquire);
    const std::size_t need = kHeadSize + bytes.size();
    if (bytes.size() > std::numeric_limits<std::uint32_t>::max() ||
        need > m_capacity - static_cast<std::size_t>(head - tail)) {
        m_lostBytes.fetch_add(bytes.size(), std::memory_order_relaxed);
        return;
    }
    const RecordHead record{at.time_since_epoch().count(),
                            static_cast<std::uint32_t>(bytes.size())};
    char headBytes[kHeadSize];
    std::memcpy(headBytes, &record, kHeadSize);
    // Splits a copy at the ring's end. With a capacity of 4096, 16 bytes at offset 4090 put 6 at
    // the end and 10 at the start; without a wrap the second copy has size 0.
    auto put = [&](std::uint64_t position, const char* from, std::size_t size) {
        const std::size_t offset = static_cast<std::size_t>(position & (m_capacity - 1));
        const std::size_t first = std::min(size, m_capacity - offset);
        std::memcpy(m_ring.get() + offset, from, first);
        std::memcpy(m_ring.get(), from + first, size - first);
    };
    put(head, headBytes, kHeadSize);
    put(head + kHeadSize, bytes.data(), bytes.size());
    // Publishes head and bytes together. Storing m_head any earlier would let the consumer read a
    // half-written record.
    m_head.store(head + need, std::memory_order_release);
}

// Registers a running write. Until EndWrite is given the same stamp, Take holds back received
// pieces stamped at or after it, since this write belongs before them.
ILineTap::Clock::time_point TimelineFeed::BeginWrite() noexcept {
    std::lock_guard lock(m_sentMutex);
    // Stamped under the lock: a consumer that looks after this sees the write, and bytes it
    // saw before it were stamped earlier.
    const Clock::time_point began = Clock::now();
    m_writing.push_back(began);
    return began;
}

void TimelineFeed::EndWrite(Clock::time_point began, std::string_view sent) noexcept {
    std::lock_guard lock(m_sentMutex);
    // The stamp is removed before the early returns below, so a write that sent nothing does not
    // go on holding back received pieces. If two writes share a stamp, each call erases one entry,
    // and it does not matter which.
    if (const auto it = std::find(m_writing.begin(), m_writing.end(), began);
        it != m_writing.end()) {
        m_writing.erase(it);
    }
    if (sent.empty()) {
        return;
    }
    if (m_sentBytes + sent.size() > kSentLimit) {
        m_lostBytes.fetch_add(sent.size(), std::memory_order_relaxed);
        return;
    }
    try {
        // Queued in the same locked section that removed the stamp, so Take finds the write either
        // running or finished. The piece carries the time the write began, not when it ended.
        m_sent.push_back(LinePiece{LineDirection::Sent, began, std::string(sent)});
        m_sentBytes += sent.size();
    } catch (...) {
        // This function is noexcept, so a failed allocation is counted as lost instead of leaving
        // it. m_sentBytes is raised only after the push and still matches the list.
        m_lostBytes.fetch_add(sent.size(), std::memory_order_relaxed);
    }
}

// Consumer side of the ring: copies out the records up to the head read at the start. Records
// added meanwhile wait for the next call.
void TimelineFeed::drainRing() {
    const std::uint64_t head = m_head.load(std::memory_order_acquire);
    std::uint64_t tail = m_tail.load(std::memory_order_relaxed);
    auto get = [&](std::uint64_t position, char* into, std::size_t size) {
        const std::size_t offset = static_cast<std::size_t>(position & (m_capacity - 1));
        const std::size_t first = std::min(size, m_capacity - offset);
        std::memcpy(into, m_ring.get() + offset, first);
        std::memcpy(into + first, m_ring.get(), size - first);
    };
    while (tail != head) {
        char headBytes[kHeadSize];
        get(tail, headBytes, kHeadSize);
        RecordHead record;
        std::memcpy(&record, headBytes, kHeadSize);
        LinePiece piece{LineDirection::Received, Clock::time_point(Clock::duration(record.at)),
                        std::string(record.size, '\0')};
        get(tail + kHeadSize, piece.bytes.data(), record.size);
        m_heldReceived.push_back(std::move(piece));
        tail += kHeadSize + record.size;
    }
    // Hands the space back only after the copies are done; the producer may overwrite it from here
    // on.
    m_tail.store(tail, std::memory_order_release);
}

void TimelineFeed::Take(std::vector<LinePiece>& out, Clock::time_point now) {
    // The ring first, the writes after: a received piece in the ring was stamped before the
    // look at the writes, so a write begun later cannot come before it.
    drainRing();
    std::optional<Clock::time_point> earliestWrite;
    {
        std::lock_guard lock(m_sentMutex);
        holdSentLocked();
        if (!m_writing.empty()) {
            earliestWrite = *std::min_element(m_writing.begin(), m_writing.end());
        }
    }
    // With now at 100 ms, sent pieces stamped before 95 ms may leave. A write running since 90 ms
    // lowers that bound to 90 ms, because its own piece must precede those of writes begun later,
    // and it also holds received pieces from 90 ms on.
    std::optional<Clock::time_point> sentBound = now - kSentGrace;
    if (earliestWrite) {
        sentBound = std::min(*sentBound, *earliestWrite);
    }
    merge(out, earliestWrite, sentBound);
}

void TimelineFeed::holdSentLocked() {
    // Keeps m_heldSent sorted by stamp, which merge relies on; upper_bound places equal stamps in
    // the order they ended.
    for (LinePiece& piece : m_sent) {
        // Two writers (a direct write beside the send queue) may end out of order.
        auto at = std::upper_bound(
            m_heldSent.begin(), m_heldSent.end(), piece.at,
            [](Clock::time_point t, const LinePiece& held) { return t < held.at; });
        m_heldSent.insert(at, std::move(piece));
    }
    m_sent.clear();
    // Held pieces no longer count towards kSentLimit, so writers get the full allowance again.
    m_sentBytes = 0;
}

void TimelineFeed::TakeAll(std::vector<LinePiece>& out) {
    drainRing();
    {
        std::lock_guard lock(m_sentMutex);
        holdSentLocked();
    }
    merge(out, std::nullopt, std::nullopt);
}

// Moves pieces to out, oldest first, and stops at the first that has reached its bound. It does
// not pass over that piece to the other queue, whose head would then come out ahead of an older
// one. An absent bound means no limit.
void TimelineFeed::merge(std::vector<LinePiece>& out,
                         std::optional<Clock::time_point> receivedBound,
                         std::optional<Clock::time_point> sentBound) {
    for (;;) {
        const bool haveReceived = !m_heldReceived.empty();
        const bool haveSent = !m_heldSent.empty();
        if (!haveReceived && !haveSent) {
            return;
        }
        // The older of the two heads goes first; on a tie the write, whose bytes were on
        // their way before anything could answer them.
        const bool sentFirst =
            haveSent && (!haveReceived || m_heldSent.front().at <= m_heldReceived.front().at);
        if (sentFirst) {
            if (sentBound && m_heldSent.front().at >= *sentBound) {
                return;
            }
            out.push_back(std::move(m_heldSent.front()));
            m_heldSent.pop_front();
        } else {
            // A piece stamped exactly at the bound stays too, since a tie with the running write
            // goes to the write.
            if (receivedBound && m_heldReceived.front().at >= *receivedBound) {
                return;
            }
            out.push_back(std::move(m_heldReceived.front()));
            m_heldReceived.pop_front();
        }
    }
}

}  // namespace vexto
