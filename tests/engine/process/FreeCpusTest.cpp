#include "engine/process/FreeCpus.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace quillo {
namespace {

TEST(FreeCpus, ReadsTheRunnableCountOfLoadavg) {
    const struct {
        const char* text;
        std::optional<int> others;
    } rows[] = {
        {"0.50 0.40 0.30 1/236 2811\n", 0}, // only the reader
        {"9.75 13.95 11.08 10/245 28820", 9},
        {"0.00 0.00 0.00 0/12 5", std::nullopt},
        {"0.50 0.40 0.30 3-236 2811", std::nullopt},
        {"", std::nullopt},
        {"garbage", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FreeCpus::othersRunnable(row.text), row.others) << row.text;
    }
}

TEST(FreeCpus, BusyThreadsTakeTheirCpusOutOfThePrediction) {
    const int budget = 8;
    EXPECT_GE(FreeCpus::threadsFor(budget), 1);
    EXPECT_LE(FreeCpus::threadsFor(budget), budget);
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (int i = 0; i < 5; ++i) {
        busy.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    const int threads = FreeCpus::threadsFor(budget);
    stop = true;
    for (auto& t : busy) {
        t.join();
    }
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, budget - 5);
    EXPECT_EQ(FreeCpus::threadsFor(0), 1);
}

} // namespace
} // namespace quillo
