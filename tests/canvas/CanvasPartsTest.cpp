// SPDX-License-Identifier: GPL-3.0-or-later
#include "canvas/DropShadow.h"
#include "canvas/ScaledImageCache.h"

#include <QPainter>
#include <cmath>
#include <gtest/gtest.h>

namespace quillo {
namespace {

// Checks two canvas helpers by the pixels they produce. The scaled-image cache is driven with one
// photo through repeated, resized and changed requests, and its rebuild counter shows which of
// them did new work. The shadow is painted on a transparent canvas, and its alpha is compared
// pixel by pixel with a closed formula for a blurred box.
TEST(ScaledImageCache, RebuildsOnlyForANewPhotoOrSize) {
    QImage photo(400, 200, QImage::Format_RGBX8888);
    photo.fill(QColor(10, 120, 230));
    ScaledImageCache cache;
    const QImage first = cache.scaled(photo, {100, 50});
    EXPECT_EQ(first.size(), QSize(100, 50));
    EXPECT_EQ(first.pixelColor(50, 25), QColor(10, 120, 230));
    EXPECT_EQ(cache.rebuilds(), 1);

    const QImage shared = photo; // the same pixels under the same key
    cache.scaled(shared, {100, 50});
    EXPECT_EQ(cache.rebuilds(), 1);

    cache.scaled(photo, {101, 50});
    EXPECT_EQ(cache.rebuilds(), 2);

    QImage changed = photo;
    changed.setPixelColor(0, 0, Qt::red); // detaches: a new key
    // The size is that of the previous request, so the new key alone must cause this rebuild.
    cache.scaled(changed, {101, 50});
    EXPECT_EQ(cache.rebuilds(), 3);

    // A null photo or a size with a zero side gives a null image.
    EXPECT_TRUE(cache.scaled(QImage(), {101, 50}).isNull());
    EXPECT_TRUE(cache.scaled(photo, {0, 50}).isNull());
}

TEST(ScaledImageCache, ShrinksByAveraging) {
    // Alternate black and white columns average to grey; point sampling would pick one.
    QImage stripes(200, 10, QImage::Format_RGBX8888);
    for (int x = 0; x < 200; ++x) {
        for (int y = 0; y < 10; ++y) {
            stripes.setPixelColor(x, y, x % 2 ? Qt::white : Qt::black);
        }
    }
    ScaledImageCache cache;
    const QImage small = cache.scaled(stripes, {50, 10});
    EXPECT_NEAR(small.pixelColor(25, 5).red(), 128, 8);
}

// The expected shadow: a box blurred by a Gaussian of half the blur, at 0.35 black.
double expectedAlpha(double x, double y, const QRectF& box) {
    const double sigma = DropShadow::blur * 0.5;
    // The share of a Gaussian centred on c that falls between lo and hi. Multiplying the shares
    // for x and y gives the blurred box, as the blur is separable.
    auto cover = [sigma](double c, double lo, double hi) {
        const double k = 1.0 / (sigma * std::sqrt(2.0));
        return 0.5 * (std::erf((hi - c) * k) - std::erf((lo - c) * k));
    };
    // Adding 0.5 measures from the pixel's centre rather than its corner.
    return 255 * DropShadow::opacity * cover(x + 0.5, box.left(), box.right()) *
           cover(y + 0.5, box.top(), box.bottom());
}

struct ShadowCase {
    const char* name;
    QRectF rect;
};

class DropShadowShape : public ::testing::TestWithParam<ShadowCase> {};

TEST_P(DropShadowShape, MatchesABlurredBoxOutsideThePhoto) {
    QImage canvas(300, 200, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        DropShadow shadow;
        shadow.paint(painter, GetParam().rect, 1.0);
    }
    const QRectF box = GetParam().rect.translated(0, DropShadow::offsetY);
    double worst = 0;
    for (int y = 0; y < canvas.height(); ++y) {
        for (int x = 0; x < canvas.width(); ++x) {
            // Both tests are needed: the shadow box lies lower than the photo, so a strip just
            // below the photo is inside the box but still visible and must be compared.
            if (GetParam().rect.contains(QPointF(x + 0.5, y + 0.5)) &&
                box.contains(QPointF(x + 0.5, y + 0.5))) {
                continue; // under the photo, where nothing needs to be drawn
            }
            const double got = qAlpha(canvas.pixel(x, y));
            worst = std::max(worst, std::abs(got - expectedAlpha(x, y, box)));
        }
    }
    EXPECT_LE(worst, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Canvas, DropShadowShape,
                         ::testing::Values(ShadowCase{"large", {40, 30, 220, 130}},
                                           ShadowCase{"small", {140, 90, 12, 20}},
                                           ShadowCase{"thin", {30, 90, 240, 6}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillo
