/*
 * Checks how the text pane's model splits text into lines and wrapped rows, and that edits leave
 * it in the state a new model would have. The small cases compare rows with hand-written lists.
 * The larger ones apply the same edit to the model and to a plain string, then compare the model
 * with a fresh one filled from that string. The last tests turn to the blocks behind the text:
 * edits across block borders, memory given back, and moves.
 */
#include "window/text_pane_model.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace vexto {
namespace {

// Reads each row through its start and end offsets. The end leaves out a CR LF, but blanks at
// which a row was wrapped still belong to the row.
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

// ---- line breaks and wrapping ----

TEST(TextPaneModelTest, OnlyCrLfPairsBreakLines) {
    struct Case {
        std::string text;
        std::vector<std::string> rows;
    };
    // In A CR CR LF B only the second CR pairs with the LF, so the first stays in the row as data.
    // A break at the very end opens one more, empty row, and empty text still has one row.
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
        // The message gives the size rather than the text, which may hold NUL and control bytes.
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

// Edits re-wrap only near the edit; the rows they leave must equal a full re-wrap of the result.
TEST(TextPaneModelTest, RandomEditsKeepRowsAndLinesEqualToAFreshLayout) {
    // The fixed seed repeats the same edits on every run, so the step number in a failure message
    // is enough to find the edit again.
    std::mt19937 random(7);
    // CR and LF are listed twice, making up half of the eight characters, so edits often create,
    // split and join line breaks.
    const std::string alphabet = "ab \r\n\r\n\t";
    for (int columns : {1, 3, 7}) {
        TextPaneModel model;
        model.setColumns(columns);
        std::string expected;
        for (int step = 0; step < 600; ++step) {
            const std::size_t pos = random() % (expected.size() + 1);
            // One edit in four may remove anything up to the end, the others at most two bytes.
            // Both are limited to what follows pos, and the added 1 keeps the divisor from being
            // zero when pos is at the end.
            const std::size_t removed =
                random() % 4 == 0 ? random() % (expected.size() - pos + 1)
                                  : std::min<std::size_t>(random() % 3, expected.size() - pos);
            std::string inserted;
            for (std::size_t n = random() % 12; n > 0; --n) {
                inserted.push_back(alphabet[random() % alphabet.size()]);
            }
            // Every fifth step appends instead, leaving pos and removed unused, so that growth at
            // the end is covered as well.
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
    // The ten bytes replaced lie across offset kChunkSize, three before it and seven after. The
    // insertion that follows is five bytes longer than a chunk, and the last edit erases two
    // chunks' length at once.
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

TEST(TextPaneModelTest, RemovedTextGivesItsMemoryBack) {
    TextPaneModel model;
    model.setText(std::string(std::size_t{8} << 20, 'm'));
    EXPECT_GE(model.allocatedBytes(), std::size_t{8} << 20);
    // Cuts out everything but the first and last 1000 bytes. The limit of 3 MiB below is far above
    // the 2000 bytes left, so it allows for spare blocks but not for keeping the original 8 MiB.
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
    // The target holds text of its own before the move, so the assignment has to replace existing
    // blocks and not just fill an empty model.
    target.setText(std::string(ChunkedBytes::kChunkSize + 1, 't'));
    target = std::move(source);
    EXPECT_EQ(target.text(), std::string(size, 's'));
    // Editing after the move shows that the target can work on the blocks it took over. Ten bytes
    // become one, hence size - 10 in the final check.
    target.replace(0, 10, "x");
    const TextPaneModel built(std::move(target));
    EXPECT_EQ(built.text(), "x" + std::string(size - 10, 's'));
}

}  // namespace
}  // namespace vexto
