#pragma once

#include <string>

namespace vexto {

/// The port name a new connection starts with: the platform's second on-board port.
std::string StartPortName();

/// The device path a `Port` name stands for on this platform.
std::string DevicePathForPort(const std::string& port);

}  // namespace vexto
