#include "serial/com_port.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "serial/com_session.h"
#include "serial/serial_device.h"

namespace vexto {

namespace {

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

// Hands the send queue's calls to the main thread while the connection
// lives; a call still queued when it is destroyed is dropped, as the
// handlers it would reach may be gone.
class PortBoundPoster final : public IMainThreadPoster {
public:
    explicit PortBoundPoster(IMainThreadPoster& inner) : m_inner(inner) {}
    void Post(std::function<void()> work) override {
        m_inner.Post([alive = std::weak_ptr<char>(m_alive), work = std::move(work)] {
            if (alive.lock()) {
                work();
            }
        });
    }

private:
    IMainThreadPoster& m_inner;
    std::shared_ptr<char> m_alive = std::make_shared<char>();
};

// The three setting groups, applied in this order when all go at once.
enum class Group { Buffer, Line, Timeouts };

// Whether a device's line settings made from `a` are those made from `b`: the line group, and
// the buffer sizes, of which the flow control's thresholds are a part.
bool sameLineSettings(const PortSettings& a, const PortSettings& b) {
    return a.BaudRate == b.BaudRate && a.CustomBaudRate == b.CustomBaudRate &&
           a.DataBits == b.DataBits && a.StopBits == b.StopBits && a.Parity == b.Parity &&
           a.FlowControl == b.FlowControl && a.DiscardNull == b.DiscardNull &&
           a.EventChar == b.EventChar && a.Buffer == b.Buffer;
}

}  // namespace

// ---------------------------------------------------------------- TComPort

// The connection's private state, and the behaviour that needs TComPort's
// private parts, so the public header names none of it.
class TComPort::State {
public:
    State(TComPort& port, IMainThreadPoster& poster)
        : m_port(port), m_poster(poster), m_sendPoster(poster) {}

    IMainThreadPoster& Poster() { return m_poster; }
    IMainThreadPoster& SendPoster() { return m_sendPoster; }
    const std::shared_ptr<PortSession>& CurrentSession() const { return m_session; }
    void SetSession(std::shared_ptr<PortSession> s) { m_session = std::move(s); }
    int& UpdateCount() { return m_updateCount; }
    bool Closing() const { return m_closing; }
    void SetClosing(bool closing) { m_closing = closing; }
    bool ReceivePaused() const { return m_receivePaused; }
    void SetReceivePaused(bool paused) { m_receivePaused = paused; }
    std::vector<IComLink*>& Links() { return m_links; }
    const std::shared_ptr<LineTapSlot>& Tap() const { return m_tap; }

    bool LinksFollowModemLines() const {
        return std::any_of(m_links.begin(), m_links.end(),
                           [](const IComLink* l) { return l->FollowsModemLines(); });
    }

    template <typename F>
    void TellLinks(F&& call) {
        // A link may unregister itself from inside the call.
        const std::vector<IComLink*> current = m_links;
        for (IComLink* link : current) {
            if (std::find(m_links.begin(), m_links.end(), link) != m_links.end()) {
                call(*link);
            }
        }
    }

    void Apply(Group group) {
        SerialDevice& device = *m_session->device;
        const PortSettings& settings = m_port.m_settings;
        switch (group) {
            case Group::Buffer: {
                device.SetQueueSizes(settings.Buffer);
                const std::size_t input =
                    static_cast<std::size_t>(std::max(settings.Buffer.InputSize, 0));
                std::lock_guard lock(m_session->mutex);
                m_session->rx80Mark = (input * 4 + 4) / 5;
                break;
            }
            case Group::Line:
                device.SetLine(settings);
                break;
            case Group::Timeouts:
                device.SetTimeouts(settings.Timeouts);
                break;
        }
    }

    void ApplyAll() {
        Apply(Group::Buffer);
        Apply(Group::Line);
        Apply(Group::Timeouts);
    }

    // A setter's tail: the group goes to the open line unless an update batches it.
    void Changed(Group group) {
        if (m_port.Connected() && m_updateCount == 0) {
            Apply(group);
        }
    }

    // A setter: the same value does nothing; a new one is kept even when the
    // line refuses it.
    template <typename T>
    void Set(T& field, const T& value, Group group) {
        if (field != value) {
            field = value;
            Changed(group);
        }
    }

    void ReportModemLines(const ModemLines& lines, bool cts, bool dsr, bool rlsd) {
        TComPort& port = m_port;
        if (cts) {
            TellLinks([&](IComLink& l) { l.CTSChange(lines.cts); });
            if (port.OnCTSChange) {
                port.OnCTSChange(port, lines.cts);
            }
        }
        if (dsr) {
            TellLinks([&](IComLink& l) { l.DSRChange(lines.dsr); });
            if (port.OnDSRChange) {
                port.OnDSRChange(port, lines.dsr);
            }
        }
        if (rlsd) {
            TellLinks([&](IComLink& l) { l.RLSDChange(lines.rlsd); });
            if (port.OnRLSDChange) {
                port.OnRLSDChange(port, lines.rlsd);
            }
        }
    }

    void ReportError(std::exception_ptr error) {
        TComPort& port = m_port;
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

    // Handles what the session's watcher has found.
    void RunPendingOf(const std::shared_ptr<PortSession>& s) {
        PortSession::RunHandOver(s, [&](TComEvents events, bool gone) { handle(s, events, gone); });
    }

    // Close steps 4 and 5, and the end of a failed open. The watcher never
    // waits for the main thread, so joining it cannot deadlock; what it found
    // before the stop signal is still carried out when `runHandOvers`.
    void Release(const std::shared_ptr<PortSession>& s, bool runHandOvers) {
        if (s->sender) {
            s->sender->Shutdown();
            s->sender.reset();
        }
        if (s->watcher.joinable()) {
            s->StopWatcher();
            {
                // A device that went away just as the user closed: the user's
                // close is what happened, and it is not reported as a loss.
                std::lock_guard lock(s->mutex);
                s->goneFound = false;
            }
            if (runHandOvers) {
                RunPendingOf(s);
            }
            {
                std::lock_guard lock(s->mutex);
                s->received.Clear();
            }
            s->device->DiscardQueues();
        }
        s->owner = nullptr;
        s->device.reset();
        if (m_session == s) {
            m_session.reset();
        }
    }

private:
    // Carries out one handed-over event set on the main thread, in the fixed
    // order of event kinds. `s` is the session the events came from; a
    // handler may close it (or reopen the port) before the set is done.
    void handle(const std::shared_ptr<PortSession>& s, TComEvents ev, bool gone) {
        if (m_receivePaused) {
            // The bytes stay queued until the window resumes.
            ev.erase(evRxChar);
            ev.erase(evRx80Full);
        }
        if (runEventSteps(*s, ev)) {
            gone = true;
        }
        if (s->closed()) {
            return;
        }
        if (gone) {
            closeAfterLoss(s);
        } else {
            reportUnreadAgain(*s);
        }
    }

    // The steps of one event set; true when one of them found the device gone.
    bool runEventSteps(PortSession& s, TComEvents ev) {
        TComPort& port = m_port;
        bool goneError = false;
        // Runs one step, unless a handler closed the port or the device went away.
        auto step = [&](bool wanted, auto&& body) {
            if (!wanted || s.closed() || goneError) {
                return;
            }
            try {
                body(*s.device);
            } catch (...) {
                if (!s.closed() && s.device->Gone()) {
                    // Told once, in plain words, after the close that follows.
                    goneError = true;
                } else {
                    ReportError(std::current_exception());
                }
            }
        };
        auto callSlot = [&](bool wanted, const Notify& slot) {
            step(wanted, [&](SerialDevice&) {
                if (slot) {
                    slot(port);
                }
            });
        };
        step(ev.contains(evError), [&](SerialDevice& d) {
            const unsigned flags = d.TakeLineErrors();
            if (flags != 0 && port.OnError) {
                port.OnError(port, flags);
            }
        });
        step(ev.contains(evRxChar), [&](SerialDevice&) { reportReceived(s); });
        callSlot(ev.contains(evTxEmpty), port.OnTxEmpty);
        callSlot(ev.contains(evBreak), port.OnBreak);
        callSlot(ev.contains(evRing), port.OnRing);
        step(ev.contains(evCTS) || ev.contains(evDSR), [&](SerialDevice& d) {
            ReportModemLines(d.GetModemLines(), ev.contains(evCTS), ev.contains(evDSR), false);
        });
        callSlot(ev.contains(evRxFlag), port.OnRxFlag);
        step(ev.contains(evRLSD),
             [&](SerialDevice& d) { ReportModemLines(d.GetModemLines(), false, false, true); });
        callSlot(ev.contains(evRx80Full), port.OnRx80Full);
        return goneError;
    }

    void reportReceived(PortSession& s) {
        const int count = s.QueuedCount();
        if (count > 0) {
            TellLinks([](IComLink& l) { l.RxActivity(); });
            if (m_port.OnRxChar) {
                m_port.OnRxChar(m_port, count);
            }
        }
    }

    // Bytes a handler left unread are reported again, as a byte that came
    // after the count was taken would be.
    void reportUnreadAgain(PortSession& s) {
        std::lock_guard lock(s.mutex);
        if (!m_receivePaused && !s.received.Empty() && s.mask.contains(evRxChar)) {
            s.pending.insert(evRxChar);
        }
    }

    // The device is gone: close with the normal sequence, so the user sees
    // the link go down and can open again later, then report once.
    void closeAfterLoss(const std::shared_ptr<PortSession>& s) {
        deliverTheRestBeforeClose(s);
        // A handler may have closed this session meanwhile (and opened another port inside a
        // dialog), or this runs inside the user's own close: neither is this device's loss.
        if (s->closed() || m_closing) {
            return;
        }
        const std::string departed = m_port.m_settings.Port;
        try {
            m_port.Close();
        } catch (...) {
            ReportError(std::current_exception());
        }
        if (s->closed()) {
            ReportError(std::make_exception_ptr(EDeviceGone(departed)));
        }
    }

    // The close after a hang-up would discard what is still queued, so it is
    // handed over first, to its end: paused or not (the window keeps what it
    // cannot show yet), and however little one call of the handler takes.
    void deliverTheRestBeforeClose(const std::shared_ptr<PortSession>& s) {
        if (!s->watcherReads || !s->mask.contains(evRxChar)) {
            return;
        }
        while (!s->closed() && m_port.OnRxChar) {
            const int count = s->QueuedCount();
            if (count <= 0) {
                return;
            }
            TellLinks([](IComLink& l) { l.RxActivity(); });
            try {
                m_port.OnRxChar(m_port, count);
            } catch (...) {
                ReportError(std::current_exception());
                return;
            }
            if (!s->closed() && s->QueuedCount() >= count) {
                return;  // the handler takes nothing more
            }
        }
    }

    TComPort& m_port;
    IMainThreadPoster& m_poster;
    PortBoundPoster m_sendPoster;
    std::shared_ptr<PortSession> m_session;  // set while connected
    int m_updateCount = 0;
    bool m_closing = false;
    bool m_receivePaused = false;
    std::vector<IComLink*> m_links;
    // Shared with the devices of the sessions, which may outlive a call into the state.
    std::shared_ptr<LineTapSlot> m_tap = std::make_shared<LineTapSlot>();
};

TComPort::TComPort(IMainThreadPoster& poster) : m_state(std::make_unique<State>(*this, poster)) {}

TComPort::~TComPort() {
    try {
        Close();
    } catch (...) {
        // Errors of this close are swallowed.
    }
    // A close the driver refused still must not leave a thread or device
    // behind; no handler runs any more against a connection being destroyed.
    if (auto s = m_state->CurrentSession()) {
        m_state->Release(s, false);
    }
}

bool TComPort::Connected() const {
    return m_state->CurrentSession() != nullptr;
}

void TComPort::Open() {
    if (Connected()) {
        return;
    }
    if (OnBeforeOpen) {
        OnBeforeOpen(*this);
    }
    std::unique_ptr<SerialDevice> device;
    try {
        device = OpenPortDevice(m_settings.Port);
    } catch (EComPort& error) {
        error.SetPort(m_settings.Port);  // so that the window can say what to do about it
        throw;
    }
    startSession(std::move(device), nullptr);
}

void TComPort::OpenOn(std::unique_ptr<SerialDevice> device, const PortSettings* lineSet) {
    if (Connected()) {
        return;
    }
    if (OnBeforeOpen) {
        OnBeforeOpen(*this);
    }
    startSession(std::move(device), lineSet);
}

void TComPort::startSession(std::unique_ptr<SerialDevice> device, const PortSettings* lineSet) {
    auto s = std::make_shared<PortSession>();
    s->device = TapLine(std::move(device), m_state->Tap());
    s->owner = this;
    s->poster = &m_state->Poster();
    s->mask = watchedEvents(m_settings.Events, *this, m_state->LinksFollowModemLines());
    s->watcherReads = s->mask.contains(evRxChar) || s->mask.contains(evRx80Full);
    s->paused = m_state->ReceivePaused();
    m_state->SetSession(s);
    // The line settings a caller set beside the window (a server may take seconds to answer
    // them) do not go again; a change made meanwhile goes once the port is open.
    bool lineChangedMeanwhile = false;
    if (m_state->UpdateCount() == 0) {
        try {
            if (lineSet == nullptr) {
                m_state->ApplyAll();
            } else {
                lineChangedMeanwhile = !sameLineSettings(*lineSet, m_settings);
                m_state->Apply(Group::Buffer);
                m_state->Apply(Group::Timeouts);
            }
        } catch (...) {
            m_state->Release(s, false);
            throw;
        }
    }
    s->sender = std::make_unique<SendQueue>(
        *s->device, m_state->SendPoster(), [this](const SendProgress& progress) {
            m_state->TellLinks([](IComLink& l) { l.TxActivity(); });
            if (OnSendProgress) {
                OnSendProgress(*this, progress);
            }
        });
    if (!s->mask.empty()) {
        PortSession::StartWatcher(s);
    }
    m_state->TellLinks([](IComLink& l) { l.LinkUp(); });
    if (OnAfterOpen) {
        OnAfterOpen(*this);
    }
    if (s->closed()) {
        return;  // OnAfterOpen closed the port again
    }
    std::exception_ptr changeFailure;
    if (lineChangedMeanwhile) {
        try {
            m_state->Changed(Group::Line);
        } catch (...) {
            changeFailure = std::current_exception();
        }
    }
    if (!s->closed()) {
        m_state->ReportModemLines(s->device->GetModemLines(), true, true, true);
    }
    if (changeFailure) {
        std::rethrow_exception(changeFailure);
    }
}

void TComPort::Close() {
    if (!Connected() || m_state->Closing()) {
        return;
    }
    struct ClosingFlag {
        State& state;
        explicit ClosingFlag(State& s) : state(s) { state.SetClosing(true); }
        ~ClosingFlag() { state.SetClosing(false); }
    } closing{*m_state};

    auto s = m_state->CurrentSession();
    m_state->ReportModemLines(ModemLines{}, true, true, true);
    if (OnBeforeClose) {
        OnBeforeClose(*this);
    }
    // What a send has not put on the line yet is dropped, and its done call says how much went.
    s->sender->Shutdown();
    try {
        s->device->AbortPending();
    } catch (const EComPort&) {
        // A device that is gone fails everything; it must still close.
        if (!s->device->Gone()) {
            throw;
        }
    }
    m_state->Release(s, true);
    m_state->TellLinks([](IComLink& l) { l.LinkDown(); });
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
    const int written = m_state->CurrentSession()->device->Write(bytes);
    m_state->TellLinks([](IComLink& l) { l.TxActivity(); });
    return written;
}

bool TComPort::OutputLineOn(OutputLine line) const {
    return Connected() && m_state->CurrentSession()->device->OutputLineOn(line);
}

void TComPort::SetOutputLine(OutputLine line, bool on) {
    if (!Connected()) {
        throw EComPort(2, EBADF);
    }
    m_state->CurrentSession()->device->SetOutputLine(line, on);
}

bool TComPort::FlowControlDrives(const TComFlowControl& flow, OutputLine line) {
    return line == OutputLine::DTR
               ? flow.ControlDTR == dtrHandshake
               : flow.ControlRTS == rtsHandshake || flow.ControlRTS == rtsToggle;
}

void TComPort::Send(std::vector<std::string> pieces, SendDone done) {
    if (!Connected()) {
        throw EComPort(2, EBADF);
    }
    m_state->CurrentSession()->sender->Enqueue(std::move(pieces), m_settings.Timeouts,
                                               EffectiveBaudRate(m_settings), std::move(done));
}

void TComPort::Send(std::string bytes, std::vector<std::size_t> pieceStarts, SendDone done) {
    if (!Connected()) {
        throw EComPort(2, EBADF);
    }
    m_state->CurrentSession()->sender->Enqueue(std::move(bytes), std::move(pieceStarts),
                                               m_settings.Timeouts, EffectiveBaudRate(m_settings),
                                               std::move(done));
}

void TComPort::Send(std::unique_ptr<SendSource> source, SendDone done) {
    if (!Connected()) {
        throw EComPort(2, EBADF);
    }
    m_state->CurrentSession()->sender->Enqueue(std::move(source), m_settings.Timeouts,
                                               EffectiveBaudRate(m_settings), std::move(done));
}

void TComPort::StopSending() {
    if (Connected()) {
        m_state->CurrentSession()->sender->Stop();
    }
}

SendProgress TComPort::Sending() const {
    if (!Connected()) {
        return {};
    }
    return m_state->CurrentSession()->sender->Progress();
}

std::string TComPort::Read(int n) {
    if (n <= 0) {
        return {};
    }
    if (!Connected()) {
        throw EComPort(3, EBADF);
    }
    PortSession& s = *m_state->CurrentSession();
    std::string bytes;
    bool empty = false;
    if (s.watcherReads) {
        bool wake = false;
        {
            std::lock_guard lock(s.mutex);
            s.received.TakeInto(bytes, static_cast<std::size_t>(n));
            empty = s.received.Empty();
            if (s.full && s.received.Size() < kReceiveQueueLimit) {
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
        m_state->TellLinks([](IComLink& l) { l.RxQueueEmpty(); });
    }
    return bytes;
}

std::chrono::system_clock::time_point TComPort::ArrivalTime() const {
    const auto now = std::chrono::system_clock::now();
    if (!Connected()) {
        return now;
    }
    PortSession& s = *m_state->CurrentSession();
    std::lock_guard lock(s.mutex);
    if (s.received.Empty()) {
        return now;
    }
    return std::min(s.received.OldestArrival(), now);
}

void TComPort::SetReceivePaused(bool paused) {
    m_state->SetReceivePaused(paused);
    auto s = m_state->CurrentSession();
    if (!s || !s->watcherReads) {
        return;
    }
    bool post = false;
    {
        std::lock_guard lock(s->mutex);
        s->paused = paused;
        if (!paused && !s->received.Empty() && s->mask.contains(evRxChar)) {
            s->pending.insert(evRxChar);
            post = s->NeedsPost();
        }
    }
    // Pausing: the watcher stops waiting for bytes; resuming: it waits again.
    s->device->Wake();
    if (post) {
        PortSession::PostHandOver(s);
    }
}

bool TComPort::ReceivePaused() const {
    return m_state->ReceivePaused();
}

void TComPort::BeginUpdate() {
    ++m_state->UpdateCount();
}

void TComPort::EndUpdate() {
    if (m_state->UpdateCount() <= 0) {
        return;
    }
    if (--m_state->UpdateCount() == 0 && Connected()) {
        m_state->ApplyAll();
    }
}

void TComPort::RunPendingHandOver() {
    if (auto s = m_state->CurrentSession()) {
        m_state->RunPendingOf(s);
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
        if (OpenAfterPortChange) {
            OpenAfterPortChange(*this);
        } else {
            Open();
        }
    }
}

void TComPort::SetBaudRate(TBaudRate value) {
    m_state->Set(m_settings.BaudRate, value, Group::Line);
}

void TComPort::SetCustomBaudRate(int value) {
    m_state->Set(m_settings.CustomBaudRate, value, Group::Line);
}

void TComPort::SetDataBits(TDataBits value) {
    m_state->Set(m_settings.DataBits, value, Group::Line);
}

void TComPort::SetStopBits(TStopBits value) {
    m_state->Set(m_settings.StopBits, value, Group::Line);
}

void TComPort::SetParity(const TComParity& value) {
    m_state->Set(m_settings.Parity, value, Group::Line);
}

void TComPort::SetParityBits(TParityBits value) {
    m_state->Set(m_settings.Parity.Bits, value, Group::Line);
}

void TComPort::SetFlowControlFields(const TComFlowControl& value) {
    m_state->Set(m_settings.FlowControl, value, Group::Line);
}

void TComPort::SetFlowControl(TFlowControl value) {
    vexto::SetFlowControl(m_settings.FlowControl, value);
    m_state->Changed(Group::Line);
}

void TComPort::SetDiscardNull(bool value) {
    m_state->Set(m_settings.DiscardNull, value, Group::Line);
}

void TComPort::SetEventChar(char value) {
    m_state->Set(m_settings.EventChar, value, Group::Line);
}

void TComPort::SetBuffer(const TComBuffer& value) {
    m_state->Set(m_settings.Buffer, value, Group::Buffer);
}

void TComPort::SetTimeouts(const TComTimeouts& value) {
    m_state->Set(m_settings.Timeouts, value, Group::Timeouts);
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

void TComPort::SetLineTap(ILineTap* tap) {
    m_state->Tap()->Set(tap);
}

void TComPort::RegisterLink(IComLink* link) {
    auto& links = m_state->Links();
    if (link != nullptr && std::find(links.begin(), links.end(), link) == links.end()) {
        links.push_back(link);
    }
}

void TComPort::UnRegisterLink(IComLink* link) {
    auto& links = m_state->Links();
    links.erase(std::remove(links.begin(), links.end(), link), links.end());
}

}  // namespace vexto
