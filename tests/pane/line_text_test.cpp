#include "pane/line_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "pane/huge_pages.h"
#include "signal/signal_codes.h"

namespace vexto {
namespace {

// Bytes of the kinds a line delivers: random bytes (many show as tags), text with line
// breaks, text of bytes that all show as themselves, and runs of one byte.
std::string lineBytes(std::mt19937& random, std::size_t size) {
    std::string bytes(size, '\0');
    switch (random() % 4) {
        case 3:
            for (char& b : bytes) {
                b = "pqrsPQRS\t\r\n"[random() % 11];
            }
            break;
        case 0:
            for (char& b : bytes) {
                b = static_cast<char>(random() % 256);
            }
            break;
        case 1:
            for (std::size_t i = 0; i < size; ++i) {
                bytes[i] = i % 60 == 58 ? '\r' : i % 60 == 59 ? '\n' : "abc\tQ<>"[random() % 7];
            }
            break;
        default:
            std::fill(bytes.begin(), bytes.end(), static_cast<char>(random() % 256));
            break;
    }
    return bytes;
}

// Reads every way the pane reads, against the plain string the text must show.
void expectShows(const LineText& text, const std::string& shown, std::mt19937& random) {
    ASSERT_EQ(text.size(), shown.size());
    ASSERT_TRUE(text.slice(0, text.size()) == shown);
    std::string runs;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t start = 0;
        const std::string_view run = text.blockAt(pos, start);
        ASSERT_LE(start, pos);
        ASSERT_GT(start + run.size(), pos);
        runs.append(run.substr(pos - start));
        pos = start + run.size();
    }
    ASSERT_TRUE(runs == shown);
    for (int probe = 0; probe < 200 && !shown.empty(); ++probe) {
        const std::size_t pos = random() % shown.size();
        ASSERT_EQ(text.at(pos), shown[pos]) << "at " << pos;
        const std::size_t limit = pos + random() % (shown.size() - pos + 1);
        const char byte = "\r\n\t<Aa"[random() % 6];
        ASSERT_EQ(text.find(byte, pos, limit), std::min(shown.find(byte, pos), limit));
        std::size_t crlf = shown.find("\r\n", pos);
        crlf = crlf == std::string::npos || crlf >= limit ? limit : crlf;
        ASSERT_EQ(text.findCrLf(pos, limit), crlf);
    }
}

// The text against a plain string over random mixes of appends, edits anywhere (inside
// tags too), front drops and clears; with enough bytes to span several blocks.
TEST(LineTextTest, ShowsWhatThePlainDecodedStringShowsThroughRandomMixes) {
    std::mt19937 random(29);
    LineText text;
    std::string shown;
    for (int step = 0; step < 250; ++step) {
        const int op = static_cast<int>(random() % 20);
        if (op < 9) {
            // Mostly small chunks, now and then one larger than a block.
            const std::size_t size =
                step % 37 == 0 ? LineText::kBlockSize + random() % 70000 : random() % 9000;
            const std::string bytes = lineBytes(random, size);
            text.appendReceived(bytes);
            shown += DecodeSignalText(bytes);
        } else if (op < 17) {
            const std::size_t pos = shown.empty() ? 0 : random() % (shown.size() + 1);
            const std::size_t removed = std::min<std::size_t>(
                shown.size() - pos, op == 16 ? random() % 200000 : random() % 30);
            const std::string typed(random() % 5, "xy\r\n"[random() % 4]);
            text.replace(pos, removed, typed);
            shown.replace(pos, removed, typed);
        } else if (op < 19) {
            // The oldest text goes, as a full pane makes room.
            const std::size_t removed =
                std::min<std::size_t>(shown.size(), random() % (2 * LineText::kBlockSize));
            text.replace(0, removed, {});
            shown.erase(0, removed);
        } else if (step % 3 == 0) {
            text.clear();
            shown.clear();
        }
        ASSERT_NO_FATAL_FAILURE(expectShows(text, shown, random)) << "step " << step;
    }
}

// One byte held per received byte, however long its tags; dropping the oldest text gives its
// blocks back.
TEST(LineTextTest, HoldsOneBytePerReceivedByteAndGivesDroppedBlocksBack) {
    std::mt19937 random(31);
    LineText text;
    std::string bytes(std::size_t{8} << 20, '\0');
    for (char& b : bytes) {
        b = static_cast<char>(0x40 | random() % 16);  // every one a tag of 11 or 12 bytes
    }
    text.appendReceived(bytes);
    EXPECT_EQ(text.heldBytes(), bytes.size());
    EXPECT_GT(text.size(), 10 * bytes.size());
    EXPECT_LT(static_cast<double>(text.allocatedBytes()), 1.05 * static_cast<double>(bytes.size()));
    text.replace(0, text.size() - 100, {});
    EXPECT_EQ(text.heldBytes() > 0 && text.heldBytes() <= 100, true) << text.heldBytes();
    // The last block, the slab of the typed text (the halves of the tag cut) and the decoded
    // cache stay; the three blocks before are gone.
    EXPECT_LT(text.allocatedBytes(),
              LineText::kBlockSize + kHugePageSize + 4 * 12 * LineText::kSegment + (64 << 10));
    EXPECT_EQ(text.slice(0, text.size()),
              DecodeSignalText(bytes).substr(DecodeSignalText(bytes).size() - 100));
}

// A search for a needle's patterns goes through windows of line bytes; a match is found in
// whichever window it falls, just before, at and just after each window's edge, forward and
// backward. The patterns here are found by the middle's bytes, by two tags side by side and by
// the one tag a needle lies inside.
TEST(LineTextTest, FindsAMatchOfLineBytesAtEveryDistanceFromWhereTheSearchBegins) {
    constexpr std::size_t kAt = std::size_t{4} << 20;
    // Nothing but 'p' around the match: each byte shows as itself, so line bytes and shown
    // positions are the same up to it.
    std::string bytes(2 * kAt, 'p');
    bytes.replace(kAt, 3, "\x33\xf1q");  // <AVR_EPAR3><END1>q
    LineText text;
    text.appendReceived(bytes);
    const std::string shown = DecodeSignalText(bytes);
    // The window edges: each window doubles up to the last one's size.
    std::vector<std::size_t> edges;
    for (std::uint64_t edge = 0, window = LineText::kFirstWindow; edge + window < kAt;
         window = std::min(2 * window, LineText::kLastWindow)) {
        edge += window;
        edges.push_back(static_cast<std::size_t>(edge));
    }
    ASSERT_GE(edges.size(), 8u);
    for (const char* needle : {"3><END1>q", "1>q", "3><EN", "EPAR", "<END1>q"}) {
        const LineText::LineNeedle line = LineText::lineNeedle(needle);
        ASSERT_EQ(line.kind, LineText::LineNeedle::kBytes) << needle;
        const std::size_t match = shown.find(needle);
        ASSERT_NE(match, std::string::npos);
        for (const std::size_t edge : edges) {
            for (const std::size_t distance : {edge - 1, edge, edge + 1}) {
                EXPECT_EQ(text.findLineBytesForward(line, kAt - distance, shown.size()), match)
                    << needle << " from " << distance << " bytes before";
                // The last byte a match may begin in lies `distance` bytes after the match's.
                const std::size_t before = shown.size() - bytes.size() + kAt + distance + 1;
                EXPECT_EQ(text.findLineBytesBackward(line, 0, before), match)
                    << needle << " from " << distance << " bytes after";
            }
        }
    }
}

}  // namespace
}  // namespace vexto
