#pragma once

#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace vexto {

/// The title of every error box: the application's title.
inline constexpr const char* kApplicationTitle = "VextoEmu";

/// The message as the error box shows it: a full stop is added only when the
/// last character sorts above "." (so "... (win error code: 2)" stays as it is).
QString WithFullStop(const QString& message);

/// Shows a critical box titled "VextoEmu" with one OK button.
void ShowErrorBox(QWidget* parent, const QString& message);

/// Shows the same box without blocking: the window stays usable while it is open, and the box
/// is placed beside the window where the screen has room, so it covers none of its controls.
/// Returns the box, which deletes itself when closed, or null where the test hook took it.
QWidget* ShowErrorBoxBeside(QWidget* window, const QString& message);

/// Replaces the box for tests: the hook receives the title and the text as
/// the box would show them. An empty hook restores the real box.
using ErrorBoxHook = std::function<void(const QString& title, const QString& text)>;
void SetErrorBoxHook(ErrorBoxHook hook);

/// The text an exception is shown with: its message, and for a port that would not open a
/// second line naming the port, the cause and the remedy.
QString ErrorText(const std::exception& error);

/// Shows the message of an exception in the error box.
void ShowErrorBox(QWidget* parent, const std::exception& error);

/// Runs a handler that a window event started; an error it raises ends it and
/// is shown in the error box. Qt never sees an exception.
template <typename Handler>
void RunGuarded(QWidget* parent, Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        ShowErrorBox(parent, error);
    } catch (...) {
        ShowErrorBox(parent, QStringLiteral("Unknown error"));
    }
}

}  // namespace vexto
