#pragma once

#include <QIcon>

namespace vexto {

/// The program's icon: a small terminal with a purple lamp, drawn at the usual sizes.
QIcon AppIcon();

}  // namespace vexto
