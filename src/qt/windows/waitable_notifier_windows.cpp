/*
 * Wraps Qt's notifier for Windows event handles and passes its signal on as activated().
 */
#include <windows.h>

#include <QWinEventNotifier>

#include "qt/waitable_notifier.h"

namespace vexto {

WaitableNotifier::WaitableNotifier(PortReturnWatch::Waitable waitable, QObject* parent)
    : QObject(parent) {
    // Being a child of this object, the notifier is deleted with it, so the destructor has nothing
    // to do.
    auto* notifier = new QWinEventNotifier(reinterpret_cast<HANDLE>(waitable), this);
    connect(notifier, &QWinEventNotifier::activated, this, &WaitableNotifier::activated);
    m_platformNotifier = notifier;
}

WaitableNotifier::~WaitableNotifier() = default;

void WaitableNotifier::setEnabled(bool enabled) {
    static_cast<QWinEventNotifier*>(m_platformNotifier)->setEnabled(enabled);
}

}  // namespace vexto
