// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <string>

namespace quillo {

class TorchModel;

// The interface discovered from a loaded model. Throws LamaError when the model has no usable
// image input, mask input or output.
struct LamaIO {
    explicit LamaIO(const TorchModel& model);

    std::string imageName;
    std::string maskName;
    // "output" for a returned tensor, and the preferred entry of a returned dict (whose keys are
    // known only once it runs); the element's position for a returned tuple.
    std::string outputName;
    std::int64_t size = 800;
};

} // namespace quillo
