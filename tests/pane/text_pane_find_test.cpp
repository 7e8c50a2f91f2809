#include "pane/text_pane_find.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pane/line_text.h"
#include "signal/signal_codes.h"

namespace vexto {
namespace {

std::optional<std::size_t> reference(const std::string& text, const std::string& needle,
                                     std::size_t from, std::size_t end) {
    const std::size_t hit = text.find(needle, from);
    if (needle.empty() || hit == std::string::npos || hit >= end) {
        return std::nullopt;
    }
    return hit;
}

std::optional<std::size_t> referenceBack(const std::string& text, const std::string& needle,
                                         std::size_t begin, std::size_t before) {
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
        c = static_cast<char>(letter(random));
    }
    f.model.setText(text);
    f.model.replace(100'000, 0, std::string(30'000, 'x'));
    text.insert(100'000, std::string(30'000, 'x'));
    for (std::size_t pos = 0, start = 0; pos < text.size(); pos = start) {
        const std::string_view block = f.model.blockAt(pos, start);
        start += block.size();
        if (start < text.size()) {
            f.seams.push_back(start);
        }
    }
    auto plant = [&](std::size_t at) {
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
        ASSERT_EQ(f.model.text(), f.text);
        std::vector<std::size_t> froms = {0, 1, f.text.size() - needle.size(), f.text.size()};
        for (const std::size_t seam : f.seams) {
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
    text.replace(ChunkedBytes::kChunkSize - 11, needle.size(), needle);
    TextPaneModel model;
    model.setText(text);
    model.replace(2, ChunkedBytes::kChunkSize - 15, "");
    std::size_t firstBlockStart = 0;
    ASSERT_LT(model.blockAt(0, firstBlockStart).size(), needle.size());
    ASSERT_EQ(model.text().find(needle), 4u);
    EXPECT_EQ(FindForward(model, needle, 0, model.size()), 4u);
    EXPECT_EQ(FindNextWrapping(model, needle, 0), 4u);
    EXPECT_EQ(FindBackward(model, needle, 0, model.size()), 4u);
}

TEST(TextPaneFind, NextAndPreviousWrapAroundTheEnds) {
    TextPaneModel model;
    model.setText("ab<END3>cd<END3>ef");
    const std::string needle = "<END3>";
    EXPECT_EQ(FindNextWrapping(model, needle, 0), 2u);
    EXPECT_EQ(FindNextWrapping(model, needle, 3), 10u);
    EXPECT_EQ(FindNextWrapping(model, needle, 11), 2u);
    EXPECT_EQ(FindNextWrapping(model, needle, model.size()), 2u);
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
    EXPECT_FALSE(FindNextWrapping(model, "<AVR_REC:8>pp", 0));
    EXPECT_FALSE(FindNextWrapping(TextPaneModel(), "a", 0));
}

// A pane keeping the line's bytes finds what a plain search of its text as shown finds: for
// needles that begin, end or lie inside a tag, that hold whole tags, that only typed text can
// hold, and that run across the seam of two blocks of line bytes or into and out of typed text
// (an edit inside a tag leaves its halves as typed text).
TEST(TextPaneFind, LineBytesFindWhatAPlainSearchOfTheTextAsShownFinds) {
    std::mt19937 random(11);
    // Bytes shown as themselves, some of them also inside tags (P, R, V, S, _), and tags.
    const std::string alphabet = std::string("pqPRVS_\r\n") + "\x41\x48\xf3\x3c\x53\x45";
    std::string raw(LineText::kBlockSize + 100'000, '\0');
    for (char& c : raw) {
        c = alphabet[random() % alphabet.size()];
    }
    // Across the seam of the first two blocks: a tag cut by it, and text then a tag.
    raw.replace(LineText::kBlockSize - 2, 5, "pq\xf3qp");
    raw.replace(LineText::kBlockSize - 40, 3, "\x48pq");
    TextPaneModel model;
    model.setKeepsLineBytes(true);
    std::string shown;
    for (std::size_t at = 0; at < raw.size(); at += 70'000) {
        const std::string chunk = raw.substr(at, 70'000);
        model.appendReceived(chunk);
        shown += DecodeSignalText(chunk);
    }
    const auto edit = [&](std::size_t pos, std::size_t removed, const std::string& typed) {
        model.replace(pos, removed, typed);
        shown.replace(pos, removed, typed);
    };
    const std::size_t seam = DecodeSignalText(raw.substr(0, LineText::kBlockSize)).size();
    // Each from the end towards the start, so that none moves the places of the others.
    const std::vector<std::size_t> edits = {shown.size() - 3, seam + 30,
                                            shown.find("<AVR_REC:8>", seam - 200) + 5,
                                            shown.find("<END3>", 5000) + 3, 20};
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
    ASSERT_NE(LineText::lineNeedle("<END3>pq").kind, LineText::LineNeedle::kDecoded);

    std::vector<std::string> needles = {"pq",
                                        "<END3>",
                                        "<END3>pq",
                                        "p<AVR_REC:8>",
                                        "pq<END3>qp",
                                        "<AVR_EPAR12>S",
                                        "ND3>p",
                                        "p<EN",
                                        "VR_REC",
                                        "REC:1>",
                                        "_",
                                        ">",
                                        "pq!",
                                        "!",
                                        "<NO>p",
                                        "q<AVR_REC:1>!",
                                        "x",
                                        "<END",
                                        "S<AVR_REC:5>\r\n",
                                        "pq<END3>q",
                                        "<END3>q<END3>p",
                                        "<END3>pqRR",
                                        "Rpq<END3>q<END3>pqRR",
                                        "pq!q",
                                        "q!qp",
                                        "ppq!qpp"};
    // Needles across each edit: from line bytes into typed text and out of it again.
    for (const std::size_t at : edits) {
        for (const std::size_t length : {3, 12}) {
            const std::size_t from =
                std::min(at - std::min<std::size_t>(at, length / 2), shown.size() - length);
            needles.push_back(shown.substr(from, length));
        }
    }
    for (int cut = 0; cut < 5; ++cut) {
        const std::size_t at = random() % (shown.size() - 40);
        needles.push_back(shown.substr(at, 1 + random() % 40));
    }
    std::vector<std::size_t> places = {0,           1,         seam - 50,         seam - 2,
                                       seam - 1,    seam + 31, shown.size() - 30, shown.size() - 5,
                                       shown.size()};
    for (int i = 0; i < 2; ++i) {
        places.push_back(random() % shown.size());
    }
    for (const std::string& needle : needles) {
        for (std::size_t k = 0; k < places.size(); ++k) {
            const std::size_t place = places[k];
            EXPECT_EQ(FindForward(model, needle, place, shown.size()),
                      reference(shown, needle, place, shown.size()))
                << needle << " from " << place;
            EXPECT_EQ(FindBackward(model, needle, 0, place), referenceBack(shown, needle, 0, place))
                << needle << " before " << place;
            if (k % 2 == 1) {
                continue;
            }
            // Bounded on the other side too.
            const std::size_t other = place + random() % (shown.size() - place + 1);
            EXPECT_EQ(FindForward(model, needle, place, other),
                      reference(shown, needle, place, other))
                << needle << " in " << place << ".." << other;
            EXPECT_EQ(FindBackward(model, needle, place, other),
                      referenceBack(shown, needle, place, other))
                << needle << " in " << place << ".." << other;
        }
    }
}

}  // namespace
}  // namespace vexto
