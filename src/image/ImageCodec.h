// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "image/Expected.h"
#include "image/PixelImage.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace quillo {

// Image coding: the one adapter over libvips (decoding photos, encoding PNG and the export
// formats).
namespace ImageCodec {

// Long side of every decoded image, in pixels.
inline constexpr int maxSide = 3072;

// Pictures whose header claims more pixels are refused before any decoding: well above the
// largest camera sensors (about 150 megapixels), well below what a forged header can claim.
inline constexpr std::int64_t maxPixels = 200'000'000;

// Image bytes beyond this are refused, and readers of a stream stop here: no photo is this
// large, while /dev/zero or an endless pipe would otherwise fill the memory.
inline constexpr qsizetype maxBytes = qsizetype(1) << 30;

enum class Failure {
    none,
    noSource,    // not a regular readable file, too many bytes, or no loader recognises them
    undecodable, // a loader recognised the format but the picture could not be decoded
    tooLarge,    // the header claims more than maxPixels
};

// What a photo says about itself, carried from its decoding to its export. The blobs are as
// the file held them (EXIF with or without its "Exif" header; XMP as a packet).
struct Metadata {
    // The resolution a photo states, in pixels per millimetre across and down as shown upright,
    // and whether its file gave it per inch (else per centimetre).
    struct Resolution {
        double x = 0;
        double y = 0;
        bool inches = true;
        bool operator==(const Resolution&) const = default;
    };
    QByteArray exif;
    QByteArray xmp;
    std::optional<Resolution> resolution; // none when the photo states none
    bool operator==(const Metadata&) const = default;
};

struct Decoded {
    std::optional<PixelImage> image;
    Failure failure = Failure::none;
    Metadata metadata;
    // The photo's own size, upright, whatever size it was decoded at.
    std::int64_t fullWidth = 0;
    std::int64_t fullHeight = 0;
    // What the header claims, for a picture refused as tooLarge.
    std::int64_t claimedPixels = 0;
};

// Decodes at the photo's own size.
inline constexpr int fullSize = std::numeric_limits<int>::max();

enum class Format { jpeg, webp, png, tiff };
inline constexpr int defaultQuality = 92;

// First frame, orientation applied, long side capped at min(long side, maxSide) while
// decoding, colour-managed to 8-bit sRGB (an embedded profile is used with relative
// colorimetric intent), transparency flattened onto white. Only JPEG, PNG, WebP, TIFF, GIF
// and HEIF/AVIF are read; a file must be a regular file. longSide lowers the cap (fullSize
// lifts it); a stop flag set from another thread ends the decode as a failure.
Decoded decodeFile(const QString& path, int longSide = maxSide,
                   const std::atomic<bool>* stop = nullptr);
Decoded decodeBytes(const QByteArray& bytes, int longSide = maxSide,
                    const std::atomic<bool>* stop = nullptr);

// A grey-scale mask, one byte per pixel, row by row.
struct Mask {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> values;
};

struct DecodedMask {
    std::optional<Mask> mask;
    Failure failure = Failure::none;
};

// A mask read by the rules of decodeFile (a regular file, the same loaders and pixel limit, the
// first frame, orientation applied, a picture cut short fails), at its own size: colour masks
// by their luminance, transparent parts as unpainted (0), the values as the file holds them
// without colour management.
DecodedMask decodeMaskFile(const QString& path);

// 8-bit RGB PNG with an embedded sRGB profile and no resolution entry; empty on failure.
std::optional<QByteArray> encodePng(const PixelImage& image);

// 8-bit RGB in the given format, tagged sRGB, with the photo's XMP and EXIF (TIFF: XMP only).
// The EXIF orientation is reset to upright, since the pixels are, and its embedded thumbnail
// dropped, since it shows the picture as it was. The photo's resolution is kept; without one
// the file states none (PNG: no pHYs chunk; JPEG, WebP and TIFF, which always carry the
// entries: a resolution unit of "none" over a square pixel). quality applies to JPEG and WebP.
Expected<QByteArray> encode(const PixelImage& image, Format format, const Metadata& metadata,
                            int quality = defaultQuality);

// Changes a band of rows in place: width x height pixels at (left, top) of the full image, 4
// bytes each as in PixelImage, rows stride bytes apart. Called from several threads at once.
using RowEdit = std::function<void(std::int64_t left, std::int64_t top, std::int64_t width,
                                   std::int64_t height, std::uint8_t* pixels, std::size_t stride)>;

// As encode() of the photo decoded at full size and passed through edit, band by band, so that
// the full-size raster is never held whole.
Expected<QByteArray> encodeEditedFile(const QString& path, const RowEdit& edit, Format format,
                                      const Metadata& metadata, int quality = defaultQuality);
Expected<QByteArray> encodeEditedBytes(const QByteArray& bytes, const RowEdit& edit, Format format,
                                       const Metadata& metadata, int quality = defaultQuality);

} // namespace ImageCodec

} // namespace quillo
