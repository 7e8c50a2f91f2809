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

/// Opens a port at a server: connects, and for RFC 2217 negotiates the com port option and,
/// when `lineSettings` is given, sets the line as SetLine does, all within kNetworkOpenLimit.
/// A failure is serial error 1 with the system's error number, `name` as its port and a line
/// that says what to do; one of the line settings is serial error 7, as SetLine raises it, with
/// the port and such a line too. Signalling `cancel` (from any thread) ends the open at once
/// with error 1, unless the name's look-up is still running. A raw TCP port has no line
/// settings to set.
std::unique_ptr<SerialDevice> OpenNetworkDevice(const NetworkPortName& name,
                                                const std::string& portText,
                                                NetWaker* cancel = nullptr,
                                                const PortSettings* lineSettings = nullptr);

/// The error an open that found no answer within kNetworkOpenLimit raises.
EComPort NetworkOpenTimedOut(const NetworkPortName& name, const std::string& portText,
                             int systemError);

}  // namespace vexto
