// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "document/EraseRecord.h"
#include "image/PixelImage.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillo {

// The erases of the working copy made again at the photo's own size: each erase's window of
// the working result scaled up with our Lanczos3 resampler and blended into the full-size photo
// by its scaled-up soft mask, in the order they were made. Pixels that no scaled-up mask
// reaches are never written.
class FullSizeEdits {
public:
    // From the records of a working copy of workWidth x workHeight, for a photo of fullWidth x
    // fullHeight (the same picture, upright).
    FullSizeEdits(const EraseRecords& records, std::int64_t workWidth, std::int64_t workHeight,
                  std::int64_t fullWidth, std::int64_t fullHeight);

    bool empty() const { return patches_.empty(); }

    // Applies the erases to a band of the full-size photo: width x height pixels at (left, top),
    // 4 bytes each, rows stride bytes apart. Safe to call from several threads at once.
    void apply(std::int64_t left, std::int64_t top, std::int64_t width, std::int64_t height,
               std::uint8_t* pixels, std::size_t stride) const;

    // The whole full-size photo with the erases applied.
    PixelImage applyTo(const PixelImage& full) const;

private:
    struct Patch {
        std::int64_t x, y, width, height; // in full-size pixels
        std::vector<std::uint8_t> rgb;    // 3 bytes a pixel
        std::vector<std::uint8_t> mask;
    };
    std::vector<Patch> patches_; // oldest first
};

} // namespace quillo
