// The rows a timeline keeps: the latest ones that fit in a given amount of memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "timeline/timeline_rows.h"

namespace vexto {

/// Ended rows, oldest first, packed: a small record per row, the bytes of all rows in one
/// sequence, the answers in another. Adding a row drops the oldest rows, counted, until what is
/// kept fits in the bound.
class TimelineStore {
public:
    explicit TimelineStore(std::size_t keepBytes);

    void SetKeepBytes(std::size_t keepBytes);
    std::size_t KeepBytes() const { return m_keepBytes; }

    void Add(TimelineRow&& row);
    void Clear();

    std::size_t Size() const { return m_rows.size(); }
    /// Rows dropped to stay within the bound since the last Clear.
    std::uint64_t Dropped() const { return m_dropped; }
    /// What the kept rows take, as counted against the bound.
    std::size_t MemoryBytes() const { return m_memory; }

    LineDirection Direction(std::size_t index) const;
    std::chrono::steady_clock::time_point At(std::size_t index) const;
    /// The time of the row before, also when that one was dropped; nothing for the first row
    /// of the record.
    std::optional<std::chrono::steady_clock::time_point> PreviousAt(std::size_t index) const;
    std::string Bytes(std::size_t index) const;
    std::vector<TimelineAnswer> Answers(std::size_t index) const;
    TimelineRow Row(std::size_t index) const;

    /// What a row of `bytes` bytes and `answers` answers costs against the bound.
    static std::size_t RowCost(std::size_t bytes, std::size_t answers);

private:
    struct Record {
        std::int64_t at;            // monotonic clock ticks
        std::uint64_t byteStart;    // position in the stream of all rows' bytes
        std::uint64_t answerStart;  // position in the stream of all answers
        std::uint16_t size;
        std::uint8_t direction;
        std::uint8_t answerCount;
    };
    struct StoredAnswer {
        std::int64_t afterNs;
        std::uint8_t signal;
    };

    void dropOldest();

    std::size_t m_keepBytes;
    std::deque<Record> m_rows;
    std::deque<char> m_bytes;
    std::deque<StoredAnswer> m_answers;
    std::uint64_t m_bytesDropped = 0;
    std::uint64_t m_answersDropped = 0;
    std::uint64_t m_dropped = 0;
    std::optional<std::int64_t> m_droppedLastAt;
    std::size_t m_memory = 0;
};

}  // namespace vexto
