/*
 * Checks searching in a pane's text, which is stored in blocks, so a match may begin in one block
 * and end in another. The same edits go into a model and a plain string, and the forward and
 * backward searches on the model must give what std::string's find and rfind give. The remaining
 * tests use small texts with known positions for a very short first block, for wrapping around the
 * ends and for searches without a result.
 */
#include "pane/text_pane_find.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace vexto {
namespace {

std::optional<std::size_t> reference(const std::string& text, const std::string& needle,
                                     std::size_t from, std::size_t end) {
    const std::size_t hit = text.find(needle, from);
    // `end` bounds where a match starts, not where it stops, so one that begins before `end` and
    // runs past it counts. The empty needle is ruled out because std::string finds it anywhere.
    if (needle.empty() || hit == std::string::npos || hit >= end) {
        return std::nullopt;
    }
    return hit;
}

std::optional<std::size_t> referenceBack(const std::string& text, const std::string& needle,
                                         std::size_t begin, std::size_t before) {
    // With `before` at 0, before - 1 would wrap to the largest value and rfind would search the
    // whole text.
    if (needle.empty() || before == 0) {
        return std::nullopt;
    }
    const std::size_t hit = text.rfind(needle, before - 1);
    if (hit == std::string::npos || hit < begin) {
        return std::nullopt;
    }
    return hit;
}

// A text of several blocks whose seams are uneven (an insert in the middle splits a block), with
// the needle planted across each seam, just before and just after it, and at both ends.
struct Fixture {
    TextPaneModel model;
    std::string text;
    std::vector<std::size_t> seams;
};

Fixture plantedText(const std::string& needle) {
    Fixture f;
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter('a', 'z');
    std::string text(5 * ChunkedBytes::kChunkSize, ' ');
    for (char& c : text) {
        // The filler is lowercase only, while the needles contain capitals, so matches come from
        // planting alone.
        c = static_cast<char>(letter(random));
    }
    f.model.setText(text);
    f.model.replace(100'000, 0, std::string(30'000, 'x'));
    text.insert(100'000, std::string(30'000, 'x'));
    for (std::size_t pos = 0, start = 0; pos < text.size(); pos = start) {
        // `start` is also an output: the call sets it to where the block holding `pos` begins.
        // Adding the block's size then gives the next block's first byte, which is the seam.
        const std::string_view block = f.model.blockAt(pos, start);
        start += block.size();
        // The end of the last block is the end of the text, not a seam.
        if (start < text.size()) {
            f.seams.push_back(start);
        }
    }
    auto plant = [&](std::size_t at) {
        // As many bytes are replaced as are put in, so the text keeps its length and the noted
        // positions stay valid.
        text.replace(at, needle.size(), needle);
        f.model.replace(at, needle.size(), needle);
    };
    plant(0);
    plant(text.size() - needle.size());
    for (const std::size_t seam : f.seams) {
        plant(seam - needle.size() / 2);
        plant(seam - needle.size() - 3);
        plant(seam + 2);
    }
    f.text = std::move(text);
    return f;
}

TEST(TextPaneFind, AgreesWithAPlainSearchAcrossBlockSeams) {
    for (const std::string& needle :
         std::vector<std::string>{"Q", "QZ", "QZ<AVR_REC:8>", std::string(40, 'Q')}) {
        Fixture f = plantedText(needle);
        ASSERT_GE(f.seams.size(), 5u);
        // If the two copies differed, comparing search results would mean nothing.
        ASSERT_EQ(f.model.text(), f.text);
        std::vector<std::size_t> froms = {0, 1, f.text.size() - needle.size(), f.text.size()};
        for (const std::size_t seam : f.seams) {
            // These positions run from seam - size - 4 up to the seam itself. For a two-byte
            // needle that is seam - 6 to seam, beginning one byte before the plant at seam - 5.
            for (std::size_t d = 0; d < needle.size() + 5; ++d) {
                froms.push_back(seam - needle.size() - 4 + d);
            }
        }
        for (const std::size_t from : froms) {
            EXPECT_EQ(FindForward(f.model, needle, from, f.text.size()),
                      reference(f.text, needle, from, f.text.size()))
                << needle << " from " << from;
            EXPECT_EQ(FindBackward(f.model, needle, 0, from),
                      referenceBack(f.text, needle, 0, from))
                << needle << " before " << from;
            // Bounded on the other side too: ranges ending or beginning at a seam.
            EXPECT_EQ(FindForward(f.model, needle, 0, from), reference(f.text, needle, 0, from))
                << needle << " below " << from;
            EXPECT_EQ(FindBackward(f.model, needle, from, f.text.size()),
                      referenceBack(f.text, needle, from, f.text.size()))
                << needle << " at or after " << from;
        }
    }
}

// Deleting most of the first block leaves it shorter than the needle that runs from it into
// the next one.
TEST(TextPaneFind, AMatchFromAFirstBlockShorterThanTheNeedleIsFound) {
    const std::string needle = "ABCDEFGHIJKLMNOPQRST";
    std::string text(3 * ChunkedBytes::kChunkSize, '.');
    // Eleven bytes of the needle end the first block and nine begin the second.
    text.replace(ChunkedBytes::kChunkSize - 11, needle.size(), needle);
    TextPaneModel model;
    model.setText(text);
    // Keeps bytes 0 and 1 and the block's last 13, so the first block is 15 bytes long, shorter
    // than the 20-byte needle. The match moves from kChunkSize - 11 to 4.
    model.replace(2, ChunkedBytes::kChunkSize - 15, "");
    std::size_t firstBlockStart = 0;
    // If the model joined the short block with the next one, the case would no longer be tried, so
    // this stops the test instead of letting it pass.
    ASSERT_LT(model.blockAt(0, firstBlockStart).size(), needle.size());
    ASSERT_EQ(model.text().find(needle), 4u);
    EXPECT_EQ(FindForward(model, needle, 0, model.size()), 4u);
    EXPECT_EQ(FindNextWrapping(model, needle, 0), 4u);
    EXPECT_EQ(FindBackward(model, needle, 0, model.size()), 4u);
}

TEST(TextPaneFind, NextAndPreviousWrapAroundTheEnds) {
    TextPaneModel model;
    // The matches start at 2 and 10 in a text of 18 bytes.
    model.setText("ab<END3>cd<END3>ef");
    const std::string needle = "<END3>";
    EXPECT_EQ(FindNextWrapping(model, needle, 0), 2u);
    EXPECT_EQ(FindNextWrapping(model, needle, 3), 10u);
    // From 11 no match starts before the end, so the search goes on from the beginning and gives
    // 2.
    EXPECT_EQ(FindNextWrapping(model, needle, 11), 2u);
    EXPECT_EQ(FindNextWrapping(model, needle, model.size()), 2u);
    // The position itself is left out going backward: from 10 the answer is 2, and from 2 it wraps
    // to 10.
    EXPECT_EQ(FindPreviousWrapping(model, needle, 10), 2u);
    EXPECT_EQ(FindPreviousWrapping(model, needle, 2), 10u);
    EXPECT_EQ(FindPreviousWrapping(model, needle, 0), 10u);
}

TEST(TextPaneFind, NoMatchAndNothingToFindGiveNothing) {
    TextPaneModel model;
    model.setText("<AVR_REC:8>p");
    EXPECT_FALSE(FindNextWrapping(model, "<AVR_REC:9>", 0));
    EXPECT_FALSE(FindPreviousWrapping(model, "<AVR_REC:9>", 5));
    EXPECT_FALSE(FindNextWrapping(model, "", 0));
    // The whole text matches the needle's beginning, and the text ends one byte before the needle
    // does.
    EXPECT_FALSE(FindNextWrapping(model, "<AVR_REC:8>pp", 0));
    EXPECT_FALSE(FindNextWrapping(TextPaneModel(), "a", 0));
}

}  // namespace
}  // namespace vexto
