// Port naming on Windows: ports are named "COM1", "COM12", opened through the device namespace.
#include "serial/platform_names.h"

namespace vexto {

// The second on-board port of the machines the tool was first written for.
std::string StartPortName() {
    return "COM2";
}

// "\\.\COM12" is the only form that opens ports past COM9; a name already in that form (or any
// path) is taken as it stands.
std::string DevicePathForPort(const std::string& port) {
    if (port.find('\\') != std::string::npos || port.find('/') != std::string::npos) {
        return port;
    }
    return "\\\\.\\" + port;
}

}  // namespace vexto
