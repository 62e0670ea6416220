// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ATen/core/Tensor.h>
#include <c10/util/Optional.h>

namespace quillo {

// Our own Winograd convolution: 3 x 3, stride 1, 4 x 4 output tiles from 6 x 6 input tiles,
// written for AVX2 and FMA, sixteen channels at a time with AVX-512 where the CPU has it. Each
// thread takes a dozen tiles at a time through the input transform, the 36 products of the
// transformed tiles with the transformed weights (a quarter of the multiplications of the
// direct convolution) and the output transform, in its own caches.
//
// The weights are transformed once, at load, into tiles that replace them: the original
// weights are not kept beside them (the tiles are four times their size).
namespace WinogradKernel {

// Whether this CPU can run it (AVX2 and FMA).
bool available();

// Whether a [out, in, 3, 3] weight can be tiled: float, channels in multiples of 8.
bool fits(const at::Tensor& weight);

// The tiles of a [out, in, 3, 3] weight: [36, in, out], the 36 values of G g G^T of each kernel
// g (row-major over the 6 x 6 tile). Each of the 36 [in x out] matrices is stored as panels of
// 16 output channels (the last one 8 wide where out is an odd multiple of 8), a panel's in rows
// one after the other. Tiles are 3-D, a convolution weight 4-D: the operator tells them apart
// by that.
at::Tensor tile(const at::Tensor& weight);

// The convolution of a float NCHW input (any strides) with tiled weights, zero-padded by
// `padding`, or with reflectPad reflect-padded by one pixel on each side (padding then 0); plus
// `addend` where it is defined, then with relu the positive part, then plus `residual` where it
// is defined.
at::Tensor convolve(const at::Tensor& input, const at::Tensor& tiles,
                    const c10::optional<at::Tensor>& bias, at::IntArrayRef padding, bool reflectPad,
                    const at::Tensor& addend = {}, bool relu = false,
                    const at::Tensor& residual = {});

// Gives back the buffers the convolutions keep between calls, at the end of a prediction.
void releaseBuffers();

} // namespace WinogradKernel

} // namespace quillo
