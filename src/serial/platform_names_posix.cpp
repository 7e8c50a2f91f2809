// Port naming on POSIX systems: ports are named by their kernel tty names
// ("ttyS1", "ttyUSB0"), found under /dev.
#include "serial/port_settings.h"

namespace vexto {

// The second on-board UART, as the second port is on the machines the tool
// was first written for.
std::string StartPortName() { return "ttyS1"; }

}  // namespace vexto
