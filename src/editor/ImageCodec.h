#pragma once

#include "PixelImage.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace quillo {

// Image coding and resampling: the one adapter over libvips (decoding photos, encoding PNG),
// and the Lanczos3 resampler the inpainting window is scaled with.
class ImageCodec {
public:
    // Long side of every decoded image, in pixels.
    static constexpr int maxSide = 3072;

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
    static Decoded decodeFile(const QString& path);
    static Decoded decodeBytes(const QByteArray& bytes);

    // 8-bit RGB PNG with an embedded sRGB profile; empty on failure.
    static std::optional<QByteArray> encodePng(const PixelImage& image);

    // Lanczos3 resampling of an interleaved 8-bit buffer (packed rows, 1, 3 or 4 bands) to
    // exactly dstW x dstH.
    static std::vector<std::uint8_t> resample(const std::uint8_t* src, int srcW, int srcH,
                                              int bands, int dstW, int dstH);
};

} // namespace quillo
