#include "serial/com_port_error.h"
#include "serial/net_socket.h"
#include "serial/network_device.h"
#include "serial/network_port.h"
#include "serial/platform_names.h"
#include "serial/serial_device.h"

namespace vexto {

std::unique_ptr<SerialDevice> OpenPortDevice(const std::string& port, NetWaker* cancel,
                                             const PortSettings* lineSettings) {
    if (const auto network = ParseNetworkPortName(port)) {
        return OpenNetworkDevice(*network, port, cancel, lineSettings);
    }
    if (LooksLikeNetworkPortName(port)) {
        // Never a local device of that name: the user meant a server.
        EComPort error(1, NetErrorInvalid());
        error.SetPort(port);
        error.SetAdvice(port +
                        ": not a network port's name; write rfc2217://HOST:PORT or "
                        "tcp://HOST:PORT (an IPv6 address in brackets).");
        throw error;
    }
    auto device = OpenSerialDevice(DevicePathForPort(port));
    if (lineSettings != nullptr) {
        device->SetLine(*lineSettings);
    }
    return device;
}

}  // namespace vexto
