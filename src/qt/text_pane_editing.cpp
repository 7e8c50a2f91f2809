// Selection and editing: replacing a range with undo and redo kept within a limit, and the
// clipboard with the exact bytes beside the text.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <algorithm>

#include "qt/text_pane.h"
#include "qt/text_pane_internal.h"

namespace vexto {

using text_pane_detail::kBytesMimeType;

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
    if (!m_model.fits(pos, removed, inserted.size())) {
        QApplication::beep();
        return;
    }
    const bool mergesWithLast = typing && m_typingOpen && removed == 0 && !m_undo.empty() &&
                                m_undo.back().typing && m_undo.back().removed.empty() &&
                                m_undo.back().pos + m_undo.back().inserted.size() == pos;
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
        for (; dropped < m_undo.size() && m_undoBytes + stepBytes > kUndoLimit; ++dropped) {
            m_undoBytes -= m_undo[dropped].removed.size() + m_undo[dropped].inserted.size();
        }
        m_undo.erase(m_undo.begin(), m_undo.begin() + static_cast<std::ptrdiff_t>(dropped));
        if (mergesWithLast && dropped == 0) {
            m_undo.back().inserted.append(inserted);
        } else {
            m_undo.push_back(Edit{pos, m_model.slice(pos, removed), std::string(inserted), m_caret,
                                  m_anchor, typing});
        }
        m_undoBytes += stepBytes;
    }
    applyEdit(pos, removed, inserted);
    m_anchor = pos + inserted.size();
    moveCaret(m_anchor, true);
    m_typingOpen = typing;
}

void TextPane::applyEdit(std::size_t pos, std::size_t removed, std::string_view inserted) {
    m_model.replace(pos, removed, inserted);
    m_arrivals.edit(pos, removed, inserted.size(), m_model.size());
    updateScrollBar();
    notifyChanged();
}

void TextPane::undo() {
    if (m_undo.empty()) {
        return;
    }
    Edit edit = std::move(m_undo.back());
    m_undo.pop_back();
    applyEdit(edit.pos, edit.inserted.size(), edit.removed);
    edit.typing = false;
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
    if (mime->hasFormat(QString::fromLatin1(kBytesMimeType))) {
        bytes = mime->data(QString::fromLatin1(kBytesMimeType)).toStdString();
    } else if (mime->hasText()) {
        bytes = bytesFromString(mime->text());
    }
    if (!bytes.empty()) {
        insertBytes(bytes);
    }
}

}  // namespace vexto
