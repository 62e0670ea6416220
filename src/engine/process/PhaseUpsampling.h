// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ATen/core/Tensor.h>
#include <c10/util/Optional.h>

namespace quillo {

// A 3 x 3, stride 2 transposed convolution (padding 1, output padding 1) computed as its four
// output phases: output(2i + a, 2j + b) is a convolution of the input with the taps of phase
// (a, b), of (a + 1) x (b + 1) taps, reading input(i + r, j + c) for r <= a, c <= b, zero past
// the bottom and right edges. `phases` holds the four kernels in the order (0, 0), (0, 1),
// (1, 0), (1, 1), each [out, in, a + 1, b + 1]. Through oneDNN the input is put into its layout
// once for all four, and each phase goes from oneDNN's layout straight to its places in the
// output; compiled models call it as `quillo::upsample_phases`. An input with an empty batch
// prepares the kernels and weights for a batch of one of its size (a warm-up's way of making
// them ahead of the first real call) and gives the empty output.
namespace PhaseUpsampling {

const char* opName();

at::Tensor upsample(const at::Tensor& input, at::TensorList phases,
                    const c10::optional<at::Tensor>& bias);

// The same with libtorch's convolutions: where oneDNN has no kernel for it, and for tests.
at::Tensor upsampleWithAten(const at::Tensor& input, at::TensorList phases,
                            const c10::optional<at::Tensor>& bias);

} // namespace PhaseUpsampling

} // namespace quillo
