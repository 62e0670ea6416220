// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/MaskStore.h"

#include <cmath>
#include <gtest/gtest.h>

using quillo::MaskStore;

TEST(MaskStore, TintValues) {
    struct Row {
        int v, r, g, b, a;
    };
    const Row rows[] = {{255, 153, 22, 38, 153}, {200, 120, 18, 30, 120}, {128, 76, 11, 19, 76},
                        {2, 1, 0, 0, 1},         {1, 0, 0, 0, 0},         {0, 0, 0, 0, 0}};
    for (const Row& row : rows) {
        const auto t = MaskStore::tint(std::uint8_t(row.v));
        EXPECT_EQ((std::vector<int>{t.r, t.g, t.b, t.a}),
                  (std::vector<int>{row.r, row.g, row.b, row.a}))
            << "v = " << row.v;
    }
}

// A dab of the default brush (48, feather 0.35) centred on a pixel corner so that pixel centres
// sit at known distances along the row.
TEST(MaskStore, DefaultBrushFallOff) {
    MaskStore m(100, 100);
    m.stroke({50.5, 50.5}, {50.5, 50.5}, 48, 0.35);
    struct Row {
        int dx, value;
    };
    // Pixel x's centre is at distance |x - 50| from the dab centre.
    const Row rows[] = {{0, 255}, {15, 255}, {16, 253}, {18, 204}, {22, 36}, {24, 0}, {30, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(m.grayData()[50 * 100 + 50 + row.dx], row.value) << "distance " << row.dx;
    }
    EXPECT_TRUE(m.hasPaint());
}

TEST(MaskStore, OverlayFollowsGrayByteForByte) {
    MaskStore m(64, 48);
    m.stroke({3, 4}, {60, 40}, 20, 0.5);
    m.stroke({10, 40}, {50, 2}, 7, 0.0);
    for (std::size_t i = 0; i < 64 * 48; ++i) {
        const auto t = MaskStore::tint(m.grayData()[i]);
        const std::uint8_t* o = m.overlayData() + i * 4;
        ASSERT_EQ((std::vector<int>{o[0], o[1], o[2], o[3]}),
                  (std::vector<int>{t.r, t.g, t.b, t.a}))
            << "pixel " << i;
    }
    const QImage overlay = m.overlayImage();
    EXPECT_EQ(overlay.format(), QImage::Format_RGBA8888_Premultiplied);
    EXPECT_EQ(overlay.size(), QSize(64, 48));
}

TEST(MaskStore, SmallBrushAndZeroFeatherKeepASoftEdge) {
    MaskStore one(9, 9);
    one.stroke({4.5, 4.5}, {4.5, 4.5}, 1, 0.35);
    EXPECT_EQ(one.grayData()[4 * 9 + 4], 127);

    MaskStore hard(40, 40);
    hard.stroke({20.5, 20.5}, {20.5, 20.5}, 20, 0.0);
    // r = 10, soft = 1: full inside 9, falling off between 9 and 10.
    EXPECT_EQ(hard.grayData()[20 * 40 + 29], 255);
    EXPECT_EQ(hard.grayData()[20 * 40 + 20 + 10], 0);
}

TEST(MaskStore, DabsOutsideAreClipped) {
    MaskStore m(10, 10);
    // Centre left of the image, radius reaching in.
    const QRect r = m.stroke({-3, 5}, {-3, 5}, 10, 0.2);
    EXPECT_TRUE(m.hasPaint());
    EXPECT_EQ(r.left(), 0);
    EXPECT_GT(m.grayData()[5 * 10 + 0], 0);

    MaskStore miss(10, 10);
    EXPECT_TRUE(miss.stroke({-30, -30}, {-20, -20}, 10, 0.2).isEmpty());
    EXPECT_FALSE(miss.hasPaint());

    // The box touches the image but the circle covers no pixel centre.
    MaskStore touch(10, 10);
    touch.stroke({-0.9, -0.9}, {-0.9, -0.9}, 1, 0.35);
    EXPECT_TRUE(touch.hasPaint());
    EXPECT_EQ(std::count(touch.grayData(), touch.grayData() + 100, 0), 100);
}

TEST(MaskStore, PaintNeverLowersAByte) {
    MaskStore m(60, 60);
    m.stroke({30, 30}, {30, 30}, 30, 0.0);
    const std::vector<std::uint8_t> before(m.grayData(), m.grayData() + 3600);
    m.stroke({40, 30}, {40, 30}, 30, 1.0);
    for (int i = 0; i < 3600; ++i) {
        ASSERT_GE(m.grayData()[i], before[i]);
    }
}

TEST(MaskStore, SetAndClearRebuildOverlayAndPaintFlag) {
    MaskStore m(4, 4);
    m.set(std::make_shared<std::vector<std::uint8_t>>(16, 0));
    EXPECT_FALSE(m.hasPaint());
    std::vector<std::uint8_t> bytes(16, 0);
    bytes[5] = 200;
    m.set(std::make_shared<std::vector<std::uint8_t>>(bytes));
    EXPECT_TRUE(m.hasPaint());
    EXPECT_EQ(m.overlayData()[5 * 4], 120);
    m.clear();
    EXPECT_FALSE(m.hasPaint());
    EXPECT_EQ(m.overlayData()[5 * 4 + 3], 0);
    EXPECT_EQ(m.grayData()[5], 0);
}

TEST(MaskStore, SharedBytesAreCopiedOnceOnFirstWrite) {
    MaskStore m(50, 50);
    const quillo::MaskBytes recorded = m.gray();
    m.stroke({10, 10}, {10, 10}, 8, 0.3);
    const std::uint8_t* afterFirst = m.grayData();
    EXPECT_NE(afterFirst, recorded->data());
    EXPECT_EQ(std::count(recorded->begin(), recorded->end(), 0), 2500);
    m.stroke({20, 20}, {30, 20}, 8, 0.3);
    EXPECT_EQ(m.grayData(), afterFirst);
}

TEST(MaskStore, SegmentDabsAreSpacedByAFifthOfTheRadius) {
    // From (0,0) to (100,0) with size 48: 22 dabs, the last at (100, 0) reaching x = 123.
    MaskStore m(200, 30);
    const QRect dirty = m.stroke({0, 0}, {100, 0}, 48, 0.35);
    EXPECT_EQ(dirty.right(), 124);
    EXPECT_EQ(dirty.left(), 0);
    EXPECT_GT(m.grayData()[0 * 200 + 123], 0);
    EXPECT_EQ(m.grayData()[0 * 200 + 124], 0);
}

// Removing paint is painting's mirror: over fully painted pixels a removing stroke leaves 255
// minus what the same stroke paints on an empty mask, and the overlay follows.
TEST(MaskStoreEraser, RemovingLowersCoverageAsPaintingRaisesIt) {
    const struct { double size, feather; } brushes[] = {{48, 0.35}, {7, 0.0}, {1, 0.35}, {30, 1.0}};
    for (const auto& b : brushes) {
        MaskStore painted(80, 60);
        painted.stroke({5, 30}, {70, 25}, b.size, b.feather);

        MaskStore full(80, 60);
        full.set(std::make_shared<const std::vector<std::uint8_t>>(80 * 60, 255));
        full.stroke({5, 30}, {70, 25}, b.size, b.feather, MaskStore::Mode::remove);
        for (std::size_t i = 0; i < 80 * 60; ++i) {
            ASSERT_EQ(full.grayData()[i], 255 - painted.grayData()[i])
                << "pixel " << i << ", brush " << b.size;
            const auto t = MaskStore::tint(full.grayData()[i]);
            ASSERT_EQ(full.overlayData()[i * 4 + 3], t.a);
        }
        EXPECT_TRUE(full.hasPaint());
    }
}

TEST(MaskStoreEraser, RemovingNeverRaisesAndLeavesNoPaintWhenAllIsGone) {
    MaskStore m(40, 40);
    m.stroke({20, 20}, {20, 20}, 10, 0.35);
    const std::vector<std::uint8_t> before(m.grayData(), m.grayData() + 40 * 40);
    // A soft edge passing over weaker paint lowers nothing below its complement and raises
    // nothing.
    m.stroke({0, 0}, {39, 0}, 6, 0.5, MaskStore::Mode::remove);
    for (std::size_t i = 0; i < 40 * 40; ++i) {
        ASSERT_LE(m.grayData()[i], before[i]);
    }
    EXPECT_TRUE(m.hasPaint());
    // A big removing dab over the whole dab takes the last paint away.
    m.stroke({20, 20}, {20, 20}, 60, 0.0, MaskStore::Mode::remove);
    EXPECT_FALSE(m.hasPaint());
    for (std::size_t i = 0; i < 40 * 40; ++i) {
        ASSERT_EQ(m.grayData()[i], 0);
    }
}
