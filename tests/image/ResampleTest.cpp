// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/Resampler.h"
#include "support/TestImages.h"

#include <gtest/gtest.h>

namespace Resampler = quillo::Resampler;

// Runs Resampler::resample on interleaved 8-bit buffers and checks the result by value: flat
// colours and same-size copies must be exact, a smooth ramp may drift slightly, and empty sizes
// have fixed results. The calls pass source size, band count and target size, and the returned
// vector holds width x height x bands bytes.
TEST(Resample, FlatColoursStayExactAtEveryScale) {
    struct Row {
        int srcW, srcH, dstW, dstH, bands;
    };
    const Row rows[] = {
        {800, 800, 1800, 1800, 3}, {1800, 1800, 800, 800, 3}, {1800, 1800, 800, 800, 1},
        {600, 1000, 800, 800, 3},  {100, 80, 800, 800, 4},    {800, 800, 2, 1, 3},
        {800, 800, 1, 1, 1},       {800, 800, 64, 64, 3},     {800, 800, 5, 800, 3},
    };
    for (const Row& r : rows) {
        std::vector<std::uint8_t> src(std::size_t(r.srcW * r.srcH * r.bands));
        for (std::size_t i = 0; i < src.size(); ++i) {
            // Band 0 is 255 and band b is 40 * b, so four bands repeat 255, 40, 80, 120. At 255 a
            // slight excess in the filter weights could overflow the byte.
            src[i] = std::uint8_t(i % std::size_t(r.bands) == 0 ? 255 : 40 * (i % r.bands));
        }
        const auto out = Resampler::resample(src.data(), r.srcW, r.srcH, r.bands, r.dstW, r.dstH);
        ASSERT_EQ(out.size(), std::size_t(r.dstW * r.dstH * r.bands));
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Every source pixel is alike, so the first one gives the expected value for each
            // band.
            ASSERT_EQ(out[i], src[i % std::size_t(r.bands)])
                << r.srcW << "x" << r.srcH << " -> " << r.dstW << "x" << r.dstH << " at " << i;
        }
    }
}

TEST(Resample, SameSizeIsTheIdentity) {
    const quillo::PixelImage p = quillo::test::patternPixels(37, 23);
    const auto out = Resampler::resample(p.bytes(), 37, 23, 4, 37, 23);
    EXPECT_EQ(out, p.data());
}

TEST(Resample, ScalingUpAndBackKeepsDetailClose) {
    // Smooth content: a horizontal ramp survives the round trip within a level or two.
    std::vector<std::uint8_t> ramp(300 * 200);
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 300; ++x) {
            ramp[std::size_t(y * 300 + x)] = std::uint8_t(x * 255 / 299);
        }
    }
    const auto up = Resampler::resample(ramp.data(), 300, 200, 1, 800, 800);
    const auto back = Resampler::resample(up.data(), 800, 800, 1, 300, 200);
    // Rows are identical, so row 100 stands for all; five columns at each side are left out, where
    // the filter meets the border.
    for (int x = 5; x < 295; ++x) {
        ASSERT_NEAR(back[std::size_t(100 * 300 + x)], ramp[std::size_t(100 * 300 + x)], 2) << x;
    }
}

TEST(Resample, NothingToDoGivesAnEmptyOrZeroBuffer) {
    const std::uint8_t one[3] = {1, 2, 3};
    EXPECT_TRUE(Resampler::resample(one, 1, 1, 3, 0, 5).empty());
    // An empty source with a real target still gives a full buffer: 2 x 2 x 3 = 12 zeros.
    EXPECT_EQ(Resampler::resample(one, 0, 1, 3, 2, 2), std::vector<std::uint8_t>(12, 0));
    EXPECT_EQ(Resampler::resample(one, 1, 1, 3, 2, 2),
              (std::vector<std::uint8_t>{1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3}));
}
