// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/ModelLoader.h"

#include "engine/Lama.h"
#include "engine/LamaIO.h"
#include "engine/TorchModel.h"

#include <cstdint>
#include <vector>

namespace quillo {

namespace {

// A made-up erase at the model's own size: a gradient photo with a square painted in the middle,
// as the branches of a model that look at the mask need paint to run.
void tryErase(const TorchModel& model, const LamaIO& io) {
    const std::int64_t n = io.size;
    std::vector<std::uint8_t> rgba(std::size_t(n * n * 4), 255);
    std::vector<std::uint8_t> mask(std::size_t(n * n), 0);
    for (std::int64_t y = 0; y < n; ++y) {
        for (std::int64_t x = 0; x < n; ++x) {
            const std::size_t at = std::size_t(y * n + x);
            rgba[at * 4 + 0] = std::uint8_t(x * 255 / n);
            rgba[at * 4 + 1] = std::uint8_t(y * 255 / n);
            const bool painted = x >= n / 4 && x < n - n / 4 && y >= n / 4 && y < n - n / 4;
            mask[at] = painted ? 255 : 0;
        }
    }
    Lama::predict(model, rgba, mask);
}

} // namespace

void ModelLoader::prepare(const TorchModel& model, Check check) {
    const LamaIO io(model);
    if (check == Check::trialErase) {
        tryErase(model, io);
    } else {
        Lama::warmUp(model);
    }
}

std::shared_ptr<TorchModel> ModelLoader::open(const std::string& path, Check check) {
    std::shared_ptr<TorchModel> model = TorchModel::load(path);
    prepare(*model, check);
    return model;
}

} // namespace quillo
