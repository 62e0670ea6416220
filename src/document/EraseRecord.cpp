// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/EraseRecord.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace quillo {

// Turns one finished erase into a record from which it can be blended again. The mask is scanned
// for the bounding box of its nonzero bytes, which is widened by the margin and cut at the image
// edges. Inside that window the mask is copied and the fill is worked out from the pixels before
// and after the erase. The new record takes over the earlier chain as its before, so the returned
// pointer is the newest link.
EraseRecords EraseRecord::after(EraseRecords before, const PixelImage& image,
                                const PixelImage& result, const std::vector<std::uint8_t>& mask) {
    const std::int64_t w = result.width();
    const std::int64_t h = result.height();
    if (std::int64_t(mask.size()) != w * h || image.width() != w || image.height() != h ||
        image.data().size() != result.data().size()) {
        return before;
    }
    std::int64_t minX = w, maxX = -1, minY = h, maxY = -1;
    for (std::int64_t y = 0; y < h; ++y) {
        const std::uint8_t* row = mask.data() + y * w;
        const auto* first = std::find_if(row, row + w, [](std::uint8_t v) { return v != 0; });
        if (first == row + w) {
            continue;
        }
        // The base of a reverse iterator lies one past its element: with paint in columns 3 to 5
        // it is 6, hence the - 1 below.
        const auto last =
            std::find_if(std::make_reverse_iterator(row + w), std::make_reverse_iterator(row),
                         [](std::uint8_t v) { return v != 0; });
        minX = std::min(minX, std::int64_t(first - row));
        maxX = std::max(maxX, std::int64_t(last.base() - row) - 1);
        minY = std::min(minY, y);
        maxY = y;
    }
    if (maxX < 0) {
        return before;
    }
    auto record = std::make_shared<EraseRecord>();
    record->x = std::max<std::int64_t>(0, minX - margin);
    record->y = std::max<std::int64_t>(0, minY - margin);
    record->width = std::min(w, maxX + margin + 1) - record->x;
    record->height = std::min(h, maxY + margin + 1) - record->y;
    record->fill.resize(std::size_t(record->width * record->height * 3));
    record->mask.resize(std::size_t(record->width * record->height));
    for (std::int64_t r = 0; r < record->height; ++r) {
        const std::int64_t at = (record->y + r) * w + record->x;
        const std::uint8_t* m = mask.data() + at;
        const std::uint8_t* was = image.bytes() + at * 4;
        const std::uint8_t* is = result.bytes() + at * 4;
        std::uint8_t* fill = record->fill.data() + r * record->width * 3;
        std::memcpy(record->mask.data() + r * record->width, m, std::size_t(record->width));
        for (std::int64_t c = 0; c < record->width; ++c) {
            const float a = weight(m[c]);
            for (int ch = 0; ch < 3; ++ch) {
                // With mask 85 the weight is 0.5, so 100 turned into 150 gives (150 - 50) / 0.5 =
                // 200. A weight of 0 would divide by zero.
                const float mixed = float(is[c * 4 + ch]);
                // is = (1 - a) was + a fill, rounded; solved for fill.
                const float v = a >= 1.0f || a <= 0.0f
                                    ? mixed
                                    : (mixed - (1.0f - a) * float(was[c * 4 + ch])) / a;
                // Dividing by a small weight magnifies the rounding in the result, so the value
                // can leave the byte range.
                fill[c * 3 + ch] = std::uint8_t(std::clamp(v + 0.5f, 0.0f, 255.0f));
            }
        }
    }
    record->before = std::move(before);
    return record;
}

} // namespace quillo
