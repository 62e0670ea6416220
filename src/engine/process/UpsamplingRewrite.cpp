// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/GraphMatch.h"
#include "engine/process/GraphRewrites.h"
#include "engine/process/PhaseUpsampling.h"

#include <torch/csrc/jit/ir/ir.h>
#include <torch/torch.h>

namespace quillo {

namespace {

using namespace GraphMatch;
using torch::jit::Node;
using torch::jit::Value;

// A transposed 3 x 3 convolution with stride 2, padding 1 and output padding 1 computes each
// output pixel of phase (a, b) in {0, 1}^2 from the input at offsets (r, c) in {0, 1}^2 past
// (i, j), zero beyond the bottom and right edges: output(2i + a, 2j + b) = sum of
// input(i + r, j + c) times the tap (kernelTap(a, r), kernelTap(b, c)). Phase 0 takes one
// offset, phase 1 two, so the four phases are 1 x 1, 1 x 2, 2 x 1 and 2 x 2 convolutions (the
// transposed one's nine taps and no multiplications by zero), interleaved into the output by
// PhaseUpsampling. They run on the fast convolution path; the transposed one goes through
// im2col and BLAS.
int kernelTap(int phase, int offset) {
    if (phase == 0) {
        return 1;
    }
    return offset == 0 ? 2 : 0;
}

bool isUpsampling(const Conv& c) {
    return c.transposed && c.groups == 1 && c.weight.size(2) == 3 && c.weight.size(3) == 3 &&
           bothWays(c.stride, 2) && bothWays(c.padding, 1) && bothWays(c.outputPadding, 1) &&
           bothWays(c.dilation, 1);
}

} // namespace

int rewriteTransposedConvolutions(torch::jit::Graph& graph) {
    const auto upsample = c10::Symbol::fromQualString(PhaseUpsampling::opName());
    int rewritten = 0;
    for (auto it = graph.nodes().begin(); it != graph.nodes().end(); ++it) {
        const auto conv = readConv(*it);
        if (!conv || !isUpsampling(*conv)) {
            continue;
        }
        Node* node = conv->node;
        torch::jit::WithInsertPoint guard(node);
        Value* bias =
            conv->bias ? graph.insertConstant(*conv->bias) : graph.insertConstant(c10::IValue());
        std::vector<Value*> phases;
        for (int a = 0; a < 2; ++a) {
            for (int b = 0; b < 2; ++b) {
                // [in, out] taps of the transposed weight, as [out, in, rows, cols].
                at::Tensor weight =
                    at::empty({conv->weight.size(1), conv->weight.size(0), a + 1, b + 1});
                for (int r = 0; r <= a; ++r) {
                    for (int c = 0; c <= b; ++c) {
                        using namespace at::indexing;
                        weight.index_put_(
                            {Slice(), Slice(), r, c},
                            conv->weight.index({Slice(), Slice(), kernelTap(a, r), kernelTap(b, c)})
                                .t());
                    }
                }
                phases.push_back(graph.insertConstant(weight.contiguous()));
            }
        }
        Value* list =
            graph.createList(c10::TensorType::get(), phases)->insertBefore(node)->output();
        Value* shuffled = graph.insert(upsample, {node->input(0), list, bias});
        replaceOutput(node, shuffled);
        it.destroyCurrent();
        ++rewritten;
    }
    return rewritten;
}

} // namespace quillo
