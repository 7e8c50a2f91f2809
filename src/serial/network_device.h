#pragma once

#include <chrono>
#include <memory>

#include "serial/com_port_error.h"
#include "serial/network_port.h"
#include "serial/serial_device.h"

namespace vexto {

/// The longest a connection to a server, with its negotiation, may take.
inline constexpr std::chrono::seconds kNetworkOpenLimit{5};

class NetWaker;

/// Opens a port at a server: connects, and for RFC 2217 negotiates the com port option. A
/// failure is serial error 1 with the system's error number, `name` as its port and a line
/// that says what to do. Signalling `cancel` (from any thread) ends the open at once with
/// such an error, unless the name's look-up is still running.
std::unique_ptr<SerialDevice> OpenNetworkDevice(const NetworkPortName& name,
                                                const std::string& portText,
                                                NetWaker* cancel = nullptr);

/// The error an open that found no answer within kNetworkOpenLimit raises.
EComPort NetworkOpenTimedOut(const NetworkPortName& name, const std::string& portText,
                             int systemError);

}  // namespace vexto
