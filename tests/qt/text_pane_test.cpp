/*
 * Drives a TextPane inside Qt and checks its bytes, wrapped lines, editing, undo history,
 * scrolling and painting. The plain tests build their own pane and call it directly, while the
 * first fixture shows and focuses one so that key, mouse and clipboard events reach it. The second
 * fixture gives a pane 5001 rows but caps its scroll bar at 100, which makes row numbers and bar
 * values differ. Positions are byte offsets, with CR LF counted as two bytes although the caret
 * crosses the pair in one step. Row and column expectations are mostly computed from the pane's
 * columns, page step and font, as these vary with the platform.
 */
#include "qt/text_pane.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>

#include "support/untouched_pages.h"

namespace vexto {
namespace {

// The counter is an int because an unsigned char could never reach 256 and the loop would not end.
// Byte value b ends up at index b, so the string starts with a NUL and its length must always
// travel with it.
std::string allBytes() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) {
        bytes.push_back(static_cast<char>(b));
    }
    return bytes;
}

// Drops only complete pairs and keeps a lone CR or LF, as the pane's line rule does. For CR CR LF
// the first CR is copied, because the byte after it is not LF, and the other two are skipped. The
// bounds check lets a CR at the very end through as an ordinary byte.
std::string withoutCrLf(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

TEST(TextPaneTest, TextBeyondCapacityIsRefusedAndLeavesThePaneAsItWas) {
    TextPane pane;
    pane.SetText("abc");
    // With 3 bytes already held, 3 + (kMaxBytes - 2) is kMaxBytes + 1, the smallest total that
    // must be refused.
    const test::UntouchedPages tooMuch(TextPane::kMaxBytes - 2);
    EXPECT_THROW(pane.Append(tooMuch.view()), std::length_error);
    EXPECT_EQ(pane.Text(), "abc");
    // This text is one byte over the limit on its own, whatever the pane already holds.
    const test::UntouchedPages atLimit(TextPane::kMaxBytes + 1);
    EXPECT_THROW(pane.Append(atLimit.view()), std::length_error);
    EXPECT_EQ(pane.Size(), 3u);
}

// ---- bytes in and out ----

TEST(TextPaneTest, EveryByteValueSurvivesSetTextAndAppend) {
    const std::string bytes = allBytes();
    TextPane pane;
    pane.SetText(bytes);
    EXPECT_EQ(pane.Text(), bytes);
    EXPECT_EQ(pane.Size(), 256u);

    TextPane appended;
    // Views of length 1 carry the NUL as well, which a C string could not. The block appended
    // afterwards brings the total to 512 bytes. LF comes before CR in this order, so no pair forms
    // and line breaks play no part.
    for (char c : bytes) {
        appended.Append(std::string_view(&c, 1));
    }
    appended.Append(bytes);
    EXPECT_EQ(appended.Text(), bytes + bytes);
}

TEST(TextPaneTest, AppendedLfPairsWithATrailingCr) {
    TextPane pane;
    pane.resize(400, 200);
    pane.Append("AB\r");
    EXPECT_EQ(pane.Lines(), std::vector<std::string>{"AB\r"});
    // The CR was already laid out as a visible character at the end of its line. The arriving LF
    // turns both into one break, so an append has to look at the byte before it and redo the last
    // line.
    pane.Append("\nCD");
    EXPECT_EQ(pane.Lines(), (std::vector<std::string>{"AB", "CD"}));
}

TEST(TextPaneTest, DisplayCharactersMapBackToTheirBytesOneToOne) {
    EXPECT_EQ(TextPane::displayChar(0x00), QChar(0x2400));
    EXPECT_EQ(TextPane::displayChar(0x0D), QChar(0x240D));
    EXPECT_EQ(TextPane::displayChar(0x7F), QChar(0x2421));
    EXPECT_EQ(TextPane::displayChar('A'), QChar('A'));
    EXPECT_EQ(TextPane::displayChar(0xE9), QChar(0xE9));
    // Converting all 256 display characters back in one string proves the mapping reversible: if
    // two bytes shared a character, one of them would come back as the other. Control bytes are
    // shown as U+2400 plus their value, so 0x0D becomes U+240D, while 0x7F has its own picture at
    // U+2421.
    QString shown;
    for (int b = 0; b < 256; ++b) {
        shown.append(TextPane::displayChar(static_cast<unsigned char>(b)));
    }
    EXPECT_EQ(TextPane::bytesFromString(shown), allBytes());
}

TEST(TextPaneTest, StringsMapThroughLatin1AndDropOtherCharacters) {
    // The length 13 counts UTF-16 units and is needed because the text contains a NUL. The
    // character above U+FFFF takes two of them.
    const QString text =
        QString::fromUtf16(u"A\u2400\u241B\u2421\u00E9\u20AC\r\n\u00FF\U0001F600\u0000Z", 13);
    // Ten bytes remain: the euro sign and both halves of the surrogate pair vanish without a
    // substitute. A control picture and the raw control character give the same byte, as U+2400
    // and U+0000 both do here.
    EXPECT_EQ(TextPane::bytesFromString(text), std::string("A\x00\x1B\x7F\xE9\r\n\xFF\x00Z", 10));
}

// Each byte on its own must leave its own picture: nothing invisible, no two alike.
TEST(TextPaneTest, EveryByteIsDrawnDistinctly) {
    // The set merges equal digests, so two bytes that look alike would leave fewer than 256
    // entries. One pane of fixed size is used throughout, so that the images can differ only by
    // what is drawn.
    std::set<QByteArray> pictures;
    TextPane pane;
    pane.resize(200, 60);
    for (int b = 0; b < 256; ++b) {
        pane.SetText(std::string(1, static_cast<char>(b)));
        const QImage image = pane.viewport()->grab().toImage();
        pictures.insert(QCryptographicHash::hash(
            QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()),
            QCryptographicHash::Sha1));
    }
    EXPECT_EQ(pictures.size(), 256u);
}

// ---- wrapping and the lines for Send ----

TEST(TextPaneTest, WrappedRowsAreLinesOfTheirOwn) {
    TextPane pane;
    pane.resize(300, 200);
    const auto c = static_cast<std::size_t>(pane.columns());
    // Keeps the unsigned c - 2 from wrapping around and leaves room for the short pieces "xxx",
    // "tail" and "end" in one row each.
    ASSERT_GT(c, 4u);
    // The word and the space after it fill c - 1 columns, so "tail" cannot fit and moves to the
    // next row. The space stays at the end of the upper row.
    const std::string word(c - 2, 'w');
    // The run of 2c + 3 characters has no space to break at and is cut at the full width, giving
    // rows of c, c and 3. The CR LF after "end" closes that line without adding an empty one to
    // Lines().
    pane.SetText(std::string(2 * c + 3, 'x') + "\r\n" + word + " tail\r\n\r\nend\r\n");
    EXPECT_EQ(pane.Lines(), (std::vector<std::string>{std::string(c, 'x'), std::string(c, 'x'),
                                                      "xxx", word + " ", "tail", "", "end"}));
    std::string joined;
    for (const std::string& line : pane.Lines()) {
        joined += line;
    }
    // Wrapping may neither lose nor invent a byte: the lines put together are the text without its
    // CR LF pairs.
    EXPECT_EQ(joined, withoutCrLf(pane.Text()));
}

TEST(TextPaneTest, ResizingReWrapsTheSameText) {
    TextPane pane;
    pane.resize(500, 200);
    pane.show();
    const std::string text(1000, 'k');
    pane.SetText(text);
    const std::size_t wide = pane.Lines().size();
    pane.resize(200, 200);
    const auto columns = static_cast<std::size_t>(pane.columns());
    // Division rounded up, since a partly filled row counts too. With 30 columns, 1000 bytes give
    // (1000 + 29) / 30 = 34 rows: 33 full ones and one of 10.
    EXPECT_EQ(pane.Lines().size(), (text.size() + columns - 1) / columns);
    EXPECT_GT(pane.Lines().size(), wide);
    EXPECT_EQ(pane.Text(), text);
}

TEST(TextPaneTest, EmptyTextHasNoLines) {
    TextPane pane;
    EXPECT_TRUE(pane.Lines().empty());
    pane.SetText("\r\n");
    // CR LF ends a line, here an empty one. What follows the last pair counts as a line only if it
    // holds something.
    EXPECT_EQ(pane.Lines(), std::vector<std::string>{""});
}

// ---- editing through keys ----

class TextPaneEditing : public ::testing::Test {
protected:
    // Input events need a pane that is shown and has the focus. If the window is not exposed in
    // time, the fatal assertion keeps the test body from running.
    void SetUp() override {
        pane.resize(400, 200);
        pane.show();
        pane.setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(&pane, k, mods);
    }
    // Latin-1 turns each byte of the argument into one character, hence one key click per byte.
    void type(const char* text) { QTest::keyClicks(&pane, QString::fromLatin1(text)); }

    TextPane pane;
};

TEST_F(TextPaneEditing, EnterInsertsCrLfAndBackspaceOrDeleteRemoveItAsOne) {
    type("AB");
    key(Qt::Key_Return);
    type("CD");
    EXPECT_EQ(pane.Text(), "AB\r\nCD");

    // The caret starts at 6, after "D". Two steps lead to 4, just behind the pair, whose bytes are
    // at 2 and 3.
    key(Qt::Key_Left);
    key(Qt::Key_Left);
    EXPECT_EQ(pane.caretPosition(), 4u);
    key(Qt::Key_Left);  // over the pair in one step
    EXPECT_EQ(pane.caretPosition(), 2u);
    key(Qt::Key_Right);
    EXPECT_EQ(pane.caretPosition(), 4u);
    key(Qt::Key_Backspace);
    EXPECT_EQ(pane.Text(), "ABCD");

    pane.SetText("AB\r\nCD");
    // An empty selection just places the caret, here in front of the pair, so that Delete is
    // tested forwards as Backspace was backwards.
    pane.setSelection(2, 2);
    key(Qt::Key_Delete);
    EXPECT_EQ(pane.Text(), "ABCD");
}

TEST_F(TextPaneEditing, TypingReplacesAShiftSelectionAndLoneCrLfStayOrdinary) {
    pane.SetText(std::string("x\ry\nz", 5));
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_Left, Qt::ShiftModifier);
    key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(pane.selectedText(), "\nz");
    type("Q");
    EXPECT_EQ(pane.Text(), "x\ryQ");
    // Home reaches offset 0 because the lone CR does not start a new line. The two Deletes then
    // take "x" and the CR as one character each.
    key(Qt::Key_Home);
    key(Qt::Key_Delete);
    key(Qt::Key_Delete);
    EXPECT_EQ(pane.Text(), "yQ");
}

TEST_F(TextPaneEditing, EditsAcrossACrLfPairSplitOrJoinLines) {
    pane.SetText("AB\r\nCD");
    // The end is exclusive: offsets 1 to 4 are selected, which are "B", CR, LF and "C".
    pane.setSelection(1, 5);  // "B\r\nC"
    EXPECT_EQ(pane.selectedText(), "B\r\nC");
    key(Qt::Key_Delete);
    EXPECT_EQ(pane.Text(), "AD");
    EXPECT_EQ(pane.Lines(), std::vector<std::string>{"AD"});

    // A position between CR and LF is never taken: it settles before the pair.
    pane.SetText("AB\r\nCD");
    pane.setSelection(3, 3);
    EXPECT_EQ(pane.caretPosition(), 2u);
    pane.insertBytes("\r");  // a lone CR is a character; with the pair's LF it makes no new break
    EXPECT_EQ(pane.Lines(), (std::vector<std::string>{"AB\r", "CD"}));
}

TEST_F(TextPaneEditing, UndoAndRedoWalkTheEditHistory) {
    type("abc");
    key(Qt::Key_Return);
    type("de");
    // Home goes to the start of the second line, offset 5, and Backspace there removes the pair at
    // 3 and 4. Undo must bring back both the bytes and this caret position.
    key(Qt::Key_Home);
    key(Qt::Key_Backspace);  // joins the lines
    EXPECT_EQ(pane.Text(), "abcde");

    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pane.Text(), "abc\r\nde");
    EXPECT_EQ(pane.caretPosition(), 5u);
    key(Qt::Key_Z, Qt::ControlModifier);  // the typed run "de" goes as one step
    EXPECT_EQ(pane.Text(), "abc\r\n");
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pane.Text(), "abc");
    // Two redos restore the line break and then the run "de". The third step, the joining of the
    // lines, is redone with the other shortcut, Ctrl+Shift+Z.
    key(Qt::Key_Y, Qt::ControlModifier);
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(pane.Text(), "abc\r\nde");
    key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(pane.Text(), "abcde");
    EXPECT_FALSE(pane.canRedo());

    // This undo leaves a step to redo, without which the check after typing "X" would prove
    // nothing.
    key(Qt::Key_Z, Qt::ControlModifier);
    type("X");  // a new edit ends the redo branch
    EXPECT_FALSE(pane.canRedo());

    // SetText starts a new history, so the undo key has nothing to go back to and leaves the text
    // alone.
    pane.SetText("fresh");
    EXPECT_FALSE(pane.canUndo());
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pane.Text(), "fresh");
}

TEST_F(TextPaneEditing, UndoKeepsAtMostItsLimitAndALargerEditCannotBeUndone) {
    const std::size_t half = TextPane::kUndoLimit / 2;
    type("a");
    pane.insertBytes(std::string(half, 'b'));
    // With this step the history would hold one byte too many: the oldest step gives way.
    pane.insertBytes(std::string(half, 'c'));
    // Two undos take back both large inserts. The "a" stays because its own step was the one given
    // up for space.
    key(Qt::Key_Z, Qt::ControlModifier);
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pane.Text(), "a");
    EXPECT_FALSE(pane.canUndo());
    key(Qt::Key_Y, Qt::ControlModifier);
    key(Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(pane.Size(), 1 + 2 * half);

    // Select All and Delete of more than the limit: done, but not kept, and nothing before it
    // can be undone any more either.
    pane.selectAll();
    // The 1 + 2 * half bytes removed here are more than the history may hold for one step. Keeping
    // older steps would be wrong as well, since their offsets refer to text that is gone.
    key(Qt::Key_Delete);
    EXPECT_EQ(pane.Text(), "");
    EXPECT_FALSE(pane.canUndo());
    EXPECT_FALSE(pane.canRedo());
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pane.Text(), "");

    // Small edits after it are kept again.
    type("xy");
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pane.Text(), "");
}

TEST_F(TextPaneEditing, AppendKeepsCaretSelectionAndUndoHistory) {
    type("ab");
    pane.setSelection(0, 1);
    pane.Append("<AVR_REC:1>");
    EXPECT_EQ(pane.selectedText(), "a");
    // Undo takes back the typed "ab" and leaves the appended text standing: an append is not a
    // step of its own, and the stored step still fits because appended bytes lie behind it.
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(pane.Text(), "<AVR_REC:1>");
}

TEST_F(TextPaneEditing, UpDownKeepTheColumnAcrossRows) {
    const auto c = static_cast<std::size_t>(pane.columns());
    // The first line wraps into rows of c and 5, so there are four rows. With c = 40 the caret
    // goes from 3 to 43, then to 49 at the end of "xy", then to 54, which is column 3 of the last
    // row starting at 51.
    pane.SetText(std::string(c + 5, 'a') + "\r\nxy\r\n" + std::string(c, 'b'));
    pane.setSelection(3, 3);
    key(Qt::Key_Down);
    EXPECT_EQ(pane.caretPosition(), c + 3);
    key(Qt::Key_Down);  // "xy" is shorter: end of that line
    EXPECT_EQ(pane.caretPosition(), c + 5 + 2 + 2);
    key(Qt::Key_Down);  // back to the remembered column
    EXPECT_EQ(pane.caretPosition(), c + 5 + 2 + 4 + 3);
    // Going up, column 3 is again past the end of "xy", so the selection runs from there over the
    // CR LF to the third "b".
    key(Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(pane.selectedText(), "\r\nbbb");
}

TEST_F(TextPaneEditing, PasteMapsControlPicturesAndDropsOtherCharacters) {
    // Seven UTF-16 units go in and six bytes come out. The control pictures become NUL and LF,
    // U+00E4 becomes the byte E4, and the euro sign is dropped.
    QApplication::clipboard()->setText(QString::fromUtf16(u"1\u2400\u240A2\u20AC3\u00E4", 7));
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(pane.Text(), std::string("1\0\n23\xE4", 6));
}

TEST_F(TextPaneEditing, CutCopyPasteKeepEveryByte) {
    const std::string bytes = allBytes();
    pane.SetText(bytes);
    key(Qt::Key_A, Qt::ControlModifier);
    key(Qt::Key_C, Qt::ControlModifier);
    // The clipboard owns this object and may replace it at the next cut or copy, so it has to be
    // read before Ctrl+X.
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    // The clipboard holds the raw Latin-1 characters, not the control pictures shown on screen, so
    // other programs get the same codes.
    EXPECT_EQ(mime->text(), QString::fromLatin1(bytes.data(), 256));
    key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(pane.Size(), 0u);
    // The first paste leaves the caret behind the pasted bytes, which is why the second one adds
    // to them.
    key(Qt::Key_V, Qt::ControlModifier);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(pane.Text(), bytes + bytes);
}

TEST_F(TextPaneEditing, MouseClickDragShiftClickAndDoubleClickSelect) {
    pane.SetText("alpha beta<AVR_REC:1>");
    const int advance = QFontMetrics(pane.font()).horizontalAdvance(QLatin1Char('M'));
    const int y = QFontMetrics(pane.font()).height() / 2;
    // The point lies one pixel past 3 + column * advance, near the left edge of that character, so
    // a click puts the caret in front of it. With an advance of 8, column 2 gives x = 20.
    auto at = [&](int column) { return QPoint(3 + column * advance + 1, y); };
    QWidget* view = pane.viewport();

    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at(2));
    EXPECT_EQ(pane.caretPosition(), 2u);
    // The earlier click stays the fixed end: the selection covers offsets 2 to 7 of "alpha beta".
    QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, at(8));
    EXPECT_EQ(pane.selectedText(), "pha be");

    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, at(6));
    // A move changes no button, hence NoButton, while the held left button passed next to it makes
    // this a drag.
    QMouseEvent move(QEvent::MouseMove, QPointF(at(10)), view->mapToGlobal(QPointF(at(10))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at(10));
    EXPECT_EQ(pane.selectedText(), "beta");

    // Column 13 is the "R" of "AVR_REC". The word takes in the underscore and stops at "<" and
    // ":".
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, at(13));
    EXPECT_EQ(pane.selectedText(), "AVR_REC");
}

TEST_F(TextPaneEditing, TabMovesFocusInsteadOfInserting) {
    // The fixture's pane has no neighbour to receive the focus, so this test builds a window with
    // two widgets. The layout makes them children of the window, which deletes them at the end.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new TextPane;
    auto* second = new QLineEdit;
    layout->addWidget(first);
    layout->addWidget(second);
    window.show();
    first->setFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::keyClick(first, Qt::Key_Tab);
    EXPECT_TRUE(second->hasFocus());
    EXPECT_EQ(first->Size(), 0u);
}

// ---- where the view stands after an append ----

TEST_F(TextPaneEditing, ViewFollowsAppendedTextOnlyWhenAtTheEnd) {
    QScrollBar* bar = pane.verticalScrollBar();
    for (int i = 0; i < 100; ++i) {
        pane.Append("line\r\n");
    }
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    bar->setValue(3);
    // The user has scrolled away from the end, so the new rows must not move the view.
    pane.Append("more\r\nmore\r\n");
    EXPECT_EQ(bar->value(), 3);

    bar->setValue(bar->maximum());
    const int before = bar->maximum();
    pane.Append("more\r\nmore\r\n");
    // Two appended CR LF pairs add two rows, and without a limit set the bar counts each row.
    EXPECT_EQ(bar->maximum(), before + 2);
    EXPECT_EQ(bar->value(), bar->maximum());

    // One endless line: rows added by wrapping count the same.
    pane.Append(std::string(20 * static_cast<std::size_t>(pane.columns()), 'z'));
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(pane.firstVisibleRow(), static_cast<std::size_t>(bar->maximum()));
}

// Appends that come faster than frames are painted together; the last text must still reach
// the screen, and the scroll bar must draw again once the burst is over.
TEST_F(TextPaneEditing, ABurstOfAppendsEndsPaintedWithItsLastText) {
    // Notes how much text the pane held at the latest paint. The filter runs before the viewport
    // handles the event, and returning false lets the painting go on.
    struct PaintedSize : QObject {
        explicit PaintedSize(const TextPane& p) : pane(p) {}
        bool eventFilter(QObject* /*watched*/, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                size = pane.Size();
            }
            return false;
        }
        const TextPane& pane;
        std::size_t size = 0;
    } painted(pane);
    pane.viewport()->installEventFilter(&painted);

    for (int i = 0; i < 300; ++i) {
        pane.Append("chunk " + std::to_string(i) + "\r\n");
        // Gives paint events a chance between appends, so that the burst really overlaps with
        // drawing.
        QApplication::processEvents();
    }
    const std::size_t last = pane.Size();
    // Both conditions are needed: the latest paint saw the final size, and the scroll bar has its
    // updates switched on again. Waiting is limited to five seconds.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return painted.size == last && pane.verticalScrollBar()->updatesEnabled(); }, 5000))
        << "last painted " << painted.size << " of " << last;
    EXPECT_EQ(pane.verticalScrollBar()->value(), pane.verticalScrollBar()->maximum());
}

// ---- more rows than the scroll bar counts ----

// A bar that counts far fewer rows than the text has, as a narrow pane of a gigabyte of received
// tags has more than 2^31.
class TextPaneBeyondTheBar : public ::testing::Test {
protected:
    static constexpr int kBarLimit = 100;
    static constexpr std::size_t kLines = 5000;
    static constexpr std::size_t kRows = kLines + 1;  // the empty row after the last CR LF

    void SetUp() override {
        pane.resize(300, 200);
        pane.show();
        pane.setFocus();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        pane.setScrollBarLimit(kBarLimit);
        std::string text;
        for (std::size_t i = 0; i < kLines; ++i) {
            text += "line " + std::to_string(i) + "\r\n";
        }
        pane.SetText(text);
        // Tests below take line i to be row i, which holds only while no line wraps. Lines()
        // leaves out the empty last row, hence kLines and not kRows.
        ASSERT_EQ(pane.Lines().size(), kLines);  // one row per line
        ASSERT_EQ(bar()->maximum(), kBarLimit);
    }
    QScrollBar* bar() const { return pane.verticalScrollBar(); }
    std::size_t page() const { return static_cast<std::size_t>(bar()->pageStep()); }
    // The first visible row when the view is at the end. With a page of 12 rows it is 5001 - 12 =
    // 4989.
    std::size_t lastFirstRow() const { return kRows - page(); }
    bool rowShown(std::size_t row) const {
        return row >= pane.firstVisibleRow() && row < pane.firstVisibleRow() + page();
    }
    // As the user's drag of the handle moves it.
    void drag(int value) {
        // Holding the handle down while it moves sends the pane the signals of a drag, which a
        // plain setValue would not.
        bar()->setSliderDown(true);
        bar()->setSliderPosition(value);
        bar()->setSliderDown(false);
    }
    // The delta follows Qt's unit, 120 for one notch, and negative values scroll towards the end.
    // Without a widget in `over` the event goes to the viewport.
    void wheel(int delta, Qt::KeyboardModifiers mods = Qt::NoModifier, QWidget* over = nullptr) {
        QWidget* target = over != nullptr ? over : pane.viewport();
        const QPoint at(5, 10);
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          mods, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
    }
    // Rows are counted from the top of the view, not of the text. Half a line height is added to
    // hit the middle of the row.
    void clickRow(std::size_t shownRow) {
        const int lineHeight = QFontMetrics(pane.font()).height();
        QTest::mouseClick(pane.viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(10, static_cast<int>(shownRow) * lineHeight + lineHeight / 2));
    }

    TextPane pane;
};

TEST_F(TextPaneBeyondTheBar, TheHandleStandsForRowsInProportionAndItsEndForTheLastRows) {
    // Each value differs from the one before it, so every drag moves the handle. With 4989 as the
    // last first row, value 50 stands for row 2494 and value 99 for 4989 * 99 / 100 = 4939.
    const struct {
        int value;
        std::size_t first;
    } cases[] = {
        {kBarLimit, lastFirstRow()},
        {0, 0},
        {kBarLimit / 2, lastFirstRow() / 2},
        {kBarLimit - 1, lastFirstRow() * (kBarLimit - 1) / kBarLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        drag(c.value);
        EXPECT_EQ(pane.firstVisibleRow(), c.first);
    }
    drag(kBarLimit);
    EXPECT_TRUE(rowShown(kRows - 1));
}

TEST_F(TextPaneBeyondTheBar, TheCaretAtEitherEndIsShownAndTheHandleWithIt) {
    QTest::keyClick(&pane, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(pane.caretPosition(), pane.Size());
    EXPECT_TRUE(rowShown(kRows - 1));
    EXPECT_EQ(bar()->value(), kBarLimit);
    QTest::keyClick(&pane, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(pane.firstVisibleRow(), 0u);
    EXPECT_EQ(bar()->value(), 0);
}

// A step of the bar's value is about fifty rows here; the wheel and the keys still move by rows,
// and by the same rows as where the bar counts each row.
TEST_F(TextPaneBeyondTheBar, WheelAndKeysStepExactRowsFromWhereTheHandleStands) {
    // With the largest int as limit the bar counts each row, which gives the reference behaviour.
    // The capped bar must then pass the same steps.
    for (const int limit : {std::numeric_limits<int>::max(), kBarLimit}) {
        SCOPED_TRACE(limit);
        pane.setScrollBarLimit(limit);
        drag(bar()->maximum() / 2);
        const std::size_t start = pane.firstVisibleRow();
        // A first row beyond 100 shows that the row is not simply taken from the bar's value.
        if (limit == kBarLimit) {
            ASSERT_GT(start, static_cast<std::size_t>(kBarLimit));
        }
        // Puts the caret in the top row, from where Page Down, Page Up and later Up have to start.
        clickRow(0);
        const auto lines = static_cast<long long>(QApplication::wheelScrollLines());
        const auto pageRows = static_cast<long long>(page());
        // The steps build on each other, so their order matters. From row 2494 with 3 lines per
        // notch, the first ones lead to 2497, 2494, 2497 and 2494. The three small turns of 40
        // must add up to one full notch.
        const struct {
            const char* step;
            std::function<void()> act;
            long long rows;
        } steps[] = {
            {"wheel down", [&] { wheel(-120); }, lines},
            {"wheel up", [&] { wheel(120); }, -lines},
            {"a third of a notch down, three times", [&] { wheel(-40), wheel(-40), wheel(-40); },
             lines},
            {"wheel up", [&] { wheel(120); }, -lines},
            {"wheel down over the bar", [&] { wheel(-120, Qt::NoModifier, bar()); }, lines},
            {"Ctrl+wheel up over the bar", [&] { wheel(120, Qt::ControlModifier, bar()); },
             -pageRows},
            {"Ctrl+wheel down over the bar", [&] { wheel(-120, Qt::ControlModifier, bar()); },
             pageRows},
            {"wheel up over the bar", [&] { wheel(120, Qt::NoModifier, bar()); }, -lines},
            {"Page Down", [&] { QTest::keyClick(&pane, Qt::Key_PageDown); }, pageRows},
            {"Page Up", [&] { QTest::keyClick(&pane, Qt::Key_PageUp); }, -pageRows},
            {"Shift+wheel down", [&] { wheel(-120, Qt::ShiftModifier); }, pageRows},
            {"Shift+wheel up", [&] { wheel(120, Qt::ShiftModifier); }, -pageRows},
            {"Up from the top row", [&] { QTest::keyClick(&pane, Qt::Key_Up); }, -1},
            {"Down from the bottom row",
             [&] {
                 // Down scrolls only if the caret is in the last visible row, so it is placed
                 // there first.
                 clickRow(page() - 1);
                 QTest::keyClick(&pane, Qt::Key_Down);
             },
             1},
        };
        auto expected = static_cast<long long>(start);
        for (const auto& s : steps) {
            SCOPED_TRACE(s.step);
            s.act();
            expected += s.rows;
            EXPECT_EQ(static_cast<long long>(pane.firstVisibleRow()), expected);
            // The handle follows: exactly where the bar counts every row.
            EXPECT_NEAR(bar()->value(),
                        expected * bar()->maximum() / static_cast<long long>(lastFirstRow()),
                        limit == kBarLimit ? 1 : 0);
        }
    }
}

TEST_F(TextPaneBeyondTheBar, AppendedTextIsFollowedAtTheEndAndLeavesAnotherRowInPlace) {
    QTest::keyClick(&pane, Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < 5; ++i) {
        pane.Append("more " + std::to_string(i) + "\r\n");
        // Each append adds one row. With a page of 12 the first one gives 5001 + 1 - 12 = 4990,
        // although the bar's value stays at its limit.
        EXPECT_EQ(pane.firstVisibleRow(), kRows + static_cast<std::size_t>(i) + 1 - page());
        EXPECT_EQ(bar()->value(), kBarLimit);
    }
    drag(kBarLimit / 2);
    const std::size_t middle = pane.firstVisibleRow();
    ASSERT_GT(middle, static_cast<std::size_t>(kBarLimit));
    for (int i = 0; i < 5; ++i) {
        pane.Append(std::string(1000, 'x') + "\r\n");  // many rows at once
        // Only the row is checked: the handle may move, since the same row is now a smaller share
        // of a longer text.
        EXPECT_EQ(pane.firstVisibleRow(), middle);
    }
}

TEST_F(TextPaneBeyondTheBar, FindShowsAMatchPastTheBarsRange) {
    std::string text = pane.Text();
    const std::size_t at = text.find("line 4321\r\n");
    // Four bytes replace four, so all offsets and rows stay as they were, and "seek" occurs just
    // once.
    text.replace(at, 4, "seek");
    pane.SetText(text);
    QTest::keyClick(&pane, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(pane.findField(), QStringLiteral("seek"));
    EXPECT_EQ(pane.selectionStart(), at);
    EXPECT_TRUE(rowShown(4321));
}

// Widening leaves fewer rows than the row at the top had: it must not end up at the end.
TEST_F(TextPaneBeyondTheBar, ReWrappingKeepsTheTopByteAtTheTop) {
    for (const int limit : {kBarLimit, std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(limit);
        // The previous round left the pane 400 wide, so the starting width has to be set again.
        pane.resize(300, 200);
        pane.setScrollBarLimit(limit);
        pane.SetText(std::string(200'000, 'w'));
        drag(bar()->maximum() * 3 / 4);
        // The text has no breaks or spaces, so every row before the last is full and row r starts
        // at byte r * columns.
        const std::size_t topByte =
            pane.firstVisibleRow() * static_cast<std::size_t>(pane.columns());
        for (const int width : {200, 400}) {
            SCOPED_TRACE(width);
            pane.resize(width, 200);
            const auto columns = static_cast<std::size_t>(pane.columns());
            // The top byte is not taken anew after the first width, so rounding must not add up.
            // If byte 150000 is on top, 18 columns put it in row 8333 and 42 columns in row 3571.
            EXPECT_EQ(pane.firstVisibleRow(), topByte / columns);
        }
    }
}

}  // namespace
}  // namespace vexto
