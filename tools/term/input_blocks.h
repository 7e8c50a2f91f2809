// Standard input between a thread that reads it and the loop that sends it, where the input
// cannot be waited on directly (Windows: a console, a pipe and a file all differently).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace vexto::term {

/// Blocks of input in the order read, at most `maxBlocks` at a time: the reader waits for room,
/// so an input faster than the line (a gigabyte piped in) is held back by the loop's sending
/// rather than held in memory.
class InputBlocks {
public:
    /// `readyChanged` is told, under the queue's lock, whether something can be taken now: a
    /// block or the input's end.
    InputBlocks(std::size_t maxBlocks, std::function<void(bool ready)> readyChanged)
        : m_maxBlocks(maxBlocks), m_readyChanged(std::move(readyChanged)) {}

    /// Reader: waits until there is room, then adds `block`.
    void Push(std::string block) {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [this] { return m_blocks.size() < m_maxBlocks; });
        m_blocks.push_back(std::move(block));
        m_readyChanged(true);
    }
    /// Reader: the input ended, or cannot be read any more.
    void End() {
        const std::lock_guard lock(m_mutex);
        m_ended = true;
        m_readyChanged(true);
    }
    /// Loop: the oldest block; an empty one when none is there yet; nothing once every block
    /// was taken and the input ended.
    std::optional<std::string> Take() {
        const std::lock_guard lock(m_mutex);
        if (m_blocks.empty()) {
            if (m_ended) {
                return std::nullopt;
            }
            m_readyChanged(false);
            return std::string();
        }
        std::string block = std::move(m_blocks.front());
        m_blocks.pop_front();
        if (m_blocks.empty() && !m_ended) {
            m_readyChanged(false);
        }
        m_room.notify_one();
        return block;
    }
    std::size_t Held() const {
        const std::lock_guard lock(m_mutex);
        return m_blocks.size();
    }

private:
    const std::size_t m_maxBlocks;
    std::function<void(bool)> m_readyChanged;
    mutable std::mutex m_mutex;
    std::condition_variable m_room;
    std::deque<std::string> m_blocks;
    bool m_ended = false;
};

}  // namespace vexto::term
