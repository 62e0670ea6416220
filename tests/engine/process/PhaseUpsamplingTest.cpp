// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/PhaseUpsampling.h"

#include <gtest/gtest.h>
#include <torch/torch.h>

namespace quillo {
namespace {

// The four phase kernels of a [in, out, 3, 3] transposed weight, as the compile step makes them.
std::vector<at::Tensor> phasesOf(const at::Tensor& transposed) {
    // Output position 2j + phase gets input i through tap k where 2i + k - 1 = 2j + phase. Phase 0
    // leaves only k = 1, from i = j; phase 1 has k = 2 from i = j and k = 0 from i = j + 1. So
    // offset counts input pixels forward from j, and the taps come in reversed order.
    const auto tap = [](int phase, int offset) { return phase == 0 ? 1 : (offset == 0 ? 2 : 0); };
    std::vector<at::Tensor> phases;
    for (int a = 0; a < 2; ++a) {
        for (int b = 0; b < 2; ++b) {
            // Output channels come first here, as in a plain convolution's weight, and each side
            // has one tap for phase 0 or two for phase 1.
            at::Tensor w = at::empty({transposed.size(1), transposed.size(0), a + 1, b + 1});
            for (int r = 0; r <= a; ++r) {
                for (int c = 0; c <= b; ++c) {
                    // Dimension 3 is selected before 2 so that the index 2 still means rows. The
                    // slice taken is [in, out], hence the transpose.
                    w.select(3, c).select(2, r).copy_(
                        transposed.select(3, tap(b, c)).select(2, tap(a, r)).t());
                }
            }
            // Phase (a, b) lands at index 2a + b, giving kernels of 1x1, 1x2, 2x1 and 2x2 in that
            // order.
            phases.push_back(w.contiguous());
        }
    }
    return phases;
}

// Sides h and w are the input's; the output's are twice those, (h - 1) * 2 - 2 + 3 + 1 = 2h, so
// 7x12 becomes 14x24.
struct Case {
    const char* name;
    std::int64_t batch, in, out, h, w;
    bool bias;
};

class PhaseUpsamplingTest : public ::testing::TestWithParam<Case> {};

// Both ways against libtorch's transposed convolution (stride 2, padding 1, output padding 1).
TEST_P(PhaseUpsamplingTest, MatchesTheTransposedConvolution) {
    const Case& c = GetParam();
    torch::NoGradGuard noGrad;
    torch::manual_seed(4);
    // Dividing the variance by the input channels keeps outputs near unit size for 5 channels or
    // 64, so one absolute tolerance suits every case.
    const at::Tensor weight = torch::randn({c.in, c.out, 3, 3}) * std::sqrt(1.0 / double(c.in));
    const c10::optional<at::Tensor> bias =
        c.bias ? c10::optional<at::Tensor>(torch::randn({c.out})) : c10::nullopt;
    const at::Tensor x = torch::randn({c.batch, c.in, c.h, c.w});
    const at::Tensor expected = at::conv_transpose2d(x, weight, bias, {2, 2}, {1, 1}, {1, 1});
    const std::vector<at::Tensor> phases = phasesOf(weight);
    for (const bool ours : {true, false}) {
        const at::Tensor actual = ours ? PhaseUpsampling::upsample(x, phases, bias)
                                       : PhaseUpsampling::upsampleWithAten(x, phases, bias);
        // Checked first, and fatally, since the subtraction below could broadcast or throw on
        // unequal shapes.
        ASSERT_EQ(actual.sizes(), expected.sizes());
        EXPECT_LT((actual - expected).abs().max().item<double>(), 1e-4)
            << (ours ? "sgemm" : "aten");
    }
}

// With one pixel, the taps at offset 1 all fall outside the input and must add nothing.
INSTANTIATE_TEST_SUITE_P(Shapes, PhaseUpsamplingTest,
                         ::testing::Values(Case{"Decoder", 1, 64, 32, 20, 20, true},
                                           Case{"OddSidesNoBias", 1, 32, 16, 7, 12, false},
                                           Case{"FewChannels", 1, 5, 3, 6, 6, true},
                                           Case{"Batch", 2, 16, 16, 9, 8, true},
                                           Case{"OnePixel", 1, 16, 16, 1, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same kernels met with another input size, and a new model's kernels at a freed one's
// address, give the right output each time.
TEST(PhaseUpsamplingReuse, OtherSizesAndNewKernels) {
    torch::NoGradGuard noGrad;
    torch::manual_seed(8);
    const at::Tensor weight = torch::randn({16, 16, 3, 3}) * 0.25;
    const std::vector<at::Tensor> phases = phasesOf(weight);
    // The return to 12 checks that the run at 30 left nothing behind that spoils the earlier size.
    for (const int size : {12, 30, 12}) {
        const at::Tensor x = torch::randn({1, 16, size, size});
        const at::Tensor expected = at::conv_transpose2d(x, weight, {}, {2, 2}, {1, 1}, {1, 1});
        EXPECT_LT((PhaseUpsampling::upsample(x, phases, {}) - expected).abs().max().item<double>(),
                  1e-4);
    }
    for (int round = 0; round < 3; ++round) {
        const at::Tensor w = torch::randn({16, 8, 3, 3}) * 0.25;
        const at::Tensor x = torch::randn({1, 16, 10, 10});
        const at::Tensor expected = at::conv_transpose2d(x, w, {}, {2, 2}, {1, 1}, {1, 1});
        // The temporary kernels die at the end of this statement, which lets the next round's take
        // their address with other values.
        EXPECT_LT(
            (PhaseUpsampling::upsample(x, phasesOf(w), {}) - expected).abs().max().item<double>(),
            1e-4);
    }
}

// An empty batch, with which the warm-up prepares the taps, gives the empty output; the taps
// then serve a real batch.
TEST(PhaseUpsamplingReuse, AnEmptyBatchThenARealOne) {
    torch::NoGradGuard noGrad;
    torch::manual_seed(6);
    const at::Tensor weight = torch::randn({16, 8, 3, 3}) * 0.25;
    const std::vector<at::Tensor> phases = phasesOf(weight);
    const at::Tensor bias = torch::randn({8});
    // Only the shape is compared, as max() throws on a tensor without elements.
    EXPECT_EQ(PhaseUpsampling::upsample(torch::randn({0, 16, 9, 11}), phases, bias).sizes(),
              (at::IntArrayRef{0, 8, 18, 22}));
    // Same sides and same kernels as the empty call, so whatever that call prepared is what this
    // one meets.
    const at::Tensor x = torch::randn({1, 16, 9, 11});
    const at::Tensor expected = at::conv_transpose2d(x, weight, bias, {2, 2}, {1, 1}, {1, 1});
    EXPECT_LT((PhaseUpsampling::upsample(x, phases, bias) - expected).abs().max().item<double>(),
              1e-4);
}

} // namespace
} // namespace quillo
