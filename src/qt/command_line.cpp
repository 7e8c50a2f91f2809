/*
 * Turns the arguments and environment into an optional early exit: usage text or version with code
 * 0, or a missing desktop's message for standard error with code 1. An empty result lets the start
 * go on.
 */
#include "qt/command_line.h"

#include <utility>

#include "qt/desktop_session.h"

namespace vexto {
namespace {

std::string usage(const std::string& program) {
    return "Usage: " + program + R"( [OPTION]

Shows what a serial device sends, with its one-byte status signals decoded into
tags such as <AVR_ACK0> or <END3>, sends text and single bytes built bit by
bit, and remembers the port settings in )" +
           SettingsFileHelp() + R"(.

  -h, --help      show this text
  -V, --version   show the version

)" + StartingHelp(program);
}

}  // namespace

std::optional<EarlyExit> EarlyAnswer(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const EnvironmentLookup& environment) {
    // The first match in argument order wins, so `-V --help` gives the version.
    for (const std::string& arg : args) {
        if (arg == "-h" || arg == "--help") {
            return EarlyExit{usage(program), false, 0};
        }
        // -v was the window's own before all three programs took -V; it stays.
        if (arg == "-V" || arg == "-v" || arg == "--version") {
            return EarlyExit{program + " " + VEXTO_VERSION + "\n", false, 0};
        }
    }
    // Asked only after the loop, so help and version are still answered where no graphical session
    // exists.
    if (auto missing = MissingDesktop(program, args, environment)) {
        return EarlyExit{std::move(*missing), true, 1};
    }
    return std::nullopt;
}

}  // namespace vexto
