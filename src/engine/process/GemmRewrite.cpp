// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/GemmConvolution.h"
#include "engine/process/GraphMatch.h"
#include "engine/process/GraphRewrites.h"

#include <torch/csrc/jit/ir/ir.h>

namespace quillo {

using namespace GraphMatch;
using torch::jit::Node;
using torch::jit::Value;

// The stride-2 downsamplings, the 7 x 7 stem, the 1 x 1 convolutions and a head to a few
// channels go to the operator of GemmConvolution, on a zero-padded input.
int rewriteGemmConvolutions(torch::jit::Graph& graph) {
    const auto gemm = c10::Symbol::fromQualString(GemmConvolution::opName());
    const auto gemmReflect = c10::Symbol::fromQualString(GemmConvolution::reflectOpName());
    int rewritten = 0;
    for (auto it = graph.nodes().begin(); it != graph.nodes().end(); ++it) {
        const auto conv = readConv(*it);
        if (!conv || conv->transposed || conv->groups != 1 || !bothWays(conv->dilation, 1) ||
            conv->stride.size() != 2 || conv->padding.size() != 2) {
            continue;
        }
        const std::int64_t kh = conv->weight.size(2), kw = conv->weight.size(3);
        const bool downsampling = kh == 3 && kw == 3 && bothWays(conv->stride, 2);
        const bool stem = kh == 7 && kw == 7 && bothWays(conv->stride, 1) &&
                          conv->weight.size(0) >= 16 && conv->weight.size(1) < 16;
        // On NCHW planes a 1 x 1 convolution is a matrix product as it stands, without the
        // reorders into oneDNN's layout and back.
        const bool pointwise =
            kh == 1 && kw == 1 && bothWays(conv->stride, 1) && bothWays(conv->padding, 0);
        // A head to a few channels from a padded input: the operator's direct kernel.
        const bool head = conv->weight.size(0) <= 4 && kh * kw > 1 && bothWays(conv->stride, 1) &&
                          bothWays(conv->padding, 0);
        if (!downsampling && !stem && !pointwise && !head) {
            continue;
        }
        Node* node = conv->node;
        torch::jit::WithInsertPoint guard(node);
        Value* out = nullptr;
        Node* padNode = nullptr;
        // The head's reflect pad read through index maps by the operator, not made.
        const auto pad = head ? readReflectPad(node->input(0)) : std::nullopt;
        if (pad && pad->pads[0] == pad->pads[1] && pad->pads[2] == pad->pads[3] &&
            node->input(0)->uses().size() == 1) {
            padNode = node->input(0)->node();
            out = graph.insert(
                gemmReflect, {pad->input, node->input(1), node->input(2),
                              c10::IValue(std::vector<std::int64_t>{pad->pads[2], pad->pads[0]})});
        } else {
            out = graph.insert(gemm, {node->input(0), node->input(1), node->input(2),
                                      c10::IValue(conv->stride), c10::IValue(conv->padding)});
        }
        replaceOutput(node, out);
        it.destroyCurrent();
        if (padNode) {
            padNode->destroy();
        }
        ++rewritten;
    }
    return rewritten;
}

// A ReLU that alone reads an sgemm convolution's output, made by the convolution as it adds the
// bias: a pass over the output less, after each of the Fourier units' 1 x 1 convolutions.
int fuseGemmRelus(torch::jit::Graph& graph) {
    const auto gemm = c10::Symbol::fromQualString(GemmConvolution::opName());
    const auto gemmRelu = c10::Symbol::fromQualString(GemmConvolution::reluOpName());
    int fused = 0;
    for (auto it = graph.nodes().begin(); it != graph.nodes().end(); ++it) {
        Node* relu = *it;
        if ((relu->kind() != c10::aten::relu && relu->kind() != c10::aten::relu_) ||
            relu->inputs().size() != 1) {
            continue;
        }
        Value* convolved = relu->input(0);
        Node* conv = convolved->node();
        if (conv->kind() != gemm || convolved->uses().size() != 1) {
            continue;
        }
        torch::jit::WithInsertPoint guard(relu);
        std::vector<torch::jit::NamedValue> inputs(conv->inputs().begin(), conv->inputs().end());
        Value* out = graph.insert(gemmRelu, inputs);
        replaceOutput(relu, out);
        it.destroyCurrent();
        conv->destroy();
        ++fused;
    }
    return fused;
}

} // namespace quillo
