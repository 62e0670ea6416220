// SPDX-License-Identifier: GPL-3.0-or-later
#include "canvas/CanvasGeometry.h"

#include <gtest/gtest.h>

namespace quillo {
namespace {

// Checks how a photo is placed in a view and how points travel between the two. A parameterised
// table fixes the scale and the rectangle that compute returns for given view, image, zoom and
// pan. The plain tests then use such a result to map points to the image and back, and to find the
// pan that holds a point still while zooming. An image with an empty side gives no geometry, so
// callers have to test the optional before using it.
struct GeometryCase {
    const char* name;
    QSizeF view;
    QSize image;
    double zoom;
    QPointF pan;
    double scale;
    QRectF rect;
};

class GeometryTable : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(GeometryTable, RectAndScale) {
    const GeometryCase& c = GetParam();
    const auto g = CanvasGeometry::compute(c.view, c.image, c.zoom, c.pan);
    ASSERT_TRUE(g.has_value());
    EXPECT_DOUBLE_EQ(g->scale, c.scale);
    EXPECT_NEAR(g->rect.left(), c.rect.left(), 1e-9);
    EXPECT_NEAR(g->rect.top(), c.rect.top(), 1e-9);
    EXPECT_NEAR(g->rect.width(), c.rect.width(), 1e-9);
    EXPECT_NEAR(g->rect.height(), c.rect.height(), 1e-9);
}

// The rows agree with a 20-point margin on every side, a fitted side of at least 1, and a
// rectangle centred in the view and then shifted by the pan. For zoomAndPan the scale is 0.25 * 2
// = 0.5, the size 2000 x 1500, and the left edge 520 - 1000 + 10 = -470. For zeroView the fit is 1
// / 100, times zoom 3.
INSTANTIATE_TEST_SUITE_P(
    Canvas, GeometryTable,
    ::testing::Values(
        // min(1000 / 4000, 800 / 3000) = 0.25
        GeometryCase{"fit", {1040, 840}, {4000, 3000}, 1, {}, 0.25, {20, 45, 1000, 750}},
        // Height-bound: min(1000 / 1000, 800 / 3000) = 0.2667
        GeometryCase{"portrait",
                     {1040, 840},
                     {1000, 3000},
                     1,
                     {},
                     800.0 / 3000,
                     {520 - 400.0 / 3, 20, 800.0 / 3, 800}},
        GeometryCase{
            "zoomAndPan", {1040, 840}, {4000, 3000}, 2, {10, -5}, 0.5, {-470, -335, 2000, 1500}},
        // Smaller photos are enlarged to fit as well.
        GeometryCase{"enlarged", {240, 140}, {100, 50}, 1, {}, 2, {20, 20, 200, 100}},
        GeometryCase{"tinyView", {30, 30}, {100, 100}, 1, {}, 0.01, {14.5, 14.5, 1, 1}},
        GeometryCase{"tinyHeight", {1040, 20}, {100, 100}, 1, {}, 0.01, {519.5, 9.5, 1, 1}},
        GeometryCase{"zeroView", {0, 0}, {100, 50}, 3, {}, 0.03, {-1.5, -0.75, 3, 1.5}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CanvasGeometry, NoImageHasNoGeometry) {
    EXPECT_FALSE(CanvasGeometry::compute({1040, 840}, {0, 0}, 1, {}));
    EXPECT_FALSE(CanvasGeometry::compute({1040, 840}, {100, 0}, 1, {}));
}

TEST(CanvasGeometry, RectCornersMapToImageCorners) {
    const auto g = CanvasGeometry::compute({1040, 840}, {4000, 3000}, 1, {});
    ASSERT_TRUE(g);
    struct Corner {
        QPointF view;
        QPointF image;
    };
    // The last entry lies outside the photo: (0 - 20) / 0.25 = -80 and (0 - 45) / 0.25 = -180, so
    // mapping must not clamp to the image.
    for (const Corner& c : {Corner{{20, 45}, {0, 0}}, Corner{{1020, 45}, {4000, 0}},
                            Corner{{20, 795}, {0, 3000}}, Corner{{1020, 795}, {4000, 3000}},
                            Corner{{520, 420}, {2000, 1500}}, Corner{{0, 0}, {-80, -180}}}) {
        const QPointF ip = g->toImage(c.view);
        EXPECT_NEAR(ip.x(), c.image.x(), 1e-9) << c.view.x() << "," << c.view.y();
        EXPECT_NEAR(ip.y(), c.image.y(), 1e-9) << c.view.x() << "," << c.view.y();
        const QPointF back = g->toView(ip);
        EXPECT_NEAR(back.x(), c.view.x(), 1e-9);
        EXPECT_NEAR(back.y(), c.view.y(), 1e-9);
    }
    const QRectF imageRect = g->toImage(g->rect);
    EXPECT_NEAR(imageRect.width(), 4000, 1e-9);
    EXPECT_NEAR(imageRect.height(), 3000, 1e-9);
}

TEST(CanvasGeometry, PanKeepingHoldsTheImagePointUnderTheViewPoint) {
    const QSizeF view(1040, 840);
    const QSize image(4000, 3000);
    const auto before = CanvasGeometry::compute(view, image, 1.3, {37, -12});
    ASSERT_TRUE(before);
    const QPointF p(301.5, 655.25);
    const QPointF ip = before->toImage(p);
    // The zooms go both below and above the starting 1.3, and each pan is worked out from the same
    // starting geometry, so errors don't add up.
    for (double zoom : {0.1, 0.77, 2.5, 40.0}) {
        const auto after =
            CanvasGeometry::compute(view, image, zoom, before->panKeeping(ip, p, zoom));
        const QPointF moved = after->toView(ip);
        EXPECT_NEAR(moved.x(), p.x(), 1e-9) << zoom;
        EXPECT_NEAR(moved.y(), p.y(), 1e-9) << zoom;
    }
}

} // namespace
} // namespace quillo
