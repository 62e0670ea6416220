// SPDX-License-Identifier: GPL-3.0-or-later
// How far the compiled file's prediction is from the file it was compiled from, on the
// benchmark's 800 x 800 inputs and on random ones: the rewrites' test on the real-sized model.
//
//     engine_compare SOURCE.pt COMPILED.ptc
#include "PredictionInputs.h"
#include "engine/process/TorchRuntime.h"

#include <cstdio>
#include <random>
#include <torch/script.h>

namespace {

at::Tensor tensor(const quillo::TensorData& t) {
    return torch::from_blob(const_cast<float*>(t.values.data()), t.shape).clone();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "Usage: engine_compare SOURCE.pt COMPILED.ptc\n");
        return 2;
    }
    try {
        torch::NoGradGuard noGrad;
        torch::jit::Module source = torch::jit::load(argv[1]);
        source.eval();
        quillo::TorchRuntime runtime;
        runtime.load(argv[2]);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> unit(0, 1);
        for (int round = 0; round < 3; ++round) {
            auto inputs = quillo::bench::predictionInputs();
            if (round > 0) { // a random photo and a random scatter of painted pixels
                for (float& v : inputs[0].second.values) {
                    v = unit(random);
                }
                for (float& v : inputs[1].second.values) {
                    v = unit(random) < 0.2f ? 1.0f : 0.0f;
                }
            }
            const at::Tensor expected =
                source.forward({tensor(inputs[0].second), tensor(inputs[1].second)}).toTensor();
            const at::Tensor actual = tensor(*runtime.predict(inputs, false).tensor);
            std::printf("%s inputs: max abs difference %.3g, mean %.3g\n",
                        round == 0 ? "benchmark" : "random",
                        (actual - expected).abs().max().item<double>(),
                        (actual - expected).abs().mean().item<double>());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
