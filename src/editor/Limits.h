// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace quillo {

// The ranges of the view and the brush, read by the editor, the canvas and the window's
// sliders alike.
namespace Limits {

// Magnification relative to the fitted view.
inline constexpr double minZoom = 0.1;
inline constexpr double maxZoom = 40;

// Brush diameter in image pixels.
inline constexpr double minBrushSize = 2;
inline constexpr double maxBrushSize = 400;

} // namespace Limits

} // namespace quillo
