/*
 * Decides from the arguments and the environment whether the program should end at once, and with
 * which text, stream and exit code. EarlyAnswer goes through the arguments first and looks at the
 * display variables only afterwards, so help and version work without a graphical session. The
 * environment comes in as a function, so a caller can supply its own values.
 */
#include "qt/command_line.h"

#include <algorithm>
#include <string_view>

namespace vexto {
namespace {

// An empty variable counts as unset, so DISPLAY="" is refused just like a missing one.
bool isSet(const EnvironmentLookup& environment, const char* name) {
    const char* value = environment(name);
    return value != nullptr && value[0] != '\0';
}

// Qt's platforms that draw on a screen; the others (offscreen, vnc, ...) need none.
bool needsDisplay(const EnvironmentLookup& environment, const std::vector<std::string>& args) {
    // The value that follows is not looked at: even "-platform xcb" skips the display check and
    // leaves the outcome to Qt.
    if (std::find(args.begin(), args.end(), "-platform") != args.end()) {
        return false;
    }
    const char* platform = environment("QT_QPA_PLATFORM");
    if (platform == nullptr || platform[0] == '\0') {
        return true;
    }
    const std::string_view chosen(platform);
    // Compared by prefix, so that a longer name such as wayland-egl still counts as needing a
    // display.
    return chosen.starts_with("xcb") || chosen.starts_with("wayland");
}

std::string usage(const std::string& program) {
    return "Usage: " + program + R"( [OPTION]

Shows what a serial device sends, with its one-byte status signals decoded into
tags such as <AVR_ACK0> or <END3>, sends text and single bytes built bit by
bit, and remembers the port settings in $XDG_CONFIG_HOME/VextoCom.ini
(~/.config/VextoCom.ini when XDG_CONFIG_HOME is not set).

  -h, --help      show this text
  -V, --version   show the version

It needs a graphical session. Without one, run it under a virtual X server:
  xvfb-run -a )" +
           program + R"(

Try it without hardware: vexto-sim --link /tmp/vexto-dev, then type
/tmp/vexto-dev into the Port box of Settings.
)";
}

}  // namespace

std::optional<EarlyExit> EarlyAnswer(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const EnvironmentLookup& environment) {
    // The first match wins: "-V --help" prints the version.
    for (const std::string& arg : args) {
        if (arg == "-h" || arg == "--help") {
            return EarlyExit{usage(program), false, 0};
        }
        // -v was the window's own before all three programs took -V; it stays.
        if (arg == "-V" || arg == "-v" || arg == "--version") {
            return EarlyExit{program + " " + VEXTO_VERSION + "\n", false, 0};
        }
    }
    if (needsDisplay(environment, args) && !isSet(environment, "DISPLAY") &&
        !isSet(environment, "WAYLAND_DISPLAY")) {
        return EarlyExit{program +
                             ": needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY "
                             "is set); without one, run it as: xvfb-run -a " +
                             program + "\n",
                         true, 1};
    }
    return std::nullopt;
}

}  // namespace vexto
