// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/RealFft.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <algorithm>
#include <complex>
#include <cstring>
#include <fftw3.h>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

namespace quillo::RealFft {

namespace {

// FFTW's planner is not thread-safe; executing a plan on new arrays is. Plans are made on the
// first call of a size (FFTW_ESTIMATE: no trial runs, a fraction of a millisecond) and kept, a
// few sizes at a time. A call plans before its threads start and the engine runs one operator
// at a time, so no thread executes a plan while the cache is emptied.
std::mutex plansMutex;

// Owns the raw FFTW handles. The key is direction, height and width, so the forward and inverse
// plans of one size are two entries.
struct Plans {
    std::map<std::tuple<bool, int, int>, fftwf_plan> bySize;
    ~Plans() { clear(); }
    void clear() {
        // The map holds plain handles that it does not free itself, so each plan is destroyed
        // before the entries are dropped.
        for (const auto& entry : bySize) {
            fftwf_destroy_plan(entry.second);
        }
        bySize.clear();
    }
};

// Looks up or makes the plan under one lock, so two callers never plan at once. The returned
// handle still belongs to the cache: callers must not destroy it or keep it beyond their own
// transform, since a later call may empty the cache.
fftwf_plan planFor(bool inverse, int h, int w) {
    static Plans plans;
    const std::lock_guard<std::mutex> lock(plansMutex);
    const auto key = std::make_tuple(inverse, h, w);
    const auto found = plans.bySize.find(key);
    if (found != plans.bySize.end()) {
        return found->second;
    }
    // All plans go at once, not the oldest. Both directions count, so eight sizes used each way
    // fill the cache and the next new key clears it.
    if (plans.bySize.size() >= 16) {
        plans.clear();
    }
    // Planned on aligned arrays, which FFTW_ESTIMATE leaves untouched; the transforms run on any
    // arrays of the same alignment.
    const std::unique_ptr<float, decltype(&fftwf_free)> real(
        fftwf_alloc_real(std::size_t(h) * std::size_t(w)), &fftwf_free);
    // A real plane's spectrum is Hermitian, so only w / 2 + 1 columns are stored: 51 for a width
    // of 100, 3 for a width of 5.
    const std::unique_ptr<fftwf_complex, decltype(&fftwf_free)> spectrum(
        fftwf_alloc_complex(std::size_t(h) * std::size_t(w / 2 + 1)), &fftwf_free);
    TORCH_CHECK(real && spectrum, "RealFft: not enough memory for a plan");
    // The inverse plan may overwrite its input, so its callers hand it a scratch copy. The forward
    // plan lacks that flag, and an out-of-place real-to-complex transform then keeps its input,
    // which lets callers pass tensor memory directly.
    const fftwf_plan plan =
        inverse ? fftwf_plan_dft_c2r_2d(h, w, spectrum.get(), real.get(),
                                        FFTW_ESTIMATE | FFTW_DESTROY_INPUT)
                : fftwf_plan_dft_r2c_2d(h, w, real.get(), spectrum.get(), FFTW_ESTIMATE);
    // Checked before the plan is stored, so a null plan never enters the cache.
    TORCH_CHECK(plan, "RealFft: FFTW made no plan for ", h, " x ", w);
    plans.bySize.emplace(key, plan);
    return plan;
}

// Zero means the address is aligned as FFTW's own allocations are, which is what the plans were
// made on. The cast only satisfies the signature; nothing is written.
bool aligned(const void* data) {
    return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(data))) == 0;
}

// Working arrays with FFTW's alignment. Each parallel chunk makes its own, so threads never share
// one, and reuses it for all its planes.
struct Scratch {
    std::unique_ptr<float, decltype(&fftwf_free)> in{nullptr, &fftwf_free};
    std::unique_ptr<float, decltype(&fftwf_free)> out{nullptr, &fftwf_free};
    // Both sizes are in floats, so a complex array needs twice its number of values.
    Scratch(std::size_t inFloats, std::size_t outFloats)
        : in(fftwf_alloc_real(inFloats), &fftwf_free),
          out(fftwf_alloc_real(outFloats), &fftwf_free) {
        TORCH_CHECK(in && out, "RealFft: not enough memory");
    }
};

void scaled(float* to, const float* from, std::size_t count, float scale) {
    // When the transform already wrote to its destination and the scale is 1, nothing is left to
    // do. Otherwise to and from must be the same array or not overlap at all.
    if (scale == 1.0f) {
        if (to != from) {
            std::memcpy(to, from, count * sizeof(float));
        }
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        to[i] = from[i] * scale;
    }
}

// Interleaved complex values -> their real and imaginary planes, times scale.
void split(float* real, float* imaginary, const float* from, std::size_t count, float scale) {
    for (std::size_t i = 0; i < count; ++i) {
        real[i] = from[2 * i] * scale;
        imaginary[i] = from[2 * i + 1] * scale;
    }
}

// The reverse of split, without a scale because the inverse scales its real output instead: real
// 1, 3 and imaginary 2, 4 become 1, 2, 3, 4.
void join(float* to, const float* real, const float* imaginary, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        to[2 * i] = real[i];
        to[2 * i + 1] = imaginary[i];
    }
}

// Only the transform's output is scaled; the addend goes in as it is. to and from may be the same
// array.
void scaledPlus(float* to, const float* from, const float* addend, std::size_t count, float scale) {
    for (std::size_t i = 0; i < count; ++i) {
        to[i] = from[i] * scale + addend[i];
    }
}

} // namespace

at::Tensor forward(const at::Tensor& planes, double scale) {
    const at::Tensor x = planes.contiguous();
    const std::int64_t lead = x.size(0), h = x.size(1), w = x.size(2), wc = w / 2 + 1;
    at::Tensor out = at::empty({lead, h, wc}, x.options().dtype(at::kComplexFloat));
    const fftwf_plan plan = planFor(false, int(h), int(w));
    // Floats per plane, also the stride between planes: 100 x 100 gives 10000 in and 100 * 51 * 2
    // = 10200 out.
    const std::size_t inCount = std::size_t(h * w), outCount = std::size_t(h * wc) * 2;
    const float* from = x.data_ptr<float>();
    auto* to = reinterpret_cast<float*>(out.data_ptr<c10::complex<float>>());
    at::parallel_for(0, lead, 1, [&](std::int64_t begin, std::int64_t end) {
        Scratch scratch(inCount, outCount);
        for (std::int64_t i = begin; i < end; ++i) {
            const float* plane = from + std::size_t(i) * inCount;
            float* spectrum = to + std::size_t(i) * outCount;
            float* in = const_cast<float*>(plane);
            // Tested for each plane, because alignment can change along the tensor: 5 x 5 planes
            // lie 100 bytes apart, so the second is aligned differently from the first.
            if (!aligned(plane)) {
                in = scratch.in.get();
                std::memcpy(in, plane, inCount * sizeof(float));
            }
            // Transforms straight into the output where its alignment allows; scaled then works in
            // place, or else copies from scratch.
            float* result = aligned(spectrum) ? spectrum : scratch.out.get();
            fftwf_execute_dft_r2c(plan, in, reinterpret_cast<fftwf_complex*>(result));
            scaled(spectrum, result, outCount, float(scale));
        }
    });
    return out;
}

at::Tensor inverse(const at::Tensor& spectra, std::int64_t w, double scale) {
    const at::Tensor x = spectra.contiguous();
    const std::int64_t lead = x.size(0), h = x.size(1), wc = x.size(2);
    // The width has to be passed in because the spectrum does not settle it: 51 columns fit both
    // 100 and 101.
    TORCH_CHECK(wc == w / 2 + 1, "RealFft: a spectrum of ", wc, " columns for ", w);
    at::Tensor out = at::empty({lead, h, w}, x.options().dtype(at::kFloat));
    const fftwf_plan plan = planFor(true, int(h), int(w));
    const std::size_t inCount = std::size_t(h * wc) * 2, outCount = std::size_t(h * w);
    const auto* from = reinterpret_cast<const float*>(x.data_ptr<c10::complex<float>>());
    float* to = out.data_ptr<float>();
    at::parallel_for(0, lead, 1, [&](std::int64_t begin, std::int64_t end) {
        Scratch scratch(inCount, outCount);
        for (std::int64_t i = begin; i < end; ++i) {
            // The transform overwrites its input, which is the caller's.
            std::memcpy(scratch.in.get(), from + std::size_t(i) * inCount, inCount * sizeof(float));
            float* plane = to + std::size_t(i) * outCount;
            float* result = aligned(plane) ? plane : scratch.out.get();
            fftwf_execute_dft_c2r(plan, reinterpret_cast<fftwf_complex*>(scratch.in.get()), result);
            scaled(plane, result, outCount, float(scale));
        }
    });
    return out;
}

at::Tensor forwardPlanes(const at::Tensor& planes, double scale) {
    const at::Tensor x = planes.contiguous();
    const std::int64_t lead = x.size(0), h = x.size(1), w = x.size(2), wc = w / 2 + 1;
    at::Tensor out = at::empty({lead, 2, h, wc}, x.options());
    const fftwf_plan plan = planFor(false, int(h), int(w));
    const std::size_t inCount = std::size_t(h * w), values = std::size_t(h * wc);
    const float* from = x.data_ptr<float>();
    float* to = out.data_ptr<float>();
    at::parallel_for(0, lead, 1, [&](std::int64_t begin, std::int64_t end) {
        Scratch scratch(inCount, 2 * values);
        for (std::int64_t i = begin; i < end; ++i) {
            const float* plane = from + std::size_t(i) * inCount;
            float* in = const_cast<float*>(plane);
            if (!aligned(plane)) {
                in = scratch.in.get();
                std::memcpy(in, plane, inCount * sizeof(float));
            }
            // The interleaved result always goes to scratch, since the output wants separate
            // planes; split scales while it separates them.
            fftwf_execute_dft_r2c(plan, in, reinterpret_cast<fftwf_complex*>(scratch.out.get()));
            float* real = to + std::size_t(i) * 2 * values;
            split(real, real + values, scratch.out.get(), values, float(scale));
        }
    });
    return out;
}

at::Tensor inversePlanes(const at::Tensor& spectra, std::int64_t w, double scale,
                         const at::Tensor& addend) {
    const at::Tensor x = spectra.contiguous();
    const std::int64_t lead = x.size(0), h = x.size(2), wc = x.size(3);
    TORCH_CHECK(x.size(1) == 2, "RealFft: spectrum planes come in twos");
    TORCH_CHECK(wc == w / 2 + 1, "RealFft: a spectrum of ", wc, " columns for ", w);
    at::Tensor out = at::empty({lead, h, w}, x.options());
    // An undefined tensor means no addend and has no data to make contiguous.
    const at::Tensor add = addend.defined() ? addend.contiguous() : addend;
    // The sizes must match exactly: the addend is read through a raw pointer with the output's
    // stride, so nothing broadcasts.
    TORCH_CHECK(!add.defined() || add.sizes() == out.sizes(), "RealFft: the addend's size");
    const fftwf_plan plan = planFor(true, int(h), int(w));
    const std::size_t values = std::size_t(h * wc), outCount = std::size_t(h * w);
    const float* from = x.data_ptr<float>();
    float* to = out.data_ptr<float>();
    at::parallel_for(0, lead, 1, [&](std::int64_t begin, std::int64_t end) {
        Scratch scratch(2 * values, outCount);
        for (std::int64_t i = begin; i < end; ++i) {
            const float* real = from + std::size_t(i) * 2 * values;
            // Interleaving into scratch also keeps the caller's spectrum intact, as the transform
            // destroys only the joined copy.
            join(scratch.in.get(), real, real + values, values);
            float* plane = to + std::size_t(i) * outCount;
            float* result = aligned(plane) ? plane : scratch.out.get();
            fftwf_execute_dft_c2r(plan, reinterpret_cast<fftwf_complex*>(scratch.in.get()), result);
            if (add.defined()) {
                scaledPlus(plane, result, add.data_ptr<float>() + std::size_t(i) * outCount,
                           outCount, float(scale));
            } else {
                scaled(plane, result, outCount, float(scale));
            }
        }
    });
    return out;
}

} // namespace quillo::RealFft
