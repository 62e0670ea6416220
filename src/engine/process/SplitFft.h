// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace torch::jit {
struct Module;
}

namespace quillo {

// The real FFTs of a model shared out among the prediction threads: the operators
// quillo::fft_rfftn and quillo::fft_irfftn, and the pass that puts them in place of aten's.
namespace SplitFft {

// Replaces aten::fft_rfftn and aten::fft_irfftn in every method of the module. Runs at each
// load, not among the compile step's rewrites: so it serves every model the engine loads, a
// .pt given as it is as well as a compiled one, and the compiled file keeps aten's FFT nodes,
// which the spectrum-view rewrite matches.
void useIn(torch::jit::Module& module);

} // namespace SplitFft

} // namespace quillo
