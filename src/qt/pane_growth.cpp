/*
 * Moves and stretches the controls of a fixed layout when their client area grows. The constructor
 * records the client's size and its direct children's places, so it must run once they stand where
 * they belong. While growth is on, the scroll area resizes the client, and each resize leads
 * through the event filter to layOut, which works from the recorded places, so rounding never adds
 * up.
 */
#include "qt/pane_growth.h"

#include <QEvent>
#include <QScrollArea>
#include <QWidget>

namespace vexto {

PaneGrowth::PaneGrowth(QScrollArea& area, QWidget& client, QWidget& receivePane, QWidget& sendPane,
                       QWidget& sendLabel)
    : QObject(&client),
      m_area(area),
      m_client(client),
      m_receivePane(receivePane),
      m_sendPane(sendPane),
      m_sendLabel(sendLabel),
      m_designSize(client.size()) {
    for (QWidget* control : client.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        m_design.insert(control, control->geometry());
    }
    client.installEventFilter(this);
}

void PaneGrowth::SetEnabled(bool on) {
    if (on == m_enabled) {
        return;
    }
    m_enabled = on;
    if (on) {
        m_client.setMinimumSize(m_designSize);
        m_client.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        m_area.setWidgetResizable(true);
    } else {
        m_area.setWidgetResizable(false);
        m_client.setFixedSize(m_designSize);
    }
    // Called directly because a client whose size stays the same gets no resize event.
    layOut();
}

bool PaneGrowth::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_client && event->type() == QEvent::Resize) {
        layOut();
    }
    return QObject::eventFilter(watched, event);
}

void PaneGrowth::layOut() {
    // Never negative, so no pane shrinks below its recorded size.
    const QSize extra =
        m_enabled ? (m_client.size() - m_designSize).expandedTo(QSize(0, 0)) : QSize(0, 0);
    // With 101 extra pixels the receive pane grows by 50; the send pane's top moves down 50 and
    // its bottom 101, so it takes the odd pixel.
    const int receiveExtra = extra.height() / 2;
    const int paneEdge = m_design.value(&m_receivePane).right();
    for (auto it = m_design.cbegin(); it != m_design.cend(); ++it) {
        QRect place = it.value();
        if (it.key() == &m_receivePane) {
            place.adjust(0, 0, extra.width(), receiveExtra);
        } else if (it.key() == &m_sendPane) {
            place.adjust(0, receiveExtra, extra.width(), extra.height());
        } else if (it.key() == &m_sendLabel) {
            place.translate(0, receiveExtra);
        } else if (place.left() > paneEdge) {
            place.translate(extra.width(), 0);
        }
        it.key()->setGeometry(place);
    }
}

}  // namespace vexto
