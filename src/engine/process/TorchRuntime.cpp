#include "engine/process/TorchRuntime.h"

#include "engine/process/FreeCpus.h"
#include "engine/process/GraphRewrites.h"

#include <ATen/Parallel.h>
#include <ATen/WrapDimUtils.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/python/update_graph_executor_opt.h>
#include <torch/csrc/jit/runtime/graph_executor.h>
#include <torch/library.h>
#include <torch/script.h>

namespace quillo {

namespace {

// libtorch's texts can run to a page (backtraces, TorchScript tracebacks); the user gets the
// one line that says what went wrong.
std::string firstLine(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (line.find_first_not_of(" \t\r") != std::string::npos) {
            return line;
        }
        start = end + 1;
    }
    return "Unknown model runtime error.";
}

// "RuntimeError: ", "ValueError: ", "torch.jit.Error: ": the Python type of a re-raised error.
std::size_t typePrefix(const std::string& line) {
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos || colon < 5 || line.compare(colon - 5, 5, "Error") != 0) {
        return 0;
    }
    const bool name = std::all_of(line.begin(), line.begin() + long(colon),
                                  [](unsigned char c) { return std::isalnum(c) || c == '.'; });
    return name ? colon + 2 : 0;
}

// Errors raised inside a TorchScript function are wrapped in a report whose first line only
// says that an operation failed; the original error follows the traceback, behind the name of
// its Python type, and its first line is the one that tells.
std::string describe(const std::string& text) {
    static const std::string wrapper = "The following operation failed in the TorchScript";
    if (text.rfind(wrapper, 0) != 0) {
        return firstLine(text);
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (const std::size_t skip = typePrefix(*line)) {
            return firstLine(line->substr(skip));
        }
    }
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->find_first_not_of(" \t\r") != std::string::npos) {
            return *line;
        }
    }
    return firstLine(text);
}

template <typename F> auto translated(F&& body) -> decltype(body()) {
    try {
        return body();
    } catch (const c10::Error& e) {
        throw ModelRuntimeError(describe(e.what_without_backtrace()));
    } catch (const ModelRuntimeError&) {
        throw;
    } catch (const std::exception& e) {
        throw ModelRuntimeError(describe(e.what()));
    }
}

// The FFTs of this libtorch run each call on one thread, however many channels it holds; in a
// Fourier-convolution model they are a quarter of the time. The transforms of the leading
// (batch and channel) elements are independent, so they are shared out among the threads.
at::Tensor splitFft(bool inverse, const at::Tensor& x, at::OptionalIntArrayRef s,
                    at::OptionalIntArrayRef dim, c10::optional<c10::string_view> norm) {
    const auto transform = [&](const at::Tensor& t, at::OptionalIntArrayRef d) {
        return inverse ? at::fft_irfftn(t, s, d, norm) : at::fft_rfftn(t, s, d, norm);
    };
    const std::int64_t rank = x.dim();
    std::vector<std::int64_t> dims;
    if (dim) {
        for (const std::int64_t d : *dim) {
            dims.push_back(c10::maybe_wrap_dim(d, rank));
        }
    } else {
        const std::int64_t count = s ? std::int64_t(s->size()) : rank;
        for (std::int64_t d = rank - count; d < rank; ++d) {
            dims.push_back(d);
        }
    }
    std::vector<std::int64_t> sorted = dims;
    std::sort(sorted.begin(), sorted.end());
    const std::int64_t k = std::int64_t(sorted.size());
    bool trailing = k > 0 && k < rank;
    for (std::int64_t i = 0; trailing && i < k; ++i) {
        trailing = sorted[std::size_t(i)] == rank - k + i;
    }
    const int threads = at::get_num_threads();
    if (!trailing || threads < 2 || at::GradMode::is_enabled()) {
        return transform(x, dim);
    }
    const std::int64_t lead = c10::multiply_integers(x.sizes().begin(), x.sizes().end() - k);
    if (lead < 2) {
        return transform(x, dim);
    }
    std::vector<std::int64_t> flatShape{lead};
    flatShape.insert(flatShape.end(), x.sizes().end() - k, x.sizes().end());
    const at::Tensor flat = x.reshape(flatShape);
    // Same transform axes, in the same order, counted in the flattened tensor.
    std::vector<std::int64_t> flatDims;
    for (const std::int64_t d : dims) {
        flatDims.push_back(d - (rank - k) + 1);
    }
    const std::int64_t chunks = std::min<std::int64_t>(lead, threads);
    std::vector<at::Tensor> parts(static_cast<std::size_t>(chunks));
    at::parallel_for(0, chunks, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t c = begin; c < end; ++c) {
            const std::int64_t lo = lead * c / chunks;
            const std::int64_t hi = lead * (c + 1) / chunks;
            parts[std::size_t(c)] = transform(flat.slice(0, lo, hi), flatDims);
        }
    });
    const at::Tensor joined = at::cat(parts, 0);
    std::vector<std::int64_t> shape(x.sizes().begin(), x.sizes().end() - k);
    shape.insert(shape.end(), joined.sizes().begin() + 1, joined.sizes().end());
    return joined.reshape(shape);
}

at::Tensor splitRfftn(const at::Tensor& x, at::OptionalIntArrayRef s, at::OptionalIntArrayRef dim,
                      c10::optional<c10::string_view> norm) {
    return splitFft(false, x, s, dim, norm);
}

at::Tensor splitIrfftn(const at::Tensor& x, at::OptionalIntArrayRef s, at::OptionalIntArrayRef dim,
                       c10::optional<c10::string_view> norm) {
    return splitFft(true, x, s, dim, norm);
}

TORCH_LIBRARY(quillo, m) {
    m.def("fft_rfftn(Tensor self, int[1]? s=None, int[1]? dim=None, str? norm=None) -> Tensor",
          &splitRfftn);
    m.def("fft_irfftn(Tensor self, int[1]? s=None, int[1]? dim=None, str? norm=None) -> Tensor",
          &splitIrfftn);
}

void useSplitFfts(torch::jit::Graph& graph, torch::jit::Block* block) {
    static const auto rfftn = c10::Symbol::fromQualString("aten::fft_rfftn");
    static const auto irfftn = c10::Symbol::fromQualString("aten::fft_irfftn");
    static const auto splitR = c10::Symbol::fromQualString("quillo::fft_rfftn");
    static const auto splitI = c10::Symbol::fromQualString("quillo::fft_irfftn");
    for (auto it = block->nodes().begin(); it != block->nodes().end(); ++it) {
        torch::jit::Node* node = *it;
        for (torch::jit::Block* inner : node->blocks()) {
            useSplitFfts(graph, inner);
        }
        if ((node->kind() != rfftn && node->kind() != irfftn) || node->inputs().size() != 4) {
            continue;
        }
        torch::jit::Node* split =
            graph.create(node->kind() == rfftn ? splitR : splitI, node->inputs(), 1);
        split->insertBefore(node);
        split->output()->setType(node->output()->type());
        node->output()->replaceAllUsesWith(split->output());
        it.destroyCurrent();
    }
}

void useSplitFfts(torch::jit::Module& module) {
    for (torch::jit::Module m : module.modules()) {
        for (torch::jit::Method method : m.get_methods()) {
            const std::shared_ptr<torch::jit::Graph> graph = method.graph();
            useSplitFfts(*graph, graph->block());
        }
    }
}

bool isTensor(const c10::TypePtr& type) {
    return type->kind() == c10::TypeKind::TensorType;
}

TorchModel::Signature readSignature(const torch::jit::Module& module) {
    TorchModel::Signature sig;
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
        sig.returns = TorchModel::Returns::tensor;
    } else if (const auto opt = ret->cast<c10::OptionalType>();
               opt && isTensor(opt->getElementType())) {
        sig.returns = TorchModel::Returns::tensor;
    } else if (const auto tuple = ret->cast<c10::TupleType>()) {
        const auto& elements = tuple->elements();
        for (std::size_t i = 0; i < elements.size(); ++i) {
            if (isTensor(elements[i])) {
                sig.returns = TorchModel::Returns::tuple;
                sig.firstTensorInTuple = i;
                break;
            }
        }
    } else if (const auto dict = ret->cast<c10::DictType>()) {
        if (dict->getKeyType()->kind() == c10::TypeKind::StringType &&
            isTensor(dict->getValueType())) {
            sig.returns = TorchModel::Returns::dict;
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

const char* const needsMoreMemory = "The model needs more memory than it may use";

// The allocator's own text names a byte count; the user learns why, and how much.
std::string outOfMemory(const std::string& message) {
    if (message.find("DefaultCPUAllocator") == std::string::npos &&
        message.find("not enough memory") == std::string::npos) {
        return message;
    }
    std::string text = needsMoreMemory;
    static const std::string asked = "tried to allocate ";
    const std::size_t at = message.find(asked);
    if (at != std::string::npos) {
        const double bytes = std::strtod(message.c_str() + at + asked.size(), nullptr);
        char size[64];
        std::snprintf(size, sizeof size, " (it asked for %.1f GB at once)", bytes / 1e9);
        text += size;
    }
    return text + ".";
}

template <typename F> auto guarded(F&& body) -> decltype(body()) {
    try {
        return translated(std::forward<F>(body));
    } catch (const ModelRuntimeError& e) {
        throw ModelRuntimeError(outOfMemory(e.what()));
    } catch (const std::bad_alloc&) {
        throw ModelRuntimeError("The model needs more memory than it may use.");
    }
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
            useSplitFfts(module);
            wire::Description d;
            d.signature = readSignature(module);
            d.intAttributes = intAttributes(module);
            d.threads = impl_->threads;
            impl_->module = std::move(module);
            return d;
        });
    });
}

TorchModel::Output TorchRuntime::predict(std::vector<std::pair<std::string, TensorData>> inputs,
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
            TorchModel::Output out;
            out.forwardSeconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (warmUp) {
                return out;
            }
            if (result.isTensor()) {
                out.kind = TorchModel::Returns::tensor;
                out.tensor = toData(result);
            } else if (result.isTuple()) {
                out.kind = TorchModel::Returns::tuple;
                for (const c10::IValue& element : result.toTupleRef().elements()) {
                    out.tuple.push_back(toData(element));
                }
            } else if (result.isGenericDict()) {
                out.kind = TorchModel::Returns::dict;
                for (const auto& entry : result.toGenericDict()) {
                    if (entry.key().isString()) {
                        out.dict.emplace(entry.key().toStringRef(), toData(entry.value()));
                    }
                }
            }
            return out;
        });
    };
    at::set_num_threads(FreeCpus::threadsFor(impl_->threads));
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
        if (std::string(e.what()).rfind(needsMoreMemory, 0) == 0) {
            throw;
        }
        return TorchModel::Output{};
    }
}

} // namespace quillo
