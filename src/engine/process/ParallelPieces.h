// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <ATen/Parallel.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

namespace quillo {

// Runs f(begin, end) over [0, count) in pieces of `piece` items. Each of the runtime's threads
// starts on its own share, in order, as at::parallel_for would give it: the pixels it meets are
// those it met in the operator before, still in its caches. A thread done with its share takes
// pieces from the far end of the others'. With shares fixed in advance every parallel region
// lasts as long as its slowest thread, and on a desktop or a shared host some CPU is always
// slower for a while; the engine's threads waited at the end of its regions for a quarter of
// their time.
template <typename F> void parallelPieces(std::int64_t count, std::int64_t piece, const F& f) {
    if (count <= 0) {
        return;
    }
    piece = std::max<std::int64_t>(1, piece);
    const std::int64_t pieces = (count + piece - 1) / piece;
    const std::int64_t workers = std::min<std::int64_t>(pieces, at::get_num_threads());
    // A share's first and last-plus-one piece in one word, so that its owner (from the front)
    // and the others (from the back) take pieces with one compare-and-swap.
    struct alignas(64) Share {
        std::atomic<std::uint64_t> range;
    };
    const std::unique_ptr<Share[]> shares(new Share[std::size_t(workers)]);
    for (std::int64_t w = 0; w < workers; ++w) {
        const std::uint64_t first = std::uint64_t(pieces * w / workers);
        const std::uint64_t last = std::uint64_t(pieces * (w + 1) / workers);
        shares[std::size_t(w)].range.store(first << 32 | last, std::memory_order_relaxed);
    }
    const auto take = [&](Share& share, bool front) -> std::int64_t {
        std::uint64_t range = share.range.load(std::memory_order_relaxed);
        for (;;) {
            const std::uint64_t first = range >> 32, last = range & 0xffffffffu;
            if (first >= last) {
                return -1;
            }
            const std::uint64_t next = front ? (first + 1) << 32 | last : first << 32 | (last - 1);
            if (share.range.compare_exchange_weak(range, next, std::memory_order_relaxed)) {
                return std::int64_t(front ? first : last - 1);
            }
        }
    };
    const auto run = [&](std::int64_t p) { f(p * piece, std::min(count, (p + 1) * piece)); };
    // Inside another parallel region at::parallel_for runs here, and this one thread takes every
    // piece.
    at::parallel_for(0, workers, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t w = begin; w < end; ++w) {
            for (std::int64_t p; (p = take(shares[std::size_t(w)], true)) >= 0;) {
                run(p);
            }
            for (std::int64_t k = 1; k < workers; ++k) {
                Share& other = shares[std::size_t((w + k) % workers)];
                for (std::int64_t p; (p = take(other, false)) >= 0;) {
                    run(p);
                }
            }
        }
    });
}

} // namespace quillo
