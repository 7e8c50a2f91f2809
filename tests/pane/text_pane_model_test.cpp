#include "pane/text_pane_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pane/huge_pages.h"
#include "pane/text_pane_find.h"
#include "signal/signal_codes.h"
#include "signal/signal_tags.h"

namespace vexto {
namespace {

std::vector<std::string> modelLines(const TextPaneModel& model) {
    std::vector<std::string> lines;
    for (std::size_t row = 0; row < model.rowCount(); ++row) {
        lines.push_back(model.slice(model.rowStart(row), model.rowEnd(row) - model.rowStart(row)));
    }
    return lines;
}

std::vector<std::size_t> rowStarts(const TextPaneModel& model) {
    std::vector<std::size_t> starts;
    for (std::size_t row = 0; row < model.rowCount(); ++row) {
        starts.push_back(model.rowStart(row));
    }
    return starts;
}

// The layout the model's rules give, worked out plainly over the whole text.
struct Layout {
    std::vector<std::size_t> lineStarts;
    std::vector<std::size_t> rowStarts;
};

// With `beforeTags`, a row cut at the width inside a tag is cut where the tag starts instead,
// unless the tag starts the row.
Layout plainLayout(const std::string& text, std::size_t columns, bool beforeTags = false) {
    const auto blank = [&](std::size_t i) { return text[i] == ' ' || text[i] == '\t'; };
    Layout layout{{0}, {}};
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '\r' && text[i + 1] == '\n') {
            layout.lineStarts.push_back(i + 2);
        }
    }
    for (std::size_t line = 0; line < layout.lineStarts.size(); ++line) {
        const std::size_t end =
            line + 1 < layout.lineStarts.size() ? layout.lineStarts[line + 1] - 2 : text.size();
        std::size_t start = layout.lineStarts[line];
        while (true) {
            layout.rowStarts.push_back(start);
            if (end - start <= columns) {
                break;
            }
            std::size_t cut = start + columns;
            if (blank(start + columns)) {
                cut = start + columns + 1;
            } else {
                for (std::size_t i = start + columns; i-- > start;) {
                    if (blank(i)) {
                        cut = i + 1;
                        break;
                    }
                }
            }
            for (std::size_t i = start + 1; beforeTags && cut == start + columns && i < cut; ++i) {
                const auto tag = SignalTagAt(text, i);
                if (tag && i + tag->length > cut && tag->length <= columns) {
                    cut = i;
                }
            }
            if (cut == end) {
                break;
            }
            start = cut;
        }
    }
    return layout;
}

std::size_t indexOf(const std::vector<std::size_t>& starts, std::size_t pos) {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), pos) -
                                    starts.begin()) -
           1;
}

// Every row, line and position of the model against the plain layout; the first difference.
::testing::AssertionResult matchesPlainLayout(const TextPaneModel& model, const std::string& text,
                                              std::mt19937& random) {
    const Layout layout =
        plainLayout(text, static_cast<std::size_t>(model.columns()), model.wrapsBeforeTags());
    const auto fail = [](auto what, std::size_t at, std::size_t actual, std::size_t expected) {
        return ::testing::AssertionFailure()
               << what << " " << at << ": " << actual << ", expected " << expected;
    };
    if (model.size() != text.size() || model.text() != text) {
        return ::testing::AssertionFailure() << "text differs";
    }
    if (model.rowCount() != layout.rowStarts.size()) {
        return fail("row count of text size", text.size(), model.rowCount(),
                    layout.rowStarts.size());
    }
    if (model.lineCount() != layout.lineStarts.size()) {
        return fail("line count of text size", text.size(), model.lineCount(),
                    layout.lineStarts.size());
    }
    std::vector<std::size_t> rows(layout.rowStarts.size());
    for (std::size_t row = 0; row < rows.size(); ++row) {
        rows[row] = row;
    }
    // In order, then a sample out of order, so that look-ups also jump between blocks.
    std::shuffle(rows.begin(), rows.end(), random);
    rows.resize(std::min<std::size_t>(rows.size(), 40));
    for (std::size_t row = 0; row < layout.rowStarts.size(); ++row) {
        rows.push_back(row);
    }
    for (const std::size_t row : rows) {
        if (model.rowStart(row) != layout.rowStarts[row]) {
            return fail("start of row", row, model.rowStart(row), layout.rowStarts[row]);
        }
        std::size_t end = text.size();
        if (row + 1 < layout.rowStarts.size()) {
            const std::size_t next = layout.rowStarts[row + 1];
            end = std::binary_search(layout.lineStarts.begin(), layout.lineStarts.end(), next)
                      ? next - 2
                      : next;
        }
        if (model.rowEnd(row) != end) {
            return fail("end of row", row, model.rowEnd(row), end);
        }
    }
    for (std::size_t i = 0; i < std::min<std::size_t>(layout.lineStarts.size(), 60); ++i) {
        const std::size_t line = i % 2 == 0 ? i : random() % layout.lineStarts.size();
        if (model.lineStart(line) != layout.lineStarts[line]) {
            return fail("start of line", line, model.lineStart(line), layout.lineStarts[line]);
        }
    }
    // A position's row: on both sides of row starts, where an off-by-one shows, and anywhere;
    // mostly in order, as the pane asks, and a few out of order.
    std::vector<std::size_t> positions;
    for (int i = 0; i < 600; ++i) {
        std::size_t pos = random() % (text.size() + 1);
        if (i % 2 == 0) {
            const std::size_t start = layout.rowStarts[random() % layout.rowStarts.size()];
            pos = std::min(text.size(), start + random() % 3 - std::min<std::size_t>(start, 1));
        }
        positions.push_back(pos);
    }
    std::sort(positions.begin() + 40, positions.end());
    for (const std::size_t pos : positions) {
        if (model.rowOf(pos) != indexOf(layout.rowStarts, pos)) {
            return fail("row of position", pos, model.rowOf(pos), indexOf(layout.rowStarts, pos));
        }
    }
    for (std::size_t pos = 0; pos <= text.size(); ++pos) {
        const bool lineStart =
            std::binary_search(layout.lineStarts.begin(), layout.lineStarts.end(), pos);
        if (model.isLineStart(pos) != lineStart) {
            return fail("line start at", pos, model.isLineStart(pos), lineStart);
        }
    }
    // Finding a position's line scans from the block's start: a sample, around line starts too.
    for (int i = 0; i < 60; ++i) {
        std::size_t pos = random() % (text.size() + 1);
        if (i % 2 == 0) {
            const std::size_t start = layout.lineStarts[random() % layout.lineStarts.size()];
            pos = std::min(text.size(), start + random() % 3 - std::min<std::size_t>(start, 2));
        }
        if (model.lineOf(pos) != indexOf(layout.lineStarts, pos)) {
            return fail("line of position", pos, model.lineOf(pos),
                        indexOf(layout.lineStarts, pos));
        }
    }
    return ::testing::AssertionSuccess();
}

// Text of tens of kilobytes in the shapes a device sends.
std::string shapedText(const std::string& shape, std::size_t size, std::mt19937& random) {
    std::string text;
    while (text.size() < size) {
        if (shape == "endless") {
            text.push_back(static_cast<char>('!' + random() % 90));
        } else if (shape == "words") {
            text.append(random() % 12, static_cast<char>('a' + random() % 26));
            text.push_back(random() % 4 == 0 ? '\t' : ' ');
        } else if (shape == "received") {
            // What the receive pane holds: tags of every width among text, now and then a
            // blank or a line break.
            const auto byte = static_cast<char>(random() % 256);
            text += random() % 40 == 0 ? std::string("\r\n") : DecodeSignalText({&byte, 1});
        } else if (shape == "crlf80") {
            text.append(80, static_cast<char>('A' + random() % 26));
            text.append("\r\n");
        } else {
            static const std::string alphabet = "ab \r\n\r\n\t\r\r\n\n";
            text.push_back(alphabet[random() % alphabet.size()]);
        }
    }
    return text;
}

// ---- line breaks and wrapping ----

TEST(TextPaneModelTest, OnlyCrLfPairsBreakLines) {
    struct Case {
        std::string text;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"AB\r\nCD", {"AB", "CD"}},
        {"A\rB\nC", {"A\rB\nC"}},
        {"A\n\rB", {"A\n\rB"}},
        {"A\r\r\nB", {"A\r", "B"}},
        {"A\r\n\nB", {"A", "\nB"}},
        {"A\r\n\r\nB", {"A", "", "B"}},
        {"AB\r\n", {"AB", ""}},
        {"", {""}},
        {std::string("\0\r\n\xFF", 4), {std::string(1, '\0'), "\xFF"}},
    };
    for (const Case& c : cases) {
        TextPaneModel model;
        model.setText(c.text);
        EXPECT_EQ(modelLines(model), c.rows) << "text of " << c.text.size() << " bytes";
        EXPECT_EQ(model.text(), c.text);
    }
}

TEST(TextPaneModelTest, WrapsAfterBlanksElseAtTheWidth) {
    struct Case {
        std::string text;
        std::vector<std::string> rows;
    };
    // Four columns per row.
    const Case cases[] = {
        {"abcdefghij", {"abcd", "efgh", "ij"}},
        {"ab cdef", {"ab ", "cdef"}},
        {"abcd efgh", {"abcd ", "efgh"}},    // a blank just past the edge hangs on the row
        {"a\tbcdef", {"a\t", "bcde", "f"}},  // tabs are blanks too
        {"abcd\r\nefgh ij", {"abcd", "efgh ", "ij"}},
        {"ab c de fg", {"ab c ", "de ", "fg"}},
        {"abcd \r\nxy", {"abcd ", "xy"}},  // the hanging blank ends its line: no empty row
    };
    for (const Case& c : cases) {
        TextPaneModel model;
        model.setColumns(4);
        model.setText(c.text);
        EXPECT_EQ(modelLines(model), c.rows) << c.text;
    }
}

TEST(TextPaneModelTest, ReceivedTextWrapsBeforeATagThatWouldNotFit) {
    struct Case {
        int columns;
        std::string text;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {12, "ab<AVR_REC:1>cd", {"ab", "<AVR_REC:1>c", "d"}},
        {12, "abc<END3>xyz", {"abc<END3>xyz"}},          // fits: nothing moves
        {10, "<AVR_REC:10>ab", {"<AVR_REC:1", "0>ab"}},  // wider than the row: cut inside
        {10, "a<AVR_REC:10>", {"a<AVR_REC:", "10>"}},
        {8, "x <END3>yz<END4>", {"x ", "<END3>yz", "<END4>"}},  // blanks still come first
        {6, "ab<AVR_", {"ab<AVR", "_"}},                        // not a tag (yet): cut at the width
        {6, "ab <END3>", {"ab ", "<END3>"}},
    };
    for (const Case& c : cases) {
        TextPaneModel model;
        model.setWrapBeforeTags(true);
        model.setColumns(c.columns);
        model.setText(c.text);
        EXPECT_EQ(modelLines(model), c.rows) << c.text;
    }
    // Sent text keeps the plain rule: its "<" is whatever the user typed.
    TextPaneModel sent;
    sent.setColumns(12);
    sent.setText("ab<AVR_REC:1>cd");
    EXPECT_EQ(modelLines(sent), (std::vector<std::string>{"ab<AVR_REC:1", ">cd"}));
}

// A tag that arrives a byte at a time moves to the next row once it is whole.
TEST(TextPaneModelTest, ATagCompletedByAnAppendMovesToTheNextRow) {
    TextPaneModel model;
    model.setWrapBeforeTags(true);
    model.setColumns(10);
    const std::string text = "abcde<AVR_ACK3>f";
    for (char c : text) {
        model.replace(model.size(), 0, std::string(1, c));
        model.rowCount();
    }
    EXPECT_EQ(modelLines(model), (std::vector<std::string>{"abcde", "<AVR_ACK3>", "f"}));
    std::mt19937 random(3);
    EXPECT_TRUE(matchesPlainLayout(model, text, random));
}

// Edits re-wrap only near the edit; the rows they leave must equal a full re-wrap of the result.
TEST(TextPaneModelTest, RandomEditsKeepRowsAndLinesEqualToAFreshLayout) {
    std::mt19937 random(7);
    const std::string alphabet = "ab \r\n\r\n\t";
    for (int columns : {1, 3, 7}) {
        TextPaneModel model;
        model.setColumns(columns);
        std::string expected;
        for (int step = 0; step < 600; ++step) {
            const std::size_t pos = random() % (expected.size() + 1);
            const std::size_t removed =
                random() % 4 == 0 ? random() % (expected.size() - pos + 1)
                                  : std::min<std::size_t>(random() % 3, expected.size() - pos);
            std::string inserted;
            for (std::size_t n = random() % 12; n > 0; --n) {
                inserted.push_back(alphabet[random() % alphabet.size()]);
            }
            if (step % 5 == 0) {
                model.replace(expected.size(), 0, inserted);
                expected.append(inserted);
            } else {
                model.replace(pos, removed, inserted);
                expected.replace(pos, removed, inserted);
            }
            model.rowCount();  // keeps the rows laid out, so the next edit updates them
            TextPaneModel fresh;
            fresh.setColumns(columns);
            fresh.setText(expected);
            ASSERT_EQ(model.text(), expected) << "step " << step;
            ASSERT_EQ(rowStarts(model), rowStarts(fresh))
                << "columns " << columns << " step " << step;
            ASSERT_EQ(model.lineCount(), fresh.lineCount()) << "step " << step;
            for (std::size_t line = 0; line < fresh.lineCount(); ++line) {
                ASSERT_EQ(model.lineStart(line), fresh.lineStart(line)) << "step " << step;
            }
        }
    }
}

TEST(TextPaneModelTest, LargeTextSpansManyBlocksAndEditsInTheMiddle) {
    std::string text;
    for (std::size_t i = 0; i < 3 * ChunkedBytes::kChunkSize + 123; ++i) {
        text.push_back(static_cast<char>('a' + i % 26));
    }
    TextPaneModel model;
    model.setColumns(50);
    model.setText(text);
    model.rowCount();
    const std::size_t middle = ChunkedBytes::kChunkSize - 3;
    model.replace(middle, 10, "\r\nXYZ");
    text.replace(middle, 10, "\r\nXYZ");
    model.replace(10, 0, std::string(ChunkedBytes::kChunkSize + 5, 'q'));
    text.insert(10, std::string(ChunkedBytes::kChunkSize + 5, 'q'));
    model.replace(5, 2 * ChunkedBytes::kChunkSize, "");
    text.erase(5, 2 * ChunkedBytes::kChunkSize);
    EXPECT_EQ(model.text(), text);
    TextPaneModel fresh;
    fresh.setColumns(50);
    fresh.setText(text);
    EXPECT_EQ(rowStarts(model), rowStarts(fresh));
}

// Lines of words with CR LF breaks, so the rows are cut at blanks and at line ends.
std::string wordyText(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) {
        text.append(std::string(1 + random() % 9, static_cast<char>('a' + random() % 26)));
        text.append(random() % 12 == 0 ? "\r\n" : " ");
    }
    text.resize(size);
    return text;
}

TEST(TextPaneModelTest, AnAppendThatRunsOutOfMemoryHappensWholeOrNotAtAll) {
    // Blocks come from 2 MiB mappings: inserting 5 MiB needs several, and the failure is made
    // to strike at each of them in turn, part way through the insert.
    const std::string base = wordyText(3 << 20, 1);
    const std::string more = wordyText(5 << 20, 2);
    const struct {
        const char* name;
        std::size_t pos;
    } places[] = {{"at the end", base.size()}, {"in the middle", base.size() / 2 + 7}};
    for (const auto& place : places) {
        for (std::size_t successes = 0; successes <= 4; ++successes) {
            SCOPED_TRACE(std::string(place.name) + ", failing after " + std::to_string(successes) +
                         " mappings");
            TextPaneModel model;
            model.setColumns(61);
            model.setText(base);
            model.rowCount();  // laid out, so the edit has to keep the rows up to date
            std::string expected = base;
            FailHugePageMapsAfter(successes);
            try {
                model.replace(place.pos, 0, more);
                expected.insert(place.pos, more);
            } catch (const std::bad_alloc&) {
                // The text stays as it was.
            }
            FailHugePageMapsAfter(kNeverFail);
            ASSERT_EQ(model.size(), expected.size());
            ASSERT_TRUE(model.text() == expected);
            TextPaneModel fresh;
            fresh.setColumns(61);
            fresh.setText(expected);
            ASSERT_EQ(rowStarts(model), rowStarts(fresh));
            ASSERT_EQ(model.lineCount(), fresh.lineCount());
            // And the model goes on working: a later append lands where it belongs.
            model.replace(model.size(), 0, "\r\nafter");
            ASSERT_EQ(model.slice(model.size() - 7, 7), "\r\nafter");
            ASSERT_EQ(model.rowStart(model.rowCount() - 1), model.size() - 5);
        }
    }
}

TEST(TextPaneModelTest, RemovedTextGivesItsMemoryBack) {
    TextPaneModel model;
    model.setText(std::string(std::size_t{8} << 20, 'm'));
    EXPECT_GE(model.allocatedBytes(), std::size_t{8} << 20);
    model.replace(1000, model.size() - 2000, "");
    EXPECT_EQ(model.text(), std::string(2000, 'm'));
    EXPECT_LT(model.allocatedBytes(), std::size_t{3} << 20);
    model.setText("");
    EXPECT_LT(model.allocatedBytes(), std::size_t{1} << 20);
}

TEST(TextPaneModelTest, MovedTextKeepsItsBlocksAndTheTargetsOldOnesGoBack) {
    const std::size_t size = 3 * ChunkedBytes::kChunkSize;
    TextPaneModel source;
    source.setText(std::string(size, 's'));
    TextPaneModel target;
    target.setText(std::string(ChunkedBytes::kChunkSize + 1, 't'));
    target = std::move(source);
    EXPECT_EQ(target.text(), std::string(size, 's'));
    target.replace(0, 10, "x");
    const TextPaneModel built(std::move(target));
    EXPECT_EQ(built.text(), "x" + std::string(size - 10, 's'));
}

// Texts of many blocks, with every row looked up in and out of order.
TEST(TextPaneModelTest, LongTextsLayOutAsThePlainRulesSay) {
    std::mt19937 random(11);
    for (const char* shape : {"endless", "words", "crlf80", "breaks", "received"}) {
        const std::string text = shapedText(shape, 40000, random);
        for (int columns : {1, 7, 11, 12, 34, 200}) {
            TextPaneModel model;
            model.setWrapBeforeTags(std::string(shape) == "received");
            model.setColumns(columns);
            model.setText(text);
            EXPECT_TRUE(matchesPlainLayout(model, text, random))
                << shape << ", " << columns << " columns";
        }
    }
}

// Edits anywhere in texts of many blocks: the rows kept up edit by edit must be the plain layout
// of the result, whether the edit falls in the last block or before it, and whatever it removes.
TEST(TextPaneModelTest, EditsAcrossManyBlocksKeepThePlainLayout) {
    std::mt19937 random(5);
    for (const char* shape : {"endless", "words", "crlf80", "breaks", "received"}) {
        for (int columns : {3, 34}) {
            std::string text = shapedText(shape, 20000, random);
            TextPaneModel model;
            model.setWrapBeforeTags(std::string(shape) == "received");
            model.setColumns(columns);
            model.setText(text);
            model.rowCount();
            for (int step = 0; step < 36; ++step) {
                std::size_t pos = random() % (text.size() + 1);
                std::size_t removed = std::min<std::size_t>(random() % 8, text.size() - pos);
                std::string inserted = shapedText(shape, random() % 10, random);
                switch (step % 6) {
                    case 0:  // an append, as received text arrives
                        pos = text.size();
                        removed = 0;
                        inserted = shapedText(shape, 3000 + random() % 3000, random);
                        break;
                    case 1:  // the oldest text goes
                        pos = 0;
                        removed = std::min<std::size_t>(text.size(), random() % 9000);
                        inserted.clear();
                        break;
                    case 2:  // a large paste
                        inserted = shapedText(shape, 9000, random);
                        break;
                    case 3:  // a large cut
                        removed = std::min<std::size_t>(random() % 12000, text.size() - pos);
                        break;
                    default:
                        break;
                }
                model.replace(pos, removed, inserted);
                text.replace(pos, removed, inserted);
                ASSERT_TRUE(matchesPlainLayout(model, text, random))
                    << shape << ", " << columns << " columns, step " << step;
            }
        }
    }
}

// ---- received text kept as line bytes ----

// Bytes as a device sends them: any byte value, words with line breaks, text of bytes that
// all show as themselves, and a byte repeated.
std::string deviceBytes(std::mt19937& random, std::size_t size) {
    std::string bytes(size, '\0');
    const unsigned kind = random() % 4;
    for (std::size_t i = 0; i < size; ++i) {
        if (kind == 0) {
            bytes[i] = static_cast<char>(random() % 256);
        } else if (kind == 1) {
            bytes[i] = "ab\t\r\n<Q"[random() % 7];
        } else if (kind == 2) {
            bytes[i] = "pqrsPQRS\t\r\n"[random() % 11];
        } else {
            bytes[i] = static_cast<char>(0x48);
        }
    }
    return bytes;
}

// A pane that keeps the line's bytes shows what the plain decoded string shows, row by row and
// line by line, through random mixes of appends, typed edits (inside tags too), what undo puts
// back, drops of the oldest text and clears, at several widths, wrapping before tags.
TEST(TextPaneModelTest, LineBytesShowAndLayOutAsThePlainDecodedString) {
    std::mt19937 random(43);
    for (int columns : {1, 5, 11, 80}) {
        TextPaneModel model;
        model.setKeepsLineBytes(true);
        model.setWrapBeforeTags(true);
        model.setColumns(columns);
        std::string shown;
        std::vector<std::pair<std::size_t, std::string>> removedTexts;
        for (int step = 0; step < 120; ++step) {
            const int op = static_cast<int>(random() % 10);
            if (op < 4) {
                const std::string bytes =
                    deviceBytes(random, step % 23 == 0 ? 150000 : random() % 3000);
                model.appendReceived(bytes);
                shown += DecodeSignalText(bytes);
            } else if (op < 7) {
                const std::size_t pos = random() % (shown.size() + 1);
                const std::size_t removed =
                    std::min<std::size_t>(random() % 40, shown.size() - pos);
                const std::string typed = deviceBytes(random, random() % 6);
                removedTexts.emplace_back(pos, shown.substr(pos, removed));
                model.replace(pos, removed, typed);
                shown.replace(pos, removed, typed);
            } else if (op < 8 && !removedTexts.empty()) {
                // Text put back where it was taken, as undo does.
                const auto [pos, text] = removedTexts.back();
                removedTexts.pop_back();
                if (pos <= shown.size()) {
                    model.replace(pos, 0, text);
                    shown.insert(pos, text);
                }
            } else if (op < 9) {
                const std::size_t cut = model.positionAfterHeld(random() % 20000);
                model.replace(0, cut, {});
                shown.erase(0, cut);
            } else if (step % 4 == 0) {
                model.setText("");
                shown.clear();
            }
            model.rowCount();  // keeps the rows laid out, so the next change updates them
            ASSERT_TRUE(matchesPlainLayout(model, shown, random))
                << columns << " columns, step " << step;
            // Find runs over the decoded runs: needles cut from the text, across runs and
            // tags, and one that is nowhere.
            for (int probe = 0; probe < 4 && !shown.empty(); ++probe) {
                const std::size_t at = random() % shown.size();
                const std::string needle =
                    probe == 3 ? std::string("<AVR_REC:8>!")
                               : shown.substr(at, 1 + random() % std::min<std::size_t>(
                                                                     40, shown.size() - at));
                const std::size_t from = random() % (shown.size() + 1);
                const std::size_t forward = shown.find(needle, from);
                EXPECT_EQ(FindForward(model, needle, from, shown.size()),
                          forward == std::string::npos ? std::nullopt
                                                       : std::optional<std::size_t>(forward));
                const std::size_t backward =
                    from == 0 ? std::string::npos : shown.rfind(needle, from - 1);
                EXPECT_EQ(FindBackward(model, needle, 0, from),
                          backward == std::string::npos ? std::nullopt
                                                        : std::optional<std::size_t>(backward));
            }
        }
    }
}

// The capacity counts the bytes held: a received byte is one however long its tag.
TEST(TextPaneModelTest, TheCapacityCountsLineBytesNotTheirTags) {
    TextPaneModel model;
    model.setKeepsLineBytes(true);
    model.setCapacity(1000);
    const std::string tags(1000, static_cast<char>(0x4C));  // each <AVR_REC:12>
    model.appendReceived(tags);
    EXPECT_EQ(model.heldBytes(), 1000u);
    EXPECT_EQ(model.size(), 12000u);
    EXPECT_THROW(model.appendReceived("x"), std::length_error);
    EXPECT_THROW(model.replace(0, 0, "x"), std::length_error);
    EXPECT_EQ(model.text(), DecodeSignalText(tags));
    // Removing whole tags makes room for as many bytes.
    model.replace(0, 24, "ab");
    EXPECT_EQ(model.heldBytes(), 1000u);
    EXPECT_EQ(model.positionAfterHeld(2), 2u);
    EXPECT_EQ(model.positionAfterHeld(3), 14u);
}

// ---- snapshots ----

std::string snapshotText(const TextSnapshot& snapshot) {
    std::string text;
    for (const TextSnapshot::Block& block : snapshot.blocks()) {
        text.append(block.data.get(), block.size);
    }
    return text;
}

// A snapshot shares the text's blocks: edits of every kind afterwards, in the blocks it holds
// and around them, must leave it as it was and the text as the plain string says, and it must
// outlive the model it came from.
TEST(TextPaneModelTest, ASnapshotStaysAsTakenThroughLaterEditsAndOutlivesItsText) {
    std::mt19937 random(17);
    std::vector<std::pair<TextSnapshot, std::string>> taken;
    {
        std::string text = shapedText("words", 5 * ChunkedBytes::kChunkSize, random);
        TextPaneModel model;
        model.setText(text);
        for (int step = 0; step < 60; ++step) {
            if (step % 3 == 0) {
                taken.emplace_back(model.snapshot(), text);
            }
            std::size_t pos = random() % (text.size() + 1);
            std::size_t removed = std::min<std::size_t>(random() % 3000, text.size() - pos);
            std::string inserted = shapedText("words", random() % 2000, random);
            switch (step % 5) {
                case 0:  // an append into the last block
                    pos = text.size();
                    removed = 0;
                    break;
                case 1:  // a paste larger than a block
                    inserted = shapedText("words", ChunkedBytes::kChunkSize + 7, random);
                    break;
                case 2:  // a cut across blocks, folding what is left
                    removed = std::min(text.size() - pos, 2 * ChunkedBytes::kChunkSize);
                    inserted.clear();
                    break;
                case 3:  // typing in the middle
                    removed = 0;
                    break;
                default:
                    break;
            }
            model.replace(pos, removed, inserted);
            text.replace(pos, removed, inserted);
            ASSERT_EQ(model.text(), text) << "step " << step;
        }
        model.setText("cleared");
    }
    for (const auto& [snapshot, text] : taken) {
        EXPECT_EQ(snapshot.size(), text.size());
        EXPECT_TRUE(snapshotText(snapshot) == text);
    }
}

// A snapshot is read on another thread while its text is edited and cleared, and that thread
// may drop the last hold on its blocks: it reads the text as taken, and the text stays right.
TEST(TextPaneModelTest, ASnapshotReadOnAnotherThreadStaysAsTakenWhileTheTextChanges) {
    std::mt19937 random(41);
    std::string text = shapedText("words", 6 * ChunkedBytes::kChunkSize, random);
    TextPaneModel model;
    model.setText(text);
    for (int round = 0; round < 4; ++round) {
        bool same = true;
        std::thread reader([&same, snapshot = model.snapshot(), expected = text]() mutable {
            for (int pass = 0; pass < 3; ++pass) {
                same = same && snapshotText(snapshot) == expected;
            }
            snapshot = TextSnapshot();
        });
        for (int step = 0; step < 40; ++step) {
            const std::size_t pos = random() % (text.size() + 1);
            const std::size_t removed = std::min<std::size_t>(random() % 5000, text.size() - pos);
            const std::string inserted = shapedText("words", random() % 3000, random);
            model.replace(pos, removed, inserted);
            text.replace(pos, removed, inserted);
        }
        if (round == 3) {
            model.setText("");
            text.clear();
        }
        reader.join();
        EXPECT_TRUE(same) << "round " << round;
        EXPECT_TRUE(model.text() == text) << "round " << round;
    }
}

// The rows another thread walks over a snapshot are the rows the pane shows.
TEST(TextPaneModelTest, RowsWalkedOverASnapshotAreThePanesRows) {
    std::mt19937 random(23);
    for (const char* shape : {"endless", "words", "crlf80", "breaks", "received"}) {
        const std::string text = shapedText(shape, 3 * ChunkedBytes::kChunkSize, random);
        for (int columns : {1, 7, 80}) {
            TextPaneModel model;
            model.setWrapBeforeTags(std::string(shape) == "received");
            model.setColumns(columns);
            model.setText(text);
            const TextPaneModel copy(model.snapshot());
            std::vector<std::pair<std::size_t, std::size_t>> walked;
            TextPaneModel::RowCursor rows(copy);
            do {
                walked.emplace_back(rows.start(), rows.end());
            } while (rows.next());
            std::vector<std::pair<std::size_t, std::size_t>> shown;
            for (std::size_t row = 0; row < model.rowCount(); ++row) {
                shown.emplace_back(model.rowStart(row), model.rowEnd(row));
            }
            EXPECT_EQ(walked, shown) << shape << ", " << columns << " columns";
        }
    }
    const TextPaneModel empty(TextPaneModel().snapshot());
    TextPaneModel::RowCursor rows(empty);
    EXPECT_EQ(rows.start(), 0u);
    EXPECT_EQ(rows.end(), 0u);
    EXPECT_FALSE(rows.next());
}

}  // namespace
}  // namespace vexto
