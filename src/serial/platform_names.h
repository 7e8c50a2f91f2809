#pragma once

#include <string>

namespace vexto {

/// The device path a `Port` name stands for on this platform.
std::string DevicePathForPort(const std::string& port);

}  // namespace vexto
