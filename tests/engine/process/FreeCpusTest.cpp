#include "engine/process/FreeCpus.h"

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillo {
namespace {

TEST(FreeCpus, ReadsTheRunnableCountOfLoadavg) {
    const struct {
        const char* text;
        std::optional<int> runnable;
    } rows[] = {
        {"0.50 0.40 0.30 1/236 2811\n", 1},
        {"9.75 13.95 11.08 10/245 28820", 10},
        {"0.00 0.00 0.00 0/12 5", std::nullopt},
        {"0.50 0.40 0.30 3-236 2811", std::nullopt},
        {"", std::nullopt},
        {"garbage", std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(FreeCpus::runnable(row.text), row.runnable) << row.text;
    }
}

TEST(FreeCpus, OtherProgramsTasksTakeTheirCpusOwnThreadsDoNot) {
    const struct {
        int budget, system, own, threads;
    } rows[] = {
        {15, 1, 1, 15},   // idle: only the reader
        {15, 9, 1, 7},    // eight other tasks
        {15, 16, 16, 15}, // all of them this process's spinning workers
        {15, 40, 2, 1},   // a machine busier than its CPUs
        {4, 1, 1, 4},     {0, 1, 1, 1},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(FreeCpus::threadsFor(r.budget, r.system, r.own), r.threads)
            << r.budget << " " << r.system << " " << r.own;
    }
}

// The live readings: busy processes of other programs lower the count (more load elsewhere on
// the machine can only lower it further), and this process's own busy threads are seen as its
// own.
TEST(FreeCpus, ReadsOtherProgramsAndOwnThreadsLive) {
    const int budget = 8;
    const int busy = 5;
    EXPECT_EQ(FreeCpus::threadsFor(0), 1);

    std::atomic<bool> stop{false};
    std::vector<std::thread> own;
    for (int i = 0; i < busy; ++i) {
        own.emplace_back([&] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    }
    const int ownRunning = FreeCpus::ownRunnable();
    stop = true;
    for (auto& t : own) {
        t.join();
    }
    EXPECT_GE(ownRunning, busy + 1);

    std::vector<pid_t> others;
    for (int i = 0; i < busy; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (;;) {
            }
        }
        others.push_back(pid);
    }
    const int threads = FreeCpus::threadsFor(budget);
    for (const pid_t pid : others) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, budget - busy);
}

} // namespace
} // namespace quillo
