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
    /// Text per entry that the index keeps to (about 4 bytes an entry: about 1 % of the text).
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

    bool empty() const { return m_size == 0; }
    std::size_t size() const { return m_size; }
    /// The chunk whose text holds `pos`: the last one starting at or before it.
    std::optional<Chunk> chunkAt(std::size_t pos) const;
    /// The first chunk starting in [begin, end).
    std::optional<Chunk> firstStartIn(std::size_t begin, std::size_t end) const;
    /// Bytes allocated for the entries.
    std::size_t allocatedBytes() const;

private:
    // Entries are held in groups of up to kGroup: the first one's start and time in full, each
    // later one as how much its gap to the one before (in text and in time) differs from the
    // gap before it, each a variable-length signed number of 7 bits a byte. A received byte
    // shows as up to twelve, so starts need 64 bits; but a device sends at a steady pace and
    // the index keeps its entries about a spacing apart, so the gaps change little from one
    // entry to the next: an entry costs about 2.5 bytes instead of 16.
    static constexpr std::size_t kGroup = 64;
    struct Group {
        std::uint64_t start;
        std::int64_t millis;   // since the epoch
        std::uint32_t offset;  // of the group's second entry in m_bytes
        std::uint32_t count;   // entries, the first one included
    };
    struct Entry {
        std::uint64_t start;
        std::int64_t millis;
    };
    struct Gap {
        std::int64_t start = 0;
        std::int64_t millis = 0;
    };

    void push(std::uint64_t start, std::int64_t millis);
    // The entries of groups [from, end), decoded.
    std::vector<Entry> decode(std::size_t from) const;
    void decodeGroup(std::size_t group, std::vector<Entry>& out) const;
    // Drops the groups from `from` on, to be pushed again.
    void truncate(std::size_t from);
    // The last group whose first entry starts before `pos`, else 0.
    std::size_t groupBefore(std::uint64_t pos) const;
    // Merges entries that start closer than the spacing to the entry kept before them.
    void thin();

    std::vector<Group> m_groups;
    std::vector<std::uint8_t> m_bytes;
    std::size_t m_size = 0;
    Entry m_last{};  // the last entry, when there is one
    Gap m_lastGap;   // from the entry before it to the last one, inside the last group
    // Entries start at least this far apart: 0 until the index first outgrew its share.
    std::size_t m_spacing = 0;
};

}  // namespace vexto
