// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "engine/EngineWire.h"
#include "engine/ModelTypes.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quillo {

// The engine's libtorch: one loaded module at a time. Loading and compiling use one thread (a
// frozen model's load is hundreds of thousands of tiny parallel regions); predictions, the
// warm-up among them, use the threads OpenMP was given at start, as many as are free. Errors are
// thrown as ModelRuntimeError with the first line that tells.
class TorchRuntime {
public:
    TorchRuntime();
    ~TorchRuntime();

    void compile(const std::string& inputPath, const std::string& outputPath);
    wire::Description load(const std::string& path);
    // The memory a prediction freed stays with the engine for the next one, its pages already
    // faulted in, until releaseKept() gives it back.
    ModelOutput predict(std::vector<std::pair<std::string, TensorData>> inputs, bool warmUp);
    void releaseKept();

    // A run of the real size as the warm-up's last step, whose result is dropped, made after the
    // warm-up has been answered: its tensors' memory, the operators' tiles and kernels, and
    // every first-time cost of that size are then the first erase's no longer. An input with an
    // empty batch stands for a batch of one of zeros. It gives way as soon as nextRequest()
    // says the next request is there (see LargeBlockAllocator::setGiveUp); errors are dropped.
    void rehearse(std::vector<std::pair<std::string, TensorData>> inputs,
                  const std::function<bool()>& nextRequest);

private:
    // A prediction on the threads set now.
    ModelOutput forward(std::vector<std::pair<std::string, TensorData>> inputs, bool warmUp);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace quillo
