#pragma once

#include "image/Expected.h"
#include "image/PixelImage.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillo {

// Image coding: the one adapter over libvips (decoding photos, encoding PNG and the export
// formats).
namespace ImageCodec {

// Long side of every decoded image, in pixels.
inline constexpr int maxSide = 3072;

enum class Failure {
    none,
    noSource,     // cannot be opened, or no loader recognises the contents
    noProperties, // a loader recognised them but the header has no usable size
    undecodable,  // the header was fine but the pixels could not be decoded
};

// What a photo says about itself, carried from its decoding to its export. The blobs are as
// the file held them (EXIF with or without its "Exif" header; XMP as a packet).
struct Metadata {
    QByteArray exif;
    QByteArray xmp;
    bool operator==(const Metadata&) const = default;
};

struct Decoded {
    std::optional<PixelImage> image;
    Failure failure = Failure::none;
    Metadata metadata;
};

enum class Format { jpeg, webp, png, tiff };
inline constexpr int defaultQuality = 92;

// First frame, orientation applied, long side capped at min(long side, maxSide) while
// decoding, colour-managed to 8-bit sRGB, transparency flattened onto white.
Decoded decodeFile(const QString& path);
Decoded decodeBytes(const QByteArray& bytes);

// 8-bit RGB PNG with an embedded sRGB profile; empty on failure.
std::optional<QByteArray> encodePng(const PixelImage& image);

// 8-bit RGB in the given format, tagged sRGB, with the photo's XMP and EXIF (TIFF: XMP only).
// The EXIF orientation is reset to upright, since the pixels are, and its embedded thumbnail
// dropped, since it shows the picture as it was. quality applies to JPEG and WebP.
Expected<QByteArray> encode(const PixelImage& image, Format format, const Metadata& metadata,
                            int quality = defaultQuality);

} // namespace ImageCodec

} // namespace quillo
