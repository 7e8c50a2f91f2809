#pragma once

#include <QByteArray>
#include <QIcon>
#include <QPixmap>

namespace vexto {

/// The program's icon: a small terminal with a purple lamp, drawn at the usual sizes.
QIcon AppIcon();

/// The icon drawn at `size` pixels square.
QPixmap AppIconPixmap(int size);

/// The icon as a Windows .ico file, the form a Windows program carries it in: the sizes
/// Windows shows (16 to 256 pixels), each stored as PNG.
QByteArray AppIconIco();

}  // namespace vexto
