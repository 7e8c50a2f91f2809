// A home of their own for the test and benchmark programs that make a window, so that nothing
// they do (Qt's file dialog keeps its history in the config folder) reaches the running user's
// home, however they are started: by ctest, by a script, or by hand.
#pragma once

#include <filesystem>

namespace vexto::test {

/// Points HOME and the XDG folders (config, state, data, cache, runtime) into `folder`, making
/// them. Call before the QApplication is made.
void UsePrivateHome(const std::filesystem::path& folder);

/// The same in a fresh temporary folder that goes when the program ends.
void UsePrivateHome();

}  // namespace vexto::test
