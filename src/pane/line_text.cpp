#include "pane/line_text.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>

#include "pane/huge_pages.h"
#include "pane/page_mapping.h"
#include "signal/signal_codes.h"

namespace vexto {

namespace {

struct ShownTable {
    std::array<std::string, 256> text;
    std::array<std::uint8_t, 256> length{};
    ShownTable() {
        for (int b = 0; b < 256; ++b) {
            text[b] = DecodeSignalByte(static_cast<std::uint8_t>(b));
            length[b] = static_cast<std::uint8_t>(text[b].size());
        }
    }
};

const ShownTable& shownTable() {
    static const ShownTable table;
    return table;
}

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

// The last `byte` in [data, data + size), eight bytes at a time (a zero byte of the word XOR
// the byte repeated marks it), as memchr does forward; memrchr is not everywhere.
const char* lastByte(const char* data, std::size_t size, char byte) {
    constexpr std::uint64_t kOnes = 0x0101010101010101;
    constexpr std::uint64_t kHighs = 0x8080808080808080;
    const std::uint64_t repeated = kOnes * static_cast<unsigned char>(byte);
    while (size >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, data + size - 8, 8);
        word ^= repeated;
        if (((word - kOnes) & ~word & kHighs) != 0) {
            break;
        }
        size -= 8;
    }
    while (size > 0) {
        if (data[--size] == byte) {
            return data + size;
        }
    }
    return nullptr;
}

// The last match of `needle` wholly inside `hay`. A short needle is found from its first
// byte backwards, as the standard forward search does; a longer one by the reversed needle
// searched in the reversed bytes, where Boyer-Moore-Horspool skips up to its length a step.
std::optional<std::size_t> lastIn(std::string_view hay, std::string_view needle) {
    if (hay.size() < needle.size()) {
        return std::nullopt;
    }
    if (needle.size() <= 32) {
        for (std::size_t starts = hay.size() - needle.size() + 1; starts > 0;) {
            const char* at = lastByte(hay.data(), starts, needle.front());
            if (at == nullptr) {
                return std::nullopt;
            }
            const auto start = static_cast<std::size_t>(at - hay.data());
            if (hay.compare(start, needle.size(), needle) == 0) {
                return start;
            }
            starts = start;
        }
        return std::nullopt;
    }
    const std::boyer_moore_horspool_searcher searcher(needle.rbegin(), needle.rend());
    const auto hit = std::search(hay.rbegin(), hay.rend(), searcher);
    if (hit == hay.rend()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(hay.rend() - hit) - needle.size();
}

// The bytes whose shown text begins with each character, for taking a needle apart into them.
struct NeedleTables {
    std::array<std::vector<std::uint8_t>, 256> startingWith;
    std::size_t longest = 0;
    NeedleTables() {
        for (int b = 0; b < 256; ++b) {
            const std::string& text = shownTable().text[b];
            startingWith[static_cast<unsigned char>(text.front())].push_back(
                static_cast<std::uint8_t>(b));
            longest = std::max(longest, text.size());
        }
    }
};

const NeedleTables& needleTables() {
    static const NeedleTables tables;
    return tables;
}

using Pattern = LineText::LineNeedle::Pattern;

// Line bytes a match of `pattern` covers.
std::uint64_t patternBytes(const Pattern& pattern) {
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
        const std::size_t start = base + (pattern.head > 0 ? text.size() - pattern.head : 0);
        const bool within = forward ? start >= low : start < high;
        return within ? std::optional<std::size_t>(start) : std::nullopt;
    }
    // Neither at the tag's first character nor ending at its last.
    if (text.size() < needle.size() + 2) {
        return std::nullopt;
    }
    const std::size_t lowest = 1;
    const std::size_t highest = text.size() - 1 - needle.size();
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
        return result;
    }
    result.shown = std::string(shown);
    std::vector<Pattern>& patterns = result.patterns;
    // The bytes whose tag ends (`atEnd`) or begins with `part`, not whole.
    const auto partOf = [&](std::string_view part, bool atEnd, ByteSet& set) {
        bool any = false;
        for (int b = 0; b < 256; ++b) {
            const std::string_view text = table.text[b];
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
    std::vector<Part> heads(1);
    std::vector<Part> tails(1);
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
        for (std::size_t into = 1; into + n < text.size(); ++into) {
            if (text.substr(into, n) == shown) {
                inside.insideBytes[b] = 1;
                anyInside = true;
            }
        }
    }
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
    const auto fits = [&](std::size_t i, std::size_t e, std::uint8_t b) {
        const std::string& text = table.text[b];
        return i + text.size() <= e && shown.compare(i, text.size(), text) == 0;
    };
    for (const Part& tail : tails) {
        const std::size_t e = n - tail.length;
        ways.assign(e + 1, 0);
        ways[e] = 1;
        for (std::size_t i = e; i-- > 0;) {
            std::uint64_t count = 0;
            for (const std::uint8_t b : tables.startingWith[static_cast<unsigned char>(shown[i])]) {
                if (fits(i, e, b)) {
                    count += ways[i + table.text[b].size()];
                }
            }
            ways[i] = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, kMaxPatterns + 1));
        }
        for (const Part& head : heads) {
            if (head.length > e) {
                continue;
            }
            const std::uint32_t count = ways[head.length];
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
                        rank -= after;
                    }
                }
                patterns.push_back(std::move(pattern));
            }
        }
    }
    const bool partial = std::any_of(patterns.begin(), patterns.end(), [](const Pattern& p) {
        return p.inside || p.head > 0 || p.tail > 0;
    });
    if (partial && n > kMaxPartialNeedle) {
        return decoded();
    }
    result.kind = patterns.empty() ? LineNeedle::kNowhere : LineNeedle::kBytes;
    return result;
}

LineText::PieceRun LineText::pieceRunAt(std::size_t pos) const {
    const std::size_t p = pieceAt(pos);
    return PieceRun{static_cast<std::size_t>(m_starts[p]),
                    static_cast<std::size_t>(m_pieces[p].shown), m_pieces[p].line};
}

std::uint64_t LineText::lineFrom(std::size_t p, std::size_t pos) const {
    const Piece& piece = m_pieces[p];
    if (pos >= m_starts[p] + piece.shown) {
        return piece.start + piece.length;
    }
    std::size_t into = 0;
    const std::uint64_t byte = lineAtShown(piece.lineShown + (pos - m_starts[p]), into);
    return byte + (into > 0 ? 1 : 0);
}

std::optional<std::uint64_t> LineText::firstRun(std::string_view run, std::uint64_t lo,
                                                std::uint64_t hi) const {
    const std::size_t m = run.size();
    for (std::uint64_t pos = lo; pos < hi;) {
        const Block& block = blockOf(pos);
        const std::uint64_t blockStart = pos / kBlockSize * kBlockSize;
        const std::uint64_t blockEnd = blockStart + block.used;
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
            const std::uint64_t seamStart =
                std::max(pos, blockEnd - std::min<std::uint64_t>(block.used, m - 1));
            const std::uint64_t seamEnd = std::min(hi, blockEnd);
            if (seamStart < seamEnd) {
                std::string seam;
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
            for (std::uint64_t i = seamStart; i < hi - 1 + m; ++i) {
                seam.push_back(static_cast<char>(lineByte(i)));
            }
            if (const auto at = lastIn(seam, run)) {
                return seamStart + *at;
            }
        }
        const std::uint64_t insideEnd = std::min(blockEnd, hi - 1 + m);
        if (insideEnd > lowest) {
            const std::string_view hay(block.bytes + (lowest - blockStart),
                                       static_cast<std::size_t>(insideEnd - lowest));
            if (const auto at = lastIn(hay, run)) {
                return lowest + *at;
            }
        }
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
                i += 8;
                continue;
            }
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

std::optional<std::uint64_t> LineText::firstMatch(const LineNeedle::Pattern& pattern,
                                                  std::uint64_t lo, std::uint64_t hi) const {
    const bool head = pattern.head > 0;
    const bool tail = pattern.tail > 0;
    if (pattern.inside) {
        return firstOf(pattern.insideBytes, nullptr, lo, hi);
    }
    if (pattern.middle.empty()) {
        return firstOf(head ? pattern.headBytes : pattern.tailBytes,
                       head && tail ? &pattern.tailBytes : nullptr, lo, hi);
    }
    // The middle is searched for; its neighbours are checked only where it is found.
    const std::uint64_t before = head ? 1 : 0;
    const std::size_t m = pattern.middle.size();
    for (std::uint64_t at = lo + before; at < hi + before;) {
        const auto run = firstRun(pattern.middle, at, hi + before);
        if (!run) {
            return std::nullopt;
        }
        if ((!head || pattern.headBytes[lineByte(*run - 1)]) &&
            (!tail || pattern.tailBytes[lineByte(*run + m)])) {
            return *run - before;
        }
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
    const std::size_t m = pattern.middle.size();
    for (std::uint64_t below = hi + before; below > lo + before;) {
        const auto run = lastRun(pattern.middle, lo + before, below);
        if (!run) {
            return std::nullopt;
        }
        if ((!head || pattern.headBytes[lineByte(*run - 1)]) &&
            (!tail || pattern.tailBytes[lineByte(*run + m)])) {
            return *run - before;
        }
        below = *run;
    }
    return std::nullopt;
}

std::optional<std::size_t> LineText::findLineBytesForward(const LineNeedle& needle,
                                                          std::size_t from, std::size_t end) const {
    if (needle.kind != LineNeedle::kBytes || from >= end || from >= m_shownSize) {
        return std::nullopt;
    }
    const std::size_t p = pieceAt(from);
    const Piece& piece = m_pieces[p];
    if (!piece.line) {
        return std::nullopt;
    }
    const std::uint64_t pieceEnd = piece.start + piece.length;
    end = std::min<std::size_t>(end, static_cast<std::size_t>(m_starts[p] + piece.shown));
    const auto shownAt = [&](std::uint64_t byte) {
        return static_cast<std::size_t>(m_starts[p] + (shownOfLine(byte) - piece.lineShown));
    };
    // The bytes in whose shown text a match may begin: from the one holding `from` to the one
    // holding `end` - 1.
    std::size_t into = 0;
    const std::uint64_t first = lineAtShown(piece.lineShown + (from - m_starts[p]), into);
    const std::uint64_t last = lineAtShown(piece.lineShown + (end - 1 - m_starts[p]), into) + 1;
    std::uint64_t window = kFirstWindow;
    for (std::uint64_t lo = first; lo < last;) {
        const std::uint64_t hi = lo + std::min(window, last - lo);
        std::optional<std::size_t> best;
        for (const Pattern& pattern : needle.patterns) {
            const std::uint64_t length = patternBytes(pattern);
            if (pieceEnd - lo < length) {
                continue;
            }
            const std::uint64_t stop = std::min(hi, pieceEnd - length + 1);
            for (std::uint64_t at = lo; at < stop;) {
                const auto byte = firstMatch(pattern, at, stop);
                if (!byte) {
                    break;
                }
                // Only in the byte holding `from` may a match begin before it.
                if (const auto start = startIn(pattern, needle.shown, lineByte(*byte),
                                               shownAt(*byte), true, from, 0)) {
                    best = std::min(best.value_or(*start), *start);
                    break;
                }
                at = *byte + 1;
            }
        }
        if (best) {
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
    if (needle.kind != LineNeedle::kBytes || begin >= before || before > m_shownSize) {
        return std::nullopt;
    }
    const std::size_t p = pieceAt(before - 1);
    const Piece& piece = m_pieces[p];
    if (!piece.line) {
        return std::nullopt;
    }
    const std::uint64_t pieceEnd = piece.start + piece.length;
    begin = std::max<std::size_t>(begin, static_cast<std::size_t>(m_starts[p]));
    const auto shownAt = [&](std::uint64_t byte) {
        return static_cast<std::size_t>(m_starts[p] + (shownOfLine(byte) - piece.lineShown));
    };
    std::size_t into = 0;
    const std::uint64_t first = lineAtShown(piece.lineShown + (begin - m_starts[p]), into);
    const std::uint64_t last = lineAtShown(piece.lineShown + (before - 1 - m_starts[p]), into) + 1;
    std::uint64_t window = kFirstWindow;
    for (std::uint64_t hi = last; hi > first;) {
        const std::uint64_t lo = hi - std::min(window, hi - first);
        std::optional<std::size_t> best;
        for (const Pattern& pattern : needle.patterns) {
            const std::uint64_t length = patternBytes(pattern);
            if (pieceEnd - lo < length) {
                continue;
            }
            for (std::uint64_t below = std::min(hi, pieceEnd - length + 1); below > lo;) {
                const auto byte = lastMatch(pattern, lo, below);
                if (!byte) {
                    break;
                }
                // Only in the byte holding `before` - 1 may a match begin at or after it.
                if (const auto start = startIn(pattern, needle.shown, lineByte(*byte),
                                               shownAt(*byte), false, 0, before)) {
                    best = std::max(best.value_or(*start), *start);
                    break;
                }
                below = *byte;
            }
        }
        if (best) {
            return *best >= begin ? best : std::nullopt;
        }
        hi = lo;
        window = std::min(2 * window, kLastWindow);
    }
    return std::nullopt;
}

LineText::LineText() = default;

LineText::~LineText() {
    clear();
}

const LineText::Block& LineText::blockOf(std::uint64_t at) const {
    return m_blocks[at / kBlockSize - m_firstBlock];
}

unsigned char LineText::lineByte(std::uint64_t at) const {
    return static_cast<unsigned char>(blockOf(at).bytes[at % kBlockSize]);
}

std::uint64_t LineText::shownOfLine(std::uint64_t at) const {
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

std::size_t LineText::pieceAt(std::size_t pos) const {
    const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), pos);
    return static_cast<std::size_t>(it - m_starts.begin()) - 1;
}

void LineText::recomputeStarts(std::size_t from) {
    m_starts.resize(m_pieces.size());
    std::uint64_t start = from == 0 ? 0 : m_starts[from - 1] + m_pieces[from - 1].shown;
    for (std::size_t i = from; i < m_pieces.size(); ++i) {
        m_starts[i] = start;
        start += m_pieces[i].shown;
    }
    m_shownSize = static_cast<std::size_t>(start);
}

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
    oldest->segment = kNoSegment;
    oldest->shown.clear();
    appendShown(
        std::string_view(block.bytes + first % kBlockSize, static_cast<std::size_t>(end - first)),
        shownOfLine(end) - shownOfLine(first), oldest->shown);
    oldest->segment = index;
    oldest->use = ++m_uses;
    oldest->load = ++m_loads;
    return *oldest;
}

char LineText::at(std::size_t pos) const {
    std::size_t start = 0;
    return blockAt(pos, start)[pos - start];
}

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

std::size_t LineText::find(char byte, std::size_t from, std::size_t limit) const {
    while (from < limit) {
        std::size_t start = 0;
        const std::string_view run = blockAt(from, start);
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
        if (cr + 1 < m_shownSize && at(cr + 1) == '\n') {
            return cr;
        }
    }
    return limit;
}

void LineText::appendReceived(std::string_view lineBytes) {
    if (lineBytes.empty()) {
        return;
    }
    // The blocks it needs first, so that running out of memory changes nothing.
    const std::size_t room = m_blocks.empty() ? 0 : kBlockSize - m_blocks.back().used;
    const std::size_t spill = lineBytes.size() > room ? lineBytes.size() - room : 0;
    std::vector<Block> added((spill + kBlockSize - 1) / kBlockSize);
    try {
        for (Block& block : added) {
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
        const std::uint64_t segmentEnd =
            std::min(m_lineEnd, (pieceStart / kSegment + 1) * kSegment);
        appendShown(appended.substr(0, static_cast<std::size_t>(segmentEnd - pieceStart)),
                    shownOfLine(segmentEnd) - shownBefore, filling->shown);
    }
    if (!m_pieces.empty() && m_pieces.back().line &&
        m_pieces.back().start + m_pieces.back().length == pieceStart) {
        m_pieces.back().length += count;
        m_pieces.back().shown += shown - shownBefore;
        recomputeStarts(m_pieces.size() - 1);
    } else {
        m_pieces.push_back(Piece{true, pieceStart, count, shown - shownBefore, shownBefore});
        recomputeStarts(m_pieces.size() - 1);
    }
    m_heldBytes += static_cast<std::size_t>(count);
}

std::size_t LineText::splitAt(std::size_t pos) {
    if (pos == m_shownSize) {
        return m_pieces.size();
    }
    const std::size_t p = pieceAt(pos);
    if (m_starts[p] == pos) {
        return p;
    }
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
    std::size_t split = parts;
    std::uint64_t restStart = byte;
    if (into > 0) {
        // Inside a tag: its two halves become typed text, so the cut falls between them.
        const std::string& tag = shownTable().text[lineByte(byte)];
        const std::size_t typedAt = m_typed.size();
        m_typed.insert(typedAt, tag);
        part[parts++] = Piece{false, typedAt, into, into};
        split = parts;
        part[parts++] = Piece{false, typedAt + into, tag.size() - into, tag.size() - into};
        restStart = byte + 1;
        m_heldBytes += tag.size() - 1;
    }
    if (restStart < piece.start + piece.length) {
        const std::uint64_t restShown = shownOfLine(restStart);
        part[parts++] = Piece{true, restStart, piece.start + piece.length - restStart,
                              piece.shown - (restShown - pieceShown), restShown};
    }
    m_pieces.erase(m_pieces.begin() + static_cast<std::ptrdiff_t>(p));
    m_pieces.insert(m_pieces.begin() + static_cast<std::ptrdiff_t>(p), part.begin(),
                    part.begin() + static_cast<std::ptrdiff_t>(parts));
    recomputeStarts(p);
    return p + split;
}

void LineText::replace(std::size_t pos, std::size_t removed, std::string_view shown) {
    if (pos > m_shownSize || removed > m_shownSize - pos) {
        throw std::out_of_range("text range outside the pane's text");
    }
    if (removed == 0 && shown.empty()) {
        return;
    }
    m_lastRun.valid = false;
    const std::size_t first = splitAt(pos);
    const std::size_t last = splitAt(pos + removed);
    for (std::size_t i = first; i < last; ++i) {
        m_heldBytes -= static_cast<std::size_t>(m_pieces[i].length);
    }
    m_pieces.erase(m_pieces.begin() + static_cast<std::ptrdiff_t>(first),
                   m_pieces.begin() + static_cast<std::ptrdiff_t>(last));
    if (!shown.empty()) {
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

std::size_t LineText::heldIn(std::size_t pos, std::size_t count) const {
    std::size_t held = 0;
    const std::size_t end = pos + count;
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
        first += into > 0 ? 1 : 0;
        const std::uint64_t last = to == piece.shown ? piece.start + piece.length
                                                     : lineAtShown(piece.lineShown + to, into);
        held += last > first ? static_cast<std::size_t>(last - first) : 0;
    }
    return held;
}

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
