// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ATen/Parallel.h>
#include <algorithm>
#include <atomic>
#include <cstdint>

namespace quillo {

// Runs f(begin, end) over [0, count) in pieces of `piece` items, each handed to whichever of the
// runtime's threads is free next. With shares fixed in advance (at::parallel_for) every parallel
// region lasts as long as its slowest thread, and on a desktop or a shared host some CPU is
// always slower for a while; the engine's threads waited at the end of its regions for a
// quarter of their time.
template <typename F> void parallelPieces(std::int64_t count, std::int64_t piece, const F& f) {
    if (count <= 0) {
        return;
    }
    piece = std::max<std::int64_t>(1, piece);
    const std::int64_t pieces = (count + piece - 1) / piece;
    std::atomic<std::int64_t> next{0};
    const std::int64_t workers = std::min<std::int64_t>(pieces, at::get_num_threads());
    // Inside another parallel region at::parallel_for runs here, and this one thread takes every
    // piece.
    at::parallel_for(0, workers, 1, [&](std::int64_t, std::int64_t) {
        for (std::int64_t p = next.fetch_add(1, std::memory_order_relaxed); p < pieces;
             p = next.fetch_add(1, std::memory_order_relaxed)) {
            f(p * piece, std::min(count, (p + 1) * piece));
        }
    });
}

} // namespace quillo
