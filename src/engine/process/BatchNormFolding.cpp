// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/GraphMatch.h"
#include "engine/process/GraphRewrites.h"

#include <algorithm>
#include <torch/csrc/jit/ir/ir.h>
#include <torch/torch.h>

namespace quillo {

namespace {

using namespace GraphMatch;
using torch::jit::Node;
using torch::jit::Value;

// Uses that read more than the shape: a scripted BatchNorm checks its input's rank with
// aten::dim, which a change of values leaves alone.
std::size_t valueUses(Value* v) {
    return std::size_t(std::count_if(v->uses().begin(), v->uses().end(), [](const auto& use) {
        return use.user->kind() != c10::aten::dim && use.user->kind() != c10::aten::size;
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
    if (node->kind() != c10::aten::add || node->inputs().size() != 3) {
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

} // namespace

// batch_norm(sum of convolutions) in inference: the per-channel scale goes into every weight,
// the shift into one bias. A transposed convolution holds its output channels in dimension 1.
int foldBatchNorms(torch::jit::Graph& graph) {
    int folded = 0;
    for (auto it = graph.nodes().begin(); it != graph.nodes().end(); ++it) {
        Node* bn = *it;
        if (bn->kind() != c10::aten::batch_norm || bn->inputs().size() != 9) {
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
            torch::jit::WithInsertPoint guard(c.node);
            c.node->replaceInput(1, graph.insertConstant(weight));
            // The other terms of a sum keep no bias: every constant tensor costs at load time.
            if (c.bias || i == 0) {
                at::Tensor bias = c.bias ? c.bias->to(at::kDouble) * scale : at::zeros_like(scale);
                if (i == 0) {
                    bias = bias + shift;
                }
                c.node->replaceInput(2, graph.insertConstant(bias.to(at::kFloat)));
            }
        }
        bn->output()->replaceAllUsesWith(bn->input(0));
        it.destroyCurrent();
        ++folded;
    }
    return folded;
}

} // namespace quillo
