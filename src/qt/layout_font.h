#pragma once

#include <QFont>

namespace vexto {

/// The face the window and the setup dialog are laid out for: 8 point, from a
/// sans-serif family whose widths match the small dialog face of the original
/// layout, so captions fit the controls' given sizes. Falls back to the
/// desktop's default sans-serif where that family is missing.
QFont LayoutFont();

}  // namespace vexto
