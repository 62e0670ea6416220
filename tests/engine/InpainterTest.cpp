// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/Inpainter.h"

#include "ScriptModelTest.h"
#include "engine/LamaError.h"
#include "engine/TorchModel.h"
#include "support/TestImages.h"
#include "support/TinyModels.h"

#include <QTemporaryDir>
#include <array>
#include <gtest/gtest.h>

namespace quillo {
namespace {

using Box = Inpainter::Box;
using Window = Inpainter::Window;

// Pins the window arithmetic on plain numbers, with no model or photo. A box is first and last
// column, then first and last row, both ends inclusive; a window is left, top, width, height.
TEST(InpainterWindow, SizeAndPosition) {
    struct Case {
        const char* what;
        Box box;
        std::int64_t width, height;
        Window expected;
    };
    // The expected values follow one rule: the side is 1.8 times the longer box side, truncated
    // and at least 800, centred on the box, then shifted into the photo and cut to it. For the
    // 1000 x 200 box the side is 1800 and the middle column (1000 + 1999) / 2 = 1499, so the left
    // edge is 1499 - 900 = 599; the top is 1099 - 900 = 199.
    const Case cases[] = {
        {"one pixel, centred, no scaling",
         {2000, 2000, 1500, 1500},
         4000,
         3000,
         {1600, 1100, 800, 800}},
        {"1000 x 200 box: side 1800", {1000, 1999, 1000, 1199}, 4000, 3000, {599, 199, 1800, 1800}},
        {"side truncated: 445 * 1.8 = 801", {100, 544, 100, 100}, 4000, 3000, {0, 0, 801, 801}},
        {"right and bottom edges shift it back",
         {3990, 3999, 2995, 2999},
         4000,
         3000,
         {3200, 2200, 800, 800}},
        {"left and top edges start at 0", {0, 5, 0, 5}, 4000, 3000, {0, 0, 800, 800}},
        {"narrow photo: cut to its width", {100, 199, 400, 499}, 600, 1000, {0, 49, 600, 800}},
        {"small photo: the whole photo", {10, 20, 10, 20}, 300, 200, {0, 0, 300, 200}},
        {"box longer than the photo", {0, 2999, 0, 9}, 3072, 2304, {0, 0, 3072, 2304}},
    };
    // The case's text goes into the failure message, because the loop would otherwise not tell
    // which row failed.
    for (const Case& c : cases) {
        EXPECT_EQ(Inpainter::window(c.box, c.width, c.height), c.expected) << c.what;
    }
}

// Runs the whole path from photo and mask to result with tiny models whose output is known in
// advance, so an expected pixel can be worked out by hand.
class InpainterTest : public test::ScriptModelTest {
protected:
    // The colours are unit floats, so 1.0 comes out as 255 and 0.2 as 51.
    std::shared_ptr<TorchModel> constant(float r, float g, float b) {
        const std::string p = nextPath();
        test::saveConstantModel(p, r, g, b);
        return TorchModel::load(p);
    }
    std::shared_ptr<TorchModel> identity() {
        return model("def forward(self, image, mask):\n    return image\n");
    }
    // Returns, as a grey level, how many pixels of the model mask are set.
    std::shared_ptr<TorchModel> maskCounter() {
        // The sum is broadcast over all three colour planes. A count above 1.5 is taken as a level
        // from 0 to 255; a count of 1 would be scaled up to 255, so tests need a mask of several
        // pixels or none.
        return model("def forward(self, image, mask):\n"
                     "    return torch.zeros_like(image) + mask.sum()\n");
    }

    // A pattern photo whose fourth bytes vary, so that a changed alpha would show.
    static PixelImage photo(int w, int h) {
        PixelImage p = test::patternPixels(w, h);
        PixelImage::Bytes bytes = p.data();
        for (std::size_t i = 3; i < bytes.size(); i += 4) {
            // Counts pixels modulo 7, giving fourth bytes from 0 to 6, so neighbours differ and a
            // shifted or overwritten alpha is noticed.
            bytes[i] = std::uint8_t(i / 4 % 7);
        }
        return PixelImage(w, h, std::move(bytes));
    }

    // Builds a mask that is 0 except for one rectangle. The rectangle must lie inside w x h:
    // nothing is clipped here, and a row that is too wide would run on into the next one.
    static std::vector<std::uint8_t> paint(std::int64_t w, std::int64_t h, int x0, int y0, int bw,
                                           int bh, std::uint8_t value = 255) {
        std::vector<std::uint8_t> mask(std::size_t(w * h), 0);
        for (int y = y0; y < y0 + bh; ++y) {
            std::fill_n(mask.begin() + y * w + x0, bw, value);
        }
        return mask;
    }

    // The pointer refers to the image's own storage, so it must not outlive the image.
    static const std::uint8_t* pixel(const PixelImage& img, std::int64_t x, std::int64_t y) {
        return img.bytes() + (y * img.width() + x) * 4;
    }

    // Every pixel with mask 0 and every fourth byte are as in the input.
    static void expectUntouchedOutsideMask(const PixelImage& in, const PixelImage& out,
                                           const std::vector<std::uint8_t>& mask) {
        // These checks come first because the loop below indexes both buffers by the mask. A
        // failed ASSERT leaves this helper but not the calling test.
        ASSERT_EQ(out.width(), in.width());
        ASSERT_EQ(out.height(), in.height());
        ASSERT_EQ(out.data().size(), in.data().size());
        std::size_t changed = 0;
        for (std::size_t k = 0; k < mask.size(); ++k) {
            const bool same =
                std::equal(in.bytes() + k * 4, in.bytes() + k * 4 + 3, out.bytes() + k * 4);
            // Colours may differ where the mask is nonzero, but the fourth byte has to match there
            // too.
            if ((mask[k] == 0 && !same) || in.bytes()[k * 4 + 3] != out.bytes()[k * 4 + 3]) {
                ++changed;
            }
        }
        EXPECT_EQ(changed, 0u);
    }
};

// The three calls differ in the mask: painted, blank and missing. The same message for all shows
// that the model's size is checked before the shortcut for a blank mask and before the buffer
// sizes.
TEST_F(InpainterTest, WrongModelSizeFailsFirst) {
    const auto m512 =
        model("def forward(self, image, mask):\n    return image\n", {{"input_size", 512}});
    const PixelImage img = photo(40, 30);
    const char* expected = "The model expects 512\u00d7512 input, not 800\u00d7800.";
    EXPECT_EQ(lamaMessage([&] { Inpainter::run(img, paint(40, 30, 1, 1, 5, 5), *m512); }),
              expected);
    EXPECT_EQ(lamaMessage([&] { Inpainter::run(img, std::vector<std::uint8_t>(40 * 30), *m512); }),
              expected);
    // Even before the buffers are looked at.
    EXPECT_EQ(lamaMessage([&] { Inpainter::run(img, {}, *m512); }), expected);
}

// Covers both sides of the size check: a mask one row short, then image data one byte short. Both
// give the same message.
TEST_F(InpainterTest, MismatchedBuffersAreRefused) {
    const auto m = identity();
    const PixelImage img = photo(40, 30);
    EXPECT_EQ(
        lamaMessage([&] { Inpainter::run(img, std::vector<std::uint8_t>(40 * 29, 255), *m); }),
        "The mask doesn't match the image's size.");
    const PixelImage shortData(40, 30, PixelImage::Bytes(40 * 30 * 4 - 1, 0));
    EXPECT_EQ(lamaMessage(
                  [&] { Inpainter::run(shortData, std::vector<std::uint8_t>(40 * 30, 255), *m); }),
              "The mask doesn't match the image's size.");
}

TEST_F(InpainterTest, NothingPaintedReturnsTheInputWithoutPredicting) {
    // Viewing the image as 7 x 7 needs 49 elements, which it doesn't have, so a prediction would
    // throw. A normal return therefore proves that the model was not asked.
    const auto failing = model("def forward(self, image, mask):\n"
                               "    return image.view(7, 7)\n");
    const PixelImage img = photo(64, 48);
    const PixelImage out = Inpainter::run(img, std::vector<std::uint8_t>(64 * 48, 0), *failing);
    // Sharing storage is stricter than equal pixels: it shows that no copy was made.
    EXPECT_TRUE(out.sharesStorageWith(img));

    // A 0 x 0 photo matches an empty mask, so it passes the size check and counts as nothing
    // painted.
    const PixelImage empty(0, 0, {});
    EXPECT_EQ(Inpainter::run(empty, {}, *failing).width(), 0);
    // With paint, the same model's error reaches the caller as a runtime error.
    EXPECT_THROW(Inpainter::run(img, paint(64, 48, 3, 3, 2, 2), *failing), ModelRuntimeError);
}

TEST_F(InpainterTest, SinglePixelInALargePhotoUsesAnUnscaledWindow) {
    const PixelImage img = photo(4000, 3000);
    const auto mask = paint(4000, 3000, 2000, 1500, 1, 1);
    // Unscaled, the model mask is the painted pixel grown to 7 x 7.
    const PixelImage counted = Inpainter::run(img, mask, *maskCounter());
    // 7 x 7 = 49 also shows that the window wasn't resized, since scaling would change the number
    // of set pixels.
    EXPECT_EQ(pixel(counted, 2000, 1500)[0], 49);
    expectUntouchedOutsideMask(img, counted, mask);
    // Unscaled, an identity model gives back the exact bytes.
    const PixelImage same = Inpainter::run(img, mask, *identity());
    EXPECT_TRUE(same.samePixels(img));
}

TEST_F(InpainterTest, DilationIsClippedAtTheWindowBorder) {
    const PixelImage img = photo(1000, 900);
    const auto mask = paint(1000, 900, 0, 0, 1, 1);
    // The growth reaches 3 pixels each way, so in the corner just columns and rows 0 to 3 remain:
    // 4 x 4 = 16.
    EXPECT_EQ(pixel(Inpainter::run(img, mask, *maskCounter()), 0, 0)[0], 16);
}

TEST_F(InpainterTest, FaintPaintIsBlendedButNotAHoleForTheModel) {
    const PixelImage img = photo(1000, 900);
    // Value 10 is too faint to mark a hole but isn't 0, so the run still goes through the model
    // and the blend.
    const auto mask = paint(1000, 900, 500, 400, 20, 20, 10);
    const PixelImage out = Inpainter::run(img, mask, *maskCounter());
    // The model mask was empty, so the model gave black; value 10 moves about 1 % toward it.
    for (int y = 400; y < 420; ++y) {
        for (int x = 500; x < 520; ++x) {
            for (int ch = 0; ch < 3; ++ch) {
                const int before = pixel(img, x, y)[ch];
                const int after = pixel(out, x, y)[ch];
                ASSERT_LE(after, before);
                // For a level of 200 the allowed drop is 200 / 100 + 1 = 3; the extra 1 leaves
                // room for rounding.
                ASSERT_LE(before - after, before / 100 + 1) << x << "," << y;
            }
        }
    }
    expectUntouchedOutsideMask(img, out, mask);
}

TEST_F(InpainterTest, LargeBoxIsScaledToTheModelAndBack) {
    const PixelImage img = photo(4000, 3000);
    // The same 1000 x 200 box as in the window cases: a side of 1800 is reduced to 800 for the
    // model and enlarged again.
    const auto mask = paint(4000, 3000, 1000, 1000, 1000, 200);
    const PixelImage out = Inpainter::run(img, mask, *constant(0.0f, 1.0f, 0.2f));
    // First, middle and last painted pixel; the last is 1000 + 1000 - 1 = 1999 across and 1000 +
    // 200 - 1 = 1199 down.
    for (const auto& [x, y] : {std::pair{1000, 1000}, {1500, 1100}, {1999, 1199}}) {
        const std::uint8_t* p = pixel(out, x, y);
        EXPECT_EQ(p[0], 0);
        EXPECT_EQ(p[1], 255);
        EXPECT_EQ(p[2], 51);
    }
    expectUntouchedOutsideMask(img, out, mask);
    // The way through 800 x 800 and back blurs the pattern, so an identity model shows it.
    const PixelImage blurred = Inpainter::run(img, mask, *identity());
    EXPECT_FALSE(blurred.samePixels(img));
    expectUntouchedOutsideMask(img, blurred, mask);
}

TEST_F(InpainterTest, BoxesAtTheEdges) {
    const PixelImage img = photo(1200, 1000);
    const auto m = constant(1.0f, 0.0f, 0.0f);
    // Boxes near or at the corners force the window to shift, so a wrong offset when pasting back
    // would miss the paint. The probed pixel is the box's last one, for example 1195 + 4 = 1199,
    // the final column.
    for (const auto& [x0, y0] : {std::pair{1190, 990}, {0, 0}, {0, 995}, {1195, 0}}) {
        const auto mask = paint(1200, 1000, x0, y0, 5, 5);
        const PixelImage out = Inpainter::run(img, mask, *m);
        EXPECT_EQ(pixel(out, x0 + 4, y0 + 4)[0], 255) << x0 << "," << y0;
        EXPECT_EQ(pixel(out, x0 + 4, y0 + 4)[1], 0) << x0 << "," << y0;
        expectUntouchedOutsideMask(img, out, mask);
    }
}

TEST_F(InpainterTest, NarrowAndSmallPhotos) {
    const auto m = constant(0.0f, 0.0f, 1.0f);
    // The first size gives a 600 x 800 window, stretched in one direction only; the other two use
    // the whole photo, enlarged by different factors across and down.
    for (const auto& [w, h] : {std::pair{600, 1000}, {300, 200}, {120, 90}}) {
        const PixelImage img = photo(w, h);
        // A third plus a quarter is less than the whole, so the rectangle stays inside the photo.
        const auto mask = paint(w, h, w / 3, h / 3, std::max(1, w / 4), std::max(1, h / 4));
        const PixelImage out = Inpainter::run(img, mask, *m);
        const std::uint8_t* p = pixel(out, w / 3, h / 3);
        // Scaling by 8 or more in fixed point may lose a level of a flat colour.
        EXPECT_EQ(p[0], 0) << w << "x" << h;
        EXPECT_NEAR(p[2], 255, 1) << w << "x" << h;
        expectUntouchedOutsideMask(img, out, mask);
    }
}

TEST_F(InpainterTest, SoftMaskBlend) {
    // Four mask values down one column of a flat photo; the rest stays unpainted.
    PixelImage::Bytes bytes;
    for (int i = 0; i < 200 * 100; ++i) {
        bytes.insert(bytes.end(), {200, 100, 0, 9});
    }
    const PixelImage img(200, 100, std::move(bytes));
    std::vector<std::uint8_t> mask(200 * 100, 0);
    for (int y = 0; y < 4; ++y) {
        // Column 1 of rows 0 to 3 gets one value each, so the four blends can be compared on the
        // same starting colour.
        mask[y * 200 + 1] = std::array<std::uint8_t, 4>{255, 170, 85, 1}[y];
    }
    const PixelImage out = Inpainter::run(img, mask, *constant(0.0f, 1.0f, 1.0f));
    const auto at = [&](int y, int ch) { return int(pixel(out, 1, y)[ch]); };
    // 170 and up replace completely; 85 is an even mix; 1 barely moves.
    EXPECT_EQ((std::vector<int>{at(0, 0), at(0, 1), at(0, 2)}), (std::vector<int>{0, 255, 255}));
    EXPECT_EQ((std::vector<int>{at(1, 0), at(1, 1), at(1, 2)}), (std::vector<int>{0, 255, 255}));
    // Halfway between 200, 100, 0 and 0, 255, 255 is 100, 177.5, 127.5; the halves round up to 178
    // and 128.
    EXPECT_EQ((std::vector<int>{at(2, 0), at(2, 1), at(2, 2)}), (std::vector<int>{100, 178, 128}));
    // The blend isn't linear at the low end: a weight of 1 / 170 would already turn 200 into 199,
    // yet the pixel is expected unchanged.
    EXPECT_EQ((std::vector<int>{at(3, 0), at(3, 1), at(3, 2)}), (std::vector<int>{200, 100, 0}));
    expectUntouchedOutsideMask(img, out, mask);
}

TEST_F(InpainterTest, InputsAreNotChanged) {
    const PixelImage img = photo(900, 850);
    // A real copy, not a reference, since otherwise the later comparison would check the data
    // against itself.
    const PixelImage::Bytes before = img.data();
    const auto mask = paint(900, 850, 100, 100, 300, 300);
    const auto maskBefore = mask;
    const PixelImage out = Inpainter::run(img, mask, *constant(1.0f, 1.0f, 1.0f));
    // The counterpart of the blank mask: once something is painted, the result needs its own
    // storage.
    EXPECT_FALSE(out.sharesStorageWith(img));
    EXPECT_EQ(img.data(), before);
    EXPECT_EQ(mask, maskBefore);
}

TEST_F(InpainterTest, TimingSeparatesTheModel) {
    const PixelImage img = photo(900, 850);
    Inpainter::Timing timing;
    Inpainter::run(img, paint(900, 850, 10, 10, 30, 30), *identity(), timing);
    EXPECT_GT(timing.modelSeconds, 0.0);
    // The total includes the model's share, so it can equal that share but not fall below it.
    EXPECT_GE(timing.totalSeconds, timing.modelSeconds);
}

} // namespace
} // namespace quillo
