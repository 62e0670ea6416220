// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace torch::jit {
struct Graph;
struct Module;
} // namespace torch::jit

namespace quillo {

// What the rewrites changed, so that tests can see that they matched (the compile step drops
// the counts).
struct GraphRewriteCounts {
    int foldedBatchNorms = 0;
    int transposedConvolutions = 0;
    int spectrumViews = 0;
    int winogradConvolutions = 0;
    int gemmConvolutions = 0;
    int gemmRelus = 0;
    int winogradSums = 0;
    int winogradResiduals = 0;
    int liftedTensors = 0;
};

// Speed rewrites of a frozen module's forward graph, applied before the compiled model is
// saved, in the order below. Each keeps the output what it was (to float rounding) and matches
// both the graph of a scripted module (aten::conv2d, aten::conv_transpose2d, aten::pad) and of
// a traced one (aten::_convolution, aten::pad or aten::reflection_pad2d).
GraphRewriteCounts applyGraphRewrites(torch::jit::Module& frozen);

// The steps, each returning how many places it changed:
// BatchNorm folded into the convolutions it follows, also through a sum of convolutions and
// into transposed ones (BatchNormFolding.cpp).
int foldBatchNorms(torch::jit::Graph& graph);
// A 3 x 3, stride 2 transposed convolution (padding 1, output padding 1) as four small
// convolutions, one for each output phase, each copied into its place of the output: the fast
// convolution path instead of im2col + BLAS (UpsamplingRewrite.cpp).
int rewriteTransposedConvolutions(torch::jit::Graph& graph);
// The copies between a spectrum and its real and imaginary channels as views
// (FourierUnitViews.cpp).
int viewSpectra(torch::jit::Graph& graph);
// 3 x 3, stride 1 convolutions with channels in multiples of 16 through the Winograd operator
// (WinogradConvolution; WinogradRewrite.cpp).
int rewriteWinogradConvolutions(torch::jit::Graph& graph);
// A sum of a Winograd convolution with another tensor, and a ReLU after it, in the convolution's
// operator (WinogradRewrite.cpp).
int fuseWinogradSums(torch::jit::Graph& graph);
// A sum with such a fused convolution's output (a residual connection), in the same operator
// (WinogradRewrite.cpp).
int fuseWinogradResiduals(torch::jit::Graph& graph);
// The stride-2, 3 x 3 convolutions, a 7 x 7 stem from few channels and the 1 x 1 convolutions
// through sgemm (GemmConvolution; GemmRewrite.cpp).
int rewriteGemmConvolutions(torch::jit::Graph& graph);
// A ReLU after one of those in the convolution's operator (GemmRewrite.cpp).
int fuseGemmRelus(torch::jit::Graph& graph);
// The constant tensors (weights) held as attributes of the module, which loading reads without
// comparing each with every other one (TensorConstantLifting.cpp).
int liftTensorConstants(torch::jit::Module& module, torch::jit::Graph& graph);

} // namespace quillo
