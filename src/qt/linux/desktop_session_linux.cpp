// On Linux the window needs an X or Wayland display, named in the environment.
#include <algorithm>
#include <string_view>

#include "qt/desktop_session.h"

namespace vexto {
namespace {

// An empty value counts as unset, as in DISPLAY="". The null test must come first, because
// value[0] may not be read through a null pointer.
bool isSet(const EnvironmentLookup& environment, const char* name) {
    const char* value = environment(name);
    return value != nullptr && value[0] != '\0';
}

// Qt's platforms that draw on a screen; the others (offscreen, vnc, ...) need none.
bool needsDisplay(const EnvironmentLookup& environment, const std::vector<std::string>& args) {
    // Qt lets this argument override QT_QPA_PLATFORM, so it is looked for first. The value after
    // it is not examined.
    if (std::find(args.begin(), args.end(), "-platform") != args.end()) {
        return false;
    }
    const char* platform = environment("QT_QPA_PLATFORM");
    // With no platform named, Qt picks one itself, so a display is assumed to be needed.
    if (platform == nullptr || platform[0] == '\0') {
        return true;
    }
    // Matching by prefix also takes in variants: "wayland-egl" needs a display, "offscreen" does
    // not.
    const std::string_view chosen(platform);
    return chosen.starts_with("xcb") || chosen.starts_with("wayland");
}

}  // namespace

std::string SettingsFileHelp() {
    return "$XDG_CONFIG_HOME/VextoCom.ini\n(~/.config/VextoCom.ini when XDG_CONFIG_HOME is not "
           "set)";
}

std::string StartingHelp(const std::string& program) {
    // Line breaks and indentation inside the raw strings are part of the text shown.
    return R"(It needs a graphical session. Without one, run it under a virtual X server:
  xvfb-run -a )" +
           program + R"(

Try it without hardware: vexto-sim --link /tmp/vexto-dev, then type
/tmp/vexto-dev into the Port box of Settings.
)";
}

std::optional<std::string> MissingDesktop(const std::string& program,
                                          const std::vector<std::string>& args,
                                          const EnvironmentLookup& environment) {
    // One display is enough: an empty DISPLAY with WAYLAND_DISPLAY="wayland-0" yields no message.
    if (needsDisplay(environment, args) && !isSet(environment, "DISPLAY") &&
        !isSet(environment, "WAYLAND_DISPLAY")) {
        return program +
               ": needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set); "
               "without one, run it as: xvfb-run -a " +
               program + "\n";
    }
    return std::nullopt;
}

}  // namespace vexto
