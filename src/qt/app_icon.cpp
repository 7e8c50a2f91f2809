/*
 * Paints one small vector design into a transparent pixmap for each listed size and bundles them
 * in a QIcon, which lets Qt choose the closest size instead of stretching a single bitmap.
 */
#include "qt/app_icon.h"

#include <QPainter>
#include <QPixmap>

namespace vexto {

QIcon AppIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The shapes below use a 64-unit grid: at size 16 the factor is 0.25, so the 56-unit body
        // becomes 14 pixels wide.
        painter.scale(size / 64.0, size / 64.0);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x2b, 0x24, 0x40));
        painter.drawRoundedRect(QRectF(4, 10, 56, 44), 6, 6);
        painter.setBrush(QColor(0x0f, 0x0d, 0x18));
        painter.drawRoundedRect(QRectF(9, 15, 46, 26), 2, 2);
        painter.setBrush(QColor(0xc9, 0xa6, 0xff));
        painter.drawRect(QRectF(13, 25, 20, 4));
        painter.setBrush(QColor(0xb0, 0x4d, 0xff));
        painter.drawEllipse(QPointF(48, 47), 4, 4);
        painter.setBrush(QColor(0x6b, 0x5d, 0x8f));
        painter.drawRoundedRect(QRectF(12, 45, 24, 4), 1, 1);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace vexto
