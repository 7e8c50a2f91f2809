// When each received chunk of a pane's text arrived, kept beside the text through its edits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vexto {

/// Start positions of received chunks in a pane's text and their arrival times, to the
/// millisecond. Chunks that arrive within the same millisecond share one entry. Beyond that the
/// index is held to a fraction of the text whatever the arrival pattern: while it holds more
/// than one entry per kTextBytesPerEntry bytes of text, entries closer together than a spacing
/// are merged into the one before them, and the spacing doubles each time that happens. A
/// merged chunk then shows the time of the entry that covers it, the earlier arrival.
class ArrivalIndex {
public:
    using TimePoint = std::chrono::system_clock::time_point;
    /// Text per entry that the index keeps to (16 bytes an entry: about 4 % of the text).
    static constexpr std::size_t kTextBytesPerEntry = 384;
    /// Entries kept however short the text, so a small pane keeps every chunk's own time.
    static constexpr std::size_t kFreeEntries = 64;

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
    void push(std::uint64_t start, std::int64_t millis);
    // Merges entries that start closer than the spacing to the entry kept before them.
    void thin();

    // Positions take 64 bits: a gigabyte of received bytes shows as up to twelve.
    std::vector<std::uint64_t> m_starts;
    std::vector<std::int64_t> m_millis;  // since the epoch
    // Entries start at least this far apart: 0 until the index first outgrew its share.
    std::size_t m_spacing = 0;
};

}  // namespace vexto
