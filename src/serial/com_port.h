#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "serial/com_port_error.h"
#include "serial/line_tap.h"
#include "serial/main_thread_poster.h"
#include "serial/port_settings.h"
#include "serial/send_queue.h"
#include "serial/serial_device.h"

namespace vexto {

/// A component that follows the connection (the lamp). Every call comes on the main thread.
class IComLink {
public:
    virtual ~IComLink() = default;
    virtual void LinkUp() {}
    virtual void LinkDown() {}
    virtual void CTSChange(bool /*on*/) {}
    virtual void DSRChange(bool /*on*/) {}
    virtual void RLSDChange(bool /*on*/) {}
    virtual void TxActivity() {}    // bytes written
    virtual void RxActivity() {}    // bytes waiting to be read
    virtual void RxQueueEmpty() {}  // a read left the receive queue empty
    /// Whether CTSChange, DSRChange and RLSDChange should follow the lines
    /// while the port is open (asked at open). Watching the lines costs the
    /// adapter work, so a subscriber that ignores them says no.
    virtual bool FollowsModemLines() const { return false; }
};

class SerialDevice;  // the platform's device layer (serial_device.h)

/// The one port connection: opens and closes the port named in its settings,
/// writes and reads bytes, and hands what its watcher thread finds on the
/// line to the main thread. The watcher never waits for the main thread: it
/// posts one hand-over at a time and reads on while the last is handled.
class TComPort {
public:
    using Notify = std::function<void(TComPort& sender)>;
    using NotifyCount = std::function<void(TComPort& sender, int Count)>;
    using NotifyError = std::function<void(TComPort& sender, const std::exception& error)>;

    /// The most received bytes the connection holds for reading; at this
    /// bound it stops taking bytes from the line, so one OnRxChar's Count
    /// never exceeds it. A handler that reads less than Count is called
    /// again for the rest.
    static constexpr std::size_t kReceiveQueueLimit = std::size_t{64} << 20;

    /// `poster` must outlive the connection.
    explicit TComPort(IMainThreadPoster& poster);
    /// Closes the port when open; errors of that close are swallowed.
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // --- operations (main thread) ---
    void Open();
    /// Opens the port as Open does, on `device`, which the caller opened for the current Port
    /// (with OpenPortDevice, on a thread of its own for a port at a server whose connect takes
    /// time). Does nothing, dropping `device`, when already open. `lineSet`, when given, are
    /// the settings whose line settings the caller has set on `device` already: the open does
    /// not set them again. When the line settings have changed since, the change goes to the
    /// line once the port is open, as a setter's would: a failure there is raised with the
    /// port left open.
    void OpenOn(std::unique_ptr<SerialDevice> device, const PortSettings* lineSet = nullptr);
    void Close();
    bool Connected() const;
    /// Sends all bytes; returns the count written (0 for an empty string).
    /// Blocks until they have left the line and bypasses the send queue.
    int Write(std::string_view bytes);
    /// Whether DTR or RTS is driven on now; off while closed.
    bool OutputLineOn(OutputLine line) const;
    /// Drives DTR or RTS now without touching the settings: the line settings' next
    /// application (an update, a reopen) drives it from the flow control again. Throws
    /// EComPort(2) while closed.
    void SetOutputLine(OutputLine line, bool on);
    /// Whether the flow control moves `line` itself, so that setting it by hand means nothing.
    static bool FlowControlDrives(const TComFlowControl& flow, OutputLine line);
    /// Hands the pieces to the connection's writer and returns at once; they
    /// go on the line after everything sent before, each piece with the write
    /// rules and time limit of one Write of it. `done` is called on the main
    /// thread when the send ends (also when it was stopped, failed, or the
    /// port closed first); not at all once the connection is destroyed.
    /// Serial error 2 when the port is closed.
    void Send(std::vector<std::string> pieces, SendDone done = {});
    /// As above, with the pieces back to back in `bytes` and `pieceStarts`
    /// their offsets (ascending, each piece not empty).
    void Send(std::string bytes, std::vector<std::size_t> pieceStarts, SendDone done = {});
    /// As above, with the pieces taken from `source` on the writer's thread as it goes.
    void Send(std::unique_ptr<SendSource> source, SendDone done = {});
    /// Drops every byte handed to Send that is not on the line yet.
    void StopSending();
    /// How far the sends since the send queue was last empty have got.
    SendProgress Sending() const;
    /// Takes up to n bytes from the receive queue without waiting for more.
    std::string Read(int n);

    /// When the oldest byte now waiting to be read was taken from the line;
    /// the time of the call when nothing waits.
    std::chrono::system_clock::time_point ArrivalTime() const;

    /// While paused no bytes are taken from the line and OnRxChar is not
    /// called, so flow control (or a pty writer) holds the device back.
    /// Other events still arrive. Resuming brings a hand-over of what waits.
    /// Kept across Close and Open.
    void SetReceivePaused(bool paused);
    bool ReceivePaused() const;

    void BeginUpdate();
    void EndUpdate();

    /// Handles what the watcher has found and not yet handed over. The main thread's
    /// event loop calls this through the work given to IMainThreadPoster; it
    /// is public so that a pump can drive it too. Does nothing when none is pending.
    void RunPendingHandOver();

    // --- settings (main thread); same value does nothing ---
    const PortSettings& Settings() const { return m_settings; }
    void SetPort(const std::string& port);
    void SetBaudRate(TBaudRate value);
    void SetCustomBaudRate(int value);
    void SetDataBits(TDataBits value);
    void SetStopBits(TStopBits value);
    void SetParity(const TComParity& value);
    void SetParityBits(TParityBits value);
    void SetFlowControlFields(const TComFlowControl& value);
    /// The flow-control summary; always counts as a change (no same-value test).
    void SetFlowControl(TFlowControl value);
    void SetDiscardNull(bool value);
    void SetEventChar(char value);
    void SetBuffer(const TComBuffer& value);
    void SetTimeouts(const TComTimeouts& value);
    void SetEvents(TComEvents value);
    /// Refused with serial error 14 while connected.
    void SetSyncMethod(TSyncMethod value);

    /// Tells `tap` of every byte read from or written to the line from now on, on the thread
    /// that moved it; nullptr stops that. Once this returns, the previous tap is called no
    /// more. The tap must stay valid while it is set.
    void SetLineTap(ILineTap* tap);

    // --- subscribers ---
    void RegisterLink(IComLink* link);
    void UnRegisterLink(IComLink* link);

    // --- notification slots, called on the main thread ---
    Notify OnBeforeOpen, OnAfterOpen, OnBeforeClose, OnAfterClose;
    NotifyCount OnRxChar;
    /// Errors raised while a handed-over event set is handled (counting bytes,
    /// reading line errors or modem states, or thrown by OnRxChar), each once;
    /// and EDeviceGone once, after the close a vanished device brings.
    NotifyError OnHandOverError;
    /// After bytes of a Send have left the line; at most one call queued at a time.
    std::function<void(TComPort&, const SendProgress&)> OnSendProgress;
    /// Opens the new port after a change of Port has closed the old one; Open when empty. A
    /// window sets it to open a port at a server without waiting for the connect.
    Notify OpenAfterPortChange;
    // Slots this program leaves empty; called at their points all the same.
    NotifyCount OnRxBuf;
    Notify OnTxEmpty, OnBreak, OnRing, OnRxFlag, OnRx80Full;
    std::function<void(TComPort&, bool)> OnCTSChange, OnDSRChange, OnRLSDChange;
    std::function<void(TComPort&, unsigned errorFlags)> OnError;

private:
    // Open's steps after the device is open; `lineSet` as OpenOn has it.
    void startSession(std::unique_ptr<SerialDevice> device, const PortSettings* lineSet);

    PortSettings m_settings;
    // The rest is the implementation's: device, watcher, hand-over slot,
    // update counter, subscribers.
    class State;
    std::unique_ptr<State> m_state;
};

}  // namespace vexto
