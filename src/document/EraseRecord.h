// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "image/PixelImage.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillo {

struct EraseRecord;
// The erases that made an image from the photo as opened, newest first; empty for none.
using EraseRecords = std::shared_ptr<const EraseRecord>;

// What one erase painted on the working copy: its fill in a window around the painted pixels
// and the soft mask it blended with there, with the erases before it. History entries share
// records, so undo and redo never copy them.
struct EraseRecord {
    // The window, in working-copy pixels: the painted pixels and a margin of unpainted ones
    // wide enough for scaling up, cut at the image's edges.
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    // The fill the erase blended in, 3 bytes (R, G, B) a pixel: the working result where the
    // mask replaced the pixel, taken back out of the mix where it only blended, and the image
    // itself where it is unpainted.
    std::vector<std::uint8_t> fill;
    std::vector<std::uint8_t> mask; // 1 byte a pixel
    EraseRecords before;

    // Unpainted pixels kept around the painted ones: the reach of the Lanczos3 kernel when
    // scaling up, plus one.
    static constexpr std::int64_t margin = 4;

    // The records after an erase that turned image into result through mask (one byte a
    // pixel); before unchanged when the mask paints nothing or the sizes disagree.
    static EraseRecords after(EraseRecords before, const PixelImage& image,
                              const PixelImage& result, const std::vector<std::uint8_t>& mask);

    // The erase's mix of a pixel with its fill: 0 keeps the pixel, 170 or more replaces it,
    // through a smoothstep.
    static float weight(std::uint8_t mask) {
        const float t = std::min((float(mask) / 255.0f) * 1.5f, 1.0f);
        return t * t * (3.0f - (t + t));
    }
};

} // namespace quillo
