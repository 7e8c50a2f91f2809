/*
 * Stores the text of a pane as bytes in fixed-size blocks and keeps two sorted indexes over it:
 * where lines begin after CR LF, and where wrapped rows begin at the current column width. An edit
 * enters through replace, which changes the bytes first, then the line starts, then the rows,
 * because each step reads the result of the one before. Rows are built on the first row query and
 * afterwards patched around each edit, until a new width or a new text marks them stale. Blocks
 * come from a pool of huge pages that must outlive them.
 */
#include "window/text_pane_model.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace vexto {

namespace {

// Only these two bytes allow a soft wrap. CR and LF are not tested here because line ends are
// handled through the line starts.
bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// The sum is formed in signed 64 bits so that a negative delta works: 10 with delta -3 gives 7.
// The result must be a valid 32-bit position.
std::uint32_t shifted(std::uint32_t value, std::int64_t delta) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(value) + delta);
}

}  // namespace

// ---- ChunkedBytes ----

// Lends out blocks of kChunkSize from slabs of one huge page each; a slab goes back to the
// system as soon as none of its blocks is in use, so a cleared pane gives its memory back.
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
        if (m_free.empty()) {
            addSlab();
        }
        char* block = m_free.back();
        m_free.pop_back();
        ++slabOf(block)->used;
        return block;
    }

    // Reserving in addSlab keeps the push_back here from allocating, which the noexcept relies on.
    // The block must have come from take on this same pool.
    void give(char* block) noexcept {
        auto slab = slabOf(block);
        m_free.push_back(block);
        if (--slab->used > 0) {
            return;
        }
        char* base = slab->base;
        // The slab's blocks must leave the free list before it is unmapped, or a later take would
        // lend out an address that no longer exists. The base was copied out because the slab
        // entry is erased last.
        std::erase_if(m_free, [base](char* b) { return b >= base && b < base + kHugePageSize; });
        UnmapHugePages(base, kHugePageSize);
        m_slabs.erase(slab);
    }

    // Whole slabs are counted, including blocks that are not lent out, plus the pool's own
    // bookkeeping.
    std::size_t mappedBytes() const {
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
        // Inserting in address order keeps m_slabs sorted, which the binary search in slabOf
        // depends on.
        const auto at = std::upper_bound(m_slabs.begin(), m_slabs.end(), base,
                                         [](char* b, const Slab& s) { return b < s.base; });
        m_slabs.insert(at, Slab{base, 0});
        // Lowest address last, so blocks are handed out in address order.
        for (std::size_t i = kBlocksPerSlab; i-- > 0;) {
            m_free.push_back(base + i * kChunkSize);
        }
    }

    // Finds the first slab whose base lies above the block and steps back one. For a block this
    // pool did not lend, the step back could land on the wrong slab or before the first one.
    std::vector<Slab>::iterator slabOf(char* block) {
        auto it = std::upper_bound(m_slabs.begin(), m_slabs.end(), block,
                                   [](char* b, const Slab& s) { return b < s.base; });
        return it - 1;
    }

    std::vector<Slab> m_slabs;  // sorted by base
    std::vector<char*> m_free;
};

// Deleter of the blocks. It holds a plain pointer to the pool, so each block must be released
// while that pool still exists.
void ChunkedBytes::ReturnToPool::operator()(char* block) const noexcept {
    pool->give(block);
}

ChunkedBytes::ChunkedBytes() = default;

ChunkedBytes::~ChunkedBytes() {
    // Blocks return themselves through the pool, so they are released here, while m_pool is still
    // alive, whatever the order of the members.
    m_chunks.clear();
}

ChunkedBytes::ChunkedBytes(ChunkedBytes&& other) noexcept = default;

ChunkedBytes& ChunkedBytes::operator=(ChunkedBytes&& other) noexcept {
    if (this != &other) {
        // Our blocks go back to our own pool before it is replaced.
        m_chunks.clear();
        // The pool object itself stays at its address when its owner changes, so the pool pointers
        // inside the moved blocks remain right.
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

// The pool is created on first use, so an object that never holds text maps nothing. The new block
// starts with size 0 and its contents are not initialised.
ChunkedBytes::Chunk ChunkedBytes::newChunk() {
    if (!m_pool) {
        m_pool = std::make_unique<SlabPool>();
    }
    return Chunk{std::unique_ptr<char[], ReturnToPool>(m_pool->take(), ReturnToPool{m_pool.get()}),
                 0};
}

// Returns the index of the block holding pos. At pos == size the search runs off the end and
// yields the last block, which is what lets insert append. At least one block must exist. A stale
// m_lastChunk does no harm, since its range is checked before use, but even const reads write it,
// so threads must not share an object without locking.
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

// Rebuilds the start offsets from fromChunk on and the total size; starts before fromChunk must
// already be right. Sizes 8, 3, 5 give starts 0, 8, 11 and size 16.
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

// Gives a direct pointer when the range lies inside one block, otherwise null, and the caller then
// has to use copyOut. The pointer holds only until the next edit.
const char* ChunkedBytes::contiguous(std::size_t pos, std::size_t count) const {
    const std::size_t i = chunkAt(pos);
    const std::size_t offset = pos - m_starts[i];
    return offset + count <= m_chunks[i].size ? m_chunks[i].data.get() + offset : nullptr;
}

void ChunkedBytes::copyOut(std::size_t pos, std::size_t count, char* out) const {
    // Returning early also covers empty text, where chunkAt has no block to find.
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
        // Only the first block is read from the middle; each later one is read from its beginning.
        // The range must lie inside the text, as nothing here stops at the last block.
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
    // chunkAt needs a block to find, so an empty one with start 0 is put in place first.
    if (m_chunks.empty()) {
        m_chunks.push_back(newChunk());
        m_starts.push_back(0);
    }
    std::size_t i = chunkAt(pos);
    Chunk& chunk = m_chunks[i];
    std::size_t offset = pos - m_starts[i];
    // The bytes fit, so only this block changes: its tail moves up to open a gap. The ranges can
    // overlap, hence memmove.
    if (chunk.size + bytes.size() <= kChunkSize) {
        char* data = chunk.data.get();
        std::memmove(data + offset + bytes.size(), data + offset, chunk.size - offset);
        std::memcpy(data + offset, bytes.data(), bytes.size());
        chunk.size += bytes.size();
    } else {
        // Fill this block up, then new full blocks, then the old tail: only the last block
        // written is partly empty.
        std::string tail(chunk.data.get() + offset, chunk.size - offset);
        chunk.size = offset;
        // New blocks are gathered apart from m_chunks so that the reference to the current block
        // stays valid until put has finished with it.
        std::vector<Chunk> added;
        auto put = [&](std::string_view part) {
            while (!part.empty()) {
                Chunk* last = added.empty() ? &chunk : &added.back();
                if (last->size == kChunkSize) {
                    added.push_back(newChunk());
                    last = &added.back();
                }
                std::size_t n = std::min(kChunkSize - last->size, part.size());
                std::memcpy(last->data.get() + last->size, part.data(), n);
                last->size += n;
                part.remove_prefix(n);
            }
        };
        put(bytes);
        put(tail);
        m_chunks.insert(m_chunks.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                        std::make_move_iterator(added.begin()),
                        std::make_move_iterator(added.end()));
    }
    recomputeStarts(i);
}

// Shortens each block the range touches, then rebuilds the block list. The range must lie inside
// the text; replace checks this before calling.
void ChunkedBytes::erase(std::size_t pos, std::size_t count) {
    if (count == 0) {
        return;
    }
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
    // editing does not leave memory behind in many half-empty blocks.
    std::vector<Chunk> kept;
    kept.reserve(m_chunks.size());
    for (Chunk& chunk : m_chunks) {
        if (chunk.size == 0) {
            continue;
        }
        // Folding is limited to the touched blocks and the one after them, where i now points; the
        // first touched block may also fold into the one before it. With blocks of 8 bytes,
        // erasing 10 bytes at 4 from sizes 8, 8, 8 leaves 4, 2, 8, and folding makes that 6, 8.
        if (!kept.empty() && kept.back().size + chunk.size <= kChunkSize &&
            (&chunk - m_chunks.data()) >= static_cast<std::ptrdiff_t>(first) &&
            (&chunk - m_chunks.data()) <= static_cast<std::ptrdiff_t>(i)) {
            std::memcpy(kept.back().data.get() + kept.back().size, chunk.data.get(), chunk.size);
            kept.back().size += chunk.size;
            continue;
        }
        kept.push_back(std::move(chunk));
    }
    // Replacing the list destroys the old entries, which gives emptied and folded blocks back to
    // the pool.
    m_chunks = std::move(kept);
    recomputeStarts(0);
}

// Releasing the blocks unmaps their slabs, while the pool object stays for the next insert.
// m_lastChunk may keep its old value because chunkAt checks it against the current blocks.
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

void TextPaneModel::replace(std::size_t pos, std::size_t removed, std::string_view inserted) {
    // Both range checks come before any change, so a rejected edit leaves the text as it was. The
    // inserted view must not point into this pane's own blocks, because the erase moves bytes
    // before they would be read.
    std::size_t oldSize = size();
    if (pos > oldSize || removed > oldSize - pos) {
        throw std::out_of_range("text range outside the pane's text");
    }
    // Testing the inserted size first keeps the subtraction from wrapping. With capacity 100, size
    // 90, 10 removed and 30 inserted, 80 > 70 and the edit is refused.
    if (inserted.size() > m_capacity || oldSize - removed > m_capacity - inserted.size()) {
        throw std::length_error("text exceeds the pane's capacity");
    }
    if (removed == 0 && inserted.empty()) {
        return;
    }
    m_bytes.erase(pos, removed);
    m_bytes.insert(pos, inserted);
    updateLineStarts(pos, removed, inserted);
    // Stale rows are left alone, as ensureRows rebuilds them in full on the next row query.
    if (m_rowsValid) {
        updateRows(pos, removed, inserted.size());
    }
}

void TextPaneModel::setText(std::string_view bytes) {
    // Checked here as well as in replace, because by the time replace runs the old text is already
    // gone.
    if (bytes.size() > m_capacity) {
        throw std::length_error("text exceeds the pane's capacity");
    }
    m_bytes.clear();
    // Even empty text has one line, starting at 0. The searches in lineOf and updateLineStarts
    // rely on that first entry.
    m_lineStarts.assign(1, 0);
    m_lineStarts.shrink_to_fit();
    m_rows.clear();
    m_rows.shrink_to_fit();
    m_rowsValid = false;
    replace(0, 0, bytes);
}

void TextPaneModel::setColumns(int columns) {
    // At least one column is needed for wrapping to advance: with 0, nextRowStart could return its
    // own start and the row loops would not end.
    columns = std::max(columns, 1);
    if (columns != m_columns) {
        m_columns = columns;
        m_rowsValid = false;
    }
}

void TextPaneModel::updateLineStarts(std::size_t pos, std::size_t removed,
                                     std::string_view inserted) {
    // A line start L means bytes L-2 and L-1 are CR LF. Starts whose pair lies wholly before or
    // wholly after the edited range survive; pairs touching it are found again by scanning.
    const std::int64_t delta =
        static_cast<std::int64_t>(inserted.size()) - static_cast<std::int64_t>(removed);
    // A start at or below pos has its CR LF wholly before the edit, and one at pos + removed + 2
    // or later has it wholly behind. Starts between them are dropped. The entry 0 is never among
    // them, since first lies above pos.
    auto first = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), pos);
    auto last = std::lower_bound(first, m_lineStarts.end(), pos + removed + 2);
    for (auto it = last; it != m_lineStarts.end(); ++it) {
        *it = shifted(*it, delta);
    }
    std::vector<std::uint32_t> found;
    // The edit may have brought an LF directly behind an existing CR: removing "xx" from
    // "a\rxx\nb" at 2 joins the pair and gives a line start at 3.
    if (pos > 0 && pos < size() && m_bytes.at(pos - 1) == '\r' &&
        (inserted.empty() ? m_bytes.at(pos) : inserted.front()) == '\n') {
        found.push_back(static_cast<std::uint32_t>(pos + 1));
    }
    const char* data = inserted.data();
    for (std::size_t i = 0; i < inserted.size();) {
        const void* cr = std::memchr(data + i, '\r', inserted.size() - i);
        if (cr == nullptr) {
            break;
        }
        i = static_cast<std::size_t>(static_cast<const char*>(cr) - data);
        const std::size_t next = pos + i + 1;
        // When the CR is the last inserted byte, its LF can only be the old byte that now follows
        // it, so that one is read from the stored text.
        if (next < size() && (i + 1 < inserted.size() ? data[i + 1] : m_bytes.at(next)) == '\n') {
            found.push_back(static_cast<std::uint32_t>(pos + i + 2));
        }
        ++i;
    }
    // The list stays sorted without a sort: the found starts ascend, lie above pos and reach at
    // most pos + inserted + 1, while the shifted ones begin at pos + inserted + 2.
    auto at = m_lineStarts.erase(first, last);
    m_lineStarts.insert(at, found.begin(), found.end());
}

// The end leaves out the CR LF, two bytes before the next line's start. The last line runs to the
// end of the text.
std::size_t TextPaneModel::lineEnd(std::size_t line) const {
    return line + 1 < m_lineStarts.size() ? m_lineStarts[line + 1] - 2 : size();
}

std::size_t TextPaneModel::lineOf(std::size_t pos) const {
    auto it = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), pos);
    return static_cast<std::size_t>(std::distance(m_lineStarts.begin(), it)) - 1;
}

bool TextPaneModel::isLineStart(std::size_t pos) const {
    return std::binary_search(m_lineStarts.begin(), m_lineStarts.end(), pos);
}

// Chooses the cut in three steps: a blank just past the edge stays with this row, otherwise the
// cut follows the last blank inside it, otherwise the word is split at the edge. With 5 columns,
// "hello world" cuts at 6, "ab cdefg" at 3 and "abcdefgh" at 5. The result is always past start
// and never past the line's end.
std::size_t TextPaneModel::nextRowStart(std::size_t start) const {
    // Only called for a remainder longer than one row, so start + columns < end.
    const auto columns = static_cast<std::size_t>(m_columns);
    const char* window = m_bytes.contiguous(start, columns + 1);
    if (window == nullptr) {
        // The window crosses a block border, so it is gathered in a buffer that is kept for reuse
        // between calls.
        m_window.resize(columns + 1);
        m_bytes.copyOut(start, columns + 1, m_window.data());
        window = m_window.data();
    }
    if (isBlank(window[columns])) {
        return start + columns + 1;
    }
    for (std::size_t i = columns; i-- > 0;) {
        if (isBlank(window[i])) {
            return start + i + 1;
        }
    }
    return start + columns;
}

void TextPaneModel::ensureRows() const {
    if (m_rowsValid) {
        return;
    }
    m_rows.clear();
    m_rows.shrink_to_fit();
    const auto columns = static_cast<std::size_t>(m_columns);
    for (std::size_t line = 0; line < m_lineStarts.size(); ++line) {
        std::size_t start = m_lineStarts[line];
        const std::size_t end = lineEnd(line);
        while (true) {
            // Pushed before the length test, so an empty line still gets a row and there is at
            // least one row even for empty text.
            m_rows.push_back(static_cast<std::uint32_t>(start));
            if (end - start <= columns) {
                break;
            }
            start = nextRowStart(start);
            if (start == end) {
                break;  // a blank hanging past the edge ended the line: no empty row after it
            }
        }
    }
    m_rowsValid = true;
}

void TextPaneModel::updateRows(std::size_t pos, std::size_t removed, std::size_t inserted) const {
    // A row's cut depends on the bytes [start, start + columns] and on whether its line goes on
    // past them, so rows starting more than columns + 1 before the edit keep their cuts. Rows are
    // re-cut from there until a new cut lands on an old one behind the edit: from that point on
    // the old rows, shifted, are the new ones.
    const auto columns = static_cast<std::size_t>(m_columns);
    const std::int64_t delta =
        static_cast<std::int64_t>(inserted) - static_cast<std::int64_t>(removed);
    // A row spans at most the columns, one hanging blank and CR LF, columns + 3 bytes. With 80
    // columns and an edit at 1000, rows are re-cut from the first start at or after 918; one
    // starting at 917 or earlier ends by 1000 and is untouched.
    const std::size_t reach = columns + 2;
    auto firstIt = std::lower_bound(m_rows.begin(), m_rows.end(), pos > reach ? pos - reach : 0);
    const auto first = static_cast<std::size_t>(std::distance(m_rows.begin(), firstIt));
    const std::size_t editEnd = pos + inserted;

    std::vector<std::uint32_t> fresh;
    std::size_t resume = m_rows.size();
    // This entry exists: the old last row starts at most columns + 1 before the old end of the
    // text, and pos is not beyond that end.
    std::size_t start = m_rows[first];
    std::size_t line = lineOf(start);
    bool done = false;
    while (!done) {
        const std::size_t end = lineEnd(line);
        while (true) {
            // Only behind the edit do old and new bytes agree. The new position is mapped back
            // before the lookup: after inserting 3 bytes, start 20 is looked up as old row 17.
            if (start >= editEnd) {
                auto oldStart =
                    static_cast<std::uint32_t>(static_cast<std::int64_t>(start) - delta);
                auto it = std::lower_bound(m_rows.begin() + static_cast<std::ptrdiff_t>(first),
                                           m_rows.end(), oldStart);
                if (it != m_rows.end() && *it == oldStart) {
                    resume = static_cast<std::size_t>(std::distance(m_rows.begin(), it));
                    done = true;
                    break;
                }
            }
            fresh.push_back(static_cast<std::uint32_t>(start));
            if (end - start <= columns) {
                break;
            }
            start = nextRowStart(start);
            // The cutting rules here must stay the same as in ensureRows, or patched rows would
            // differ from rebuilt ones.
            if (start == end) {
                break;
            }
        }
        if (done || ++line == m_lineStarts.size()) {
            break;
        }
        start = m_lineStarts[line];
    }
    // Shifted while resume still indexes the old list, before the splice below changes its length.
    for (std::size_t i = resume; i < m_rows.size(); ++i) {
        m_rows[i] = shifted(m_rows[i], delta);
    }
    const auto firstPos = m_rows.begin() + static_cast<std::ptrdiff_t>(first);
    const auto resumePos = m_rows.begin() + static_cast<std::ptrdiff_t>(resume);
    const auto replaced = static_cast<std::size_t>(resume - first);
    // With as many new rows as old ones, overwriting them in place avoids moving the rows behind
    // the edit.
    if (replaced == fresh.size()) {
        std::copy(fresh.begin(), fresh.end(), firstPos);
    } else if (resume == m_rows.size()) {
        m_rows.erase(firstPos, m_rows.end());
        m_rows.insert(m_rows.end(), fresh.begin(), fresh.end());
    } else {
        auto at = m_rows.erase(firstPos, resumePos);
        m_rows.insert(at, fresh.begin(), fresh.end());
    }
}

std::size_t TextPaneModel::rowCount() const {
    ensureRows();
    return m_rows.size();
}

std::size_t TextPaneModel::rowStart(std::size_t row) const {
    ensureRows();
    return m_rows[row];
}

// If the next row begins a line, the CR LF is left out; otherwise the row runs up to the next
// start and includes its trailing blank. With 5 columns, row 0 of "hello world" ends at 6.
std::size_t TextPaneModel::rowEnd(std::size_t row) const {
    ensureRows();
    if (row + 1 >= m_rows.size()) {
        return size();
    }
    std::size_t next = m_rows[row + 1];
    return isLineStart(next) ? next - 2 : next;
}

// Finds the last row starting at or before pos, so a position exactly at a wrap belongs to the
// later row, and one between CR and LF to the row they end.
std::size_t TextPaneModel::rowOf(std::size_t pos) const {
    ensureRows();
    auto it = std::upper_bound(m_rows.begin(), m_rows.end(), pos);
    return static_cast<std::size_t>(std::distance(m_rows.begin(), it)) - 1;
}

std::size_t TextPaneModel::allocatedBytes() const {
    return m_bytes.allocatedBytes() + m_lineStarts.capacity() * sizeof(std::uint32_t) +
           m_rows.capacity() * sizeof(std::uint32_t) + m_window.capacity();
}

// Lends the whole block around pos, not just the part from pos on: with blockStart 100, position
// 130 is byte 30 of the view. The text must not be empty, and the view holds only until the next
// edit.
std::string_view ChunkedBytes::blockAt(std::size_t pos, std::size_t& blockStart) const {
    const std::size_t i = chunkAt(pos);
    blockStart = m_starts[i];
    return {m_chunks[i].data.get(), m_chunks[i].size};
}

}  // namespace vexto
