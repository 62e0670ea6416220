// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/GraphRewrites.h"

#include "engine/TorchModel.h"
#include "engine/process/PhaseUpsampling.h"
#include "engine/process/WinogradConvolution.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <torch/script.h>

namespace quillo {
namespace {

// The two graph forms the rewrites meet. A scripted module calls aten::conv2d,
// aten::conv_transpose2d and aten::pad, and checks each BatchNorm's input rank; a traced one
// calls aten::_convolution (transposed or not by an argument) and aten::pad or, from older
// exports, aten::reflection_pad2d.
enum class Form { scripted, traced };

struct Ops {
    std::string conv(const std::string& x, const std::string& w, const std::string& b) const {
        if (form == Form::scripted) {
            return "torch.conv2d(" + x + ", " + w + ", " + b + ", [1, 1], [0, 0], [1, 1], 1)";
        }
        return "torch._convolution(" + x + ", " + w + ", " + b +
               ", [1, 1], [0, 0], [1, 1], False, [0, 0], 1, False, False, True, True)";
    }
    std::string up(const std::string& x, const std::string& w, const std::string& b) const {
        if (form == Form::scripted) {
            return "torch.conv_transpose2d(" + x + ", " + w + ", " + b +
                   ", [2, 2], [1, 1], [1, 1], 1, [1, 1])";
        }
        return "torch._convolution(" + x + ", " + w + ", " + b +
               ", [2, 2], [1, 1], [1, 1], True, [1, 1], 1, False, False, True, True)";
    }
    std::string pad(const std::string& x) const {
        if (form == Form::traced && oldPad) {
            return "torch.reflection_pad2d(" + x + ", [1, 1, 1, 1])";
        }
        return "torch.pad(" + x + ", [1, 1, 1, 1], 'reflect')";
    }
    // Statements that leave `out` = batch_norm(x) with the parameters of `name`.
    std::string bn(const std::string& out, const std::string& x, const std::string& name) const {
        std::string s;
        if (form == Form::scripted) {
            s += "    assert " + x + ".dim() == 4, 'expected 4D input'\n";
        }
        return s + "    " + out + " = torch.batch_norm(" + x + ", self." + name + "_w, self." +
               name + "_b, self." + name + "_mean, self." + name +
               "_var, False, 0.1, 1e-05, False)\n";
    }
    Form form;
    bool oldPad = false;
};

class GraphRewritesTest : public ::testing::TestWithParam<Ops> {
protected:
    void SetUp() override { torch::manual_seed(11); }

    void weight(const std::string& name, std::vector<std::int64_t> shape) {
        const double fanIn = double(c10::multiply_integers(shape.begin() + 1, shape.end()));
        module.register_parameter(name, torch::randn(shape) * std::sqrt(2.0 / fanIn), false);
    }
    // Trained-looking statistics: neither zero mean nor unit variance.
    void batchNorm(const std::string& name, std::int64_t channels) {
        module.register_parameter(name + "_w", 1 + 0.3 * torch::randn({channels}), false);
        module.register_parameter(name + "_b", 0.3 * torch::randn({channels}), false);
        module.register_buffer(name + "_mean", 0.5 * torch::randn({channels}));
        module.register_buffer(name + "_var", 0.3 + torch::rand({channels}));
    }

    // Freezes the module, then checks that the rewrites change its 0..1 output by no more than
    // float rounding on random inputs, also of sizes other than the one it was first run on.
    GraphRewriteCounts rewriteAndCompare(const std::string& source, std::int64_t channels,
                                         std::vector<std::pair<int, int>> sizes = {
                                             std::pair{12, 12}, std::pair{7, 10}}) {
        module.define(source);
        module.eval();
        torch::jit::Module frozen = torch::jit::freeze(module);
        torch::jit::Module rewritten = torch::jit::freeze(module);
        const GraphRewriteCounts counts = applyGraphRewrites(rewritten);
        for (const auto& [h, w] : sizes) {
            const at::Tensor x = torch::rand({1, channels, h, w});
            const at::Tensor expected = frozen.forward({x}).toTensor();
            const at::Tensor actual = rewritten.forward({x}).toTensor();
            EXPECT_EQ(actual.sizes(), expected.sizes());
            EXPECT_LT((actual - expected).abs().max().item<double>(), 1e-4) << h << "x" << w;
            // Inputs that do not saturate: the check must see the values.
            EXPECT_GT(expected.std().item<double>(), 0.05);
        }
        graph = rewritten.get_method("forward").graph();
        return counts;
    }

    int count(const char* kind) const {
        const auto symbol = c10::Symbol::fromQualString(kind);
        int n = 0;
        for (const torch::jit::Node* node : graph->nodes()) {
            n += node->kind() == symbol ? 1 : 0;
        }
        return n;
    }

    torch::jit::Module module{"Tiny"};
    std::shared_ptr<torch::jit::Graph> graph;
};

// The Fourier-convolution block's normalisations: a BatchNorm of the sum of two convolutions
// of padded inputs, which freezing leaves in place.
TEST_P(GraphRewritesTest, BatchNormOfASumOfConvolutionsIsFolded) {
    const Ops& ops = GetParam();
    weight("wa", {6, 3, 3, 3});
    weight("wb", {6, 5, 3, 3});
    batchNorm("bn", 6);
    const std::string source = "def forward(self, x):\n"
                               "    xl = x[:, :3]\n"
                               "    xg = x[:, 3:]\n"
                               "    s = " +
                               ops.conv(ops.pad("xl"), "self.wa", "None") + " + " +
                               ops.conv(ops.pad("xg"), "self.wb", "None") + "\n" +
                               ops.bn("y", "s", "bn") + "    return torch.sigmoid(y)\n";
    const GraphRewriteCounts counts = rewriteAndCompare(source, 8);
    EXPECT_EQ(counts.foldedBatchNorms, 1);
    EXPECT_EQ(count("aten::batch_norm"), 0);
    // Two weights and one bias, read as attributes.
    EXPECT_EQ(counts.liftedTensors, 3);
    EXPECT_EQ(count("prim::GetAttr"), 3);
}

// An upsampling: transposed convolution, BatchNorm, ReLU, as the decoder has them.
TEST_P(GraphRewritesTest, TransposedConvolutionBecomesFourPhaseConvolutions) {
    const Ops& ops = GetParam();
    weight("wt", {8, 5, 3, 3});
    module.register_parameter("bt", 0.1 * torch::randn({5}), false);
    batchNorm("bn", 5);
    weight("wh", {3, 5, 3, 3});
    const std::string source = "def forward(self, x):\n"
                               "    u = " +
                               ops.up("x", "self.wt", "self.bt") + "\n" + ops.bn("y", "u", "bn") +
                               "    y = torch.relu(y)\n"
                               "    return torch.sigmoid(" +
                               ops.conv(ops.pad("y"), "self.wh", "None") + ")\n";
    const GraphRewriteCounts counts = rewriteAndCompare(source, 8);
    EXPECT_EQ(counts.foldedBatchNorms, 1);
    EXPECT_EQ(counts.transposedConvolutions, 1);
    EXPECT_EQ(count("aten::batch_norm"), 0);
    EXPECT_EQ(count("aten::conv_transpose2d"), 0);
    EXPECT_EQ(count(PhaseUpsampling::opName()), 1);
}

// A Fourier unit: the spectrum to real channels, a 1 x 1 convolution, and back.
TEST_P(GraphRewritesTest, SpectrumCopiesBecomeViews) {
    const Ops& ops = GetParam();
    weight("wf", {6, 6, 1, 1});
    const bool scripted = ops.form == Form::scripted;
    const std::string last = scripted ? "-1" : "4";
    const std::string source =
        "def forward(self, x):\n" +
        std::string(scripted ? "    b, c, h, w = x.shape\n"
                             : "    b = x.size(0)\n    c = x.size(1)\n"
                               "    h = x.size(2)\n    w = x.size(3)\n") +
        "    spec = torch.fft_rfftn(x, None, [-2, -1], 'ortho')\n"
        "    spec = torch.stack([torch.real(spec), torch.imag(spec)], -1)\n"
        "    spec = spec.permute([0, 1, 4, 2, 3]).contiguous().view([b, c * 2, h, spec.size(3)])\n"
        "    spec = torch.relu(" +
        ops.conv("spec", "self.wf", "None") +
        ")\n"
        "    spec = spec.view([b, c, 2, h, spec.size(3)]).permute([0, 1, 3, 4, 2]).contiguous()\n"
        "    z = torch.complex(torch.select(spec, " +
        last + ", 0), torch.select(spec, " + last +
        ", 1))\n"
        "    return torch.sigmoid(4.0 * torch.fft_irfftn(z, [h, w], [-2, -1], 'ortho'))\n";
    const GraphRewriteCounts counts = rewriteAndCompare(source, 3);
    EXPECT_EQ(counts.spectrumViews, 2);
    EXPECT_EQ(count("aten::stack"), 0);
    EXPECT_EQ(count("aten::complex"), 0);
}

// A Fourier block's local and global 3 x 3 convolutions of a reflect-padded input, and one that
// pads with zeros itself; a 3-channel one is no fit for the Winograd kernels.
TEST_P(GraphRewritesTest, ThreeByThreeConvolutionsGoToWinograd) {
    const Ops& ops = GetParam();
    weight("wl", {16, 16, 3, 3});
    weight("wg", {16, 32, 3, 3});
    module.register_parameter("bl", 0.1 * torch::randn({16}), false);
    weight("wz", {32, 16, 3, 3});
    weight("wh", {3, 32, 3, 3});
    const std::string zeroPadded =
        ops.form == Form::scripted
            ? "torch.conv2d(y, self.wz, None, [1, 1], [1, 1], [1, 1], 1)"
            : "torch._convolution(y, self.wz, None, [1, 1], [1, 1], [1, 1], False, [0, 0], 1, "
              "False, False, True, True)";
    const std::string source =
        "def forward(self, x):\n"
        "    xl = x[:, :16]\n"
        "    xg = x[:, 16:]\n"
        "    y = torch.relu(" +
        ops.conv(ops.pad("xl"), "self.wl", "self.bl") + " + " +
        ops.conv(ops.pad("xg"), "self.wg", "None") + ")\n" + "    z = torch.relu(" + zeroPadded +
        ")\n" + "    return torch.sigmoid(" + ops.conv(ops.pad("z"), "self.wh", "None") + ")\n";
    // Large enough for the Winograd tiles (small inputs take the direct convolution).
    const GraphRewriteCounts counts = rewriteAndCompare(source, 48, {{40, 40}, {33, 45}});
    EXPECT_EQ(counts.winogradConvolutions, 3);
    // The reflect pads go into the Winograd operator's input reorder; the 3-channel one stays.
    // The sum of the two and its ReLU go into the second's output transform.
    EXPECT_EQ(counts.winogradSums, 1);
    EXPECT_EQ(count(WinogradConvolution::reflectOpName()), 1);
    EXPECT_EQ(count(WinogradConvolution::reflectAddOpName()), 1);
    EXPECT_EQ(count("aten::add") + count("aten::relu"), 1);
    EXPECT_EQ(count(WinogradConvolution::opName()), 1);
    // The 3-channel one goes to the few-outputs kernel, which reads its pad in place.
    EXPECT_EQ(count("quillo::gemm_conv2d_reflect"), 1);
    EXPECT_EQ(count("aten::pad") + count("aten::reflection_pad2d"), 0);
}

// A block's input added to its output after the ReLU goes into the same operator; a number
// added to a convolution (one known only when it runs: freezing folds a constant into the bias)
// stays an addition of its own.
TEST_P(GraphRewritesTest, AResidualGoesIntoTheLastConvolutionsOperator) {
    const Ops& ops = GetParam();
    for (const char* name : {"wa", "wb", "wc", "wd"}) {
        weight(name, {16, 16, 3, 3});
    }
    const std::string source = "def forward(self, x):\n"
                               "    a = " +
                               ops.conv(ops.pad("x"), "self.wa", "None") +
                               "\n"
                               "    t = torch.relu(" +
                               ops.conv(ops.pad("x"), "self.wb", "None") +
                               " + a)\n"
                               "    u = x + t\n"
                               "    v = torch.relu(" +
                               ops.conv(ops.pad("u"), "self.wc", "None") +
                               " + a) + x.size(2) // 40\n"
                               "    w = " +
                               ops.conv(ops.pad("v"), "self.wd", "None") +
                               " + x.size(3) // 40\n"
                               "    return torch.sigmoid(w)\n";
    const GraphRewriteCounts counts = rewriteAndCompare(source, 16, {{40, 40}, {33, 37}});
    EXPECT_EQ(counts.winogradConvolutions, 4);
    EXPECT_EQ(counts.winogradSums, 2);
    EXPECT_EQ(counts.winogradResiduals, 1);
    EXPECT_EQ(count(WinogradConvolution::reflectResidualOpName()), 1);
    EXPECT_EQ(count("aten::add"), 2);
    EXPECT_EQ(count("aten::relu"), 0);
}

// A convolution that something else reads as well keeps its own output; the sum then stays, and
// a ReLU that is not the sum's only reader stays too.
TEST_P(GraphRewritesTest, ASumIsFusedOnlyWhereTheConvolutionHasNoOtherReader) {
    const Ops& ops = GetParam();
    weight("wa", {16, 16, 3, 3});
    weight("wb", {16, 16, 3, 3});
    const std::string source = "def forward(self, x):\n"
                               "    a = " +
                               ops.conv(ops.pad("x"), "self.wa", "None") +
                               "\n"
                               "    s = a + x\n"
                               "    b = " +
                               ops.conv(ops.pad("s"), "self.wb", "None") +
                               "\n"
                               "    t = b + s\n"
                               "    return torch.sigmoid(torch.relu(t) + a + t)\n";
    const GraphRewriteCounts counts = rewriteAndCompare(source, 16, {{40, 40}, {33, 37}});
    EXPECT_EQ(counts.winogradConvolutions, 2);
    // a is read twice; b + s is fused, its ReLU (t is read again) is not.
    EXPECT_EQ(counts.winogradSums, 1);
    EXPECT_EQ(count(WinogradConvolution::reflectAddOpName()), 1);
    EXPECT_EQ(count("aten::relu"), 1);
}

// The stride-2 downsampling, the 7 x 7 stem from four channels, the 1 x 1 convolutions and a
// head to three channels of a padded input go to the sgemm operator; a head that pads with
// zeros itself stays. The ReLUs after them are fused, but not one whose convolution's output
// is read again.
TEST_P(GraphRewritesTest, DownsamplingsStemAndPointwiseConvolutionsGoToSgemm) {
    const Ops& ops = GetParam();
    weight("stem", {16, 4, 7, 7});
    weight("down", {16, 16, 3, 3});
    module.register_parameter("bdown", 0.1 * torch::randn({16}), false);
    weight("point", {24, 16, 1, 1});
    weight("head", {3, 24, 3, 3});
    const auto conv = [&](const std::string& x, const std::string& w, const std::string& b,
                          int stride, int padding) {
        const std::string s = "[" + std::to_string(stride) + ", " + std::to_string(stride) + "]";
        const std::string p = "[" + std::to_string(padding) + ", " + std::to_string(padding) + "]";
        return ops.form == Form::scripted
                   ? "torch.conv2d(" + x + ", " + w + ", " + b + ", " + s + ", " + p +
                         ", [1, 1], 1)"
                   : "torch._convolution(" + x + ", " + w + ", " + b + ", " + s + ", " + p +
                         ", [1, 1], False, [0, 0], 1, False, False, True, True)";
    };
    const std::string source = "def forward(self, x):\n"
                               "    y = torch.relu(" +
                               conv("x", "self.stem", "None", 1, 3) +
                               ")\n"
                               "    z = torch.relu(" +
                               conv("y", "self.down", "self.bdown", 2, 1) +
                               ")\n"
                               "    q = " +
                               conv("z", "self.point", "None", 1, 0) +
                               "\n"
                               "    p = torch.relu(q) + q.mean()\n"
                               "    h = " +
                               conv(ops.pad("p"), "self.head", "None", 1, 0) +
                               "\n"
                               "    return torch.sigmoid(h + " +
                               conv("p", "self.head", "None", 1, 1) + ")\n";
    const GraphRewriteCounts counts = rewriteAndCompare(source, 4, {{24, 24}, {19, 30}});
    EXPECT_EQ(counts.gemmConvolutions, 4);
    EXPECT_EQ(counts.gemmRelus, 2);
    EXPECT_EQ(count("quillo::gemm_conv2d_relu"), 2);
    EXPECT_EQ(count("quillo::gemm_conv2d"), 1);
    EXPECT_EQ(count("aten::relu"), 1);
    // The head's pad is read in place.
    EXPECT_EQ(count("quillo::gemm_conv2d_reflect"), 1);
    EXPECT_EQ(count("aten::pad") + count("aten::reflection_pad2d"), 0);
    EXPECT_EQ(count("aten::conv2d") + count("aten::_convolution"), 1);
}

// Where folding would change another reader's value, or the geometry is not the upsampling's,
// the graph keeps its nodes and its result.
TEST_P(GraphRewritesTest, OtherPatternsAreLeftAlone) {
    const Ops& ops = GetParam();
    weight("wa", {4, 4, 3, 3});
    batchNorm("bn", 4);
    weight("wt", {4, 4, 4, 4});
    std::string other = ops.form == Form::scripted
                            ? "torch.conv_transpose2d(z, self.wt, None, [2, 2], [1, 1], [0, 0], 1, "
                              "[1, 1])"
                            : "torch._convolution(z, self.wt, None, [2, 2], [1, 1], [1, 1], True, "
                              "[0, 0], 1, False, False, True, True)";
    const std::string source = "def forward(self, x):\n"
                               "    c = " +
                               ops.conv(ops.pad("x"), "self.wa", "None") + "\n" +
                               ops.bn("y", "c", "bn") +
                               "    z = torch.relu(y) + c\n"
                               "    return torch.sigmoid(" +
                               other + ")\n";
    const GraphRewriteCounts counts = rewriteAndCompare(source, 4);
    EXPECT_EQ(counts.foldedBatchNorms, 0);
    EXPECT_EQ(counts.transposedConvolutions, 0);
    EXPECT_EQ(count("aten::batch_norm"), 1);
}

INSTANTIATE_TEST_SUITE_P(Forms, GraphRewritesTest,
                         ::testing::Values(Ops{Form::scripted}, Ops{Form::traced},
                                           Ops{Form::traced, true}),
                         [](const auto& info) {
                             return info.param.form == Form::scripted ? std::string("Scripted")
                                    : info.param.oldPad               ? std::string("TracedOldPad")
                                                                      : std::string("Traced");
                         });

// The installed file carries the rewrites: compiling saves the rewritten graph.
TEST(GraphRewritesCompile, CompiledModelCarriesTheRewrites) {
    QTemporaryDir dir;
    const std::string source = dir.filePath("m.pt").toStdString();
    const std::string compiled = dir.filePath("m.ptc").toStdString();
    torch::manual_seed(3);
    // The upsampling in a submodule, as a model's layers are: freezing must inline it first.
    torch::jit::Module inner("Inner");
    inner.register_parameter("w", torch::randn({4, 3, 3, 3}) * 0.3, false);
    inner.define("def forward(self, x):\n"
                 "    return torch.conv_transpose2d(x, self.w, None, [2, 2], [1, 1], [1, 1], 1, "
                 "[1, 1])\n");
    torch::jit::Module m("Up");
    m.register_module("inner", inner);
    m.define("def forward(self, image, mask):\n"
             "    u = self.inner.forward(image * (1 - mask))\n"
             "    return torch.sigmoid(u[:, :, ::2, ::2])\n");
    m.save(source);
    TorchModel::compile(source, compiled);
    torch::jit::Module loaded = torch::jit::load(compiled);
    int transposed = 0;
    int placed = 0;
    for (const torch::jit::Node* node : loaded.get_method("forward").graph()->nodes()) {
        transposed += node->kind() == c10::Symbol::fromQualString("aten::conv_transpose2d");
        placed += node->kind() == c10::Symbol::fromQualString(PhaseUpsampling::opName());
    }
    EXPECT_EQ(transposed, 0);
    EXPECT_EQ(placed, 1);
    const at::Tensor image = torch::rand({1, 4, 9, 9});
    const at::Tensor mask = (torch::rand({1, 1, 9, 9}) > 0.5).to(at::kFloat);
    const at::Tensor expected = torch::jit::load(source).forward({image, mask}).toTensor();
    const at::Tensor actual = loaded.forward({image, mask}).toTensor();
    EXPECT_LT((actual - expected).abs().max().item<double>(), 1e-4);
}

} // namespace
} // namespace quillo
