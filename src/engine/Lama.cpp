// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/Lama.h"

#include "engine/LamaError.h"
#include "engine/LamaIO.h"
#include "engine/TorchModel.h"

#include <QtGlobal>
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <string>

namespace quillo {

namespace {

// Turns interleaved RGBA bytes into three planes of 0...1 floats, dropping alpha: with n = 800,
// green starts at value 640,000 and blue at 1,280,000.
TensorData encodeImage(const std::vector<std::uint8_t>& rgba, std::int64_t n) {
    const std::size_t plane = std::size_t(n * n);
    TensorData t{{1, 3, n, n}, std::vector<float>(3 * plane)};
    float* r = t.values.data();
    float* g = r + plane;
    float* b = g + plane;
    for (std::size_t k = 0; k < plane; ++k) {
        r[k] = float(rgba[k * 4 + 0]) / 255.0f;
        g[k] = float(rgba[k * 4 + 1]) / 255.0f;
        b[k] = float(rgba[k * 4 + 2]) / 255.0f;
    }
    return t;
}

TensorData encodeMask(const std::vector<std::uint8_t>& mask, std::int64_t n) {
    TensorData t{{1, 1, n, n}, std::vector<float>(std::size_t(n * n))};
    // The model gets a hard mask: 127 becomes 0 and 128 becomes 1.
    std::transform(mask.begin(), mask.end(), t.values.begin(),
                   [](std::uint8_t m) { return m >= 128 ? 1.0f : 0.0f; });
    return t;
}

// The tensor the binding reads from what forward returned.
const TensorData& pick(const ModelOutput& out, const LamaIO& io) {
    switch (out.kind) {
    case ModelReturns::tensor:
        // kind and the tensor are separate fields, so a missing tensor falls to the error at the
        // end.
        if (out.tensor) {
            return *out.tensor;
        }
        break;
    case ModelReturns::tuple: {
        std::size_t index = 0;
        const char* end = io.outputName.data() + io.outputName.size();
        const auto [rest, error] = std::from_chars(io.outputName.data(), end, index);
        // The whole name must be a decimal index: "2" picks the third entry, while "2x" stops
        // before end and an empty name gives an error. The entry itself may also lack a tensor.
        if (error == std::errc() && rest == end && index < out.tuple.size() && out.tuple[index]) {
            return *out.tuple[index];
        }
        break;
    }
    case ModelReturns::dict: {
        if (out.dict.empty()) {
            break;
        }
        auto entry = out.dict.find(io.outputName);
        // An unknown name falls back to the dict's first entry rather than failing.
        if (entry == out.dict.end()) {
            entry = out.dict.begin();
        }
        if (!entry->second) {
            throw LamaError(QT_TRANSLATE_NOOP("Engine", "Unsupported model output."));
        }
        return *entry->second;
    }
    case ModelReturns::nothingUsable:
        break;
    }
    throw LamaError(QT_TRANSLATE_NOOP("Engine", "The model returned no output."));
}

std::vector<std::uint8_t> decode(const TensorData& t, std::int64_t n) {
    const std::size_t plane = std::size_t(n * n);
    // Only the count is tested, not the shape; values past the third plane are ignored.
    if (t.values.size() < 3 * plane) {
        throw LamaError(QT_TRANSLATE_NOOP("Engine", "Unsupported model output."));
    }
    const float* v = t.values.data();
    // A model that gives 0...1 and one that gives 0...255 both work.
    float highest = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < 3 * plane; ++i) {
        // A NaN compares false and so leaves highest as it was.
        highest = std::max(highest, v[i]);
    }
    // The margin above 1 lets a 0...1 model overshoot: a peak of 1.02 is still scaled by 255, one
    // of 200 is taken as it is.
    const float scale = highest > 1.5f ? 1.0f : 255.0f;
    std::vector<std::uint8_t> rgba(plane * 4, 255);
    for (std::size_t c = 0; c < 3; ++c) {
        const float* src = v + c * plane;
        for (std::size_t k = 0; k < plane; ++k) {
            const float x = scale * src[k];
            // Brings x into 0...255, since converting a float outside the byte's range is
            // undefined. A NaN fails both tests and ends as 255. The cast then truncates: 0.5
            // gives 127.5, stored as 127.
            float y = x >= 0.0f ? x : 0.0f;
            y = x < 255.0f ? y : 255.0f;
            rgba[k * 4 + c] = std::uint8_t(y);
        }
    }
    return rgba;
}

} // namespace

std::vector<std::uint8_t> Lama::predict(const TorchModel& model,
                                        const std::vector<std::uint8_t>& rgba,
                                        const std::vector<std::uint8_t>& mask,
                                        double* forwardSeconds) {
    const LamaIO io(model);
    const std::int64_t n = io.size;
    // The encoders index by n with no checks of their own, so this has to come first.
    if (n < 1 || rgba.size() != std::size_t(n * n * 4) || mask.size() != std::size_t(n * n)) {
        throw LamaError("The image and mask don't match the model's " + std::to_string(n) +
                        "\u00d7" + std::to_string(n) + " input.");
    }
    std::vector<std::pair<std::string, TensorData>> inputs;
    inputs.emplace_back(io.imageName, encodeImage(rgba, n));
    inputs.emplace_back(io.maskName, encodeMask(mask, n));
    const ModelOutput out = model.run(std::move(inputs));
    // Set before the output is examined, so the time is reported even if pick() or decode()
    // throws.
    if (forwardSeconds) {
        *forwardSeconds = out.forwardSeconds;
    }
    return decode(pick(out, io), n);
}

void Lama::warmUp(const TorchModel& model) {
    const LamaIO io(model);
    const std::int64_t n = warmUpSize;
    std::vector<std::pair<std::string, TensorData>> inputs;
    inputs.emplace_back(io.imageName, TensorData{{1, 3, n, n}, std::vector<float>(3 * n * n)});
    inputs.emplace_back(io.maskName, TensorData{{1, 1, n, n}, std::vector<float>(n * n)});
    model.warmUp(std::move(inputs));
    // A run of the real size, which the engine makes after answering, so that "ready" does
    // not wait for it: its tensors' memory, the operators' tiles and kernels and every other
    // first-time cost of that size are then not the first erase's. An erase that comes before
    // it is done ends it. (The empty batch stands for a batch of one of zeros.)
    std::vector<std::pair<std::string, TensorData>> empty;
    empty.emplace_back(io.imageName, TensorData{{0, 3, io.size, io.size}, {}});
    empty.emplace_back(io.maskName, TensorData{{0, 1, io.size, io.size}, {}});
    try {
        model.rehearse(std::move(empty));
    } catch (const ModelCancelled&) {
        throw;
    } catch (const ModelRuntimeError&) {
        // An engine that could not take it (one that ended, which the next call starts again)
        // leaves the preparations to the first erase.
    }
}

} // namespace quillo
