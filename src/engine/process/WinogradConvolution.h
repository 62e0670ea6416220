// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ATen/core/Tensor.h>
#include <c10/util/Optional.h>

namespace quillo {

// A 3 x 3, stride 1 convolution computed with oneDNN's Winograd algorithm (4 x 4 output tiles
// from 6 x 6 input tiles: a quarter of the multiplications of the direct convolution, and 2 to
// 3 times as fast on the Fourier blocks' convolutions). Compiled models call it as the operator
// `quillo::winograd_conv3x3` in place of aten::conv2d. The weights are transformed once for
// each input size and kept for later calls (four times their own size). Where oneDNN offers no
// Winograd kernel (a CPU without AVX-512), for outputs under 32 x 32 and with
// QUILLO_WINOGRAD=0 in the environment, the result comes from aten::conv2d instead. An input
// with an empty batch prepares the tiles and the kernel for a batch of one of its size (a
// warm-up's way of making them ahead of the first real call) and gives the empty output.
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

// Whether the Winograd kernel served the last call (false after a fallback), for tests.
bool lastCallUsedWinograd();
// How many times weights were put into tiles so far, for tests.
int tilings();

} // namespace WinogradConvolution

} // namespace quillo
