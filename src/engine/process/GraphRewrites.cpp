#include "engine/process/GraphRewrites.h"

#include <optional>
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/ir/constants.h>
#include <torch/csrc/jit/ir/ir.h>
#include <torch/csrc/jit/passes/constant_pooling.h>
#include <torch/csrc/jit/passes/dead_code_elimination.h>
#include <torch/torch.h>

namespace quillo {

namespace {

using torch::jit::Node;
using torch::jit::Value;

namespace sym {
const auto conv2d = c10::Symbol::fromQualString("aten::conv2d");
const auto convTranspose2d = c10::Symbol::fromQualString("aten::conv_transpose2d");
const auto convolution = c10::Symbol::fromQualString("aten::_convolution");
const auto batchNorm = c10::Symbol::fromQualString("aten::batch_norm");
const auto add = c10::Symbol::fromQualString("aten::add");
const auto constantPad = c10::Symbol::fromQualString("aten::constant_pad_nd");
const auto pixelShuffle = c10::Symbol::fromQualString("aten::pixel_shuffle");
} // namespace sym

std::optional<c10::IValue> constant(Value* v) {
    return torch::jit::toIValue(v);
}

std::optional<at::Tensor> constantTensor(Value* v) {
    const auto value = constant(v);
    return value && value->isTensor() ? std::optional<at::Tensor>(value->toTensor()) : std::nullopt;
}

std::optional<std::vector<std::int64_t>> constantInts(Value* v) {
    const auto value = constant(v);
    if (!value || !value->isIntList()) {
        return std::nullopt;
    }
    return value->toIntVector();
}

bool isNone(Value* v) {
    return v->type()->kind() == c10::TypeKind::NoneType;
}

// One 2-D convolution, whichever node spells it, with its constants read.
struct Conv {
    Node* node = nullptr;
    at::Tensor weight;
    std::optional<at::Tensor> bias;
    std::vector<std::int64_t> stride, padding, dilation, outputPadding;
    std::int64_t groups = 1;
    bool transposed = false;
};

std::optional<Conv> readConv(Node* node) {
    Conv c;
    c.node = node;
    // Inputs after (input, weight, bias): where each parameter sits for this node kind.
    std::size_t strideAt, paddingAt, dilationAt, groupsAt;
    std::optional<std::size_t> outputPaddingAt, transposedAt;
    if (node->kind() == sym::conv2d && node->inputs().size() == 7) {
        strideAt = 3, paddingAt = 4, dilationAt = 5, groupsAt = 6;
    } else if (node->kind() == sym::convTranspose2d && node->inputs().size() == 8) {
        strideAt = 3, paddingAt = 4, outputPaddingAt = 5, groupsAt = 6, dilationAt = 7;
        c.transposed = true;
    } else if (node->kind() == sym::convolution && node->inputs().size() >= 12) {
        strideAt = 3, paddingAt = 4, dilationAt = 5, transposedAt = 6, outputPaddingAt = 7,
        groupsAt = 8;
    } else {
        return std::nullopt;
    }
    const auto weight = constantTensor(node->input(1));
    const auto stride = constantInts(node->input(strideAt));
    const auto padding = constantInts(node->input(paddingAt));
    const auto dilation = constantInts(node->input(dilationAt));
    const auto groups = constant(node->input(groupsAt));
    if (!weight || weight->dim() != 4 || weight->scalar_type() != at::kFloat || !stride ||
        !padding || !dilation || !groups || !groups->isInt()) {
        return std::nullopt;
    }
    c.weight = *weight;
    c.stride = *stride;
    c.padding = *padding;
    c.dilation = *dilation;
    c.groups = groups->toInt();
    if (!isNone(node->input(2))) {
        c.bias = constantTensor(node->input(2));
        if (!c.bias) {
            return std::nullopt;
        }
    }
    if (transposedAt) {
        const auto transposed = constant(node->input(*transposedAt));
        if (!transposed || !transposed->isBool()) {
            return std::nullopt;
        }
        c.transposed = transposed->toBool();
    }
    if (outputPaddingAt) {
        const auto outputPadding = constantInts(node->input(*outputPaddingAt));
        if (!outputPadding) {
            return std::nullopt;
        }
        c.outputPadding = *outputPadding;
    }
    return c;
}

std::int64_t outputChannels(const Conv& c) {
    return c.transposed ? c.weight.size(1) * c.groups : c.weight.size(0);
}

// Uses that read more than the shape: a scripted BatchNorm checks its input's rank with
// aten::dim, which a change of values leaves alone.
std::size_t valueUses(Value* v) {
    static const auto dim = c10::Symbol::fromQualString("aten::dim");
    static const auto size = c10::Symbol::fromQualString("aten::size");
    return std::size_t(std::count_if(v->uses().begin(), v->uses().end(), [](const auto& use) {
        return use.user->kind() != dim && use.user->kind() != size;
    }));
}

// Every convolution a value is the plain sum of (a convolution, or aten::add of such sums with
// alpha 1), each used only there; empty when the value is anything else.
std::vector<Conv> convolutionSum(Value* v) {
    if (valueUses(v) != 1) {
        return {};
    }
    Node* node = v->node();
    if (auto conv = readConv(node)) {
        return {*conv};
    }
    if (node->kind() != sym::add || node->inputs().size() != 3) {
        return {};
    }
    const auto alpha = constant(node->input(2));
    if (!alpha || !((alpha->isInt() && alpha->toInt() == 1) ||
                    (alpha->isDouble() && alpha->toDouble() == 1.0))) {
        return {};
    }
    std::vector<Conv> left = convolutionSum(node->input(0));
    std::vector<Conv> right = convolutionSum(node->input(1));
    if (left.empty() || right.empty()) {
        return {};
    }
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// batch_norm(sum of convolutions) in inference: the per-channel scale goes into every weight,
// the shift into one bias. A transposed convolution holds its output channels in dimension 1.
int foldBatchNorms(torch::jit::Graph& graph) {
    int folded = 0;
    for (auto it = graph.nodes().begin(); it != graph.nodes().end(); ++it) {
        Node* bn = *it;
        if (bn->kind() != sym::batchNorm || bn->inputs().size() != 9) {
            continue;
        }
        const auto training = constant(bn->input(5));
        const auto mean = constantTensor(bn->input(3));
        const auto var = constantTensor(bn->input(4));
        const auto eps = constant(bn->input(7));
        if (!training || !training->isBool() || training->toBool() || !mean || !var || !eps ||
            !eps->isDouble()) {
            continue;
        }
        const std::int64_t channels = mean->numel();
        at::Tensor gamma = at::ones({channels});
        at::Tensor beta = at::zeros({channels});
        if (!isNone(bn->input(1))) {
            const auto w = constantTensor(bn->input(1));
            if (!w) {
                continue;
            }
            gamma = *w;
        }
        if (!isNone(bn->input(2))) {
            const auto b = constantTensor(bn->input(2));
            if (!b) {
                continue;
            }
            beta = *b;
        }
        std::vector<Conv> convs = convolutionSum(bn->input(0));
        const bool fits = !convs.empty() && std::all_of(convs.begin(), convs.end(), [&](auto& c) {
            return outputChannels(c) == channels && (!c.transposed || c.groups == 1);
        });
        if (!fits) {
            continue;
        }
        // In double, so that the folded weights round once.
        const at::Tensor scale =
            gamma.to(at::kDouble) / (var->to(at::kDouble) + eps->toDouble()).sqrt();
        const at::Tensor shift = beta.to(at::kDouble) - mean->to(at::kDouble) * scale;
        for (std::size_t i = 0; i < convs.size(); ++i) {
            const Conv& c = convs[i];
            const at::Tensor s =
                c.transposed ? scale.view({1, -1, 1, 1}) : scale.view({-1, 1, 1, 1});
            const at::Tensor weight = (c.weight.to(at::kDouble) * s).to(at::kFloat).contiguous();
            at::Tensor bias = c.bias ? c.bias->to(at::kDouble) * scale : at::zeros_like(scale);
            if (i == 0) {
                bias = bias + shift;
            }
            torch::jit::WithInsertPoint guard(c.node);
            c.node->replaceInput(1, graph.insertConstant(weight));
            c.node->replaceInput(2, graph.insertConstant(bias.to(at::kFloat)));
        }
        bn->output()->replaceAllUsesWith(bn->input(0));
        it.destroyCurrent();
        ++folded;
    }
    return folded;
}

// A transposed 3 x 3 convolution with stride 2, padding 1 and output padding 1 computes each
// output pixel of phase (a, b) in {0, 1}^2 from a 2 x 2 window of the input whose bottom and
// right edges are zero: output(2i + a, 2j + b) = sum over (r, c) of input(i + r, j + c) times
// the tap (kernelRow(a, r), kernelRow(b, c)). So it is a zero pad on the bottom and right, a
// 2 x 2 convolution with four output channels per channel, and a pixel shuffle.
int kernelTap(int phase, int offset) {
    if (phase == 0) {
        return offset == 0 ? 1 : -1;
    }
    return offset == 0 ? 2 : 0;
}

bool isUpsampling(const Conv& c) {
    const auto is = [](const std::vector<std::int64_t>& v, std::int64_t x) {
        return v.size() == 2 && v[0] == x && v[1] == x;
    };
    return c.transposed && c.groups == 1 && c.weight.size(2) == 3 && c.weight.size(3) == 3 &&
           is(c.stride, 2) && is(c.padding, 1) && is(c.outputPadding, 1) && is(c.dilation, 1);
}

int rewriteTransposedConvolutions(torch::jit::Graph& graph) {
    int rewritten = 0;
    for (auto it = graph.nodes().begin(); it != graph.nodes().end(); ++it) {
        const auto conv = readConv(*it);
        if (!conv || !isUpsampling(*conv)) {
            continue;
        }
        const std::int64_t in = conv->weight.size(0);
        const std::int64_t out = conv->weight.size(1);
        // [out, a, b, in, r, c] viewed as the [4 out, in, 2, 2] weight pixel_shuffle expects.
        at::Tensor weight = at::zeros({out, 2, 2, in, 2, 2});
        for (int a = 0; a < 2; ++a) {
            for (int b = 0; b < 2; ++b) {
                for (int r = 0; r < 2; ++r) {
                    for (int c = 0; c < 2; ++c) {
                        const int kr = kernelTap(a, r);
                        const int kc = kernelTap(b, c);
                        if (kr >= 0 && kc >= 0) {
                            using namespace at::indexing;
                            weight.index_put_({Slice(), a, b, Slice(), r, c},
                                              conv->weight.index({Slice(), Slice(), kr, kc}).t());
                        }
                    }
                }
            }
        }
        weight = weight.reshape({out * 4, in, 2, 2}).contiguous();
        Node* node = conv->node;
        torch::jit::WithInsertPoint guard(node);
        Value* bias = conv->bias ? graph.insertConstant(conv->bias->repeat_interleave(4))
                                 : graph.insertConstant(c10::IValue());
        using Ints = std::vector<std::int64_t>;
        Value* padded = graph.insert(
            sym::constantPad, {node->input(0), c10::IValue(Ints{0, 1, 0, 1}), c10::IValue(0.0)});
        Value* phases = graph.insert(sym::conv2d, {padded, c10::IValue(weight), bias,
                                                   c10::IValue(Ints{1, 1}), c10::IValue(Ints{0, 0}),
                                                   c10::IValue(Ints{1, 1}), c10::IValue(1)});
        Value* shuffled = graph.insert(sym::pixelShuffle, {phases, c10::IValue(2)});
        node->output()->replaceAllUsesWith(shuffled);
        it.destroyCurrent();
        ++rewritten;
    }
    return rewritten;
}

} // namespace

GraphRewriteCounts applyGraphRewrites(torch::jit::Module& frozen) {
    torch::NoGradGuard noGrad;
    GraphRewriteCounts counts;
    const std::shared_ptr<torch::jit::Graph> graph = frozen.get_method("forward").graph();
    // Folding first: an upsampling's BatchNorm goes into its weights before they are rearranged.
    counts.foldedBatchNorms = foldBatchNorms(*graph);
    counts.transposedConvolutions = rewriteTransposedConvolutions(*graph);
    torch::jit::EliminateDeadCode(graph);
    torch::jit::ConstantPooling(graph);
    return counts;
}

} // namespace quillo
