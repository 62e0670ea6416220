#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quillo {

// A float32 tensor as plain values: its shape and its elements in row-major order.
struct TensorData {
    std::vector<std::int64_t> shape;
    std::vector<float> values;
};

// A TorchScript module loaded on the CPU for inference. The only type that knows libtorch:
// everything else sees this class and plain buffers. Errors of the runtime are thrown as
// ModelRuntimeError carrying the first line of libtorch's text.
class TorchModel {
public:
    // Loads a model file (.pt) or a compiled model (.ptc).
    static std::shared_ptr<TorchModel> load(const std::string& path);
    // Loads, puts in eval mode, freezes and saves: the compiled form the installation keeps.
    static void compile(const std::string& inputPath, const std::string& outputPath);

    ~TorchModel();

    // What `forward` returns, as far as its declared type tells.
    enum class Returns {
        nothingUsable, // no tensor can come out of it (None, numbers, lists, ...)
        tensor,
        tuple, // a tuple with at least one tensor element
        dict,  // a dict from strings to tensors
    };

    // The declared interface of `forward`.
    struct Signature {
        // The tensor arguments after self, in declaration order.
        std::vector<std::string> tensorInputs;
        Returns returns = Returns::nothingUsable;
        // For a tuple: the position of its first tensor element.
        std::size_t firstTensorInTuple = 0;
    };

    // What one call of `forward` returned. Elements that are not tensors are absent.
    struct Output {
        Returns kind = Returns::nothingUsable;
        std::optional<TensorData> tensor;                      // kind == tensor
        std::vector<std::optional<TensorData>> tuple;          // kind == tuple
        std::map<std::string, std::optional<TensorData>> dict; // kind == dict, keys ascending
        double forwardSeconds = 0;                             // time spent inside forward
    };

    // Empty tensorInputs when the module has no `forward`.
    const Signature& signature() const { return signature_; }

    // An integer attribute (or constant) of the module, if it has one of that name.
    std::optional<std::int64_t> intAttribute(const std::string& name) const;

    // One call of `forward` with gradients off; the inputs are passed by argument name and
    // their buffers are handed to the runtime without copying.
    Output run(std::vector<std::pair<std::string, TensorData>> inputs) const;

    // Threads used for inference, set once for the whole process on the first load.
    static int inferenceThreads();

    // (engine-internal accessors are declared by the engine)
    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    explicit TorchModel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    Signature signature_;
};

// An error reported by the model runtime, reduced to its first line.
class ModelRuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace quillo
