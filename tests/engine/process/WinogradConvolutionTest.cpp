// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/WinogradConvolution.h"

#include "engine/process/GraphRewrites.h"
#include "engine/process/WinogradKernel.h"

#include <ATen/Parallel.h>
#include <gtest/gtest.h>
#include <torch/script.h>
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

// Our own kernel, on weights tiled as the load does: every size down to one tile, partial tiles
// at the right and bottom edges, both paddings, inputs that are views.
struct TiledCase {
    const char* name;
    std::int64_t batch, in, out, h, w, padY, padX;
    bool bias, sliced, reflect;
};

class WinogradTilesTest : public ::testing::TestWithParam<TiledCase> {};

TEST_P(WinogradTilesTest, MatchesTheDirectConvolution) {
    if (!WinogradKernel::available()) {
        GTEST_SKIP() << "no AVX2 on this CPU";
    }
    const TiledCase& c = GetParam();
    torch::NoGradGuard noGrad;
    torch::manual_seed(11);
    const at::Tensor w = torch::randn({c.out, c.in, 3, 3}) * std::sqrt(2.0 / double(c.in * 9));
    const c10::optional<at::Tensor> b =
        c.bias ? c10::optional<at::Tensor>(torch::randn({c.out})) : c10::nullopt;
    at::Tensor x = torch::randn({c.batch, c.sliced ? c.in + 8 : c.in, c.h, c.w});
    if (c.sliced) {
        x = x.slice(1, 8);
    }
    const at::Tensor tiles = WinogradKernel::tile(w);
    ASSERT_EQ(tiles.sizes(), (at::IntArrayRef{36, c.in, c.out}));
    const at::Tensor expected = c.reflect ? at::conv2d(at::reflection_pad2d(x, {1, 1, 1, 1}), w, b)
                                          : at::conv2d(x, w, b, {1, 1}, {c.padY, c.padX});
    const at::Tensor actual = c.reflect
                                  ? WinogradConvolution::conv3x3Reflect(x, tiles, b)
                                  : WinogradConvolution::conv3x3(x, tiles, b, {c.padY, c.padX});
    ASSERT_EQ(actual.sizes(), expected.sizes());
    EXPECT_LT((actual - expected).abs().max().item<double>(), 1e-4);
    EXPECT_TRUE(WinogradConvolution::lastCallUsedWinograd());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, WinogradTilesTest,
    ::testing::Values(TiledCase{"OneTile", 1, 8, 8, 6, 6, 0, 0, false, false, false},
                      TiledCase{"SmallerThanATile", 1, 8, 16, 3, 5, 0, 0, true, false, false},
                      TiledCase{"PartialTilesZeroPadded", 1, 16, 8, 37, 42, 1, 1, true, false,
                                false},
                      TiledCase{"PaddedOneWayOnly", 1, 8, 8, 13, 19, 1, 0, false, false, false},
                      TiledCase{"Batch", 2, 16, 24, 20, 21, 1, 1, true, false, false},
                      TiledCase{"SlicedInput", 1, 32, 16, 23, 30, 0, 0, true, true, false},
                      TiledCase{"GlobalToLocal", 1, 384, 128, 33, 35, 0, 0, true, false, true},
                      TiledCase{"ReflectPadded", 1, 16, 16, 2, 9, 0, 0, true, false, true},
                      TiledCase{"ReflectPaddedSliced", 2, 16, 32, 31, 37, 0, 0, false, true, true},
                      // Rows of more tiles than a thread takes at a time: runs that start and
                      // end inside a row, at both padded edges.
                      TiledCase{"WideRowsZeroPadded", 1, 8, 24, 9, 61, 1, 1, true, false, false},
                      TiledCase{"WideRowsReflectPadded", 1, 24, 40, 7, 75, 0, 0, true, true, true},
                      // Two panels of the weights at a time with AVX-512, then the one left.
                      TiledCase{"ThreePanels", 1, 16, 48, 11, 14, 1, 1, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The sum and the ReLU made in the output transform, on full and partial tiles, and an addend
// that broadcasts (added afterwards), then a residual; the same on weights that are not tiled.
TEST(WinogradTilesTest, TheFusedSumAndReluMatchTheirOwnOperators) {
    torch::NoGradGuard noGrad;
    torch::manual_seed(8);
    const at::Tensor w = torch::randn({16, 8, 3, 3}) * 0.2;
    const at::Tensor b = torch::randn({16});
    const at::Tensor x = torch::randn({2, 8, 21, 30});
    for (const bool tiled : {false, true}) {
        if (tiled && !WinogradKernel::available()) {
            continue;
        }
        const at::Tensor weight = tiled ? WinogradKernel::tile(w) : w;
        for (const bool relu : {false, true}) {
            for (const auto& addend : {torch::randn({2, 16, 21, 30}), torch::randn({16, 1, 1})}) {
                at::Tensor expected =
                    at::conv2d(at::reflection_pad2d(x, {1, 1, 1, 1}), w, b) + addend;
                expected = relu ? at::relu(expected) : expected;
                const at::Tensor actual =
                    WinogradConvolution::conv3x3ReflectAdd(x, weight, b, addend, relu);
                ASSERT_EQ(actual.sizes(), expected.sizes());
                EXPECT_LT((actual - expected).abs().max().item<double>(), 1e-4) << tiled << relu;
                at::Tensor zeroPadded = at::conv2d(x, w, b, {1, 1}, {1, 1}) + addend;
                zeroPadded = relu ? at::relu(zeroPadded) : zeroPadded;
                EXPECT_LT((WinogradConvolution::conv3x3Add(x, weight, b, {1, 1}, addend, relu) -
                           zeroPadded)
                              .abs()
                              .max()
                              .item<double>(),
                          1e-4);
                // A residual after all that, of the output's size or broadcast.
                for (const auto& residual : {torch::randn({2, 16, 21, 30}), torch::randn({1})}) {
                    EXPECT_LT((WinogradConvolution::conv3x3ReflectAddResidual(x, weight, b, addend,
                                                                              relu, residual) -
                               (expected + residual))
                                  .abs()
                                  .max()
                                  .item<double>(),
                              1e-4)
                        << tiled << relu;
                    EXPECT_LT((WinogradConvolution::conv3x3AddResidual(x, weight, b, {1, 1}, addend,
                                                                       relu, residual) -
                               (zeroPadded + residual))
                                  .abs()
                                  .max()
                                  .item<double>(),
                              1e-4);
                }
            }
        }
    }
}

TEST(WinogradTilesTest, AnEmptyBatchGivesTheEmptyOutput) {
    if (!WinogradKernel::available()) {
        GTEST_SKIP() << "no AVX2 on this CPU";
    }
    const at::Tensor tiles = WinogradKernel::tile(torch::randn({16, 8, 3, 3}));
    EXPECT_EQ(WinogradConvolution::conv3x3Reflect(torch::randn({0, 8, 40, 36}), tiles, c10::nullopt)
                  .sizes(),
              (at::IntArrayRef{0, 16, 40, 36}));
}

// At load the Winograd weights become tiles, and the originals are no longer held; a weight
// that another operator reads as well stays as it is. The model's output is unchanged.
TEST(WinogradTilesTest, TheLoadTilesOnlyWeightsThatOnlyWinogradReads) {
    torch::NoGradGuard noGrad;
    torch::manual_seed(4);
    torch::jit::Module source("M");
    source.register_parameter("only", torch::randn({16, 16, 3, 3}) * 0.2, false);
    source.register_parameter("shared", torch::randn({16, 16, 3, 3}) * 0.2, false);
    // The stride-2 convolution is no Winograd one and reads "shared" too.
    source.define(R"(
def forward(self, x):
    a = torch.conv2d(torch.reflection_pad2d(x, [1, 1, 1, 1]), self.only)
    b = torch.conv2d(a, self.shared, None, [1, 1], [1, 1])
    return b[:, :, ::2, ::2] + torch.conv2d(a, self.shared, None, [2, 2], [1, 1])
)");
    source.eval();
    torch::jit::Module m = torch::jit::freeze(source);
    applyGraphRewrites(m);
    const at::Tensor x = torch::randn({1, 16, 36, 40});
    const at::Tensor before = m.forward({x}).toTensor();
    const int tiled = WinogradConvolution::tileWeightsIn(m);
    const bool ours = WinogradKernel::available();
    EXPECT_EQ(tiled, ours ? 1 : 0);
    int tiles = 0, weights = 0;
    for (const auto& attribute : m.named_attributes(false)) {
        if (attribute.value.isTensor()) {
            const std::int64_t dim = attribute.value.toTensor().dim();
            tiles += dim == 3 ? 1 : 0;
            weights += dim == 4 ? 1 : 0;
        }
    }
    EXPECT_EQ(tiles, ours ? 1 : 0);
    EXPECT_EQ(weights, ours ? 1 : 2);
    EXPECT_LT((m.forward({x}).toTensor() - before).abs().max().item<double>(), 1e-4);
}

// The weights of the fused operators (a sum, a ReLU, a residual) are tiled like the others.
TEST(WinogradTilesTest, TheWeightsOfFusedConvolutionsAreTiledToo) {
    if (!WinogradKernel::available()) {
        GTEST_SKIP() << "no AVX2 on this CPU";
    }
    torch::NoGradGuard noGrad;
    torch::manual_seed(5);
    torch::jit::Module source("M");
    source.register_parameter("a", torch::randn({16, 16, 3, 3}) * 0.2, false);
    source.register_parameter("b", torch::randn({16, 16, 3, 3}) * 0.2, false);
    source.define(R"(
def forward(self, x):
    p = torch.reflection_pad2d(x, [1, 1, 1, 1])
    return x + torch.relu(torch.conv2d(p, self.a) + torch.conv2d(p, self.b))
)");
    source.eval();
    torch::jit::Module m = torch::jit::freeze(source);
    EXPECT_EQ(applyGraphRewrites(m).winogradResiduals, 1);
    const at::Tensor x = torch::randn({1, 16, 36, 40});
    const at::Tensor before = m.forward({x}).toTensor();
    EXPECT_EQ(WinogradConvolution::tileWeightsIn(m), 2);
    EXPECT_LT((m.forward({x}).toTensor() - before).abs().max().item<double>(), 1e-4);
}

} // namespace
} // namespace quillo
