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

} // namespace RealFft

} // namespace quillo
