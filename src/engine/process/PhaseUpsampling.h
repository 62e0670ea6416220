// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ATen/core/Tensor.h>
#include <c10/util/Optional.h>

namespace quillo {

// A 3 x 3, stride 2 transposed convolution (padding 1, output padding 1) computed as its four
// output phases: output(2i + a, 2j + b) is a convolution of the input with the taps of phase
// (a, b), of (a + 1) x (b + 1) taps, reading input(i + r, j + c) for r <= a, c <= b, zero past
// the bottom and right edges. `phases` holds the four kernels in the order (0, 0), (0, 1),
// (1, 0), (1, 1), each [out, in, a + 1, b + 1]. Each tap is an sgemm product of its [out x in]
// matrix with the input's rows, row by row on each thread, and a row's four phases go from the
// thread's cache into their places in the output: through oneDNN's direct convolutions (the
// input and each phase reordered through its blocked layout) it took 1.7 times as long.
// Compiled models call it as `quillo::upsample_phases`. An input with an empty batch gives the
// empty output and makes the taps' matrices (a warm-up's way of making them ahead of the first
// real call).
namespace PhaseUpsampling {

const char* opName();

at::Tensor upsample(const at::Tensor& input, at::TensorList phases,
                    const c10::optional<at::Tensor>& bias);

// The same with libtorch's convolutions, for tests.
at::Tensor upsampleWithAten(const at::Tensor& input, at::TensorList phases,
                            const c10::optional<at::Tensor>& bias);

} // namespace PhaseUpsampling

} // namespace quillo
