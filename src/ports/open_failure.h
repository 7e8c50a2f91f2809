#pragma once

#include <string>

namespace vexto {

/// Why a port would not open, in the terms a user can act on; each platform sorts its own
/// error numbers into these.
enum class OpenFailure {
    NoDevice,      // no such port
    NoPermission,  // the user may not open it
    InUse,         // another program has it
    NoHardware,    // a slot with nothing behind it
    NotPresent,    // the device behind the port has gone
    NotSerial,     // it is not a serial port
    Other,
};

OpenFailure ClassifyOpenFailure(int systemError);

/// What a user who may not open a port is told, in the platform's terms.
std::string NoPermissionAdvice();

/// The system's own words for an error number, without a final full stop.
std::string SystemErrorText(int systemError);

}  // namespace vexto
