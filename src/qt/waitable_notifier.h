#pragma once

#include <QObject>

#include "ports/port_return_watch.h"

namespace vexto {

/// Tells the event loop when a return watch's waitable is signalled: a readable descriptor on
/// Linux, a signalled event handle on Windows, each with Qt's notifier for it.
class WaitableNotifier : public QObject {
    Q_OBJECT

public:
    WaitableNotifier(PortReturnWatch::Waitable waitable, QObject* parent);
    ~WaitableNotifier() override;

    /// A disabled notifier stays silent; it may be the one whose signal is being handled.
    void setEnabled(bool enabled);

signals:
    void activated();

private:
    QObject* m_platformNotifier;  // a child of this; its type is the platform's
};

}  // namespace vexto
