#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vexto {

/// Produces the names of the serial ports present; may throw EComPort 23.
using PortLister = std::function<std::vector<std::string>()>;

/// The machine's serial ports as the platform lists them, sorted ignoring ASCII letter case
/// (so "ttyS10" comes before "ttyS2"). No device is opened. Throws EComPort(23, system error)
/// when the list cannot be read; no ports at all is an empty list.
PortLister SystemPortLister();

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
