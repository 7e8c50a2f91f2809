#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace vexto {

/// The bytes taken from the line and not yet read, in arrival order, with
/// the time each stretch of them was taken. Not synchronised: the connection
/// guards it with its own lock.
class ReceiveQueue {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    /// Appends bytes taken from the line at `arrival`.
    void Append(std::string_view bytes, TimePoint arrival);
    /// Moves up to n of the oldest bytes to the end of `out`; returns how many.
    std::size_t TakeInto(std::string& out, std::size_t n);
    std::size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    /// When the oldest waiting byte arrived; only meaningful when not empty.
    TimePoint OldestArrival() const;
    void Clear();

private:
    static constexpr std::size_t kBlockSize = 64 * 1024;
    struct Block {
        std::unique_ptr<char[]> bytes{new char[kBlockSize]};
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    // A stretch of the stream that arrived at one time, from `position` on.
    struct Mark {
        std::uint64_t position;
        TimePoint arrival;
    };

    std::deque<Block> m_blocks;
    std::deque<Mark> m_marks;
    std::size_t m_size = 0;
    std::uint64_t m_taken = 0;     // stream position of the oldest waiting byte
    std::uint64_t m_appended = 0;  // stream position after the newest
};

}  // namespace vexto
