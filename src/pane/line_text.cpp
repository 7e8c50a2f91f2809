/*
 * Holds a pane's text as a list of pieces, each a run of received line bytes or of typed text.
 * Line bytes are stored raw in blocks and decoded only when read, so there are two scales: offsets
 * of line bytes and positions in the text as shown, where one byte may take several characters.
 * Reads go from a shown position to its piece, then to a decoded segment in a small cache. Edits
 * cut pieces at both ends of the range and swap those between, leaving the stored line bytes
 * alone.
 */
#include "pane/line_text.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "pane/huge_pages.h"
#include "pane/line_text_internal.h"
#include "pane/page_mapping.h"
#include "signal/signal_codes.h"

namespace vexto {

// Built on the first call and shared from then on. The lengths are kept beside the texts so that
// summing shown sizes needs no string; each must fit in a byte.
const ShownTable& shownTable() {
    static const ShownTable table = [] {
        ShownTable t;
        for (int b = 0; b < 256; ++b) {
            t.text[b] = DecodeSignalByte(static_cast<std::uint8_t>(b));
            t.length[b] = static_cast<std::uint8_t>(t.text[b].size());
        }
        return t;
    }();
    return table;
}

namespace {

// Marks a cache entry whose text belongs to no segment, as while it is being refilled.
constexpr std::uint64_t kNoSegment = static_cast<std::uint64_t>(-1);

// Appends the bytes as shown, `shownSize` bytes in all. Bytes that all show as themselves (text)
// are copied whole; the decoder is for the rest.
void appendShown(std::string_view bytes, std::uint64_t shownSize, std::string& out) {
    if (shownSize == bytes.size()) {
        out.append(bytes);
    } else {
        AppendDecodedSignalText(bytes, static_cast<std::size_t>(shownSize), out);
    }
}

}  // namespace

LineText::LineText() = default;

LineText::~LineText() {
    clear();
}

// Line offsets keep counting when old blocks are dropped, so the index is taken relative to
// m_firstBlock: with m_firstBlock at 3, a byte of block 5 is in m_blocks[2]. The byte's block must
// still be held.
const LineText::Block& LineText::blockOf(std::uint64_t at) const {
    return m_blocks[at / kBlockSize - m_firstBlock];
}

// Unsigned, so that bytes from 0x80 up index the table at 128 to 255 and not below zero.
unsigned char LineText::lineByte(std::uint64_t at) const {
    return static_cast<unsigned char>(blockOf(at).bytes[at % kBlockSize]);
}

// Turns a line offset into its shown offset, counted over the received bytes alone, edits left
// out. It starts at the nearest checkpoint at or before the byte and adds up fewer than
// kCheckpoint lengths.
std::uint64_t LineText::shownOfLine(std::uint64_t at) const {
    // The end can fall on a block boundary, where no block exists yet to look it up in.
    if (at == m_lineEnd) {
        return m_lineShownEnd;
    }
    const Block& block = blockOf(at);
    const std::size_t offset = at % kBlockSize;
    const std::size_t from = offset / kCheckpoint * kCheckpoint;
    std::uint64_t shown = block.shownStart + block.checkpoints[offset / kCheckpoint];
    for (std::size_t i = from; i < offset; ++i) {
        shown += shownTable().length[static_cast<unsigned char>(block.bytes[i])];
    }
    return shown;
}

// The inverse of shownOfLine: finds the block, then the checkpoint, then walks byte by byte.
// `into` tells how far inside the byte's tag the position falls. For a letter, a byte shown as
// five characters and another letter, shown offset 3 gives byte 1 with `into` 2. The offset must
// lie in a held block and before m_lineShownEnd, or the walk has nothing to stop at.
std::uint64_t LineText::lineAtShown(std::uint64_t shown, std::size_t& into) const {
    const auto it =
        std::upper_bound(m_blocks.begin(), m_blocks.end(), shown,
                         [](std::uint64_t s, const Block& b) { return s < b.shownStart; });
    const auto index = static_cast<std::size_t>(it - m_blocks.begin()) - 1;
    const Block& block = m_blocks[index];
    const std::uint64_t target = shown - block.shownStart;
    const auto cp = std::upper_bound(block.checkpoints.begin(), block.checkpoints.end(),
                                     static_cast<std::uint32_t>(target));
    const auto c = static_cast<std::size_t>(cp - block.checkpoints.begin()) - 1;
    std::size_t offset = c * kCheckpoint;
    std::uint64_t at = block.checkpoints[c];
    for (;;) {
        const std::uint64_t length =
            shownTable().length[static_cast<unsigned char>(block.bytes[offset])];
        if (at + length > target) {
            break;
        }
        at += length;
        ++offset;
    }
    into = static_cast<std::size_t>(target - at);
    return (m_firstBlock + index) * kBlockSize + offset;
}

// With starts 0, 5 and 9, position 5 gives piece 1, as a boundary belongs to the piece that begins
// there. There must be at least one piece; the end of the text gives the last one.
std::size_t LineText::pieceAt(std::size_t pos) const {
    const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), pos);
    return static_cast<std::size_t>(it - m_starts.begin()) - 1;
}

// Rebuilds the running sums from piece `from` on, and the total. The starts before `from` must
// already be right, so callers pass an index no later than the first piece that moved.
void LineText::recomputeStarts(std::size_t from) {
    m_starts.resize(m_pieces.size());
    std::uint64_t start = from == 0 ? 0 : m_starts[from - 1] + m_pieces[from - 1].shown;
    for (std::size_t i = from; i < m_pieces.size(); ++i) {
        m_starts[i] = start;
        start += m_pieces[i].shown;
    }
    m_shownSize = static_cast<std::size_t>(start);
}

// Returns the decoded text of one segment, replacing the least recently used entry on a miss. The
// bytes are read through a single block, so a segment must not cross a block boundary. The
// reference holds until the entry is reused.
const LineText::CachedSegment& LineText::segment(std::uint64_t index) const {
    CachedSegment* oldest = &m_cache[0];
    for (CachedSegment& cached : m_cache) {
        if (cached.segment == index) {
            cached.use = ++m_uses;
            return cached;
        }
        if (cached.use < oldest->use) {
            oldest = &cached;
        }
    }
    const std::uint64_t first = index * kSegment;
    const std::uint64_t end = std::min(first + kSegment, m_lineEnd);
    const Block& block = blockOf(first);
    // Unmarked before decoding, so that an exception halfway does not leave partial text under a
    // valid index.
    oldest->segment = kNoSegment;
    oldest->shown.clear();
    appendShown(
        std::string_view(block.bytes + first % kBlockSize, static_cast<std::size_t>(end - first)),
        shownOfLine(end) - shownOfLine(first), oldest->shown);
    oldest->segment = index;
    oldest->use = ++m_uses;
    // A new load number tells a remembered run that its view into this entry is out of date.
    oldest->load = ++m_loads;
    return *oldest;
}

char LineText::at(std::size_t pos) const {
    std::size_t start = 0;
    return blockAt(pos, start)[pos - start];
}

// Gives the stretch around `pos` that lies contiguous in memory, cut to its piece, and sets
// `blockStart` to the shown position of its first character. `pos` must be below m_shownSize. The
// run is remembered, so reading on nearby skips the searches. Since this const method writes the
// cache, two threads must not read the same object at once.
std::string_view LineText::blockAt(std::size_t pos, std::size_t& blockStart) const {
    LastRun& last = m_lastRun;
    if (last.valid && pos >= last.start && pos - last.start < last.view.size() &&
        (last.entry == nullptr || last.entry->load == last.load)) {
        blockStart = last.start;
        return last.view;
    }
    const std::size_t p = pieceAt(pos);
    const Piece& piece = m_pieces[p];
    const std::uint64_t offset = pos - m_starts[p];
    if (!piece.line) {
        std::size_t typedStart = 0;
        const std::string_view block =
            m_typed.blockAt(static_cast<std::size_t>(piece.start + offset), typedStart);
        // The typed block may reach beyond the piece on both sides. For a block holding 0 to 100
        // and a piece of 10 starting at 40, only 40 to 50 is returned.
        const std::uint64_t from = std::max<std::uint64_t>(typedStart, piece.start);
        const std::uint64_t to =
            std::min<std::uint64_t>(typedStart + block.size(), piece.start + piece.length);
        blockStart = static_cast<std::size_t>(m_starts[p] + (from - piece.start));
        last = LastRun{true, blockStart,
                       block.substr(static_cast<std::size_t>(from - typedStart),
                                    static_cast<std::size_t>(to - from)),
                       nullptr, 0};
        return last.view;
    }
    std::size_t into = 0;
    const std::uint64_t byte = lineAtShown(piece.lineShown + offset, into);
    const std::uint64_t index = byte / kSegment;
    const CachedSegment& cached = segment(index);
    const std::uint64_t segmentShown = shownOfLine(index * kSegment);
    // Cut to the piece in shown offsets: a segment starting at 1000 and a piece starting at 1010
    // give a view from the segment's character 10, placed at the piece's own start in the text.
    const std::uint64_t from = std::max(segmentShown, piece.lineShown);
    const std::uint64_t to =
        std::min(segmentShown + cached.shown.size(), piece.lineShown + piece.shown);
    blockStart = static_cast<std::size_t>(m_starts[p] + (from - piece.lineShown));
    last = LastRun{true, blockStart,
                   std::string_view(cached.shown)
                       .substr(static_cast<std::size_t>(from - segmentShown),
                               static_cast<std::size_t>(to - from)),
                   &cached, cached.load};
    return last.view;
}

// Copies run by run, as the range may span pieces and segments. The range must lie within the
// text; the bounds are not checked here.
void LineText::copyOut(std::size_t pos, std::size_t count, char* out) const {
    while (count > 0) {
        std::size_t start = 0;
        const std::string_view run = blockAt(pos, start);
        const std::size_t n = std::min(count, run.size() - (pos - start));
        std::memcpy(out, run.data() + (pos - start), n);
        out += n;
        pos += n;
        count -= n;
    }
}

std::string LineText::slice(std::size_t pos, std::size_t count) const {
    std::string result(count, '\0');
    copyOut(pos, count, result.data());
    return result;
}

// Returns `limit` when the byte is absent, so callers test the result against it. `limit` may not
// exceed m_shownSize.
std::size_t LineText::find(char byte, std::size_t from, std::size_t limit) const {
    while (from < limit) {
        std::size_t start = 0;
        const std::string_view run = blockAt(from, start);
        // Relative to the run: one starting at 10 with 50 characters and a limit of 40 is searched
        // up to its character 30.
        const std::size_t stop = std::min(limit - start, run.size());
        const void* found = std::memchr(run.data() + (from - start), byte, stop - (from - start));
        if (found != nullptr) {
            return start + static_cast<std::size_t>(static_cast<const char*>(found) - run.data());
        }
        from = start + stop;
    }
    return limit;
}

std::size_t LineText::findCrLf(std::size_t from, std::size_t limit) const {
    for (std::size_t cr = find('\r', from, limit); cr < limit; cr = find('\r', cr + 1, limit)) {
        // The limit applies to the '\r' alone: with a limit of 10, a '\r' at 9 counts even though
        // its '\n' is at 10.
        if (cr + 1 < m_shownSize && at(cr + 1) == '\n') {
            return cr;
        }
    }
    return limit;
}

// Stores the bytes in blocks and shows them at the end of the text, after typed text too. What can
// be allocated ahead is, then the bytes are copied and measured, then the cache and the pieces are
// brought up to date.
void LineText::appendReceived(std::string_view lineBytes) {
    if (lineBytes.empty()) {
        return;
    }
    // The blocks it needs first, so that running out of memory changes nothing.
    const std::size_t room = m_blocks.empty() ? 0 : kBlockSize - m_blocks.back().used;
    const std::size_t spill = lineBytes.size() > room ? lineBytes.size() - room : 0;
    // 30 bytes with room for 10 leave a spill of 20, which takes one new block; with no spill the
    // vector is empty.
    std::vector<Block> added((spill + kBlockSize - 1) / kBlockSize);
    try {
        for (Block& block : added) {
            // One entry for each checkpoint of a full block, so the push_back in the loop below
            // does not allocate.
            block.checkpoints.reserve(kBlockSize / kCheckpoint);
            block.bytes = static_cast<char*>(MapHugePagesToFill(kBlockSize));
        }
        m_pieces.reserve(m_pieces.size() + 1);
        m_starts.reserve(m_pieces.size() + 1);
    } catch (...) {
        for (Block& block : added) {
            if (block.bytes != nullptr) {
                UnmapHugePages(block.bytes, kBlockSize);
            }
        }
        throw;
    }
    const std::uint64_t pieceStart = m_lineEnd;
    const std::uint64_t shownBefore = m_lineShownEnd;
    std::uint64_t shown = shownBefore;
    // Extending a cached segment can move its string while its load number stays the same, so the
    // check in blockAt would miss it.
    m_lastRun.valid = false;
    // A cached copy of the segment being filled is extended below rather than decoded again.
    CachedSegment* filling = nullptr;
    for (CachedSegment& cached : m_cache) {
        if (cached.segment == m_lineEnd / kSegment) {
            filling = &cached;
        }
    }
    const std::string_view appended = lineBytes;
    std::size_t next = 0;
    const auto& length = shownTable().length;
    while (!lineBytes.empty()) {
        if (m_blocks.empty() || m_blocks.back().used == kBlockSize) {
            if (m_blocks.empty()) {
                m_firstBlock = m_lineEnd / kBlockSize;
            }
            added[next].shownStart = shown;
            m_blocks.push_back(std::move(added[next++]));
        }
        Block& block = m_blocks.back();
        const std::size_t n = std::min(kBlockSize - block.used, lineBytes.size());
        if (block.used + n > block.prepared) {
            // Rounded up to whole steps and capped at the block: with a step of 100, adding 30
            // bytes to 90 prepares up to 200, and the next 80 bytes need no call.
            const std::size_t upTo = std::min(
                kBlockSize, (block.used + n + kPrepareStep - 1) / kPrepareStep * kPrepareStep);
            PreparePagesToFill(block.bytes, block.prepared, upTo);
            block.prepared = upTo;
        }
        std::memcpy(block.bytes + block.used, lineBytes.data(), n);
        // The shown offset within the block of the byte at each checkpoint.
        std::uint64_t inBlock = shown - block.shownStart;
        for (std::size_t i = 0; i < n;) {
            const std::size_t at = block.used + i;
            if (at % kCheckpoint == 0) {
                block.checkpoints.push_back(static_cast<std::uint32_t>(inBlock));
            }
            // Stops at the next checkpoint, so the inner loop only adds lengths. A checkpoint is
            // stored by the append that brings its byte, so appends of odd sizes neither skip nor
            // repeat one.
            const std::size_t stop = std::min(n, i + (kCheckpoint - at % kCheckpoint));
            for (; i < stop; ++i) {
                inBlock += length[static_cast<unsigned char>(lineBytes[i])];
            }
        }
        shown = block.shownStart + inBlock;
        block.used += n;
        if (block.used == kBlockSize) {
            PagesFilled(block.bytes, kBlockSize);
        }
        m_lineEnd += n;
        m_lineShownEnd = shown;
        lineBytes.remove_prefix(n);
    }
    const std::uint64_t count = m_lineEnd - pieceStart;
    if (filling != nullptr) {
        // Only the rest of this one segment is added: with segments of 100, 30 bytes appended at
        // 90 extend it by 10, and the other 20 wait until they are read. It has to follow the
        // loop, as shownOfLine reads the bytes just stored.
        const std::uint64_t segmentEnd =
            std::min(m_lineEnd, (pieceStart / kSegment + 1) * kSegment);
        appendShown(appended.substr(0, static_cast<std::size_t>(segmentEnd - pieceStart)),
                    shownOfLine(segmentEnd) - shownBefore, filling->shown);
    }
    // Joined to the last piece when that one ends where these bytes start, so steady receiving
    // keeps one piece. After typing at the end, or deleting the tail, a new piece is needed.
    if (!m_pieces.empty() && m_pieces.back().line &&
        m_pieces.back().start + m_pieces.back().length == pieceStart) {
        m_pieces.back().length += count;
        m_pieces.back().shown += shown - shownBefore;
        recomputeStarts(m_pieces.size() - 1);
    } else {
        m_pieces.push_back(Piece{true, pieceStart, count, shown - shownBefore, shownBefore});
        recomputeStarts(m_pieces.size() - 1);
    }
    // A line byte counts as one here however many characters it shows as; typed text counts by its
    // size.
    m_heldBytes += static_cast<std::size_t>(count);
}

// Makes a piece begin at `pos` and returns its index, or the number of pieces at the end of the
// text. The text as shown stays the same, but indexes of later pieces may shift.
std::size_t LineText::splitAt(std::size_t pos) {
    if (pos == m_shownSize) {
        return m_pieces.size();
    }
    const std::size_t p = pieceAt(pos);
    if (m_starts[p] == pos) {
        return p;
    }
    // A copy, as the inserts below may move the pieces and the original is overwritten.
    const Piece piece = m_pieces[p];
    const std::uint64_t offset = pos - m_starts[p];
    if (!piece.line) {
        m_pieces.insert(
            m_pieces.begin() + static_cast<std::ptrdiff_t>(p) + 1,
            Piece{false, piece.start + offset, piece.length - offset, piece.shown - offset});
        m_pieces[p].length = offset;
        m_pieces[p].shown = offset;
        recomputeStarts(p);
        return p + 1;
    }
    const std::uint64_t pieceShown = piece.lineShown;
    std::size_t into = 0;
    const std::uint64_t byte = lineAtShown(pieceShown + offset, into);
    // At most: line bytes, the tag's two halves, line bytes.
    std::array<Piece, 4> part{};
    std::size_t parts = 0;
    const std::uint64_t headShown = shownOfLine(byte) - pieceShown;
    if (byte > piece.start) {
        part[parts++] = Piece{true, piece.start, byte - piece.start, headShown, pieceShown};
    }
    // The piece that begins at `pos` comes next: the rest of the line bytes, unless the cut falls
    // inside a tag.
    std::size_t split = parts;
    std::uint64_t restStart = byte;
    // A piece of 10 line bytes cut 2 characters into the five-character tag of its byte 3 becomes
    // 3 line bytes, typed pieces of 2 and 3, and 6 line bytes.
    if (into > 0) {
        // Inside a tag: its two halves become typed text, so the cut falls between them.
        const std::string& tag = shownTable().text[lineByte(byte)];
        const std::size_t typedAt = m_typed.size();
        m_typed.insert(typedAt, tag);
        part[parts++] = Piece{false, typedAt, into, into};
        split = parts;
        part[parts++] = Piece{false, typedAt + into, tag.size() - into, tag.size() - into};
        restStart = byte + 1;
        // The byte counted as one before and now counts as its whole tag, so five characters add
        // 4.
        m_heldBytes += tag.size() - 1;
    }
    if (restStart < piece.start + piece.length) {
        const std::uint64_t restShown = shownOfLine(restStart);
        // The shown size is what is left of the piece's total after the head and the tag, so the
        // rest need not be measured byte by byte.
        part[parts++] = Piece{true, restStart, piece.start + piece.length - restStart,
                              piece.shown - (restShown - pieceShown), restShown};
    }
    m_pieces.erase(m_pieces.begin() + static_cast<std::ptrdiff_t>(p));
    m_pieces.insert(m_pieces.begin() + static_cast<std::ptrdiff_t>(p), part.begin(),
                    part.begin() + static_cast<std::ptrdiff_t>(parts));
    recomputeStarts(p);
    return p + split;
}

// Replaces `removed` characters at `pos` with typed text; an empty `shown` only deletes. Throws
// std::out_of_range before changing anything if the range does not fit.
void LineText::replace(std::size_t pos, std::size_t removed, std::string_view shown) {
    // Subtracting from the size avoids pos + removed, which could wrap around for a huge count.
    if (pos > m_shownSize || removed > m_shownSize - pos) {
        throw std::out_of_range("text range outside the pane's text");
    }
    if (removed == 0 && shown.empty()) {
        return;
    }
    m_lastRun.valid = false;
    // The front cut comes first: the second is at or after it and leaves `first` valid. The other
    // way round, the front cut could shift `last`.
    const std::size_t first = splitAt(pos);
    const std::size_t last = splitAt(pos + removed);
    for (std::size_t i = first; i < last; ++i) {
        m_heldBytes -= static_cast<std::size_t>(m_pieces[i].length);
    }
    m_pieces.erase(m_pieces.begin() + static_cast<std::ptrdiff_t>(first),
                   m_pieces.begin() + static_cast<std::ptrdiff_t>(last));
    if (!shown.empty()) {
        // Typed text is always added at the end of m_typed, wherever it shows; the pieces give the
        // order. Erasing a piece does not take its characters out of m_typed.
        const std::size_t typedAt = m_typed.size();
        m_typed.insert(typedAt, shown);
        if (first > 0 && !m_pieces[first - 1].line &&
            m_pieces[first - 1].start + m_pieces[first - 1].length == typedAt) {
            // Typing on where the last typing ended: one piece.
            m_pieces[first - 1].length += shown.size();
            m_pieces[first - 1].shown += shown.size();
        } else {
            m_pieces.insert(m_pieces.begin() + static_cast<std::ptrdiff_t>(first),
                            Piece{false, typedAt, shown.size(), shown.size()});
        }
        m_heldBytes += shown.size();
    }
    recomputeStarts(first > 0 ? first - 1 : 0);
    dropUnusedBlocks();
}

// Frees blocks from the front only, so a deleted stretch between two line pieces keeps its blocks.
// With blocks of 100 and the oldest shown byte at 250, blocks 0 and 1 go and block 2 stays. With
// no line piece left, all but the last block go.
void LineText::dropUnusedBlocks() {
    // Line pieces stay in the order of their bytes, so the first one holds the oldest byte
    // still shown; the block being filled stays for the next append.
    std::uint64_t oldest = m_lineEnd;
    for (const Piece& piece : m_pieces) {
        if (piece.line) {
            oldest = piece.start;
            break;
        }
    }
    while (m_blocks.size() > 1 && (m_firstBlock + 1) * kBlockSize <= oldest) {
        UnmapHugePages(m_blocks.front().bytes, kBlockSize);
        m_blocks.pop_front();
        ++m_firstBlock;
    }
}

// Line offsets start again at 0, so the cached segments must go too, or segment 0 of the new bytes
// would be answered with old text.
void LineText::clear() {
    for (Block& block : m_blocks) {
        UnmapHugePages(block.bytes, kBlockSize);
    }
    m_blocks.clear();
    m_firstBlock = 0;
    m_lineEnd = 0;
    m_lineShownEnd = 0;
    m_typed.clear();
    m_pieces.clear();
    m_pieces.shrink_to_fit();
    m_starts.clear();
    m_starts.shrink_to_fit();
    m_shownSize = 0;
    m_heldBytes = 0;
    for (CachedSegment& cached : m_cache) {
        cached = CachedSegment{};
    }
    m_lastRun.valid = false;
}

// Counts the held bytes in a shown range, by the same measure as m_heldBytes. A line byte counts
// only if its whole tag is in the range; one cut by either end is left out.
std::size_t LineText::heldIn(std::size_t pos, std::size_t count) const {
    std::size_t held = 0;
    const std::size_t end = pos + count;
    // An empty range skips the loop, which also keeps pieceAt from being called on an empty text.
    for (std::size_t p = count == 0 ? m_pieces.size() : pieceAt(pos);
         p < m_pieces.size() && m_starts[p] < end; ++p) {
        const Piece& piece = m_pieces[p];
        const std::uint64_t from = std::max<std::uint64_t>(pos, m_starts[p]) - m_starts[p];
        const std::uint64_t to =
            std::min<std::uint64_t>(end, m_starts[p] + piece.shown) - m_starts[p];
        if (!piece.line) {
            held += static_cast<std::size_t>(to - from);
            continue;
        }
        std::size_t into = 0;
        std::uint64_t first = lineAtShown(piece.lineShown + from, into);
        // A range starting inside a tag begins with the byte after it.
        first += into > 0 ? 1 : 0;
        // The piece's end is taken directly, as lineAtShown needs a byte at the position and there
        // may be none.
        const std::uint64_t last = to == piece.shown ? piece.start + piece.length
                                                     : lineAtShown(piece.lineShown + to, into);
        // A range wholly inside one tag puts `first` past `last`; it counts 0 where the
        // subtraction would wrap.
        held += last > first ? static_cast<std::size_t>(last - first) : 0;
    }
    return held;
}

// Gives the shown position just after the first `held` held bytes, or the end of the text if there
// are fewer. With 3 typed characters and then a line byte shown as five, 4 held bytes end at
// position 8.
std::size_t LineText::positionAfterHeld(std::size_t held) const {
    std::uint64_t counted = 0;
    for (std::size_t p = 0; p < m_pieces.size(); ++p) {
        const Piece& piece = m_pieces[p];
        if (counted + piece.length >= held) {
            const std::uint64_t k = held - counted;
            if (!piece.line) {
                return static_cast<std::size_t>(m_starts[p] + k);
            }
            return static_cast<std::size_t>(m_starts[p] +
                                            (shownOfLine(piece.start + k) - piece.lineShown));
        }
        counted += piece.length;
    }
    return m_shownSize;
}

// Blocks count by the part prepared so far and not by their mapped size, and the vectors and
// cached strings by capacity, so the sum follows memory in use more than text held.
std::size_t LineText::allocatedBytes() const {
    std::size_t bytes = m_typed.allocatedBytes() + m_pieces.capacity() * sizeof(Piece) +
                        m_starts.capacity() * sizeof(std::uint64_t);
    for (const Block& block : m_blocks) {
        bytes += block.prepared + block.checkpoints.capacity() * sizeof(std::uint32_t);
    }
    for (const CachedSegment& cached : m_cache) {
        bytes += cached.shown.capacity();
    }
    return bytes;
}

}  // namespace vexto
