// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "image/PixelImage.h"

#include <cstdint>
#include <vector>

namespace quillo {

class TorchModel;

// Fills the painted area of an image with one model prediction over an 800 x 800 window.
namespace Inpainter {

// The side of the square the model always sees.
inline constexpr std::int64_t workingSize = 800;

// Inclusive bounds of the painted pixels.
struct Box {
    std::int64_t minX, maxX, minY, maxY;
};
// The part of the image cut out for the model.
struct Window {
    std::int64_t x0, y0, width, height;
    bool operator==(const Window&) const = default;
};

// Where the time of one run went.
struct Timing {
    double modelSeconds = 0; // inside the model's forward
    double totalSeconds = 0; // the whole run
};

// Returns a new image of the same size; the inputs are never changed. Throws LamaError or
// ModelRuntimeError.
PixelImage run(const PixelImage& image, const std::vector<std::uint8_t>& mask,
               const TorchModel& model);
PixelImage run(const PixelImage& image, const std::vector<std::uint8_t>& mask,
               const TorchModel& model, Timing& timing);

// A square of 1.8 times the box's longer side, at least workingSize, centred on the box and
// shifted to stay inside a width x height image; it is cut down only where the image is
// smaller.
Window window(const Box& box, std::int64_t width, std::int64_t height);

} // namespace Inpainter

} // namespace quillo
