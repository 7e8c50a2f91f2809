// An editable text pane that holds bytes and stays fast however long its lines are.
#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QRawFont>
#include <QString>
#include <array>
#include <chrono>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pane/arrival_index.h"
#include "pane/text_pane_model.h"
#include "signal/signal_tags.h"

class QLineEdit;
class QAction;
class QMenu;
class QMimeData;

namespace vexto {

/// Multi-line text pane over bytes, one byte per character.
///
/// A CR LF pair is a line break; a lone CR or LF, 0x00 and every other byte is an ordinary
/// character of its line. Lines are word-wrapped at the pane's width in a fixed-width font; only
/// a vertical scroll bar is shown. Bytes that would not show as themselves are drawn as control
/// pictures (0x00-0x1F, 0x7F; where the font has them) or small hex boxes (the rest of those and
/// 0x80-0x9F, 0xA0, 0xAD).
///
/// Text meets Qt strings through Latin-1; a control picture character maps back to its control
/// byte, and any other character outside Latin-1 is not inserted.
///
/// Appending costs time in the appended bytes only; painting costs time in the visible rows only.
/// If the view shows the end of the text, it follows appended text; otherwise it stays put.
///
/// Reading aids that never change the text: a tooltip with the byte behind each character,
/// "Copy as hex", and a find field (Ctrl+F). A pane set to hold received text also draws each
/// tag in its kind's colour, reads each tag as the one byte it stands for, and keeps the arrival
/// time of every appended chunk, shown on request in a margin.
class TextPane : public QAbstractScrollArea {
    Q_OBJECT

public:
    /// Capacity in bytes held (a received byte is one however long its tag); SetText, Append
    /// and AppendReceived beyond it throw std::length_error.
    static constexpr std::size_t kMaxBytes = TextPaneModel::kMaxBytes;
    /// The capacity in force: kMaxBytes unless set lower. Lowering it keeps a longer text.
    std::size_t Capacity() const { return m_model.capacity(); }
    void SetCapacity(std::size_t bytes) { m_model.setCapacity(bytes); }

    explicit TextPane(QWidget* parent = nullptr);
    ~TextPane() override;

    /// The whole text as bytes.
    std::string Text() const;
    /// Replaces the whole text and clears the undo history; the caret goes to the start.
    void SetText(std::string bytes);
    /// Adds bytes at the end. The caret, selection and undo history stay as they are.
    void Append(std::string_view bytes);
    /// Adds bytes as the line delivered them, shown decoded; received text only. As Append
    /// otherwise.
    void AppendReceived(std::string_view lineBytes);
    /// Bytes held for the text, what the capacity counts.
    std::size_t HeldBytes() const { return m_model.heldBytes(); }
    /// The first position before which at least `held` bytes are held.
    std::size_t PositionAfterHeld(std::size_t held) const {
        return m_model.positionAfterHeld(held);
    }
    void Clear();
    /// The lines as the pane shows them: each row of a wrapped line is a line of its own, CR LF
    /// pairs are left out, and an empty last line (an empty text, or one ending in CR LF) is
    /// not listed.
    std::vector<std::string> Lines() const;
    /// The text as it stands with its row width, sharing the blocks it lies in: copies no text.
    TextSnapshot Snapshot() const { return m_model.snapshot(); }
    /// CR LF pairs plus one; kept with the rows, so known at once once they are laid out.
    std::size_t LineCount() const { return m_model.lineCount(); }
    std::size_t Size() const;
    /// Removes the first `count` bytes (all when fewer); the undo history goes with them.
    void DropFront(std::size_t count);
    /// Actions of the pane's owner, shown at the end of the context menu.
    void AddContextMenuActions(const QList<QAction*>& actions) { m_ownerActions += actions; }
    /// The same, placed before the owner's actions added so far.
    void AddContextMenuActionsFirst(const QList<QAction*>& actions) {
        m_ownerActions = actions + m_ownerActions;
    }
    /// The bytes [pos, pos + count), for taking a long text out piece by piece.
    std::string Slice(std::size_t pos, std::size_t count) const {
        return m_model.slice(pos, count);
    }

    /// Byte position of the caret and the selected range [start, end).
    std::size_t caretPosition() const { return m_caret; }
    std::size_t selectionStart() const;
    std::size_t selectionEnd() const;
    std::string selectedText() const;
    void setSelection(std::size_t anchor, std::size_t caret);
    void selectAll();

    /// Text that undo and redo keep copies of, at most: an edit that removes or inserts more
    /// cannot be undone, and neither can the edits before it.
    static constexpr std::size_t kUndoLimit = std::size_t{16} << 20;
    bool canUndo() const { return !m_undo.empty(); }
    bool canRedo() const { return !m_redo.empty(); }
    void undo();
    void redo();
    void cut();
    void copy() const;
    void paste();
    /// Deletes the selection.
    void deleteSelection();
    /// Inserts bytes at the caret in place of the selection, as typing or pasting does.
    void insertBytes(std::string_view bytes);

    /// Number of byte columns per row at the current width.
    int columns() const { return m_model.columns(); }
    /// Index of the first row shown.
    std::size_t firstVisibleRow() const { return m_firstRow; }
    /// Rows the scroll bar counts one to one; with more, its value stands for the first row
    /// shown in proportion. The bar's whole int range unless set lower, which is for tests: they
    /// cannot make the 2^31 rows a pane of received tags may have.
    void setScrollBarLimit(int rows);
    /// Bytes allocated for the text, its indexes and its arrival times.
    std::size_t allocatedBytes() const {
        return m_model.allocatedBytes() + m_arrivals.allocatedBytes();
    }

    /// Makes this the pane of received text (see the class comment); off at start.
    void setHoldsReceivedText(bool received);
    bool holdsReceivedText() const { return m_holdsReceived; }
    /// The arrival time of the bytes the next Append adds; received text only.
    void setNextArrival(std::chrono::system_clock::time_point at);
    const ArrivalIndex& arrivals() const { return m_arrivals; }
    /// The margin with the arrival time on each row where a received chunk begins.
    bool arrivalTimesShown() const { return m_arrivalTimesShown; }
    void setArrivalTimesShown(bool shown);

    /// The bytes the selection stands for as hex pairs ("48 70 0D 0A"); in received text a tag
    /// partly or wholly selected is its one byte.
    std::string selectionAsHex() const;
    void copyAsHex() const;
    /// What the tooltip over the character at `pos` says: the byte, its character, the tag and
    /// the arrival of its chunk, one per line. Empty past the end.
    QString byteInfoAt(std::size_t pos) const;

    /// Opens the find field at the pane's lower edge, or focuses it when open.
    void openFind();
    /// The find field; hidden while not in use.
    QLineEdit* findField() const { return m_findField; }
    /// Selects the next (or previous) match of the find field's text, wrapping around; false and
    /// nothing changed when there is none.
    bool findAgain(bool backward);

    /// The size of the pane's font in points; 0 is the desktop's fixed-width default.
    int fontPointSize() const { return m_fontPoints; }
    void setFontPointSize(int points);

    /// Byte to displayed character: Latin-1, with control pictures for control bytes.
    static QChar displayChar(unsigned char byte);
    /// Qt text to bytes through Latin-1; control pictures map to their control bytes, other
    /// characters are dropped.
    static std::string bytesFromString(const QString& text);

signals:
    void textChanged();
    /// The user turned the arrival margin on or off through the context menu.
    void arrivalTimesToggled(bool shown);
    /// The user asked for a larger (+1) or smaller (-1) font, or the default one (0), by
    /// Ctrl+wheel, Ctrl+plus, Ctrl+minus or Ctrl+0.
    void fontSizeRequested(int step);

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Edit {
        std::size_t pos = 0;
        std::string removed;
        std::string inserted;
        std::size_t caretBefore = 0;
        std::size_t anchorBefore = 0;
        bool typing = false;
    };

    void replaceRange(std::size_t pos, std::size_t removed, std::string_view inserted, bool typing);
    void applyEdit(std::size_t pos, std::size_t removed, std::string_view inserted);
    void moveCaret(std::size_t pos, bool keepAnchor, bool upstream = false);
    std::size_t caretRow() const;
    std::size_t positionAt(const QPoint& point) const;
    std::size_t previousPosition(std::size_t pos) const;
    std::size_t nextPosition(std::size_t pos) const;
    std::size_t wordStart(std::size_t pos) const;
    std::size_t wordEnd(std::size_t pos) const;
    std::size_t verticalMove(long rows) const;
    void updateMetrics();
    void updateColumns();
    void updateScrollBar();
    std::size_t lastFirstRow() const;
    bool barIsScaled() const { return lastFirstRow() > static_cast<std::size_t>(m_barLimit); }
    std::size_t rowForBarValue(int value) const;
    int barValueForRow(std::size_t row) const;
    void scrollToRow(std::size_t row);
    void scrollByRows(long long rows);
    bool scrollByWheel(const QWheelEvent& event);
    void takeBarWheel();
    void ensureCaretVisible();
    int visibleRows() const;
    void notifyChanged();
    void repaintAfterAppend();
    // What Append and AppendReceived do once the model holds the new text after `oldSize`.
    void appended(std::size_t oldSize);
    QMimeData* mimeForSelection() const;
    int textLeft() const;
    /// The tag of received text covering `pos`, if any, with its start in the text.
    std::optional<PlacedSignalTag> tagCovering(std::size_t pos) const;
    int arrivalMarginWidth() const;
    std::optional<std::size_t> characterAt(const QPoint& point) const;
    struct RowGlyphs;
    void paintRow(QPainter& painter, RowGlyphs& glyphs, std::size_t row, int y) const;
    void drawRowText(QPainter& painter, RowGlyphs& glyphs, int y, const QColor& text,
                     const QColor& special, bool tagged) const;
    void paintCaret(QPainter& painter, std::size_t first, std::size_t last) const;
    struct KeyModifiers {
        bool shift;
        bool ctrl;
        bool alt;  // or Meta
    };
    bool editCommandKey(int key, KeyModifiers keys);
    bool fontSizeKey(int key, KeyModifiers keys);
    bool caretMoveKey(int key, KeyModifiers keys);
    bool typingKey(const QKeyEvent& event, KeyModifiers keys);
    void moveCaretSideways(bool forward, KeyModifiers keys);
    void moveCaretRows(long delta, bool keepAnchor);
    void markTags(std::size_t start, std::size_t end, std::vector<unsigned char>& kinds) const;
    void findFromCaret();
    void closeFind();
    void showFindResult(bool found);
    void placeFindField();
    const QPixmap& hexBox(unsigned char byte, const QColor& colour) const;

    TextPaneModel m_model;
    std::size_t m_caret = 0;
    std::size_t m_anchor = 0;
    // A caret at the end of a wrapped row is the same position as the start of the next row;
    // this says which of the two rows it is shown on.
    bool m_caretUpstream = false;
    int m_desiredColumn = -1;
    std::vector<Edit> m_undo;
    std::vector<Edit> m_redo;
    std::size_t m_undoBytes = 0;  // text held by m_undo and m_redo
    // Typed characters join the last undo step until the caret is moved some other way.
    bool m_typingOpen = false;
    // The first row shown. The scroll bar only shows where it is: its int value cannot count
    // every row of a gigabyte of tags in a narrow pane.
    std::size_t m_firstRow = 0;
    int m_barLimit = std::numeric_limits<int>::max();
    double m_wheelRows = 0;  // wheel turn not yet a whole row
    bool m_followEnd = true;
    bool m_adjustingScrollBar = false;
    // Appends arriving faster than the screen can show them are painted once
    // per frame: painting per received chunk would cost more than the chunk.
    QBasicTimer m_appendFrame;
    bool m_appendRepaintPending = false;
    bool m_appending = false;
    bool m_mouseSelecting = false;
    int m_advance = 8;
    int m_lineHeight = 16;
    int m_ascent = 12;
    bool m_fontHasControlPictures = false;
    // Glyphs of the pane's font by byte, drawn without text shaping: shaping a screenful of
    // short coloured runs costs several times the budget of a paint. Index 0: draw as text.
    QRawFont m_rawFont;
    std::array<quint32, 256> m_glyphs{};
    // Hex boxes drawn once per byte and colour, keyed by (rgb << 8 | byte).
    mutable QHash<quint64, QPixmap> m_hexBoxes;
    bool m_holdsReceived = false;
    ArrivalIndex m_arrivals;
    std::optional<std::chrono::system_clock::time_point> m_nextArrival;
    bool m_arrivalTimesShown = false;
    QLineEdit* m_findField = nullptr;
    QList<QAction*> m_ownerActions;
    int m_fontPoints = 0;
    int m_wheelZoom = 0;  // wheel turn with Ctrl held, not yet a whole step
};

}  // namespace vexto
