// The find field at the pane's lower edge: it searches as the user types, Enter and Shift+Enter
// go on, Escape closes it.
#include <QKeyEvent>
#include <QLineEdit>

#include "pane/text_pane_find.h"
#include "qt/text_pane.h"

namespace vexto {

void TextPane::openFind() {
    if (m_findField->isHidden()) {
        m_findField->show();
        setViewportMargins(0, 0, 0, m_findField->sizeHint().height());
        placeFindField();
    }
    m_findField->setFocus(Qt::ShortcutFocusReason);
    m_findField->selectAll();
}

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
    m_findField->setGeometry(area.left(), area.bottom() + 1, area.width(),
                             m_findField->sizeHint().height());
}

void TextPane::showFindResult(bool found) {
    m_findField->setProperty("noMatch", !found);
    QPalette pal = palette();
    if (!found) {
        pal.setColor(QPalette::Base, QColor(0xFF, 0xD6, 0xD6));
    }
    m_findField->setPalette(pal);
}

void TextPane::findFromCaret() {
    const std::string needle = bytesFromString(m_findField->text());
    if (needle.empty()) {
        showFindResult(true);
        return;
    }
    // Typing on extends the match in place rather than jumping past it.
    const auto hit = FindNextWrapping(m_model, needle, selectionStart());
    showFindResult(hit.has_value());
    if (hit) {
        m_anchor = *hit;
        moveCaret(*hit + needle.size(), true);
    }
}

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

}  // namespace vexto
