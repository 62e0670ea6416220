// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ATen/core/Tensor.h>
#include <c10/util/Optional.h>

namespace torch::jit {
struct Module;
}

namespace quillo {

// A 3 x 3, stride 1 convolution computed with a Winograd algorithm (4 x 4 output tiles from
// 6 x 6 input tiles: a quarter of the multiplications of the direct convolution, and 2 to 3
// times as fast on the Fourier blocks' convolutions). Compiled models call it as the operator
// `quillo::winograd_conv3x3` in place of aten::conv2d. With AVX2 it is our own (WinogradKernel),
// on weights tiled at load in place of the originals (tileWeightsIn). A weight that could not be
// tiled goes, with AVX-512, to oneDNN's kernel: the weights are transformed once for each input
// size and kept for later calls beside the weights themselves (four times their size). For
// outputs under 32 x 32 on oneDNN's path, with neither kernel, and with QUILLO_WINOGRAD=0 in the
// environment, the result comes from aten::conv2d instead. An input with an empty batch
// prepares oneDNN's tiles and kernel for a batch of one of its size (a warm-up's way of making
// them ahead of the first real call) and gives the empty output.
namespace WinogradConvolution {

// The operator's qualified name, which the compile step's rewrite inserts.
const char* opName();

at::Tensor conv3x3(const at::Tensor& input, const at::Tensor& weight,
                   const c10::optional<at::Tensor>& bias, at::IntArrayRef padding);

// The same convolution of the input reflect-padded by one pixel on each side, as the Fourier
// blocks pad before each of theirs: the pad is made while the input goes into oneDNN's layout
// instead of as a tensor of its own. `quillo::winograd_conv3x3_reflect`.
const char* reflectOpName();
at::Tensor conv3x3Reflect(const at::Tensor& input, const at::Tensor& weight,
                          const c10::optional<at::Tensor>& bias);

// The convolution plus a tensor (the other convolution of a Fourier block's sum, or the
// spectral branch), then with relu its positive part: `quillo::winograd_conv3x3_add` and
// `quillo::winograd_conv3x3_reflect_add`. Our own kernel adds them in its output transform;
// otherwise they follow the convolution.
const char* addOpName();
const char* reflectAddOpName();
at::Tensor conv3x3Add(const at::Tensor& input, const at::Tensor& weight,
                      const c10::optional<at::Tensor>& bias, at::IntArrayRef padding,
                      const at::Tensor& addend, bool relu);
at::Tensor conv3x3ReflectAdd(const at::Tensor& input, const at::Tensor& weight,
                             const c10::optional<at::Tensor>& bias, const at::Tensor& addend,
                             bool relu);
// The same, and then `residual` added: a Fourier block adds its input to its output after the
// ReLU. `quillo::winograd_conv3x3_add_residual` and
// `quillo::winograd_conv3x3_reflect_add_residual`.
const char* residualOpName();
const char* reflectResidualOpName();
at::Tensor conv3x3AddResidual(const at::Tensor& input, const at::Tensor& weight,
                              const c10::optional<at::Tensor>& bias, at::IntArrayRef padding,
                              const at::Tensor& addend, bool relu, const at::Tensor& residual);
at::Tensor conv3x3ReflectAddResidual(const at::Tensor& input, const at::Tensor& weight,
                                     const c10::optional<at::Tensor>& bias,
                                     const at::Tensor& addend, bool relu,
                                     const at::Tensor& residual);

// Whether the Winograd path is on: QUILLO_WINOGRAD=0 in the environment turns it off.
bool enabled();
// Whether oneDNN has a Winograd kernel on this CPU (AVX-512).
bool oneDnnHasWinograd();

// Where our own kernel runs (WinogradKernel), puts the weights of
// the module's Winograd convolutions into its tiles in place of the weights themselves, which
// are then no longer held: runs at each load, as the tiles depend on the CPU, not on the file.
// A weight that anything else reads too stays as it is. Returns how many were tiled.
int tileWeightsIn(torch::jit::Module& module);

// Whether the Winograd kernel served the last call (false after a fallback), for tests.
bool lastCallUsedWinograd();
// How many times weights were put into tiles so far, for tests.
int tilings();

} // namespace WinogradConvolution

} // namespace quillo
