// The icon as the Windows build carries it: an .ico file that reads back as the drawn icon.
#include "qt/app_icon.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <vector>

namespace vexto {
namespace {

// The images of an .ico file as Qt's reader sees them, as Windows picks them by size.
std::vector<QImage> imagesOf(const QByteArray& ico) {
    QBuffer buffer;
    buffer.setData(ico);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "ico");
    std::vector<QImage> images;
    for (int i = 0; i < reader.imageCount(); ++i) {
        reader.jumpToImage(i);
        images.push_back(reader.read().convertToFormat(QImage::Format_ARGB32));
    }
    return images;
}

void expectTheDrawnIcon(const std::vector<QImage>& images) {
    const std::vector<int> sizes = {16, 24, 32, 48, 64, 256};
    ASSERT_EQ(images.size(), sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        EXPECT_EQ(images[i].size(), QSize(sizes[i], sizes[i]));
        EXPECT_EQ(images[i],
                  AppIconPixmap(sizes[i]).toImage().convertToFormat(QImage::Format_ARGB32));
    }
}

TEST(AppIconTest, TheIcoHoldsTheIconAtEverySizeWindowsShows) {
    expectTheDrawnIcon(imagesOf(AppIconIco()));
}

// The Windows build takes the committed file; scripts/make-windows-icon draws it again.
TEST(AppIconTest, TheCommittedIcoIsTheDrawnIcon) {
    QFile file(QStringLiteral(VEXTO_ICON_FILE));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << VEXTO_ICON_FILE;
    expectTheDrawnIcon(imagesOf(file.readAll()));
}

}  // namespace
}  // namespace vexto
