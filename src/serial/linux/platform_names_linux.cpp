// Port naming on POSIX systems: ports are named by their kernel tty names
// ("ttyS1", "ttyUSB0"), found under /dev.
#include "serial/platform_names.h"

namespace vexto {

// The second on-board UART, as the second port is on the machines the tool
// was first written for.
std::string StartPortName() {
    return "ttyS1";
}

// A name that is already a path ("/dev/pts/3", a /dev/serial/by-id link) is
// taken as it stands, so a settings file can name any terminal device.
std::string DevicePathForPort(const std::string& port) {
    if (!port.empty() && port.front() == '/') {
        return port;
    }
    return "/dev/" + port;
}

}  // namespace vexto
