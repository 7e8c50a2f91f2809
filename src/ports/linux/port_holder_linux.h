#pragma once

// Linux only: the holder of a port looked up in a process table of the test's choosing.
#include <filesystem>
#include <optional>
#include <string>

#include "ports/port_error_advice.h"

namespace vexto {

/// The first process found holding `devicePath` open, looking through the process table at
/// `procRoot` (the machine's is "/proc"), as FindPortHolder(devicePath) does.
std::optional<PortHolder> FindPortHolder(const std::string& devicePath,
                                         const std::filesystem::path& procRoot);

}  // namespace vexto
