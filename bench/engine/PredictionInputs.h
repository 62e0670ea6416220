// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/TorchModel.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quillo::bench {

// The inputs of the engine benchmarks' 800 x 800 prediction: a grey image and a painted box.
inline std::vector<std::pair<std::string, TensorData>> predictionInputs() {
    TensorData image{{1, 3, 800, 800}, std::vector<float>(3 * 800 * 800, 0.5f)};
    TensorData mask{{1, 1, 800, 800}, std::vector<float>(800 * 800, 0.0f)};
    for (int y = 300; y < 500; ++y) {
        std::fill_n(mask.values.begin() + y * 800 + 250, 300, 1.0f);
    }
    return {{"image", std::move(image)}, {"mask", std::move(mask)}};
}

} // namespace quillo::bench
