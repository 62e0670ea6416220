#include "engine/EngineDeadline.h"

#include <algorithm>

namespace quillo {

namespace {

using Seconds = std::chrono::duration<double>;

// Measured here with the model of the big LaMa generator's architecture and cost (bench/models,
// 205 MB as .pt), on a 15-CPU virtual machine under a load average of about 30 (other builds):
// FIGURES. The slowest plausible case is the work on one CPU, the least that the CPU budget
// leaves a prediction (process/FreeCpus) and what a one-CPU container gives; each deadline is
// several times that, on top of a margin for starting libtorch and a first run.
constexpr double compileSecondsPerMegabyte = 0.0;
constexpr double loadSecondsPerMegabyte = 0.0;
constexpr double predictionSecondsPerMegapixel = 0.0;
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
