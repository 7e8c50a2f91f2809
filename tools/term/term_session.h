// One run of vexto-term: the port, the output, standard input, the steps, the capture and the
// wait for a device that went away.
#pragma once

#include <string>
#include <vector>

#include "ports/port_list.h"
#include "term_options.h"

namespace vexto::term {

/// Exit statuses.
inline constexpr int kExitDone = 0;
inline constexpr int kExitTimedOut = 1;
inline constexpr int kExitPortError = 2;

/// Runs until the steps are done, an end signal, or a port error; returns the exit status.
/// Messages go to standard error, one line each.
int RunTerm(const TermOptions& options, const std::string& program);

/// The ports as --list shows them, one a line, each with the adapter behind it as the window's
/// port list shows it on hovering: `ports` (the system's names) first, then the catalog's
/// links, which stay the same when an adapter comes back under another name.
std::string PortListText(const std::vector<std::string>& ports, const PortCatalog& catalog);

/// --list: writes the machine's ports to standard output; returns the exit status.
int ListPorts(const std::string& program);

/// A message as the window's error box shows it: a full stop added only when the last
/// character sorts above ".".
std::string WithFullStop(std::string message);

}  // namespace vexto::term
