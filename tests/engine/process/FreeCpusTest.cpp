// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/FreeCpus.h"

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillo {
namespace {

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(FreeCpus, ReadsEachCpusLineOfProcStat) {
    // user nice system idle iowait irq softirq steal guest guest_nice
    const auto stat = FreeCpus::parse("cpu  100 0 50 900 10 0 0 0 0 0\n"
                                      "cpu0 10 1 5 400 3 1 1 2 7 0\n"
                                      "cpu2 20 0 10 500\n"
                                      "intr 12345 0 0\n"
                                      "cpu\n");
    ASSERT_TRUE(stat);
    ASSERT_EQ(stat->size(), 3u);
    // Guest time is inside user already; iowait is idle; steal is busy; niced work gives way.
    EXPECT_EQ((*stat)[0].busy, 10 + 5 + 1 + 1 + 2);
    EXPECT_EQ((*stat)[0].total, 19 + 1 + 403);
    EXPECT_EQ((*stat)[1].total, 0); // not listed (offline)
    EXPECT_EQ((*stat)[2].busy, 30); // an old kernel's four fields
    EXPECT_EQ((*stat)[2].total, 530);
    for (const char* text : {"", "cpu  1 2 3 4\n", "garbage", "cpuX 1 2 3 4"}) {
        EXPECT_FALSE(FreeCpus::parse(text)) << text;
    }
}

// Two readings of a fixture tree's /proc/stat, 100 ticks apart on every CPU: cpu0 idle, cpu1
// half busy (a quarter of it stolen by the hypervisor), cpu2 running niced work only, cpu3
// busy all through.
TEST(FreeCpus, CountsTheBusyTimeOfTheAllowedCpusOnly) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::string dir = root.path().toStdString();
    const std::filesystem::path stat = std::filesystem::path(dir) / "proc/stat";
    EXPECT_FALSE(FreeCpus::read(dir));
    writeFile(stat, "cpu  0 0 0 0\ncpu0 5 0 5 1000 0 0 0 0 0 0\ncpu1 5 0 5 1000 0 0 0 0 0 0\n"
                    "cpu2 5 0 5 1000 0 0 0 0 0 0\ncpu3 5 0 5 1000 0 0 0 0 0 0\n");
    const auto before = FreeCpus::read(dir);
    writeFile(stat, "cpu  0 0 0 0\ncpu0 5 0 5 1100 0 0 0 0 0 0\ncpu1 20 0 15 1050 0 0 0 25 0 0\n"
                    "cpu2 5 60 5 1030 10 0 0 0 0 0\ncpu3 95 0 15 1000 0 0 0 0 0 0\n");
    const auto after = FreeCpus::read(dir);
    ASSERT_TRUE(before && after);

    const struct {
        std::vector<int> cpus;
        double busy;
    } rows[] = {
        {{0, 1, 2, 3}, 1.5}, {{0, 1, 2}, 0.5},                 // the busy CPU is outside the mask
        {{3}, 1.0},          {{0, 2}, 0.0},    {{7, -1}, 0.0}, // CPUs neither reading knows
        {{}, 0.0},
    };
    for (const auto& row : rows) {
        EXPECT_DOUBLE_EQ(FreeCpus::busyCpus(*before, *after, row.cpus), row.busy)
            << ::testing::PrintToString(row.cpus);
    }
    // Readings whose clock did not move (the same text twice) tell of no work.
    EXPECT_DOUBLE_EQ(FreeCpus::busyCpus(*after, *after, {0, 1, 2, 3}), 0.0);
    // The live reading of that tree sees no movement either and leaves the budget (within the
    // CPUs this process may use).
    EXPECT_EQ(FreeCpus::threadsFor(1, dir), 1);
    EXPECT_EQ(FreeCpus::threadsFor(0, dir), 1);
    EXPECT_EQ(FreeCpus::threadsFor(4, dir + "/nothing-here"), 4);
}

TEST(FreeCpus, OtherProgramsBusyCpusAreTakenFromTheAllowedOnes) {
    const struct {
        int budget, allowed;
        double othersBusy;
        int threads;
    } rows[] = {
        {8, 8, 0.0, 8},   // idle
        {8, 8, 0.4, 8},   // a compositor's frames
        {8, 8, 0.6, 7},   //
        {8, 8, 7.0, 1},   // all but one busy
        {8, 8, 7.6, 8},   // all busy: each thread's share of its CPU is the same
        {8, 8, 20.0, 8},  // more busy than there are
        {2, 2, 4.0, 2},   // four busy processes on two CPUs
        {1, 2, 4.0, 1},   //
        {8, 8, -1.5, 8},  // this process's own threads were the busy ones
        {4, 15, 7.0, 4},  // a quota of four CPUs and eight free
        {15, 8, 0.0, 8},  // a budget beyond the mask
        {0, 8, 0.0, 1},   //
        {15, 15, 2.0, 13} //
    };
    for (const auto& r : rows) {
        EXPECT_EQ(FreeCpus::threadsFor(r.budget, r.allowed, r.othersBusy), r.threads)
            << r.budget << " " << r.allowed << " " << r.othersBusy;
    }
}

// Live: confined to three CPUs, two of which other processes keep busy, the reading counts them
// (at least: load from elsewhere can only add to it), and a prediction never takes their CPUs
// as free: it gets the one left, or all three when that one is taken too.
TEST(FreeCpus, BusyProcessesOnTheAllowedCpusLowerTheCountLive) {
    const std::vector<int> all = FreeCpus::allowedCpus();
    if (all.size() < 3) {
        GTEST_SKIP() << "needs three CPUs";
    }
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    cpu_set_t three;
    CPU_ZERO(&three);
    for (int i = 0; i < 3; ++i) {
        CPU_SET(all[std::size_t(i)], &three);
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof three, &three), 0);
    EXPECT_EQ(FreeCpus::allowedCpus().size(), 3u);
    std::vector<pid_t> others;
    for (int i = 0; i < 2; ++i) {
        const pid_t pid = fork();
        if (pid == 0) {
            for (;;) {
            }
        }
        others.push_back(pid);
    }
    // The scheduler may take a moment to spread the two over their own CPUs.
    double busy = 0;
    std::vector<int> threads;
    for (int i = 0; i < 3; ++i) {
        const auto before = FreeCpus::read("");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto after = FreeCpus::read("");
        ASSERT_TRUE(before && after);
        busy = std::max(busy, FreeCpus::busyCpus(*before, *after, FreeCpus::allowedCpus()));
        threads.push_back(FreeCpus::threadsFor(3));
    }
    for (const pid_t pid : others) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    sched_setaffinity(0, sizeof original, &original);
    EXPECT_GE(busy, 1.5);
    // After the first reading, by which the two have their CPUs.
    for (std::size_t i = 1; i < threads.size(); ++i) {
        EXPECT_TRUE(threads[i] == 1 || threads[i] == 3) << threads[i];
    }
}

} // namespace
} // namespace quillo
