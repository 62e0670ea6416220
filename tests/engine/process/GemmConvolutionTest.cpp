// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/GemmConvolution.h"

#include <gtest/gtest.h>
#include <torch/torch.h>

namespace quillo {
namespace {

struct Case {
    const char* name;
    std::int64_t batch, in, out, h, w, kernel, stride, padding;
    bool bias;
    int layout = 0; // 1: a channel range of a larger tensor, 2: a permuted (strided) view
};

class GemmConvolutionTest : public ::testing::TestWithParam<Case> {};

// Against aten::conv2d, which sums in another order: within float rounding; the ReLU variant
// against its positive part, through every path the plain one takes.
TEST_P(GemmConvolutionTest, MatchesTheDirectConvolution) {
    const Case& c = GetParam();
    torch::NoGradGuard noGrad;
    torch::manual_seed(6);
    const at::Tensor w = torch::randn({c.out, c.in, c.kernel, c.kernel}) *
                         std::sqrt(2.0 / double(c.in * c.kernel * c.kernel));
    const c10::optional<at::Tensor> b =
        c.bias ? c10::optional<at::Tensor>(torch::randn({c.out})) : c10::nullopt;
    at::Tensor x;
    if (c.layout == 1) {
        x = torch::randn({c.batch, c.in + 5, c.h, c.w}).slice(1, 5);
    } else if (c.layout == 2) {
        x = torch::randn({c.batch, c.h, c.w, c.in}).permute({0, 3, 1, 2});
    } else {
        x = torch::randn({c.batch, c.in, c.h, c.w});
    }
    const at::Tensor expected = at::conv2d(x, w, b, {c.stride, c.stride}, {c.padding, c.padding});
    const at::Tensor actual =
        GemmConvolution::conv2d(x, w, b, {c.stride, c.stride}, {c.padding, c.padding});
    ASSERT_EQ(actual.sizes(), expected.sizes());
    EXPECT_LT((actual - expected).abs().max().item<double>(), 1e-4);
    const at::Tensor rectified =
        GemmConvolution::conv2dRelu(x, w, b, {c.stride, c.stride}, {c.padding, c.padding});
    ASSERT_EQ(rectified.sizes(), expected.sizes());
    EXPECT_LT((rectified - at::relu(expected)).abs().max().item<double>(), 1e-4);
    // Inputs with values of both signs, or the ReLU would go unseen.
    EXPECT_GT((expected < 0).sum().item<std::int64_t>(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, GemmConvolutionTest,
    ::testing::Values(Case{"DownsamplingOdd", 1, 16, 32, 33, 41, 3, 2, 1, true},
                      Case{"DownsamplingEvenBatch", 2, 8, 16, 40, 40, 3, 2, 1, false},
                      Case{"DownsamplingToOnePixel", 1, 8, 8, 3, 3, 3, 2, 0, true},
                      Case{"DownsamplingUnpaddedToTheLastColumn", 1, 8, 16, 17, 33, 3, 2, 0, false},
                      Case{"Stem", 1, 4, 16, 20, 23, 7, 1, 0, true},
                      Case{"StemZeroPadded", 1, 4, 16, 9, 12, 7, 1, 3, false},
                      // Partial blocks of both pixels (513) and output channels (70).
                      Case{"PointwisePartialBlocks", 1, 24, 70, 19, 27, 1, 1, 0, true},
                      Case{"PointwiseSlicedBatch", 2, 16, 8, 10, 30, 1, 1, 0, true, 1},
                      Case{"PointwisePermuted", 1, 12, 20, 17, 9, 1, 1, 0, false, 2},
                      // The direct kernel of a few outputs: blocks of 24 or 32, 8 and single
                      // pixels at the end of each row.
                      Case{"HeadToThree", 1, 24, 3, 20, 45, 7, 1, 0, true},
                      Case{"HeadToOneBatch", 2, 8, 1, 9, 50, 3, 1, 0, false},
                      Case{"HeadToFourSliced", 1, 8, 4, 12, 21, 5, 1, 0, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A head's reflect pad read through index maps: edges of every width the kernel meets, and
// an input too small for a vector of eight (all edge).
TEST(GemmConvolution, AReflectPaddedHeadMatchesPadThenConvolve) {
    torch::NoGradGuard noGrad;
    torch::manual_seed(12);
    struct Shape {
        std::int64_t batch, in, out, h, w, kernel, padY, padX;
    };
    for (const Shape& c : {Shape{1, 16, 3, 20, 45, 7, 3, 3}, Shape{2, 8, 4, 9, 40, 5, 2, 1},
                           Shape{1, 8, 1, 6, 5, 3, 1, 2}, Shape{1, 4, 3, 30, 70, 7, 3, 3}}) {
        const at::Tensor w = torch::randn({c.out, c.in, c.kernel, c.kernel}) * 0.1;
        const at::Tensor b = torch::randn({c.out});
        const at::Tensor x = torch::randn({c.batch, c.in, c.h, c.w});
        const at::Tensor expected =
            at::conv2d(at::reflection_pad2d(x, {c.padX, c.padX, c.padY, c.padY}), w, b);
        const at::Tensor actual = GemmConvolution::conv2dReflect(x, w, b, {c.padY, c.padX});
        ASSERT_EQ(actual.sizes(), expected.sizes());
        EXPECT_LT((actual - expected).abs().max().item<double>(), 1e-4) << c.h << "x" << c.w;
    }
}

TEST(GemmConvolution, AnEmptyBatchGivesTheEmptyOutput) {
    const at::Tensor out = GemmConvolution::conv2d(
        torch::randn({0, 8, 20, 20}), torch::randn({16, 8, 3, 3}), c10::nullopt, {2, 2}, {1, 1});
    EXPECT_EQ(out.sizes(), (at::IntArrayRef{0, 16, 10, 10}));
}

} // namespace
} // namespace quillo
