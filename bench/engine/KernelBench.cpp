// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's own convolution kernels alone, at the shapes of the benchmark model's Fourier
// blocks (100 x 100, 128 local and 384 global channels), on the runtime's threads
// (OMP_NUM_THREADS). A fixed number of iterations, so that whole runs of two builds compare.
#include "engine/process/GemmConvolution.h"
#include "engine/process/LargeBlockAllocator.h"
#include "engine/process/PhaseUpsampling.h"
#include "engine/process/WinogradKernel.h"

#include <ATen/ATen.h>
#include <ATen/Parallel.h>
#include <benchmark/benchmark.h>

namespace {

// range(0) input channels, range(1) output channels; range(2) 1 to add an addend and a ReLU.
void BM_Winograd(benchmark::State& state) {
    if (!quillo::WinogradKernel::available()) {
        state.SkipWithError("no AVX2");
        return;
    }
    const std::int64_t ic = state.range(0), oc = state.range(1);
    const bool fused = state.range(2) != 0;
    at::manual_seed(1);
    const at::Tensor input = at::randn({1, ic, 100, 100});
    const at::Tensor tiles = quillo::WinogradKernel::tile(at::randn({oc, ic, 3, 3}) * 0.05);
    const at::Tensor bias = at::randn({oc});
    const at::Tensor addend = fused ? at::randn({1, oc, 100, 100}) : at::Tensor();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            quillo::WinogradKernel::convolve(input, tiles, bias, {0, 0}, true, addend, fused));
    }
    // The direct convolution's arithmetic, so that rates compare with other kernels'.
    state.counters["GFLOP/s"] = benchmark::Counter(2.0 * 9 * ic * oc * 1e4 * 1e-9,
                                                   benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = at::get_num_threads();
    quillo::WinogradKernel::releaseBuffers();
}
BENCHMARK(BM_Winograd)
    ->Args({128, 128, 0})
    ->Args({384, 128, 1})
    ->Args({128, 384, 0})
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The Fourier units' 1 x 1 convolutions: range(0) -> range(1) channels on range(2) x 100 pixels.
void BM_OneByOne(benchmark::State& state) {
    const std::int64_t ic = state.range(0), oc = state.range(1), h = state.range(2);
    at::manual_seed(1);
    const at::Tensor input = at::randn({1, ic, h, 100});
    const at::Tensor weight = at::randn({oc, ic, 1, 1}) * 0.05;
    const at::Tensor bias = at::randn({oc});
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            quillo::GemmConvolution::conv2d(input, weight, bias, {1, 1}, {0, 0}));
    }
    state.counters["GFLOP/s"] = benchmark::Counter(2.0 * double(ic * oc * h * 100) * 1e-9,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_OneByOne)
    ->Args({384, 192, 100})
    ->Args({384, 384, 51})
    ->Args({192, 384, 100})
    ->Iterations(150)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The decoder's upsamplings: range(0) -> range(0) / 2 channels from range(1) x range(1) pixels.
void BM_Upsampling(benchmark::State& state) {
    const std::int64_t ic = state.range(0), oc = ic / 2, side = state.range(1);
    at::manual_seed(1);
    const at::Tensor input = at::randn({1, ic, side, side});
    std::vector<at::Tensor> phases;
    for (std::int64_t k = 0; k < 4; ++k) {
        phases.push_back(at::randn({oc, ic, k / 2 + 1, k % 2 + 1}) * 0.05);
    }
    const at::Tensor bias = at::randn({oc});
    for (auto _ : state) {
        benchmark::DoNotOptimize(quillo::PhaseUpsampling::upsample(input, phases, bias));
    }
    // The transposed convolution's nine taps for each input pixel.
    state.counters["GFLOP/s"] = benchmark::Counter(2.0 * 9 * double(ic * oc * side * side) * 1e-9,
                                                   benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Upsampling)
    ->Args({512, 100})
    ->Args({256, 200})
    ->Args({128, 400})
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // As in the engine: outputs of tens of megabytes from kept blocks, not fresh pages each time.
    quillo::LargeBlockAllocator::instance().install();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
