#pragma once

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

}  // namespace vexto
