// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/SplitFft.h"

#include "engine/process/GraphMatch.h"
#include "engine/process/RealFft.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <ATen/WrapDimUtils.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <torch/csrc/jit/api/module.h>
#include <torch/library.h>
#include <vector>

namespace quillo {

namespace {

// A transform of the last two axes on FFTW (RealFft): float32, the spectrum's size the one the
// planes give; none for anything else, which libtorch then does as before.
struct FftwSize {
    std::int64_t w;
    double scale;
};

// The width of the real planes and the scale of a transform of h x last values (the spectrum's
// when inverse), if FFTW does it.
c10::optional<FftwSize> fftwSize(bool inverse, std::int64_t h, std::int64_t last,
                                 at::OptionalIntArrayRef s, c10::optional<c10::string_view> norm) {
    std::int64_t w = inverse ? 2 * (last - 1) : last;
    if (s) {
        if (s->size() != 2 || (*s)[0] != h ||
            (inverse ? (*s)[1] / 2 + 1 != last : (*s)[1] != last)) {
            return c10::nullopt;
        }
        w = (*s)[1];
    }
    if (w < 1 || h > INT32_MAX || w > INT32_MAX) {
        return c10::nullopt;
    }
    const double n = double(h) * double(w);
    double scale = 0;
    if (!norm || *norm == "backward") {
        scale = inverse ? 1 / n : 1;
    } else if (*norm == "ortho") {
        scale = 1 / std::sqrt(n);
    } else if (*norm == "forward") {
        scale = inverse ? 1 : 1 / n;
    } else {
        return c10::nullopt;
    }
    return FftwSize{w, scale};
}

c10::optional<at::Tensor> onFftw(bool inverse, const at::Tensor& x, at::OptionalIntArrayRef s,
                                 c10::optional<c10::string_view> norm) {
    if (x.dim() < 2 || x.numel() == 0 ||
        x.scalar_type() != (inverse ? at::kComplexFloat : at::kFloat)) {
        return c10::nullopt;
    }
    const std::int64_t h = x.size(-2);
    const std::int64_t last = x.size(-1);
    const auto size = fftwSize(inverse, h, last, s, norm);
    if (!size) {
        return c10::nullopt;
    }
    const at::Tensor flat = x.reshape({-1, h, last});
    at::Tensor planes = inverse ? RealFft::inverse(flat, size->w, size->scale)
                                : RealFft::forward(flat, size->scale);
    std::vector<std::int64_t> shape(x.sizes().begin(), x.sizes().end() - 1);
    shape.push_back(planes.size(-1));
    return planes.reshape(shape);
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
    if (trailing && k == 2 && dims[0] < dims[1] && !at::GradMode::is_enabled()) {
        if (auto planes = onFftw(inverse, x, s, norm)) {
            return *planes;
        }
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

// x contiguous. An empty tensor counts as contiguous whatever its strides, so contiguous() keeps
// a permuted one as it is, and view_as_complex then refuses it: the warm-up's empty batch of
// the real size would fail there and leave its preparations to the first erase.
at::Tensor fresh(const at::Tensor& x) {
    return x.numel() == 0 ? at::empty(x.sizes(), x.options()) : x.contiguous();
}

// Whether a transform of a [n, c, h, w] tensor is of its last two axes, in order.
bool ofTheLastTwoAxes(at::OptionalIntArrayRef s, at::OptionalIntArrayRef dim) {
    if (!dim) {
        return s && s->size() == 2;
    }
    return dim->size() == 2 && c10::maybe_wrap_dim((*dim)[0], 4) == 2 &&
           c10::maybe_wrap_dim((*dim)[1], 4) == 3;
}

// A Fourier unit's way into real channels, rfftn -> view_as_real -> permute([0, 1, 4, 2, 3])
// -> contiguous, in one: [n, c, h, w] -> [n, c, 2, h, w / 2 + 1].
at::Tensor rfftnPlanes(const at::Tensor& x, at::OptionalIntArrayRef s, at::OptionalIntArrayRef dim,
                       c10::optional<c10::string_view> norm) {
    if (x.dim() == 4 && x.numel() > 0 && x.scalar_type() == at::kFloat &&
        ofTheLastTwoAxes(s, dim) && !at::GradMode::is_enabled()) {
        if (const auto size = fftwSize(false, x.size(2), x.size(3), s, norm)) {
            const at::Tensor planes =
                RealFft::forwardPlanes(x.reshape({-1, x.size(2), x.size(3)}), size->scale);
            return planes.reshape({x.size(0), x.size(1), 2, x.size(2), planes.size(3)});
        }
    }
    const at::Tensor planes =
        at::view_as_real(splitRfftn(x, s, dim, norm)).permute({0, 1, 4, 2, 3});
    return fresh(planes);
}

// And the way back, permute([0, 1, 3, 4, 2]) -> contiguous -> view_as_complex -> irfftn, then
// plus addend where it is given: [n, c, 2, h, w'] -> [n, c, h, w].
at::Tensor irfftnPlanes(const at::Tensor& y, at::OptionalIntArrayRef s, at::OptionalIntArrayRef dim,
                        c10::optional<c10::string_view> norm,
                        const c10::optional<at::Tensor>& addend) {
    const bool adds = addend && addend->defined();
    if (y.dim() == 5 && y.size(2) == 2 && y.numel() > 0 && y.scalar_type() == at::kFloat &&
        ofTheLastTwoAxes(s, dim) && !at::GradMode::is_enabled()) {
        if (const auto size = fftwSize(true, y.size(3), y.size(4), s, norm)) {
            const std::vector<std::int64_t> shape{y.size(0), y.size(1), y.size(3), size->w};
            const bool fused = adds && addend->sizes() == at::IntArrayRef(shape) &&
                               addend->scalar_type() == at::kFloat;
            const at::Tensor out =
                RealFft::inversePlanes(
                    y.reshape({-1, 2, y.size(3), y.size(4)}), size->w, size->scale,
                    fused ? addend->reshape({-1, y.size(3), size->w}) : at::Tensor())
                    .reshape(shape);
            return adds && !fused ? at::add(*addend, out) : out;
        }
    }
    const at::Tensor z = at::view_as_complex(fresh(y.permute({0, 1, 3, 4, 2})));
    const at::Tensor out = splitIrfftn(z, s, dim, norm);
    return adds ? at::add(*addend, out) : out;
}

TORCH_LIBRARY(quillo, m) {
    m.def("fft_rfftn(Tensor self, int[1]? s=None, int[1]? dim=None, str? norm=None) -> Tensor",
          &splitRfftn);
    m.def("fft_irfftn(Tensor self, int[1]? s=None, int[1]? dim=None, str? norm=None) -> Tensor",
          &splitIrfftn);
    m.def("fft_rfftn_planes(Tensor self, int[1]? s=None, int[1]? dim=None, str? norm=None) -> "
          "Tensor",
          &rfftnPlanes);
    m.def("fft_irfftn_planes(Tensor planes, int[1]? s=None, int[1]? dim=None, str? norm=None, "
          "Tensor? addend=None) -> Tensor",
          &irfftnPlanes);
}

// The only node that reads v, if there is one and it is of that kind.
torch::jit::Node* onlyUser(torch::jit::Value* v, c10::Symbol kind) {
    return v->uses().size() == 1 && v->uses()[0].user->kind() == kind ? v->uses()[0].user : nullptr;
}

// Whether a permute's order is that one: a constant list, or a list made of constants (a model
// that was not frozen).
bool permutes(torch::jit::Node* node, const std::vector<std::int64_t>& order) {
    torch::jit::Value* list = node->input(1);
    if (const auto dims = GraphMatch::constantInts(list)) {
        return *dims == order;
    }
    if (list->node()->kind() != c10::prim::ListConstruct ||
        list->node()->inputs().size() != order.size()) {
        return false;
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (GraphMatch::constantInt(list->node()->input(i)) != std::optional(order[i])) {
            return false;
        }
    }
    return true;
}

// rfftn -> view_as_real -> permute -> contiguous, each read by the next alone, as one. The real
// view may also have its sizes read (a Fourier unit reads the spectrum's width so): they are
// read from the planes instead.
bool usePlanesForward(torch::jit::Graph& graph, torch::jit::Node* fft) {
    static const auto planes = c10::Symbol::fromQualString("quillo::fft_rfftn_planes");
    torch::jit::Node* real = onlyUser(fft->output(), c10::aten::view_as_real);
    if (!real) {
        return false;
    }
    torch::jit::Node* permute = nullptr;
    std::vector<torch::jit::Node*> sizes;
    for (const torch::jit::Use& use : real->output()->uses()) {
        const auto dim = use.user->kind() == c10::aten::size && use.user->inputs().size() == 2
                             ? GraphMatch::constantInt(use.user->input(1))
                             : std::nullopt;
        if (dim && *dim >= -5 && *dim < 5) {
            sizes.push_back(use.user);
        } else if (use.user->kind() == c10::aten::permute && !permute) {
            permute = use.user;
        } else {
            return false;
        }
    }
    torch::jit::Node* copy = permute && permutes(permute, {0, 1, 4, 2, 3})
                                 ? onlyUser(permute->output(), c10::aten::contiguous)
                                 : nullptr;
    if (!copy) {
        return false;
    }
    torch::jit::Node* fused = graph.create(planes, fft->inputs(), 1);
    fused->insertBefore(fft);
    // [n, c, h, w', 2] of the view is [n, c, 2, h, w'] of the planes.
    constexpr std::int64_t inPlanes[5] = {0, 1, 3, 4, 2};
    for (torch::jit::Node* size : sizes) {
        const std::int64_t dim = *GraphMatch::constantInt(size->input(1));
        torch::jit::WithInsertPoint guard(size);
        size->replaceInput(1, graph.insertConstant(inPlanes[(dim + 5) % 5]));
        size->replaceInput(0, fused->output());
    }
    GraphMatch::replaceOutput(copy, fused->output());
    copy->destroy();
    permute->destroy();
    real->destroy();
    return true;
}

// permute -> contiguous -> view_as_complex -> irfftn, each read by the next alone, and a sum
// that alone reads the result, as one.
bool usePlanesInverse(torch::jit::Graph& graph, torch::jit::Node* fft) {
    static const auto planes = c10::Symbol::fromQualString("quillo::fft_irfftn_planes");
    torch::jit::Node* complex = fft->input(0)->node();
    if (complex->kind() != c10::aten::view_as_complex || complex->output()->uses().size() != 1) {
        return false;
    }
    torch::jit::Node* copy = complex->input(0)->node();
    if (copy->kind() != c10::aten::contiguous || copy->output()->uses().size() != 1) {
        return false;
    }
    torch::jit::Node* permute = copy->input(0)->node();
    if (permute->kind() != c10::aten::permute || permute->output()->uses().size() != 1 ||
        !permutes(permute, {0, 1, 3, 4, 2})) {
        return false;
    }
    torch::jit::Node* add = onlyUser(fft->output(), c10::aten::add);
    torch::jit::Value* addend = nullptr;
    if (add && add->inputs().size() == 3 && add->input(0) != add->input(1) &&
        GraphMatch::constantInt(add->input(2)) == std::optional<std::int64_t>(1)) {
        addend = add->input(add->input(0) == fft->output() ? 1 : 0);
        addend = GraphMatch::isTensor(addend) ? addend : nullptr;
    }
    // Where every input is defined: the addend may be made after the transform.
    torch::jit::Node* at = addend ? add : fft;
    torch::jit::WithInsertPoint guard(at);
    std::vector<torch::jit::Value*> inputs{permute->input(0), fft->input(1), fft->input(2),
                                           fft->input(3),
                                           addend ? addend : graph.insertConstant(c10::IValue())};
    torch::jit::Node* fused = graph.create(planes, inputs, 1);
    fused->insertBefore(at);
    if (addend) {
        GraphMatch::replaceOutput(add, fused->output());
        add->destroy();
    }
    GraphMatch::replaceOutput(fft, fused->output());
    return true;
}

void useSplitFfts(torch::jit::Graph& graph, torch::jit::Block* block) {
    static const auto splitR = c10::Symbol::fromQualString("quillo::fft_rfftn");
    static const auto splitI = c10::Symbol::fromQualString("quillo::fft_irfftn");
    for (auto it = block->nodes().begin(); it != block->nodes().end(); ++it) {
        torch::jit::Node* node = *it;
        for (torch::jit::Block* inner : node->blocks()) {
            useSplitFfts(graph, inner);
        }
        if ((node->kind() != c10::aten::fft_rfftn && node->kind() != c10::aten::fft_irfftn) ||
            node->inputs().size() != 4) {
            continue;
        }
        const bool inverse = node->kind() == c10::aten::fft_irfftn;
        if (inverse ? usePlanesInverse(graph, node) : usePlanesForward(graph, node)) {
            torch::jit::Node* complex = node->input(0)->node();
            it.destroyCurrent();
            // The way back's copies, read by the transform alone.
            if (inverse) {
                torch::jit::Node* copy = complex->input(0)->node();
                torch::jit::Node* permute = copy->input(0)->node();
                complex->destroy();
                copy->destroy();
                permute->destroy();
            }
            continue;
        }
        torch::jit::Node* split =
            graph.create(node->kind() == c10::aten::fft_rfftn ? splitR : splitI, node->inputs(), 1);
        split->insertBefore(node);
        GraphMatch::replaceOutput(node, split->output());
        it.destroyCurrent();
    }
}

} // namespace

void SplitFft::useIn(torch::jit::Module& module) {
    for (torch::jit::Module m : module.modules()) {
        for (torch::jit::Method method : m.get_methods()) {
            const std::shared_ptr<torch::jit::Graph> graph = method.graph();
            useSplitFfts(*graph, graph->block());
        }
    }
}

} // namespace quillo
