// Input: keys, the wheel, the mouse and the context menu, and how they move the caret over
// rows, words and CR LF pairs.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <functional>
#include <utility>

#include "qt/error_box.h"
#include "qt/text_pane.h"
#include "qt/text_pane_internal.h"

namespace vexto {

using text_pane_detail::kBytesMimeType;

namespace {

// Word scans stop here so that a click into a huge line without blanks stays instant.
constexpr std::size_t kMaxWordScan = 4096;

bool isWordByte(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z') || byte == '_' ||
           (byte >= 0xC0 && byte != 0xD7 && byte != 0xF7);
}

// A wheel turned over the scroll bar scrolls the pane's rows, as over the text, rather than the
// bar's steps, each of which stands for many rows past its range.
class BarWheel : public QObject {
public:
    explicit BarWheel(TextPane* pane, std::function<bool(const QWheelEvent&)> scroll)
        : QObject(pane), m_scroll(std::move(scroll)) {}
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() != QEvent::Wheel) {
            return false;
        }
        auto* wheel = static_cast<QWheelEvent*>(event);
        wheel->setAccepted(m_scroll(*wheel));
        return true;
    }

private:
    std::function<bool(const QWheelEvent&)> m_scroll;
};

}  // namespace

void TextPane::takeBarWheel() {
    verticalScrollBar()->installEventFilter(
        new BarWheel(this, [this](const QWheelEvent& event) { return scrollByWheel(event); }));
}

// ---- caret movement ----

std::size_t TextPane::previousPosition(std::size_t pos) const {
    if (pos == 0) {
        return 0;
    }
    return m_model.isLineStart(pos) ? pos - 2 : pos - 1;
}

std::size_t TextPane::nextPosition(std::size_t pos) const {
    if (pos >= m_model.size()) {
        return m_model.size();
    }
    return m_model.isLineStart(pos + 2) && m_model.at(pos) == '\r' ? pos + 2 : pos + 1;
}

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
    std::size_t row = m_model.rowOf(m_caret);
    if (m_caretUpstream && row > 0 && m_model.rowStart(row) == m_caret &&
        !m_model.isLineStart(m_caret)) {
        --row;
    }
    return row;
}

std::size_t TextPane::verticalMove(long rows) const {
    // long is 32 bits on Windows, and a narrow pane of received tags has more rows than that.
    const auto row = static_cast<long long>(caretRow());
    const auto last = static_cast<long long>(m_model.rowCount()) - 1;
    return static_cast<std::size_t>(std::clamp(row + rows, 0LL, last));
}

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
    const auto rows = static_cast<long long>(m_model.rowCount());
    const auto first = static_cast<long long>(m_firstRow);
    const long long offset =
        point.y() < 0 ? -1 - (-point.y() - 1) / m_lineHeight : point.y() / m_lineHeight;
    const auto row = static_cast<std::size_t>(std::clamp(first + offset, 0LL, rows - 1));
    const int column = std::max(0, (point.x() - textLeft() + m_advance / 2) / m_advance);
    const std::size_t start = m_model.rowStart(row);
    return std::min(start + static_cast<std::size_t>(column), m_model.rowEnd(row));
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
    if (editCommandKey(event->key(), keys) || fontSizeKey(event->key(), keys) ||
        caretMoveKey(event->key(), keys) || typingKey(*event, keys)) {
        event->accept();
    } else {
        event->ignore();
    }
}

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
        event->setAccepted(scrollByWheel(*event));
        return;
    }
    // A notch is 120; touchpads send small steps, which add up to one.
    m_wheelZoom += event->angleDelta().y();
    for (; m_wheelZoom >= 120; m_wheelZoom -= 120) {
        emit fontSizeRequested(1);
    }
    for (; m_wheelZoom <= -120; m_wheelZoom += 120) {
        emit fontSizeRequested(-1);
    }
    event->accept();
}

// Scrolls as the bar itself would, but by rows rather than by its steps, which past its range
// stand for many rows each: wheelScrollLines rows a notch, partial notches adding up, at most a
// page at a time, and a page with Shift (or Ctrl over the bar). False when the view could not move
// that way.
bool TextPane::scrollByWheel(const QWheelEvent& event) {
    const int delta = event.angleDelta().y();
    if (delta == 0) {
        return false;
    }
    const long long page = visibleRows();
    long long rows = 0;
    if ((event.modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) != 0) {
        rows = std::clamp(-delta * page / 120, -page, page);
        m_wheelRows = 0;
    } else {
        const double turned = -delta / 120.0 * QApplication::wheelScrollLines();
        if (m_wheelRows * turned < 0) {
            m_wheelRows = 0;  // turned back
        }
        m_wheelRows += turned;
        const auto whole = static_cast<long long>(m_wheelRows);
        m_wheelRows -= static_cast<double>(whole);
        rows = std::clamp(whole, -page, page);
    }
    const bool canMove = delta > 0 ? m_firstRow > 0 : m_firstRow < lastFirstRow();
    if (!canMove) {
        m_wheelRows = 0;
        return false;
    }
    scrollByRows(rows);
    return true;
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
            scrollByRows(delta);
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
                moveCaret(end, keys.shift,
                          row + 1 < m_model.rowCount() && m_model.rowStart(row + 1) == end);
            }
            return true;
        default:
            return false;
    }
}

void TextPane::moveCaretSideways(bool forward, KeyModifiers keys) {
    if (!keys.shift && m_caret != m_anchor) {
        moveCaret(forward ? selectionEnd() : selectionStart(), false);
    } else if (keys.ctrl && forward) {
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
    const bool wrappedEnd =
        pos == end && row + 1 < m_model.rowCount() && m_model.rowStart(row + 1) == end;
    moveCaret(pos, keepAnchor, wrappedEnd);
    m_desiredColumn = column;
}

bool TextPane::typingKey(const QKeyEvent& event, KeyModifiers keys) {
    if (keys.ctrl || keys.alt) {
        return false;
    }
    const int key = event.key();
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
        if (m_caret != m_anchor) {
            deleteSelection();
        } else if (key == Qt::Key_Backspace && m_caret > 0) {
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
    if (start == end && pos < m_model.size()) {
        end = nextPosition(pos);
    }
    m_anchor = start;
    moveCaret(end, true);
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
        connect(times, &QAction::toggled, this, [this](bool shown) {
            setArrivalTimesShown(shown);
            emit arrivalTimesToggled(shown);
        });
    }
    if (!m_ownerActions.isEmpty()) {
        menu.addSeparator();
        menu.addActions(m_ownerActions);
    }
    menu.exec(event->globalPos());
}

}  // namespace vexto
