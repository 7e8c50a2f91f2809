// The pane's reading aids: tag colours, the byte behind a character, arrival times and Find.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <QToolTip>
#include <chrono>
#include <random>

#include "qt/text_pane.h"
#include "signal/signal_codes.h"
#include "support/window_fixture.h"

namespace vexto {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::system_clock;

std::string hexOf(std::string_view bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        if (!hex.empty()) {
            hex.push_back(' ');
        }
        hex.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        hex.push_back(digits[static_cast<unsigned char>(c) & 0x0F]);
    }
    return hex;
}

class TextPaneAids : public ::testing::Test {
protected:
    void SetUp() override {
        pane.setHoldsReceivedText(true);
        pane.resize(400, 200);
        pane.show();
        pane.setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    }
    /// Appends received bytes as the window does, kept as they came and shown decoded,
    /// arriving at `at`.
    void receive(std::string_view bytes, Clock::time_point at = Clock::now()) {
        pane.setNextArrival(at);
        pane.AppendReceived(bytes);
    }
    int advance() const { return QFontMetrics(pane.font()).horizontalAdvance(QLatin1Char('M')); }
    int lineHeight() const { return QFontMetrics(pane.font()).height(); }
    QPoint cellCentre(int row, int column, int left = 3) const {
        return {left + column * advance() + advance() / 2, row * lineHeight() + lineHeight() / 2};
    }
    /// How many pixels of a cell range are close to `colour`.
    static int pixelsNear(const QImage& image, QRect area, QColor colour) {
        int count = 0;
        area &= image.rect();
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - colour.red()) + std::abs(c.green() - colour.green()) +
                        std::abs(c.blue() - colour.blue()) <
                    40) {
                    ++count;
                }
            }
        }
        return count;
    }
    QRect cells(int row, int fromColumn, int toColumn, int left = 3) const {
        // Inset so that a glyph's edge bleeding into its neighbour cell does not count.
        return {left + fromColumn * advance() + 2, row * lineHeight(),
                (toColumn - fromColumn) * advance() - 4, lineHeight()};
    }
    QImage shot() { return pane.viewport()->grab().toImage(); }

    TextPane pane;
};

TEST_F(TextPaneAids, CopyAsHexGivesBackTheReceivedBytes) {
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    // Decoded text appended in pieces that cut through tags, as a line does.
    const std::string text = DecodeSignalText(all + "\x48\x70\r\n");
    for (std::size_t pos = 0; pos < text.size(); pos += 7) {
        pane.Append(std::string_view(text).substr(pos, 7));
    }
    pane.selectAll();
    EXPECT_EQ(pane.selectionAsHex(), hexOf(all + "\x48\x70\r\n"));
    pane.copyAsHex();
    EXPECT_EQ(QApplication::clipboard()->text().right(11), QStringLiteral("48 70 0D 0A"));

    // Ends inside tags take the whole tag's byte; a "<" the user typed is itself.
    pane.SetText("x<AVR_REC:8>p<END15>");
    pane.setSelection(4, 16);
    EXPECT_EQ(pane.selectionAsHex(), "48 70 FF");
    pane.setSelection(0, 0);
    QTest::keyClicks(&pane, QStringLiteral("<"));
    pane.selectAll();
    EXPECT_EQ(pane.selectionAsHex(), "3C 78 48 70 FF");

    TextPane sendPane;
    sendPane.SetText("<AVR_REC:8>");
    sendPane.selectAll();
    EXPECT_EQ(sendPane.selectionAsHex(), hexOf("<AVR_REC:8>"));
}

TEST_F(TextPaneAids, TheTooltipNamesTheByteItsTagAndItsArrival) {
    const auto t0 = Clock::time_point(milliseconds(1'765'700'463'408));
    receive("Z", t0);
    receive("\x48\x70", t0 + milliseconds(104));
    // "Z<AVR_REC:8>p": Z, then the tag from 1 to 11, then p.
    EXPECT_EQ(pane.byteInfoAt(5).section(QLatin1Char('\n'), 0, 1),
              QStringLiteral("0x48  72  0100 1000  'H'\nREC 8"));
    const QRegularExpression arrival(
        QStringLiteral("^received \\d\\d:\\d\\d:\\d\\d\\.512, \\+0\\.104 s after the previous "
                       "chunk$"));
    EXPECT_TRUE(arrival.match(pane.byteInfoAt(12).section(QLatin1Char('\n'), 1)).hasMatch())
        << pane.byteInfoAt(12).toStdString();
    EXPECT_TRUE(pane.byteInfoAt(0).contains(QStringLiteral("0x5A  90  0101 1010  'Z'")));
    EXPECT_TRUE(pane.byteInfoAt(0).endsWith(QStringLiteral(".408")));
    EXPECT_TRUE(pane.byteInfoAt(pane.Size()).isEmpty());

    // Hovering shows it.
    QHelpEvent help(QEvent::ToolTip, cellCentre(0, 3),
                    pane.viewport()->mapToGlobal(cellCentre(0, 3)));
    QApplication::sendEvent(pane.viewport(), &help);
    EXPECT_TRUE(QToolTip::text().startsWith(QStringLiteral("0x48  72  0100 1000")))
        << QToolTip::text().toStdString();

    TextPane sendPane;
    sendPane.SetText(std::string("\x0D<", 2));
    EXPECT_EQ(sendPane.byteInfoAt(0), QStringLiteral("0x0D  13  0000 1101"));
    EXPECT_EQ(sendPane.byteInfoAt(1), QStringLiteral("0x3C  60  0011 1100  '<'"));
}

TEST_F(TextPaneAids, TagsAreDrawnInTheirKindsColoursExceptWhenSelected) {
    const QColor rec(0x00, 0x6C, 0xA9);
    const QColor end(0x2B, 0x5A, 0x74);
    const QColor send(0xC0, 0x55, 0x00);
    pane.SetText("p<AVR_REC:8>q<END3><AVR_REC:8");
    QImage image = shot();
    EXPECT_GT(pixelsNear(image, cells(0, 1, 12), rec), 0);
    EXPECT_EQ(pixelsNear(image, cells(0, 1, 12), end), 0);
    EXPECT_GT(pixelsNear(image, cells(0, 13, 19), end), 0);
    EXPECT_EQ(pixelsNear(image, cells(0, 13, 19), rec), 0);
    // Plain text and an unclosed tag the user may have typed stay in the text colour.
    EXPECT_EQ(pixelsNear(image, cells(0, 0, 1), rec) + pixelsNear(image, cells(0, 12, 13), rec), 0);
    EXPECT_EQ(pixelsNear(image, cells(0, 19, 29), rec), 0);

    pane.setSelection(0, 12);
    image = shot();
    EXPECT_EQ(pixelsNear(image, cells(0, 1, 12), rec), 0);
    EXPECT_GT(pixelsNear(image, cells(0, 1, 12), pane.palette().color(QPalette::Highlight)), 0);

    // On a dark background the kinds keep their hues, lightened to stay readable.
    pane.setSelection(0, 0);
    QPalette dark = pane.palette();
    dark.setColor(QPalette::Base, Qt::black);
    dark.setColor(QPalette::Text, Qt::white);
    pane.setPalette(dark);
    image = shot();
    EXPECT_GT(pixelsNear(image, cells(0, 1, 12), rec.lighter(250)), 0);
    EXPECT_EQ(pixelsNear(image, cells(0, 1, 12), rec), 0);
    pane.setPalette(QPalette());

    // A tag that would not fit the row goes whole to the next one, in its colour.
    const int columns = pane.columns();
    pane.SetText(std::string(static_cast<std::size_t>(columns) - 4, 'x') + "<AVR_SEND12>");
    image = shot();
    EXPECT_EQ(pixelsNear(image, cells(0, columns - 4, columns), send), 0);
    EXPECT_GT(pixelsNear(image, cells(1, 0, 12), send), 0);

    // A tag wider than the whole row is cut, and keeps its colour on both rows.
    const int width = pane.width();
    pane.resize(pane.width() - pane.viewport()->width() + 3 + 8 * advance() + 3, pane.height());
    ASSERT_EQ(pane.columns(), 8);
    pane.SetText("<AVR_SEND12>");
    image = shot();
    EXPECT_GT(pixelsNear(image, cells(0, 0, 8), send), 0);
    EXPECT_GT(pixelsNear(image, cells(1, 0, 4), send), 0);
    pane.resize(width, pane.height());
}

TEST_F(TextPaneAids, TheArrivalMarginShowsTheTimeWhereAChunkBegins) {
    const int columns = pane.columns();
    pane.setArrivalTimesShown(true);
    EXPECT_EQ(pane.columns(), columns - 13);
    const auto t0 = Clock::now();
    receive("\x50\x50\r\n", t0);            // row 0
    pane.Append("typed\r\n");               // row 1: no chunk begins here
    receive("\x51", t0 + milliseconds(5));  // row 2
    const QImage image = shot();
    const QColor background = pane.palette().color(QPalette::Base);
    auto inked = [&](int row) {
        const QRect margin(0, row * lineHeight(), 12 * advance(), lineHeight());
        return margin.width() * margin.height() - pixelsNear(image, margin, background);
    };
    EXPECT_GT(inked(0), 0);
    EXPECT_EQ(inked(1), 0);
    EXPECT_GT(inked(2), 0);
    // The text moved right of the margin: a click there lands on the row's first byte.
    QTest::mouseClick(pane.viewport(), Qt::LeftButton, Qt::NoModifier,
                      cellCentre(2, 0, 3 + 13 * advance()) - QPoint(advance() / 2 - 1, 0));
    EXPECT_EQ(pane.caretPosition(), pane.Size() - 1);

    // Typing ahead of a chunk moves its time with it; Clear forgets them all.
    pane.setSelection(0, 0);
    QTest::keyClicks(&pane, QStringLiteral("ab"));
    EXPECT_EQ(pane.arrivals().chunkAt(pane.Size() - 1)->start, pane.Size() - 1);
    EXPECT_EQ(pane.arrivals().chunkAt(2)->start, 2u);
    pane.Clear();
    EXPECT_TRUE(pane.arrivals().empty());
    pane.setArrivalTimesShown(false);
    EXPECT_EQ(pane.columns(), columns);
}

TEST_F(TextPaneAids, FindByKeysSelectsNextPreviousAndWraps) {
    // Matches on both sides of a block seam, far apart.
    std::string text(200'000, '.');
    for (const std::size_t at : {10u, 65'534u, 150'000u}) {
        text.replace(at, 6, "<END3>");
    }
    pane.SetText(text);
    pane.setSelection(20, 20);
    QTest::keyClick(&pane, Qt::Key_F, Qt::ControlModifier);
    QLineEdit* field = pane.findField();
    ASSERT_TRUE(field->isVisible());
    ASSERT_TRUE(field->hasFocus());
    auto selected = [&] { return std::pair{pane.selectionStart(), pane.selectionEnd()}; };
    QTest::keyClicks(field, QStringLiteral("<END"));
    EXPECT_EQ(selected(), (std::pair<std::size_t, std::size_t>{65'534, 65'538}));
    QTest::keyClicks(field, QStringLiteral("3>"));
    EXPECT_EQ(selected(), (std::pair<std::size_t, std::size_t>{65'534, 65'540}));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(pane.selectionStart(), 150'000u);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(pane.selectionStart(), 10u);  // wrapped past the end
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(pane.selectionStart(), 150'000u);  // wrapped past the start
    // The match is in view: the view left the top, where the match before it was, and
    // does not start below the match.
    EXPECT_GT(pane.firstVisibleRow(), 0u);
    EXPECT_LE(pane.firstVisibleRow(), 150'000u / static_cast<std::size_t>(pane.columns()));
    EXPECT_FALSE(field->property("noMatch").toBool());

    QTest::keyClicks(field, QStringLiteral("!"));
    EXPECT_TRUE(field->property("noMatch").toBool());
    EXPECT_NE(field->palette().color(QPalette::Base), pane.palette().color(QPalette::Base));
    EXPECT_EQ(pane.selectionStart(), 150'000u);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_FALSE(field->property("noMatch").toBool());

    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_FALSE(field->isVisible());
    EXPECT_TRUE(pane.hasFocus());
    QTest::keyClick(&pane, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("<END3>"));
    EXPECT_EQ(pane.Text(), text);
}

// A pane fed the bytes as they came and one fed their decoded text, put through the same
// random mix of receiving, typing over selections, deleting, undo, redo, dropping the oldest
// text and clearing: both must show, read back and undo alike, tags, tooltips and arrival
// times included.
TEST(ReceivedPaneTest, KeptLineBytesShowReadAndUndoAsTheirDecodedText) {
    TextPane kept;
    TextPane decoded;
    for (TextPane* pane : {&kept, &decoded}) {
        pane->setHoldsReceivedText(true);
        pane->resize(300, 200);
    }
    std::mt19937 random(47);
    const Clock::time_point start = Clock::now();
    for (int step = 0; step < 300; ++step) {
        const int op = static_cast<int>(random() % 12);
        const std::size_t size = kept.Size();
        const std::size_t a = random() % (size + 1);
        const std::size_t b = random() % (size + 1);
        if (op < 5) {
            std::string bytes(random() % (step % 40 == 0 ? 200000 : 700), '\0');
            for (char& c : bytes) {
                c = random() % 3 == 0 ? "\r\n "[random() % 3] : static_cast<char>(random() % 256);
            }
            const Clock::time_point at = start + milliseconds(step * 7);
            kept.setNextArrival(at);
            kept.AppendReceived(bytes);
            decoded.setNextArrival(at);
            decoded.Append(DecodeSignalText(bytes));
        } else if (op < 7) {
            const std::string typed(random() % 4, "x<\r\n"[random() % 4]);
            for (TextPane* pane : {&kept, &decoded}) {
                pane->setSelection(a, b);
                pane->insertBytes(typed);
            }
        } else if (op < 8) {
            for (TextPane* pane : {&kept, &decoded}) {
                pane->setSelection(a, b);
                pane->deleteSelection();
            }
        } else if (op < 9) {
            kept.undo();
            decoded.undo();
        } else if (op < 10) {
            kept.redo();
            decoded.redo();
        } else if (op < 11) {
            const std::size_t count = random() % (size / 3 + 1);
            kept.DropFront(count);
            decoded.DropFront(count);
        } else if (step % 5 == 0) {
            kept.Clear();
            decoded.Clear();
        }
        SCOPED_TRACE(step);
        ASSERT_TRUE(kept.Text() == decoded.Text()) << "text differs";
        ASSERT_EQ(kept.Lines(), decoded.Lines());
        ASSERT_EQ(kept.caretPosition(), decoded.caretPosition());
        ASSERT_EQ(kept.canUndo(), decoded.canUndo());
        ASSERT_EQ(kept.canRedo(), decoded.canRedo());
        for (int probe = 0; probe < 10 && kept.Size() > 0; ++probe) {
            const std::size_t pos = random() % kept.Size();
            ASSERT_EQ(kept.byteInfoAt(pos), decoded.byteInfoAt(pos)) << "at " << pos;
            const auto keptChunk = kept.arrivals().chunkAt(pos);
            const auto decodedChunk = decoded.arrivals().chunkAt(pos);
            ASSERT_EQ(keptChunk.has_value(), decodedChunk.has_value());
            if (keptChunk) {
                ASSERT_EQ(keptChunk->start, decodedChunk->start);
                ASSERT_TRUE(keptChunk->arrived == decodedChunk->arrived);
            }
            const std::size_t end = std::min(kept.Size(), pos + random() % 40);
            kept.setSelection(pos, end);
            decoded.setSelection(pos, end);
            ASSERT_EQ(kept.selectionAsHex(), decoded.selectionAsHex());
        }
    }
}

}  // namespace
}  // namespace vexto
