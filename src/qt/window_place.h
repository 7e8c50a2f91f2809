// Where a tool window goes beside the main window, and whether a remembered place still does.
#pragma once

#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>

class QWidget;

namespace vexto {

/// The frame a tool window of `wanted` frame size gets beside the main window's frame `main`,
/// within `room` (the available area of the main window's screen). Right of it where the room
/// there holds the wanted width, else left of it; else on the wider of the two sides when that
/// holds `least` width, narrowed to fit. Where neither side does, it lies over `panes` (the part
/// of the main window without controls), its right edge at theirs and never further right, so
/// the main window's controls stay in view. All rectangles in screen coordinates.
QRect PlaceBeside(const QRect& main, const QRect& panes, const QRect& room, QSize wanted,
                  QSize least);

/// Puts the tool window `tool` beside the shown window `main` as PlaceBeside does, with the main
/// window's text panes as the part it may cover.
void PlaceToolWindowBeside(QWidget& tool, const QWidget& main);

/// Whether a remembered frame can still be reached: the middle of its upper edge, where it is
/// taken to be moved, lies on one of `screens` (their available areas).
bool OnSomeScreen(const QRect& place, const QList<QRect>& screens);

/// A place as the settings file keeps it: "x,y,width,height".
QString PlaceText(const QRect& place);
/// Nothing for text that is no such place (or an empty one).
std::optional<QRect> PlaceFromText(const QString& text);

}  // namespace vexto
