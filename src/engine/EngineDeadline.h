// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <cstdint>

namespace quillo {

// How long one request to the engine may take in all (total), and how long the engine may go
// without progress meanwhile (stall: neither a byte moved nor any CPU time used). An engine
// that overruns either is ended and the request fails as if it had crashed.
struct EngineDeadline {
    std::chrono::milliseconds total;
    std::chrono::milliseconds stall = stallLimit;

    // Nothing that works goes this long without CPU time: a stopped engine, or one blocked in
    // a read that never returns (a FIFO given as the model, a hung network file system).
    static constexpr std::chrono::milliseconds stallLimit{15000};

    // Compiling a model file (freezing and the graph rewrites) and loading one scale with
    // its size.
    static EngineDeadline forCompile(std::uintmax_t fileBytes);
    static EngineDeadline forLoad(std::uintmax_t fileBytes);
    // A prediction whose inputs hold this many values in all.
    static EngineDeadline forPrediction(std::uint64_t values);
};

} // namespace quillo
