#pragma once

#include <chrono>
#include <memory>

#include "serial/network_port.h"
#include "serial/serial_device.h"

namespace vexto {

/// The longest a connection to a server, with its negotiation, may take.
inline constexpr std::chrono::seconds kNetworkOpenLimit{5};

/// Opens a port at a server: connects, and for RFC 2217 negotiates the com port option. A
/// failure is serial error 1 with the system's error number, `name` as its port and a line
/// that says what to do.
std::unique_ptr<SerialDevice> OpenNetworkDevice(const NetworkPortName& name,
                                                const std::string& portText);

}  // namespace vexto
