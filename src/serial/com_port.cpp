#include "serial/com_port.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "serial/platform_names.h"
#include "serial/serial_device.h"

namespace vexto {

// ---------------------------------------------------------------- EComPort

namespace {

constexpr std::array<std::string_view, 23> kCodeTexts{
    "Unable to open com port",
    "WriteFile function failed",
    "ReadFile function failed",
    "Invalid Async parameter",
    "PurgeComm function failed",
    "Unable to get async status",
    "SetCommState function failed",
    "SetCommTimeouts failed",
    "SetupComm function failed",
    "ClearCommError function failed",
    "GetCommModemStatus function failed",
    "EscapeCommFunction function failed",
    "TransmitCommChar function failed",
    "Cannot set property while connected",
    "EnumPorts function failed",
    "Failed to store settings",
    "Failed to load settings",
    "Link (un)registration failed",
    "Cannot change led state if ComPort is selected",
    "Cannot wait for event if event thread is created",
    "WaitForEvent method failed",
    "A component is linked to OnRxBuf event",
    "Registry error",
};

std::string messageWithSystemError(int code, int systemError) {
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, " (win error code: %d)", systemError);
    return std::string(EComPort::CodeText(code)) + suffix;
}

}  // namespace

std::string_view EComPort::CodeText(int code) {
    if (code < 1 || code > static_cast<int>(kCodeTexts.size())) {
        return {};
    }
    return kCodeTexts[static_cast<std::size_t>(code - 1)];
}

EComPort::EComPort(int code) : std::runtime_error(std::string(CodeText(code))), m_code(code) {}

EComPort::EComPort(int code, int systemError)
    : std::runtime_error(messageWithSystemError(code, systemError)),
      m_code(code),
      m_systemError(systemError) {}

EDeviceGone::EDeviceGone(const std::string& port)
    : std::runtime_error("The device on " + port + " was disconnected; the port is closed."),
      m_port(port) {}

// ---------------------------------------------------------------- sessions

namespace {

// One open port: its device, its watcher and the one-slot hand-over between
// them. Shared so that a posted hand-over call and a hand-over still running
// lower on the stack stay valid after close has let go of it.
struct Session {
    enum class Slot { Empty, Pending, Running };

    // Main thread only. Null once the session is closed.
    TComPort* owner = nullptr;
    bool closed() const { return owner == nullptr; }
    std::unique_ptr<SerialDevice> device;

    std::mutex mutex;
    std::condition_variable changed;
    Slot slot = Slot::Empty;     // guarded by mutex
    WaitResult handedOver;       // guarded by mutex
    bool stopRequested = false;  // guarded by mutex
    bool watcherEnded = false;   // guarded by mutex

    std::thread watcher;
};

// The watcher: wait, hand over, wait until handled; never runs a handler.
void watch(Session* s, std::weak_ptr<Session> self, IMainThreadPoster* poster, TComEvents mask) {
    for (;;) {
        const WaitResult found = s->device->WaitForEvents(mask);
        if (found.stopped) {
            break;
        }
        {
            std::lock_guard lock(s->mutex);
            if (s->stopRequested) {
                break;
            }
            s->handedOver = found;
            s->slot = Session::Slot::Pending;
        }
        s->changed.notify_all();
        poster->Post([self] {
            if (auto session = self.lock(); session && session->owner) {
                session->owner->RunPendingHandOver();
            }
        });
        {
            std::unique_lock lock(s->mutex);
            s->changed.wait(lock,
                            [s] { return s->slot == Session::Slot::Empty || s->stopRequested; });
            if (s->stopRequested) {
                break;
            }
        }
        if (found.gone) {
            // The main thread closes the port now; polling a dead descriptor would only spin.
            s->device->WaitForStop();
            break;
        }
    }
    {
        std::lock_guard lock(s->mutex);
        s->watcherEnded = true;
    }
    s->changed.notify_all();
}

// Runs the session's pending hand-over through `handle`, marking it handled
// however `handle` ends.
template <typename Handle>
void runPending(const std::shared_ptr<Session>& s, Handle&& handle) {
    WaitResult found;
    {
        std::lock_guard lock(s->mutex);
        if (s->slot != Session::Slot::Pending) {
            return;
        }
        s->slot = Session::Slot::Running;
        found = s->handedOver;
    }
    struct MarkHandled {
        Session& s;
        ~MarkHandled() {
            {
                std::lock_guard lock(s.mutex);
                if (s.slot == Session::Slot::Running) {
                    s.slot = Session::Slot::Empty;
                }
            }
            s.changed.notify_all();
        }
    } markHandled{*s};
    handle(found);
}

// Stops the watcher and joins it, carrying out a hand-over it has already
// begun. Called on the main thread, possibly from inside a running hand-over
// of the same session: that one is Running, not Pending, and the watcher
// leaves on the stop signal without waiting for it.
template <typename Handle>
void stopWatcher(const std::shared_ptr<Session>& s, Handle&& handle) {
    if (!s->watcher.joinable()) {
        return;
    }
    {
        std::lock_guard lock(s->mutex);
        s->stopRequested = true;
    }
    s->device->RequestStop();
    s->changed.notify_all();
    for (;;) {
        runPending(s, handle);
        std::unique_lock lock(s->mutex);
        s->changed.wait(lock, [&] { return s->watcherEnded || s->slot == Session::Slot::Pending; });
        if (s->slot != Session::Slot::Pending && s->watcherEnded) {
            break;
        }
    }
    s->watcher.join();
    // The watcher's last act, done here once it has ended: a hand-over that
    // close still carries out must find the bytes it was begun for.
    s->device->DiscardQueues();
}

// The three setting groups, applied in this order when all go at once.
enum class Group { Buffer, Line, Timeouts };

}  // namespace

// ---------------------------------------------------------------- TComPort

// The connection's private state, and the behaviour that needs TComPort's
// private parts, so the public header names none of it.
struct TComPort::State {
    explicit State(IMainThreadPoster& p) : poster(p) {}

    IMainThreadPoster& poster;
    std::shared_ptr<Session> session;  // set while connected
    int updateCount = 0;
    bool closing = false;
    bool receivePaused = false;
    // When the bytes of the hand-over being handled were seen waiting.
    std::chrono::system_clock::time_point arrival;
    std::vector<IComLink*> links;

    template <typename F>
    void tellLinks(F&& call) {
        // A link may unregister itself from inside the call.
        const std::vector<IComLink*> current = links;
        for (IComLink* link : current) {
            if (std::find(links.begin(), links.end(), link) != links.end()) {
                call(*link);
            }
        }
    }

    static void apply(TComPort& port, Group group) {
        SerialDevice& device = *port.m_state->session->device;
        switch (group) {
            case Group::Buffer:
                device.SetQueueSizes(port.m_settings.Buffer);
                break;
            case Group::Line:
                device.SetLine(port.m_settings);
                break;
            case Group::Timeouts:
                device.SetTimeouts(port.m_settings.Timeouts);
                break;
        }
    }

    static void applyAll(TComPort& port) {
        apply(port, Group::Buffer);
        apply(port, Group::Line);
        apply(port, Group::Timeouts);
    }

    // A setter's tail: the group goes to the open line unless an update batches it.
    static void changed(TComPort& port, Group group) {
        if (port.Connected() && port.m_state->updateCount == 0) {
            apply(port, group);
        }
    }

    // A setter: the same value does nothing; a new one is kept even when the
    // line refuses it.
    template <typename T>
    static void set(TComPort& port, T& field, const T& value, Group group) {
        if (field != value) {
            field = value;
            changed(port, group);
        }
    }

    static void reportModemLines(TComPort& port, const ModemLines& lines, bool cts, bool dsr,
                                 bool rlsd) {
        State& st = *port.m_state;
        if (cts) {
            st.tellLinks([&](IComLink& l) { l.CTSChange(lines.cts); });
            if (port.OnCTSChange) {
                port.OnCTSChange(port, lines.cts);
            }
        }
        if (dsr) {
            st.tellLinks([&](IComLink& l) { l.DSRChange(lines.dsr); });
            if (port.OnDSRChange) {
                port.OnDSRChange(port, lines.dsr);
            }
        }
        if (rlsd) {
            st.tellLinks([&](IComLink& l) { l.RLSDChange(lines.rlsd); });
            if (port.OnRLSDChange) {
                port.OnRLSDChange(port, lines.rlsd);
            }
        }
    }

    static void reportError(TComPort& port, std::exception_ptr error) {
        if (!port.OnHandOverError) {
            return;
        }
        try {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                port.OnHandOverError(port, e);
            } catch (...) {
                port.OnHandOverError(port, std::runtime_error("unknown error"));
            }
        } catch (...) {
            // The reporter is the last place an error can go; one it raises itself is dropped.
        }
    }

    // Carries out one handed-over event set on the main thread, in the fixed
    // order of event kinds. `s` is the session the events came from; a
    // handler may close it (or reopen the port) before the set is done.
    static void handle(TComPort& port, const std::shared_ptr<Session>& s, const WaitResult& found) {
        TComEvents ev = found.events;
        if (port.m_state->receivePaused) {
            // The bytes stay where they are until the window resumes.
            ev.erase(evRxChar);
            ev.erase(evRx80Full);
        }
        bool gone = found.gone;
        bool goneError = false;

        // Runs one step, unless a handler closed the port or the device went away.
        auto step = [&](bool wanted, auto&& body) {
            if (!wanted || s->closed() || goneError) {
                return;
            }
            try {
                body(*s->device);
            } catch (...) {
                if (!s->closed() && s->device->Gone()) {
                    // Told once, in plain words, after the close below.
                    goneError = true;
                    gone = true;
                } else {
                    reportError(port, std::current_exception());
                }
            }
        };

        step(ev.contains(evError), [&](SerialDevice& d) {
            const unsigned flags = d.TakeLineErrors();
            if (flags != 0 && port.OnError) {
                port.OnError(port, flags);
            }
        });
        step(ev.contains(evRxChar), [&](SerialDevice& d) {
            const int count = d.QueuedCount();
            port.m_state->arrival = found.arrival;
            if (count > 0) {
                port.m_state->tellLinks([](IComLink& l) { l.RxActivity(); });
                if (port.OnRxChar) {
                    port.OnRxChar(port, count);
                }
            }
        });
        auto callSlot = [&](bool wanted, const Notify& slot) {
            step(wanted, [&](SerialDevice&) {
                if (slot) {
                    slot(port);
                }
            });
        };
        callSlot(ev.contains(evTxEmpty), port.OnTxEmpty);
        callSlot(ev.contains(evBreak), port.OnBreak);
        callSlot(ev.contains(evRing), port.OnRing);
        step(ev.contains(evCTS) || ev.contains(evDSR), [&](SerialDevice& d) {
            reportModemLines(port, d.GetModemLines(), ev.contains(evCTS), ev.contains(evDSR),
                             false);
        });
        callSlot(ev.contains(evRxFlag), port.OnRxFlag);
        step(ev.contains(evRLSD), [&](SerialDevice& d) {
            reportModemLines(port, d.GetModemLines(), false, false, true);
        });
        callSlot(ev.contains(evRx80Full), port.OnRx80Full);

        if (!gone || s->closed()) {
            return;
        }
        // The device is gone: close with the normal sequence, so the user
        // sees the link go down and can open again later, then report once.
        try {
            port.Close();
        } catch (...) {
            reportError(port, std::current_exception());
        }
        reportError(port, std::make_exception_ptr(EDeviceGone(port.m_settings.Port)));
    }

    static void runPendingOf(TComPort& port, const std::shared_ptr<Session>& s) {
        runPending(s, [&](const WaitResult& found) { handle(port, s, found); });
    }

    // Close steps 4 and 5, and the end of a failed open.
    static void release(TComPort& port, const std::shared_ptr<Session>& s, bool runHandOvers) {
        if (runHandOvers) {
            stopWatcher(s, [&](const WaitResult& found) { handle(port, s, found); });
        } else {
            stopWatcher(s, [](const WaitResult&) {});
        }
        s->owner = nullptr;
        s->device.reset();
        if (port.m_state->session == s) {
            port.m_state->session.reset();
        }
    }
};

TComPort::TComPort(IMainThreadPoster& poster) : m_state(std::make_unique<State>(poster)) {}

TComPort::~TComPort() {
    try {
        Close();
    } catch (...) {
        // Errors of this close are swallowed.
    }
    // A close the driver refused still must not leave a thread or device
    // behind; no handler runs any more against a connection being destroyed.
    if (auto s = m_state->session) {
        State::release(*this, s, false);
    }
}

bool TComPort::Connected() const {
    return m_state->session != nullptr;
}

void TComPort::Open() {
    if (Connected()) {
        return;
    }
    if (OnBeforeOpen) {
        OnBeforeOpen(*this);
    }
    auto s = std::make_shared<Session>();
    s->device = OpenSerialDevice(DevicePathForPort(m_settings.Port));
    s->owner = this;
    s->device->SetReceivePaused(m_state->receivePaused);
    m_state->session = s;
    if (m_state->updateCount == 0) {
        try {
            State::applyAll(*this);
        } catch (...) {
            State::release(*this, s, false);
            throw;
        }
    }
    if (!m_settings.Events.empty()) {
        s->watcher = std::thread(watch, s.get(), std::weak_ptr<Session>(s), &m_state->poster,
                                 m_settings.Events);
    }
    m_state->tellLinks([](IComLink& l) { l.LinkUp(); });
    if (OnAfterOpen) {
        OnAfterOpen(*this);
    }
    if (s->closed()) {
        return;  // OnAfterOpen closed the port again
    }
    State::reportModemLines(*this, s->device->GetModemLines(), true, true, true);
}

void TComPort::Close() {
    if (!Connected() || m_state->closing) {
        return;
    }
    struct ClosingFlag {
        bool& flag;
        explicit ClosingFlag(bool& f) : flag(f) { flag = true; }
        ~ClosingFlag() { flag = false; }
    } closing{m_state->closing};

    auto s = m_state->session;
    State::reportModemLines(*this, ModemLines{}, true, true, true);
    if (OnBeforeClose) {
        OnBeforeClose(*this);
    }
    try {
        s->device->AbortPending();
    } catch (const EComPort&) {
        // A device that is gone fails everything; it must still close.
        if (!s->device->Gone()) {
            throw;
        }
    }
    State::release(*this, s, true);
    m_state->tellLinks([](IComLink& l) { l.LinkDown(); });
    if (OnAfterClose) {
        OnAfterClose(*this);
    }
}

int TComPort::Write(std::string_view bytes) {
    if (bytes.empty()) {
        return 0;
    }
    if (!Connected()) {
        throw EComPort(2, EBADF);
    }
    const int written = m_state->session->device->Write(bytes);
    m_state->tellLinks([](IComLink& l) { l.TxActivity(); });
    return written;
}

std::string TComPort::Read(int n) {
    if (n <= 0) {
        return {};
    }
    if (!Connected()) {
        throw EComPort(3, EBADF);
    }
    SerialDevice& device = *m_state->session->device;
    std::string bytes = device.Read(n);
    if (device.QueuedCount() == 0) {
        m_state->arrival = {};
        m_state->tellLinks([](IComLink& l) { l.RxQueueEmpty(); });
    }
    return bytes;
}

std::chrono::system_clock::time_point TComPort::ArrivalTime() const {
    const auto now = std::chrono::system_clock::now();
    if (!Connected() || m_state->arrival == std::chrono::system_clock::time_point{}) {
        return now;
    }
    return std::min(m_state->arrival, now);
}

void TComPort::SetReceivePaused(bool paused) {
    m_state->receivePaused = paused;
    if (Connected()) {
        m_state->session->device->SetReceivePaused(paused);
    }
}

bool TComPort::ReceivePaused() const {
    return m_state->receivePaused;
}

void TComPort::BeginUpdate() {
    ++m_state->updateCount;
}

void TComPort::EndUpdate() {
    if (m_state->updateCount <= 0) {
        return;
    }
    if (--m_state->updateCount == 0 && Connected()) {
        State::applyAll(*this);
    }
}

void TComPort::RunPendingHandOver() {
    if (auto s = m_state->session) {
        State::runPendingOf(*this, s);
    }
}

void TComPort::SetPort(const std::string& port) {
    if (m_settings.Port == port) {
        return;
    }
    m_settings.Port = port;
    // Even inside an update: the open then leaves the settings to end update.
    if (Connected()) {
        Close();
        Open();
    }
}

void TComPort::SetBaudRate(TBaudRate value) {
    State::set(*this, m_settings.BaudRate, value, Group::Line);
}

void TComPort::SetCustomBaudRate(int value) {
    State::set(*this, m_settings.CustomBaudRate, value, Group::Line);
}

void TComPort::SetDataBits(TDataBits value) {
    State::set(*this, m_settings.DataBits, value, Group::Line);
}

void TComPort::SetStopBits(TStopBits value) {
    State::set(*this, m_settings.StopBits, value, Group::Line);
}

void TComPort::SetParity(const TComParity& value) {
    State::set(*this, m_settings.Parity, value, Group::Line);
}

void TComPort::SetParityBits(TParityBits value) {
    State::set(*this, m_settings.Parity.Bits, value, Group::Line);
}

void TComPort::SetFlowControlFields(const TComFlowControl& value) {
    State::set(*this, m_settings.FlowControl, value, Group::Line);
}

void TComPort::SetFlowControl(TFlowControl value) {
    vexto::SetFlowControl(m_settings.FlowControl, value);
    State::changed(*this, Group::Line);
}

void TComPort::SetDiscardNull(bool value) {
    State::set(*this, m_settings.DiscardNull, value, Group::Line);
}

void TComPort::SetEventChar(char value) {
    State::set(*this, m_settings.EventChar, value, Group::Line);
}

void TComPort::SetBuffer(const TComBuffer& value) {
    State::set(*this, m_settings.Buffer, value, Group::Buffer);
}

void TComPort::SetTimeouts(const TComTimeouts& value) {
    State::set(*this, m_settings.Timeouts, value, Group::Timeouts);
}

void TComPort::SetEvents(TComEvents value) {
    m_settings.Events = value;
}

void TComPort::SetSyncMethod(TSyncMethod value) {
    if (m_settings.SyncMethod == value) {
        return;
    }
    if (Connected()) {
        throw EComPort(14);
    }
    // Every method hands notifications to the main thread here: no handler
    // ever runs on the watcher thread.
    m_settings.SyncMethod = value;
}

void TComPort::RegisterLink(IComLink* link) {
    auto& links = m_state->links;
    if (link != nullptr && std::find(links.begin(), links.end(), link) == links.end()) {
        links.push_back(link);
    }
}

void TComPort::UnRegisterLink(IComLink* link) {
    auto& links = m_state->links;
    links.erase(std::remove(links.begin(), links.end(), link), links.end());
}

}  // namespace vexto
