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
#include "serial/main_thread_poster.h"
#include "serial/port_settings.h"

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
/// writes and reads bytes, and hands line events from its watcher thread to
/// the main thread, waiting until they have been handled.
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
    void Close();
    bool Connected() const;
    /// Sends all bytes; returns the count written (0 for an empty string).
    int Write(std::string_view bytes);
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

    /// Runs a hand-over the watcher is waiting on, if any. The main thread's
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
    // Slots this program leaves empty; called at their points all the same.
    NotifyCount OnRxBuf;
    Notify OnTxEmpty, OnBreak, OnRing, OnRxFlag, OnRx80Full;
    std::function<void(TComPort&, bool)> OnCTSChange, OnDSRChange, OnRLSDChange;
    std::function<void(TComPort&, unsigned errorFlags)> OnError;

private:
    PortSettings m_settings;
    // The rest is the implementation's: device, watcher, hand-over slot,
    // update counter, subscribers.
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vexto
