/*
 * Cuts the ordered pieces of the line into rows and measures how long the device took to answer
 * each signal. Add drives both: it appends bytes to the open row, queues sent signals in m_waiting
 * by kind and number, and matches received device codes against those queues. Finished rows leave
 * through the m_ended callback, while the times collect in m_stats, from which Summary works out
 * its figures. Pieces must arrive in line order, or pauses and answer times come out wrong.
 */
#include "timeline/timeline_rows.h"

#include <algorithm>
#include <utility>

namespace vexto {

// Compares the high nibble only, so 0xC3 is REC whatever its number; 0xD0 to 0xDF match no kind.
std::optional<SignalKind> PcSignalKind(std::uint8_t byte) {
    for (const SignalKind kind : kSignalKinds) {
        if ((byte & 0xF0) == PresetByte(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

std::optional<SignalKind> DeviceCodeKind(std::uint8_t byte) {
    for (const SignalKind kind : kSignalKinds) {
        if ((byte & 0xF0) == DeviceCodeByte(kind)) {
            return kind;
        }
    }
    return std::nullopt;
}

TimelineBuilder::TimelineBuilder(std::chrono::milliseconds split, RowEnded ended)
    : m_split(split), m_ended(std::move(ended)) {}

// Position in kSignalKinds, used as the index into m_stats. A kind absent from that list would
// give 6, one past the last entry.
std::size_t TimelineBuilder::kindIndex(SignalKind kind) {
    return static_cast<std::size_t>(std::find(kSignalKinds.begin(), kSignalKinds.end(), kind) -
                                    kSignalKinds.begin());
}

void TimelineBuilder::Add(const LinePiece& piece) {
    if (piece.bytes.empty()) {
        return;
    }
    // The pause is measured from the row's latest piece, not its start, and one of exactly m_split
    // still continues the row.
    if (m_open && (m_open->direction != piece.direction || piece.at - m_lastAt > m_split)) {
        EndRow();
    }
    if (!m_open) {
        startRow(piece);
    }
    m_lastAt = piece.at;
    for (const char c : piece.bytes) {
        // The check comes before the append, so a full row stays open until another byte arrives.
        // A piece of 600 bytes on a fresh row gives rows of 256, 256 and 88, all stamped with the
        // piece's time.
        if (m_open->bytes.size() == kRowBytes) {
            EndRow();
            startRow(piece);
        }
        m_open->bytes.push_back(c);
        const auto byte = static_cast<std::uint8_t>(c);
        if (piece.direction == LineDirection::Sent) {
            if (PcSignalKind(byte)) {
                // PC signals begin at 0x90, so the offset stays within the 128 queues; 0xC3 goes
                // to queue 0x43.
                std::deque<Waiting>& waiting = m_waiting[byte - 0x80];
                if (waiting.size() == kWaitingLimit) {
                    waiting.pop_front();
                    ++m_stats[kindIndex(*PcSignalKind(byte))].givenUp;
                }
                waiting.push_back(Waiting{piece.at});
            }
        } else {
            pairAnswer(byte, piece.at);
        }
    }
}

void TimelineBuilder::startRow(const LinePiece& piece) {
    m_open.emplace();
    m_open->direction = piece.direction;
    m_open->at = piece.at;
    m_open->bytes.reserve(std::min(piece.bytes.size(), kRowBytes));
}

// Maps a device code to the signal it answers, 0x43 to 0xC3 for REC 3, and takes the oldest one
// waiting. A code with nothing waiting stays plain row data. Add calls this after appending the
// byte, so m_open is set and the answer lands in the row that holds its code.
void TimelineBuilder::pairAnswer(std::uint8_t byte, std::chrono::steady_clock::time_point at) {
    const std::optional<SignalKind> kind = DeviceCodeKind(byte);
    if (!kind) {
        return;
    }
    const auto signal = static_cast<std::uint8_t>(PresetByte(*kind) | (byte & 0x0F));
    std::deque<Waiting>& waiting = m_waiting[signal - 0x80];
    if (waiting.empty()) {
        return;
    }
    const auto after =
        std::chrono::duration_cast<std::chrono::nanoseconds>(at - waiting.front().at);
    waiting.pop_front();
    m_open->answers.push_back(TimelineAnswer{signal, after});
    KindStats& stats = m_stats[kindIndex(*kind)];
    ++stats.answered;
    stats.largest = std::max(stats.largest, after);
    // Only the median forgets old times; answered and largest keep covering them.
    if (stats.latest.size() == kMedianWindow) {
        stats.latest.pop_front();
    }
    stats.latest.push_back(after.count());
    stats.median.reset();
}

void TimelineBuilder::EndIdleRow(std::chrono::steady_clock::time_point now) {
    if (m_open && now - m_lastAt > m_split) {
        EndRow();
    }
}

void TimelineBuilder::EndRow() {
    if (!m_open) {
        return;
    }
    // The row is taken out before the callback runs, so OpenRow already returns null inside it.
    TimelineRow row = std::move(*m_open);
    m_open.reset();
    if (m_ended) {
        m_ended(std::move(row));
    }
}

// Moves the waiting signals into givenUp, which leaves the notAnswered figure of Summary unchanged
// but keeps later codes from pairing with them.
void TimelineBuilder::ForgetWaiting() {
    for (std::size_t signal = 0; signal < m_waiting.size(); ++signal) {
        if (const auto kind = PcSignalKind(static_cast<std::uint8_t>(signal + 0x80))) {
            m_stats[kindIndex(*kind)].givenUp += m_waiting[signal].size();
        }
        m_waiting[signal].clear();
    }
}

// Unlike EndRow, this discards the open row without calling m_ended.
void TimelineBuilder::Clear() {
    m_open.reset();
    for (auto& waiting : m_waiting) {
        waiting.clear();
    }
    m_stats = {};
}

AnswerKindSummary TimelineBuilder::Summary(SignalKind kind) const {
    const KindStats& stats = m_stats[kindIndex(kind)];
    AnswerKindSummary summary;
    summary.answered = stats.answered;
    summary.notAnswered = stats.givenUp;
    for (std::uint8_t number = 0; number < 16; ++number) {
        // Signals still waiting count as not answered, so this figure can fall again when their
        // answers arrive.
        summary.notAnswered += m_waiting[(PresetByte(kind) | number) - 0x80].size();
    }
    if (!stats.latest.empty()) {
        if (!stats.median) {
            std::vector<std::int64_t> sorted(stats.latest.begin(), stats.latest.end());
            const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
            // Puts the middle value in place without a full sort, with nothing larger before it.
            // For 10, 20, 30, 40 the middle is 30, the largest before it is 20, and the median
            // becomes 20 + (30 - 20) / 2 = 25.
            std::nth_element(sorted.begin(), middle, sorted.end());
            std::int64_t median = *middle;
            if (sorted.size() % 2 == 0) {
                // The mean of the two middle values; the lower is the largest of the lower half.
                const std::int64_t lower = *std::max_element(sorted.begin(), middle);
                median = lower + (median - lower) / 2;
            }
            stats.median = median;
        }
        summary.median = std::chrono::nanoseconds(*stats.median);
        summary.largest = stats.largest;
    }
    return summary;
}

}  // namespace vexto
