/*
 * Keeps finished rows within a memory budget by dropping the oldest. Each row becomes a small
 * record, while its bytes and answers go to the ends of two shared containers. Records store start
 * positions counted since the last Clear, and readers subtract what has been dropped, so dropping
 * rows needs no change to the remaining records. Indexes count from the oldest kept row and
 * therefore shift when Add or SetKeepBytes drops one.
 */
#include "timeline/timeline_store.h"

#include <algorithm>
#include <limits>

namespace vexto {

TimelineStore::TimelineStore(std::size_t keepBytes) : m_keepBytes(keepBytes) {}

// Used both when adding and when dropping a row; the two must agree, or m_memory drifts from what
// is held.
std::size_t TimelineStore::RowCost(std::size_t bytes, std::size_t answers) {
    return sizeof(Record) + bytes + answers * sizeof(StoredAnswer);
}

void TimelineStore::SetKeepBytes(std::size_t keepBytes) {
    m_keepBytes = keepBytes;
    while (!m_rows.empty() && m_memory > m_keepBytes) {
        dropOldest();
    }
}

void TimelineStore::Add(TimelineRow&& row) {
    // A builder's rows are never longer; anything longer is cut to what a record holds.
    const std::size_t size = std::min<std::size_t>(row.bytes.size(), TimelineBuilder::kRowBytes);
    // The count is stored in eight bits, where 256 would wrap to 0; answers past 255 are left out.
    const std::size_t answers = std::min<std::size_t>(row.answers.size(), 255);
    // Built before the inserts below, because the current ends of the containers are where this
    // row's data will start.
    Record record{row.at.time_since_epoch().count(),        m_bytesDropped + m_bytes.size(),
                  m_answersDropped + m_answers.size(),      static_cast<std::uint16_t>(size),
                  static_cast<std::uint8_t>(row.direction), static_cast<std::uint8_t>(answers)};
    m_bytes.insert(m_bytes.end(), row.bytes.begin(), row.bytes.begin() + static_cast<long>(size));
    for (std::size_t i = 0; i < answers; ++i) {
        m_answers.push_back(StoredAnswer{row.answers[i].after.count(), row.answers[i].signal});
    }
    m_rows.push_back(record);
    m_memory += RowCost(size, answers);
    // The new row is not exempt: if its cost alone exceeds the budget, the store ends up empty.
    while (m_memory > m_keepBytes && !m_rows.empty()) {
        dropOldest();
    }
}

// Needs at least one row. The record is read through a reference, so pop_front has to come after
// its last use.
void TimelineStore::dropOldest() {
    const Record& oldest = m_rows.front();
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + oldest.size);
    m_bytesDropped += oldest.size;
    m_answers.erase(m_answers.begin(), m_answers.begin() + oldest.answerCount);
    m_answersDropped += oldest.answerCount;
    m_memory -= RowCost(oldest.size, oldest.answerCount);
    m_droppedLastAt = oldest.at;
    m_rows.pop_front();
    ++m_dropped;
}

// Positions restart at 0, which is sound only because the records that used the old ones go too.
// The budget stays as set.
void TimelineStore::Clear() {
    m_rows.clear();
    m_bytes.clear();
    m_answers.clear();
    m_bytesDropped = 0;
    m_answersDropped = 0;
    m_dropped = 0;
    m_droppedLastAt.reset();
    m_memory = 0;
    m_rows.shrink_to_fit();
    m_bytes.shrink_to_fit();
    m_answers.shrink_to_fit();
}

LineDirection TimelineStore::Direction(std::size_t index) const {
    return static_cast<LineDirection>(m_rows[index].direction);
}

std::chrono::steady_clock::time_point TimelineStore::At(std::size_t index) const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(m_rows[index].at));
}

// For the first kept row this falls back to the time of the row dropped last, so the pause before
// it can still be worked out. There is no value only when no row has preceded it since the last
// Clear.
std::optional<std::chrono::steady_clock::time_point> TimelineStore::PreviousAt(
    std::size_t index) const {
    if (index > 0) {
        return At(index - 1);
    }
    if (m_droppedLastAt) {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(*m_droppedLastAt));
    }
    return std::nullopt;
}

// The index must be below the number of kept rows; it is not checked. With byteStart 5000 and 4200
// bytes dropped, the row begins at offset 800.
std::string TimelineStore::Bytes(std::size_t index) const {
    const Record& record = m_rows[index];
    const auto begin = m_bytes.begin() + static_cast<long>(record.byteStart - m_bytesDropped);
    return std::string(begin, begin + record.size);
}

std::vector<TimelineAnswer> TimelineStore::Answers(std::size_t index) const {
    const Record& record = m_rows[index];
    std::vector<TimelineAnswer> answers;
    answers.reserve(record.answerCount);
    const std::size_t first = static_cast<std::size_t>(record.answerStart - m_answersDropped);
    for (std::size_t i = 0; i < record.answerCount; ++i) {
        const StoredAnswer& stored = m_answers[first + i];
        answers.push_back(TimelineAnswer{stored.signal, std::chrono::nanoseconds(stored.afterNs)});
    }
    return answers;
}

// Builds an independent copy, which stays valid after the stored row is dropped.
TimelineRow TimelineStore::Row(std::size_t index) const {
    return TimelineRow{Direction(index), At(index), Bytes(index), Answers(index)};
}

}  // namespace vexto
