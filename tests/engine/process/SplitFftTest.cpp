// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/SplitFft.h"

#include <gtest/gtest.h>
#include <torch/script.h>

namespace quillo {
namespace {

int count(torch::jit::Module& m, const char* kind) {
    int n = 0;
    for (const torch::jit::Node* node : m.get_method("forward").graph()->nodes()) {
        n += node->kind() == c10::Symbol::fromQualString(kind) ? 1 : 0;
    }
    return n;
}

struct PlanesCase {
    const char* name;
    const char* body; // of forward(self, x, a), x and a [2, 3, 6, width]
    std::int64_t width;
    int forward; // the one-step forms expected after the pass
    int inverse;
    int adds; // aten::add nodes left, besides the one that mixes the planes
};

class SpectrumPlanesTest : public ::testing::TestWithParam<PlanesCase> {};

// A Fourier unit's way into real channels and back, in one step each way and with the sum
// after the way back, gives what the steps gave; where a step's result is read again, the steps
// stay.
TEST_P(SpectrumPlanesTest, GiveWhatTheStepsGave) {
    const PlanesCase& c = GetParam();
    torch::NoGradGuard noGrad;
    torch::manual_seed(3);
    // Two copies: a method that has run keeps the plan it ran, whatever its graph becomes.
    const auto make = [&] {
        torch::jit::Module m("M");
        m.define(std::string("def forward(self, x, a):\n") + c.body);
        m.eval();
        return m;
    };
    const at::Tensor x = torch::randn({2, 3, 6, c.width});
    const at::Tensor a = torch::randn({2, 3, 6, c.width});
    const at::Tensor before = make().forward({x, a}).toTensor();
    torch::jit::Module m = make();
    SplitFft::useIn(m);
    EXPECT_EQ(count(m, "quillo::fft_rfftn_planes"), c.forward);
    EXPECT_EQ(count(m, "quillo::fft_irfftn_planes"), c.inverse);
    EXPECT_EQ(count(m, "aten::add"), c.adds + 1);
    EXPECT_EQ(count(m, "aten::contiguous"), 2 - c.forward - c.inverse);
    const at::Tensor after = m.forward({x, a}).toTensor();
    ASSERT_EQ(after.sizes(), before.sizes());
    EXPECT_LT((after - before).abs().max().item<double>(), 1e-5);
}

// The unit: the spectrum's planes through a change that mixes them (as the unit's convolution
// does), back, and the unit's input added.
// (As the unit does, the real view's sizes are read too.)
#define THERE(norm)                                                                                \
    "    s = torch.fft_rfftn(x, None, [-2, -1], " norm ")\n"                                       \
    "    r = torch.view_as_real(s)\n"                                                              \
    "    p = torch.contiguous(torch.permute(r, [0, 1, 4, 2, 3]))\n"                                \
    "    q = (torch.flip(p, [2]) * 0.5 + p).view([2, 3, 2, r.size(2), r.size(-2)])\n"
#define BACK(norm, size)                                                                           \
    "    z = torch.view_as_complex(torch.contiguous(torch.permute(q, [0, 1, 3, 4, 2])))\n"         \
    "    y = torch.fft_irfftn(z, " size ", [-2, -1], " norm ")\n"

INSTANTIATE_TEST_SUITE_P(
    Units, SpectrumPlanesTest,
    ::testing::Values(
        PlanesCase{"Ortho", THERE("'ortho'") BACK("'ortho'", "[6, 9]") "    return a + y\n", 9, 1,
                   1, 0},
        PlanesCase{"Backward", THERE("None") BACK("None", "[6, 9]") "    return y + a\n", 9, 1, 1,
                   0},
        PlanesCase{"ForwardNormNoSize",
                   THERE("'forward'") BACK("'forward'", "None") "    return y + a\n", 10, 1, 1, 0},
        // The addend is made after the transform, and one that broadcasts is added afterwards.
        PlanesCase{"AddendMadeLater",
                   THERE("'ortho'") BACK("'ortho'", "[6, 9]") "    return y + torch.relu(a)\n", 9,
                   1, 1, 0},
        PlanesCase{"BroadcastAddend",
                   THERE("'ortho'") BACK("'ortho'", "[6, 9]") "    return y + a[0, 0]\n", 9, 1, 1,
                   0},
        // A sum of two scaled, or whose result is read twice, is not the unit's.
        PlanesCase{"ScaledSum",
                   THERE("'ortho'")
                       BACK("'ortho'", "[6, 9]") "    return torch.add(y, a, alpha=2)\n",
                   9, 1, 1, 1},
        PlanesCase{"SpectrumReadAgain",
                   THERE("'ortho'")
                       BACK("'ortho'", "[6, 9]") "    return y + a + torch.view_as_real(s).sum()\n",
                   9, 0, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The warm-up's empty batch of the real size goes through the unit and gives the empty output:
// the way back's permuted planes of a convolution's empty output had strides that
// view_as_complex refused.
TEST(SpectrumPlanesEmptyBatchTest, GoesThroughTheUnit) {
    torch::NoGradGuard noGrad;
    torch::jit::Module m("M");
    m.define("def forward(self, x, a):\n"
             "    s = torch.fft_rfftn(x, None, [-2, -1], 'ortho')\n"
             "    r = torch.view_as_real(s)\n"
             "    p = torch.contiguous(torch.permute(r, [0, 1, 4, 2, 3]))\n"
             "    n, h, w = r.size(0), r.size(2), r.size(-2)\n"
             "    c = torch.conv2d(p.view([n, 6, h, w]), torch.ones([6, 6, 1, 1]) * 0.1)\n"
             "    q = c.view([n, 3, 2, h, w])\n" BACK("'ortho'", "[6, 9]") "    return a + y\n");
    m.eval();
    SplitFft::useIn(m);
    const at::Tensor empty = torch::empty({0, 3, 6, 9});
    const at::Tensor out = m.forward({empty, empty}).toTensor();
    EXPECT_EQ(out.sizes(), empty.sizes());
}

#undef THERE
#undef BACK

} // namespace
} // namespace quillo
