// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QColorSpace;

namespace quillo {

// The colour space every bitmap of the editor is tagged with; created once, on first use.
const QColorSpace& sRGB();

// An immutable 8-bit sRGB raster: 4 bytes per pixel (R, G, B, a spare byte that is always 255),
// top row first, rows packed. Copies share one byte buffer, so history entries never copy pixels.
class PixelImage {
public:
    using Bytes = std::vector<std::uint8_t>;

    PixelImage() = default;
    // The caller guarantees data.size() == width * height * 4.
    PixelImage(std::int64_t width, std::int64_t height, Bytes data);

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    const Bytes& data() const;
    const std::uint8_t* bytes() const { return data().data(); }

    bool sharesStorageWith(const PixelImage& other) const { return data_ == other.data_; }

    // Pixel equality: same storage is equal without reading; otherwise byte counts, then bytes.
    // Width and height are not compared.
    bool samePixels(const PixelImage& other) const;

    // Draws any QImage over opaque white into a new sRGB raster; empty when it cannot.
    static std::optional<PixelImage> fromQImage(const QImage& image);

    // An opaque sRGB QImage (Format_RGBX8888) over this raster's own bytes; it keeps the bytes
    // alive and, being read-only, detaches before anyone could write into them.
    QImage toQImage() const;

private:
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::shared_ptr<const Bytes> data_;
};

// Pixel equality over optional images: an absent image never equals a present one.
bool samePixels(const std::optional<PixelImage>& a, const std::optional<PixelImage>& b);

} // namespace quillo
