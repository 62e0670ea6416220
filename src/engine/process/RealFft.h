// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ATen/core/Tensor.h>
#include <cstdint>

namespace quillo {

// Two-dimensional real FFTs on FFTW, for the Fourier units' spectra: libtorch's own FFT
// (pocketfft, one thread a call) took 25 ms for the 192 planes of 100 x 100 that a Fourier unit
// transforms, FFTW 6-9 ms. Each plane is one transform, the planes shared out among the
// prediction's threads.
namespace RealFft {

// The spectrum [lead, h, w / 2 + 1] (complex float) of each plane of a [lead, h, w] float
// tensor, times scale.
at::Tensor forward(const at::Tensor& planes, double scale);

// The [lead, h, w] planes (float) of each [lead, h, w / 2 + 1] spectrum (complex float), as a
// Hermitian one, times scale.
at::Tensor inverse(const at::Tensor& spectra, std::int64_t w, double scale);

// The same transforms with the spectrum as two real planes, the real part's and the imaginary
// part's ([lead, 2, h, w / 2 + 1] float): the layout a Fourier unit's convolution reads and
// writes, which otherwise took a permuted copy each way. The inverse adds `addend` (a [lead, h,
// w] float tensor) to its output where it is defined.
at::Tensor forwardPlanes(const at::Tensor& planes, double scale);
at::Tensor inversePlanes(const at::Tensor& spectra, std::int64_t w, double scale,
                         const at::Tensor& addend);

} // namespace RealFft

} // namespace quillo
