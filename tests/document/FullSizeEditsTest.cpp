// SPDX-License-Identifier: GPL-3.0-or-later
// The erases of a working copy made again at the photo's own size.
#include "document/FullSizeEdits.h"

#include "document/EraseRecord.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

using quillo::EraseRecord;
using quillo::EraseRecords;
using quillo::FullSizeEdits;
using quillo::PixelImage;

namespace {

struct Rgb {
    int r, g, b;
};

// A gradient, so that a pixel moved or blended shows.
PixelImage gradient(int w, int h) {
    PixelImage::Bytes bytes(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = bytes.data() + (std::size_t(y) * w + x) * 4;
            p[0] = std::uint8_t(x * 255 / std::max(1, w - 1));
            p[1] = std::uint8_t(y * 255 / std::max(1, h - 1));
            p[2] = std::uint8_t((x + y) % 256);
            p[3] = 255;
        }
    }
    return PixelImage(w, h, std::move(bytes));
}

Rgb at(const PixelImage& image, std::int64_t x, std::int64_t y) {
    const std::uint8_t* p = image.bytes() + (y * image.width() + x) * 4;
    return {p[0], p[1], p[2]};
}

// A mask with value inside the rectangle [x0, x1) x [y0, y1).
std::vector<std::uint8_t> boxMask(int w, int h, int x0, int y0, int x1, int y1,
                                  std::uint8_t value = 255) {
    std::vector<std::uint8_t> mask(std::size_t(w) * h, 0);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            mask[std::size_t(y) * w + x] = value;
        }
    }
    return mask;
}

// What the erase does on the working copy: the fill mixed in through the mask.
PixelImage erased(const PixelImage& image, const std::vector<std::uint8_t>& mask, Rgb fill) {
    PixelImage::Bytes bytes = image.data();
    for (std::size_t k = 0; k < mask.size(); ++k) {
        const float a = EraseRecord::weight(mask[k]);
        const int f[3] = {fill.r, fill.g, fill.b};
        for (int ch = 0; ch < 3; ++ch) {
            const float v = (1 - a) * float(bytes[k * 4 + ch]) + a * float(f[ch]) + 0.5f;
            bytes[k * 4 + ch] = std::uint8_t(std::clamp(v, 0.0f, 255.0f));
        }
    }
    return PixelImage(image.width(), image.height(), std::move(bytes));
}

} // namespace

TEST(EraseRecord, KeepsTheWindowAroundThePaintedPixelsCutAtTheEdges) {
    const PixelImage image = gradient(40, 20);
    struct Row {
        const char* name;
        int x0, y0, x1, y1;      // painted
        std::int64_t x, y, w, h; // expected window
    };
    const Row rows[] = {
        {"inside", 10, 8, 14, 12, 6, 4, 12, 12},
        {"at the top-left corner", 0, 0, 2, 3, 0, 0, 6, 7},
        {"at the bottom-right corner", 37, 18, 40, 20, 33, 14, 7, 6},
    };
    for (const Row& row : rows) {
        const auto mask = boxMask(40, 20, row.x0, row.y0, row.x1, row.y1);
        const PixelImage result = erased(image, mask, {0, 200, 0});
        const EraseRecords r = EraseRecord::after({}, image, result, mask);
        ASSERT_TRUE(r) << row.name;
        EXPECT_EQ(r->x, row.x) << row.name;
        EXPECT_EQ(r->y, row.y) << row.name;
        EXPECT_EQ(r->width, row.w) << row.name;
        EXPECT_EQ(r->height, row.h) << row.name;
        EXPECT_EQ(r->mask[std::size_t((row.y0 - r->y) * r->width + (row.x0 - r->x))], 255);
        EXPECT_EQ(r->mask[0], row.x0 == 0 && row.y0 == 0 ? 255 : 0) << row.name;
    }
}

TEST(EraseRecord, TakesTheFillBackOutOfASoftMix) {
    const PixelImage image = gradient(30, 30);
    // 60 only mixes the fill in; the record holds the fill itself.
    const auto mask = boxMask(30, 30, 10, 10, 20, 20, 60);
    const PixelImage result = erased(image, mask, {30, 220, 90});
    const EraseRecords r = EraseRecord::after({}, image, result, mask);
    ASSERT_TRUE(r);
    const std::uint8_t* f = r->fill.data() + ((15 - r->y) * r->width + (15 - r->x)) * 3;
    EXPECT_NEAR(f[0], 30, 3);
    EXPECT_NEAR(f[1], 220, 3);
    EXPECT_NEAR(f[2], 90, 3);
}

TEST(EraseRecord, NothingPaintedOrSizesThatDisagreeAddNoRecord) {
    const PixelImage image = gradient(16, 16);
    const auto painted = boxMask(16, 16, 4, 4, 8, 8);
    const EraseRecords first = EraseRecord::after({}, image, image, painted);
    ASSERT_TRUE(first);
    EXPECT_EQ(EraseRecord::after(first, image, image, boxMask(16, 16, 0, 0, 0, 0)), first);
    EXPECT_EQ(EraseRecord::after(first, image, image, boxMask(8, 8, 0, 0, 4, 4)), first);
    EXPECT_EQ(EraseRecord::after(first, gradient(8, 8), image, painted), first);
}

TEST(FullSizeEdits, OutsideTheScaledUpMaskThePhotoIsUntouched) {
    // A working copy of 40 x 30 for a photo of 120 x 90.
    const PixelImage work = gradient(40, 30);
    const PixelImage full = gradient(120, 90);
    const auto mask = boxMask(40, 30, 12, 10, 20, 16);
    const PixelImage result = erased(work, mask, {0, 255, 0});
    const FullSizeEdits edits(EraseRecord::after({}, work, result, mask), 40, 30, 120, 90);
    ASSERT_FALSE(edits.empty());
    const PixelImage out = edits.applyTo(full);
    ASSERT_EQ(out.width(), 120);
    // The painted box at full size, and the reach of the kernel around it: 3 working pixels.
    const int reach = 3 * 3 + 1;
    int changedOutside = 0;
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 120; ++x) {
            const bool near =
                x >= 36 - reach && x < 60 + reach && y >= 30 - reach && y < 48 + reach;
            const Rgb a = at(out, x, y);
            const Rgb b = at(full, x, y);
            if (!near && (a.r != b.r || a.g != b.g || a.b != b.b)) {
                ++changedOutside;
            }
        }
    }
    EXPECT_EQ(changedOutside, 0);
    // Well inside, the fill.
    for (const auto& [x, y] : {std::pair{40, 34}, std::pair{48, 39}, std::pair{55, 44}}) {
        const Rgb p = at(out, x, y);
        EXPECT_LE(p.r, 2) << x << "," << y;
        EXPECT_GE(p.g, 253) << x << "," << y;
        EXPECT_LE(p.b, 2) << x << "," << y;
    }
}

TEST(FullSizeEdits, ErasesApplyInTheirOrderAndBandsAgreeWithTheWhole) {
    const PixelImage work = gradient(20, 20);
    const auto first = boxMask(20, 20, 2, 2, 14, 14);
    const auto second = boxMask(20, 20, 8, 8, 18, 18);
    const PixelImage afterFirst = erased(work, first, {255, 0, 0});
    const PixelImage afterSecond = erased(afterFirst, second, {0, 0, 255});
    const EraseRecords records = EraseRecord::after(EraseRecord::after({}, work, afterFirst, first),
                                                    afterFirst, afterSecond, second);
    const FullSizeEdits edits(records, 20, 20, 50, 50);
    const PixelImage full = gradient(50, 50);
    const PixelImage whole = edits.applyTo(full);
    // The overlap was painted last by the second erase. (The points are far enough inside
    // that the kernel reads only one fill.)
    const Rgb overlap = at(whole, 27, 27);
    EXPECT_LE(overlap.r, 2);
    EXPECT_GE(overlap.b, 253);
    const Rgb firstOnly = at(whole, 12, 12);
    EXPECT_GE(firstOnly.r, 253);
    EXPECT_LE(firstOnly.b, 2);

    // Bands of odd sizes, as the encoder asks for them, give the same pixels.
    PixelImage::Bytes banded = full.data();
    for (std::int64_t top = 0; top < 50; top += 7) {
        for (std::int64_t left = 0; left < 50; left += 16) {
            const std::int64_t w = std::min<std::int64_t>(16, 50 - left);
            const std::int64_t h = std::min<std::int64_t>(7, 50 - top);
            // A band of its own, as a region is.
            std::vector<std::uint8_t> band(std::size_t(w * h * 4));
            for (std::int64_t y = 0; y < h; ++y) {
                std::memcpy(band.data() + y * w * 4, banded.data() + ((top + y) * 50 + left) * 4,
                            std::size_t(w * 4));
            }
            edits.apply(left, top, w, h, band.data(), std::size_t(w * 4));
            for (std::int64_t y = 0; y < h; ++y) {
                std::memcpy(banded.data() + ((top + y) * 50 + left) * 4, band.data() + y * w * 4,
                            std::size_t(w * 4));
            }
        }
    }
    EXPECT_EQ(banded, whole.data());
}
