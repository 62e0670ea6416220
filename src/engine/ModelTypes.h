// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// The plain types that a model's client (TorchModel) and the engine that runs it (quillo-engine)
// both speak: tensors as values, what a model declares and returns, and the runtime's errors.
namespace quillo {

// A float32 tensor as plain values: its shape and its elements in row-major order.
struct TensorData {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

// What `forward` returns, as far as its declared type tells.
enum class ModelReturns {
    nothingUsable, // no tensor can come out of it (None, numbers, lists, ...)
    tensor,
    tuple, // a tuple with at least one tensor element
    dict,  // a dict from strings to tensors
};

// The declared interface of `forward`.
struct ModelSignature {
    // The tensor arguments after self, in declaration order.
    std::vector<std::string> tensorInputs;
    ModelReturns returns = ModelReturns::nothingUsable;
    // For a tuple: the position of its first tensor element.
    std::size_t firstTensorInTuple = 0;
};

// What one call of `forward` returned. Elements that are not tensors are absent.
struct ModelOutput {
    ModelReturns kind = ModelReturns::nothingUsable;
    std::optional<TensorData> tensor;                      // kind == tensor
    std::vector<std::optional<TensorData>> tuple;          // kind == tuple
    std::map<std::string, std::optional<TensorData>> dict; // kind == dict, keys ascending
    double forwardSeconds = 0;                             // time spent inside forward
};

// An error reported by the model runtime, reduced to its first line.
class ModelRuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The call was ended by its client (TorchModel::stopEngine).
class ModelCancelled : public ModelRuntimeError {
public:
    using ModelRuntimeError::ModelRuntimeError;
};

} // namespace quillo
