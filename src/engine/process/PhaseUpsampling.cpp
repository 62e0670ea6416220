// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/PhaseUpsampling.h"

#include "engine/process/OneDnn.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <array>
#include <oneapi/dnnl/dnnl.hpp>
#include <torch/library.h>
#include <vector>

namespace quillo::PhaseUpsampling {

namespace {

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

// The nine taps as [oc x ic] matrices for sgemm: phase k's tap (r, c) at k's r * (b + 1) + c.
// Made on the first call with a model's kernels (the warm-up's) and kept.
struct Taps {
    std::array<std::vector<at::Tensor>, 4> ofPhase;
};

OneDnn::WeightCache<Taps> tapCache;

std::vector<float>& threadPhases() {
    thread_local std::vector<float> phases;
    return phases;
}

// Each input row's four output phases as sums of sgemm products, row by row on each thread:
// phase (a, b) of row i is the sum over its taps (r, c) of tap x input rows i + r, columns
// from c on. A tap reading past the bottom row is left out, one reading past the right column
// covers one column less (the zero padding). The phases of a row stay in the thread's cache
// until they are interleaved into the output's two rows.
at::Tensor viaSgemm(const Taps& taps, const at::Tensor& x, const float* bias) {
    const std::int64_t n = x.size(0), ic = x.size(1), h = x.size(2), w = x.size(3);
    const std::int64_t oc = taps.ofPhase[0][0].size(0);
    at::Tensor out = at::empty({n, oc, 2 * h, 2 * w}, x.options());
    const float* in = x.data_ptr<float>();
    float* result = out.data_ptr<float>();
    const std::int64_t plane = h * w;
    at::parallel_for(0, n * h, 1, [&](std::int64_t begin, std::int64_t end) {
        std::vector<float>& phases = threadPhases();
        phases.resize(std::size_t(4 * oc * w));
        for (std::int64_t index = begin; index < end; ++index) {
            const std::int64_t image = index / h, i = index % h;
            const float* row = in + image * ic * plane + i * w;
            for (std::size_t k = 0; k < 4; ++k) {
                const std::int64_t a = std::int64_t(k / 2), b = std::int64_t(k % 2);
                float* sum = phases.data() + std::int64_t(k) * oc * w;
                float beta = 0.0f; // the first tap, (0, 0), covers every column
                for (std::int64_t r = 0; r <= a && i + r < h; ++r) {
                    for (std::int64_t c = 0; c <= b && c < w; ++c) {
                        const at::Tensor& tap = taps.ofPhase[k][std::size_t(r * (b + 1) + c)];
                        // Inside the parallel region oneDNN's sgemm runs on the calling thread.
                        dnnl::sgemm('N', 'N', oc, w - c, ic, 1.0f, tap.data_ptr<float>(), ic,
                                    row + r * w + c, plane, beta, sum, w);
                        beta = 1.0f;
                    }
                }
            }
            for (std::int64_t o = 0; o < oc; ++o) {
                const float add = bias ? bias[o] : 0.0f;
                for (std::int64_t a = 0; a < 2; ++a) {
                    const float* even = phases.data() + (2 * a * oc + o) * w;
                    const float* odd = phases.data() + ((2 * a + 1) * oc + o) * w;
                    float* to = result + ((image * oc + o) * 2 * h + 2 * i + a) * 2 * w;
                    for (std::int64_t j = 0; j < w; ++j) {
                        to[2 * j] = even[j] + add;
                        to[2 * j + 1] = odd[j] + add;
                    }
                }
            }
        }
    });
    return out;
}

void prepareTaps(Taps& taps, at::TensorList phases) {
    for (std::size_t k = 0; k < 4; ++k) {
        const std::int64_t a = std::int64_t(k / 2), b = std::int64_t(k % 2);
        taps.ofPhase[k].clear();
        for (std::int64_t r = 0; r <= a; ++r) {
            for (std::int64_t c = 0; c <= b; ++c) {
                taps.ofPhase[k].push_back(phases[k].select(3, c).select(2, r).contiguous());
            }
        }
    }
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
    const at::Tensor x = input.contiguous();
    at::Tensor b;
    if (bias && bias->defined()) {
        b = bias->to(at::kFloat).contiguous();
    }
    const std::lock_guard<std::mutex> lock(OneDnn::mutex());
    Taps& taps = tapCache.of(phases[0]);
    if (taps.ofPhase[0].empty()) {
        prepareTaps(taps, phases);
    }
    if (x.numel() == 0) {
        return at::empty({x.size(0), phases[0].size(0), 2 * x.size(2), 2 * x.size(3)}, x.options());
    }
    return viaSgemm(taps, x, b.defined() ? b.data_ptr<float>() : nullptr);
}

} // namespace quillo::PhaseUpsampling

// A fragment, because a namespace may have many of these but only one TORCH_LIBRARY block. The
// schema has to match the C++ signature of upsample, or registration fails when the library loads.
TORCH_LIBRARY_FRAGMENT(quillo, m) {
    m.def("upsample_phases(Tensor input, Tensor[] phases, Tensor? bias) -> Tensor",
          &quillo::PhaseUpsampling::upsample);
}
