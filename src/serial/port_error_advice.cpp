#include "serial/port_error_advice.h"

#include <cerrno>
#include <system_error>

#include "serial/platform_names.h"

namespace vexto {

namespace {

constexpr const char* kChoosePort = "Choose the port of your adapter (Settings or the port list).";

// Another open with TIOCEXCL refuses with EBUSY, another flock with EWOULDBLOCK.
bool isInUse(int systemError) {
    return systemError == EBUSY || systemError == EWOULDBLOCK || systemError == EAGAIN;
}

}  // namespace

std::string PortErrorAdvice(const std::string& port, int systemError,
                            const std::optional<PortHolder>& holder) {
    if (systemError == ENOENT || systemError == ENODEV) {
        return port + ": no such device. " + kChoosePort;
    }
    if (systemError == EACCES || systemError == EPERM) {
        return port +
               ": permission denied. Add your user to the group dialout "
               "(sudo adduser $USER dialout) and log in again.";
    }
    if (isInUse(systemError)) {
        if (holder) {
            return port + ": in use by " + holder->program + " (process " +
                   std::to_string(holder->pid) + "). Close that program, then open the port again.";
        }
        return port + ": in use by another program. Close it, then open the port again.";
    }
    if (systemError == EIO) {
        return port + ": no hardware answers behind this port (an unused on-board slot). " +
               kChoosePort;
    }
    if (systemError == ENXIO) {
        return port +
               ": the device behind this port is not there (unplugged?). Plug the adapter in, "
               "or choose another port.";
    }
    if (systemError == ENOTTY) {
        return port + ": not a serial port. " + kChoosePort;
    }
    return port + ": " + std::generic_category().message(systemError) + ".";
}

std::string PortErrorAdvice(const std::string& port, int systemError) {
    std::optional<PortHolder> holder;
    if (isInUse(systemError)) {
        holder = FindPortHolder(DevicePathForPort(port));
    }
    return PortErrorAdvice(port, systemError, holder);
}

}  // namespace vexto
