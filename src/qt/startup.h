#pragma once

#include <QString>
#include <exception>
#include <functional>

#include "qt/main_unit.h"

class QApplication;

namespace vexto {

/// Names the application "VextoEmu" (the title of every error box) and gives
/// the window its icon.
void InitialiseApplication(QApplication& app);

/// Points Qt's own settings (QtProject.conf of the file dialog) at
/// $XDG_STATE_HOME/vextoemu (~/.local/state/vextoemu), away from the user's ~/.config.
void KeepQtStateOutOfConfig();

/// Builds the main window, shows it and runs the message loop until it closes.
/// An error while the window is built is shown in the start-up failure box and
/// gives exit code 1 without showing the window.
int RunApplication(QApplication& app, MainFormOptions options);

/// The start-up failure box's two lines for an error.
QString StartupFailureText(const std::exception& error);

/// Replaces the start-up failure box for tests (title, text).
void SetStartupFailureHook(std::function<void(const QString&, const QString&)> hook);

}  // namespace vexto
