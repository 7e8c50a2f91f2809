#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vexto {

class EComPort;

/// A program that has a port open.
struct PortHolder {
    long pid = 0;
    std::string program;  // its command name, as the process table gives it
};

/// The first process found holding `devicePath` open, where the platform tells. Processes that
/// cannot be looked into are passed over; nothing found is an empty result, never an error.
std::optional<PortHolder> FindPortHolder(const std::string& devicePath);

/// One line for a user whose port would not open: the port, the cause in plain words and what
/// to do about it, for the system error the open failed with. `holder` names the program that
/// has the port when the error says it is in use.
std::string PortErrorAdvice(const std::string& port, int systemError,
                            const std::optional<PortHolder>& holder);

/// The same line for a program whose user chooses a port otherwise than in the window's
/// controls: `choosePort` says how, where the window's line names Settings and the port list.
std::string PortErrorAdvice(const std::string& port, int systemError,
                            const std::optional<PortHolder>& holder, std::string_view choosePort);

/// The line for an open that failed with `error` (which names its port and system error):
/// the device's own advice when it gave one, else as below.
std::string PortErrorAdvice(const EComPort& error);

/// The same line, looking up the holder of a port in use in the machine's process table.
std::string PortErrorAdvice(const std::string& port, int systemError);

}  // namespace vexto
