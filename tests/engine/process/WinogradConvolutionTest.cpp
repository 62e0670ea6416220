// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/WinogradConvolution.h"

#include <ATen/Parallel.h>
#include <gtest/gtest.h>
#include <torch/torch.h>

namespace quillo {
namespace {

// oneDNN's Winograd kernels need AVX-512; elsewhere every call must fall back, still right.
bool cpuHasWinograd() {
    return __builtin_cpu_supports("avx512f");
}

struct Case {
    const char* name;
    std::int64_t batch, in, out, h, w, padding;
    bool bias, sliced, winograd;
    bool reflect = false; // the input reflect-padded by one first, in the operator
};

class WinogradConvolutionTest : public ::testing::TestWithParam<Case> {};

// Against aten::conv2d: the Winograd tiles round differently, so not bit for bit, but within
// float rounding of outputs of about unit size.
void expectMatches(const at::Tensor& x, const at::Tensor& w, const c10::optional<at::Tensor>& b,
                   std::int64_t padding, bool reflect = false) {
    const at::Tensor expected = reflect ? at::conv2d(at::reflection_pad2d(x, {1, 1, 1, 1}), w, b)
                                        : at::conv2d(x, w, b, {1, 1}, {padding, padding});
    const at::Tensor actual = reflect ? WinogradConvolution::conv3x3Reflect(x, w, b)
                                      : WinogradConvolution::conv3x3(x, w, b, {padding, padding});
    ASSERT_EQ(actual.sizes(), expected.sizes());
    EXPECT_LT((actual - expected).abs().max().item<double>(), 1e-4);
}

TEST_P(WinogradConvolutionTest, MatchesTheDirectConvolution) {
    const Case& c = GetParam();
    torch::NoGradGuard noGrad;
    torch::manual_seed(5);
    const at::Tensor w = torch::randn({c.out, c.in, 3, 3}) * std::sqrt(2.0 / double(c.in * 9));
    const c10::optional<at::Tensor> b =
        c.bias ? c10::optional<at::Tensor>(torch::randn({c.out})) : c10::nullopt;
    at::Tensor x = torch::randn({c.batch, c.sliced ? c.in + 16 : c.in, c.h, c.w});
    if (c.sliced) {
        x = x.slice(1, 16); // a channel range of a larger tensor, as a Fourier block splits it
    }
    expectMatches(x, w, b, c.padding, c.reflect);
    EXPECT_EQ(WinogradConvolution::lastCallUsedWinograd(), c.winograd && cpuHasWinograd());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WinogradConvolutionTest,
    ::testing::Values(
        Case{"Square", 1, 16, 16, 34, 34, 0, false, false, true},
        Case{"WiderOutZeroPadded", 1, 16, 48, 40, 33, 1, true, false, true},
        Case{"NarrowerOutSliced", 1, 32, 16, 37, 45, 0, true, true, true},
        Case{"Batch", 2, 16, 32, 32, 32, 1, true, false, true},
        // The Fourier blocks' shapes, whose tiles oneDNN blocks in other ways.
        Case{"LocalToGlobal", 1, 128, 384, 34, 34, 0, true, false, true},
        Case{"GlobalToLocal", 1, 384, 128, 34, 34, 0, false, true, true},
        Case{"GlobalToGlobal", 1, 384, 384, 36, 34, 0, true, false, true},
        Case{"ThreeChannels", 1, 3, 16, 40, 40, 1, true, false, true},
        Case{"WarmUpSizeIsDirect", 1, 16, 16, 10, 10, 0, true, false, false},
        Case{"ReflectPadded", 1, 128, 384, 32, 32, 0, true, false, true, true},
        Case{"ReflectPaddedSliced", 2, 32, 16, 31, 37, 0, false, true, true, true},
        Case{"ReflectPaddedThreeChannels", 1, 3, 16, 40, 40, 0, true, false, true, true},
        Case{"ReflectPaddedWarmUpSize", 1, 16, 16, 8, 8, 0, true, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// One weight met with inputs of another size or on another number of threads (each prediction
// picks its threads) is transformed and built for them, and the first size still comes out right.
TEST(WinogradConvolutionReuse, OtherSizesAndThreadCountsOfTheSameWeight) {
    torch::NoGradGuard noGrad;
    torch::manual_seed(9);
    const at::Tensor w = torch::randn({32, 16, 3, 3}) * 0.1;
    const at::Tensor b = torch::randn({32});
    const int threads = at::get_num_threads();
    for (const auto& [h, t] : {std::pair{40, threads}, std::pair{64, threads}, std::pair{40, 1},
                               std::pair{40, threads}}) {
        at::set_num_threads(t);
        expectMatches(torch::randn({1, 16, h, h}), w, b, 0);
    }
    at::set_num_threads(threads);
}

// An empty batch (the warm-up's last call) makes the tiles for a batch of one of its size, so
// that the first real input finds them ready; its output is the empty one of the right size.
TEST(WinogradConvolutionReuse, AnEmptyBatchPreparesForTheRealSize) {
    if (!cpuHasWinograd()) {
        GTEST_SKIP() << "no Winograd kernel on this CPU";
    }
    torch::NoGradGuard noGrad;
    torch::manual_seed(3);
    for (const bool reflect : {false, true}) {
        const at::Tensor w = torch::randn({32, 16, 3, 3}) * 0.1;
        const at::Tensor b = torch::randn({32});
        const auto call = [&](const at::Tensor& x) {
            return reflect ? WinogradConvolution::conv3x3Reflect(x, w, b)
                           : WinogradConvolution::conv3x3(x, w, b, {0, 0});
        };
        const int before = WinogradConvolution::tilings();
        const at::Tensor empty = call(torch::randn({0, 16, 40, 36}));
        EXPECT_EQ(empty.sizes(),
                  (reflect ? at::IntArrayRef{0, 32, 40, 36} : at::IntArrayRef{0, 32, 38, 34}));
        EXPECT_EQ(WinogradConvolution::tilings(), before + 1) << reflect;
        expectMatches(torch::randn({1, 16, 40, 36}), w, b, 0, reflect);
        EXPECT_TRUE(WinogradConvolution::lastCallUsedWinograd());
        EXPECT_EQ(WinogradConvolution::tilings(), before + 1) << reflect;
    }
}

// A weight whose model is gone may share its address with a new one: the new values count.
TEST(WinogradConvolutionReuse, ANewWeightAtAFreedOnesAddressIsNotMistakenForIt) {
    torch::NoGradGuard noGrad;
    torch::manual_seed(2);
    const at::Tensor x = torch::randn({1, 16, 40, 40});
    for (int round = 0; round < 3; ++round) {
        const at::Tensor w = torch::randn({16, 16, 3, 3}) * 0.2;
        expectMatches(x, w, c10::nullopt, 1);
    }
}

} // namespace
} // namespace quillo
