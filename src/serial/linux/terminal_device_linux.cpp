/*
 * Judges a character device by the last name in its sysfs subsystem link, without opening the
 * device.
 */
#include "serial/linux/terminal_device_linux.h"

#include <string>
#include <system_error>

namespace vexto {

bool MayBeTerminalDevice(const std::filesystem::path& sysfsRoot, unsigned major, unsigned minor) {
    const auto subsystem = sysfsRoot / "dev" / "char" /
                           (std::to_string(major) + ":" + std::to_string(minor)) / "subsystem";
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(subsystem, ec);
    // Any failure to read the link gives true, not just a missing entry; a target ending in
    // "class/mem" gives false.
    return ec || target.filename() == "tty";
}

}  // namespace vexto
