#include "qt/port_opening.h"

#include <QButtonGroup>
#include <iterator>
#include <utility>

#include "qt/com_selectors.h"
#include "serial/com_port.h"
#include "serial/net_socket.h"
#include "serial/network_device.h"
#include "serial/network_port.h"

namespace vexto {
namespace {

// The device's own limit ends a connect, its negotiation and the line settings in time; this
// one only ends a look-up of the server's name that takes longer.
constexpr auto kLookUpGrace = std::chrono::milliseconds(500);

}  // namespace

SendResult SendResultOfDroppedOpen(std::exception_ptr failure, std::uint64_t size) {
    SendResult result;
    result.size = size;
    result.end = SendResult::End::Stopped;
    if (failure) {
        result.end = SendResult::End::Failed;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            result.error = error.what();
        } catch (...) {
            result.error = "the port did not open";
        }
    }
    return result;
}

PortOpening::PortOpening(TComPort& port, IMainThreadPoster& poster, QObject* parent)
    : QObject(parent), m_port(port), m_poster(poster) {
    m_limit.setSingleShot(true);
    m_limit.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(kNetworkOpenLimit) +
                        kLookUpGrace);
    connect(&m_limit, &QTimer::timeout, this, &PortOpening::giveUp);
}

PortOpening::~PortOpening() {
    // Nobody is told of the sends: what they came from goes with this.
    m_waiting.clear();
    Cancel();
}

void PortOpening::Start(Finished finished) {
    Cancel();
    const std::string port = m_port.Settings().Port;
    if (!ParseNetworkPortName(port)) {
        m_port.Open();
        return;
    }
    m_finished = std::move(finished);
    // The opening sets the line settings as they are now; the open on this thread sets what
    // changed since.
    m_opening = std::make_unique<DeviceOpening>(
        m_port.Settings(), m_poster,
        [this](std::unique_ptr<SerialDevice> device, std::exception_ptr failure) {
            finish(std::move(device), failure);
        });
    m_limit.start();
}

void PortOpening::Cancel() {
    drop(end(), nullptr);
}

void PortOpening::CancelIfPortChanged() {
    if (m_opening && m_port.Settings().Port != m_opening->Port()) {
        Cancel();
    }
}

void PortOpening::CancelOnPortChoice(TComRadioGroup& group) {
    // After the group's own handler, so that the choice is applied when this looks.
    if (auto* buttons = group.findChild<QButtonGroup*>()) {
        connect(buttons, &QButtonGroup::idClicked, this, &PortOpening::CancelIfPortChanged);
    }
}

void PortOpening::SendWhenOpen(Send send, Dropped dropped) {
    std::vector<WaitingSend> sends;
    sends.push_back({std::move(send), std::move(dropped)});
    if (!m_opening) {
        drop(std::move(sends), nullptr);
        return;
    }
    m_waiting.push_back(std::move(sends.front()));
}

std::vector<PortOpening::WaitingSend> PortOpening::end() {
    m_limit.stop();
    m_opening.reset();
    m_finished = nullptr;
    return std::exchange(m_waiting, {});
}

void PortOpening::drop(std::vector<WaitingSend> sends, std::exception_ptr failure) {
    for (WaitingSend& waiting : sends) {
        if (waiting.dropped) {
            // Posted: whoever is told may send or open again, which must not happen inside
            // the end of this open (a Start that cancels first, say).
            QMetaObject::invokeMethod(
                this, [dropped = std::move(waiting.dropped), failure] { dropped(failure); },
                Qt::QueuedConnection);
        }
    }
}

void PortOpening::finish(std::unique_ptr<SerialDevice> device, std::exception_ptr failure) {
    const PortSettings lineSet = m_opening->Settings();
    Finished finished = std::move(m_finished);
    std::vector<WaitingSend> waiting = end();
    if (m_port.Settings().Port != lineSet.Port || m_port.Connected()) {
        drop(std::move(waiting), nullptr);
        return;  // the window moved on; the device closes unused
    }
    if (!failure) {
        try {
            m_port.OpenOn(std::move(device), &lineSet);
        } catch (...) {
            // With the port open this is a settings change made while connecting that the
            // line refused: told as such, and the sends go on the line as it is.
            failure = std::current_exception();
        }
    }
    if (finished) {
        finished(failure);
    }
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
        if (!m_port.Connected()) {
            // The open failed, or a handler of the open (or of a send) closed the port again:
            // the rest stays unsent.
            drop({std::make_move_iterator(it), std::make_move_iterator(waiting.end())}, failure);
            return;
        }
        it->send();
    }
}

void PortOpening::giveUp() {
    if (!m_opening) {
        return;
    }
    const std::string port = m_opening->Port();
    Finished finished = std::move(m_finished);
    std::vector<WaitingSend> waiting = end();
    std::exception_ptr failure;
    if (const auto name = ParseNetworkPortName(port)) {
        failure = std::make_exception_ptr(NetworkOpenTimedOut(*name, port, NetErrorTimedOut()));
    }
    if (finished && failure) {
        finished(failure);
    }
    drop(std::move(waiting), failure);
}

}  // namespace vexto
