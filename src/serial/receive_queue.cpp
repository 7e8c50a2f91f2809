/*
 * Queues bytes in fixed-size blocks, filled at the tail and drained from the head, so growth never
 * moves waiting bytes. Marks tie stream positions to arrival times, and m_appended - m_taken stays
 * equal to m_size between calls.
 */
#include "serial/receive_queue.h"

#include <algorithm>
#include <cstring>

namespace vexto {

namespace {

// Arrivals closer than this share a mark, which keeps the marks few when the
// line delivers in small pieces.
constexpr auto kMarkResolution = std::chrono::milliseconds(1);

}  // namespace

void ReceiveQueue::Append(std::string_view bytes, TimePoint arrival) {
    if (bytes.empty()) {
        return;
    }
    // The gap runs from the mark's own time, not the latest append, so a steady trickle still gets
    // new marks.
    if (m_marks.empty() || arrival - m_marks.back().arrival >= kMarkResolution) {
        m_marks.push_back({m_appended, arrival});
    }
    while (!bytes.empty()) {
        if (m_blocks.empty() || m_blocks.back().end == kBlockSize) {
            m_blocks.emplace_back();
        }
        Block& tail = m_blocks.back();
        const std::size_t n = std::min(bytes.size(), kBlockSize - tail.end);
        std::memcpy(tail.bytes.get() + tail.end, bytes.data(), n);
        tail.end += n;
        bytes.remove_prefix(n);
        m_size += n;
        m_appended += n;
    }
}

std::size_t ReceiveQueue::TakeInto(std::string& out, std::size_t n) {
    n = std::min(n, m_size);
    out.reserve(out.size() + n);
    std::size_t left = n;
    while (left > 0) {
        Block& head = m_blocks.front();
        const std::size_t part = std::min(left, head.end - head.begin);
        out.append(head.bytes.get() + head.begin, part);
        head.begin += part;
        left -= part;
        if (head.begin == head.end) {
            m_blocks.pop_front();
        }
    }
    m_size -= n;
    m_taken += n;
    // With marks at 0 and 10, taking 9 bytes keeps both; taking 10 drops the first, which covers
    // no waiting byte.
    while (m_marks.size() > 1 && m_marks[1].position <= m_taken) {
        m_marks.pop_front();
    }
    if (m_size == 0) {
        m_marks.clear();
    }
    return n;
}

ReceiveQueue::TimePoint ReceiveQueue::OldestArrival() const {
    return m_marks.empty() ? TimePoint{} : m_marks.front().arrival;
}

void ReceiveQueue::Clear() {
    // Positions run on rather than restart, so later marks still compare correctly with m_taken.
    m_taken = m_appended;
    m_size = 0;
    m_blocks.clear();
    m_marks.clear();
}

}  // namespace vexto
