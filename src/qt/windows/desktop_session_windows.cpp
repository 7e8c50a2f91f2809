// On Windows the desktop is there whenever a program can start; the settings live in the
// account's application data.
#include "qt/desktop_session.h"

namespace vexto {

std::string SettingsFileHelp() {
    return "%APPDATA%\\VextoCom.ini";
}

std::string StartingHelp(const std::string& /*program*/) {
    return R"(Try it from a command prompt with vexto-term: vexto-term --list shows the ports.
)";
}

std::optional<std::string> MissingDesktop(const std::string& /*program*/,
                                          const std::vector<std::string>& /*args*/,
                                          const EnvironmentLookup& /*environment*/) {
    return std::nullopt;
}

}  // namespace vexto
