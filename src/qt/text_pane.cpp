// The pane's text and its layout in rows: what goes in and out, and how it is wrapped and
// scrolled. Painting, editing, input, the reading aids and the find field have files of their own.
#include "qt/text_pane.h"

#include <QFontDatabase>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimerEvent>
#include <algorithm>
#include <limits>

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
    verticalScrollBar()->setValue(0);
    m_followEnd = verticalScrollBar()->value() == verticalScrollBar()->maximum();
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

void TextPane::repaintAfterAppend() {
    if (m_appendFrame.isActive()) {
        m_appendRepaintPending = true;
        return;
    }
    viewport()->update();
    m_appendFrame.start(kAppendFrameMs, this);
}

void TextPane::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_appendFrame.timerId()) {
        QAbstractScrollArea::timerEvent(event);
        return;
    }
    m_appendFrame.stop();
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
        m_glyphs[byte] = glyphs.size() == 1 ? glyphs.front() : 0;
    }
    m_hexBoxes.clear();
    updateColumns();
}

void TextPane::updateColumns() {
    const int columns = std::max(1, (viewport()->width() - textLeft() - kMargin) / m_advance);
    if (columns == m_model.columns()) {
        updateScrollBar();
        return;
    }
    // Keep the byte at the top of the view at the top after re-wrapping.
    const std::size_t topByte = m_model.rowStart(firstVisibleRow());
    m_model.setColumns(columns);
    updateScrollBar();
    if (!m_followEnd) {
        m_adjustingScrollBar = true;
        verticalScrollBar()->setValue(static_cast<int>(m_model.rowOf(topByte)));
        m_adjustingScrollBar = false;
    }
}

int TextPane::visibleRows() const {
    return std::max(1, viewport()->height() / m_lineHeight);
}

std::size_t TextPane::firstVisibleRow() const {
    return static_cast<std::size_t>(verticalScrollBar()->value());
}

void TextPane::updateScrollBar() {
    QScrollBar* bar = verticalScrollBar();
    // A gigabyte of received tags in a pane a few columns wide has more rows than the bar
    // counts; those past its end cannot be scrolled to.
    const int rows = static_cast<int>(
        std::min<std::size_t>(m_model.rowCount(), std::numeric_limits<int>::max()));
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

int TextPane::arrivalMarginWidth() const {
    return kMargin + kArrivalColumns * m_advance;
}

int TextPane::textLeft() const {
    return m_arrivalTimesShown ? arrivalMarginWidth() : kMargin;
}

void TextPane::setFontPointSize(int points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (points > 0) {
        font.setPointSize(points);
    }
    m_fontPoints = points > 0 ? points : 0;
    setFont(font);  // the font change lays the rows out again
}

}  // namespace vexto
