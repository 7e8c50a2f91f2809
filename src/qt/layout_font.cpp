#include "qt/layout_font.h"

#include <QFontDatabase>
#include <QFontInfo>

namespace vexto {

QFont LayoutFont() {
    // The common wide default faces (DejaVu Sans among them) run about 10%
    // wider than the layout allows; "Connect" and "BitMuster halten" would be cut.
    QFont metricCompatible(QStringLiteral("Liberation Sans"), 8);
    if (QFontInfo(metricCompatible).family() == metricCompatible.family()) {
        return metricCompatible;
    }
    QFont fallback = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    fallback.setPointSize(8);
    return fallback;
}

}  // namespace vexto
