/*
 * Queues the box on the owner's event loop, so Report returns before it shows; while m_queued or
 * m_showing is set, further messages only reach m_next.
 */
#include "qt/deferred_error_box.h"

#include <QMetaObject>
#include <QScopedValueRollback>
#include <QWidget>
#include <utility>

#include "qt/error_box.h"

namespace vexto {

void DeferredErrorBox::Report(const QString& message) {
    if (m_queued || m_showing) {
        if (message != m_shown) {
            m_next = message;
        }
        return;
    }
    m_queued = true;
    m_shown = message;
    QMetaObject::invokeMethod(
        m_owner,
        [this] {
            m_queued = false;
            {
                const QScopedValueRollback showing(m_showing, true);
                ShowErrorBox(m_owner, m_shown);
            }
            m_shown.clear();
            // m_showing is already false here; otherwise Report would merely store the message in
            // m_next again.
            if (std::optional<QString> next = std::exchange(m_next, std::nullopt)) {
                Report(*next);
            }
        },
        Qt::QueuedConnection);
}

}  // namespace vexto
