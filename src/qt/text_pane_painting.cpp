// Painting the pane: the visible rows' glyphs, tags in their kinds' colours, the selection,
// the caret, hex boxes for bytes without a glyph, and the arrival margin's times.
#include <QGlyphRun>
#include <QPainter>
#include <algorithm>
#include <array>
#include <iterator>

#include "qt/text_pane.h"
#include "qt/text_pane_internal.h"
#include "signal/signal_tags.h"

namespace vexto {

using text_pane_detail::arrivalText;
using text_pane_detail::kMargin;

namespace {

bool isHexBoxByte(unsigned char byte) {
    // C1 controls have no glyph; no-break space and soft hyphen would pass for a blank or nothing.
    return (byte >= 0x80 && byte <= 0x9F) || byte == 0xA0 || byte == 0xAD;
}

bool isControlPicture(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F;
}

char hexDigit(unsigned value) {
    return "0123456789ABCDEF"[value & 0x0F];
}

// Tag colours by kind, in SignalKind order (REC, SEND, ACK, EPAR, EACK, END): the hues of a
// palette made for colour-vision deficiencies, darkened to a contrast of at least 4.5:1 on
// white and chosen to stay apart under protanopia, deuteranopia and tritanopia.
constexpr QRgb kTagColours[] = {0x006CA9, 0xC05500, 0x007656, 0xA36186, 0x735000, 0x2B5A74};
// A kinds array entry for bytes that are no tag.
constexpr unsigned char kNoTag = 0xFF;

}  // namespace

// Glyphs are gathered by colour and drawn one run per colour and row: tags alternate with other
// text every few characters, and a run per change of colour would cost more than the glyphs.
struct TextPane::RowGlyphs {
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
        const auto from = static_cast<int>(std::max(selStart, start) - start);
        // A selection that runs on past the row shows one more cell for the break.
        const auto to = static_cast<int>(std::min(selEnd, end) - start) + (selEnd > end ? 1 : 0);
        const QRect band(textLeft() + from * m_advance, y, (to - from) * m_advance, m_lineHeight);
        if (band.width() > 0) {
            painter.fillRect(band, pal.color(QPalette::Highlight));
            painter.save();
            painter.setClipRect(band);
            drawRowText(painter, glyphs, y, pal.color(QPalette::HighlightedText),
                        pal.color(QPalette::HighlightedText), false);
            painter.restore();
        }
    }
    if (m_arrivalTimesShown) {
        const std::size_t next = row + 1 < m_model.rowCount() ? m_model.rowStart(row + 1) : end + 1;
        if (const auto chunk = m_arrivals.firstStartIn(start, std::max(next, start + 1))) {
            painter.setPen(pal.color(QPalette::PlaceholderText));
            painter.drawText(kMargin, y + m_ascent, arrivalText(chunk->arrived));
        }
    }
}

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
        const int x = std::min(textLeft() + column * m_advance, viewport()->width() - 2);
        painter.fillRect(QRect(x, static_cast<int>(row - first) * m_lineHeight, 2, m_lineHeight),
                         palette().color(QPalette::Text));
    }
}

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
        const std::size_t tagStart = std::max(from + at, start);
        const std::size_t tagEnd = std::min(from + at + tag->length, end);
        for (std::size_t pos = tagStart; pos < tagEnd; ++pos) {
            kinds[pos - start] = static_cast<unsigned char>(tag->kind);
        }
    }
}

const QPixmap& TextPane::hexBox(unsigned char byte, const QColor& colour) const {
    const quint64 key = (quint64{colour.rgba()} << 8) | byte;
    auto it = m_hexBoxes.find(key);
    if (it != m_hexBoxes.end()) {
        return *it;
    }
    const qreal ratio = devicePixelRatioF();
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

void TextPane::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void TextPane::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

}  // namespace vexto
