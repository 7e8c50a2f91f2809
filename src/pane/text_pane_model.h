// The text of a pane as bytes, with its CR LF line index and its rows wrapped at a column count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pane/huge_pages.h"

namespace vexto {

class LineText;

/// A text as it stood when taken, sharing the blocks it lay in: taking one copies no text, and
/// the text's owner copies a block only when it next changes it. Its blocks never change, so it
/// may be read on any thread, and it keeps them alive after the text has moved on or gone.
class TextSnapshot {
public:
    struct Block {
        std::shared_ptr<const char[]> data;
        std::size_t size = 0;
    };

    std::size_t size() const { return m_size; }
    const std::vector<Block>& blocks() const { return m_blocks; }
    /// The row width and wrap rule of the model it was taken from, for laying its rows out again.
    int columns() const { return m_columns; }
    bool wrapsBeforeTags() const { return m_wrapBeforeTags; }

private:
    friend class ChunkedBytes;
    friend class TextPaneModel;
    std::vector<Block> m_blocks;
    std::size_t m_size = 0;
    int m_columns = 80;
    bool m_wrapBeforeTags = false;
};

/// A byte string stored in fixed-size blocks, so that growing it never holds two copies of the
/// whole text and inserting in the middle moves at most one block. Blocks are shared with the
/// snapshots taken of it and copied before a change while a snapshot holds them.
class ChunkedBytes {
public:
    static constexpr std::size_t kChunkSize = 64 * 1024;

    ChunkedBytes();
    /// The snapshot's text, sharing its blocks.
    explicit ChunkedBytes(const TextSnapshot& snapshot);
    ~ChunkedBytes();
    ChunkedBytes(ChunkedBytes&&) noexcept;
    ChunkedBytes& operator=(ChunkedBytes&&) noexcept;

    std::size_t size() const { return m_size; }
    char at(std::size_t pos) const;
    /// Copies `count` bytes from `pos` to `out`; the range must lie inside the text.
    void copyOut(std::size_t pos, std::size_t count, char* out) const;
    std::string slice(std::size_t pos, std::size_t count) const;
    /// The bytes [pos, pos + count) in place when they lie in one block, else null.
    const char* contiguous(std::size_t pos, std::size_t count) const;
    /// The first CR at or after `from` and before `limit` that a LF follows (the LF may lie at
    /// `limit`), or `limit` when there is none.
    std::size_t findCrLf(std::size_t from, std::size_t limit) const;
    /// The first `byte` at or after `from` and before `limit`, or `limit` when there is none.
    std::size_t find(char byte, std::size_t from, std::size_t limit) const;

    void insert(std::size_t pos, std::string_view bytes);
    void erase(std::size_t pos, std::size_t count);
    void clear();

    /// Bytes allocated for the blocks and their bookkeeping.
    std::size_t allocatedBytes() const;

    /// The block holding `pos` (< size()), whole, and where it starts.
    std::string_view blockAt(std::size_t pos, std::size_t& blockStart) const;

    /// The text as it stands, sharing its blocks: costs one reference per block.
    TextSnapshot snapshot() const;
    /// Copies the blocks holding [pos, pos + count] that a snapshot shares, so that a change
    /// there needs no memory; throws std::bad_alloc, changing nothing, when memory runs out.
    void unshare(std::size_t pos, std::size_t count);

private:
    // Blocks are carved from huge-page slabs: filling a gigabyte in 4 KB page faults costs
    // seconds where faults are dear (virtual machines), and the pane fills at line speed.
    class SlabPool;
    struct Chunk {
        // Shared with snapshots; written only while no snapshot holds it.
        std::shared_ptr<char[]> data;
        std::size_t size = 0;
    };

    Chunk newChunk();
    // Makes the chunk's block its own, copying it when a snapshot shares it.
    void own(std::size_t chunk);
    std::size_t chunkAt(std::size_t pos) const;
    void recomputeStarts(std::size_t fromChunk);

    // Each block lent out holds the pool too: a snapshot may outlive the text.
    std::shared_ptr<SlabPool> m_pool;
    std::vector<Chunk> m_chunks;
    std::vector<std::size_t> m_starts;
    std::size_t m_size = 0;
    // Where the last lookup landed; only a hint, checked before use.
    mutable std::size_t m_lastChunk = 0;
};

/// Text of a pane: bytes, the CR LF separated lines in it, and its rows.
///
/// A CR LF pair is a line break; a lone CR or LF is an ordinary byte of its line. Each line is cut
/// into rows of at most `columns()` bytes: after the last blank (0x20 or 0x09) of a row that has
/// one, else at the column count. A blank that falls just past the last column stays on the row
/// (it hangs over the edge) so that the next row does not begin with it. An empty line is one
/// empty row. With wrapping before tags (received text), a row that would be cut inside a signal
/// tag is cut before the tag instead, unless the tag starts the row (it is wider than the row).
///
/// Rows are laid out when first asked for and then kept up with each edit, which re-wraps only
/// from a little before the edit until the rows fall back in step with the old ones. Only every
/// few kilobytes is a row kept (with its row and line number), besides every row of the last
/// few kilobytes; other rows are wrapped again from the nearest kept one when asked for, so the
/// indexes cost almost nothing beside the text however narrow the rows.
class TextPaneModel {
    class RowWalker;

public:
    /// Capacity: keeps every position inside 32 bits and every row count inside an int.
    static constexpr std::size_t kMaxBytes = std::size_t{1} << 30;

    /// The snapshot's text with its row width and wrap rule, sharing its blocks: lets another
    /// thread walk a pane's rows as they stood.
    explicit TextPaneModel(const TextSnapshot& snapshot);
    TextPaneModel(TextPaneModel&&) noexcept;
    TextPaneModel& operator=(TextPaneModel&&) noexcept;

    /// The text as it stands, with its row width and wrap rule; copies no text.
    TextSnapshot snapshot() const;
    /// The capacity in force, kMaxBytes unless set lower (tests fill a small pane).
    std::size_t capacity() const { return m_capacity; }
    void setCapacity(std::size_t bytes) { m_capacity = bytes < kMaxBytes ? bytes : kMaxBytes; }

    TextPaneModel();
    ~TextPaneModel();

    /// Length of the text as shown; every position is one in it.
    std::size_t size() const;
    std::string text() const { return slice(0, size()); }
    std::string slice(std::size_t pos, std::size_t count) const;
    char at(std::size_t pos) const;

    /// Whether received text is kept as the line's bytes and shown decoded (LineText), so that
    /// each received byte costs one byte however long its tag; off at first. Switching keeps
    /// the text as shown.
    bool keepsLineBytes() const { return m_lines != nullptr; }
    void setKeepsLineBytes(bool on);
    /// Appends received bytes, shown decoded; only while keepsLineBytes(). Throws
    /// std::length_error, changing nothing, when the held bytes would pass the capacity.
    void appendReceived(std::string_view lineBytes);
    /// Bytes held for the text, what the capacity counts: line bytes and typed text while
    /// keepsLineBytes(), else the text's length.
    std::size_t heldBytes() const;
    /// Whether replacing `removed` bytes at `pos` with `inserted` bytes stays within the
    /// capacity, as replace checks.
    bool fits(std::size_t pos, std::size_t removed, std::size_t inserted) const;
    /// The first position before which at least `held` bytes are held (the whole text when it
    /// holds fewer): where to cut to drop that many of the oldest.
    std::size_t positionAfterHeld(std::size_t held) const;

    /// Replaces `removed` bytes at `pos` with `inserted`. Throws std::length_error beyond
    /// kMaxBytes and std::out_of_range for a range outside the text, changing nothing then.
    void replace(std::size_t pos, std::size_t removed, std::string_view inserted);
    void setText(std::string_view bytes);

    int columns() const { return m_columns; }
    /// Sets the row width (at least 1); the rows are rebuilt when next asked for.
    void setColumns(int columns);

    /// Whether rows are cut before a signal tag rather than inside it; off at first.
    bool wrapsBeforeTags() const { return m_wrapBeforeTags; }
    void setWrapBeforeTags(bool on);

    /// Line look-ups go through the kept rows: after a width change they lay the rows out first.
    std::size_t lineCount() const;
    std::size_t lineStart(std::size_t line) const;
    /// End of the line's text, before its CR LF pair.
    std::size_t lineEnd(std::size_t line) const;
    std::size_t lineOf(std::size_t pos) const;
    bool isLineStart(std::size_t pos) const;

    std::size_t rowCount() const;
    std::size_t rowStart(std::size_t row) const;
    /// End of the row's bytes, never including a CR LF pair.
    std::size_t rowEnd(std::size_t row) const;
    /// The row whose range holds `pos`; a position where a wrapped row ends and the next begins
    /// belongs to the next row.
    std::size_t rowOf(std::size_t pos) const;

    /// Bytes allocated for the text and its indexes.
    std::size_t allocatedBytes() const;

    /// Walks every row from the first to the last without keeping any, for one pass over the
    /// whole text that needs no index (a send of the pane's lines). The model must outlive it
    /// and stay unchanged meanwhile.
    class RowCursor {
    public:
        explicit RowCursor(const TextPaneModel& model);
        ~RowCursor();
        RowCursor(const RowCursor&) = delete;
        RowCursor& operator=(const RowCursor&) = delete;
        std::size_t start() const { return m_start; }
        /// End of the row's bytes, never including a CR LF pair.
        std::size_t end() const { return m_end; }
        /// Moves to the next row; false when this one was the last.
        bool next();

    private:
        void findEnd();
        std::unique_ptr<RowWalker> m_walker;
        std::size_t m_start = 0;
        std::size_t m_end = 0;
        bool m_last = false;
    };

    /// A run of the text holding `pos` (< size()), and where it starts: lets a scan over the
    /// text run block by block instead of copying it. Valid until the text changes or two
    /// more runs have been read.
    std::string_view blockAt(std::size_t pos, std::size_t& blockStart) const;
    /// The text as line bytes while keepsLineBytes(), else nullptr: lets a search look at the
    /// bytes behind the text as shown.
    const LineText* lineText() const { return m_lines.get(); }

private:
    // A kept row: where it starts, its number and the number of its line. A gigabyte of line
    // bytes shows as up to twelve, past 32 bits; 40 bits for the position and the row (a
    // terabyte) and 48 for the line pack the three into 16 bytes. Received tags show four and
    // more bytes for each one held, so the marks weigh four times as much per byte held.
    class Mark {
    public:
        Mark(std::uint64_t pos, std::uint64_t row, std::uint64_t line)
            : m_low(pos | row << 40), m_high(row >> 24 | line << 16) {}
        std::uint64_t pos() const { return m_low & kField; }
        std::uint64_t row() const { return m_low >> 40 | (m_high & 0xFFFF) << 24; }
        std::uint64_t line() const { return m_high >> 16; }

    private:
        static constexpr std::uint64_t kField = (std::uint64_t{1} << 40) - 1;
        std::uint64_t m_low;   // pos, then the row's low 24 bits
        std::uint64_t m_high;  // the row's high 16 bits, then line (48 bits)
    };
    // A row of the last block; its number follows from its place.
    struct TailRow {
        std::uint64_t pos;
        std::uint64_t line;
    };

    std::size_t findCrLfIn(std::size_t from, std::size_t limit) const;
    std::size_t findIn(char byte, std::size_t from, std::size_t limit) const;
    const char* contiguousIn(std::size_t pos, std::size_t count) const;
    void copyOutIn(std::size_t pos, std::size_t count, char* out) const;

    void ensureRows() const;
    void updateRows(std::size_t pos, std::size_t removed, std::size_t inserted) const;
    void keepRow(const RowWalker& row) const;
    std::size_t markBefore(std::size_t pos) const;
    const std::vector<std::size_t>& blockRows(std::size_t mark) const;

    ChunkedBytes m_bytes;
    // The text instead of m_bytes while keepsLineBytes().
    std::unique_ptr<LineText> m_lines;
    std::size_t m_capacity = kMaxBytes;
    int m_columns = 80;
    bool m_wrapBeforeTags = false;
    mutable bool m_rowsValid = false;
    // Kept rows, the first at 0, each at least a block's worth of bytes after the one before.
    mutable HugePageVector<Mark> m_marks;
    // Every row from the last mark to the end.
    mutable std::vector<TailRow> m_tail;
    // The rows of one block before the last, wrapped again for a look-up.
    mutable std::size_t m_cachedBlock = static_cast<std::size_t>(-1);
    mutable std::vector<std::size_t> m_cachedRows;
    mutable std::vector<char> m_window;
};

}  // namespace vexto
