// Reading aids that never change the text: the byte behind each character as a tooltip, the
// selection as hex, and in received text the tags and the arrival times.
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <algorithm>

#include "qt/text_pane.h"
#include "qt/text_pane_internal.h"
#include "signal/signal_tags.h"
#include "timeline/timeline_text.h"

namespace vexto {

// Answers questions about the bytes on show without altering them. A tooltip event goes from
// viewportEvent through characterAt, which turns a point into a text position, to byteInfoAt,
// which builds the tip. Copying as hex takes the selection through selectionAsHex instead. Both
// paths rely on tagCovering, which finds nothing unless the pane holds received text, so other
// text is read byte for byte. Arrival times are written here in local time, cut to whole
// milliseconds, for the tips as well as for the margin.
QString text_pane_detail::arrivalText(std::chrono::system_clock::time_point at) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(millis).toString(QStringLiteral("HH:mm:ss.zzz"));
}

using text_pane_detail::arrivalText;

void TextPane::setHoldsReceivedText(bool received) {
    m_model.setWrapBeforeTags(received);
    // Received bytes are kept as they came from now on; text kept so stays so when the pane
    // stops holding received text, as it shows the same either way.
    if (received) {
        m_model.setKeepsLineBytes(true);
    }
    m_holdsReceived = received;
    // paintRow colours tags by m_holdsReceived, so the rows shown are out of date once the flag
    // changes.
    viewport()->update();
}

void TextPane::setNextArrival(std::chrono::system_clock::time_point at) {
    m_nextArrival = at;
}

// An unchanged value returns early, so the columns are worked out again only on a real switch.
void TextPane::setArrivalTimesShown(bool shown) {
    if (shown == m_arrivalTimesShown) {
        return;
    }
    m_arrivalTimesShown = shown;
    updateColumns();
    viewport()->update();
}

std::optional<PlacedSignalTag> TextPane::tagCovering(std::size_t pos) const {
    if (!m_holdsReceived || pos >= m_model.size()) {
        return std::nullopt;
    }
    // The window reaches far enough both ways to hold any tag over pos whole. Were the longest tag
    // 10 bytes, pos 100 would give 91 up to but not including 110: a tag may start at 91 or end
    // with byte 109. Near the start of the text, the test keeps the unsigned subtraction from
    // wrapping.
    const std::size_t from = pos >= kLongestSignalTag - 1 ? pos - (kLongestSignalTag - 1) : 0;
    const std::size_t to = std::min(m_model.size(), pos + kLongestSignalTag);
    auto placed = SignalTagCovering(m_model.slice(from, to - from), pos - from);
    if (placed) {
        // The search counts from the window's start; callers get a position in the whole text.
        placed->start += from;
    }
    return placed;
}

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
        // The end is exclusive, so the last selected byte is end - 1, which cannot wrap as the
        // selection is not empty here. With a tag of 6 bytes at 20, a selection from 22 to 24
        // becomes 20 to 26.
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
    // With nothing selected the clipboard keeps what it had.
    if (!hex.empty()) {
        QGuiApplication::clipboard()->setText(
            QString::fromLatin1(hex.data(), static_cast<qsizetype>(hex.size())));
    }
}

// Inside a tag the tip describes the byte the tag stands for, not the character under the pointer.
// A plain 'A' gives "0x41  65  0100 0001  'A'".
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
    // Control bytes, no-break space and soft hyphen would show as nothing or a blank between the
    // quotes. The other bytes are Latin-1, whose values equal their Unicode code points, hence the
    // plain cast below.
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
        // A tag is looked up by its first byte, so its characters all report the same arrival even
        // when a chunk ended inside it.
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

std::optional<std::size_t> TextPane::characterAt(const QPoint& point) const {
    const int left = textLeft();
    // Negative offsets must go before the divisions: -5 / 20 is 0 and would pass for the first
    // row.
    if (point.y() < 0 || point.x() < left) {
        return std::nullopt;
    }
    const std::size_t row = firstVisibleRow() + static_cast<std::size_t>(point.y() / m_lineHeight);
    if (row >= m_model.rowCount()) {
        return std::nullopt;
    }
    const std::size_t pos =
        m_model.rowStart(row) + static_cast<std::size_t>((point.x() - left) / m_advance);
    // Without this, a point to the right of a short row would name a byte of a later row.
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
            // A tip left from another character would otherwise stay up over empty space.
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace vexto
