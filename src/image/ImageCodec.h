#pragma once

#include "image/PixelImage.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillo {

// Image coding: the one adapter over libvips (decoding photos, encoding PNG).
namespace ImageCodec {

// Long side of every decoded image, in pixels.
inline constexpr int maxSide = 3072;

enum class Failure {
    none,
    noSource,     // cannot be opened, or no loader recognises the contents
    noProperties, // a loader recognised them but the header has no usable size
    undecodable,  // the header was fine but the pixels could not be decoded
};

struct Decoded {
    std::optional<PixelImage> image;
    Failure failure = Failure::none;
};

// First frame, orientation applied, long side capped at min(long side, maxSide) while
// decoding, colour-managed to 8-bit sRGB, transparency flattened onto white.
Decoded decodeFile(const QString& path);
Decoded decodeBytes(const QByteArray& bytes);

// 8-bit RGB PNG with an embedded sRGB profile; empty on failure.
std::optional<QByteArray> encodePng(const PixelImage& image);

} // namespace ImageCodec

} // namespace quillo
