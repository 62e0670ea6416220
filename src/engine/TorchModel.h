#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quillo {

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

    // (engine-internal accessors are declared by the engine)
    struct Impl;
    const Impl& impl() const { return *impl_; }

private:
    explicit TorchModel(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// An error reported by the model runtime, reduced to its first line.
class ModelRuntimeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace quillo
