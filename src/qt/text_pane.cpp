/*
 * Shows raw bytes as fixed-width cells, one byte per cell, and lets the user select, edit, search
 * and copy them. Text, wrapping and row lookup live in m_model; the pane keeps byte offsets into
 * it for caret, anchor and undo steps. User edits go through replaceRange, which records the undo
 * step, and then applyEdit, which updates the model, the arrival times and the scroll bar.
 * Received data takes a separate way through Append, which records no undo step and limits how
 * often it repaints. Painting reads just the rows in view, and the scroll bar's value is the index
 * of the first one.
 */
#include "qt/text_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <stdexcept>

#include "pane/text_pane_find.h"
#include "qt/error_box.h"
#include "signal/signal_tags.h"
#include "timeline/timeline_text.h"

namespace vexto {

namespace {

// Pixels kept free beside the text: textLeft adds them on the left, and updateColumns takes them
// off once more on the right.
constexpr int kMargin = 3;
// Carries the exact bytes alongside the Latin-1 text, so that copying between panes keeps 0x00
// and every other byte even where a clipboard owner would cut text at a zero.
constexpr char kBytesMimeType[] = "application/x-vextoemu-bytes";
// Word scans stop here so that a click into a huge line without blanks stays instant.
constexpr std::size_t kMaxWordScan = 4096;
// The shortest time between two repaints caused by appended text.
constexpr int kAppendFrameMs = 20;

// Bytes named here get a box with two hex digits whatever the font offers; control bytes get one
// just when the font lacks the control pictures.
bool isHexBoxByte(unsigned char byte) {
    // C1 controls have no glyph; no-break space and soft hyphen would pass for a blank or nothing.
    return (byte >= 0x80 && byte <= 0x9F) || byte == 0xA0 || byte == 0xAD;
}

// The C0 controls and DEL, which displayChar maps to the Unicode control pictures.
bool isControlPicture(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

// Decides what double-click and Ctrl+Left/Right treat as one word. From 0xC0 up Latin-1 holds
// letters, except the multiplication sign 0xD7 and the division sign 0xF7, which therefore end a
// word.
bool isWordByte(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z') || byte == '_' ||
           (byte >= 0xC0 && byte != 0xD7 && byte != 0xF7);
}

// The mask lets hexBox pass a whole byte for the low digit: for 0xA7, byte >> 4 gives 'A' and the
// byte itself gives '7'.
char hexDigit(unsigned value) {
    return "0123456789ABCDEF"[value & 0x0F];
}

// Tag colours by kind, in SignalKind order (REC, SEND, ACK, EPAR, EACK, END): the hues of a
// palette made for colour-vision deficiencies, darkened to a contrast of at least 4.5:1 on
// white and chosen to stay apart under protanopia, deuteranopia and tritanopia.
constexpr QRgb kTagColours[] = {0x006CA9, 0xC05500, 0x007656, 0xA36186, 0x735000, 0x2B5A74};
// A kinds array entry for bytes that are no tag.
constexpr unsigned char kNoTag = 0xFF;

// The arrival margin holds "HH:MM:SS.mmm" and a gap of one column.
constexpr int kArrivalColumns = 13;

// Formats in local time. The result is 12 characters wide, which with one blank column makes up
// kArrivalColumns; a longer format would run into the text.
QString arrivalText(std::chrono::system_clock::time_point at) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(millis).toString(QStringLiteral("HH:mm:ss.zzz"));
}

}  // namespace

TextPane::TextPane(QWidget* parent) : QAbstractScrollArea(parent) {
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    // Without this attribute Qt sends the widget no input method events, and composed characters
    // would not reach inputMethodEvent.
    setAttribute(Qt::WA_InputMethodEnabled, true);
    // An always visible bar keeps the width, and so the wrapping, from flipping as rows come
    // and go.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    // paintEvent draws no background of its own and relies on Qt filling the viewport with the
    // Base colour first.
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    m_findField = new QLineEdit(this);
    m_findField->setObjectName(QStringLiteral("FindField"));
    m_findField->setPlaceholderText(QStringLiteral("Find"));
    m_findField->hide();
    // The filter lets eventFilter see Enter and Escape before the line edit does.
    m_findField->installEventFilter(this);
    // textEdited fires for the user's changes but not for setText, so filling the field from code
    // starts no search.
    connect(m_findField, &QLineEdit::textEdited, this, [this] { findFromCaret(); });
    updateMetrics();
}

TextPane::~TextPane() = default;

// ---- text ----

std::string TextPane::Text() const {
    return m_model.text();
}

std::size_t TextPane::Size() const {
    return m_model.size();
}

// Replaces the whole text and forgets what refers to the old one: arrival times, a pending
// arrival, and undo and redo steps, whose offsets would point into bytes that are gone.
void TextPane::SetText(std::string bytes) {
    m_model.setText(bytes);  // throws before changing anything when too long
    bytes = std::string();
    m_arrivals.clear();
    m_nextArrival.reset();
    m_caret = m_anchor = 0;
    m_caretUpstream = false;
    m_desiredColumn = -1;
    m_undo.clear();
    m_redo.clear();
    m_undoBytes = 0;
    // Following is switched off first so that updateScrollBar does not jump to the end; the view
    // is to start at the top. Afterwards it comes back on just when the text fits the view: 10
    // rows on a page of 40 give maximum 0 and follow, 100 rows give maximum 60 and do not.
    m_followEnd = false;
    updateScrollBar();
    verticalScrollBar()->setValue(0);
    m_followEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    notifyChanged();
}

// Adds bytes at the end without an undo step; earlier steps stay valid because nothing before the
// old end moves. The caret stays where it is, and the view scrolls along just when it already
// stood at the end.
void TextPane::Append(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    const std::size_t oldSize = m_model.size();
    m_model.replace(oldSize, 0, bytes);
    // The arrival is stored with the offset of the chunk's first byte, so oldSize has to be read
    // before the model grows.
    if (m_holdsReceived && m_nextArrival) {
        m_arrivals.add(oldSize, *m_nextArrival);
    }
    // Dropped even when it was not recorded, so that a time cannot be taken for a later chunk that
    // came without one.
    m_nextArrival.reset();
    // A received LF can pair with a CR at the old end and swallow a caret that sat between them.
    if (m_caret > 0 && m_model.isLineStart(m_caret + 1)) {
        // With the text "a\r" and the caret at 2, appending "\n" makes 3 a line start. The caret
        // would stand inside the line break, so it steps back to 1, before the CR.
        --m_caret;
    }
    if (m_anchor > 0 && m_model.isLineStart(m_anchor + 1)) {
        --m_anchor;
    }
    // While this is set, scrollContentsBy does not repaint the viewport; otherwise a scroll caused
    // by following the end would get round the pacing in repaintAfterAppend.
    m_appending = true;
    // Inside a frame the bar's range and value follow at once, but it is not redrawn
    // until the frame ends.
    if (m_appendFrame.isActive()) {
        verticalScrollBar()->setUpdatesEnabled(false);
    }
    updateScrollBar();
    m_appending = false;
    repaintAfterAppend();
    emit textChanged();
}

// The first append repaints at once and opens a frame of kAppendFrameMs; appends inside the frame
// just leave a note for timerEvent. Appends at 0, 5 and 12 ms thus give two repaints, at 0 and at
// about 20 ms.
void TextPane::repaintAfterAppend() {
    if (m_appendFrame.isActive()) {
        m_appendRepaintPending = true;
        return;
    }
    viewport()->update();
    m_appendFrame.start(kAppendFrameMs, this);
}

void TextPane::timerEvent(QTimerEvent* event) {
    // The base class may run timers of its own on this object, so other ids are passed on.
    if (event->timerId() != m_appendFrame.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    m_appendFrame.stop();
    // A frame in which nothing arrived ends the pacing, and the next append is painted without
    // delay. The bar needs no enabling here: Append disables it just inside an active frame, and
    // repaintAfterAppend then sets the pending flag.
    if (!m_appendRepaintPending) {
        return;
    }
    m_appendRepaintPending = false;
    verticalScrollBar()->setUpdatesEnabled(true);  // redraws the bar once
    viewport()->update();
    // Keep pacing while the text keeps coming.
    m_appendFrame.start(kAppendFrameMs, this);
}

// Cuts bytes off the start and shifts caret and anchor with the text: after dropping 4, offset 10
// becomes 6 and offset 3 becomes 0. They move before applyEdit because that emits textChanged. The
// undo and redo steps go, since their offsets count from the old start.
void TextPane::DropFront(std::size_t count) {
    count = std::min(count, m_model.size());
    m_caret = m_caret > count ? m_caret - count : 0;
    m_anchor = m_anchor > count ? m_anchor - count : 0;
    m_undo.clear();
    m_redo.clear();
    m_undoBytes = 0;
    applyEdit(0, count, {});
}

void TextPane::Clear() {
    SetText(std::string());
}

// Returns rows as they are wrapped on screen, without their CR LF. A text ending in a line break
// has an empty last row, which is left out: "a\r\nb\r\n" gives "a" and "b". Empty rows further up
// stay.
std::vector<std::string> TextPane::Lines() const {
    std::vector<std::string> lines;
    const std::size_t rows = m_model.rowCount();
    lines.reserve(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        const std::size_t start = m_model.rowStart(row);
        lines.push_back(m_model.slice(start, m_model.rowEnd(row) - start));
    }
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    return lines;
}

// Joins the non-empty rows without separators and notes in starts where each begins in the result.
// "ab\r\n\r\ncd" gives "abcd" with starts 0 and 2. The text is fetched once and cut by offsets,
// instead of one slice per row.
std::string TextPane::NonEmptyLinesJoined(std::vector<std::size_t>& starts) const {
    const std::string text = m_model.text();
    std::string joined;
    joined.reserve(text.size());
    starts.clear();
    const std::size_t rows = m_model.rowCount();
    // As rowEnd, with each row's start looked up once.
    std::size_t start = rows > 0 ? m_model.rowStart(0) : 0;
    for (std::size_t row = 0; row < rows; ++row) {
        std::size_t next = text.size();
        std::size_t end = text.size();
        if (row + 1 < rows) {
            next = m_model.rowStart(row + 1);
            // A row that follows a line break has CR and LF before its start, and those two bytes
            // belong to no row's text. After a mere wrap the rows touch, and the end is the next
            // start itself.
            end = m_model.isLineStart(next) ? next - 2 : next;
        }
        if (end > start) {
            starts.push_back(joined.size());
            joined.append(text, start, end - start);
        }
        start = next;
    }
    return joined;
}

// Maps a byte to the character that shows it: 0x0A becomes U+240A, 0x7F becomes U+2421, and other
// bytes keep their Latin-1 code point.
QChar TextPane::displayChar(unsigned char byte) {
    if (byte < 0x20) {
        return QChar(static_cast<char16_t>(0x2400 + byte));
    }
    if (byte == 0x7F) {
        return QChar(static_cast<char16_t>(0x2421));
    }
    return QChar(static_cast<char16_t>(byte));
}

// The way back from displayChar, used for typing, pasting and the search field. A control picture
// turns into its byte again, U+240D into 0x0D; a character without a byte, such as the euro sign
// U+20AC, is left out, so the result may be shorter than the text or empty.
std::string TextPane::bytesFromString(const QString& text) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (QChar ch : text) {
        const char16_t code = ch.unicode();
        if (code <= 0xFF) {
            bytes.push_back(static_cast<char>(code));
        } else if (code >= 0x2400 && code <= 0x241F) {
            bytes.push_back(static_cast<char>(code - 0x2400));
        } else if (code == 0x2421) {
            bytes.push_back('\x7F');
        }
    }
    return bytes;
}

// ---- reading aids ----

void TextPane::setHoldsReceivedText(bool received) {
    // The model needs the flag for wrapping, while the pane needs it for tag colours, tag lookup,
    // arrival times and hex copies; both copies are set here so that they agree.
    m_model.setWrapBeforeTags(received);
    m_holdsReceived = received;
    viewport()->update();
}

// The time waits for the next Append with at least one byte. An empty Append leaves it waiting,
// and SetText discards it.
void TextPane::setNextArrival(std::chrono::system_clock::time_point at) {
    m_nextArrival = at;
}

void TextPane::setArrivalTimesShown(bool shown) {
    if (shown == m_arrivalTimesShown) {
        return;
    }
    m_arrivalTimesShown = shown;
    // The margin for the times takes its width from the text, so the rows have to be wrapped
    // again.
    updateColumns();
    viewport()->update();
}

// Finds the tag that contains the byte at pos, if the pane holds received text. A tag reaches at
// most its length minus one to either side, so a small window is enough: if the longest tag had 10
// bytes, pos 100 would need bytes 91 to 109.
std::optional<PlacedSignalTag> TextPane::tagCovering(std::size_t pos) const {
    if (!m_holdsReceived || pos >= m_model.size()) {
        return std::nullopt;
    }
    const std::size_t from = pos >= kLongestSignalTag - 1 ? pos - (kLongestSignalTag - 1) : 0;
    const std::size_t to = std::min(m_model.size(), pos + kLongestSignalTag);
    auto placed = SignalTagCovering(m_model.slice(from, to - from), pos - from);
    if (placed) {
        // The search counts from the window's start; callers expect an offset into the whole text.
        placed->start += from;
    }
    return placed;
}

// Gives the selection as hex, and in received text a tag counts as the one byte it stands for, not
// as its letters. Nothing selected gives an empty string.
std::string TextPane::selectionAsHex() const {
    std::size_t start = selectionStart();
    std::size_t end = selectionEnd();
    if (start == end) {
        return {};
    }
    std::string bytes;
    if (m_holdsReceived) {
        // Widen the ends to whole tags, so that a tag partly selected counts as its byte.
        if (const auto tag = tagCovering(start)) {
            start = tag->start;
        }
        // The end is exclusive, so the last selected byte is at end - 1; asking at end would draw
        // in a tag that starts right behind the selection.
        if (const auto tag = tagCovering(end - 1)) {
            end = tag->start + tag->tag.length;
        }
        bytes = ReceivedBytesOf(m_model.slice(start, end - start));
    } else {
        bytes = m_model.slice(start, end - start);
    }
    return RowHex(bytes);
}

void TextPane::copyAsHex() const {
    const std::string hex = selectionAsHex();
    // Without a selection the clipboard keeps what it has.
    if (!hex.empty()) {
        QGuiApplication::clipboard()->setText(
            QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size())));
    }
}

// Builds the tool tip for one byte: 0x41 gives "0x41  65  0100 0001  'A'". Inside a tag it
// describes the byte the tag stands for and adds the tag's kind and number; received text also
// gets the arrival time. A position past the end gives an empty string.
QString TextPane::byteInfoAt(std::size_t pos) const {
    if (pos >= m_model.size()) {
        return {};
    }
    const std::optional<PlacedSignalTag> tag = tagCovering(pos);
    const auto byte = tag ? tag->tag.byte() : static_cast<unsigned char>(m_model.at(pos));
    QString binary = QString::number(byte, 2).rightJustified(8, QLatin1Char('0'));
    binary.insert(4, QLatin1Char(' '));
    QString info = QStringLiteral("0x%1  %2  %3")
                       .arg(QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0')))
                       .arg(byte)
                       .arg(binary);
    // Control bytes, the no-break space 0xA0 and the soft hyphen 0xAD have nothing to show between
    // the quotes.
    const bool hasCharacter = (byte >= 0x20 && byte < 0x7F) || (byte >= 0xA1 && byte != 0xAD);
    if (hasCharacter) {
        info += QStringLiteral("  '%1'").arg(QChar(static_cast<char16_t>(byte)));
    }
    if (tag) {
        const std::string_view kind = SignalKindName(tag->tag.kind);
        info += QStringLiteral("\n%1 %2")
                    .arg(QLatin1String(kind.data(), static_cast<qsizetype>(kind.size())))
                    .arg(tag->tag.number);
    }
    if (m_holdsReceived) {
        // A tag is looked up by its first byte, so that hovering over different letters of one tag
        // tells the same time.
        if (const auto chunk = m_arrivals.chunkAt(tag ? tag->start : pos)) {
            info += QStringLiteral("\nreceived %1").arg(arrivalText(chunk->arrived));
            if (chunk->previous) {
                const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     chunk->arrived - *chunk->previous)
                                     .count();
                info += QStringLiteral(", +%1 s after the previous chunk")
                            .arg(static_cast<double>(gap) / 1000.0, 0, 'f', 3);
            }
        }
    }
    return info;
}

// Finds the byte whose cell lies under the point, and nothing for the margin, the space behind a
// row's end or the area below the last row. Unlike positionAt it neither clamps nor rounds.
std::optional<std::size_t> TextPane::characterAt(const QPoint& point) const {
    const int left = textLeft();
    // Has to come before the divisions: a negative value cast to std::size_t would turn into a
    // huge row or column.
    if (point.y() < 0 || point.x() < left) {
        return std::nullopt;
    }
    const std::size_t row = firstVisibleRow() + static_cast<std::size_t>(point.y() / m_lineHeight);
    if (row >= m_model.rowCount()) {
        return std::nullopt;
    }
    const std::size_t pos =
        m_model.rowStart(row) + static_cast<std::size_t>((point.x() - left) / m_advance);
    if (pos >= m_model.rowEnd(row)) {
        return std::nullopt;
    }
    return pos;
}

bool TextPane::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto pos = characterAt(help->pos());
        if (pos) {
            QToolTip::showText(help->globalPos(), byteInfoAt(*pos), viewport());
        } else {
            QToolTip::hideText();
            // Ignoring the event tells Qt that there is no tip for this spot.
            event->ignore();
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// ---- find ----

void TextPane::openFind() {
    if (m_findField->isHidden()) {
        m_findField->show();
        // The margin shrinks the viewport and leaves a strip below it. placeFindField reads the
        // viewport's geometry, so it has to run after this.
        setViewportMargins(0, 0, 0, m_findField->sizeHint().height());
        placeFindField();
    }
    m_findField->setFocus(Qt::ShortcutFocusReason);
    m_findField->selectAll();
}

// The field keeps its text, which openFind selects the next time. Focus goes back to the pane, so
// that typing reaches the text again.
void TextPane::closeFind() {
    m_findField->hide();
    setViewportMargins(0, 0, 0, 0);
    setFocus(Qt::OtherFocusReason);
}

void TextPane::placeFindField() {
    if (m_findField->isHidden()) {
        return;
    }
    const QRect area = viewport()->geometry();
    // QRect::bottom() is the last row of pixels inside the rectangle, so one is added to start
    // just below the viewport.
    m_findField->setGeometry(area.left(), area.bottom() + 1, area.width(),
                             m_findField->sizeHint().height());
}

void TextPane::showFindResult(bool found) {
    m_findField->setProperty("noMatch", !found);
    // Starting from the pane's own palette each time removes the red tint of an earlier miss as
    // soon as something is found.
    QPalette pal = palette();
    if (!found) {
        pal.setColor(QPalette::Base, QColor(0xFF, 0xD6, 0xD6));
    }
    m_findField->setPalette(pal);
}

void TextPane::findFromCaret() {
    const std::string needle = bytesFromString(m_findField->text());
    // An empty needle is no failed search, so the field loses its tint and the selection stays.
    if (needle.empty()) {
        showFindResult(true);
        return;
    }
    // Typing on extends the match in place rather than jumping past it.
    const auto hit = FindNextWrapping(m_model, needle, selectionStart());
    showFindResult(hit.has_value());
    if (hit) {
        // The match becomes the selection, anchor at its start and caret at its end; moveCaret
        // then scrolls it into view.
        m_anchor = *hit;
        moveCaret(*hit + needle.size(), true);
    }
}

// Goes to the next or previous match and wraps round. Forward, it starts one byte behind the
// selection's start, so the current match is not found again but an overlapping one is: in "aaa"
// the needle "aa" matches at 0 and then at 1.
bool TextPane::findAgain(bool backward) {
    const std::string needle = bytesFromString(m_findField->text());
    if (needle.empty()) {
        return false;
    }
    const auto hit = backward
                         ? FindPreviousWrapping(m_model, needle, selectionStart())
                         : FindNextWrapping(m_model, needle,
                                            m_caret != m_anchor ? selectionStart() + 1 : m_caret);
    showFindResult(hit.has_value());
    if (hit) {
        m_anchor = *hit;
        moveCaret(*hit + needle.size(), true);
    }
    return hit.has_value();
}

// Qt first offers a key as ShortcutOverride and then sends it as KeyPress. Accepting the first
// keeps window shortcuts on Enter or Escape from taking the key; acting just on the second keeps
// the search from running twice.
bool TextPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_findField &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter || key->key() == Qt::Key_Escape) {
            if (event->type() == QEvent::KeyPress) {
                if (enter) {
                    findAgain((key->modifiers() & Qt::ShiftModifier) != 0);
                } else {
                    closeFind();
                }
            }
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

// ---- selection and editing ----

std::size_t TextPane::selectionStart() const {
    return std::min(m_caret, m_anchor);
}

std::size_t TextPane::selectionEnd() const {
    return std::max(m_caret, m_anchor);
}

std::string TextPane::selectedText() const {
    return m_model.slice(selectionStart(), selectionEnd() - selectionStart());
}

// Selects between two offsets that may be stale: each is cut to the text's size and moved out of
// the middle of a line break. In "a\r\nb" offset 2 lies between CR and LF and becomes 1.
void TextPane::setSelection(std::size_t anchor, std::size_t caret) {
    auto settle = [this](std::size_t pos) {
        pos = std::min(pos, m_model.size());
        return pos > 0 && m_model.isLineStart(pos + 1) ? pos - 1 : pos;
    };
    m_anchor = settle(anchor);
    moveCaret(settle(caret), true);
}

void TextPane::selectAll() {
    m_anchor = 0;
    moveCaret(m_model.size(), true);
}

// Replaces the selection, if there is one, as an undo step of its own that later typing does not
// join.
void TextPane::insertBytes(std::string_view bytes) {
    replaceRange(selectionStart(), selectionEnd() - selectionStart(), bytes, false);
}

void TextPane::deleteSelection() {
    if (m_caret != m_anchor) {
        replaceRange(selectionStart(), selectionEnd() - selectionStart(), {}, false);
    }
}

// The way for edits that can be undone: it checks the size, records the step, changes the text and
// puts the caret behind the inserted bytes. The range pos to pos + removed has to lie inside the
// text, as the size is computed without a sign.
void TextPane::replaceRange(std::size_t pos, std::size_t removed, std::string_view inserted,
                            bool typing) {
    if (removed == 0 && inserted.empty()) {
        return;
    }
    // Written as subtractions so that no sum can overflow; the first test keeps the second from
    // going below zero. With capacity 100 and size 90, removing 5 and inserting 20 compares 85
    // with 80 and is refused with a beep.
    if (inserted.size() > m_model.capacity() ||
        m_model.size() - removed > m_model.capacity() - inserted.size()) {
        QApplication::beep();
        return;
    }
    // Typed characters join one undo step while they follow each other: "a" at 5 and then "b" at 6
    // become "ab", since 5 + 1 is 6. Moving the caret clears m_typingOpen and so ends the step,
    // and a step that overwrote a selection is not extended.
    const bool mergesWithLast = typing && m_typingOpen && removed == 0 && !m_undo.empty() &&
                                m_undo.back().typing && m_undo.back().removed.empty() &&
                                m_undo.back().pos + m_undo.back().inserted.size() == pos;
    // A new edit makes the undone steps inapplicable. m_undoBytes counts the bytes of both lists,
    // so their share has to come off before they go.
    for (const Edit& edit : m_redo) {
        m_undoBytes -= edit.removed.size() + edit.inserted.size();
    }
    m_redo.clear();
    const std::size_t stepBytes = removed + inserted.size();
    if (stepBytes > kUndoLimit) {
        // Too large to keep a copy of: this edit cannot be undone, and the ones before it no
        // longer apply to the text without it.
        m_undo.clear();
        m_undoBytes = 0;
    } else {
        // The oldest steps give way to the new one.
        std::size_t dropped = 0;
        // With a limit of 100, stored steps of 40, 30 and 20 bytes and a new one of 25, the step
        // of 40 goes: 50 + 25 fits.
        for (; dropped < m_undo.size() && m_undoBytes + stepBytes > kUndoLimit; ++dropped) {
            m_undoBytes -= m_undo[dropped].removed.size() + m_undo[dropped].inserted.size();
        }
        m_undo.erase(m_undo.begin(), m_undo.begin() + static_cast<std::ptrdiff_t>(dropped));
        // Once steps were dropped, the one to join may be gone as well, so a new step is begun.
        if (mergesWithLast && dropped == 0) {
            m_undo.back().inserted.append(inserted);
        } else {
            // The removed bytes are copied while the model still holds them, together with the
            // caret and anchor that undo restores.
            m_undo.push_back(Edit{pos, m_model.slice(pos, removed), std::string(inserted), m_caret,
                                  m_anchor, typing});
        }
        m_undoBytes += stepBytes;
    }
    applyEdit(pos, removed, inserted);
    m_anchor = pos + inserted.size();
    moveCaret(m_anchor, true);
    // Comes last because moveCaret clears the flag.
    m_typingOpen = typing;
}

// Changes the text for editing, undo, redo and DropFront, and leaves caret and undo lists to them.
// The model goes first, as the arrival times are given its new size and the scroll bar its new
// rows.
void TextPane::applyEdit(std::size_t pos, std::size_t removed, std::string_view inserted) {
    m_model.replace(pos, removed, inserted);
    m_arrivals.edit(pos, removed, inserted.size(), m_model.size());
    updateScrollBar();
    notifyChanged();
}

// Runs the newest step backwards: for "x" replaced by "abc" at 5, three bytes at 5 give way to
// "x". The step moves to the redo list, so m_undoBytes stays as it is.
void TextPane::undo() {
    if (m_undo.empty()) {
        return;
    }
    Edit edit = std::move(m_undo.back());
    m_undo.pop_back();
    applyEdit(edit.pos, edit.inserted.size(), edit.removed);
    // After a redo the step is back on the undo list, and without this new typing could be joined
    // to it.
    edit.typing = false;
    const std::size_t caret = edit.caretBefore;
    m_redo.push_back(std::move(edit));
    setSelection(m_redo.back().anchorBefore, caret);
}

// Repeats the step last undone and leaves the caret behind its inserted bytes, with nothing
// selected.
void TextPane::redo() {
    if (m_redo.empty()) {
        return;
    }
    Edit edit = std::move(m_redo.back());
    m_redo.pop_back();
    applyEdit(edit.pos, edit.removed.size(), edit.inserted);
    const std::size_t caret = edit.pos + edit.inserted.size();
    m_undo.push_back(std::move(edit));
    setSelection(caret, caret);
}

// Offers the selection twice: as Latin-1 text for other programs and as exact bytes, which paste
// prefers. The caller takes ownership; copy hands it on to the clipboard.
QMimeData* TextPane::mimeForSelection() const {
    const std::string bytes = selectedText();
    auto* mime = new QMimeData;
    mime->setText(QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())));
    mime->setData(QString::fromLatin1(kBytesMimeType),
                  QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return mime;
}

void TextPane::copy() const {
    if (m_caret != m_anchor) {
        QGuiApplication::clipboard()->setMimeData(mimeForSelection());
    }
}

void TextPane::cut() {
    if (m_caret != m_anchor) {
        copy();
        deleteSelection();
    }
}

void TextPane::paste() {
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    if (mime == nullptr) {
        return;
    }
    std::string bytes;
    // The byte format is tried first because it carries 0x00 and other control bytes unchanged;
    // plain text loses the characters that have no byte.
    if (mime->hasFormat(QString::fromLatin1(kBytesMimeType))) {
        bytes = mime->data(QString::fromLatin1(kBytesMimeType)).toStdString();
    } else if (mime->hasText()) {
        bytes = bytesFromString(mime->text());
    }
    if (!bytes.empty()) {
        insertBytes(bytes);
    }
}

// ---- caret movement ----

std::size_t TextPane::previousPosition(std::size_t pos) const {
    if (pos == 0) {
        return 0;
    }
    // A line start is reached over CR and LF, which count as one step: in "a\r\nb" position 3
    // leads to 1.
    return m_model.isLineStart(pos) ? pos - 2 : pos - 1;
}

std::size_t TextPane::nextPosition(std::size_t pos) const {
    if (pos >= m_model.size()) {
        return m_model.size();
    }
    // The counterpart of previousPosition: in "a\r\nb" position 1 leads to 3, so the caret does
    // not stop between CR and LF.
    return m_model.isLineStart(pos + 2) && m_model.at(pos) == '\r' ? pos + 2 : pos + 1;
}

// Walks back over word bytes and returns pos itself when none stands before it. From 10000 it
// stops at 5904 at the latest, even if the word goes on.
std::size_t TextPane::wordStart(std::size_t pos) const {
    const std::size_t limit = pos > kMaxWordScan ? pos - kMaxWordScan : 0;
    while (pos > limit && isWordByte(static_cast<unsigned char>(m_model.at(pos - 1)))) {
        --pos;
    }
    return pos;
}

std::size_t TextPane::wordEnd(std::size_t pos) const {
    const std::size_t limit = std::min(m_model.size(), pos + kMaxWordScan);
    while (pos < limit && isWordByte(static_cast<unsigned char>(m_model.at(pos)))) {
        ++pos;
    }
    return pos;
}

// At a wrap one offset is both the end of a row and the start of the next. With 10 columns, offset
// 10 is row 1, column 0, or with m_caretUpstream set row 0, column 10. A row after a line break
// has no such double meaning and is left out.
std::size_t TextPane::caretRow() const {
    std::size_t row = m_model.rowOf(m_caret);
    if (m_caretUpstream && row > 0 && m_model.rowStart(row) == m_caret &&
        !m_model.isLineStart(m_caret)) {
        --row;
    }
    return row;
}

// Counts with signs and clamps to the existing rows, so that five rows up from row 2 ends at row
// 0.
std::size_t TextPane::verticalMove(long rows) const {
    const std::size_t row = caretRow();
    const long last = static_cast<long>(m_model.rowCount()) - 1;
    const auto target =
        static_cast<std::size_t>(std::clamp(static_cast<long>(row) + rows, 0L, last));
    return target;
}

// Sets the caret and resets what belongs to its old place. Callers that want to keep a column or
// an open typing step, such as moveCaretRows and replaceRange, have to set it again after this
// call.
void TextPane::moveCaret(std::size_t pos, bool keepAnchor, bool upstream) {
    m_caret = pos;
    if (!keepAnchor) {
        m_anchor = pos;
    }
    m_caretUpstream = upstream;
    m_desiredColumn = -1;
    m_typingOpen = false;
    ensureCaretVisible();
    viewport()->update();
}

// Finds the gap between bytes nearest to the point and clamps to the text, so a drag may leave the
// viewport. With cells 8 wide and the text at 3, x = 24 gives (21 + 4) / 8 = 3, while characterAt
// gives 2.
std::size_t TextPane::positionAt(const QPoint& point) const {
    const long rows = static_cast<long>(m_model.rowCount());
    const long first = verticalScrollBar()->value();
    // Integer division rounds towards zero, so points above the view are counted apart: with rows
    // 16 high, y from -1 to -16 is one row up and -17 is two.
    const long offset =
        point.y() < 0 ? -1 - (-point.y() - 1) / m_lineHeight : point.y() / m_lineHeight;
    const auto row = static_cast<std::size_t>(std::clamp(first + offset, 0L, rows - 1));
    const int column = std::max(0, (point.x() - textLeft() + m_advance / 2) / m_advance);
    const std::size_t start = m_model.rowStart(row);
    return std::min(start + static_cast<std::size_t>(column), m_model.rowEnd(row));
}

// ---- view ----

void TextPane::updateMetrics() {
    const QFontMetrics metrics(font());
    // At least 1, here and for the row height, because both are used as divisors.
    m_advance = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
    m_lineHeight = std::max(1, metrics.height());
    m_ascent = metrics.ascent();
    // Without control picture glyphs they would all draw as the same missing-glyph box.
    m_fontHasControlPictures =
        metrics.inFontUcs4(0x2400) && metrics.inFontUcs4(0x241F) && metrics.inFontUcs4(0x2421);
    m_rawFont = QRawFont::fromFont(font());
    for (int byte = 0; byte < 256; ++byte) {
        const QList<quint32> glyphs =
            m_rawFont.isValid() ? m_rawFont.glyphIndexesForString(
                                      QString(displayChar(static_cast<unsigned char>(byte))))
                                : QList<quint32>();
        // Glyph 0 marks a byte that the font cannot show by one glyph; drawRowText leaves it to a
        // fallback font.
        m_glyphs[byte] = glyphs.size() == 1 ? glyphs.front() : 0;
    }
    // The cached boxes were drawn for the old cell size and font.
    m_hexBoxes.clear();
    updateColumns();
}

void TextPane::updateColumns() {
    // With cells 8 wide, a viewport of 806 gives (806 - 3 - 3) / 8 = 100 columns. A very narrow
    // window still gets one.
    const int columns = std::max(1, (viewport()->width() - textLeft() - kMargin) / m_advance);
    if (columns == m_model.columns()) {
        // The height may have changed even if the columns did not, and the bar's range depends on
        // the rows that fit.
        updateScrollBar();
        return;
    }
    // Keep the byte at the top of the view at the top after re-wrapping.
    const std::size_t topByte = m_model.rowStart(firstVisibleRow());
    m_model.setColumns(columns);
    updateScrollBar();
    if (!m_followEnd) {
        // The flag keeps scrollContentsBy from taking this move for the user's own scrolling.
        m_adjustingScrollBar = true;
        verticalScrollBar()->setValue(static_cast<int>(m_model.rowOf(topByte)));
        m_adjustingScrollBar = false;
    }
}

// Counts whole rows, at least one; paintEvent adds one for a row cut off at the bottom.
int TextPane::visibleRows() const {
    return std::max(1, viewport()->height() / m_lineHeight);
}

std::size_t TextPane::firstVisibleRow() const {
    return static_cast<std::size_t>(verticalScrollBar()->value());
}

// Sets the range from the rows and the page, 100 rows on a page of 40 giving a maximum of 60, and
// stays at the end if the view was following it. Whether it goes on following is decided at the
// close by where the bar stands.
void TextPane::updateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const int rows = static_cast<int>(m_model.rowCount());
    const int page = visibleRows();
    m_adjustingScrollBar = true;
    const int maximum = std::max(0, rows - page);
    {
        // A range change queues a re-layout of the scroll area in case the bar appears or goes;
        // one per append costs more than the append itself while the bar stays. A range that
        // only grows moves no value, so no other signal is held back.
        const QSignalBlocker quiet(bar->maximum() > 0 && maximum >= bar->maximum() ? bar : nullptr);
        bar->setRange(0, maximum);
    }
    bar->setPageStep(page);
    bar->setSingleStep(1);
    if (m_followEnd) {
        bar->setValue(bar->maximum());
    }
    m_adjustingScrollBar = false;
    m_followEnd = bar->value() == bar->maximum();
}

// Qt calls this when the bar's value changes. Scrolling to the end switches following on and
// scrolling away switches it off, except while the pane itself moves the bar.
void TextPane::scrollContentsBy(int /*dx*/, int /*dy*/) {
    if (!m_adjustingScrollBar) {
        m_followEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    }
    if (!m_appending) {
        viewport()->update();
    }
}

void TextPane::ensureCaretVisible() {
    const auto row = static_cast<int>(caretRow());
    QScrollBar* bar = verticalScrollBar();
    if (row < bar->value()) {
        bar->setValue(row);
    } else if (row >= bar->value() + visibleRows()) {
        // Scrolls no further than needed: with 40 rows in view from row 10, a caret in row 55
        // gives 16, which makes 55 the last row shown.
        bar->setValue(row - visibleRows() + 1);
    }
}

void TextPane::notifyChanged() {
    viewport()->update();
    emit textChanged();
}

void TextPane::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateColumns();
    placeFindField();
}

void TextPane::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateMetrics();
    }
}

// Glyphs are gathered by colour and drawn one run per colour and row: tags alternate with other
// text every few characters, and a run per change of colour would cost more than the glyphs.
struct TextPane::RowGlyphs {
    // Slot 0 is plain text, slots 1 to 6 are the tag kinds shifted by one, and slot 7 is for
    // control pictures. Another tag kind would need a colour in kTagColours, a higher kSpecial and
    // larger arrays.
    static constexpr std::size_t kText = 0;
    static constexpr std::size_t kSpecial = 7;
    std::array<QColor, 8> colours;  // kText, the six tag kinds, kSpecial
    std::array<QList<quint32>, 8> indexes;
    std::array<QList<QPointF>, 8> positions;
    std::string bytes;                 // the row being drawn
    std::vector<unsigned char> kinds;  // its bytes' tag kinds, or kNoTag
};

void TextPane::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(viewport());
    painter.setFont(font());
    const std::size_t first = firstVisibleRow();
    const std::size_t last =
        std::min(m_model.rowCount(), first + static_cast<std::size_t>(visibleRows()) + 1);
    // One object serves the rows in turn; drawRowText leaves its glyph lists empty for the next
    // use.
    RowGlyphs glyphs;
    const bool darkBackground = palette().color(QPalette::Base).lightness() < 128;
    for (std::size_t kind = 0; kind < std::size(kTagColours); ++kind) {
        // On a dark background the same hues, lightened, keep their contrast.
        const QColor colour = QColor::fromRgb(kTagColours[kind]);
        glyphs.colours[1 + kind] = darkBackground ? colour.lighter(250) : colour;
    }
    for (std::size_t row = first; row < last; ++row) {
        paintRow(painter, glyphs, row, static_cast<int>(row - first) * m_lineHeight);
    }
    if (m_arrivalTimesShown) {
        const int x = arrivalMarginWidth() - m_advance / 2;
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(x, 0, x, viewport()->height());
    }
    paintCaret(painter, first, last);
}

// Draws the row in its normal colours, then the selected part again on the highlight, and last the
// arrival time in the margin.
void TextPane::paintRow(QPainter& painter, RowGlyphs& glyphs, std::size_t row, int y) const {
    const QPalette& pal = palette();
    const std::size_t start = m_model.rowStart(row);
    const std::size_t end = m_model.rowEnd(row);
    glyphs.bytes = m_model.slice(start, end - start);
    if (m_holdsReceived) {
        markTags(start, end, glyphs.kinds);
    }
    // Tags are drawn in their kinds' colours; the selection draws them as other text.
    drawRowText(painter, glyphs, y, pal.color(QPalette::Text), pal.color(QPalette::Link),
                m_holdsReceived);
    const std::size_t selStart = selectionStart();
    const std::size_t selEnd = selectionEnd();
    if (selStart < selEnd && selStart <= end && selEnd > start) {
        // For a row of bytes 10 to 20 and a selection from 15 to 30, the band runs from cell 5 to
        // cell 11, the last one standing for the break.
        const auto from = static_cast<int>(std::max(selStart, start) - start);
        // A selection that runs on past the row shows one more cell for the break.
        const auto to = static_cast<int>(std::min(selEnd, end) - start) + (selEnd > end ? 1 : 0);
        const QRect band(textLeft() + from * m_advance, y, (to - from) * m_advance, m_lineHeight);
        if (band.width() > 0) {
            painter.fillRect(band, pal.color(QPalette::Highlight));
            painter.save();
            // drawRowText draws the whole row once more, and the clip confines it to the selected
            // cells.
            painter.setClipRect(band);
            drawRowText(painter, glyphs, y, pal.color(QPalette::HighlightedText),
                        pal.color(QPalette::HighlightedText), false);
            painter.restore();
        }
    }
    if (m_arrivalTimesShown) {
        // The search reaches up to the next row's start, so a chunk beginning in the line break is
        // shown on the row it ends. The margin has room for one time, that of the first chunk
        // starting in this range.
        const std::size_t next = row + 1 < m_model.rowCount() ? m_model.rowStart(row + 1) : end + 1;
        if (const auto chunk = m_arrivals.firstStartIn(start, std::max(next, start + 1))) {
            painter.setPen(pal.color(QPalette::PlaceholderText));
            painter.drawText(kMargin, y + m_ascent, arrivalText(chunk->arrived));
        }
    }
}

// Places the byte with index i at i times the cell width, whatever its glyph's own width, which
// keeps drawing in step with positionAt. The row's bytes have to be in glyphs.bytes, and with
// tagged set markTags must have filled glyphs.kinds for the same row.
void TextPane::drawRowText(QPainter& painter, RowGlyphs& glyphs, int y, const QColor& text,
                           const QColor& special, bool tagged) const {
    glyphs.colours[RowGlyphs::kText] = text;
    glyphs.colours[RowGlyphs::kSpecial] = special;
    const int left = textLeft();
    for (std::size_t i = 0; i < glyphs.bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(glyphs.bytes[i]);
        const int x = left + static_cast<int>(i) * m_advance;
        if (byte == ' ') {
            continue;
        }
        const bool picture = isControlPicture(byte) && m_fontHasControlPictures;
        // Boxes and blanks do not enter the glyph lists: a box is a ready pixmap, and a blank has
        // nothing to draw.
        if (!picture && (isHexBoxByte(byte) || isControlPicture(byte))) {
            painter.drawPixmap(x, y, hexBox(byte, special));
            continue;
        }
        std::size_t bucket = RowGlyphs::kText;
        if (picture) {
            bucket = RowGlyphs::kSpecial;
        } else if (tagged && glyphs.kinds[i] != kNoTag) {
            bucket = 1 + glyphs.kinds[i];
        }
        if (m_glyphs[byte] != 0) {
            glyphs.indexes[bucket].push_back(m_glyphs[byte]);
            glyphs.positions[bucket].push_back(QPointF(x, 0));
        } else {
            // Not in the pane's font: a fallback font draws it.
            painter.setPen(glyphs.colours[bucket]);
            painter.drawText(x, y + m_ascent, QString(displayChar(byte)));
        }
    }
    for (std::size_t bucket = 0; bucket < glyphs.indexes.size(); ++bucket) {
        if (glyphs.indexes[bucket].isEmpty()) {
            continue;
        }
        QGlyphRun glyphRun;
        glyphRun.setRawFont(m_rawFont);
        glyphRun.setGlyphIndexes(glyphs.indexes[bucket]);
        glyphRun.setPositions(glyphs.positions[bucket]);
        painter.setPen(glyphs.colours[bucket]);
        painter.drawGlyphRun(QPointF(0, y + m_ascent), glyphRun);
        // paintRow may draw the same row a second time for the selection, and glyphs left here
        // would appear again in the wrong colour.
        glyphs.indexes[bucket].clear();
        glyphs.positions[bucket].clear();
    }
}

void TextPane::paintCaret(QPainter& painter, std::size_t first, std::size_t last) const {
    if (!hasFocus()) {
        return;
    }
    const std::size_t row = caretRow();
    if (row >= first && row < last) {
        const int column = static_cast<int>(m_caret - m_model.rowStart(row));
        // Behind the last cell of a full row the caret could fall outside the viewport, so it is
        // held at the last two pixels.
        const int x = std::min(textLeft() + column * m_advance, viewport()->width() - 2);
        painter.fillRect(QRect(x, static_cast<int>(row - first) * m_lineHeight, 2, m_lineHeight),
                         palette().color(QPalette::Text));
    }
}

// Fills kinds with one entry per byte of the row, the tag's kind or kNoTag.
void TextPane::markTags(std::size_t start, std::size_t end,
                        std::vector<unsigned char>& kinds) const {
    kinds.assign(end - start, kNoTag);
    // A tag may begin on the row before and end on the one after.
    const std::size_t from = start >= kLongestSignalTag - 1 ? start - (kLongestSignalTag - 1) : 0;
    const std::size_t to = std::min(m_model.size(), end + kLongestSignalTag - 1);
    const std::string window = m_model.slice(from, to - from);
    for (std::size_t at = window.find('<'); at != std::string::npos && from + at < end;
         at = window.find('<', at + 1)) {
        const auto tag = SignalTagAt(window, at);
        if (!tag) {
            continue;
        }
        // A tag is cut to the row: for a row from 80 to 160 and a tag from 75 to 85, entries 0 to
        // 4 are marked.
        const std::size_t tagStart = std::max(from + at, start);
        const std::size_t tagEnd = std::min(from + at + tag->length, end);
        for (std::size_t pos = tagStart; pos < tagEnd; ++pos) {
            kinds[pos - start] = static_cast<unsigned char>(tag->kind);
        }
    }
}

// Draws the box for a byte once per colour and keeps it. The reference points into the cache,
// which a later call or updateMetrics may change, so it is to be used at once.
const QPixmap& TextPane::hexBox(unsigned char byte, const QColor& colour) const {
    // The byte takes the low 8 bits and the colour the 32 above them, so two different pairs
    // cannot share a key.
    const quint64 key = (quint64{colour.rgba()} << 8) | byte;
    auto it = m_hexBoxes.find(key);
    if (it != m_hexBoxes.end()) {
        return *it;
    }
    const qreal ratio = devicePixelRatioF();
    // Made in device pixels, so that the tiny digits stay sharp on a scaled screen.
    QPixmap box(QSize(m_advance, m_lineHeight) * ratio);
    box.setDevicePixelRatio(ratio);
    box.fill(Qt::transparent);
    QPainter painter(&box);
    QFont boxFont = font();
    boxFont.setPixelSize(std::max(5, (m_lineHeight - 2) / 2));
    painter.setFont(boxFont);
    painter.setPen(colour);
    painter.drawRect(0, 1, m_advance - 1, m_lineHeight - 3);
    const int half = (m_lineHeight - 2) / 2;
    painter.drawText(QRect(0, 1, m_advance, half), Qt::AlignCenter,
                     QString(QLatin1Char(hexDigit(byte >> 4))));
    painter.drawText(QRect(0, 1 + half, m_advance, half), Qt::AlignCenter,
                     QString(QLatin1Char(hexDigit(byte))));
    painter.end();
    return *m_hexBoxes.insert(key, box);
}

// With cells 8 wide this is 3 + 13 * 8 = 107 pixels.
int TextPane::arrivalMarginWidth() const {
    return kMargin + kArrivalColumns * m_advance;
}

int TextPane::textLeft() const {
    return m_arrivalTimesShown ? arrivalMarginWidth() : kMargin;
}

void TextPane::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TextPane::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// ---- input ----

bool TextPane::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the pane acts on must reach it even when the window has shortcuts for them.
        auto* key = static_cast<QKeyEvent*>(event);
        // Keys of the number pad carry an extra modifier, which would make the comparison with
        // Ctrl alone fail.
        const auto mods = key->modifiers() & ~Qt::KeypadModifier;
        const bool plainText =
            !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
            !key->text().isEmpty() && key->text().front() >= QChar(0x20);
        if (plainText || key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) ||
            key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Undo) ||
            key->matches(QKeySequence::Redo) || key->matches(QKeySequence::SelectAll) ||
            key->matches(QKeySequence::Find) ||
            (mods == Qt::ControlModifier && key->key() == Qt::Key_Y)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TextPane::keyPressEvent(QKeyEvent* event) {
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const KeyModifiers keys{(mods & Qt::ShiftModifier) != 0, (mods & Qt::ControlModifier) != 0,
                            (mods & (Qt::AltModifier | Qt::MetaModifier)) != 0};
    // The first handler that knows the key takes it, and the order matters: Shift+Delete has to be
    // seen as Cut before typingKey would treat it as Delete. Unknown keys are ignored, which lets
    // Qt offer them to the parent.
    if (editCommandKey(event->key(), keys) || fontSizeKey(event->key(), keys) ||
        caretMoveKey(event->key(), keys) || typingKey(*event, keys)) {
        event->accept();
    } else {
        event->ignore();
    }
}

// Returns true for a command it knows even if there is nothing to do, so Ctrl+Z without undo steps
// does not go on to the parent.
bool TextPane::editCommandKey(int key, KeyModifiers keys) {
    const bool ctrlOnly = keys.ctrl && !keys.shift;
    const bool shiftOnly = keys.shift && !keys.ctrl;
    if (!keys.alt && ctrlOnly && key == Qt::Key_Z) {
        undo();
    } else if (!keys.alt && keys.ctrl &&
               ((!keys.shift && key == Qt::Key_Y) || (keys.shift && key == Qt::Key_Z))) {
        redo();
    } else if ((ctrlOnly && key == Qt::Key_X) || (shiftOnly && key == Qt::Key_Delete)) {
        cut();
    } else if (ctrlOnly && (key == Qt::Key_C || key == Qt::Key_Insert)) {
        copy();
    } else if ((ctrlOnly && key == Qt::Key_V) || (shiftOnly && key == Qt::Key_Insert)) {
        paste();
    } else if (ctrlOnly && key == Qt::Key_A) {
        selectAll();
    } else if (ctrlOnly && key == Qt::Key_F) {
        openFind();
    } else {
        return false;
    }
    return true;
}

// Just asks for a change, with 1 for larger, -1 for smaller and 0 for Ctrl+0; the font itself is
// changed through setFontPointSize.
bool TextPane::fontSizeKey(int key, KeyModifiers keys) {
    if (!keys.ctrl || keys.alt) {
        return false;
    }
    // Plus is shifted on many layouts, and Ctrl+= is where it is unshifted.
    if (key == Qt::Key_Plus || key == Qt::Key_Equal) {
        emit fontSizeRequested(1);
    } else if (key == Qt::Key_Minus) {
        emit fontSizeRequested(-1);
    } else if (key == Qt::Key_0 && !keys.shift) {
        emit fontSizeRequested(0);
    } else {
        return false;
    }
    return true;
}

void TextPane::wheelEvent(QWheelEvent* event) {
    if ((event->modifiers() & Qt::ControlModifier) == 0) {
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // A notch is 120; touchpads send small steps, which add up to one.
    m_wheelZoom += event->angleDelta().y();
    // The remainder is kept for the next event: three steps of 50 make 150, which sends one
    // request and leaves 30.
    for (; m_wheelZoom >= 120; m_wheelZoom -= 120) {
        emit fontSizeRequested(1);
    }
    for (; m_wheelZoom <= -120; m_wheelZoom += 120) {
        emit fontSizeRequested(-1);
    }
    event->accept();
}

// Starts from the system's fixed font each time. Zero or less means that font's own size and is
// remembered as 0.
void TextPane::setFontPointSize(int points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (points > 0) {
        font.setPointSize(points);
    }
    m_fontPoints = points > 0 ? points : 0;
    setFont(font);  // the font change lays the rows out again
}

bool TextPane::caretMoveKey(int key, KeyModifiers keys) {
    switch (key) {
        case Qt::Key_Left:
            moveCaretSideways(false, keys);
            return true;
        case Qt::Key_Right:
            moveCaretSideways(true, keys);
            return true;
        case Qt::Key_Up:
            moveCaretRows(-1, keys.shift);
            return true;
        case Qt::Key_Down:
            moveCaretRows(1, keys.shift);
            return true;
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: {
            const long page = visibleRows();
            const long delta = key == Qt::Key_PageUp ? -page : page;
            // The view moves first and the caret then follows by the same number of rows, so it
            // keeps its place on the screen except near the ends of the text.
            verticalScrollBar()->setValue(verticalScrollBar()->value() + static_cast<int>(delta));
            moveCaretRows(delta, keys.shift);
            return true;
        }
        case Qt::Key_Home:
            moveCaret(keys.ctrl ? 0 : m_model.rowStart(caretRow()), keys.shift);
            return true;
        case Qt::Key_End:
            if (keys.ctrl) {
                moveCaret(m_model.size(), keys.shift);
            } else {
                const std::size_t row = caretRow();
                const std::size_t end = m_model.rowEnd(row);
                // At a wrap the caret is marked as belonging to the upper row; otherwise End would
                // show it at the start of the next one.
                moveCaret(end, keys.shift,
                          row + 1 < m_model.rowCount() && m_model.rowStart(row + 1) == end);
            }
            return true;
        default:
            return false;
    }
}

void TextPane::moveCaretSideways(bool forward, KeyModifiers keys) {
    // Without Shift a selection collapses to the edge in the key's direction: from 3 to 8, Left
    // goes to 3 and Right to 8.
    if (!keys.shift && m_caret != m_anchor) {
        moveCaret(forward ? selectionEnd() : selectionStart(), false);
    } else if (keys.ctrl && forward) {
        // Ctrl+Right goes behind the current word and over what separates it from the next: in "ab
        // cd" from 0 to 2 and on to 4. Ctrl+Left does the reverse, from 4 over the blanks to 2 and
        // then to 0. The scan limit applies here too.
        std::size_t pos = wordEnd(m_caret);
        while (pos < m_model.size() && !isWordByte(static_cast<unsigned char>(m_model.at(pos))) &&
               pos - m_caret < kMaxWordScan) {
            pos = nextPosition(pos);
        }
        moveCaret(pos, keys.shift);
    } else if (keys.ctrl) {
        std::size_t pos = m_caret;
        while (pos > 0 && !isWordByte(static_cast<unsigned char>(m_model.at(pos - 1))) &&
               m_caret - pos < kMaxWordScan) {
            pos = previousPosition(pos);
        }
        moveCaret(wordStart(pos), keys.shift);
    } else {
        moveCaret(forward ? nextPosition(m_caret) : previousPosition(m_caret), keys.shift);
    }
}

void TextPane::moveCaretRows(long delta, bool keepAnchor) {
    // The column the caret left is kept across short rows, as in most editors.
    const int column = m_desiredColumn >= 0
                           ? m_desiredColumn
                           : static_cast<int>(m_caret - m_model.rowStart(caretRow()));
    const std::size_t row = verticalMove(delta);
    const std::size_t start = m_model.rowStart(row);
    const std::size_t end = m_model.rowEnd(row);
    const std::size_t pos = std::min(start + static_cast<std::size_t>(column), end);
    // A short stop at the end of a wrapped row needs the same mark as the End key, or the caret
    // would appear one row too low.
    const bool wrappedEnd =
        pos == end && row + 1 < m_model.rowCount() && m_model.rowStart(row + 1) == end;
    moveCaret(pos, keepAnchor, wrappedEnd);
    // Set after moveCaret, which resets it. A caret from column 30 that passes a row of 5 bytes
    // thus returns to column 30 on the next long row.
    m_desiredColumn = column;
}

// Handles keys that change the text. Backspace and Delete count as handled even at the ends of the
// text, and so does a character without a byte, which inserts nothing.
bool TextPane::typingKey(const QKeyEvent& event, KeyModifiers keys) {
    if (keys.ctrl || keys.alt) {
        return false;
    }
    const int key = event.key();
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
        if (m_caret != m_anchor) {
            deleteSelection();
        } else if (key == Qt::Key_Backspace && m_caret > 0) {
            // Backspace behind a line break removes both its bytes: in "a\r\nb" the caret at 3
            // gives from = 1 and two bytes to remove.
            const std::size_t from = previousPosition(m_caret);
            replaceRange(from, m_caret - from, {}, false);
        } else if (key == Qt::Key_Delete && m_caret < m_model.size()) {
            replaceRange(m_caret, nextPosition(m_caret) - m_caret, {}, false);
        }
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        // A line break is an undo step of its own, as in most editors.
        replaceRange(selectionStart(), selectionEnd() - selectionStart(), "\r\n", false);
    } else if (!event.text().isEmpty() && event.text().front() >= QChar(0x20) &&
               event.text().front() != QChar(0x7F)) {
        const std::string bytes = bytesFromString(event.text());
        if (!bytes.empty()) {
            replaceRange(selectionStart(), selectionEnd() - selectionStart(), bytes, true);
        }
    } else {
        return false;
    }
    return true;
}

// Just committed text is taken over; text still being composed is not shown in the pane. It counts
// as typing and can join the open undo step.
void TextPane::inputMethodEvent(QInputMethodEvent* event) {
    const std::string bytes = bytesFromString(event->commitString());
    if (!bytes.empty()) {
        replaceRange(selectionStart(), selectionEnd() - selectionStart(), bytes, true);
    }
    event->accept();
}

void TextPane::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const bool extend = (event->modifiers() & Qt::ShiftModifier) != 0;
    moveCaret(positionAt(event->position().toPoint()), extend);
    // Lets mouseMoveEvent extend the selection just for a drag that began with a press in this
    // pane.
    m_mouseSelecting = true;
}

void TextPane::mouseMoveEvent(QMouseEvent* event) {
    if (m_mouseSelecting && (event->buttons() & Qt::LeftButton)) {
        moveCaret(positionAt(event->position().toPoint()), true);
    }
}

void TextPane::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_mouseSelecting = false;
    }
}

void TextPane::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const std::size_t pos = positionAt(event->position().toPoint());
    std::size_t start = wordStart(pos);
    std::size_t end = wordEnd(pos);
    // No word on either side: the single byte behind the position is selected, or a line break as
    // a whole. At the end of the text nothing is selected.
    if (start == end && pos < m_model.size()) {
        end = nextPosition(pos);
    }
    m_anchor = start;
    moveCaret(end, true);
    // Moving the mouse before the button is released would otherwise replace the selected word.
    m_mouseSelecting = false;
}

void TextPane::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    const bool hasSelection = m_caret != m_anchor;
    menu.addAction(QStringLiteral("&Undo"), this, &TextPane::undo)->setEnabled(canUndo());
    menu.addAction(QStringLiteral("&Redo"), this, &TextPane::redo)->setEnabled(canRedo());
    menu.addSeparator();
    menu.addAction(QStringLiteral("Cu&t"), this, &TextPane::cut)->setEnabled(hasSelection);
    menu.addAction(QStringLiteral("&Copy"), this, &TextPane::copy)->setEnabled(hasSelection);
    // A selection of a gigabyte is three as hex; running out of memory is told, not fatal.
    menu.addAction(QStringLiteral("Copy as hex"), this,
                   [this] { RunGuarded(this, [this] { copyAsHex(); }); })
        ->setEnabled(hasSelection);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    menu.addAction(QStringLiteral("&Paste"), this, &TextPane::paste)
        ->setEnabled(mime != nullptr &&
                     (mime->hasText() || mime->hasFormat(QString::fromLatin1(kBytesMimeType))));
    menu.addAction(QStringLiteral("&Delete"), this, &TextPane::deleteSelection)
        ->setEnabled(hasSelection);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Select &All"), this, &TextPane::selectAll)
        ->setEnabled(m_model.size() > 0);
    menu.addSeparator();
    menu.addAction(QStringLiteral("Find\u2026"), this, &TextPane::openFind);
    if (m_holdsReceived) {
        QAction* times = menu.addAction(QStringLiteral("Show arrival times"));
        times->setCheckable(true);
        times->setChecked(m_arrivalTimesShown);
        // setArrivalTimesShown emits nothing by itself, so the signal tells the owner of the
        // user's choice and not of a call from code.
        connect(times, &QAction::toggled, this, [this](bool shown) {
            setArrivalTimesShown(shown);
            emit arrivalTimesToggled(shown);
        });
    }
    if (!m_ownerActions.isEmpty()) {
        menu.addSeparator();
        // The menu shows these actions without owning them, so they outlive it.
        menu.addActions(m_ownerActions);
    }
    menu.exec(event->globalPos());
}

}  // namespace vexto
