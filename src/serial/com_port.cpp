#include "serial/com_port.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "serial/platform_names.h"
#include "serial/receive_queue.h"
#include "serial/serial_device.h"

namespace vexto {

// ---------------------------------------------------------------- sessions

namespace {

// The most received bytes held for the main thread. At this bound the
// watcher stops taking bytes from the line, so that flow control holds the
// device back instead of memory growing without end.
constexpr std::size_t kReceiveQueueBound = TComPort::kReceiveQueueLimit;
// The most bytes one read of the watcher asks the line for.
constexpr std::size_t kReadChunk = 64 * 1024;

// One open port: its device, its watcher, the bytes the watcher has taken
// from the line and the event set waiting for the main thread. Shared so that
// a posted hand-over call and a hand-over still running lower on the stack
// stay valid after close has let go of it.
struct Session {
    // Main thread only. Null once the session is closed.
    TComPort* owner = nullptr;
    bool closed() const { return owner == nullptr; }

    // Set before the watcher starts, constant after.
    std::unique_ptr<SerialDevice> device;
    IMainThreadPoster* poster = nullptr;
    TComEvents mask;            // what the watcher waits for
    bool watcherReads = false;  // received bytes go through `received`

    std::mutex mutex;
    // Guarded by mutex.
    ReceiveQueue received;
    TComEvents pending;          // found by the watcher, not yet handled
    bool goneFound = false;      // the device went away; handled after `pending`
    bool posted = false;         // a call that handles `pending` is queued
    bool running = false;        // a handed-over set is being handled
    bool stopRequested = false;  // nothing found after this is handed over
    bool paused = false;         // the window takes no bytes for now
    bool full = false;           // the watcher stopped reading at the bound
    std::size_t rx80Mark = 0;    // queue size that raises evRx80Full; 0 for never

    std::thread watcher;
};

TComEvents unite(TComEvents a, TComEvents b) {
    for (int e = evRxChar; e <= evRx80Full; ++e) {
        if (b.contains(static_cast<TComEvent>(e))) {
            a.insert(static_cast<TComEvent>(e));
        }
    }
    return a;
}

// Queues a call on the main thread that handles what the session has found.
void postHandOver(const std::shared_ptr<Session>& s);

// Marks that a call must be posted for what is pending; the caller holds the
// lock and posts after letting go of it.
bool needsPost(Session& s) {
    if ((s.pending.empty() && !s.goneFound) || s.posted || s.running || s.stopRequested) {
        return false;
    }
    s.posted = true;
    return true;
}

// The watcher: takes received bytes from the line into the session's queue
// and hands event sets to the main thread. It never waits for the main
// thread, so reading the line and handling the previous batch overlap, and
// close can always join it.
void watch(Session* s, std::weak_ptr<Session> self) {
    const std::unique_ptr<char[]> buffer(new char[kReadChunk]);
    for (;;) {
        bool wantBytes = false;
        {
            std::lock_guard lock(s->mutex);
            if (s->stopRequested) {
                break;
            }
            s->full = s->watcherReads && s->received.Size() >= kReceiveQueueBound;
            wantBytes = s->watcherReads && !s->paused && !s->full;
        }
        const WaitResult found = s->device->WaitForEvents(s->mask, wantBytes);
        if (found.stopped) {
            break;
        }
        TComEvents events = found.events;
        bool gone = found.gone;
        while (found.readable && wantBytes) {
            std::size_t room = 0;
            {
                std::lock_guard lock(s->mutex);
                if (!s->paused && s->received.Size() < kReceiveQueueBound) {
                    room = std::min(kReceiveQueueBound - s->received.Size(), kReadChunk);
                }
            }
            if (room == 0) {
                break;
            }
            const long n = s->device->TakeReceived(buffer.get(), room);
            if (n < 0) {
                gone = true;
                break;
            }
            if (n == 0) {
                break;
            }
            const auto arrival = std::chrono::system_clock::now();
            {
                std::lock_guard lock(s->mutex);
                s->received.Append(std::string_view(buffer.get(), static_cast<std::size_t>(n)),
                                   arrival);
                if (s->mask.contains(evRxChar)) {
                    events.insert(evRxChar);
                }
                if (s->rx80Mark > 0 && s->received.Size() >= s->rx80Mark &&
                    s->mask.contains(evRx80Full)) {
                    events.insert(evRx80Full);
                }
            }
            // A short read has most likely emptied the line; the next wait
            // tells, one call cheaper than a read that finds nothing. After a
            // hang-up the line is read until it has nothing left.
            if (static_cast<std::size_t>(n) < room && !gone) {
                break;
            }
        }
        bool post = false;
        {
            std::lock_guard lock(s->mutex);
            if (s->stopRequested) {
                break;
            }
            s->pending = unite(s->pending, events);
            s->goneFound = s->goneFound || gone;
            post = needsPost(*s);
        }
        if (post) {
            if (auto session = self.lock()) {
                postHandOver(session);
            }
        }
        if (gone) {
            // The main thread closes the port now; polling a dead descriptor would only spin.
            s->device->WaitForStop();
            break;
        }
    }
}

// The events this connection's watcher waits for: those of `events` that
// something listens to. The rest would only cost the adapter system calls
// (on USB adapters every modem-line read is a transfer on the bus).
TComEvents watchedEvents(TComEvents events, const TComPort& port, bool linksFollowModemLines) {
    const struct {
        TComEvent event;
        bool listened;
    } table[] = {
        {evRxChar, true},  // the receive queue and the subscribers' receive activity
        {evRxFlag, static_cast<bool>(port.OnRxFlag)},
        {evTxEmpty, static_cast<bool>(port.OnTxEmpty)},
        {evCTS, port.OnCTSChange || linksFollowModemLines},
        {evDSR, port.OnDSRChange || linksFollowModemLines},
        {evRLSD, port.OnRLSDChange || linksFollowModemLines},
        {evBreak, static_cast<bool>(port.OnBreak)},
        {evError, static_cast<bool>(port.OnError)},
        {evRing, static_cast<bool>(port.OnRing)},
        {evRx80Full, static_cast<bool>(port.OnRx80Full)},
    };
    TComEvents watched;
    for (const auto& row : table) {
        if (row.listened && events.contains(row.event)) {
            watched.insert(row.event);
        }
    }
    return watched;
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
    std::vector<IComLink*> links;

    bool linksFollowModemLines() const {
        return std::any_of(links.begin(), links.end(),
                           [](const IComLink* l) { return l->FollowsModemLines(); });
    }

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
            case Group::Buffer: {
                device.SetQueueSizes(port.m_settings.Buffer);
                Session& s = *port.m_state->session;
                const std::size_t input =
                    static_cast<std::size_t>(std::max(port.m_settings.Buffer.InputSize, 0));
                std::lock_guard lock(s.mutex);
                s.rx80Mark = (input * 4 + 4) / 5;
                break;
            }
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
    static void handle(TComPort& port, const std::shared_ptr<Session>& s, TComEvents ev,
                       bool gone) {
        if (port.m_state->receivePaused) {
            // The bytes stay queued until the window resumes.
            ev.erase(evRxChar);
            ev.erase(evRx80Full);
        }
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
            const int count = queuedCount(*s, d);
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

        if (s->closed()) {
            return;
        }
        if (!gone) {
            // Bytes a handler left unread are reported again, as a byte that
            // came after the count was taken would be.
            std::lock_guard lock(s->mutex);
            if (!port.m_state->receivePaused && !s->received.Empty() &&
                s->mask.contains(evRxChar)) {
                s->pending.insert(evRxChar);
            }
            return;
        }
        // The device is gone: close with the normal sequence, so the user
        // sees the link go down and can open again later, then report once.
        deliverTheRestBeforeClose(port, s);
        // A handler may have closed this session meanwhile (and opened another port inside a
        // dialog), or this runs inside the user's own close: neither is this device's loss.
        if (s->closed() || port.m_state->closing) {
            return;
        }
        const std::string departed = port.m_settings.Port;
        try {
            port.Close();
        } catch (...) {
            reportError(port, std::current_exception());
        }
        if (s->closed()) {
            reportError(port, std::make_exception_ptr(EDeviceGone(departed)));
        }
    }

    // The close after a hang-up would discard what is still queued, so it is
    // handed over first, to its end: paused or not (the window keeps what it
    // cannot show yet), and however little one call of the handler takes.
    static void deliverTheRestBeforeClose(TComPort& port, const std::shared_ptr<Session>& s) {
        if (!s->watcherReads || !s->mask.contains(evRxChar)) {
            return;
        }
        while (!s->closed() && port.OnRxChar) {
            const int count = queuedCount(*s, *s->device);
            if (count <= 0) {
                return;
            }
            port.m_state->tellLinks([](IComLink& l) { l.RxActivity(); });
            try {
                port.OnRxChar(port, count);
            } catch (...) {
                reportError(port, std::current_exception());
                return;
            }
            if (!s->closed() && queuedCount(*s, *s->device) >= count) {
                return;  // the handler takes nothing more
            }
        }
    }

    static int queuedCount(Session& s, SerialDevice& device) {
        if (!s.watcherReads) {
            return device.QueuedCount();
        }
        std::lock_guard lock(s.mutex);
        return static_cast<int>(std::min<std::size_t>(s.received.Size(), INT_MAX));
    }

    // Handles what the session's watcher has found, unless a hand-over of
    // the session is already running lower on the stack: that one posts
    // again when it ends, so two never run at once.
    static void runPendingOf(TComPort& port, const std::shared_ptr<Session>& s) {
        TComEvents events;
        bool gone = false;
        {
            std::lock_guard lock(s->mutex);
            s->posted = false;
            if (s->running || (s->pending.empty() && !s->goneFound)) {
                return;
            }
            events = std::exchange(s->pending, TComEvents());
            gone = std::exchange(s->goneFound, false);
            s->running = true;
        }
        struct EndRun {
            const std::shared_ptr<Session>& s;
            ~EndRun() {
                bool post = false;
                {
                    std::lock_guard lock(s->mutex);
                    s->running = false;
                    post = needsPost(*s);
                }
                if (post) {
                    postHandOver(s);
                }
            }
        } endRun{s};
        handle(port, s, events, gone);
    }

    // Close steps 4 and 5, and the end of a failed open. The watcher never
    // waits for the main thread, so joining it cannot deadlock; what it found
    // before the stop signal is still carried out when `runHandOvers`.
    static void release(TComPort& port, const std::shared_ptr<Session>& s, bool runHandOvers) {
        if (s->watcher.joinable()) {
            {
                std::lock_guard lock(s->mutex);
                s->stopRequested = true;
            }
            s->device->RequestStop();
            s->watcher.join();
            {
                // A device that went away just as the user closed: the user's
                // close is what happened, and it is not reported as a loss.
                std::lock_guard lock(s->mutex);
                s->goneFound = false;
            }
            if (runHandOvers) {
                runPendingOf(port, s);
            }
            {
                std::lock_guard lock(s->mutex);
                s->received.Clear();
            }
            s->device->DiscardQueues();
        }
        s->owner = nullptr;
        s->device.reset();
        if (port.m_state->session == s) {
            port.m_state->session.reset();
        }
    }
};

namespace {

void postHandOver(const std::shared_ptr<Session>& s) {
    std::weak_ptr<Session> self = s;
    s->poster->Post([self] {
        if (auto session = self.lock(); session && session->owner) {
            session->owner->RunPendingHandOver();
        }
    });
}

}  // namespace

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
    try {
        s->device = OpenSerialDevice(DevicePathForPort(m_settings.Port));
    } catch (EComPort& error) {
        error.SetPort(m_settings.Port);  // so that the window can say what to do about it
        throw;
    }
    s->owner = this;
    s->poster = &m_state->poster;
    s->mask = watchedEvents(m_settings.Events, *this, m_state->linksFollowModemLines());
    s->watcherReads = s->mask.contains(evRxChar) || s->mask.contains(evRx80Full);
    s->paused = m_state->receivePaused;
    m_state->session = s;
    if (m_state->updateCount == 0) {
        try {
            State::applyAll(*this);
        } catch (...) {
            State::release(*this, s, false);
            throw;
        }
    }
    if (!s->mask.empty()) {
        s->watcher = std::thread(watch, s.get(), std::weak_ptr<Session>(s));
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
    Session& s = *m_state->session;
    std::string bytes;
    bool empty = false;
    if (s.watcherReads) {
        bool wake = false;
        {
            std::lock_guard lock(s.mutex);
            s.received.TakeInto(bytes, static_cast<std::size_t>(n));
            empty = s.received.Empty();
            if (s.full && s.received.Size() < kReceiveQueueBound) {
                s.full = false;
                wake = true;
            }
        }
        if (wake) {
            s.device->Wake();
        }
    } else {
        bytes = s.device->Read(n);
        empty = s.device->QueuedCount() == 0;
    }
    if (empty) {
        m_state->tellLinks([](IComLink& l) { l.RxQueueEmpty(); });
    }
    return bytes;
}

std::chrono::system_clock::time_point TComPort::ArrivalTime() const {
    const auto now = std::chrono::system_clock::now();
    if (!Connected()) {
        return now;
    }
    Session& s = *m_state->session;
    std::lock_guard lock(s.mutex);
    if (s.received.Empty()) {
        return now;
    }
    return std::min(s.received.OldestArrival(), now);
}

void TComPort::SetReceivePaused(bool paused) {
    m_state->receivePaused = paused;
    auto s = m_state->session;
    if (!s || !s->watcherReads) {
        return;
    }
    bool post = false;
    {
        std::lock_guard lock(s->mutex);
        s->paused = paused;
        if (!paused && !s->received.Empty() && s->mask.contains(evRxChar)) {
            s->pending.insert(evRxChar);
            post = needsPost(*s);
        }
    }
    // Pausing: the watcher stops waiting for bytes; resuming: it waits again.
    s->device->Wake();
    if (post) {
        postHandOver(s);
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
