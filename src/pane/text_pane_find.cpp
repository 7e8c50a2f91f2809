/*
 * Finds a needle in a pane's text, forward or backward. The wrapping searches run FindForward or
 * FindBackward over two ranges in turn; those two split the text into pieces and hand each stretch
 * either to LineText's byte search or to decodedForward and decodedBackward, which go through the
 * text as shown. A range bounds where a match starts, not where it ends. Positions are offsets in
 * the text as shown, so hits of either kind of search are returned unchanged.
 */
#include "pane/text_pane_find.h"

#include <algorithm>
#include <string>

#include "pane/byte_search.h"
#include "pane/line_text.h"

namespace vexto {
namespace {

// Search through the text as shown, block by block.
std::optional<std::size_t> decodedForward(const TextPaneModel& model, std::string_view needle,
                                          std::size_t from, std::size_t end) {
    const std::size_t n = needle.size();
    const std::size_t size = model.size();
    end = std::min(end, size);
    // A needle longer than the text must leave here, or `size - n + 1` below would wrap around to
    // a huge bound.
    if (n == 0 || n > size || from >= end) {
        return std::nullopt;
    }
    // Matches may start only up to here.
    end = std::min(end, size - n + 1);
    std::size_t pos = from;
    while (pos < end) {
        std::size_t blockStart = 0;
        const std::string_view block = model.blockAt(pos, blockStart);
        const std::size_t blockEnd = blockStart + block.size();
        // Matches wholly inside this block, starting before `end`.
        const std::size_t inside = std::min(blockEnd, end - 1 + n);
        // The view begins at `pos`, so a hit counts from there. Its starts all come before those
        // at the seam, so a hit here is the first one.
        if (const auto hit = FirstMatchIn(block.substr(pos - blockStart, inside - pos), needle)) {
            return pos + *hit;
        }
        // Matches across the seam start in the block's last n - 1 bytes.
        if (n > 1 && blockEnd < end - 1 + n) {
            // With n = 3 and a block [0, 10), the search above covers starts 0 to 7, while 8 and 9
            // need bytes of the next block. The inner min keeps the subtraction from wrapping when
            // the needle is longer than the text up to `blockEnd`.
            const std::size_t seamStart = std::max(pos, blockEnd - std::min(blockEnd, n - 1));
            const std::size_t seamEnd = std::min(end, blockEnd);
            if (seamStart < seamEnd) {
                // The n - 1 extra bytes complete a match starting at `seamEnd - 1`: in the same
                // example slice(8, 4) copies bytes 8 to 11. This stays within the text because
                // `end` is at most size - n + 1.
                const std::string seam = model.slice(seamStart, seamEnd - seamStart + n - 1);
                if (const auto hit = FirstMatchIn(seam, needle)) {
                    return seamStart + *hit;
                }
            }
        }
        pos = blockEnd;
    }
    return std::nullopt;
}

std::optional<std::size_t> decodedBackward(const TextPaneModel& model, std::string_view needle,
                                           std::size_t begin, std::size_t before) {
    const std::size_t n = needle.size();
    const std::size_t size = model.size();
    if (n == 0 || n > size) {
        return std::nullopt;
    }
    before = std::min(before, size - n + 1);
    if (begin >= before) {
        return std::nullopt;
    }
    // `limit` is one past the last start still to look at.
    std::size_t limit = before;
    while (limit > begin) {
        std::size_t blockStart = 0;
        const std::string_view block = model.blockAt(limit - 1, blockStart);
        const std::size_t blockEnd = blockStart + block.size();
        const std::size_t lowest = std::max(begin, blockStart);
        // Matches across the seam into the next block come last in text order.
        if (n > 1 && limit - 1 + n > blockEnd) {
            const std::size_t seamStart = std::max(lowest, blockEnd - std::min(blockEnd, n - 1));
            // Stops at the last byte of a match starting at `limit - 1`. For n = 3, a block [0,
            // 10) and limit 9 it copies bytes 8 to 10, so start 9, already ruled out, cannot
            // match.
            const std::string seam = model.slice(seamStart, limit - 1 + n - seamStart);
            if (const auto hit = LastMatchIn(seam, needle)) {
                return seamStart + *hit;
            }
        }
        const std::size_t insideEnd = std::min(blockEnd, limit - 1 + n);
        if (insideEnd > lowest) {
            if (const auto hit =
                    LastMatchIn(block.substr(lowest - blockStart, insideEnd - lowest), needle)) {
                return lowest + *hit;
            }
        }
        // Starts from `lowest` up are done. The next round takes the block before, whose seam
        // reads into this one.
        limit = lowest;
    }
    return std::nullopt;
}

}  // namespace

// Where the pane keeps the line's bytes, a needle is searched for as the patterns of bytes it
// can lie in (LineText::lineNeedle), piece by piece: decoding runs at a fraction of the speed
// of a byte search. The text as shown is searched only where a match may touch typed text or run
// from one piece into the next.
std::optional<std::size_t> FindForward(const TextPaneModel& model, std::string_view needle,
                                       std::size_t from, std::size_t end) {
    const LineText* lines = model.lineText();
    const std::size_t n = needle.size();
    end = std::min(end, model.size());
    // An empty needle must not get past this, since `n - 1` below would wrap around.
    if (lines == nullptr || n == 0 || from >= end) {
        return decodedForward(model, needle, from, end);
    }
    const LineText::LineNeedle line = LineText::lineNeedle(needle);
    if (line.kind == LineText::LineNeedle::kDecoded) {
        return decodedForward(model, needle, from, end);
    }
    std::size_t pos = from;
    while (pos < end) {
        const LineText::PieceRun run = lines->pieceRunAt(pos);
        const std::size_t runEnd = run.start + run.size;
        if (!run.line) {
            // `runEnd` limits only the start, so a match that begins in this piece and ends in the
            // next is still found.
            if (auto hit = decodedForward(model, needle, pos, std::min(end, runEnd))) {
                return hit;
            }
            pos = runEnd;
            continue;
        }
        // Starts from which a match would run past the piece's end.
        const std::size_t crossing = std::max(pos, runEnd - std::min(runEnd - run.start, n - 1));
        // For a piece [100, 200) and n = 5, `crossing` is 196: a match at 195 ends exactly at 200,
        // one at 196 runs over. For a kind other than kBytes, only the crossing starts are looked
        // at.
        if (line.kind == LineText::LineNeedle::kBytes && pos < crossing) {
            if (auto hit = lines->findLineBytesForward(line, pos, std::min(end, crossing))) {
                return hit;
            }
        }
        if (crossing < std::min(end, runEnd)) {
            if (auto hit = decodedForward(model, needle, crossing, std::min(end, runEnd))) {
                return hit;
            }
        }
        pos = runEnd;
    }
    return std::nullopt;
}

// Works down from `before`, each round taking the piece that holds `limit - 1`. Crossing starts
// are tried ahead of the inside ones because they lie higher, so the first hit is the last match.
std::optional<std::size_t> FindBackward(const TextPaneModel& model, std::string_view needle,
                                        std::size_t begin, std::size_t before) {
    const LineText* lines = model.lineText();
    const std::size_t n = needle.size();
    before = std::min(before, model.size());
    if (lines == nullptr || n == 0 || begin >= before) {
        return decodedBackward(model, needle, begin, before);
    }
    const LineText::LineNeedle line = LineText::lineNeedle(needle);
    if (line.kind == LineText::LineNeedle::kDecoded) {
        return decodedBackward(model, needle, begin, before);
    }
    std::size_t limit = before;
    while (limit > begin) {
        const LineText::PieceRun run = lines->pieceRunAt(limit - 1);
        const std::size_t runEnd = run.start + run.size;
        const std::size_t lowest = std::max(begin, run.start);
        if (!run.line) {
            if (auto hit = decodedBackward(model, needle, lowest, limit)) {
                return hit;
            }
            limit = lowest;
            continue;
        }
        // This can lie above `limit`: for a piece [100, 200), n = 5 and limit 150 it is 196. Then
        // the decoded search is skipped and `insideEnd` is 150.
        const std::size_t crossing = std::max(lowest, runEnd - std::min(runEnd - run.start, n - 1));
        if (crossing < limit) {
            if (auto hit = decodedBackward(model, needle, crossing, limit)) {
                return hit;
            }
        }
        const std::size_t insideEnd = std::min(limit, crossing);
        if (line.kind == LineText::LineNeedle::kBytes && lowest < insideEnd) {
            if (auto hit = lines->findLineBytesBackward(line, lowest, insideEnd)) {
                return hit;
            }
        }
        limit = lowest;
    }
    return std::nullopt;
}

std::optional<std::size_t> FindNextWrapping(const TextPaneModel& model, std::string_view needle,
                                            std::size_t from) {
    if (auto hit = FindForward(model, needle, from, model.size())) {
        return hit;
    }
    // Covers the starts the first pass left out. A match starting before `from` but running past
    // it is found here.
    return FindForward(model, needle, 0, from);
}

std::optional<std::size_t> FindPreviousWrapping(const TextPaneModel& model, std::string_view needle,
                                                std::size_t before) {
    if (auto hit = FindBackward(model, needle, 0, before)) {
        return hit;
    }
    // Reached only when nothing starts before `before`, so the last match from there on is the
    // last in the text. With `before` at the text's end this range is empty.
    return FindBackward(model, needle, before, model.size());
}

}  // namespace vexto
