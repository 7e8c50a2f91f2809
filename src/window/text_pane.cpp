/*
 * Draws and edits a byte text in a scrolling view of equal cells, one for each byte of a row.
 * Keys, mouse, input methods, clipboard and menu lead to moveCaret or replaceRange; edits go on
 * through applyEdit, which changes m_model, refits the scroll bar and emits textChanged. Append
 * has a path of its own, without undo and with paced repaints. Caret and anchor are byte positions
 * that caret movement keeps out of the middle of a CR LF pair, and m_followEnd decides whether the
 * view stays at the end as rows are added.
 */
#include "window/text_pane.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <stdexcept>

namespace vexto {

namespace {

constexpr int kMargin = 3;
// Carries the exact bytes alongside the Latin-1 text, so that copying between panes keeps 0x00
// and every other byte even where a clipboard owner would cut text at a zero.
constexpr char kBytesMimeType[] = "application/x-vextoemu-bytes";
// Word scans stop here so that a click into a huge line without blanks stays instant.
constexpr std::size_t kMaxWordScan = 4096;
// The shortest time between two repaints caused by appended text.
constexpr int kAppendFrameMs = 20;

bool isHexBoxByte(unsigned char byte) {
    // C1 controls have no glyph; no-break space and soft hyphen would pass for a blank or nothing.
    return (byte >= 0x80 && byte <= 0x9F) || byte == 0xA0 || byte == 0xAD;
}

bool isControlPicture(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

// In Latin-1 the bytes from 0xC0 up are letters, except 0xD7 and 0xF7, the multiplication and
// division signs. A word with umlauts is therefore taken as one.
bool isWordByte(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z') || byte == '_' ||
           (byte >= 0xC0 && byte != 0xD7 && byte != 0xF7);
}

// Uses the low four bits only, so a caller can pass a whole byte to get its second digit.
char hexDigit(unsigned value) {
    return "0123456789ABCDEF"[value & 0x0F];
}

}  // namespace

TextPane::TextPane(QWidget* parent) : QAbstractScrollArea(parent) {
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    // Without this attribute Qt sends the widget no input method events, and composed characters
    // would not arrive.
    setAttribute(Qt::WA_InputMethodEnabled, true);
    // An always visible bar keeps the width, and so the wrapping, from flipping as rows come
    // and go.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    // paintEvent draws no background of its own, so Qt has to fill the viewport with the base
    // colour before each paint.
    viewport()->setAutoFillBackground(true);
    // Sets the cell size that layout and painting divide by, whether or not setFont raised a font
    // change.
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

void TextPane::SetText(std::string bytes) {
    m_model.setText(bytes);  // throws before changing anything when too long
    bytes = std::string();
    m_caret = m_anchor = 0;
    m_caretUpstream = false;
    m_desiredColumn = -1;
    // Stored edits hold positions in the old text and cannot be applied to the new one.
    m_undo.clear();
    m_redo.clear();
    // Cleared first, or updateScrollBar could jump to the end of the new text before the view is
    // put at its top.
    m_followEnd = false;
    updateScrollBar();
    verticalScrollBar()->setValue(0);
    // A text that fits the view gives the range 0 to 0, so the view is at its top and its end at
    // once and will follow appended text.
    m_followEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    notifyChanged();
}

void TextPane::Append(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    // Goes past the undo list: bytes added at the end do not move the positions of stored edits,
    // so those are kept.
    m_model.replace(m_model.size(), 0, bytes);
    // A received LF can pair with a CR at the old end and swallow a caret that sat between them.
    if (m_caret > 0 && m_model.isLineStart(m_caret + 1)) {
        --m_caret;
    }
    if (m_anchor > 0 && m_model.isLineStart(m_anchor + 1)) {
        --m_anchor;
    }
    // Keeps scrollContentsBy from asking for a repaint when the bar moves; repaintAfterAppend
    // decides when the new text is drawn.
    m_appending = true;
    // Inside a frame the bar's range and value follow at once, but it is not redrawn
    // until the frame ends.
    if (m_appendFrame.isActive()) {
        verticalScrollBar()->setUpdatesEnabled(false);
    }
    updateScrollBar();
    m_appending = false;
    repaintAfterAppend();
    // The signal is not paced, so handlers hear of each append at once. notifyChanged would also
    // ask for a repaint and defeat the frame.
    emit textChanged();
}

// An append outside a frame is painted at once and starts a frame; appends inside it only mark a
// repaint as pending, and timerEvent does one for all of them. With appends at 0, 5, 12 and 30 ms,
// repaints are requested at 0, at about 20 for the second and third, and at about 40 for the last.
void TextPane::repaintAfterAppend() {
    if (m_appendFrame.isActive()) {
        m_appendRepaintPending = true;
        return;
    }
    viewport()->update();
    m_appendFrame.start(kAppendFrameMs, this);
}

void TextPane::timerEvent(QTimerEvent* event) {
    // Other timers of this widget belong to the base class and must reach it.
    if (event->timerId() != m_appendFrame.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    m_appendFrame.stop();
    // Nothing came during the last frame, so the timer stays off until the next append. The bar
    // needs no turning on, since Append turns its updates off only when a repaint becomes pending
    // too.
    if (!m_appendRepaintPending) {
        return;
    }
    m_appendRepaintPending = false;
    verticalScrollBar()->setUpdatesEnabled(true);  // redraws the bar once
    viewport()->update();
    // Keep pacing while the text keeps coming.
    m_appendFrame.start(kAppendFrameMs, this);
}

void TextPane::DropFront(std::size_t count) {
    count = std::min(count, m_model.size());
    // Moved before applyEdit, because that emits textChanged and a handler should find positions
    // that fit the shortened text. With count 10 a caret at 25 goes to 15, and one at 4 goes to 0.
    m_caret = m_caret > count ? m_caret - count : 0;
    m_anchor = m_anchor > count ? m_anchor - count : 0;
    // Stored edits count from the old beginning and would hit the wrong bytes after the drop.
    m_undo.clear();
    m_redo.clear();
    applyEdit(0, count, {});
}

void TextPane::Clear() {
    SetText(std::string());
}

// Works on the wrapped rows, so a line wider than the view comes as several entries and the result
// depends on the width. The empty row after a final line break is left out: "a\r\nb\r\n" gives "a"
// and "b".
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

QChar TextPane::displayChar(unsigned char byte) {
    if (byte < 0x20) {
        return QChar(static_cast<char16_t>(0x2400 + byte));
    }
    if (byte == 0x7F) {
        return QChar(static_cast<char16_t>(0x2421));
    }
    return QChar(static_cast<char16_t>(byte));
}

// The reverse of displayChar: U+240D becomes 0x0D again and characters up to U+00FF become their
// Latin-1 byte. Anything else, such as the euro sign U+20AC, has no byte and is left out, so the
// result can be empty for a text that is not.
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

void TextPane::setSelection(std::size_t anchor, std::size_t caret) {
    // Brings a position into the text and out of a CR LF pair: in "a\r\nb" position 2 lies between
    // CR and LF, 3 is a line start, so 2 becomes 1. Undo needs this because the text may have
    // grown since the position was stored.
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

void TextPane::insertBytes(std::string_view bytes) {
    replaceRange(selectionStart(), selectionEnd() - selectionStart(), bytes, false);
}

void TextPane::deleteSelection() {
    if (m_caret != m_anchor) {
        replaceRange(selectionStart(), selectionEnd() - selectionStart(), {}, false);
    }
}

void TextPane::replaceRange(std::size_t pos, std::size_t removed, std::string_view inserted,
                            bool typing) {
    if (removed == 0 && inserted.empty()) {
        return;
    }
    // Tested in this order so that the unsigned subtraction cannot wrap. With a capacity of 100
    // and 95 bytes, replacing 10 bytes by 12 passes (85 against 88), while replacing 2 by 10 is
    // refused (93 against 90) and changes nothing.
    if (inserted.size() > m_model.capacity() ||
        m_model.size() - removed > m_model.capacity() - inserted.size()) {
        QApplication::beep();
        return;
    }
    // Typed text joins the last undo step only where it continues directly: 'a' at 5 and then 'b'
    // at 6 become one step, as 5 + 1 is 6. A step that replaced a selection takes no more text,
    // and moving the caret ends the run through m_typingOpen.
    const bool mergesWithLast = typing && m_typingOpen && removed == 0 && !m_undo.empty() &&
                                m_undo.back().typing && m_undo.back().removed.empty() &&
                                m_undo.back().pos + m_undo.back().inserted.size() == pos;
    if (mergesWithLast) {
        m_undo.back().inserted.append(inserted);
    } else {
        // Caret and anchor are stored as they were before the edit, so that undo can bring the
        // selection back.
        m_undo.push_back(Edit{pos, m_model.slice(pos, removed), std::string(inserted), m_caret,
                              m_anchor, typing});
    }
    m_redo.clear();
    applyEdit(pos, removed, inserted);
    m_anchor = pos + inserted.size();
    moveCaret(m_anchor, true);
    // Must come after moveCaret, which clears the flag.
    m_typingOpen = typing;
}

void TextPane::applyEdit(std::size_t pos, std::size_t removed, std::string_view inserted) {
    m_model.replace(pos, removed, inserted);
    updateScrollBar();
    notifyChanged();
}

void TextPane::undo() {
    if (m_undo.empty()) {
        return;
    }
    // Taken off the list before use, because applyEdit works on views of its strings and its
    // signal may lead to code that changes the lists.
    Edit edit = std::move(m_undo.back());
    m_undo.pop_back();
    // The edit is run backwards: the bytes it inserted are removed and those it removed are put
    // back at the same position.
    applyEdit(edit.pos, edit.inserted.size(), edit.removed);
    // After a redo this step must not take up newly typed text.
    edit.typing = false;
    // Read before the move below, after which edit is no longer to be relied on.
    const std::size_t caret = edit.caretBefore;
    m_redo.push_back(std::move(edit));
    setSelection(m_redo.back().anchorBefore, caret);
}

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

// Offers the selection twice: as text, one Latin-1 character for each byte, for other programs,
// and as raw bytes for paste in another pane. The clipboard takes ownership of the object.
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
    // The byte format goes first because it is exact. Text passes through bytesFromString, and if
    // that leaves no byte, a selection stays unreplaced.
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
    // A line start above 0 has a CR LF pair before it, which counts as one step: in "a\r\nb" the
    // position before 3 is 1.
    return m_model.isLineStart(pos) ? pos - 2 : pos - 1;
}

std::size_t TextPane::nextPosition(std::size_t pos) const {
    if (pos >= m_model.size()) {
        return m_model.size();
    }
    // The same step forwards: in "a\r\nb" position 1 is followed by 3. A CR without its LF is an
    // ordinary byte and is passed alone.
    return m_model.isLineStart(pos + 2) && m_model.at(pos) == '\r' ? pos + 2 : pos + 1;
}

// Returns pos itself when the byte before it is not part of a word. Past the scan limit it stops
// inside the word.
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

std::size_t TextPane::caretRow() const {
    // Where a long line wraps, one position is both the end of a row and the start of the next.
    // With 80 columns, position 80 of a 100-byte line belongs to row 1, or to row 0 when
    // m_caretUpstream is set. After a real line break there is no such choice, so the flag is
    // ignored there.
    std::size_t row = m_model.rowOf(m_caret);
    if (m_caretUpstream && row > 0 && m_model.rowStart(row) == m_caret &&
        !m_model.isLineStart(m_caret)) {
        --row;
    }
    return row;
}

std::size_t TextPane::verticalMove(long rows) const {
    const std::size_t row = caretRow();
    const long last = static_cast<long>(m_model.rowCount()) - 1;
    // Reckoned in signed numbers, so that moving up from the first row stops at 0 instead of
    // wrapping.
    const auto target =
        static_cast<std::size_t>(std::clamp(static_cast<long>(row) + rows, 0L, last));
    return target;
}

// The one place where the caret settles after movement and edits. It forgets the desired column
// and closes the typing run, so a caller that wants to keep either has to set it again afterwards.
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

std::size_t TextPane::positionAt(const QPoint& point) const {
    const long rows = static_cast<long>(m_model.rowCount());
    const long first = verticalScrollBar()->value();
    // Plain division would round -1 to row 0. With a line height of 16, y from -1 to -16 gives -1
    // and -17 gives -2, so dragging above the view scrolls it up.
    const long offset =
        point.y() < 0 ? -1 - (-point.y() - 1) / m_lineHeight : point.y() / m_lineHeight;
    const auto row = static_cast<std::size_t>(std::clamp(first + offset, 0L, rows - 1));
    // Half a cell is added to choose the nearer gap between two bytes. With cells 8 wide and the
    // margin of 3, x = 6 gives column 0 and x = 10 gives column 1.
    const int column = std::max(0, (point.x() - kMargin + m_advance / 2) / m_advance);
    const std::size_t start = m_model.rowStart(row);
    return std::min(start + static_cast<std::size_t>(column), m_model.rowEnd(row));
}

// ---- view ----

void TextPane::updateMetrics() {
    const QFontMetrics metrics(font());
    // At least 1 here and for the height, since both are divisors.
    m_advance = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
    m_lineHeight = std::max(1, metrics.height());
    m_ascent = metrics.ascent();
    // Without control picture glyphs they would all draw as the same missing-glyph box.
    m_fontHasControlPictures =
        metrics.inFontUcs4(0x2400) && metrics.inFontUcs4(0x241F) && metrics.inFontUcs4(0x2421);
    updateColumns();
}

void TextPane::updateColumns() {
    // A viewport 646 wide with cells of 8 gives (646 - 6) / 8 = 80 columns; a very narrow one
    // still gets 1.
    const int columns = std::max(1, (viewport()->width() - 2 * kMargin) / m_advance);
    // The text need not be wrapped again, but the height may have changed and with it the page and
    // range of the bar.
    if (columns == m_model.columns()) {
        updateScrollBar();
        return;
    }
    // Keep the byte at the top of the view at the top after re-wrapping.
    const std::size_t topByte = m_model.rowStart(firstVisibleRow());
    m_model.setColumns(columns);
    updateScrollBar();
    // When the view follows the end, updateScrollBar has already placed it there.
    if (!m_followEnd) {
        m_adjustingScrollBar = true;
        verticalScrollBar()->setValue(static_cast<int>(m_model.rowOf(topByte)));
        m_adjustingScrollBar = false;
    }
}

int TextPane::visibleRows() const {
    // Counts whole rows only; paintEvent adds one for a row cut off at the bottom.
    return std::max(1, viewport()->height() / m_lineHeight);
}

std::size_t TextPane::firstVisibleRow() const {
    return static_cast<std::size_t>(verticalScrollBar()->value());
}

void TextPane::updateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const int rows = static_cast<int>(m_model.rowCount());
    const int page = visibleRows();
    // setRange can change the value and so call scrollContentsBy halfway through. The flag keeps
    // that from overwriting m_followEnd before it is used below.
    m_adjustingScrollBar = true;
    bar->setRange(0, std::max(0, rows - page));
    bar->setPageStep(page);
    bar->setSingleStep(1);
    if (m_followEnd) {
        bar->setValue(bar->maximum());
    }
    m_adjustingScrollBar = false;
    // Taken anew because a shorter text or a taller view can bring the view to the end without any
    // scrolling by the user.
    m_followEnd = bar->value() == bar->maximum();
}

// Qt calls this when the bar's value changes. Scrolling away from the end stops the following and
// scrolling back to it starts it again; the range changes made by this class are left out of that.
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
        // Scrolls just far enough: with 25 visible rows and the caret in row 40, row 16 comes to
        // the top and row 40 to the bottom.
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
}

void TextPane::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateMetrics();
    }
}

void TextPane::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(viewport());
    painter.setFont(font());
    const QPalette& pal = palette();
    const std::size_t rows = m_model.rowCount();
    const std::size_t first = firstVisibleRow();
    // One row more than fits, for the part of a row at the bottom edge, but not past the last row.
    const std::size_t last = std::min(rows, first + static_cast<std::size_t>(visibleRows()) + 1);
    const std::size_t selStart = selectionStart();
    const std::size_t selEnd = selectionEnd();
    QFont boxFont = font();
    boxFont.setPixelSize(std::max(5, (m_lineHeight - 2) / 2));
    std::string bytes;
    QString run;

    // Draws the row held in bytes. Ordinary bytes gather in run and go out in one call; a byte
    // that needs a picture or a box flushes them first. Each such byte still takes one cell, so
    // columns match byte offsets.
    auto drawRow = [&](int y, const QColor& text, const QColor& special) {
        int column = 0;
        auto flush = [&]() {
            if (!run.isEmpty()) {
                painter.setPen(text);
                // column is already the cell after the run, so the run's length is taken off: for
                // "ab" followed by a CR, column is 2 and the text starts at cell 0.
                painter.drawText(kMargin + (column - static_cast<int>(run.size())) * m_advance,
                                 y + m_ascent, run);
                run.clear();
            }
        };
        for (char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            const int x = kMargin + column * m_advance;
            // Without the glyphs, control bytes take the next branch and appear as a box with two
            // hex digits, the high one above the low one.
            if (isControlPicture(byte) && m_fontHasControlPictures) {
                flush();
                painter.setPen(special);
                painter.drawText(x, y + m_ascent, QString(displayChar(byte)));
            } else if (isHexBoxByte(byte) || isControlPicture(byte)) {
                flush();
                painter.setPen(special);
                painter.drawRect(x, y + 1, m_advance - 1, m_lineHeight - 3);
                painter.setFont(boxFont);
                const int half = (m_lineHeight - 2) / 2;
                painter.drawText(QRect(x, y + 1, m_advance, half), Qt::AlignCenter,
                                 QString(QLatin1Char(hexDigit(byte >> 4))));
                painter.drawText(QRect(x, y + 1 + half, m_advance, half), Qt::AlignCenter,
                                 QString(QLatin1Char(hexDigit(byte))));
                painter.setFont(font());
            } else {
                run.append(QChar(static_cast<char16_t>(byte)));
            }
            ++column;
        }
        flush();
    };

    const QColor specialColor = pal.color(QPalette::Link);
    for (std::size_t row = first; row < last; ++row) {
        const int y = static_cast<int>(row - first) * m_lineHeight;
        const std::size_t start = m_model.rowStart(row);
        const std::size_t end = m_model.rowEnd(row);
        bytes = m_model.slice(start, end - start);
        drawRow(y, pal.color(QPalette::Text), specialColor);
        // A selection that starts exactly at the row's end still counts, as it covers the break.
        // For a row from 10 to 13 and a selection from 12 to 20, from is 2 and to is 4: the last
        // byte and the cell for the break.
        if (selStart < selEnd && selStart <= end && selEnd > start) {
            const auto from = static_cast<int>(std::max(selStart, start) - start);
            // A selection that runs on past the row shows one more cell for the break.
            const auto to =
                static_cast<int>(std::min(selEnd, end) - start) + (selEnd > end ? 1 : 0);
            const QRect band(kMargin + from * m_advance, y, (to - from) * m_advance, m_lineHeight);
            if (band.width() > 0) {
                painter.fillRect(band, pal.color(QPalette::Highlight));
                // The row is drawn a second time in the highlight colours, clipped to the band, so
                // bytes outside the selection keep their first colours.
                painter.save();
                painter.setClipRect(band);
                drawRow(y, pal.color(QPalette::HighlightedText),
                        pal.color(QPalette::HighlightedText));
                painter.restore();
            }
        }
    }

    if (hasFocus()) {
        const std::size_t row = caretRow();
        if (row >= first && row < last) {
            const int column = static_cast<int>(m_caret - m_model.rowStart(row));
            // Held back from the right edge, or the caret after the last cell of a full row could
            // fall outside the viewport.
            const int x = std::min(kMargin + column * m_advance, viewport()->width() - 2);
            painter.fillRect(
                QRect(x, static_cast<int>(row - first) * m_lineHeight, 2, m_lineHeight),
                pal.color(QPalette::Text));
        }
    }
}

void TextPane::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The caret is drawn only with focus, so gaining it needs a repaint, and so does losing it.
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
        const auto mods = key->modifiers() & ~Qt::KeypadModifier;
        const bool plainText =
            !(mods & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) &&
            !key->text().isEmpty() && key->text().front() >= QChar(0x20);
        if (plainText || key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) ||
            key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Undo) ||
            key->matches(QKeySequence::Redo) || key->matches(QKeySequence::SelectAll) ||
            (mods == Qt::ControlModifier && key->key() == Qt::Key_Y)) {
            // Accepting the override makes Qt deliver the key to keyPressEvent instead of running
            // a shortcut.
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TextPane::keyPressEvent(QKeyEvent* event) {
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const bool shift = (mods & Qt::ShiftModifier) != 0;
    const bool ctrl = (mods & Qt::ControlModifier) != 0;
    const bool alt = (mods & (Qt::AltModifier | Qt::MetaModifier)) != 0;
    const std::size_t size = m_model.size();

    auto moveTo = [&](std::size_t pos, bool upstream = false) { moveCaret(pos, shift, upstream); };
    // Moves by rows while aiming at the column where the movement began: from column 30 through a
    // row of 5 bytes into one of 50, the caret lands at 5 and then at 30 again.
    auto moveRows = [&](long delta) {
        const std::size_t fromRow = caretRow();
        const int column = m_desiredColumn >= 0
                               ? m_desiredColumn
                               : static_cast<int>(m_caret - m_model.rowStart(fromRow));
        const std::size_t row = verticalMove(delta);
        const std::size_t start = m_model.rowStart(row);
        const std::size_t end = m_model.rowEnd(row);
        const std::size_t pos = std::min(start + static_cast<std::size_t>(column), end);
        const bool wrappedEnd =
            pos == end && row + 1 < m_model.rowCount() && m_model.rowStart(row + 1) == end;
        // A position at a wrap would otherwise show at the start of the row below, and the next
        // move would count from there.
        moveTo(pos, wrappedEnd);
        // Set after moveTo, since moveCaret resets it to -1.
        m_desiredColumn = column;
    };

    if (!alt && ctrl && !shift && event->key() == Qt::Key_Z) {
        undo();
    } else if (!alt && ctrl &&
               ((!shift && event->key() == Qt::Key_Y) || (shift && event->key() == Qt::Key_Z))) {
        redo();
    } else if ((ctrl && !shift && event->key() == Qt::Key_X) ||
               (shift && !ctrl && event->key() == Qt::Key_Delete)) {
        cut();
    } else if (ctrl && !shift && (event->key() == Qt::Key_C || event->key() == Qt::Key_Insert)) {
        copy();
    } else if ((ctrl && !shift && event->key() == Qt::Key_V) ||
               (shift && !ctrl && event->key() == Qt::Key_Insert)) {
        paste();
    } else if (ctrl && !shift && event->key() == Qt::Key_A) {
        selectAll();
    } else if (event->key() == Qt::Key_Left) {
        // Without Shift, Left only drops the selection and goes to its start; Right goes to its
        // end.
        if (!shift && m_caret != m_anchor) {
            moveCaret(selectionStart(), false);
        } else if (ctrl) {
            // Passes the bytes that are no word and then goes to the start of the word before
            // them: in "foo  bar" from 5 to 3 and on to 0. The loop is bounded like the word
            // scans.
            std::size_t pos = m_caret;
            while (pos > 0 && !isWordByte(static_cast<unsigned char>(m_model.at(pos - 1))) &&
                   m_caret - pos < kMaxWordScan) {
                pos = previousPosition(pos);
            }
            moveTo(wordStart(pos));
        } else {
            moveTo(previousPosition(m_caret));
        }
    } else if (event->key() == Qt::Key_Right) {
        if (!shift && m_caret != m_anchor) {
            moveCaret(selectionEnd(), false);
        } else if (ctrl) {
            // Leaves the current word and stops at the start of the next: in "foo  bar" from 0 to
            // 3 and on to 5.
            std::size_t pos = wordEnd(m_caret);
            while (pos < size && !isWordByte(static_cast<unsigned char>(m_model.at(pos))) &&
                   pos - m_caret < kMaxWordScan) {
                pos = nextPosition(pos);
            }
            moveTo(pos);
        } else {
            moveTo(nextPosition(m_caret));
        }
    } else if (event->key() == Qt::Key_Up) {
        moveRows(-1);
    } else if (event->key() == Qt::Key_Down) {
        moveRows(1);
    } else if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        const long page = visibleRows();
        const long delta = event->key() == Qt::Key_PageUp ? -page : page;
        // The view moves by the same number of rows as the caret, so the caret keeps its height in
        // the view unless an end of the text is reached.
        verticalScrollBar()->setValue(verticalScrollBar()->value() + static_cast<int>(delta));
        moveRows(delta);
    } else if (event->key() == Qt::Key_Home) {
        moveTo(ctrl ? 0 : m_model.rowStart(caretRow()));
    } else if (event->key() == Qt::Key_End) {
        if (ctrl) {
            moveTo(size);
        } else {
            const std::size_t row = caretRow();
            const std::size_t end = m_model.rowEnd(row);
            // At a wrap the end of this row is also the start of the next; upstream keeps the
            // caret on this one. A row that ends in a line break needs no flag.
            moveTo(end, row + 1 < m_model.rowCount() && m_model.rowStart(row + 1) == end);
        }
    } else if (event->key() == Qt::Key_Backspace && !ctrl && !alt) {
        if (m_caret != m_anchor) {
            deleteSelection();
        } else if (m_caret > 0) {
            // previousPosition steps over a whole CR LF, so a line break goes with one key press
            // and leaves no half behind.
            const std::size_t from = previousPosition(m_caret);
            replaceRange(from, m_caret - from, {}, false);
        }
    } else if (event->key() == Qt::Key_Delete && !ctrl && !alt) {
        if (m_caret != m_anchor) {
            deleteSelection();
        } else if (m_caret < size) {
            replaceRange(m_caret, nextPosition(m_caret) - m_caret, {}, false);
        }
    } else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !ctrl && !alt) {
        // A line break is an undo step of its own, as in most editors.
        replaceRange(selectionStart(), selectionEnd() - selectionStart(), "\r\n", false);
    } else if (!ctrl && !alt && !event->text().isEmpty() && event->text().front() >= QChar(0x20) &&
               event->text().front() != QChar(0x7F)) {
        const std::string bytes = bytesFromString(event->text());
        // A character that has no byte changes nothing, and a selection is kept.
        if (!bytes.empty()) {
            replaceRange(selectionStart(), selectionEnd() - selectionStart(), bytes, true);
        }
    } else {
        // Left to the parent widget, which may have a use for the key.
        event->ignore();
        return;
    }
    event->accept();
}

void TextPane::inputMethodEvent(QInputMethodEvent* event) {
    // Only committed text is taken; text still being composed is not drawn. It counts as typing
    // and can join the undo step of the keys before it.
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
    // Not on a word: the byte itself is selected, or both bytes of a line break. At the end of the
    // text the selection stays empty.
    if (start == end && pos < m_model.size()) {
        end = nextPosition(pos);
    }
    m_anchor = start;
    moveCaret(end, true);
    // Moving the mouse with the button still down must not change the selected word.
    m_mouseSelecting = false;
}

void TextPane::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    const bool hasSelection = m_caret != m_anchor;
    menu.addAction(QStringLiteral("&Rückgängig"), this, &TextPane::undo)->setEnabled(canUndo());
    menu.addAction(QStringLiteral("Wiede&rherstellen"), this, &TextPane::redo)
        ->setEnabled(canRedo());
    menu.addSeparator();
    menu.addAction(QStringLiteral("&Ausschneiden"), this, &TextPane::cut)->setEnabled(hasSelection);
    menu.addAction(QStringLiteral("&Kopieren"), this, &TextPane::copy)->setEnabled(hasSelection);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    // Enabled for the same two formats that paste accepts.
    menu.addAction(QStringLiteral("&Einfügen"), this, &TextPane::paste)
        ->setEnabled(mime != nullptr &&
                     (mime->hasText() || mime->hasFormat(QString::fromLatin1(kBytesMimeType))));
    menu.addAction(QStringLiteral("&Löschen"), this, &TextPane::deleteSelection)
        ->setEnabled(hasSelection);
    menu.addSeparator();
    menu.addAction(QStringLiteral("&Alles markieren"), this, &TextPane::selectAll)
        ->setEnabled(m_model.size() > 0);
    if (!m_ownerActions.isEmpty()) {
        menu.addSeparator();
        // These actions are only shown here; the menu does not take ownership of them.
        menu.addActions(m_ownerActions);
    }
    menu.exec(event->globalPos());
}

}  // namespace vexto
