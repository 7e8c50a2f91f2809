/*
 * Wraps a QSocketNotifier that watches the waitable for reading and passes each activation on
 * through the object's own activated.
 */
#include <QSocketNotifier>

#include "qt/waitable_notifier.h"

namespace vexto {

WaitableNotifier::WaitableNotifier(PortReturnWatch::Waitable waitable, QObject* parent)
    : QObject(parent) {
    auto* notifier =
        new QSocketNotifier(static_cast<qintptr>(waitable), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &WaitableNotifier::activated);
    m_platformNotifier = notifier;
}

// The notifier is a child of this object, so QObject's destructor deletes it.
WaitableNotifier::~WaitableNotifier() = default;

void WaitableNotifier::setEnabled(bool enabled) {
    static_cast<QSocketNotifier*>(m_platformNotifier)->setEnabled(enabled);
}

}  // namespace vexto
