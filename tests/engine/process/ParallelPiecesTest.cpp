// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/ParallelPieces.h"

#include <ATen/Parallel.h>
#include <atomic>
#include <gtest/gtest.h>
#include <vector>

namespace quillo {
namespace {

// Every item is run once, in pieces of the size asked (the last one shorter), whether the
// pieces are fewer or many more than the threads, and inside another parallel region too.
TEST(ParallelPieces, EveryItemRunsOnceInPiecesOfTheSizeAsked) {
    struct Case {
        std::int64_t count, piece;
    };
    for (const Case c :
         {Case{0, 4}, Case{1, 4}, Case{7, 3}, Case{100, 1}, Case{625, 12}, Case{10000, 7}}) {
        for (const bool nested : {false, true}) {
            std::vector<std::atomic<int>> runs(std::size_t(c.count));
            std::atomic<bool> sizes{true};
            const auto body = [&](std::int64_t begin, std::int64_t end) {
                sizes = sizes && begin % c.piece == 0 &&
                        (end - begin == c.piece || end == c.count) && end > begin;
                for (std::int64_t i = begin; i < end; ++i) {
                    ++runs[std::size_t(i)];
                }
            };
            if (nested) {
                at::parallel_for(0, 2, 1, [&](std::int64_t begin, std::int64_t) {
                    if (begin == 0) {
                        parallelPieces(c.count, c.piece, body);
                    }
                });
            } else {
                parallelPieces(c.count, c.piece, body);
            }
            EXPECT_TRUE(sizes) << c.count << " " << c.piece;
            for (std::int64_t i = 0; i < c.count; ++i) {
                ASSERT_EQ(runs[std::size_t(i)], 1) << c.count << " " << c.piece << " " << i;
            }
        }
    }
}

} // namespace
} // namespace quillo
