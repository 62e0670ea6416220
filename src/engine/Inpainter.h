#pragma once

#include "PixelImage.h"

#include <cstdint>
#include <vector>

namespace quillo {

class TorchModel;

// Fills the painted area of an image with one model prediction over an 800 x 800 window.
class Inpainter {
public:
    // Returns a new image of the same size; the inputs are never changed. Throws LamaError or
    // ModelRuntimeError.
    static PixelImage run(const PixelImage& image, const std::vector<std::uint8_t>& mask,
                          const TorchModel& model);
};

} // namespace quillo
