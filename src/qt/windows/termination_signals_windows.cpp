// The requests to end on Windows: Ctrl+C, Ctrl+Break and the console's close, for a window
// started from a console, reach a control handler on a thread of the system's, which hands
// them to the main thread. A session's end reaches the window as Qt's own close.
#include <windows.h>

#include <QMetaObject>
#include <QPointer>
#include <QSocketNotifier>
#include <atomic>

#include "qt/termination_signals.h"

namespace vexto {
namespace {

std::atomic<bool> g_taken{false};
QPointer<QObject> g_receiver;
std::function<void()> g_take;

BOOL WINAPI onControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) {
        return FALSE;
    }
    if (g_taken.exchange(true)) {
        // The second request: end now, as the request would have without a handler.
        ::ExitProcess(1);
    }
    QMetaObject::invokeMethod(
        g_receiver.data(), [] { g_take(); }, Qt::QueuedConnection);
    return TRUE;
}

}  // namespace

struct TerminationSignals::Platform {
    Platform() {
        g_taken = false;
        ::SetConsoleCtrlHandler(onControl, TRUE);
    }
    ~Platform() {
        ::SetConsoleCtrlHandler(onControl, FALSE);
        g_receiver = nullptr;
        g_take = nullptr;
    }
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
};

TerminationSignals::TerminationSignals(std::function<void()> onEnd, QObject* parent)
    : QObject(parent), m_onEnd(std::move(onEnd)), m_platform(std::make_unique<Platform>()) {
    g_receiver = this;
    g_take = [this] { taken(); };
}

TerminationSignals::~TerminationSignals() {
    delete m_notifier;
}

void TerminationSignals::Rearm() {
    g_taken = false;
}

void TerminationSignals::taken() {
    if (m_onEnd) {
        m_onEnd();
    }
}

}  // namespace vexto
