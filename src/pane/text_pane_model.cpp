#include "pane/text_pane_model.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>

#include "pane/line_text.h"
#include "signal/signal_tags.h"

namespace vexto {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::uint64_t shifted(std::uint64_t value, std::int64_t delta) {
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(value) + delta);
}

}  // namespace

// ---- ChunkedBytes ----

// Lends out blocks of kChunkSize from slabs of one huge page each; a slab goes back to the
// system as soon as none of its blocks is in use, so a cleared pane gives its memory back. A
// block may come back on another thread, from the last snapshot that held it.
class ChunkedBytes::SlabPool {
public:
    static constexpr std::size_t kBlocksPerSlab = kHugePageSize / kChunkSize;

    SlabPool() = default;
    SlabPool(const SlabPool&) = delete;
    SlabPool& operator=(const SlabPool&) = delete;
    ~SlabPool() {
        for (const Slab& slab : m_slabs) {
            UnmapHugePages(slab.base, kHugePageSize);
        }
    }

    char* take() {
        std::lock_guard lock(m_mutex);
        if (m_free.empty()) {
            addSlab();
        }
        char* block = m_free.back();
        m_free.pop_back();
        ++slabOf(block)->used;
        return block;
    }

    void give(char* block) noexcept {
        std::lock_guard lock(m_mutex);
        auto slab = slabOf(block);
        m_free.push_back(block);
        if (--slab->used > 0) {
            return;
        }
        char* base = slab->base;
        std::erase_if(m_free, [base](char* b) { return b >= base && b < base + kHugePageSize; });
        UnmapHugePages(base, kHugePageSize);
        m_slabs.erase(slab);
    }

    std::size_t mappedBytes() const {
        std::lock_guard lock(m_mutex);
        return m_slabs.size() * kHugePageSize + m_slabs.capacity() * sizeof(Slab) +
               m_free.capacity() * sizeof(char*);
    }

private:
    struct Slab {
        char* base;
        std::size_t used;
    };

    void addSlab() {
        // Room first, so that a failure leaves the pool as it was, and room in the free list for
        // every block, so that giving one back never allocates.
        m_slabs.reserve(m_slabs.size() + 1);
        m_free.reserve((m_slabs.size() + 1) * kBlocksPerSlab);
        auto* base = static_cast<char*>(MapHugePages(kHugePageSize));
        const auto at = std::upper_bound(m_slabs.begin(), m_slabs.end(), base,
                                         [](char* b, const Slab& s) { return b < s.base; });
        m_slabs.insert(at, Slab{base, 0});
        // Lowest address last, so blocks are handed out in address order.
        for (std::size_t i = kBlocksPerSlab; i-- > 0;) {
            m_free.push_back(base + i * kChunkSize);
        }
    }

    std::vector<Slab>::iterator slabOf(char* block) {
        auto it = std::upper_bound(m_slabs.begin(), m_slabs.end(), block,
                                   [](char* b, const Slab& s) { return b < s.base; });
        return it - 1;
    }

    mutable std::mutex m_mutex;
    std::vector<Slab> m_slabs;  // sorted by base
    std::vector<char*> m_free;
};

ChunkedBytes::ChunkedBytes() = default;

ChunkedBytes::ChunkedBytes(const TextSnapshot& snapshot) {
    m_chunks.reserve(snapshot.m_blocks.size());
    for (const TextSnapshot::Block& block : snapshot.m_blocks) {
        // Shared, so never written: a change copies it first.
        m_chunks.push_back(Chunk{std::const_pointer_cast<char[]>(block.data), block.size});
    }
    recomputeStarts(0);
}

ChunkedBytes::~ChunkedBytes() {
    m_chunks.clear();
}

ChunkedBytes::ChunkedBytes(ChunkedBytes&& other) noexcept = default;

ChunkedBytes& ChunkedBytes::operator=(ChunkedBytes&& other) noexcept {
    if (this != &other) {
        m_chunks.clear();
        m_pool = std::move(other.m_pool);
        m_chunks = std::move(other.m_chunks);
        m_starts = std::move(other.m_starts);
        m_size = std::exchange(other.m_size, 0);
        m_lastChunk = std::exchange(other.m_lastChunk, 0);
        other.m_chunks.clear();
        other.m_starts.clear();
    }
    return *this;
}

TextSnapshot ChunkedBytes::snapshot() const {
    TextSnapshot snapshot;
    snapshot.m_blocks.reserve(m_chunks.size());
    for (const Chunk& chunk : m_chunks) {
        snapshot.m_blocks.push_back(TextSnapshot::Block{chunk.data, chunk.size});
    }
    snapshot.m_size = m_size;
    return snapshot;
}

namespace {

// Whether no snapshot holds the block any more, so that it may be written. Only the owner's
// thread adds holds, so one seen alone stays alone; the fence orders the reads of a snapshot
// that let go on another thread before the writes that follow here.
bool heldAlone(const std::shared_ptr<char[]>& block) {
    if (block.use_count() > 1) {
        return false;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

}  // namespace

void ChunkedBytes::own(std::size_t chunk) {
    Chunk& c = m_chunks[chunk];
    if (!heldAlone(c.data)) {
        Chunk copy = newChunk();
        std::memcpy(copy.data.get(), c.data.get(), c.size);
        c.data = std::move(copy.data);
    }
}

void ChunkedBytes::unshare(std::size_t pos, std::size_t count) {
    if (m_chunks.empty()) {
        return;
    }
    const std::size_t first = chunkAt(std::min(pos, m_size - 1));
    const std::size_t last = chunkAt(std::min(pos + count, m_size - 1));
    // The copies are made before any is put in, so that running out of memory changes nothing.
    std::vector<std::pair<std::size_t, Chunk>> copies;
    for (std::size_t i = first; i <= last; ++i) {
        if (!heldAlone(m_chunks[i].data)) {
            copies.emplace_back(i, newChunk());
            std::memcpy(copies.back().second.data.get(), m_chunks[i].data.get(), m_chunks[i].size);
        }
    }
    for (auto& [i, copy] : copies) {
        m_chunks[i].data = std::move(copy.data);
    }
}

ChunkedBytes::Chunk ChunkedBytes::newChunk() {
    if (!m_pool) {
        m_pool = std::make_shared<SlabPool>();
    }
    char* block = m_pool->take();
    try {
        return Chunk{std::shared_ptr<char[]>(block, [pool = m_pool](char* b) { pool->give(b); }),
                     0};
    } catch (...) {
        m_pool->give(block);
        throw;
    }
}

std::size_t ChunkedBytes::chunkAt(std::size_t pos) const {
    // Wrapping asks for one position per row, each just past the last: the block found last
    // time, or the one after it, saves a search over thousands of blocks per row.
    for (std::size_t i = m_lastChunk; i < m_lastChunk + 2 && i < m_chunks.size(); ++i) {
        if (m_starts[i] <= pos && pos - m_starts[i] < m_chunks[i].size) {
            m_lastChunk = i;
            return i;
        }
    }
    auto it = std::upper_bound(m_starts.begin(), m_starts.end(), pos);
    m_lastChunk = static_cast<std::size_t>(std::distance(m_starts.begin(), it)) - 1;
    return m_lastChunk;
}

void ChunkedBytes::recomputeStarts(std::size_t fromChunk) {
    m_starts.resize(m_chunks.size());
    std::size_t start = fromChunk == 0 ? 0 : m_starts[fromChunk - 1] + m_chunks[fromChunk - 1].size;
    for (std::size_t i = fromChunk; i < m_chunks.size(); ++i) {
        m_starts[i] = start;
        start += m_chunks[i].size;
    }
    m_size = start;
}

char ChunkedBytes::at(std::size_t pos) const {
    std::size_t i = chunkAt(pos);
    return m_chunks[i].data[pos - m_starts[i]];
}

const char* ChunkedBytes::contiguous(std::size_t pos, std::size_t count) const {
    const std::size_t i = chunkAt(pos);
    const std::size_t offset = pos - m_starts[i];
    return offset + count <= m_chunks[i].size ? m_chunks[i].data.get() + offset : nullptr;
}

std::size_t ChunkedBytes::find(char byte, std::size_t from, std::size_t limit) const {
    if (from >= limit) {
        return limit;
    }
    std::size_t i = chunkAt(from);
    std::size_t offset = from - m_starts[i];
    while (true) {
        const char* data = m_chunks[i].data.get();
        const std::size_t stop = std::min(m_chunks[i].size, limit - m_starts[i]);
        if (const void* found = std::memchr(data + offset, byte, stop - offset)) {
            return m_starts[i] + static_cast<std::size_t>(static_cast<const char*>(found) - data);
        }
        if (m_starts[i] + stop >= limit) {
            return limit;
        }
        ++i;
        offset = 0;
    }
}

std::size_t ChunkedBytes::findCrLf(std::size_t from, std::size_t limit) const {
    if (from >= limit) {
        return limit;
    }
    std::size_t i = chunkAt(from);
    std::size_t offset = from - m_starts[i];
    while (true) {
        const Chunk& chunk = m_chunks[i];
        const char* data = chunk.data.get();
        const std::size_t stop = std::min(chunk.size, limit - m_starts[i]);
        for (std::size_t at = offset; at < stop; ++at) {
            const void* cr = std::memchr(data + at, '\r', stop - at);
            if (cr == nullptr) {
                break;
            }
            at = static_cast<std::size_t>(static_cast<const char*>(cr) - data);
            if (at + 1 < chunk.size) {
                if (data[at + 1] == '\n') {
                    return m_starts[i] + at;
                }
            } else if (i + 1 < m_chunks.size() && m_chunks[i + 1].data[0] == '\n') {
                return m_starts[i] + at;
            }
        }
        if (m_starts[i] + stop >= limit) {
            return limit;
        }
        ++i;
        offset = 0;
    }
}

void ChunkedBytes::copyOut(std::size_t pos, std::size_t count, char* out) const {
    if (count == 0) {
        return;
    }
    std::size_t i = chunkAt(pos);
    std::size_t offset = pos - m_starts[i];
    while (count > 0) {
        const Chunk& chunk = m_chunks[i];
        std::size_t n = std::min(count, chunk.size - offset);
        std::memcpy(out, chunk.data.get() + offset, n);
        out += n;
        count -= n;
        offset = 0;
        ++i;
    }
}

std::string ChunkedBytes::slice(std::size_t pos, std::size_t count) const {
    std::string result(count, '\0');
    copyOut(pos, count, result.data());
    return result;
}

void ChunkedBytes::insert(std::size_t pos, std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    const bool empty = m_chunks.empty();
    const std::size_t i = empty ? 0 : chunkAt(pos);
    const std::size_t offset = empty ? 0 : pos - m_starts[i];
    const std::size_t oldSize = empty ? 0 : m_chunks[i].size;
    if (!empty) {
        own(i);
    }
    if (!empty && oldSize + bytes.size() <= kChunkSize) {
        char* data = m_chunks[i].data.get();
        std::memmove(data + offset + bytes.size(), data + offset, oldSize - offset);
        std::memcpy(data + offset, bytes.data(), bytes.size());
        m_chunks[i].size += bytes.size();
        recomputeStarts(i);
        return;
    }
    // Fill this block up, then new full blocks, then the old tail: only the last block written
    // is partly empty. All that can fail comes first, so that when memory runs out the text and
    // its block list stay as they were.
    const std::size_t tailSize = oldSize - offset;
    const std::size_t room = empty ? 0 : kChunkSize - offset;
    const std::size_t spill = bytes.size() + tailSize - room;
    const std::size_t newBlocks = (spill + kChunkSize - 1) / kChunkSize;
    std::vector<Chunk> added;
    added.reserve(newBlocks);
    for (std::size_t n = 0; n < newBlocks; ++n) {
        added.push_back(newChunk());
    }
    m_chunks.reserve(m_chunks.size() + newBlocks);
    m_starts.reserve(m_chunks.size() + newBlocks);
    const std::string tail =
        empty ? std::string() : std::string(m_chunks[i].data.get() + offset, tailSize);

    // Nothing below allocates or throws.
    std::size_t next = empty ? 1 : 0;
    Chunk* last = empty ? &added[0] : &m_chunks[i];
    last->size = offset;
    const auto put = [&](std::string_view part) {
        while (!part.empty()) {
            if (last->size == kChunkSize) {
                last = &added[next++];
            }
            const std::size_t n = std::min(kChunkSize - last->size, part.size());
            std::memcpy(last->data.get() + last->size, part.data(), n);
            last->size += n;
            part.remove_prefix(n);
        }
    };
    put(bytes);
    put(tail);
    m_chunks.insert(m_chunks.begin() + static_cast<std::ptrdiff_t>(empty ? 0 : i + 1),
                    std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
    recomputeStarts(i);
}

void ChunkedBytes::erase(std::size_t pos, std::size_t count) {
    if (count == 0) {
        return;
    }
    // Replace makes the blocks its own before it inserts, so that this needs no memory there.
    unshare(pos, count - 1);
    std::size_t first = chunkAt(pos);
    std::size_t i = first;
    std::size_t offset = pos - m_starts[i];
    while (count > 0) {
        Chunk& chunk = m_chunks[i];
        std::size_t n = std::min(count, chunk.size - offset);
        char* data = chunk.data.get();
        std::memmove(data + offset, data + offset + n, chunk.size - offset - n);
        chunk.size -= n;
        count -= n;
        offset = 0;
        ++i;
    }
    // Drop emptied blocks, and fold a block into its predecessor when both fit in one, so that
    // editing does not leave memory behind in many half-empty blocks. Done in place: an erase
    // never needs memory, so it cannot fail halfway.
    std::size_t kept = 0;
    for (std::size_t c = 0; c < m_chunks.size(); ++c) {
        Chunk& chunk = m_chunks[c];
        if (chunk.size == 0) {
            continue;
        }
        // A block a snapshot shares is not folded into: that would need a copy of it.
        if (kept > 0 && m_chunks[kept - 1].size + chunk.size <= kChunkSize && c >= first &&
            c <= i && heldAlone(m_chunks[kept - 1].data)) {
            Chunk& into = m_chunks[kept - 1];
            std::memcpy(into.data.get() + into.size, chunk.data.get(), chunk.size);
            into.size += chunk.size;
            continue;
        }
        if (kept != c) {
            m_chunks[kept] = std::move(chunk);
        }
        ++kept;
    }
    m_chunks.erase(m_chunks.begin() + static_cast<std::ptrdiff_t>(kept), m_chunks.end());
    recomputeStarts(0);
}

void ChunkedBytes::clear() {
    m_chunks.clear();
    m_chunks.shrink_to_fit();
    m_starts.clear();
    m_starts.shrink_to_fit();
    m_size = 0;
}

std::size_t ChunkedBytes::allocatedBytes() const {
    return (m_pool ? m_pool->mappedBytes() : 0) + m_chunks.capacity() * sizeof(Chunk) +
           m_starts.capacity() * sizeof(std::size_t);
}

// ---- TextPaneModel ----

namespace {

// Rows are kept (marked) about this far apart; a look-up between two wraps at most this much.
constexpr std::size_t kBlockBytes = 4096;
// How far ahead a walk looks for the end of a line at a time; a line without a break is scanned
// in steps instead of to the end of the text.
constexpr std::size_t kScanStep = 16 * 1024;
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The index of the last blank among `count` bytes, or kNone. Eight bytes at a time: text of
// words has a blank in nearly every row, and each such row is searched from its end.
std::size_t lastBlank(const char* bytes, std::size_t count) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
        // High bit set in exactly those bytes of v that are zero, with no carry between bytes.
        const auto zeroBytes = [](std::uint64_t v) { return ~(((v & kLow7) + kLow7) | v | kLow7); };
        for (; count >= 8; count -= 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + count - 8, 8);
            const std::uint64_t blanks =
                zeroBytes(word ^ 0x2020202020202020ull) | zeroBytes(word ^ 0x0909090909090909ull);
            if (blanks != 0) {
                return count - 8 + static_cast<std::size_t>(63 - std::countl_zero(blanks)) / 8;
            }
        }
    }
    while (count-- > 0) {
        if (isBlank(bytes[count])) {
            return count;
        }
    }
    return kNone;
}

}  // namespace

// Walks the rows of the text one by one from a row whose number and line are known.
class TextPaneModel::RowWalker {
public:
    RowWalker(const TextPaneModel& model, std::size_t pos, std::size_t row, std::size_t line)
        : m_model(model),
          m_columns(static_cast<std::size_t>(model.m_columns)),
          m_size(model.size()),
          m_pos(pos),
          m_row(row),
          m_line(line),
          m_scanned(pos) {}

    std::size_t pos() const { return m_pos; }
    std::size_t size() const { return m_size; }
    std::size_t row() const { return m_row; }
    std::size_t line() const { return m_line; }

    /// Moves to the next row; false when this one is the last.
    bool next() {
        const std::size_t fits = m_pos + m_columns;  // a line ending here or before fits the row
        if (const std::size_t end = breakBefore(std::min(fits, m_size) + 1); end != kNone) {
            return nextLine(end);
        }
        if (fits >= m_size) {
            return false;
        }
        const std::size_t cut = cutAfter();
        if (cut == fits + 1) {
            // The blank hanging past the edge may be the last byte of its line.
            if (cut == m_size) {
                return false;
            }
            if (breakBefore(cut + 1) == cut) {
                return nextLine(cut);
            }
        }
        m_pos = cut;
        ++m_row;
        return true;
    }

private:
    bool nextLine(std::size_t lineEnd) {
        m_pos = lineEnd + 2;
        ++m_row;
        ++m_line;
        m_break = kNone;
        m_scanned = m_pos;
        return true;
    }

    // The line break at or after the row's start and before `limit`, or kNone.
    std::size_t breakBefore(std::size_t limit) {
        if (m_break == kNone && m_scanned < limit) {
            const std::size_t to = std::min(m_size, std::max(limit, m_scanned + kScanStep));
            const std::size_t found = m_model.findCrLfIn(m_scanned, to);
            if (found < to) {
                m_break = found;
            }
            m_scanned = to;
        }
        return m_break < limit ? m_break : kNone;
    }

    // Where the next row starts when this one is cut: only called while the line goes on past
    // the row, so bytes [pos, pos + columns] exist.
    std::size_t cutAfter() {
        const std::size_t edge = m_pos + m_columns;
        if (isBlank(m_model.at(edge))) {
            return edge + 1;
        }
        // Received text often goes on for many rows without a blank: then the row is cut at the
        // edge without looking at its bytes one by one.
        if (m_space.before(m_model, ' ', m_pos, edge, m_size) == kNone &&
            m_tab.before(m_model, '\t', m_pos, edge, m_size) == kNone) {
            return tagSafeCut(edge);
        }
        const char* window = m_model.contiguousIn(m_pos, m_columns);
        if (window == nullptr) {
            m_model.m_window.resize(m_columns);
            m_model.copyOutIn(m_pos, m_columns, m_model.m_window.data());
            window = m_model.m_window.data();
        }
        const std::size_t blank = lastBlank(window, m_columns);
        // A tag holds no blank, so a cut after one never falls inside a tag.
        return blank == kNone ? tagSafeCut(edge) : m_pos + blank + 1;
    }

    // The edge, or the start of a tag the edge would cut when that tag fits a row of its own.
    std::size_t tagSafeCut(std::size_t edge) const {
        if (!m_model.m_wrapBeforeTags) {
            return edge;
        }
        const std::size_t from = std::max(m_pos + 1, edge - std::min(edge, kLongestSignalTag - 1));
        const std::size_t to = std::min(m_size, edge + kLongestSignalTag - 1);
        if (from >= edge) {
            return edge;
        }
        char bytes[2 * kLongestSignalTag];
        m_model.copyOutIn(from, to - from, bytes);
        const std::string_view window(bytes, to - from);
        for (std::size_t at = window.find('<'); at != std::string_view::npos && from + at < edge;
             at = window.find('<', at + 1)) {
            const auto tag = SignalTagAt(window, at);
            if (tag && from + at + tag->length > edge) {
                // Only one tag can cover the edge. One wider than a row is cut wherever it goes.
                return tag->length <= m_columns ? from + at : edge;
            }
        }
        return edge;
    }

    // The next place of one byte value, found ahead in steps and kept until the walk passes it.
    struct Lookahead {
        std::size_t found = kNone;
        std::size_t scanned = 0;

        // The first such byte in [from, limit), or kNone.
        std::size_t before(const TextPaneModel& text, char byte, std::size_t from,
                           std::size_t limit, std::size_t size) {
            if (found != kNone && found < from) {
                found = kNone;
            }
            scanned = std::max(scanned, from);
            if (found == kNone && scanned < limit) {
                const std::size_t to = std::min(size, std::max(limit, scanned + kScanStep));
                const std::size_t at = text.findIn(byte, scanned, to);
                found = at < to ? at : kNone;
                scanned = at < to ? at + 1 : to;
            }
            return found < limit ? found : kNone;
        }
    };

    const TextPaneModel& m_model;
    const std::size_t m_columns;
    const std::size_t m_size;
    std::size_t m_pos;
    std::size_t m_row;
    std::size_t m_line;
    // The next line break, once found, and how far the text was scanned for it.
    std::size_t m_break = kNone;
    std::size_t m_scanned;
    Lookahead m_space;
    Lookahead m_tab;
};

TextPaneModel::TextPaneModel() = default;
TextPaneModel::~TextPaneModel() = default;
TextPaneModel::TextPaneModel(TextPaneModel&&) noexcept = default;
TextPaneModel& TextPaneModel::operator=(TextPaneModel&&) noexcept = default;

std::size_t TextPaneModel::size() const {
    return m_lines ? m_lines->size() : m_bytes.size();
}

std::string TextPaneModel::slice(std::size_t pos, std::size_t count) const {
    return m_lines ? m_lines->slice(pos, count) : m_bytes.slice(pos, count);
}

char TextPaneModel::at(std::size_t pos) const {
    return m_lines ? m_lines->at(pos) : m_bytes.at(pos);
}

std::string_view TextPaneModel::blockAt(std::size_t pos, std::size_t& blockStart) const {
    return m_lines ? m_lines->blockAt(pos, blockStart) : m_bytes.blockAt(pos, blockStart);
}

std::size_t TextPaneModel::findCrLfIn(std::size_t from, std::size_t limit) const {
    return m_lines ? m_lines->findCrLf(from, limit) : m_bytes.findCrLf(from, limit);
}

std::size_t TextPaneModel::findIn(char byte, std::size_t from, std::size_t limit) const {
    return m_lines ? m_lines->find(byte, from, limit) : m_bytes.find(byte, from, limit);
}

const char* TextPaneModel::contiguousIn(std::size_t pos, std::size_t count) const {
    if (!m_lines) {
        return m_bytes.contiguous(pos, count);
    }
    std::size_t start = 0;
    const std::string_view run = m_lines->blockAt(pos, start);
    return pos + count <= start + run.size() ? run.data() + (pos - start) : nullptr;
}

void TextPaneModel::copyOutIn(std::size_t pos, std::size_t count, char* out) const {
    if (m_lines) {
        m_lines->copyOut(pos, count, out);
    } else {
        m_bytes.copyOut(pos, count, out);
    }
}

std::size_t TextPaneModel::heldBytes() const {
    return m_lines ? m_lines->heldBytes() : m_bytes.size();
}

std::size_t TextPaneModel::positionAfterHeld(std::size_t held) const {
    return m_lines ? m_lines->positionAfterHeld(held) : std::min(held, m_bytes.size());
}

bool TextPaneModel::fits(std::size_t pos, std::size_t removed, std::size_t inserted) const {
    // What the capacity counts: the bytes held, of which the removed text gives up at least
    // its whole line bytes and its typed bytes.
    const std::size_t held = heldBytes();
    const std::size_t freed = m_lines ? m_lines->heldIn(pos, removed) : removed;
    return inserted <= m_capacity && held - freed <= m_capacity - inserted;
}

void TextPaneModel::setKeepsLineBytes(bool on) {
    if (on == keepsLineBytes()) {
        return;
    }
    // The text as shown stays, so the rows do too.
    if (on) {
        auto lines = std::make_unique<LineText>();
        lines->replace(0, 0, m_bytes.slice(0, m_bytes.size()));
        m_bytes.clear();
        m_lines = std::move(lines);
    } else {
        ChunkedBytes bytes;
        bytes.insert(0, m_lines->slice(0, m_lines->size()));
        m_bytes = std::move(bytes);
        m_lines.reset();
    }
}

void TextPaneModel::appendReceived(std::string_view lineBytes) {
    if (lineBytes.empty()) {
        return;
    }
    if (lineBytes.size() > m_capacity || heldBytes() > m_capacity - lineBytes.size()) {
        throw std::length_error("text exceeds the pane's capacity");
    }
    const std::size_t pos = size();
    m_lines->appendReceived(lineBytes);
    if (m_rowsValid) {
        try {
            updateRows(pos, 0, size() - pos);
        } catch (const std::bad_alloc&) {
            m_rowsValid = false;
        }
    }
}

void TextPaneModel::replace(std::size_t pos, std::size_t removed, std::string_view inserted) {
    std::size_t oldSize = size();
    if (pos > oldSize || removed > oldSize - pos) {
        throw std::out_of_range("text range outside the pane's text");
    }
    if (!fits(pos, removed, inserted.size())) {
        throw std::length_error("text exceeds the pane's capacity");
    }
    if (removed == 0 && inserted.empty()) {
        return;
    }
    if (m_lines) {
        m_lines->replace(pos, removed, inserted);
    } else {
        // The insert either happens whole or not at all, and the erase after it cannot fail: a
        // text that cannot grow stays as it was. Blocks a snapshot shares are copied first.
        if (removed > 0) {
            m_bytes.unshare(pos, removed - 1);
        }
        m_bytes.insert(pos, inserted);
        m_bytes.erase(pos + inserted.size(), removed);
    }
    if (m_rowsValid) {
        try {
            updateRows(pos, removed, inserted.size());
        } catch (const std::bad_alloc&) {
            // The rows are only a cache of the text: they are laid out again when next asked for.
            m_rowsValid = false;
        }
    }
}

void TextPaneModel::setText(std::string_view bytes) {
    if (bytes.size() > m_capacity) {
        throw std::length_error("text exceeds the pane's capacity");
    }
    m_bytes.clear();
    if (m_lines) {
        m_lines->clear();
    }
    m_rowsValid = false;
    m_marks.clear();
    m_marks.shrink_to_fit();
    m_tail.clear();
    m_tail.shrink_to_fit();
    m_cachedRows.clear();
    m_cachedRows.shrink_to_fit();
    replace(0, 0, bytes);
}

void TextPaneModel::setWrapBeforeTags(bool on) {
    if (on != m_wrapBeforeTags) {
        m_wrapBeforeTags = on;
        m_rowsValid = false;
    }
}

void TextPaneModel::setColumns(int columns) {
    columns = std::max(columns, 1);
    if (columns != m_columns) {
        m_columns = columns;
        m_rowsValid = false;
    }
}

bool TextPaneModel::isLineStart(std::size_t pos) const {
    if (pos == 0) {
        return true;
    }
    return pos >= 2 && pos <= size() && at(pos - 2) == '\r' && at(pos - 1) == '\n';
}

std::size_t TextPaneModel::lineCount() const {
    ensureRows();
    return m_tail.back().line + std::size_t{1};
}

std::size_t TextPaneModel::lineStart(std::size_t line) const {
    ensureRows();
    if (line == 0) {
        return 0;
    }
    // The last mark on an earlier line: the line starts between it and the next mark.
    const auto it = std::lower_bound(m_marks.begin(), m_marks.end(), line,
                                     [](const Mark& m, std::size_t l) { return m.line() < l; });
    const Mark& from = *(it - 1);
    std::size_t pos = from.pos();
    for (std::size_t l = from.line(); l < line; ++l) {
        pos = findCrLfIn(pos, size()) + 2;
    }
    return pos;
}

std::size_t TextPaneModel::lineEnd(std::size_t line) const {
    return line + 1 < lineCount() ? lineStart(line + 1) - 2 : size();
}

std::size_t TextPaneModel::lineOf(std::size_t pos) const {
    ensureRows();
    const Mark& from = m_marks[markBefore(pos)];
    std::size_t line = from.line();
    const std::size_t limit = std::min(pos, size());
    for (std::size_t at = from.pos();;) {
        const std::size_t found = findCrLfIn(at, limit);
        if (found >= limit || found + 2 > pos) {
            return line;
        }
        ++line;
        at = found + 2;
    }
}

std::size_t TextPaneModel::markBefore(std::size_t pos) const {
    const auto it = std::upper_bound(m_marks.begin(), m_marks.end(), pos,
                                     [](std::size_t p, const Mark& m) { return p < m.pos(); });
    return static_cast<std::size_t>(it - m_marks.begin()) - 1;
}

void TextPaneModel::keepRow(const RowWalker& row) const {
    if (!m_tail.empty() && row.pos() - m_marks.end()[-1].pos() >= kBlockBytes) {
        m_marks.push_back(Mark{row.pos(), row.row(), row.line()});
        m_tail.clear();
    }
    m_tail.push_back(TailRow{row.pos(), row.line()});
}

void TextPaneModel::ensureRows() const {
    if (m_rowsValid) {
        return;
    }
    m_marks.assign(1, Mark{0, 0, 0});
    m_tail.clear();
    m_cachedBlock = kNone;
    RowWalker walker(*this, 0, 0, 0);
    do {
        keepRow(walker);
    } while (walker.next());
    m_rowsValid = true;
}

void TextPaneModel::updateRows(std::size_t pos, std::size_t removed, std::size_t inserted) const {
    // A row's cut depends on the bytes [start, start + columns + 1] (and up to a tag's length
    // further when rows wrap before tags), so rows starting more than
    // columns + 2 before the edit keep their places; the walk starts again at the last such row
    // that is kept. It goes on until it lands on a mark that lay behind the edit: from there on
    // the old rows, shifted, are the new ones.
    m_cachedBlock = kNone;
    const std::size_t reach =
        static_cast<std::size_t>(m_columns) + 2 + (m_wrapBeforeTags ? kLongestSignalTag : 0);
    const std::size_t safe = pos > reach ? pos - reach : 0;
    const std::int64_t delta =
        static_cast<std::int64_t>(inserted) - static_cast<std::int64_t>(removed);
    const std::size_t oldEditEnd = pos + removed;
    const std::size_t newEditEnd = pos + inserted;

    std::vector<Mark> behind;
    std::vector<TailRow> oldTail;
    std::size_t startPos;
    std::size_t startRow;
    std::size_t startLine;
    if (safe >= m_marks.end()[-1].pos()) {
        const auto it = std::upper_bound(m_tail.begin(), m_tail.end(), safe,
                                         [](std::size_t p, const TailRow& r) { return p < r.pos; });
        const auto index = static_cast<std::size_t>(it - m_tail.begin()) - 1;
        startPos = m_tail[index].pos;
        startRow = m_marks.end()[-1].row() + index;
        startLine = m_tail[index].line;
        m_tail.resize(index);
    } else {
        const std::size_t mark = markBefore(safe);
        const auto firstBehind =
            std::lower_bound(m_marks.begin() + mark + 1, m_marks.end(), oldEditEnd,
                             [](const Mark& m, std::size_t p) { return m.pos() < p; });
        behind.assign(firstBehind, m_marks.end());
        startPos = m_marks[mark].pos();
        startRow = m_marks[mark].row();
        startLine = m_marks[mark].line();
        m_marks.erase(m_marks.begin() + mark + 1, m_marks.end());
        oldTail.swap(m_tail);
    }

    RowWalker walker(*this, startPos, startRow, startLine);
    std::size_t next = 0;
    do {
        if (next < behind.size() && walker.pos() >= newEditEnd) {
            while (next < behind.size() && static_cast<std::int64_t>(behind[next].pos()) + delta <
                                               static_cast<std::int64_t>(walker.pos())) {
                ++next;
            }
            if (next < behind.size() && static_cast<std::int64_t>(behind[next].pos()) + delta ==
                                            static_cast<std::int64_t>(walker.pos())) {
                const auto rowDelta = static_cast<std::int64_t>(walker.row()) - behind[next].row();
                const auto lineDelta =
                    static_cast<std::int64_t>(walker.line()) - behind[next].line();
                for (std::size_t i = next; i < behind.size(); ++i) {
                    m_marks.push_back(Mark{shifted(behind[i].pos(), delta),
                                           shifted(behind[i].row(), rowDelta),
                                           shifted(behind[i].line(), lineDelta)});
                }
                for (TailRow& row : oldTail) {
                    row = TailRow{shifted(row.pos, delta), shifted(row.line, lineDelta)};
                }
                m_tail.swap(oldTail);
                return;
            }
        }
        keepRow(walker);
    } while (walker.next());
}

const std::vector<std::size_t>& TextPaneModel::blockRows(std::size_t mark) const {
    if (m_cachedBlock != mark) {
        m_cachedBlock = kNone;
        m_cachedRows.clear();
        const Mark& from = m_marks[mark];
        const std::size_t end = m_marks[mark + 1].pos();
        RowWalker walker(*this, from.pos(), from.row(), from.line());
        do {
            m_cachedRows.push_back(walker.pos());
        } while (walker.next() && walker.pos() < end);
        m_cachedBlock = mark;
    }
    return m_cachedRows;
}

std::size_t TextPaneModel::rowCount() const {
    ensureRows();
    return m_marks.end()[-1].row() + m_tail.size();
}

std::size_t TextPaneModel::rowStart(std::size_t row) const {
    ensureRows();
    const Mark& last = m_marks.end()[-1];
    if (row >= last.row()) {
        return m_tail[row - last.row()].pos;
    }
    const auto it = std::upper_bound(m_marks.begin(), m_marks.end(), row,
                                     [](std::size_t r, const Mark& m) { return r < m.row(); });
    const Mark& from = *(it - 1);
    if (row == from.row()) {
        return from.pos();
    }
    return blockRows(static_cast<std::size_t>(it - m_marks.begin()) - 1)[row - from.row()];
}

std::size_t TextPaneModel::rowEnd(std::size_t row) const {
    if (row + 1 >= rowCount()) {
        return size();
    }
    const std::size_t next = rowStart(row + 1);
    return isLineStart(next) ? next - 2 : next;
}

std::size_t TextPaneModel::rowOf(std::size_t pos) const {
    ensureRows();
    const std::size_t mark = markBefore(pos);
    if (mark + 1 == m_marks.size()) {
        const auto it = std::upper_bound(m_tail.begin(), m_tail.end(), pos,
                                         [](std::size_t p, const TailRow& r) { return p < r.pos; });
        return m_marks[mark].row() + static_cast<std::size_t>(it - m_tail.begin()) - 1;
    }
    const std::vector<std::size_t>& rows = blockRows(mark);
    const auto it = std::upper_bound(rows.begin(), rows.end(), pos);
    return m_marks[mark].row() + static_cast<std::size_t>(it - rows.begin()) - 1;
}

std::size_t TextPaneModel::allocatedBytes() const {
    return m_bytes.allocatedBytes() + (m_lines ? m_lines->allocatedBytes() : 0) +
           m_marks.capacity() * sizeof(Mark) + m_tail.capacity() * sizeof(TailRow) +
           m_cachedRows.capacity() * sizeof(std::size_t) + m_window.capacity();
}

TextPaneModel::TextPaneModel(const TextSnapshot& snapshot)
    : m_bytes(snapshot),
      m_columns(snapshot.m_columns),
      m_wrapBeforeTags(snapshot.m_wrapBeforeTags) {}

TextSnapshot TextPaneModel::snapshot() const {
    ChunkedBytes shown;
    if (m_lines) {
        // Received text is not sent; a copy as shown serves.
        shown.insert(0, m_lines->slice(0, m_lines->size()));
    }
    TextSnapshot snapshot = (m_lines ? shown : m_bytes).snapshot();
    snapshot.m_columns = m_columns;
    snapshot.m_wrapBeforeTags = m_wrapBeforeTags;
    return snapshot;
}

TextPaneModel::RowCursor::RowCursor(const TextPaneModel& model)
    : m_walker(std::make_unique<RowWalker>(model, 0, 0, 0)) {
    findEnd();
}

TextPaneModel::RowCursor::~RowCursor() = default;

bool TextPaneModel::RowCursor::next() {
    if (m_last) {
        return false;
    }
    m_start = m_walker->pos();
    findEnd();
    return true;
}

void TextPaneModel::RowCursor::findEnd() {
    // The walker runs one row ahead: where the next row starts tells where this one ends.
    const std::size_t line = m_walker->line();
    if (m_walker->next()) {
        m_end = m_walker->line() != line ? m_walker->pos() - 2 : m_walker->pos();
    } else {
        m_end = m_walker->size();
        m_last = true;
    }
}

std::string_view ChunkedBytes::blockAt(std::size_t pos, std::size_t& blockStart) const {
    const std::size_t i = chunkAt(pos);
    blockStart = m_starts[i];
    return {m_chunks[i].data.get(), m_chunks[i].size};
}

}  // namespace vexto
