#include "qt/port_opening.h"

#include <QButtonGroup>
#include <utility>

#include "qt/com_selectors.h"
#include "serial/com_port.h"
#include "serial/net_socket.h"
#include "serial/network_device.h"
#include "serial/network_port.h"

namespace vexto {
namespace {

// The device's own limit ends a connect and its negotiation in time; this one only ends a
// look-up of the server's name that takes longer.
constexpr auto kLookUpGrace = std::chrono::milliseconds(500);

}  // namespace

PortOpening::PortOpening(TComPort& port, IMainThreadPoster& poster, QObject* parent)
    : QObject(parent), m_port(port), m_poster(poster) {
    m_limit.setSingleShot(true);
    m_limit.setInterval(std::chrono::duration_cast<std::chrono::milliseconds>(kNetworkOpenLimit) +
                        kLookUpGrace);
    connect(&m_limit, &QTimer::timeout, this, &PortOpening::giveUp);
}

PortOpening::~PortOpening() {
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
    m_opening = std::make_unique<DeviceOpening>(
        port, m_poster, [this](std::unique_ptr<SerialDevice> device, std::exception_ptr failure) {
            finish(std::move(device), failure);
        });
    m_limit.start();
}

void PortOpening::Cancel() {
    m_limit.stop();
    m_opening.reset();
    m_finished = nullptr;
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

void PortOpening::finish(std::unique_ptr<SerialDevice> device, std::exception_ptr failure) {
    const std::string port = m_opening->Port();
    Finished finished = std::move(m_finished);
    Cancel();
    if (m_port.Settings().Port != port || m_port.Connected()) {
        return;  // the window moved on; the device closes unused
    }
    if (!failure) {
        try {
            m_port.OpenOn(std::move(device));
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (finished) {
        finished(failure);
    }
}

void PortOpening::giveUp() {
    if (!m_opening) {
        return;
    }
    const std::string port = m_opening->Port();
    Finished finished = std::move(m_finished);
    Cancel();
    const auto name = ParseNetworkPortName(port);
    if (finished && name) {
        finished(std::make_exception_ptr(NetworkOpenTimedOut(*name, port, NetErrorTimedOut())));
    }
}

}  // namespace vexto
