// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

// Our own separable Lanczos3, used to scale the inpainting window both ways: libvips enlarges
// with a bicubic kernel, refuses very large shrink factors and drifts flat colours.
namespace quillo::Resampler {

// Lanczos3 resampling of an interleaved 8-bit buffer (packed rows, 1, 3 or 4 bands) to exactly
// dstW x dstH.
std::vector<std::uint8_t> resample(const std::uint8_t* src, int srcW, int srcH, int bands, int dstW,
                                   int dstH);

} // namespace quillo::Resampler
