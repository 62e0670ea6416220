// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/PhaseUpsampling.h"

#include "engine/process/OneDnn.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <array>
#include <torch/library.h>

namespace quillo::PhaseUpsampling {

namespace {

using dnnl::memory;
using Dims = memory::dims;
using OneDnn::cpu;

// Phase k stands for output row offset a = k / 2 and column offset b = k % 2, and its kernel has
// to be (a + 1) x (b + 1): 1 x 1, 1 x 2, 2 x 1 and 2 x 2 for k = 0 to 3.
bool fits(const at::Tensor& input, at::TensorList phases) {
    if (input.dim() != 4 || phases.size() != 4 || input.scalar_type() != at::kFloat) {
        return false;
    }
    for (std::size_t k = 0; k < 4; ++k) {
        const at::Tensor& w = phases[k];
        const std::int64_t a = std::int64_t(k / 2), b = std::int64_t(k % 2);
        // The dimension test comes first, so phases[0] is known to be 4-D before its sizes are
        // read.
        if (w.dim() != 4 || w.size(0) != phases[0].size(0) || w.size(1) != input.size(1) ||
            w.size(2) != a + 1 || w.size(3) != b + 1 || w.scalar_type() != at::kFloat) {
            return false;
        }
    }
    return true;
}

// The kernels and the weights in their layouts for one input size and thread count.
struct Prepared {
    // The caller's own tensor, held so that a later call can tell by identity whether the bias
    // changed; the kernels read the one below.
    at::Tensor biasGiven;
    at::Tensor bias;
    std::vector<std::int64_t> inputSizes;
    int threads = 0;
    // Stays false when oneDNN refuses a kernel or the layouts differ; the sizes above are recorded
    // even then, so the same input goes straight to the ATen path without another attempt.
    bool ready = false;
    std::array<dnnl::convolution_forward, 4> kernels;
    std::array<memory, 4> weights;
    memory::desc src, dst;
};

// Looked up and changed only under OneDnn::mutex().
OneDnn::WeightCache<Prepared> cache;

void prepare(Prepared& p, at::IntArrayRef input, at::TensorList phases,
             const c10::optional<at::Tensor>& bias, int threads) {
    p.biasGiven = bias ? *bias : at::Tensor();
    p.inputSizes = input.vec();
    p.threads = threads;
    p.ready = false;
    const std::int64_t n = input[0], ic = input[1], h = input[2], w = input[3],
                       oc = phases[0].size(0);
    const auto f32 = memory::data_type::f32;
    const auto any = memory::format_tag::any;
    dnnl::stream stream(cpu());
    try {
        for (std::size_t k = 0; k < 4; ++k) {
            const std::int64_t a = std::int64_t(k / 2), b = std::int64_t(k % 2);
            // Padded past the bottom and right edges only: phase 1 reads input(i + 1).
            const dnnl::convolution_forward::desc desc(
                dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
                memory::desc({n, ic, h, w}, f32, any),
                memory::desc({oc, ic, a + 1, b + 1}, f32, any),
                memory::desc({oc}, f32, memory::format_tag::x),
                memory::desc({n, oc, h, w}, f32, any), {1, 1}, {0, 0}, {a, b});
            // Each phase gives h x w outputs: with h = 4 and a = 1, five padded rows under a
            // two-row kernel make 4.
            const dnnl::convolution_forward::primitive_desc pd(desc, cpu());
            // One copy of the input in one layout serves all four.
            if (k == 0) {
                p.src = pd.src_desc();
                p.dst = pd.dst_desc();
            } else if (pd.src_desc() != p.src || pd.dst_desc() != p.dst) {
                return;
            }
            // The weights do not depend on the input size, so a new size reorders them again only
            // if oneDNN now picks another layout.
            if (!p.weights[k] || p.weights[k].get_desc() != pd.weights_desc()) {
                const at::Tensor plain = phases[k].contiguous();
                memory user({{oc, ic, a + 1, b + 1}, f32, memory::format_tag::oihw}, cpu(),
                            plain.data_ptr());
                p.weights[k] = memory(pd.weights_desc(), cpu());
                dnnl::reorder(user, p.weights[k]).execute(stream, user, p.weights[k]);
            }
            p.kernels[k] = dnnl::convolution_forward(pd);
        }
        stream.wait();
    } catch (const dnnl::error&) {
        return;
    }
    // The kernels are described with a bias, so a missing one becomes zeros.
    p.bias = bias && bias->defined() ? bias->contiguous() : at::zeros({oc}, phases[0].options());
    p.ready = true;
}

// Expects a ready p prepared for this input's sizes, a contiguous input, and the lock held by the
// caller.
at::Tensor run(const Prepared& p, const at::Tensor& input) {
    const auto f32 = memory::data_type::f32;
    const std::int64_t n = input.size(0), h = input.size(2), w = input.size(3), oc = p.bias.size(0);
    at::Tensor out = at::empty({n, oc, 2 * h, 2 * w}, input.options());
    memory userSrc({{n, input.size(1), h, w}, f32, memory::format_tag::nchw}, cpu(),
                   input.data_ptr());
    memory bias({{oc}, f32, memory::format_tag::x}, cpu(), p.bias.data_ptr());
    dnnl::stream stream(cpu());
    at::Tensor inputBuffer, outputBuffer; // until the stream is done with them
    // When the kernels take plain nchw, they read the input's own memory and no copy is made.
    memory src = userSrc;
    if (p.src != userSrc.get_desc()) {
        src = memory(p.src, cpu(), OneDnn::buffer(inputBuffer, p.src.get_size()));
        dnnl::reorder(userSrc, src).execute(stream, userSrc, src);
    }
    memory dst(p.dst, cpu(), OneDnn::buffer(outputBuffer, p.dst.get_size()));
    // Phase (a, b) of the output, [n, oc, h, w] with every other row and column.
    const memory::desc placeDesc({n, oc, h, w}, f32, Dims{oc * 4 * h * w, 4 * h * w, 4 * w, 2});
    for (std::size_t k = 0; k < 4; ++k) {
        const std::int64_t a = std::int64_t(k / 2), b = std::int64_t(k % 2);
        // All four phases write to the same dst; the stream runs in order, so each is copied out
        // before the next overwrites it.
        p.kernels[k].execute(stream, {{DNNL_ARG_SRC, src},
                                      {DNNL_ARG_WEIGHTS, p.weights[k]},
                                      {DNNL_ARG_BIAS, bias},
                                      {DNNL_ARG_DST, dst}});
        // With w = 3 an output row has 6 floats: phase (1, 1) starts at 1 * 6 + 1 = 7, which is
        // row 1, column 1, and its next row is 4 * w = 12 further, at row 3.
        memory place(placeDesc, cpu(), out.data_ptr<float>() + a * 2 * w + b);
        dnnl::reorder(dst, place).execute(stream, dst, place);
    }
    stream.wait();
    return out;
}

} // namespace

// Has to agree with the namespace and the name registered at the end of the file.
const char* opName() {
    return "quillo::upsample_phases";
}

// Gives the same result without oneDNN kernels of our own, and needs neither the cache nor the
// lock. Output (2i + a, 2j + b) is kept at [i, a, j, b] until the two flattens interleave the
// phases.
at::Tensor upsampleWithAten(const at::Tensor& input, at::TensorList phases,
                            const c10::optional<at::Tensor>& bias) {
    const std::int64_t n = input.size(0), h = input.size(2), w = input.size(3);
    at::Tensor out = at::empty({n, phases[0].size(0), h, 2, w, 2}, input.options());
    for (std::int64_t a = 0; a < 2; ++a) {
        for (std::int64_t b = 0; b < 2; ++b) {
            // A two-tap side is padded by one on both ends and its first output dropped.
            at::Tensor phase =
                at::conv2d(input, phases[std::size_t(2 * a + b)], bias, {1, 1}, {a, b});
            // With h = 4 and a = 1 the padded convolution gives 5 rows; the first one read
            // input(-1) and input(0), and dropping it leaves 4 that start at input(0) and
            // input(1).
            phase = phase.slice(2, a).slice(3, b);
            // The later dimension is selected first, so that index 3 still means the row phase.
            out.select(5, b).select(3, a).copy_(phase);
        }
    }
    return out.flatten(4, 5).flatten(2, 3);
}

at::Tensor upsample(const at::Tensor& input, at::TensorList phases,
                    const c10::optional<at::Tensor>& bias) {
    TORCH_CHECK(fits(input, phases),
                "upsample_phases takes a 4-D float input and its four phase kernels.");
    // run() hands the data to oneDNN as dense nchw.
    const at::Tensor x = input.contiguous();
    const int threads = at::get_num_threads();
    const at::Tensor givenBias = bias ? *bias : at::Tensor();
    // An empty batch prepares the kernels for a batch of one.
    const bool preparing = x.size(0) == 0;
    std::vector<std::int64_t> sizes = x.sizes().vec();
    sizes[0] = preparing ? 1 : sizes[0];
    // Held until run() returns, since another call could prepare the same entry again for a
    // different size.
    std::unique_lock<std::mutex> lock(OneDnn::mutex());
    Prepared& p = cache.of(phases[0]);
    // A new entry has no sizes, so it is always prepared; two missing biases count as the same
    // one.
    if (p.inputSizes != sizes || p.threads != threads || !p.biasGiven.is_same(givenBias)) {
        prepare(p, sizes, phases, bias, threads);
    }
    // An empty batch leaves its kernels ready for later calls of batch one, but its own empty
    // output comes from ATen.
    if (!p.ready || preparing) {
        lock.unlock();
        return upsampleWithAten(x, phases, bias);
    }
    return run(p, x);
}

} // namespace quillo::PhaseUpsampling

// A fragment, because a namespace may have many of these but only one TORCH_LIBRARY block. The
// schema has to match the C++ signature of upsample, or registration fails when the library loads.
TORCH_LIBRARY_FRAGMENT(quillo, m) {
    m.def("upsample_phases(Tensor input, Tensor[] phases, Tensor? bias) -> Tensor",
          &quillo::PhaseUpsampling::upsample);
}
