// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/MaskStore.h"

#include "image/PixelImage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace quillo {

// Keeps a mask byte per pixel and a matching four-byte tinted overlay, so drawing needs no colour
// work. A stroke is cut into dabs; each dab changes bytes in place, retints the same pixels and
// adjusts the count of non-zero bytes, from which a removing stroke learns whether paint is left.
// Holders of gray() may share the bytes, so in-place writes go through writableGray(), which
// copies them first if needed.
MaskStore::MaskStore(std::int64_t width, std::int64_t height)
    : width_(width), height_(height),
      gray_(std::make_shared<std::vector<std::uint8_t>>(std::size_t(width * height), 0)),
      overlay_(std::size_t(width * height * 4), 0) {}

MaskStore::Tint MaskStore::tint(std::uint8_t value) {
    // Single precision on purpose: the tint values are defined by these float products.
    const float a = float(value) * 0.6f;
    // The conversions truncate: 255 gives a = 153, so red and alpha are 153, green is 22 (from
    // 22.95) and blue is 38 (from 38.25). No colour exceeds alpha, as premultiplied pixels
    // require.
    return {std::uint8_t(a), std::uint8_t(a * 0.15f), std::uint8_t(a * 0.25f), std::uint8_t(a)};
}

namespace {
// tint() for every byte value, four bytes each, laid out as the overlay stores them.
struct TintTable {
    std::uint8_t rgba[256][4];
    TintTable() {
        for (int v = 0; v < 256; ++v) {
            const MaskStore::Tint t = MaskStore::tint(std::uint8_t(v));
            rgba[v][0] = t.r;
            rgba[v][1] = t.g;
            rgba[v][2] = t.b;
            rgba[v][3] = t.a;
        }
    }
};
const TintTable tintTable;
} // namespace

void MaskStore::writeTint(std::size_t index, std::uint8_t value) {
    std::memcpy(overlay_.data() + index * 4, tintTable.rgba[value], 4);
}

std::vector<std::uint8_t>& MaskStore::writableGray() {
    if (gray_.use_count() > 1) {
        // A history entry shares these bytes: copy once, then paint in place.
        gray_ = std::make_shared<std::vector<std::uint8_t>>(*gray_);
    }
    return const_cast<std::vector<std::uint8_t>&>(*gray_);
}

void MaskStore::set(MaskBytes bytes) {
    // previous keeps the old bytes alive for the comparison below, even if this mask was their
    // last holder.
    const MaskBytes previous = std::exchange(gray_, std::move(bytes));
    const std::size_t n = std::size_t(width_ * height_);
    if (n == 0) {
        hasPaint_ = false;
        painted_ = 0;
        return;
    }
    const std::uint8_t* g = gray_->data();
    // The overlay already shows the previous bytes; only pixels that differ need a new tint.
    const std::uint8_t* old = previous && previous->size() >= n ? previous->data() : nullptr;
    std::size_t painted = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!old || old[i] != g[i]) {
            writeTint(i, g[i]);
        }
        painted += g[i] != 0;
    }
    painted_ = painted;
    hasPaint_ = painted != 0;
}

void MaskStore::clear() {
    // A new vector rather than a fill, because a history entry may still hold the old bytes.
    gray_ = std::make_shared<std::vector<std::uint8_t>>(std::size_t(width_ * height_), 0);
    std::fill(overlay_.begin(), overlay_.end(), 0);
    hasPaint_ = false;
    painted_ = 0;
}

QRect MaskStore::stroke(QPointF from, QPointF to, double brushSize, double feather, Mode mode) {
    double r = brushSize * 0.5;
    if (r <= 0.5) {
        r = 0.5;
    }
    // Dabs are a fifth of the radius apart, or one pixel if that is more. brushSize 40 gives r =
    // 20 and spacing 4, so a 10-pixel segment takes ceil(10 / 4) = 3 steps and, with both ends
    // stamped, 4 dabs.
    const double spacing = std::max(r * 0.2, 1.0);
    const double dx = to.x() - from.x();
    const double dy = to.y() - from.y();
    const double d = std::hypot(dx, dy);
    std::int64_t n = std::int64_t(std::ceil(d / spacing));
    // A click has d = 0. One step keeps t from being 0 / 0; the point is stamped twice, and the
    // second dab changes nothing.
    if (n < 1) {
        n = 1;
    }
    QRect dirty;
    for (std::int64_t i = 0; i <= n; ++i) {
        const double t = double(i) / double(n);
        const QPointF p(from.x() + dx * t, from.y() + dy * t);
        dirty |= mode == Mode::paint ? stamp<Mode::paint>(p, r, feather)
                                     : stamp<Mode::remove>(p, r, feather);
    }
    if (mode == Mode::remove) {
        hasPaint_ = painted_ != 0;
    }
    return dirty;
}

template <MaskStore::Mode mode> QRect MaskStore::stamp(QPointF p, double radius, double feather) {
    const float px = float(p.x());
    const float py = float(p.y());
    const float fr = float(radius);
    const std::int64_t x0 = std::max<std::int64_t>(0, std::int64_t(std::floor(px - fr)));
    const std::int64_t x1 = std::min<std::int64_t>(width_ - 1, std::int64_t(std::ceil(px + fr)));
    const std::int64_t y0 = std::max<std::int64_t>(0, std::int64_t(std::floor(py - fr)));
    const std::int64_t y1 = std::min<std::int64_t>(height_ - 1, std::int64_t(std::ceil(py + fr)));
    if (x1 < x0 || y1 < y0) {
        return {};
    }
    if constexpr (mode == Mode::paint) {
        hasPaint_ = true;
    }
    // The edge is at least one pixel wide, even with feather 0. Radius 10 and feather 0.5 give
    // soft = 5 and inner = 5; the smallest radius, 0.5, gives soft = 1 and inner = -0.5, so even
    // its centre gets only 127.
    const float soft = float(std::max(radius * feather, 1.0));
    const float inner = fr - soft;
    // When inner is zero or negative, -1 lies below every squared distance, so the full-strength
    // shortcut is never taken.
    const float innerSure = inner > 0 ? (inner * 0.999f) * (inner * 0.999f) : -1.0f;
    const float outerSure = (fr * 1.001f) * (fr * 1.001f);
    const std::uint8_t* current = gray_->data();
    std::uint8_t* g = nullptr;
    for (std::int64_t y = y0; y <= y1; ++y) {
        const float fy = (float(y) + 0.5f) - py;
        const float fy2 = fy * fy;
        // Columns that can reach the circle in this row, with a pixel of slack either side so
        // that the exact test below decides every pixel near the edge.
        const double reach = std::sqrt(std::max(0.0, double(fr) * fr - double(fy2))) + 1.0;
        const std::int64_t xa = std::max(x0, std::int64_t(std::floor(px - reach)));
        const std::int64_t xb = std::min(x1, std::int64_t(std::ceil(px + reach)));
        const std::size_t row = std::size_t(y * width_);
        for (std::int64_t x = xa; x <= xb; ++x) {
            const std::size_t i = row + std::size_t(x);
            if (current[i] == (mode == Mode::paint ? 255 : 0)) {
                continue; // nothing can move it further
            }
            const float fx = (float(x) + 0.5f) - px;
            const float d2 = fy2 + fx * fx;
            // Clear cases skip the square root; the margins keep them exactly what it would say.
            if (d2 > outerSure) {
                continue;
            }
            const float dist = d2 < innerSure ? 0.0f : std::sqrt(d2);
            float value;
            if (dist <= inner) {
                value = 255.0f;
            } else if (dist >= fr) {
                continue;
            } else {
                const float t = (dist - inner) / soft;
                // A smoothstep from 255 at inner down to 0 at the radius: with inner = 5 and soft
                // = 5, dist = 7.5 gives t = 0.5 and 127.5, stored as 127.
                value = (1.0f - t * t * (3.0f - 2.0f * t)) * 255.0f;
            }
            const std::uint8_t v = std::uint8_t(std::clamp(value, 0.0f, 255.0f));
            // Painting keeps the larger value; removing keeps the smaller of the byte and the
            // brush's complement.
            const std::uint8_t target = mode == Mode::paint ? v : std::uint8_t(255 - v);
            if (mode == Mode::paint ? current[i] < target : current[i] > target) {
                // Asked for only at the first byte that really changes, so a dab that alters
                // nothing never copies the mask. The copy is a new vector, so current has to move
                // to it as well.
                if (!g) {
                    g = writableGray().data();
                    current = g;
                }
                // The test above means a painted target is above zero and a byte being lowered was
                // above zero. So painting counts only bytes leaving zero, and removing only those
                // reaching it.
                if (mode == Mode::paint) {
                    painted_ += g[i] == 0;
                } else {
                    painted_ -= target == 0;
                }
                g[i] = target;
                writeTint(i, target);
            }
        }
    }
    return QRect(int(x0), int(y0), int(x1 - x0 + 1), int(y1 - y0 + 1));
}

QImage MaskStore::overlayImage() const {
    return overlayView().copy();
}

QImage MaskStore::overlayView() const {
    if (width_ <= 0 || height_ <= 0) {
        return {};
    }
    QImage image(overlay_.data(), int(width_), int(height_), int(width_ * 4),
                 QImage::Format_RGBA8888_Premultiplied);
    image.setColorSpace(sRGB());
    return image;
}

} // namespace quillo
