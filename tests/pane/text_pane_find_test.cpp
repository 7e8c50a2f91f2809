#include "pane/text_pane_find.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

#include "pane/line_text.h"
#include "signal/signal_codes.h"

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

// Every place `needle` occurs in `text`, overlapping ones too: the answer to any bounded search
// forward or backward, found by a binary search.
struct Occurrences {
    std::vector<std::size_t> at;
    Occurrences(const std::string& text, const std::string& needle) {
        for (std::size_t hit = text.find(needle); hit != std::string::npos;
             hit = text.find(needle, hit + 1)) {
            at.push_back(hit);
        }
    }
    std::optional<std::size_t> first(std::size_t from, std::size_t end) const {
        const auto it = std::lower_bound(at.begin(), at.end(), from);
        return it != at.end() && *it < end ? std::optional<std::size_t>(*it) : std::nullopt;
    }
    std::optional<std::size_t> last(std::size_t begin, std::size_t before) const {
        const auto it = std::lower_bound(at.begin(), at.end(), before);
        return it != at.begin() && *(it - 1) >= begin ? std::optional<std::size_t>(*(it - 1))
                                                      : std::nullopt;
    }
};

// A pane keeping the line's bytes finds what a plain search of its text as shown finds: for
// needles that begin, end or lie inside a tag, that hold whole tags, that can lie in line bytes
// in several ways, that only typed text can hold, and that run across the seam of two blocks
// of line bytes or into and out of typed text (an edit inside a tag leaves its halves as typed
// text); forward and backward, from and to random places, inside tags too.
TEST(TextPaneFind, LineBytesFindWhatAPlainSearchOfTheTextAsShownFinds) {
    std::mt19937 random(11);
    // Bytes shown as themselves, some of them also inside tags (P, R, V, S, _), and tags: whose
    // ends are the same ("3>" of <END3>, <AVR_EPAR3> and <AVR_ACK13>; "D1" of <END1>,
    // <END15> and <AVR_SEND10>) and whose starts are ("<AVR_", "<END1").
    const std::string alphabet =
        std::string("pqPRVS_\r\n") + "\x41\x48\xf3\x3c\x53\x45\x33\x2d\xf1\xff\x6a\x6f\x1f\x30";
    std::string raw(LineText::kBlockSize + 100'000, '\0');
    for (char& c : raw) {
        c = alphabet[random() % alphabet.size()];
    }
    // Across the seam of the first two blocks: tags on both sides of it, and text then a tag.
    raw.replace(LineText::kBlockSize - 2, 5, "p\x48\xf3q\x41");
    raw.replace(LineText::kBlockSize - 40, 3, "\x48pq");
    TextPaneModel model;
    model.setKeepsLineBytes(true);
    std::string shown;
    for (std::size_t at = 0; at < raw.size(); at += 70'000) {
        const std::string chunk = raw.substr(at, 70'000);
        model.appendReceived(chunk);
        shown += DecodeSignalText(chunk);
    }
    std::size_t seam = DecodeSignalText(raw.substr(0, LineText::kBlockSize)).size();
    // Each from the end towards the start, so that none moves the places of the others; the
    // second cuts the tag planted 40 bytes before the seam and the one after it.
    std::vector<std::size_t> edits = {
        shown.size() - 3, seam + 30,
        DecodeSignalText(raw.substr(0, LineText::kBlockSize - 40)).size() + 5,
        shown.find("<END3>", 5000) + 3, 20};
    // The seam and the edits' places after an edit move with the text.
    const auto edit = [&](std::size_t pos, std::size_t removed, const std::string& typed) {
        model.replace(pos, removed, typed);
        shown.replace(pos, removed, typed);
        for (std::size_t* mark : {&seam, &edits[0], &edits[1], &edits[2], &edits[3]}) {
            if (*mark > pos) {
                *mark = *mark - removed + typed.size();
            }
        }
    };
    edit(edits[0], 3, "<END");
    edit(edits[1], 0, "x");
    edit(edits[2], 9, "");          // cuts two tags
    edit(edits[3], 0, "pq<END3>");  // inside a tag, typed tag text
    edit(edits[4], 300, "q<AVR_REC:1>!");
    // Typed text between line bytes whose needles map back to line bytes, or that only typed
    // text holds.
    const auto receive = [&](const std::string& bytes) {
        model.appendReceived(bytes);
        shown += DecodeSignalText(bytes);
    };
    receive("RRpq\xf3pqRR");
    edit(shown.size() - 4, 0, "q<END3>");
    receive("ppq");
    edit(shown.size(), 0, "!");
    receive("qpp");
    ASSERT_EQ(model.text(), shown);
    ASSERT_EQ(shown.substr(seam - 12, 20), "p<AVR_REC:8><END3>q<");
    ASSERT_EQ(LineText::lineNeedle("<END3>pq").kind, LineText::LineNeedle::kBytes);
    ASSERT_EQ(LineText::lineNeedle("3><EN").kind, LineText::LineNeedle::kBytes);

    std::vector<std::string> needles = {
        "pq", "<END3>", "<END3>pq", "p<AVR_REC:8>", "pq<END3>qp", "<AVR_EPAR12>S", "ND3>p", "p<EN",
        "VR_REC", "REC:1>", "_", ">", "pq!", "!", "<NO>p", "q<AVR_REC:1>!", "x", "<END",
        "S<AVR_REC:5>\r\n", "pq<END3>q", "<END3>q<END3>p", "<END3>pqRR", "Rpq<END3>q<END3>pqRR",
        "pq!q", "q!qp", "ppq!qpp",
        // Several ways each: a byte shown as itself or inside a tag, the end of several tags,
        // the end of one tag and the start of the next, whole bytes between two tags' halves.
        "R", "P", "S", "V", "3>", "3><", "3><EN", "3><AVR_", "D1", "D15>", "1", "<", "<A", "<AVR_",
        "<END1", "R_", "AR1", "5>R", "8><END3><AVR_R", "3>S<AVR_E", "EPAR3", "ND",
        // The longest ends and starts there are, and the longest inside a tag.
        "AVR_SEND15><AVR_EACK15", "AVR_EACK15", "VR_REC:1>",
        // Across the blocks' seam: whole bytes on both sides, a tag's end before it or its
        // start after it, the end of one tag and the start of the next.
        "p<AVR_REC:8><END3>q", "8><END3>q", "p<AVR_REC:8><EN", "8><EN", "REC:8><END3>q<AVR_R",
        // Inside tags only, or no tag at all.
        "AVR", "EAC", "EC:", "C:8", "<AVR_REC:16>", "REC:9>", "VRR", "SR"};
    // Cuts of the text that begin or end inside tags: across the blocks' seam, across each
    // edit, and anywhere.
    const auto cut = [&](std::size_t near, std::size_t spread, std::size_t longest) {
        const std::size_t at =
            std::min(near - std::min(near, spread / 2) + random() % spread, shown.size() - 1);
        needles.push_back(shown.substr(at, 1 + random() % longest));
    };
    for (int i = 0; i < 24; ++i) {
        cut(seam, 40, 30);
    }
    for (const std::size_t at : edits) {
        for (const std::size_t length : {3, 12}) {
            const std::size_t from =
                std::min(at - std::min<std::size_t>(at, length / 2), shown.size() - length);
            needles.push_back(shown.substr(from, length));
        }
        for (int i = 0; i < 3; ++i) {
            cut(at, 30, 20);
        }
    }
    for (int i = 0; i < 12; ++i) {
        cut(random() % shown.size(), 1, i < 6 ? 8 : 40);
    }
    // Longer than is taken apart, from inside a tag: searched as shown.
    const std::size_t longAt = shown.find("<AVR_", 100'000) + 2;
    needles.push_back(shown.substr(longAt, LineText::kMaxPartialNeedle + 50));
    ASSERT_EQ(LineText::lineNeedle(needles.back()).kind, LineText::LineNeedle::kDecoded);

    // The needles hold every way a match can lie in line bytes, and some that lie in several.
    std::set<std::string> ways;
    for (const std::string& needle : needles) {
        const LineText::LineNeedle line = LineText::lineNeedle(needle);
        for (const LineText::LineNeedle::Pattern& pattern : line.patterns) {
            ways.insert(
                std::string(pattern.inside ? "inside" : "") + (pattern.head > 0 ? "head" : "") +
                (pattern.middle.empty() ? "" : "middle") + (pattern.tail > 0 ? "tail" : ""));
        }
        if (line.patterns.size() > 1) {
            ways.insert("several");
        }
    }
    EXPECT_EQ(ways,
              (std::set<std::string>{"inside", "head", "tail", "headtail", "middle", "headmiddle",
                                     "middletail", "headmiddletail", "several"}));

    const std::vector<std::size_t> fixedPlaces = {
        0,        1,        seam - 50,         seam - 2,         seam - 1,    seam + 31,
        seam + 6, edits[2], shown.size() - 30, shown.size() - 5, shown.size()};
    for (const std::string& needle : needles) {
        const Occurrences occurs(shown, needle);
        std::vector<std::size_t> places = fixedPlaces;
        for (int i = 0; i < 4; ++i) {
            places.push_back(random() % (shown.size() + 1));
        }
        // Next to where it occurs, so that a bound falls inside a match or a tag.
        for (int i = 0; i < 4 && !occurs.at.empty(); ++i) {
            const std::size_t at = occurs.at[random() % occurs.at.size()];
            places.push_back(
                std::min(shown.size(), at + random() % 5 - std::min<std::size_t>(at, 2)));
        }
        for (std::size_t k = 0; k < places.size(); ++k) {
            const std::size_t place = places[k];
            EXPECT_EQ(FindForward(model, needle, place, shown.size()),
                      occurs.first(place, shown.size()))
                << needle << " from " << place;
            EXPECT_EQ(FindBackward(model, needle, 0, place), occurs.last(0, place))
                << needle << " before " << place;
            // Bounded on the other side too, by a near or a far place.
            const std::size_t room = shown.size() - place + 1;
            const std::size_t other =
                place + random() % (k % 2 == 0 ? room : std::min<std::size_t>(room, 40));
            EXPECT_EQ(FindForward(model, needle, place, other), occurs.first(place, other))
                << needle << " in " << place << ".." << other;
            EXPECT_EQ(FindBackward(model, needle, place, other), occurs.last(place, other))
                << needle << " in " << place << ".." << other;
        }
        std::optional<std::size_t> wrapped = occurs.first(places.back(), shown.size());
        if (!wrapped && !occurs.at.empty()) {
            wrapped = occurs.at.front();
        }
        EXPECT_EQ(FindNextWrapping(model, needle, places.back()), wrapped) << needle;
    }
}

}  // namespace
}  // namespace vexto
