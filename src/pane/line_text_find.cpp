// Finding shown text in the line bytes without decoding them: a needle taken apart into the
// bytes whose tags it begins or ends in and the whole bytes between.
#include <algorithm>
#include <cstring>

#include "pane/byte_search.h"
#include "pane/line_text.h"
#include "pane/line_text_internal.h"

namespace vexto {

namespace {

// The bytes whose shown text begins with each character, for taking a needle apart into them.
struct NeedleTables {
    // Indexed by first character; each list holds its bytes in ascending order, the order in which
    // lineNeedle numbers the ways of cutting a needle.
    std::array<std::vector<std::uint8_t>, 256> startingWith;
    // Length of the longest shown text of one byte. A part of a tag that is not the whole tag is
    // at most one character shorter, which bounds the heads and tails lineNeedle tries.
    std::size_t longest = 0;
    NeedleTables() {
        for (int b = 0; b < 256; ++b) {
            // The shown text must not be empty, since its first character picks the list.
            const std::string& text = shownTable().text[b];
            startingWith[static_cast<unsigned char>(text.front())].push_back(
                static_cast<std::uint8_t>(b));
            longest = std::max(longest, text.size());
        }
    }
};

// The tables are built on the first call and shared from then on; the language makes that first
// construction happen once even when threads race to it.
const NeedleTables& needleTables() {
    static const NeedleTables tables;
    return tables;
}

using Pattern = LineText::LineNeedle::Pattern;

// Line bytes a match of `pattern` covers.
std::uint64_t patternBytes(const Pattern& pattern) {
    // A match inside a tag lies in one byte however long the needle is. Otherwise a cut tag at
    // either end adds one byte to the middle: a head, a middle of 3 bytes and no tail make 4.
    if (pattern.inside) {
        return 1;
    }
    return (pattern.head > 0 ? 1 : 0) + pattern.middle.size() + (pattern.tail > 0 ? 1 : 0);
}

// Where a match of `pattern` that begins in `byte`, whose shown text starts at `base`, begins:
// the first such start at or after `low` (`forward`), else the last before `high`. Only a
// match wholly inside a tag may begin at more than one place in it.
std::optional<std::size_t> startIn(const Pattern& pattern, std::string_view needle,
                                   unsigned char byte, std::size_t base, bool forward,
                                   std::size_t low, std::size_t high) {
    const std::string& text = shownTable().text[byte];
    if (!pattern.inside) {
        // A head of 2 in a byte that shows as 5 characters starts at base + 3. Without a head the
        // match starts where the byte's text does, whether that byte is the first of the middle or
        // the tail.
        const std::size_t start = base + (pattern.head > 0 ? text.size() - pattern.head : 0);
        const bool within = forward ? start >= low : start < high;
        return within ? std::optional<std::size_t>(start) : std::nullopt;
    }
    // Neither at the tag's first character nor ending at its last.
    if (text.size() < needle.size() + 2) {
        // Leaving early here also keeps the subtraction for `highest` below from wrapping.
        return std::nullopt;
    }
    const std::size_t lowest = 1;
    // Leaves one character after the match: in a tag of 6 characters a needle of 2 may start at 1,
    // 2 or 3.
    const std::size_t highest = text.size() - 1 - needle.size();
    // Offsets are tried upwards when searching forward and downwards when searching backward, so
    // the first one that fits is the nearest to where the search came from.
    for (std::size_t k = 0; k + lowest <= highest; ++k) {
        const std::size_t into = forward ? lowest + k : highest - k;
        const std::size_t start = base + into;
        if ((forward ? start >= low : start < high) &&
            text.compare(into, needle.size(), needle) == 0) {
            return start;
        }
    }
    return std::nullopt;
}

}  // namespace

// A match inside line bytes begins in some byte's shown text and ends in some byte's: at most
// the end of one tag (head), whole bytes (middle), the start of another tag (tail); or it lies
// inside one tag. Each way of cutting the needle so gives a pattern of bytes.
LineText::LineNeedle LineText::lineNeedle(std::string_view shown) {
    const ShownTable& table = shownTable();
    const NeedleTables& tables = needleTables();
    LineNeedle result;
    const std::size_t n = shown.size();
    if (n == 0) {
        // An empty needle keeps the default kind, kDecoded, with no patterns, so both
        // findLineBytes functions return nothing for it.
        return result;
    }
    result.shown = std::string(shown);
    std::vector<Pattern>& patterns = result.patterns;
    // The bytes whose tag ends (`atEnd`) or begins with `part`, not whole.
    const auto partOf = [&](std::string_view part, bool atEnd, ByteSet& set) {
        bool any = false;
        for (int b = 0; b < 256; ++b) {
            const std::string_view text = table.text[b];
            // Strictly longer, because a part equal to the whole text belongs to the middle;
            // counting it here as well would give the same match two patterns.
            if (text.size() > part.size() &&
                (atEnd ? text.ends_with(part) : text.starts_with(part))) {
                set[b] = 1;
                any = true;
            }
        }
        return any;
    };
    struct Part {
        std::size_t length = 0;
        ByteSet bytes{};
    };
    // The first entry of each list has length 0: a match that begins, or ends, exactly at a byte's
    // boundary.
    std::vector<Part> heads(1);
    std::vector<Part> tails(1);
    // `k` may equal `n`, in which case the whole needle is the end or the start of a single tag
    // and the middle stays empty.
    for (std::size_t k = 1; k < tables.longest && k <= n; ++k) {
        Part head{k, {}};
        if (partOf(shown.substr(0, k), true, head.bytes)) {
            heads.push_back(head);
        }
        Part tail{k, {}};
        if (partOf(shown.substr(n - k), false, tail.bytes)) {
            tails.push_back(tail);
        }
    }
    Pattern inside;
    inside.inside = true;
    bool anyInside = false;
    for (int b = 0; b < 256; ++b) {
        const std::string_view text = table.text[b];
        // Starts at 1 and stops while a character is left over, the same range startIn walks. A
        // match touching either edge of the tag is already a head or a tail.
        for (std::size_t into = 1; into + n < text.size(); ++into) {
            if (text.substr(into, n) == shown) {
                inside.insideBytes[b] = 1;
                anyInside = true;
            }
        }
    }
    // One pattern serves all the bytes that hold the needle inside their tag; startIn finds the
    // place in the particular byte later.
    if (anyInside) {
        patterns.push_back(inside);
    }
    const auto decoded = [&result] {
        result.kind = LineNeedle::kDecoded;
        result.patterns.clear();
        return result;
    };
    // ways[i]: in how many ways shown[i, e) is whole bytes, counted up to kMaxPatterns + 1.
    // No byte shows as '<' or '>' today, so there is at most one, but the table decides.
    std::vector<std::uint32_t> ways;
    // The length is checked against `e` first, so that a byte's text cannot run on into the
    // characters the tail takes.
    const auto fits = [&](std::size_t i, std::size_t e, std::uint8_t b) {
        const std::string& text = table.text[b];
        return i + text.size() <= e && shown.compare(i, text.size(), text) == 0;
    };
    // Each tail moves the end `e` of the whole-byte part, so the table of ways is built anew for
    // it and then serves all the heads.
    for (const Part& tail : tails) {
        const std::size_t e = n - tail.length;
        ways.assign(e + 1, 0);
        // Nothing left to cover is one way, the empty run. It is also what gives a pattern when
        // head and tail meet with no middle between them.
        ways[e] = 1;
        // Filled from the end, so that the count for what follows a byte's text is known before it
        // is added.
        for (std::size_t i = e; i-- > 0;) {
            std::uint64_t count = 0;
            for (const std::uint8_t b : tables.startingWith[static_cast<unsigned char>(shown[i])]) {
                if (fits(i, e, b)) {
                    count += ways[i + table.text[b].size()];
                }
            }
            // The cap stops counts from growing exponentially with the needle, while one above the
            // limit still reads as too many. A count within the limit is exact, as are the nonzero
            // counts it was summed from.
            ways[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMaxPatterns + 1));
        }
        for (const Part& head : heads) {
            // Head and tail would claim the same characters. Equality is allowed and leaves an
            // empty middle.
            if (head.length > e) {
                continue;
            }
            const std::uint32_t count = ways[head.length];
            // Checked before the patterns are made, with a match inside a tag already counted
            // among them. A capped count is over the limit by itself.
            if (patterns.size() + count > kMaxPatterns) {
                return decoded();
            }
            for (std::uint32_t k = 0; k < count; ++k) {
                Pattern pattern;
                pattern.head = head.length;
                pattern.headBytes = head.bytes;
                pattern.tail = tail.length;
                pattern.tailBytes = tail.bytes;
                // The k-th way, in the order of the bytes tried.
                std::uint32_t rank = k;
                // `rank` stays below ways[i], so some byte is taken on each pass and `i` moves on;
                // this is why the loop needs no step of its own.
                for (std::size_t i = head.length; i < e;) {
                    for (const std::uint8_t b :
                         tables.startingWith[static_cast<unsigned char>(shown[i])]) {
                        if (!fits(i, e, b)) {
                            continue;
                        }
                        const std::uint32_t after = ways[i + table.text[b].size()];
                        if (rank < after) {
                            pattern.middle.push_back(static_cast<char>(b));
                            i += table.text[b].size();
                            break;
                        }
                        // Passes over all the ways that begin with this byte. If the first
                        // candidate has 2 ways after it and the second 3, then k = 3 skips the
                        // first, leaves rank 1 and takes the second.
                        rank -= after;
                    }
                }
                patterns.push_back(std::move(pattern));
            }
        }
    }
    // Known only once the patterns exist. A needle made of whole bytes alone stays kBytes at any
    // length.
    const bool partial = std::any_of(patterns.begin(), patterns.end(), [](const Pattern& p) {
        return p.inside || p.head > 0 || p.tail > 0;
    });
    if (partial && n > kMaxPartialNeedle) {
        return decoded();
    }
    // kNowhere speaks of line bytes only: the needle may still match in typed text or across the
    // edge of a piece.
    result.kind = patterns.empty() ? LineNeedle::kNowhere : LineNeedle::kBytes;
    return result;
}

// The size is in shown characters, not held bytes, so start + size is the shown position just
// after the piece.
LineText::PieceRun LineText::pieceRunAt(std::size_t pos) const {
    const std::size_t p = pieceAt(pos);
    return PieceRun{static_cast<std::size_t>(m_starts[p]),
                    static_cast<std::size_t>(m_pieces[p].shown), m_pieces[p].line};
}

std::uint64_t LineText::lineFrom(std::size_t p, std::size_t pos) const {
    const Piece& piece = m_pieces[p];
    // At the piece's end the answer is the end of its own bytes; a look-up by shown offset would
    // ask about a byte that is not in the piece.
    if (pos >= m_starts[p] + piece.shown) {
        return piece.start + piece.length;
    }
    std::size_t into = 0;
    const std::uint64_t byte = lineAtShown(piece.lineShown + (pos - m_starts[p]), into);
    // A position within a tag belongs to a byte that started earlier, so the next byte is the
    // answer. For a byte shown at 10 to 14, position 10 gives that byte and 12 the one after.
    return byte + (into > 0 ? 1 : 0);
}

// `run` must not be empty. Each block is searched in place, and only the few bytes around a seam
// are copied. Within a block the in-place search goes first, because its runs start before those
// crossing the seam.
std::optional<std::uint64_t> LineText::firstRun(std::string_view run, std::uint64_t lo,
                                                std::uint64_t hi) const {
    const std::size_t m = run.size();
    for (std::uint64_t pos = lo; pos < hi;) {
        const Block& block = blockOf(pos);
        const std::uint64_t blockStart = pos / kBlockSize * kBlockSize;
        const std::uint64_t blockEnd = blockStart + block.used;
        // A run starting at hi - 1 ends at hi - 1 + m, so cutting the text there keeps later
        // starts out: with hi = 100 and m = 3 it stops before 102 and the last start is 99.
        const std::uint64_t insideEnd = std::min(blockEnd, hi - 1 + m);
        if (insideEnd > pos) {
            const std::string_view hay(block.bytes + (pos - blockStart),
                                       static_cast<std::size_t>(insideEnd - pos));
            if (const std::size_t at = hay.find(run); at != std::string_view::npos) {
                return pos + at;
            }
        }
        // Runs across the seam into the next block start in this one's last m - 1 bytes.
        if (m > 1 && blockEnd < hi - 1 + m) {
            // With m = 4 and a block ending at 1000, the starts left are 997 to 999, and the seam
            // holds bytes 997 to 1002. The minimum keeps the start inside the block when the run
            // is longer than the block.
            const std::uint64_t seamStart =
                std::max(pos, blockEnd - std::min<std::uint64_t>(block.used, m - 1));
            const std::uint64_t seamEnd = std::min(hi, blockEnd);
            if (seamStart < seamEnd) {
                std::string seam;
                // Read through lineByte, since a long run may reach over more than one further
                // block.
                for (std::uint64_t i = seamStart; i < seamEnd - 1 + m; ++i) {
                    seam.push_back(static_cast<char>(lineByte(i)));
                }
                if (const std::size_t at = seam.find(run); at != std::string::npos) {
                    return seamStart + at;
                }
            }
        }
        pos = blockEnd;
    }
    return std::nullopt;
}

// Mirrors firstRun from the top down, keeping `hi` as the bound on starts still to be tried; the
// seam is therefore searched before the block's own bytes.
std::optional<std::uint64_t> LineText::lastRun(std::string_view run, std::uint64_t lo,
                                               std::uint64_t hi) const {
    const std::size_t m = run.size();
    while (hi > lo) {
        const Block& block = blockOf(hi - 1);
        const std::uint64_t blockStart = (hi - 1) / kBlockSize * kBlockSize;
        const std::uint64_t blockEnd = blockStart + block.used;
        const std::uint64_t lowest = std::max(lo, blockStart);
        // Runs across the seam into the next block come last.
        if (m > 1 && hi - 1 + m > blockEnd) {
            const std::uint64_t seamStart =
                std::max(lowest, blockEnd - std::min<std::uint64_t>(block.used, m - 1));
            std::string seam;
            // `hi` is at most the block's end here, so ending at hi - 1 + m admits no start at or
            // above `hi`.
            for (std::uint64_t i = seamStart; i < hi - 1 + m; ++i) {
                seam.push_back(static_cast<char>(lineByte(i)));
            }
            if (const auto at = LastMatchByFirstByte(seam, run)) {
                return seamStart + *at;
            }
        }
        const std::uint64_t insideEnd = std::min(blockEnd, hi - 1 + m);
        if (insideEnd > lowest) {
            const std::string_view hay(block.bytes + (lowest - blockStart),
                                       static_cast<std::size_t>(insideEnd - lowest));
            if (const auto at = LastMatchByFirstByte(hay, run)) {
                return lowest + *at;
            }
        }
        // Moves to the end of the previous block, or to `lo`, which ends the loop.
        hi = lowest;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> LineText::firstOf(const ByteSet& set, const ByteSet* next,
                                               std::uint64_t lo, std::uint64_t hi) const {
    for (std::uint64_t pos = lo; pos < hi;) {
        const Block& block = blockOf(pos);
        const std::uint64_t blockStart = pos / kBlockSize * kBlockSize;
        const auto* bytes = reinterpret_cast<const unsigned char*>(block.bytes);
        const std::size_t stop = static_cast<std::size_t>(std::min(hi - blockStart, block.used));
        for (std::size_t i = static_cast<std::size_t>(pos - blockStart); i < stop;) {
            // Eight at a time while none is in the set: most bytes of a pane are not.
            if (i + 8 <= stop &&
                !(set[bytes[i]] | set[bytes[i + 1]] | set[bytes[i + 2]] | set[bytes[i + 3]] |
                  set[bytes[i + 4]] | set[bytes[i + 5]] | set[bytes[i + 6]] | set[bytes[i + 7]])) {
                // After a group with a member in it, the scan goes on by single bytes until the
                // next eight are clear again.
                i += 8;
                continue;
            }
            // The following byte is read from the block while it is there; for the block's last
            // byte it lies in the next block and is fetched through lineByte.
            if (set[bytes[i]] &&
                (next == nullptr ||
                 (*next)[i + 1 < block.used ? bytes[i + 1] : lineByte(blockStart + i + 1)])) {
                return blockStart + i;
            }
            ++i;
        }
        pos = blockStart + stop;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> LineText::lastOf(const ByteSet& set, const ByteSet* next,
                                              std::uint64_t lo, std::uint64_t hi) const {
    while (hi > lo) {
        const Block& block = blockOf(hi - 1);
        const std::uint64_t blockStart = (hi - 1) / kBlockSize * kBlockSize;
        const auto* bytes = reinterpret_cast<const unsigned char*>(block.bytes);
        const std::size_t low = static_cast<std::size_t>(std::max(lo, blockStart) - blockStart);
        // `i` is one past the byte to be tested, so that it can come down to `low` without an
        // unsigned index passing below zero.
        for (std::size_t i = static_cast<std::size_t>(hi - blockStart); i > low;) {
            if (i >= low + 8 &&
                !(set[bytes[i - 1]] | set[bytes[i - 2]] | set[bytes[i - 3]] | set[bytes[i - 4]] |
                  set[bytes[i - 5]] | set[bytes[i - 6]] | set[bytes[i - 7]] | set[bytes[i - 8]])) {
                i -= 8;
                continue;
            }
            --i;
            if (set[bytes[i]] &&
                (next == nullptr ||
                 (*next)[i + 1 < block.used ? bytes[i + 1] : lineByte(blockStart + i + 1)])) {
                return blockStart + i;
            }
        }
        hi = blockStart + low;
    }
    return std::nullopt;
}

// With a head, `middle` must not be the first line byte held; firstMatch and lastMatch ensure a
// byte before it by starting their search one byte after `lo`.
bool LineText::fitsAround(const LineNeedle::Pattern& pattern, std::uint64_t middle) const {
    return (pattern.head == 0 || pattern.headBytes[lineByte(middle - 1)]) &&
           (pattern.tail == 0 || pattern.tailBytes[lineByte(middle + pattern.middle.size())]);
}

// `lo` and `hi` bound the byte in which the pattern begins, which is the head's byte when there is
// one and not the middle's first.
std::optional<std::uint64_t> LineText::firstMatch(const LineNeedle::Pattern& pattern,
                                                  std::uint64_t lo, std::uint64_t hi) const {
    const bool head = pattern.head > 0;
    const bool tail = pattern.tail > 0;
    if (pattern.inside) {
        return firstOf(pattern.insideBytes, nullptr, lo, hi);
    }
    if (pattern.middle.empty()) {
        // An empty middle implies a head or a tail, since the needle is not empty. With both, the
        // match is two neighbouring bytes, one from each set.
        return firstOf(head ? pattern.headBytes : pattern.tailBytes,
                       head && tail ? &pattern.tailBytes : nullptr, lo, hi);
    }
    // The middle is searched for; its neighbours are checked only where it is found.
    const std::uint64_t before = head ? 1 : 0;
    // With a head the middle starts one byte after the pattern, so the range shifts by one: for
    // [10, 20) the middle is sought in [11, 21), and a run at 15 means a match at 14.
    for (std::uint64_t at = lo + before; at < hi + before;) {
        const auto run = firstRun(pattern.middle, at, hi + before);
        if (!run) {
            return std::nullopt;
        }
        if (fitsAround(pattern, *run)) {
            return *run - before;
        }
        // Goes on by one byte, not by the run's length, so that a run overlapping the rejected one
        // is tried too.
        at = *run + 1;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> LineText::lastMatch(const LineNeedle::Pattern& pattern,
                                                 std::uint64_t lo, std::uint64_t hi) const {
    const bool head = pattern.head > 0;
    const bool tail = pattern.tail > 0;
    if (pattern.inside) {
        return lastOf(pattern.insideBytes, nullptr, lo, hi);
    }
    if (pattern.middle.empty()) {
        return lastOf(head ? pattern.headBytes : pattern.tailBytes,
                      head && tail ? &pattern.tailBytes : nullptr, lo, hi);
    }
    const std::uint64_t before = head ? 1 : 0;
    for (std::uint64_t below = hi + before; below > lo + before;) {
        const auto run = lastRun(pattern.middle, lo + before, below);
        if (!run) {
            return std::nullopt;
        }
        if (fitsAround(pattern, *run)) {
            return *run - before;
        }
        // Bounds starts only, so an earlier run that overlaps the rejected one is still found.
        below = *run;
    }
    return std::nullopt;
}

std::optional<std::size_t> LineText::findLineBytesForward(const LineNeedle& needle,
                                                          std::size_t from, std::size_t end) const {
    // An empty result does not tell a needle that has no match from one that was not searched for
    // here; the needle's kind does. The size check keeps pieceAt within the text.
    if (needle.kind != LineNeedle::kBytes || from >= end || from >= m_shownSize) {
        return std::nullopt;
    }
    const std::size_t p = pieceAt(from);
    const Piece& piece = m_pieces[p];
    if (!piece.line) {
        return std::nullopt;
    }
    const std::uint64_t pieceEnd = piece.start + piece.length;
    // One call covers one piece, so `end` is brought down to the piece's end.
    end = std::min<std::size_t>(end, static_cast<std::size_t>(m_starts[p] + piece.shown));
    // A piece that starts at shown position 40 with lineShown 500 puts a byte at line offset 520
    // at position 60.
    const auto shownAt = [&](std::uint64_t byte) {
        return static_cast<std::size_t>(m_starts[p] + (shownOfLine(byte) - piece.lineShown));
    };
    // The bytes in whose shown text a match may begin: from the one holding `from` to the one
    // holding `end` - 1.
    std::size_t into = 0;
    const std::uint64_t first = lineAtShown(piece.lineShown + (from - m_starts[p]), into);
    const std::uint64_t last = lineAtShown(piece.lineShown + (end - 1 - m_starts[p]), into) + 1;
    std::uint64_t window = kFirstWindow;
    // A window bounds where matches begin, not where they end: one may run past `hi` as long as it
    // ends within the piece.
    for (std::uint64_t lo = first; lo < last;) {
        const std::uint64_t hi = lo + std::min(window, last - lo);
        std::optional<std::size_t> best;
        for (const Pattern& pattern : needle.patterns) {
            const std::uint64_t length = patternBytes(pattern);
            // Besides skipping a pattern too long for what is left, this keeps the subtraction in
            // `stop` from wrapping.
            if (pieceEnd - lo < length) {
                continue;
            }
            // The last start that leaves room for the whole pattern: with the piece ending at 100
            // and a length of 4, starts go up to 96. This is also what lets firstMatch read ahead
            // within the line bytes.
            const std::uint64_t stop = std::min(hi, pieceEnd - length + 1);
            for (std::uint64_t at = lo; at < stop;) {
                const auto byte = firstMatch(pattern, at, stop);
                if (!byte) {
                    break;
                }
                // Only in the byte holding `from` may a match begin before it.
                if (const auto start = startIn(pattern, needle.shown, lineByte(*byte),
                                               shownAt(*byte), true, from, 0)) {
                    // Later bytes show later, so this pattern can do no better; the other patterns
                    // are still tried, as one of them may start earlier in the window.
                    best = std::min(best.value_or(*start), *start);
                    break;
                }
                at = *byte + 1;
            }
        }
        if (best) {
            // Later windows hold only later starts, so the search ends here either way. A start at
            // or past `end` can come only from the tag that holds `end` - 1, and then no match
            // before `end` exists.
            return *best < end ? best : std::nullopt;
        }
        lo = hi;
        window = std::min(2 * window, kLastWindow);
    }
    return std::nullopt;
}

std::optional<std::size_t> LineText::findLineBytesBackward(const LineNeedle& needle,
                                                           std::size_t begin,
                                                           std::size_t before) const {
    // A `before` past the text is refused, not clipped as `end` is in the forward search.
    if (needle.kind != LineNeedle::kBytes || begin >= before || before > m_shownSize) {
        return std::nullopt;
    }
    const std::size_t p = pieceAt(before - 1);
    const Piece& piece = m_pieces[p];
    if (!piece.line) {
        return std::nullopt;
    }
    const std::uint64_t pieceEnd = piece.start + piece.length;
    // Only `begin` needs clipping, because the piece is chosen as the one holding `before` - 1. A
    // match may still end after `before`, up to the piece's end.
    begin = std::max<std::size_t>(begin, static_cast<std::size_t>(m_starts[p]));
    const auto shownAt = [&](std::uint64_t byte) {
        return static_cast<std::size_t>(m_starts[p] + (shownOfLine(byte) - piece.lineShown));
    };
    std::size_t into = 0;
    const std::uint64_t first = lineAtShown(piece.lineShown + (begin - m_starts[p]), into);
    const std::uint64_t last = lineAtShown(piece.lineShown + (before - 1 - m_starts[p]), into) + 1;
    std::uint64_t window = kFirstWindow;
    // Windows are taken from the top down and grow as in the forward search, so a match close to
    // `before` is found early.
    for (std::uint64_t hi = last; hi > first;) {
        const std::uint64_t lo = hi - std::min(window, hi - first);
        std::optional<std::size_t> best;
        for (const Pattern& pattern : needle.patterns) {
            const std::uint64_t length = patternBytes(pattern);
            if (pieceEnd - lo < length) {
                continue;
            }
            // `below` bounds the starts still open and begins where the pattern just fits before
            // the piece's end; a byte that startIn turns down lowers it to that byte.
            for (std::uint64_t below = std::min(hi, pieceEnd - length + 1); below > lo;) {
                const auto byte = lastMatch(pattern, lo, below);
                if (!byte) {
                    break;
                }
                // Only in the byte holding `before` - 1 may a match begin at or after it.
                if (const auto start = startIn(pattern, needle.shown, lineByte(*byte),
                                               shownAt(*byte), false, 0, before)) {
                    // The highest start over all patterns in this window is wanted, so the others
                    // are still tried after one has matched.
                    best = std::max(best.value_or(*start), *start);
                    break;
                }
                below = *byte;
            }
        }
        if (best) {
            // All starts in lower windows are smaller still, so a best before `begin`, possible in
            // the tag that `begin` cuts, means there is no match.
            return *best >= begin ? best : std::nullopt;
        }
        hi = lo;
        window = std::min(2 * window, kLastWindow);
    }
    return std::nullopt;
}

}  // namespace vexto
