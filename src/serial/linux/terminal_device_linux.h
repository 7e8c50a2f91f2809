#pragma once

// Linux only: what sysfs says of a character device before anything opens it.
#include <filesystem>

namespace vexto {

/// Whether sysfs allows the character device major:minor to be a terminal:
/// false only when <sysfsRoot>/dev/char/<major>:<minor> names another
/// subsystem (a watchdog, a memory device). Devices sysfs does not list, such
/// as pseudo-terminals, are left to the terminal check after opening.
bool MayBeTerminalDevice(const std::filesystem::path& sysfsRoot, unsigned major, unsigned minor);

}  // namespace vexto
