// The requests to end on Windows, for a window started from a console: Ctrl+C, Ctrl+Break, the
// console's close, the user's logoff and the system's shutdown reach a control handler on a
// thread of the system's, which hands them to the main thread. A desktop session's end reaches
// a window without a console as Qt's own close.
//
// Windows ends the process as soon as the handler returns from a close, logoff or shutdown, so
// for those the handler waits until the main thread has finished the close it asked for: the
// capture's tail and the settings are on the disk by then. Windows itself gives a handler
// about five seconds before it ends the process regardless; the wait is bounded alike.
#include <windows.h>

#include <QMetaObject>
#include <atomic>
#include <mutex>
#include <utility>

#include "qt/termination_signals.h"

namespace vexto {
namespace {

constexpr DWORD kCloseWaitMs = 5000;

std::atomic<bool> g_taken{false};
// The one instance, guarded so that a request never reaches one being destroyed.
std::mutex g_instanceLock;
TerminationSignals* g_instance = nullptr;
std::function<void()> g_take;
// Set when the request taken last has been handled. Made once and never closed: a handler may
// still wait on it while the process ends.
HANDLE g_handled = nullptr;

bool endsTheProcess(DWORD type) {
    return type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI onControl(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && !endsTheProcess(type)) {
        return FALSE;
    }
    if (g_taken.exchange(true)) {
        if (!endsTheProcess(type)) {
            // The second request: end now, as the request would have without a handler.
            ::ExitProcess(1);
        }
        // The close the first request began is under way: let it finish.
        ::WaitForSingleObject(g_handled, kCloseWaitMs);
        return TRUE;
    }
    ::ResetEvent(g_handled);
    bool posted = false;
    {
        const std::lock_guard lock(g_instanceLock);
        if (g_instance != nullptr) {
            posted = QMetaObject::invokeMethod(
                g_instance,
                [] {
                    if (g_take) {
                        g_take();
                    }
                    ::SetEvent(g_handled);
                },
                Qt::QueuedConnection);
        }
    }
    if (posted && endsTheProcess(type)) {
        ::WaitForSingleObject(g_handled, kCloseWaitMs);
    }
    return TRUE;
}

}  // namespace

struct TerminationSignals::Platform {
    Platform() {
        if (g_handled == nullptr) {
            g_handled = ::CreateEventW(nullptr, TRUE, TRUE, nullptr);
        }
        g_taken = false;
        ::SetConsoleCtrlHandler(onControl, TRUE);
    }
    ~Platform() {
        {
            const std::lock_guard lock(g_instanceLock);
            g_instance = nullptr;
            g_take = nullptr;
        }
        // A handler still waiting has nothing left to wait for. It is let go before the
        // removal, which may wait for the lock the system holds while a handler runs.
        ::SetEvent(g_handled);
        ::SetConsoleCtrlHandler(onControl, FALSE);
    }
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;
};

TerminationSignals::TerminationSignals(std::function<void()> onEnd, QObject* parent)
    : QObject(parent), m_onEnd(std::move(onEnd)), m_platform(std::make_unique<Platform>()) {
    const std::lock_guard lock(g_instanceLock);
    g_instance = this;
    g_take = [this] { taken(); };
}

TerminationSignals::~TerminationSignals() = default;

void TerminationSignals::Rearm() {
    g_taken = false;
}

void TerminationSignals::taken() {
    if (m_onEnd) {
        m_onEnd();
    }
}

}  // namespace vexto
