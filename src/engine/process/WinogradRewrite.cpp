// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/GraphMatch.h"
#include "engine/process/GraphRewrites.h"
#include "engine/process/WinogradConvolution.h"

#include <algorithm>
#include <optional>
#include <torch/csrc/jit/ir/ir.h>

namespace quillo {

namespace {

using namespace GraphMatch;
using torch::jit::Node;
using torch::jit::Value;

// x when v is x reflect-padded by one pixel on each side.
Value* reflectPaddedByOne(Value* v) {
    const auto pad = readReflectPad(v);
    return pad && pad->pads == std::vector<std::int64_t>{1, 1, 1, 1} ? pad->input : nullptr;
}

// The operands of a sum (aten::add of two values, alpha 1) of which one is made by a node of one
// of the kinds and read by this sum alone, and the other is a tensor (not a number, which the
// fused operators don't take).
struct Operands {
    Node* made;
    Value* other;
};

std::optional<Operands> sumOf(Node* add, std::initializer_list<c10::Symbol> kinds) {
    if (add->kind() != c10::aten::add || add->inputs().size() != 3 ||
        add->input(0) == add->input(1)) {
        return std::nullopt;
    }
    const auto alpha = constant(add->input(2));
    if (!alpha || !alpha->isInt() || alpha->toInt() != 1) {
        return std::nullopt;
    }
    for (const std::size_t side : {std::size_t(1), std::size_t(0)}) {
        Node* candidate = add->input(side)->node();
        if (std::find(kinds.begin(), kinds.end(), candidate->kind()) != kinds.end() &&
            add->input(side)->uses().size() == 1 && isTensor(add->input(1 - side))) {
            return Operands{candidate, add->input(1 - side)};
        }
    }
    return std::nullopt;
}

} // namespace

// The Fourier blocks' 3 x 3 convolutions (channels in multiples of 16, which oneDNN's
// Winograd kernels need) go to the Winograd operator: most of a prediction's arithmetic.
int rewriteWinogradConvolutions(torch::jit::Graph& graph) {
    const auto winograd = c10::Symbol::fromQualString(WinogradConvolution::opName());
    const auto winogradReflect = c10::Symbol::fromQualString(WinogradConvolution::reflectOpName());
    int rewritten = 0;
    for (auto it = graph.nodes().begin(); it != graph.nodes().end(); ++it) {
        const auto conv = readConv(*it);
        if (!conv || conv->transposed || conv->groups != 1 || conv->weight.size(2) != 3 ||
            conv->weight.size(3) != 3 || !bothWays(conv->stride, 1) ||
            !bothWays(conv->dilation, 1) || conv->padding.size() != 2 ||
            conv->weight.size(0) % 16 != 0 || conv->weight.size(1) % 16 != 0) {
            continue;
        }
        Node* node = conv->node;
        torch::jit::WithInsertPoint guard(node);
        Value* out = nullptr;
        if (Value* unpadded = reflectPaddedByOne(node->input(0));
            unpadded && bothWays(conv->padding, 0)) {
            out = graph.insert(winogradReflect, {unpadded, node->input(1), node->input(2)});
        } else {
            out = graph.insert(winograd, {node->input(0), node->input(1), node->input(2),
                                          c10::IValue(conv->padding)});
        }
        replaceOutput(node, out);
        it.destroyCurrent();
        ++rewritten;
    }
    return rewritten;
}

// The sum that follows a Winograd convolution (a Fourier block adds its two convolutions, or a
// convolution and the spectral branch) and the ReLU after it, done in the convolution's output
// transform: each is a pass over the block's output less.
int fuseWinogradSums(torch::jit::Graph& graph) {
    const auto winograd = c10::Symbol::fromQualString(WinogradConvolution::opName());
    const auto winogradReflect = c10::Symbol::fromQualString(WinogradConvolution::reflectOpName());
    const auto fusedPlain = c10::Symbol::fromQualString(WinogradConvolution::addOpName());
    const auto fusedReflect = c10::Symbol::fromQualString(WinogradConvolution::reflectAddOpName());
    int fused = 0;
    for (auto it = graph.nodes().begin(); it != graph.nodes().end(); ++it) {
        Node* add = *it;
        const auto sum = sumOf(add, {winograd, winogradReflect});
        if (!sum) {
            continue;
        }
        Node* conv = sum->made;
        Value* other = sum->other;
        Node* relu = nullptr;
        if (add->output()->uses().size() == 1) {
            Node* user = add->output()->uses()[0].user;
            if (user->kind() == c10::aten::relu || user->kind() == c10::aten::relu_) {
                relu = user;
            }
        }
        torch::jit::WithInsertPoint guard(add);
        Value* out = nullptr;
        const c10::IValue withRelu(relu != nullptr);
        if (conv->kind() == winogradReflect) {
            out = graph.insert(fusedReflect,
                               {conv->input(0), conv->input(1), conv->input(2), other, withRelu});
        } else {
            out = graph.insert(fusedPlain, {conv->input(0), conv->input(1), conv->input(2),
                                            conv->input(3), other, withRelu});
        }
        if (relu) {
            replaceOutput(relu, out);
            relu->destroy();
        }
        replaceOutput(add, out);
        it.destroyCurrent();
        conv->destroy();
        ++fused;
    }
    return fused;
}

// A Fourier block's input added to the output of its last convolution, after that one's sum
// and ReLU, in the same output transform: a residual connection's pass over the block less.
int fuseWinogradResiduals(torch::jit::Graph& graph) {
    const auto fusedPlain = c10::Symbol::fromQualString(WinogradConvolution::addOpName());
    const auto fusedReflect = c10::Symbol::fromQualString(WinogradConvolution::reflectAddOpName());
    const auto residualPlain = c10::Symbol::fromQualString(WinogradConvolution::residualOpName());
    const auto residualReflect =
        c10::Symbol::fromQualString(WinogradConvolution::reflectResidualOpName());
    int fused = 0;
    for (auto it = graph.nodes().begin(); it != graph.nodes().end(); ++it) {
        Node* add = *it;
        const auto sum = sumOf(add, {fusedPlain, fusedReflect});
        if (!sum) {
            continue;
        }
        Node* conv = sum->made;
        Value* residual = sum->other;
        torch::jit::WithInsertPoint guard(add);
        std::vector<torch::jit::NamedValue> inputs(conv->inputs().begin(), conv->inputs().end());
        inputs.emplace_back(residual);
        Value* out =
            graph.insert(conv->kind() == fusedReflect ? residualReflect : residualPlain, inputs);
        replaceOutput(add, out);
        it.destroyCurrent();
        conv->destroy();
        ++fused;
    }
    return fused;
}

} // namespace quillo
