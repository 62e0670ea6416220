// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QPointF>
#include <QRect>
#include <cstdint>
#include <memory>
#include <vector>

namespace quillo {

// Mask bytes shared between the mask and the history entries recorded from it.
using MaskBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// The brush mask of the loaded image: one byte per pixel (0 = keep, 255 = erase) and a tinted
// premultiplied RGBA overlay that always shows exactly those bytes.
class MaskStore {
public:
    MaskStore(std::int64_t width, std::int64_t height);

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }

    // The bytes as they are now. Holding them keeps them: the next write copies first.
    MaskBytes gray() const { return gray_; }
    const std::uint8_t* grayData() const { return gray_->data(); }
    bool hasPaint() const { return hasPaint_; }

    // Replaces the mask with bytes recorded earlier from gray() (at least width * height).
    void set(MaskBytes bytes);
    void clear();

    // What a stroke does: paint raises each byte to the brush's value there; remove lowers it
    // to 255 minus that value, so removing undoes painting with the same brush.
    enum class Mode { paint, remove };

    // Paints (or removes paint) with the brush along a segment in image pixel coordinates.
    // Returns the image pixels that may have changed (empty when every dab missed the image).
    // After removing, hasPaint() says whether any byte is still non-zero.
    QRect stroke(QPointF from, QPointF to, double brushSize, double feather,
                 Mode mode = Mode::paint);

    // A copy of the overlay for drawing.
    QImage overlayImage() const;
    // The overlay without a copy: valid while this mask lives, and it shows later paint.
    QImage overlayView() const;
    const std::uint8_t* overlayData() const { return overlay_.data(); }

    struct Tint {
        std::uint8_t r, g, b, a;
    };
    static Tint tint(std::uint8_t value);

private:
    template <Mode mode> QRect stamp(QPointF p, double radius, double feather);
    std::vector<std::uint8_t>& writableGray();
    void writeTint(std::size_t index, std::uint8_t value);

    std::int64_t width_;
    std::int64_t height_;
    // Always allocated by this class as a mutable vector; shared read-only with history entries.
    std::shared_ptr<const std::vector<std::uint8_t>> gray_;
    std::vector<std::uint8_t> overlay_;
    bool hasPaint_ = false;
    // How many bytes are non-zero; tells a removing stroke whether any paint is left.
    std::size_t painted_ = 0;
};

} // namespace quillo
