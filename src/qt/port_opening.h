#pragma once

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "serial/device_opening.h"
#include "serial/main_thread_poster.h"
#include "serial/send_queue.h"

namespace vexto {

class TComPort;
class TComRadioGroup;

/// How a send of `size` bytes ends that waited for an open which failed (`failure`: Failed,
/// with its text) or was given up (none: Stopped); none of its bytes went.
SendResult SendResultOfDroppedOpen(std::exception_ptr failure, std::uint64_t size);

/// Opens the window's port without holding the window up. A local port opens at once, as
/// TComPort::Open does; a port at a server connects and negotiates on a thread of its own and
/// the port opens on the main thread when that is done, at most kNetworkOpenLimit later.
/// Sends that need the port wait for that open and go once it is done, in the order given.
/// Starting again, Cancel, a change of the Port and the end of this object end a connect still
/// running, and nothing comes of it afterwards: its waiting sends are dropped unsent.
class PortOpening : public QObject {
    Q_OBJECT

public:
    /// Called on the main thread when an open at a server ends: with its failure, or none when
    /// the port is open. A change of the line settings made while connecting that the line
    /// refuses comes as a failure with the port open, as a setter's would.
    using Finished = std::function<void(std::exception_ptr failure)>;
    /// A send waiting for the open; it must not throw.
    using Send = std::function<void()>;
    /// Told of a waiting send that will not go: with the open's failure, or none when the open
    /// was given up.
    using Dropped = std::function<void(std::exception_ptr failure)>;

    /// `poster` must outlive this.
    PortOpening(TComPort& port, IMainThreadPoster& poster, QObject* parent);
    ~PortOpening() override;

    /// Opens the connection's port; cancels an open still running first. A local port opens
    /// here and its failure is raised here, without `finished`. For a port at a server this
    /// returns at once and `finished` tells the outcome, unless the open is cancelled first.
    void Start(Finished finished);
    /// Ends the connect still running, if any.
    void Cancel();
    /// Ends the connect when the connection's Port no longer names the port it is for.
    void CancelIfPortChanged();
    /// Ends the connect when a click on one of `group`'s items changes the Port.
    void CancelOnPortChoice(TComRadioGroup& group);
    /// Whether a connect to a server is running.
    bool Busy() const { return m_opening != nullptr; }
    /// While Busy: runs `send` once this open has opened the port, after the sends handed
    /// over before it and after `finished`. When the open fails or ends otherwise, `dropped`
    /// is told instead, from the event loop, so that it may start sends or opens itself.
    void SendWhenOpen(Send send, Dropped dropped);

private:
    struct WaitingSend {
        Send send;
        Dropped dropped;
    };

    void finish(std::unique_ptr<SerialDevice> device, std::exception_ptr failure);
    void giveUp();
    // Ends the open and hands back the sends that waited for it.
    std::vector<WaitingSend> end();
    void drop(std::vector<WaitingSend> sends, std::exception_ptr failure);

    TComPort& m_port;
    IMainThreadPoster& m_poster;
    std::unique_ptr<DeviceOpening> m_opening;
    Finished m_finished;
    std::vector<WaitingSend> m_waiting;  // in the order given
    // A name's look-up cannot be cut short: the window gives up on it by itself.
    QTimer m_limit;
};

}  // namespace vexto
