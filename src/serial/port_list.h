#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vexto {

/// Produces the names of the serial ports present; may throw EComPort 23.
using PortLister = std::function<std::vector<std::string>()>;

/// The serial ports present, by kernel tty name ("ttyS0", "ttyUSB0"), read from
/// <sysfsRoot>/class/tty: entries backed by a device, leaving out the on-board
/// UART slots the kernel reports with type 0 (no hardware behind them). Sorted
/// ignoring ASCII letter case, so "ttyS10" comes before "ttyS2". No device is
/// opened. Throws EComPort(23, errno) when the folder cannot be read; no ports
/// at all is an empty list.
std::vector<std::string> ListSerialPorts(const std::filesystem::path& sysfsRoot);

/// Whether sysfs allows the character device major:minor to be a terminal:
/// false only when <sysfsRoot>/dev/char/<major>:<minor> names another
/// subsystem (a watchdog, a memory device). Devices sysfs does not list, such
/// as pseudo-terminals, are left to the terminal check after opening.
bool MayBeTerminalDevice(const std::filesystem::path& sysfsRoot, unsigned major, unsigned minor);

/// A lister over the given sysfs root (the machine's is "/sys").
PortLister SysfsPortLister(std::filesystem::path sysfsRoot = "/sys");

/// What tells ports apart for a user: the stable links udev makes under <devRoot>/serial/by-id
/// and the adapter behind each port, read from sysfs. Nothing here opens a device.
struct PortCatalog {
    std::filesystem::path sysfsRoot = "/sys";
    std::filesystem::path devRoot = "/dev";

    /// The by-id links as full paths (the way a Port setting names them), sorted; none when
    /// the folder is missing.
    std::vector<std::string> Links() const;
    /// The adapter behind a port, kernel name or link: USB manufacturer, product, vendor and
    /// product ids and serial number where sysfs has them, else the driver's name; empty when
    /// nothing is known.
    std::string Adapter(const std::string& port) const;
};

}  // namespace vexto
