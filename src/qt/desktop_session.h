// What the window asks of the system's desktop before it starts, and how its help tells of it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vexto {

/// Looks up an environment variable; null when unset.
using EnvironmentLookup = std::function<const char*(const char* name)>;

/// Where the settings file lives, as the help names it.
std::string SettingsFileHelp();

/// The help's closing paragraphs: what the window needs to start and how to try it.
std::string StartingHelp(const std::string& program);

/// Why the window cannot start here (no graphical session, where Qt would end in an abort),
/// in one line; nothing when it may start. Qt's own options are left to Qt.
std::optional<std::string> MissingDesktop(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const EnvironmentLookup& environment);

}  // namespace vexto
