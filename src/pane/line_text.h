// The receive pane's text as pieces: bytes as the line delivered them, shown decoded, and text
// typed in as it is shown.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pane/text_pane_model.h"

namespace vexto {

/// Received text held as the line delivered it, one byte per byte, and shown decoded: each
/// byte as DecodeSignalByte writes it. Typed text (an edit, a paste, what undo puts back) is a
/// piece of its own, held as shown. Every position is one in the text as shown.
///
/// Line bytes sit in blocks of one huge page. Each block keeps, every kCheckpoint bytes, how
/// far into its shown text that byte lies, and each block knows where its shown text starts,
/// so that a shown position is found in O(log blocks + log kCheckpoint + kCheckpoint). Reads
/// decode through a small cache of segments (kSegment line bytes each), so a walk over the
/// text decodes each segment once.
class LineText {
public:
    static constexpr std::size_t kBlockSize = std::size_t{2} << 20;
    static constexpr std::size_t kSegment = 16 * 1024;
    static constexpr std::size_t kCheckpoint = 512;

    LineText();
    ~LineText();
    LineText(const LineText&) = delete;
    LineText& operator=(const LineText&) = delete;

    /// Length of the text as shown.
    std::size_t size() const { return m_shownSize; }
    /// Bytes held for the text: line bytes and typed bytes, what a pane's limit counts.
    std::size_t heldBytes() const { return m_heldBytes; }

    char at(std::size_t pos) const;
    /// Copies the shown bytes [pos, pos + count), which must lie inside the text, to `out`.
    void copyOut(std::size_t pos, std::size_t count, char* out) const;
    std::string slice(std::size_t pos, std::size_t count) const;
    /// The first CR at or after `from` and before `limit` that a LF follows, or `limit`.
    std::size_t findCrLf(std::size_t from, std::size_t limit) const;
    /// The first `byte` at or after `from` and before `limit`, or `limit`.
    std::size_t find(char byte, std::size_t from, std::size_t limit) const;
    /// A run of shown text holding `pos` (< size()) and where it starts. It stays valid until
    /// the text changes or two more runs have been read.
    std::string_view blockAt(std::size_t pos, std::size_t& blockStart) const;

    /// Appends bytes as received; they show decoded.
    void appendReceived(std::string_view lineBytes);
    /// Replaces `removed` shown bytes at `pos` with `shown`, held as typed. A received byte
    /// of which only part of its tag is removed keeps the rest as typed text.
    void replace(std::size_t pos, std::size_t removed, std::string_view shown);
    void clear();

    /// Bytes held for the shown range [pos, pos + count) in whole: its typed bytes and the line
    /// bytes whose tags it covers whole. At most what a replace of the range gives up.
    std::size_t heldIn(std::size_t pos, std::size_t count) const;
    /// The first position before which at least `held` bytes are held, or size().
    std::size_t positionAfterHeld(std::size_t held) const;

    /// Bytes allocated for the blocks, their checkpoints, the pieces and the cache.
    std::size_t allocatedBytes() const;

    /// A search for a needle's patterns looks at windows of line bytes growing from
    /// kFirstWindow to kLastWindow, all patterns in one before the next: so that a match near
    /// the start is found after about as much work, however far away the other patterns' are.
    static constexpr std::uint64_t kFirstWindow = 16 * 1024;
    static constexpr std::uint64_t kLastWindow = 1024 * 1024;

    /// Bytes a pattern accepts at one place: 1 for each value it accepts. Bytes, not bools, so
    /// that a scan may OR eight look-ups at once.
    using ByteSet = std::array<std::uint8_t, 256>;

    /// What a search for shown text can learn from the line bytes alone.
    struct LineNeedle {
        enum Kind {
            kDecoded,  // too costly to take apart: search the text as shown
            kBytes,    // every match inside line bytes is one of `patterns` there
            kNowhere,  // no match lies wholly inside line bytes
        };
        /// One way a match can lie in line bytes: it begins `head` characters before the end
        /// of a byte of `headBytes` (none when `head` is 0), goes on with the whole bytes
        /// `middle`, and ends `tail` characters into a byte of `tailBytes` (none when 0). Or it
        /// lies `inside` one byte of `insideBytes`, neither at its tag's start nor at its end.
        struct Pattern {
            std::size_t head = 0;
            ByteSet headBytes{};
            std::string middle;
            std::size_t tail = 0;
            ByteSet tailBytes{};
            bool inside = false;
            ByteSet insideBytes{};
        };
        Kind kind = kDecoded;
        std::string shown;
        std::vector<Pattern> patterns;
    };
    /// At most this many patterns are searched for; a needle that lies in more ways is kDecoded.
    static constexpr std::size_t kMaxPatterns = 16;
    /// A needle longer than this that may begin or end inside a tag is kDecoded: each of its
    /// patterns would be a byte search of its own with seams as long as the needle.
    static constexpr std::size_t kMaxPartialNeedle = 4096;
    static LineNeedle lineNeedle(std::string_view shown);

    /// The piece holding `pos` (< size()): where it starts, how long it shows, and whether it
    /// holds line bytes.
    struct PieceRun {
        std::size_t start = 0;
        std::size_t size = 0;
        bool line = false;
    };
    PieceRun pieceRunAt(std::size_t pos) const;
    /// The first (last) match of a needle's patterns lying wholly inside the line piece that
    /// holds `from` (`before` - 1), starting in [from, end) ([begin, before)) of the text as
    /// shown; as a shown position.
    std::optional<std::size_t> findLineBytesForward(const LineNeedle& needle, std::size_t from,
                                                    std::size_t end) const;
    std::optional<std::size_t> findLineBytesBackward(const LineNeedle& needle, std::size_t begin,
                                                     std::size_t before) const;

private:
    // Pages of a block are backed this far ahead of its bytes, so that the block being filled
    // holds about what it was given.
    static constexpr std::size_t kPrepareStep = 64 * 1024;
    struct Block {
        char* bytes = nullptr;
        std::size_t used = 0;
        std::size_t prepared = 0;      // bytes from the start whose pages are backed
        std::uint64_t shownStart = 0;  // of its first byte, in the line bytes' shown text
        // Shown offset, from the block's start, of every kCheckpoint-th byte.
        std::vector<std::uint32_t> checkpoints;
    };
    struct CachedSegment {
        std::uint64_t segment = static_cast<std::uint64_t>(-1);
        std::string shown;
        std::uint64_t use = 0;
        std::uint64_t load = 0;  // which decode filled it: a run found in it is of that one
    };
    struct Piece {
        bool line = false;            // line bytes, else typed
        std::uint64_t start = 0;      // into the line bytes or the typed bytes
        std::uint64_t length = 0;     // bytes held
        std::uint64_t shown = 0;      // its length as shown
        std::uint64_t lineShown = 0;  // line bytes: shownOfLine(start)
    };
    // The run blockAt found last: a walk asks for one position after another inside it.
    struct LastRun {
        bool valid = false;
        std::size_t start = 0;
        std::string_view view;
        const CachedSegment* entry = nullptr;  // the cached segment it lies in, if any
        std::uint64_t load = 0;
    };

    // Shown offset of line byte `at` (absolute), in the line bytes' shown text.
    std::uint64_t shownOfLine(std::uint64_t at) const;
    // The line byte whose shown text holds shown offset `shown`, and how far into it.
    std::uint64_t lineAtShown(std::uint64_t shown, std::size_t& into) const;
    // The first line byte of piece `p` whose shown text starts at or after shown position
    // `pos` of the text, for `pos` in the piece or at its end.
    std::uint64_t lineFrom(std::size_t p, std::size_t pos) const;
    // The first (last) start in [lo, hi) of `run` in the line bytes, all of which must lie
    // before the line bytes' end.
    std::optional<std::uint64_t> firstRun(std::string_view run, std::uint64_t lo,
                                          std::uint64_t hi) const;
    std::optional<std::uint64_t> lastRun(std::string_view run, std::uint64_t lo,
                                         std::uint64_t hi) const;
    // The first (last) line byte in [lo, hi) of `set` that a byte of `next` follows (any when
    // `next` is null); the one after hi - 1 must exist when `next` is given.
    std::optional<std::uint64_t> firstOf(const ByteSet& set, const ByteSet* next, std::uint64_t lo,
                                         std::uint64_t hi) const;
    std::optional<std::uint64_t> lastOf(const ByteSet& set, const ByteSet* next, std::uint64_t lo,
                                        std::uint64_t hi) const;
    // The first (last) line byte in [lo, hi) at which `pattern` begins; its bytes from there
    // must lie before the line bytes' end.
    // Whether the bytes around a run of `pattern`'s middle at `middle` are of its head and tail.
    bool fitsAround(const LineNeedle::Pattern& pattern, std::uint64_t middle) const;
    std::optional<std::uint64_t> firstMatch(const LineNeedle::Pattern& pattern, std::uint64_t lo,
                                            std::uint64_t hi) const;
    std::optional<std::uint64_t> lastMatch(const LineNeedle::Pattern& pattern, std::uint64_t lo,
                                           std::uint64_t hi) const;
    const Block& blockOf(std::uint64_t at) const;
    unsigned char lineByte(std::uint64_t at) const;
    std::size_t pieceAt(std::size_t pos) const;
    void recomputeStarts(std::size_t from);
    // The decoded text of one segment of line bytes, from the cache.
    const CachedSegment& segment(std::uint64_t index) const;
    void dropUnusedBlocks();
    // Pieces [first, last] split so that `pos` starts a piece; the index of that piece.
    std::size_t splitAt(std::size_t pos);

    std::deque<Block> m_blocks;
    std::uint64_t m_firstBlock = 0;    // index of m_blocks.front() among all blocks ever filled
    std::uint64_t m_lineEnd = 0;       // line bytes ever appended
    std::uint64_t m_lineShownEnd = 0;  // their length as shown
    ChunkedBytes m_typed;              // typed text, appended to only
    std::vector<Piece> m_pieces;
    std::vector<std::uint64_t> m_starts;  // shown start of each piece
    std::size_t m_shownSize = 0;
    std::size_t m_heldBytes = 0;
    mutable std::array<CachedSegment, 4> m_cache;
    mutable std::uint64_t m_uses = 0;
    mutable std::uint64_t m_loads = 0;
    mutable LastRun m_lastRun;
};

}  // namespace vexto
