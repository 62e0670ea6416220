// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>
#include <vector>

namespace quillo {

class TorchModel;

// One prediction of the inpainting model on its own input size: encodes the RGBA window and
// the mask as the model's tensors, runs it and decodes its output back to RGBA bytes.
namespace Lama {

// rgba holds n x n x 4 bytes and mask n x n bytes (0 or 255), n being the size LamaIO finds;
// returns n x n x 4 bytes with alpha 255. Throws LamaError or ModelRuntimeError. When
// forwardSeconds is given it receives the time spent inside the model.
std::vector<std::uint8_t> predict(const TorchModel& model, const std::vector<std::uint8_t>& rgba,
                                  const std::vector<std::uint8_t>& mask,
                                  double* forwardSeconds = nullptr);

// One prediction on a small blank window whose result is dropped, run on the prediction threads
// as part of loading: the first run of a frozen model prepares its graph, which the first erase
// would otherwise wait for. A model that fails on it is left to fail on a real erase (unless it
// wants more memory than it may have); an engine that dies on it throws ModelRuntimeError.
// Then a rehearsal of the real size (TorchModel::rehearse), which the engine makes after this
// returns and gives up for the first erase if that comes sooner.
void warmUp(const TorchModel& model);

// The side of the warm-up window: divisible by the strides of the network.
constexpr std::int64_t warmUpSize = 64;

} // namespace Lama

} // namespace quillo
