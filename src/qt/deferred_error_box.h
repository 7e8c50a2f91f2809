// Error boxes for failures told inside a hand-over, shown after it, one at a time.
#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace vexto {

/// Shows the errors of received-bytes handlers and of ended sends once the hand-over that told
/// them has finished: a box shown inside it would hold the watcher, and reception with it,
/// until the box is closed.
///
/// One box at a time. Reception goes on behind it, so an error that comes back with every chunk
/// is shown once; of other errors meanwhile the latest follows when the box is closed (an
/// unplugged device is told last).
class DeferredErrorBox {
public:
    explicit DeferredErrorBox(QWidget* owner) : m_owner(owner) {}

    void Report(const QString& message);

private:
    QWidget* m_owner;
    bool m_showing = false;
    bool m_queued = false;
    QString m_shown;
    std::optional<QString> m_next;
};

}  // namespace vexto
