// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ATen/core/Tensor.h>
#include <c10/util/Optional.h>

namespace quillo {

// A convolution as one matrix product per output row: the row's input patches gathered into
// columns (im2col) and multiplied by the weights with oneDNN's sgemm on one thread, the rows
// shared out among the threads, each writing straight into its row of the NCHW output. For the
// convolutions that oneDNN's direct kernels run far below the matrix product's rate: the
// stride-2 downsamplings (a third of the rate of the 3 x 3s beside them) and the 7 x 7 stem
// from 4 channels, which oneDNN pads to 16. A 1 x 1 convolution is the product of the weights
// with the input's planes as they are, in blocks of pixels and output channels, without the
// reorders into oneDNN's layout and back. A convolution to at most four output channels (the
// 7 x 7 head to RGB, which oneDNN pads to 16 channels) without padding or stride runs on a
// direct kernel of its own with AVX2, as im2col would make a product of a few rows from a
// matrix 49 times the input. Compiled models call it as `quillo::gemm_conv2d`.
// Groups and dilation are 1; padding is with zeros.
namespace GemmConvolution {

const char* opName();

at::Tensor conv2d(const at::Tensor& input, const at::Tensor& weight,
                  const c10::optional<at::Tensor>& bias, at::IntArrayRef stride,
                  at::IntArrayRef padding);

// The same followed by a ReLU, made as each output row is finished: `quillo::gemm_conv2d_relu`.
const char* reluOpName();
at::Tensor conv2dRelu(const at::Tensor& input, const at::Tensor& weight,
                      const c10::optional<at::Tensor>& bias, at::IntArrayRef stride,
                      at::IntArrayRef padding);

// The convolution (stride 1) of the input reflect-padded by `padding` (rows, columns), as a head
// pads before its 7 x 7: the direct kernel reads the pad's edges through index maps instead of
// a padded copy. `quillo::gemm_conv2d_reflect`; other shapes pad and take conv2d.
const char* reflectOpName();
at::Tensor conv2dReflect(const at::Tensor& input, const at::Tensor& weight,
                         const c10::optional<at::Tensor>& bias, at::IntArrayRef padding);

} // namespace GemmConvolution

} // namespace quillo
