// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/PixelImage.h"

#include <QColorSpace>
#include <QPainter>
#include <cstring>

namespace quillo {

// Converts between QImage and an immutable RGBX raster whose bytes sit behind a shared pointer.
// fromQImage brings a picture into sRGB, flattens it over white and moves the finished buffer into
// a PixelImage; toQImage wraps those same bytes without copying them. Equality reads pixels only
// when two images hold different buffers.
const QColorSpace& sRGB() {
    static const QColorSpace space(QColorSpace::SRgb);
    return space;
}

namespace {
const PixelImage::Bytes& emptyBytes() {
    static const PixelImage::Bytes empty;
    return empty;
}
} // namespace

PixelImage::PixelImage(std::int64_t width, std::int64_t height, Bytes data)
    : width_(width), height_(height), data_(std::make_shared<const Bytes>(std::move(data))) {}

// A default-constructed image has no buffer; it reads as an empty vector and so equals an image
// holding zero bytes.
const PixelImage::Bytes& PixelImage::data() const {
    return data_ ? *data_ : emptyBytes();
}

bool PixelImage::samePixels(const PixelImage& other) const {
    if (data_ == other.data_) {
        return true;
    }
    const Bytes& a = data();
    const Bytes& b = other.data();
    if (a.size() != b.size()) {
        return false;
    }
    // The empty test keeps memcmp from getting the null pointers that empty vectors may return.
    return a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0;
}

bool samePixels(const std::optional<PixelImage>& a, const std::optional<PixelImage>& b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || a->samePixels(*b);
}

std::optional<PixelImage> PixelImage::fromQImage(const QImage& source) {
    if (source.isNull()) {
        return std::nullopt;
    }
    const std::int64_t w = source.width();
    const std::int64_t h = source.height();
    Bytes bytes(static_cast<std::size_t>(w * h * 4), 255);
    // target paints straight into bytes, which must not be resized or moved until painting is
    // over.
    QImage target(bytes.data(), int(w), int(h), int(w * 4), QImage::Format_RGBX8888);
    if (target.isNull()) {
        return std::nullopt;
    }
    target.setColorSpace(sRGB());
    QImage converted = source;
    // A source without a valid colour space is not converted: its values are taken as sRGB
    // already.
    if (converted.colorSpace().isValid() && converted.colorSpace() != sRGB()) {
        converted = converted.convertedToColorSpace(sRGB());
    }
    target.fill(Qt::white);
    {
        QPainter painter(&target);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.drawImage(QRect(0, 0, int(w), int(h)), converted);
    }
    // The painter may leave the spare byte at any value; it is defined as 255.
    for (std::size_t i = 3; i < bytes.size(); i += 4) {
        bytes[i] = 255;
    }
    return PixelImage(w, h, std::move(bytes));
}

QImage PixelImage::toQImage() const {
    if (!data_ || width_ <= 0 || height_ <= 0) {
        return {};
    }
    // The heap copy of the shared pointer keeps the buffer alive after this PixelImage is gone; Qt
    // runs the cleanup when the last QImage using it goes.
    auto* keepAlive = new std::shared_ptr<const Bytes>(data_);
    QImage image(
        data_->data(), int(width_), int(height_), int(width_ * 4), QImage::Format_RGBX8888,
        [](void* info) { delete static_cast<std::shared_ptr<const Bytes>*>(info); }, keepAlive);
    if (image.isNull()) {
        delete keepAlive;
        return {};
    }
    image.setColorSpace(sRGB());
    return image;
}

} // namespace quillo
