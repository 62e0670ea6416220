#include "shell/Icons.h"

#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

namespace quillo {
namespace {

int coveredPixels(const QImage& image, QColor* seen = nullptr) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200) {
                ++n;
                if (seen) {
                    *seen = c;
                }
            }
        }
    }
    return n;
}

TEST(Icons, EverySymbolOfTheWindowDraws) {
    const char* names[] = {"photo.on.rectangle",
                           "arrow.uturn.backward",
                           "arrow.uturn.forward",
                           "square.split.2x1",
                           "minus.magnifyingglass",
                           "arrow.up.left.and.down.right.magnifyingglass",
                           "plus.magnifyingglass",
                           "square.and.arrow.down",
                           "doc.on.clipboard",
                           "wand.and.stars",
                           "circle.fill",
                           "xmark.circle",
                           "arrow.down.circle",
                           "checkmark.circle",
                           "exclamationmark.triangle.fill"};
    for (const char* name : names) {
        const QImage image = Icons::symbol(name).pixmap(32, 32).toImage();
        EXPECT_GT(coveredPixels(image), 20) << name;
        EXPECT_FALSE(Icons::resourcePath(name).isEmpty()) << name;
    }
    EXPECT_TRUE(Icons::symbol("no.such.symbol").isNull());
}

TEST(Icons, TintedSymbolsKeepTheirColour) {
    QColor seen;
    const QImage image =
        Icons::tinted("checkmark.circle", QColor(0x26, 0xa2, 0x69)).pixmap(32, 32).toImage();
    ASSERT_GT(coveredPixels(image, &seen), 20);
    EXPECT_EQ(seen.rgb(), QColor(0x26, 0xa2, 0x69).rgb());
}

TEST(Icons, ApplicationIconDraws) {
    const QImage image = Icons::application().pixmap(64, 64).toImage();
    EXPECT_GT(coveredPixels(image), 64 * 64 / 2);
}

} // namespace
} // namespace quillo
