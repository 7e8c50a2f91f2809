#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qt/desktop_session.h"

namespace vexto {

/// What the program prints and returns before it builds anything of Qt.
struct EarlyExit {
    std::string text;  // with its final newline
    bool toStandardError = false;
    int exitCode = 0;
};

/// Answers --help and --version, and refuses in one line to start without a graphical session
/// (where Qt would end in an abort). Nothing when the window may start; Qt's own options are
/// left to Qt. `program` is the name the program was called by.
std::optional<EarlyExit> EarlyAnswer(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const EnvironmentLookup& environment);

}  // namespace vexto
