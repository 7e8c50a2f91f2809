#pragma once

// Linux only: the port list read from sysfs, with its root as a parameter for tests.
#include <filesystem>
#include <string>
#include <vector>

#include "ports/port_list.h"

namespace vexto {

/// The serial ports present, by kernel tty name ("ttyS0", "ttyUSB0"), read from
/// <sysfsRoot>/class/tty: entries backed by a device, leaving out the on-board
/// UART slots the kernel reports with type 0 (no hardware behind them). Sorted
/// ignoring ASCII letter case, so "ttyS10" comes before "ttyS2". No device is
/// opened. Throws EComPort(23, errno) when the folder cannot be read; no ports
/// at all is an empty list.
std::vector<std::string> ListSerialPorts(const std::filesystem::path& sysfsRoot);

/// A lister over the given sysfs root (the machine's is "/sys").
PortLister SysfsPortLister(std::filesystem::path sysfsRoot = "/sys");

}  // namespace vexto
