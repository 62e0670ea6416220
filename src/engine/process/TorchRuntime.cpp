// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/TorchRuntime.h"

#include "engine/process/FreeCpus.h"
#include "engine/process/GraphRewrites.h"
#include "engine/process/LargeBlockAllocator.h"
#include "engine/process/RuntimeErrors.h"
#include "engine/process/SplitFft.h"
#include "engine/process/WinogradConvolution.h"
#include "engine/process/WinogradKernel.h"

#include <ATen/Parallel.h>
#include <algorithm>
#include <chrono>
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/python/update_graph_executor_opt.h>
#include <torch/csrc/jit/runtime/graph_executor.h>
#include <torch/script.h>

namespace quillo {

namespace {

using RuntimeErrors::guarded;

bool isTensor(const c10::TypePtr& type) {
    return type->kind() == c10::TypeKind::TensorType;
}

ModelSignature readSignature(const torch::jit::Module& module) {
    ModelSignature sig;
    const auto method = module.find_method("forward");
    if (!method) {
        return sig;
    }
    const c10::FunctionSchema& schema = method->function().getSchema();
    const auto& args = schema.arguments();
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (isTensor(args[i].type())) {
            sig.tensorInputs.push_back(args[i].name());
        }
    }
    if (schema.returns().size() != 1) {
        return sig;
    }
    const c10::TypePtr& ret = schema.returns()[0].type();
    if (isTensor(ret)) {
        sig.returns = ModelReturns::tensor;
    } else if (const auto opt = ret->cast<c10::OptionalType>();
               opt && isTensor(opt->getElementType())) {
        sig.returns = ModelReturns::tensor;
    } else if (const auto tuple = ret->cast<c10::TupleType>()) {
        const auto& elements = tuple->elements();
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (isTensor(elements[i])) {
                sig.returns = ModelReturns::tuple;
                sig.firstTensorInTuple = i;
                break;
            }
        }
    } else if (const auto dict = ret->cast<c10::DictType>()) {
        if (dict->getKeyType()->kind() == c10::TypeKind::StringType &&
            isTensor(dict->getValueType())) {
            sig.returns = ModelReturns::dict;
        }
    }
    return sig;
}

std::optional<TensorData> toData(const c10::IValue& value) {
    if (!value.isTensor()) {
        return std::nullopt;
    }
    const at::Tensor t = value.toTensor().detach().to(at::kCPU, at::kFloat).contiguous();
    TensorData data;
    data.shape.assign(t.sizes().begin(), t.sizes().end());
    const float* p = t.data_ptr<float>();
    data.values.assign(p, p + t.numel());
    return data;
}

std::map<std::string, std::int64_t> intAttributes(const torch::jit::Module& module) {
    std::map<std::string, std::int64_t> ints;
    const auto type = module.type();
    for (std::size_t i = 0; i < type->numConstants(); ++i) {
        const c10::IValue value = type->getConstant(i);
        if (value.isInt()) {
            ints[type->getConstantName(i)] = value.toInt();
        }
    }
    // An attribute wins over a constant of the same name, as Python's lookup has it.
    for (std::size_t i = 0; i < type->numAttributes(); ++i) {
        const std::string& name = type->getAttributeName(i);
        const c10::IValue value = module.attr(name);
        if (value.isInt()) {
            ints[name] = value.toInt();
        }
    }
    return ints;
}

// Runs body on one thread, then goes back to the prediction threads.
template <typename F> auto onOneThread(int threads, F&& body) -> decltype(body()) {
    struct Restore {
        int threads;
        ~Restore() { at::set_num_threads(threads); }
    } restore{threads};
    at::set_num_threads(1);
    return body();
}

} // namespace

struct TorchRuntime::Impl {
    std::optional<torch::jit::Module> module;
    // From OMP_NUM_THREADS, which the client sets at spawn.
    int threads = std::max(1, at::get_num_threads());
};

TorchRuntime::TorchRuntime() : impl_(std::make_unique<Impl>()) {
    at::set_num_threads(impl_->threads);
    // The executor's optimising passes profile the first calls and rebuild the graph for the
    // shapes they saw: for a model frozen and rewritten at installation they gain nothing on
    // the CPU, yet make the first erase after loading half as slow again as the next ones and
    // tie the warm-up to its own size.
    torch::jit::setGraphExecutorOptimize(false);
    LargeBlockAllocator::instance().install();
}

TorchRuntime::~TorchRuntime() = default;

void TorchRuntime::compile(const std::string& inputPath, const std::string& outputPath) {
    // Freezing inlines the submodules' methods only with the executor's passes on.
    const torch::jit::GraphOptimizerEnabledGuard optimising(true);
    onOneThread(impl_->threads, [&] {
        guarded([&] {
            torch::jit::Module module = torch::jit::load(inputPath, torch::kCPU);
            module.eval();
            // Freezing folds attributes into constants; the fixed input size must stay readable.
            std::vector<std::string> keep;
            if (module.hasattr("input_size")) {
                keep.push_back("input_size");
            }
            torch::jit::Module frozen = torch::jit::freeze(module, keep);
            applyGraphRewrites(frozen);
            frozen.save(outputPath);
        });
    });
}

wire::Description TorchRuntime::load(const std::string& path) {
    impl_->module.reset();
    return onOneThread(impl_->threads, [&] {
        return guarded([&] {
            torch::jit::Module module = torch::jit::load(path, torch::kCPU);
            module.eval();
            SplitFft::useIn(module);
            // Tens of millions of weights: on every thread.
            at::set_num_threads(impl_->threads);
            WinogradConvolution::tileWeightsIn(module);
            at::set_num_threads(1);
            wire::Description d;
            d.signature = readSignature(module);
            d.intAttributes = intAttributes(module);
            d.threads = impl_->threads;
            impl_->module = std::move(module);
            // The weights the tiles replaced.
            LargeBlockAllocator::instance().release();
            return d;
        });
    });
}

ModelOutput TorchRuntime::predict(std::vector<std::pair<std::string, TensorData>> inputs,
                                  bool warmUp) {
    // Setting the count rebuilds libtorch's second thread pool (the one its quantised and mobile
    // kernels use) even when the count is the same: 4-17 ms of every prediction at 15 threads.
    if (const int threads = FreeCpus::threadsFor(impl_->threads);
        threads != at::get_num_threads()) {
        at::set_num_threads(threads);
    }
    return forward(std::move(inputs), warmUp);
}

ModelOutput TorchRuntime::forward(std::vector<std::pair<std::string, TensorData>> inputs,
                                  bool warmUp) {
    if (!impl_->module) {
        throw ModelRuntimeError("No model is loaded.");
    }
    const auto run = [&] {
        return guarded([&] {
            c10::InferenceMode inference;
            torch::jit::Kwargs kwargs;
            for (auto& [name, data] : inputs) {
                std::int64_t count = 1;
                for (const std::int64_t d : data.shape) {
                    count *= d;
                }
                TORCH_CHECK(count == std::int64_t(data.values.size()), "Input '", name, "' has ",
                            data.values.size(), " values for its shape.");
                // The tensor takes over the buffer and frees it when the runtime is done with it.
                auto* owned = new std::vector<float>(std::move(data.values));
                at::Tensor tensor = torch::from_blob(
                    owned->data(), data.shape, [owned](void*) { delete owned; }, at::kFloat);
                kwargs.emplace(name, std::move(tensor));
            }
            const torch::jit::Method forward = impl_->module->get_method("forward");
            const auto start = std::chrono::steady_clock::now();
            const c10::IValue result = forward({}, kwargs);
            ModelOutput out;
            out.forwardSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (warmUp) {
                return out;
            }
            if (result.isTensor()) {
                out.kind = ModelReturns::tensor;
                out.tensor = toData(result);
            } else if (result.isTuple()) {
                out.kind = ModelReturns::tuple;
                for (const c10::IValue& element : result.toTupleRef().elements()) {
                    out.tuple.push_back(toData(element));
                }
            } else if (result.isGenericDict()) {
                out.kind = ModelReturns::dict;
                for (const auto& entry : result.toGenericDict()) {
                    if (entry.key().isString()) {
                        out.dict.emplace(entry.key().toStringRef(), toData(entry.value()));
                    }
                }
            }
            return out;
        });
    };
    if (!warmUp) {
        return run();
    }
    // A model that refuses the warm-up window (a fixed-size export, say) does its work on the
    // first erase all the same. One that wants more memory than it may have will want it on
    // every erase too. The warm-up runs on the prediction threads: with the executor's passes
    // off, its first run no longer compares every constant with every other (each comparison
    // a parallel region), and one thread took 0.25 s longer.
    try {
        return run();
    } catch (const ModelRuntimeError& e) {
        if (std::string(e.what()).rfind(RuntimeErrors::needsMoreMemory, 0) == 0) {
            throw;
        }
        return ModelOutput{};
    }
}

void TorchRuntime::rehearse(std::vector<std::pair<std::string, TensorData>> inputs,
                            const std::function<bool()>& nextRequest) {
    if (!impl_->module || nextRequest()) {
        return;
    }
    struct GiveUp {
        explicit GiveUp(const std::function<bool()>& f) {
            LargeBlockAllocator::instance().setGiveUp(f);
        }
        ~GiveUp() { LargeBlockAllocator::instance().setGiveUp({}); }
    } giveUp(nextRequest);
    try {
        for (auto& [name, data] : inputs) {
            if (!data.shape.empty() && data.shape[0] == 0) {
                data.shape[0] = 1;
                std::int64_t count = 1;
                for (const std::int64_t d : data.shape) {
                    if (d < 0 || __builtin_mul_overflow(count, d, &count)) {
                        return;
                    }
                }
                data.values.assign(std::size_t(count), 0.0f);
            }
        }
        // On the threads the last prediction had: the free-CPU reading's window would hold
        // up a request that comes meanwhile.
        forward(std::move(inputs), true);
    } catch (const std::exception&) {
        // Given up, too large, or the model's own failure: the first erase meets it, as
        // without this.
    }
}

void TorchRuntime::releaseKept() {
    WinogradKernel::releaseBuffers();
    LargeBlockAllocator::instance().release();
}

} // namespace quillo
