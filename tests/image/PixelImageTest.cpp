// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/PixelImage.h"

#include "support/TestImages.h"

#include <QColorSpace>
#include <gtest/gtest.h>

using quillo::PixelImage;

// Checks that PixelImage compares by content, converts to and from QImage without changing opaque
// colours, and lends its buffer to a QImage until that image is written to. Inputs are small
// generated patterns or hand-filled buffers at four bytes a pixel, so expected bytes can be worked
// out by hand. Each test builds its own pictures and depends on no other.
TEST(PixelImage, EqualityLooksAtStorageThenBytesNotShape) {
    PixelImage a(2, 8, PixelImage::Bytes(64, 7));
    PixelImage sameBytesOtherShape(4, 4, PixelImage::Bytes(64, 7));
    PixelImage differentByte(2, 8, [] {
        PixelImage::Bytes b(64, 7);
        // Byte 63 is the spare fourth byte of the last pixel, so the comparison has to reach the
        // very end and count spare bytes too.
        b[63] = 8;
        return b;
    }());
    PixelImage shorter(2, 7, PixelImage::Bytes(56, 7));
    PixelImage copy = a;

    EXPECT_TRUE(copy.sharesStorageWith(a));
    EXPECT_EQ(copy.bytes(), a.bytes());
    EXPECT_TRUE(a.samePixels(copy));
    // 2 x 8 and 4 x 4 both come to 16 pixels, or 64 equal bytes.
    EXPECT_TRUE(a.samePixels(sameBytesOtherShape));
    EXPECT_FALSE(a.samePixels(differentByte));
    EXPECT_FALSE(a.samePixels(shorter));
    EXPECT_FALSE(quillo::samePixels(std::optional<PixelImage>(a), std::nullopt));
    EXPECT_TRUE(quillo::samePixels(std::nullopt, std::nullopt));
}

TEST(PixelImage, QImageRoundTripKeepsColourAndSetsSpareByte) {
    const PixelImage source = quillo::test::patternPixels(5, 3);
    const QImage q = source.toQImage();
    ASSERT_EQ(q.format(), QImage::Format_RGBX8888);
    EXPECT_EQ(q.colorSpace(), quillo::sRGB());
    const auto back = PixelImage::fromQImage(q);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width(), 5);
    EXPECT_EQ(back->height(), 3);
    EXPECT_TRUE(back->samePixels(source));
    EXPECT_FALSE(back->sharesStorageWith(source));
}

TEST(PixelImage, FromQImageFlattensOntoWhite) {
    QImage argb(3, 1, QImage::Format_ARGB32);
    argb.setPixelColor(0, 0, QColor(0, 0, 0, 0));
    argb.setPixelColor(1, 0, QColor(0, 0, 0, 128));
    argb.setPixelColor(2, 0, QColor(10, 20, 30, 255));
    const auto img = PixelImage::fromQImage(argb);
    ASSERT_TRUE(img);
    const auto* p = img->bytes();
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}), (std::vector<int>{255, 255, 255, 255}));
    // Black at alpha 128 over white leaves 255 - 128 = 127; the tolerance allows for rounding.
    EXPECT_NEAR(p[4], 127, 2);
    EXPECT_EQ(p[4], p[5]);
    EXPECT_EQ(p[7], 255);
    EXPECT_EQ((std::vector<int>{p[8], p[9], p[10], p[11]}), (std::vector<int>{10, 20, 30, 255}));
}

TEST(PixelImage, OnePixelHasFourBytes) {
    const auto img = PixelImage::fromQImage(quillo::test::patternImage(1, 1));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->data().size(), 4u);
}

TEST(PixelImage, QImageSharesTheBytesAndDetachesOnWrite) {
    const PixelImage source = quillo::test::patternPixels(4, 4);
    QImage q = source.toQImage();
    // constBits is needed here: bits would detach the QImage and the pointers would differ.
    EXPECT_EQ(q.constBits(), source.bytes());
    q.setPixel(0, 0, 0);
    EXPECT_NE(q.constBits(), source.bytes());
    EXPECT_TRUE(source.samePixels(quillo::test::patternPixels(4, 4)));
}
