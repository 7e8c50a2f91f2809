/*
 * Builds the one-line message for a port that would not open. The overloads form a chain: an error
 * object yields its own advice or hands on its port and number, the form with just those two finds
 * a holder, and the longest form classifies the number and picks the sentence. Callers that
 * already have a holder can enter further along and skip the lookup.
 */
#include "ports/port_error_advice.h"

#include "serial/com_port_error.h"
#include "ports/open_failure.h"
#include "serial/platform_names.h"

namespace vexto {

namespace {

constexpr const char* kChoosePort = "Choose the port of your adapter (Settings or the port list).";

}  // namespace

std::string PortErrorAdvice(const std::string& port, int systemError,
                            const std::optional<PortHolder>& holder) {
    return PortErrorAdvice(port, systemError, holder, kChoosePort);
}

std::string PortErrorAdvice(const std::string& port, int systemError,
                            const std::optional<PortHolder>& holder, std::string_view choosePort) {
    // Copied because std::string has no operator+ for a string_view before C++26.
    const std::string chooseThePort(choosePort);
    switch (ClassifyOpenFailure(systemError)) {
        case OpenFailure::NoDevice:
            return port + ": no such device. " + chooseThePort;
        case OpenFailure::NoPermission:
            return port + ": " + NoPermissionAdvice();
        case OpenFailure::InUse:
            // The holder can be empty even for a busy port, since processes that cannot be looked
            // into are passed over.
            if (holder) {
                return port + ": in use by " + holder->program + " (process " +
                       std::to_string(holder->pid) +
                       "). Close that program, then open the port again.";
            }
            return port + ": in use by another program. Close it, then open the port again.";
        case OpenFailure::NoHardware:
            return port + ": no hardware answers behind this port (an unused on-board slot). " +
                   chooseThePort;
        case OpenFailure::NotPresent:
            return port +
                   ": the device behind this port is not there (unplugged?). Plug the adapter "
                   "in, or choose another port.";
        case OpenFailure::NotSerial:
            return port + ": not a serial port. " + chooseThePort;
        case OpenFailure::Other:
            break;
    }
    return port + ": " + SystemErrorText(systemError) + ".";
}

std::string PortErrorAdvice(const EComPort& error) {
    if (!error.Advice().empty()) {
        return error.Advice();
    }
    return PortErrorAdvice(error.Port(), error.SystemError().value_or(0));
}

std::string PortErrorAdvice(const std::string& port, int systemError) {
    std::optional<PortHolder> holder;
    // Only the in-use sentence names a holder, so other errors skip the lookup, which on Linux
    // walks the open descriptors of the running processes.
    if (ClassifyOpenFailure(systemError) == OpenFailure::InUse) {
        holder = FindPortHolder(DevicePathForPort(port));
    }
    return PortErrorAdvice(port, systemError, holder);
}

}  // namespace vexto
