#include "qt/app_icon.h"

#include <QBuffer>
#include <QPainter>
#include <QtEndian>
#include <array>

namespace vexto {

QPixmap AppIconPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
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
    return pixmap;
}

QIcon AppIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48, 64}) {
        icon.addPixmap(AppIconPixmap(size));
    }
    return icon;
}

QByteArray AppIconIco() {
    constexpr std::array kSizes{16, 24, 32, 48, 64, 256};
    std::array<QByteArray, kSizes.size()> images;
    for (std::size_t i = 0; i < kSizes.size(); ++i) {
        QBuffer buffer(&images[i]);
        buffer.open(QIODevice::WriteOnly);
        AppIconPixmap(kSizes[i]).toImage().save(&buffer, "PNG");
    }
    // ICONDIR, then one ICONDIRENTRY per image, then the images; all little-endian.
    QByteArray ico;
    const auto put16 = [&ico](quint16 value) {
        const quint16 le = qToLittleEndian(value);
        ico.append(reinterpret_cast<const char*>(&le), sizeof le);
    };
    const auto put32 = [&ico](quint32 value) {
        const quint32 le = qToLittleEndian(value);
        ico.append(reinterpret_cast<const char*>(&le), sizeof le);
    };
    put16(0);  // reserved
    put16(1);  // an icon, not a cursor
    put16(static_cast<quint16>(kSizes.size()));
    quint32 offset = 6 + 16 * static_cast<quint32>(kSizes.size());
    for (std::size_t i = 0; i < kSizes.size(); ++i) {
        const auto side = static_cast<char>(kSizes[i] >= 256 ? 0 : kSizes[i]);  // 0 is 256
        ico.append(side);
        ico.append(side);
        ico.append('\0');  // no palette
        ico.append('\0');  // reserved
        put16(1);          // colour planes
        put16(32);         // bits per pixel
        put32(static_cast<quint32>(images[i].size()));
        put32(offset);
        offset += static_cast<quint32>(images[i].size());
    }
    for (const QByteArray& image : images) {
        ico.append(image);
    }
    return ico;
}

}  // namespace vexto
