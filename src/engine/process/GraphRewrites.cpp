// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/GraphRewrites.h"

#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/passes/dead_code_elimination.h>
#include <torch/torch.h>

namespace quillo {

// Edits the graph of the module's forward method in place; each step works on what the ones before
// it left, so the order of the calls matters.
GraphRewriteCounts applyGraphRewrites(torch::jit::Module& frozen) {
    torch::NoGradGuard noGrad;
    GraphRewriteCounts counts;
    const std::shared_ptr<torch::jit::Graph> graph = frozen.get_method("forward").graph();
    // Folding first: an upsampling's BatchNorm goes into its weights before they are rearranged.
    counts.foldedBatchNorms = foldBatchNorms(*graph);
    counts.transposedConvolutions = rewriteTransposedConvolutions(*graph);
    counts.spectrumViews = viewSpectra(*graph);
    counts.winogradConvolutions = rewriteWinogradConvolutions(*graph);
    // The two Winograd fusions look for the operator that the step above put in, the residual one
    // for sums already fused here.
    counts.winogradSums = fuseWinogradSums(*graph);
    counts.winogradResiduals = fuseWinogradResiduals(*graph);
    counts.gemmConvolutions = rewriteGemmConvolutions(*graph);
    counts.gemmRelus = fuseGemmRelus(*graph);
    // Drops constants that the rewrites left without a use, before the lifting goes through those
    // that remain.
    torch::jit::EliminateDeadCode(graph);
    counts.liftedTensors = liftTensorConstants(frozen, *graph);
    return counts;
}

} // namespace quillo
