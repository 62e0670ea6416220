// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/EngineDeadline.h"

#include <algorithm>

namespace quillo {

namespace {

using Seconds = std::chrono::duration<double>;

// Measured here with the model of the big LaMa generator's architecture and cost (bench/models,
// 205 MB as .pt, 204 MB compiled), on a virtual machine of 15 CPUs with a load average of 15
// from other builds: compiling took 3.9 s (0.019 s a megabyte), loading with its warm-up 2.2 s
// (0.011 s a megabyte), both on one thread as the engine does them; an 800 x 800 prediction on
// one thread 23.2 s (36 s a megapixel; 3 to 8 s on the 15). One CPU is the least that the CPU
// budget leaves a prediction (process/FreeCpus) and what a one-CPU container gives, so that is
// the slowest plausible case; each deadline is several times it, on top of a margin for
// starting libtorch, a first run and a machine slower than this one.
constexpr double compileSecondsPerMegabyte = 0.019;
constexpr double loadSecondsPerMegabyte = 0.011;
constexpr double predictionSecondsPerMegapixel = 36.0;
constexpr double several = 5.0;
constexpr Seconds margin{60.0};

EngineDeadline within(Seconds work) {
    return {std::chrono::duration_cast<std::chrono::milliseconds>(margin + several * work)};
}

} // namespace

EngineDeadline EngineDeadline::forCompile(std::uintmax_t fileBytes) {
    return within(Seconds(compileSecondsPerMegabyte * double(fileBytes) / 1e6));
}

EngineDeadline EngineDeadline::forLoad(std::uintmax_t fileBytes) {
    return within(Seconds(loadSecondsPerMegabyte * double(fileBytes) / 1e6));
}

EngineDeadline EngineDeadline::forPrediction(std::uint64_t values) {
    // An image of three channels and a mask of one: four values a pixel.
    const double megapixels = double(values) / 4.0 / 1e6;
    return within(Seconds(predictionSecondsPerMegapixel * megapixels));
}

} // namespace quillo
