// The pane's text and its layout in rows: what goes in and out, and how it is wrapped and
// scrolled. Painting, editing, input, the reading aids and the find field have files of their own.
#include "qt/text_pane.h"

#include <QFontDatabase>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimerEvent>
#include <algorithm>
#include <cstdint>

#include "qt/text_pane_internal.h"
#include "signal/signal_codes.h"

namespace vexto {

using text_pane_detail::kMargin;

namespace {

// The shortest time between two repaints caused by appended text.
constexpr int kAppendFrameMs = 20;
// The arrival margin holds "HH:MM:SS.mmm" and a gap of one column.
constexpr int kArrivalColumns = 13;

}  // namespace

TextPane::TextPane(QWidget* parent) : QAbstractScrollArea(parent) {
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, true);
    // An always visible bar keeps the width, and so the wrapping, from flipping as rows come
    // and go.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    m_findField = new QLineEdit(this);
    m_findField->setObjectName(QStringLiteral("FindField"));
    m_findField->setPlaceholderText(QStringLiteral("Find"));
    m_findField->hide();
    m_findField->installEventFilter(this);
    connect(m_findField, &QLineEdit::textEdited, this, [this] { findFromCaret(); });
    takeBarWheel();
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
    m_arrivals.clear();
    m_nextArrival.reset();
    m_caret = m_anchor = 0;
    m_caretUpstream = false;
    m_desiredColumn = -1;
    m_undo.clear();
    m_redo.clear();
    m_undoBytes = 0;
    m_followEnd = false;
    updateScrollBar();
    scrollToRow(0);
    notifyChanged();
}

void TextPane::Append(std::string_view bytes) {
    if (bytes.empty()) {
        return;
    }
    const std::size_t oldSize = m_model.size();
    m_model.replace(oldSize, 0, bytes);
    appended(oldSize);
}

void TextPane::AppendReceived(std::string_view lineBytes) {
    if (lineBytes.empty()) {
        return;
    }
    const std::size_t oldSize = m_model.size();
    if (m_model.keepsLineBytes()) {
        m_model.appendReceived(lineBytes);
    } else {
        m_model.replace(oldSize, 0, DecodeSignalText(lineBytes));
    }
    appended(oldSize);
}

void TextPane::appended(std::size_t oldSize) {
    if (m_holdsReceived && m_nextArrival) {
        m_arrivals.add(oldSize, *m_nextArrival);
    }
    m_nextArrival.reset();
    // A received LF can pair with a CR at the old end and swallow a caret that sat between them.
    if (m_caret > 0 && m_model.isLineStart(m_caret + 1)) {
        --m_caret;
    }
    if (m_anchor > 0 && m_model.isLineStart(m_anchor + 1)) {
        --m_anchor;
    }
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
    const int columns = std::max(1, (viewport()->width() - textLeft() - kMargin) / m_advance);
    if (columns == m_model.columns()) {
        updateScrollBar();
        return;
    }
    // Keep the byte at the top of the view at the top after re-wrapping. Its row is found before
    // the bar takes the new row count: fewer rows could clamp the old row to the end, which would
    // then be followed instead.
    const std::size_t topByte = m_model.rowStart(m_firstRow);
    m_model.setColumns(columns);
    if (!m_followEnd) {
        m_firstRow = m_model.rowOf(topByte);
    }
    updateScrollBar();
}

// Counts whole rows, at least one; paintEvent adds one for a row cut off at the bottom.
int TextPane::visibleRows() const {
    return std::max(1, viewport()->height() / m_lineHeight);
}

void TextPane::setScrollBarLimit(int rows) {
    m_barLimit = std::max(1, rows);
    updateScrollBar();
}

std::size_t TextPane::lastFirstRow() const {
    const std::size_t rows = m_model.rowCount();
    const auto page = static_cast<std::size_t>(visibleRows());
    return rows > page ? rows - page : 0;
}

std::size_t TextPane::rowForBarValue(int value) const {
    if (!barIsScaled()) {
        return static_cast<std::size_t>(value);
    }
    // value * last / limit without the product, which may not fit in 64 bits; exact, so that the
    // bar's end is the last row.
    const std::uint64_t last = lastFirstRow();
    const auto limit = static_cast<std::uint64_t>(m_barLimit);
    const auto at = static_cast<std::uint64_t>(std::clamp(value, 0, m_barLimit));
    return at * (last / limit) + at * (last % limit) / limit;
}

int TextPane::barValueForRow(std::size_t row) const {
    if (!barIsScaled()) {
        return static_cast<int>(row);
    }
    // The last value whose row is not past this one: the handle stands where the row is, and
    // only the row itself reads as the bar's end.
    int low = 0;
    int high = m_barLimit;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (rowForBarValue(middle) <= row) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

void TextPane::updateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    const std::size_t last = lastFirstRow();
    m_firstRow = m_followEnd ? last : std::min(m_firstRow, last);
    const int page = visibleRows();
    m_adjustingScrollBar = true;
    const auto maximum = static_cast<int>(std::min<std::size_t>(last, m_barLimit));
    {
        // A range change queues a re-layout of the scroll area in case the bar appears or goes;
        // one per append costs more than the append itself while the bar stays. A range that
        // only grows moves no value, so no other signal is held back.
        const QSignalBlocker quiet(bar->maximum() > 0 && maximum >= bar->maximum() ? bar : nullptr);
        bar->setRange(0, maximum);
    }
    bar->setPageStep(page);
    bar->setSingleStep(1);
    bar->setValue(barValueForRow(m_firstRow));
    m_adjustingScrollBar = false;
    m_followEnd = m_firstRow == last;
}

void TextPane::scrollToRow(std::size_t row) {
    m_firstRow = std::min(row, lastFirstRow());
    m_followEnd = m_firstRow == lastFirstRow();
    m_adjustingScrollBar = true;
    verticalScrollBar()->setValue(barValueForRow(m_firstRow));
    m_adjustingScrollBar = false;
    // Where the bar's value stands for many rows, it may not move at all.
    if (!m_appending) {
        viewport()->update();
    }
}

void TextPane::scrollByRows(long long rows) {
    const auto distance = static_cast<std::size_t>(rows < 0 ? -rows : rows);
    scrollToRow(rows < 0 ? m_firstRow - std::min(m_firstRow, distance) : m_firstRow + distance);
}

void TextPane::scrollContentsBy(int /*dx*/, int /*dy*/) {
    if (!m_adjustingScrollBar) {
        // The user moved the bar itself.
        m_firstRow = rowForBarValue(verticalScrollBar()->value());
        m_followEnd = m_firstRow == lastFirstRow();
    }
    if (!m_appending) {
        viewport()->update();
    }
}

void TextPane::ensureCaretVisible() {
    const std::size_t row = caretRow();
    const auto page = static_cast<std::size_t>(visibleRows());
    if (row < m_firstRow) {
        scrollToRow(row);
    } else if (row >= m_firstRow + page) {
        scrollToRow(row - page + 1);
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

// With cells 8 wide this is 3 + 13 * 8 = 107 pixels.
int TextPane::arrivalMarginWidth() const {
    return kMargin + kArrivalColumns * m_advance;
}

int TextPane::textLeft() const {
    return m_arrivalTimesShown ? arrivalMarginWidth() : kMargin;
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

}  // namespace vexto
