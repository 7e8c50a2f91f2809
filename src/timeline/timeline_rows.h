// Rows of the conversation: pieces of the line cut where the direction changes, after a pause,
// or at a length; and the device's answers to the PC's signals, with their times.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "signal/signal_codes.h"
#include "timeline/timeline_feed.h"

namespace vexto {

/// A device code in a received row that answers a PC signal sent before it.
struct TimelineAnswer {
    std::uint8_t signal = 0;  // the PC signal byte answered, such as 0xC3 for pc_rec:3
    std::chrono::nanoseconds after{0};
};

struct TimelineRow {
    LineDirection direction = LineDirection::Received;
    std::chrono::steady_clock::time_point at;  // when its first bytes crossed the line
    std::string bytes;
    std::vector<TimelineAnswer> answers;
};

/// The answers to one kind of PC signal.
struct AnswerKindSummary {
    std::uint64_t answered = 0;
    std::optional<std::chrono::nanoseconds> median;  // of the latest answers, see below
    std::optional<std::chrono::nanoseconds> largest;
    std::uint64_t notAnswered = 0;  // sent and not answered (yet)
};

/// Builds rows from pieces in line order and pairs each PC signal sent (a byte 0x90-0xCF or
/// 0xE0-0xFF) with the next received device code of the same kind and number, first sent with
/// first received.
class TimelineBuilder {
public:
    static constexpr std::size_t kRowBytes = 256;
    /// Answer times kept per kind for the median; older ones still count and may be the largest.
    static constexpr std::size_t kMedianWindow = std::size_t{1} << 20;
    /// Signals of one kind and number waiting for their answer, at most; older ones are given
    /// up as not answered.
    static constexpr std::size_t kWaitingLimit = 4096;

    using RowEnded = std::function<void(TimelineRow&&)>;

    TimelineBuilder(std::chrono::milliseconds split, RowEnded ended);

    /// The pause after which the next bytes start a new row.
    void SetSplit(std::chrono::milliseconds split) { m_split = split; }
    std::chrono::milliseconds Split() const { return m_split; }

    /// The next piece of the line; pieces come in line order.
    void Add(const LinePiece& piece);
    /// Ends the open row when nothing has come for longer than the split.
    void EndIdleRow(std::chrono::steady_clock::time_point now);
    /// Ends the open row now.
    void EndRow();
    /// The row still growing, if any.
    const TimelineRow* OpenRow() const { return m_open ? &*m_open : nullptr; }
    /// Forgets the open row, the signals waiting for answers and the summary.
    void Clear();
    /// Gives up every signal still waiting: after a gap in the record its answer may be lost.
    void ForgetWaiting();

    AnswerKindSummary Summary(SignalKind kind) const;

private:
    struct Waiting {
        std::chrono::steady_clock::time_point at;
    };
    struct KindStats {
        std::uint64_t answered = 0;
        std::uint64_t givenUp = 0;
        std::chrono::nanoseconds largest{0};
        std::deque<std::int64_t> latest;  // nanoseconds, for the median
        // The median of `latest`, worked out when asked for and kept until the next answer: the
        // window asks many times a second, answers come far less often.
        mutable std::optional<std::int64_t> median;
    };

    void startRow(const LinePiece& piece);
    void pairAnswer(std::uint8_t byte, std::chrono::steady_clock::time_point at);
    static std::size_t kindIndex(SignalKind kind);

    std::chrono::milliseconds m_split;
    RowEnded m_ended;
    std::optional<TimelineRow> m_open;
    std::chrono::steady_clock::time_point m_lastAt;  // of the open row's latest piece
    // PC signals waiting, by their byte's offset from 0x80 (kind and number).
    std::array<std::deque<Waiting>, 128> m_waiting;
    std::array<KindStats, 6> m_stats;
};

/// The kind of a PC signal byte; nothing for a byte that is none.
std::optional<SignalKind> PcSignalKind(std::uint8_t byte);
/// The kind of a received device code; nothing for a byte that is none.
std::optional<SignalKind> DeviceCodeKind(std::uint8_t byte);

}  // namespace vexto
