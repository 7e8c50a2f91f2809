// When each received chunk of a pane's text arrived, kept beside the text through its edits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vexto {

/// Start positions of received chunks in a pane's text and their arrival times, to the
/// millisecond. Chunks that arrive within the same millisecond share one entry, so the index
/// grows by at most one entry (12 bytes) per millisecond of reception, however small the
/// chunks.
class ArrivalIndex {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    struct Chunk {
        std::size_t start;
        TimePoint arrived;
        /// Arrival of the chunk before it, when there is one.
        std::optional<TimePoint> previous;
    };

    /// A chunk arrived at `at` and its text begins at `pos`, at or past every chunk known.
    void add(std::size_t pos, TimePoint at);
    /// Follows an edit of the text: `removed` bytes at `pos` replaced by `inserted` bytes, the
    /// text being `sizeAfter` long afterwards. Chunks keep their times while any of their text
    /// stays; text typed in belongs to the chunk before it.
    void edit(std::size_t pos, std::size_t removed, std::size_t inserted, std::size_t sizeAfter);
    void clear();

    bool empty() const { return m_starts.empty(); }
    std::size_t size() const { return m_starts.size(); }
    /// The chunk whose text holds `pos`: the last one starting at or before it.
    std::optional<Chunk> chunkAt(std::size_t pos) const;
    /// The first chunk starting in [begin, end).
    std::optional<Chunk> firstStartIn(std::size_t begin, std::size_t end) const;
    /// Bytes allocated for the entries.
    std::size_t allocatedBytes() const;

private:
    Chunk chunk(std::size_t index) const;

    // Two arrays rather than one of pairs: 12 bytes per entry instead of a padded 16.
    std::vector<std::uint32_t> m_starts;
    std::vector<std::int64_t> m_millis;  // since the epoch
};

}  // namespace vexto
