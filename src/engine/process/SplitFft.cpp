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
c10::optional<at::Tensor> onFftw(bool inverse, const at::Tensor& x, at::OptionalIntArrayRef s,
                                 c10::optional<c10::string_view> norm) {
    if (x.dim() < 2 || x.numel() == 0 ||
        x.scalar_type() != (inverse ? at::kComplexFloat : at::kFloat)) {
        return c10::nullopt;
    }
    const std::int64_t h = x.size(-2);
    const std::int64_t last = x.size(-1);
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
    const at::Tensor flat = x.reshape({-1, h, last});
    at::Tensor planes = inverse ? RealFft::inverse(flat, w, scale) : RealFft::forward(flat, scale);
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

TORCH_LIBRARY(quillo, m) {
    m.def("fft_rfftn(Tensor self, int[1]? s=None, int[1]? dim=None, str? norm=None) -> Tensor",
          &splitRfftn);
    m.def("fft_irfftn(Tensor self, int[1]? s=None, int[1]? dim=None, str? norm=None) -> Tensor",
          &splitIrfftn);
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
