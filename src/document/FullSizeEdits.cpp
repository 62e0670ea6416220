// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/FullSizeEdits.h"

#include "image/Resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace quillo {

namespace {

// The erase's own mix, at full size.
void blendRow(std::uint8_t* dst, const std::uint8_t* fill, const std::uint8_t* mask,
              std::int64_t count) {
    for (std::int64_t c = 0; c < count; ++c) {
        // Skipped pixels keep their exact bytes; the fourth byte of a pixel is not written for
        // painted ones either.
        if (mask[c] == 0) {
            continue;
        }
        const float a = EraseRecord::weight(mask[c]);
        for (int ch = 0; ch < 3; ++ch) {
            const float v =
                (1.0f - a) * float(dst[c * 4 + ch]) + a * float(fill[c * 3 + ch]) + 0.5f;
            dst[c * 4 + ch] = std::uint8_t(std::clamp(v, 0.0f, 255.0f));
        }
    }
}

} // namespace

// Prepares one patch per erase up front, so that applying them later only reads shared data and
// blends.
FullSizeEdits::FullSizeEdits(const EraseRecords& records, std::int64_t workWidth,
                             std::int64_t workHeight, std::int64_t fullWidth,
                             std::int64_t fullHeight) {
    std::vector<const EraseRecord*> order;
    for (const EraseRecord* r = records.get(); r; r = r->before.get()) {
        order.push_back(r);
    }
    // The chain runs from newest to oldest, but a later erase must blend over what the earlier
    // ones left, so the order is turned round.
    std::reverse(order.begin(), order.end());
    // Guards the divisions below; with no patches the photo stays as it is.
    if (workWidth < 1 || workHeight < 1) {
        return;
    }
    const double sx = double(fullWidth) / double(workWidth);
    const double sy = double(fullHeight) / double(workHeight);
    for (const EraseRecord* r : order) {
        // Both edges are rounded, not the width. Going from 100 to 250 pixels, a window at 3 of
        // width 9 runs from 7.5, rounded to 8, up to 30, so it is 22 wide.
        const auto x0 = std::int64_t(std::llround(double(r->x) * sx));
        const auto y0 = std::int64_t(std::llround(double(r->y) * sy));
        const auto x1 =
            std::min(fullWidth, std::int64_t(std::llround(double(r->x + r->width) * sx)));
        const auto y1 =
            std::min(fullHeight, std::int64_t(std::llround(double(r->y + r->height) * sy)));
        // A narrow window can round to nothing when the full size is smaller than the working
        // copy.
        if (x1 <= x0 || y1 <= y0) {
            continue;
        }
        Patch p{x0, y0, x1 - x0, y1 - y0, {}, {}};
        p.rgb = Resampler::resample(r->fill.data(), int(r->width), int(r->height), 3, int(p.width),
                                    int(p.height));
        p.mask = Resampler::resample(r->mask.data(), int(r->width), int(r->height), 1, int(p.width),
                                     int(p.height));
        patches_.push_back(std::move(p));
    }
}

void FullSizeEdits::apply(std::int64_t left, std::int64_t top, std::int64_t width,
                          std::int64_t height, std::uint8_t* pixels, std::size_t stride) const {
    for (const Patch& p : patches_) {
        // The overlap of band and patch, in full-size pixels; when they share no rows the loop
        // below does not run.
        const std::int64_t x0 = std::max(left, p.x);
        const std::int64_t x1 = std::min(left + width, p.x + p.width);
        const std::int64_t y0 = std::max(top, p.y);
        const std::int64_t y1 = std::min(top + height, p.y + p.height);
        for (std::int64_t y = y0; y < y1; ++y) {
            // The pixel index within the patch, used as it is for the mask and times 3 for the
            // fill, while the destination is counted from the band's own corner.
            const std::int64_t at = (y - p.y) * p.width + (x0 - p.x);
            blendRow(pixels + std::size_t(y - top) * stride + std::size_t(x0 - left) * 4,
                     p.rgb.data() + at * 3, p.mask.data() + at, x1 - x0);
        }
    }
}

PixelImage FullSizeEdits::applyTo(const PixelImage& full) const {
    if (patches_.empty()) {
        return full;
    }
    PixelImage::Bytes bytes = full.data();
    // The whole photo is passed as one band, with rows packed at 4 bytes a pixel.
    apply(0, 0, full.width(), full.height(), bytes.data(), std::size_t(full.width() * 4));
    return PixelImage(full.width(), full.height(), std::move(bytes));
}

} // namespace quillo
