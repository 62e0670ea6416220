// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/process/FreeCpus.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <thread>

namespace quillo {

namespace {

double ownCpuSeconds() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) {
        return 0;
    }
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

std::optional<FreeCpus::Stat> FreeCpus::parse(const std::string& text) {
    Stat stat;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // "cpu3 user nice system idle iowait irq softirq steal guest guest_nice"; the first
        // line, "cpu", sums them all. Guest time is already inside user and nice.
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 ||
            !std::isdigit(static_cast<unsigned char>(line[3]))) {
            continue;
        }
        std::istringstream fields(line.substr(3));
        std::size_t cpu = 0;
        long long value[8] = {};
        if (!(fields >> cpu >> value[0] >> value[1] >> value[2] >> value[3]) || cpu > 65535) {
            continue;
        }
        // Older kernels stop after idle, iowait or softirq.
        for (int i = 4; i < 8 && fields >> value[i]; ++i) {
        }
        // Niced work (background jobs that asked to give way) yields the CPU to the engine's
        // threads almost entirely, so it leaves the CPU free.
        const long long free = value[1] + value[3] + value[4];
        const long long busy = value[0] + value[2] + value[5] + value[6] + value[7];
        if (stat.size() <= cpu) {
            stat.resize(cpu + 1);
        }
        stat[cpu] = {busy, busy + free};
    }
    if (stat.empty()) {
        return std::nullopt;
    }
    return stat;
}

std::optional<FreeCpus::Stat> FreeCpus::read(const std::string& root) {
    std::ifstream file(root + "/proc/stat");
    if (!file) {
        return std::nullopt;
    }
    std::stringstream text;
    text << file.rdbuf();
    return parse(text.str());
}

double FreeCpus::busyCpus(const Stat& before, const Stat& after, const std::vector<int>& cpus) {
    double busy = 0;
    for (const int cpu : cpus) {
        if (cpu < 0 || std::size_t(cpu) >= before.size() || std::size_t(cpu) >= after.size()) {
            continue;
        }
        const Times& a = before[std::size_t(cpu)];
        const Times& b = after[std::size_t(cpu)];
        const long long total = b.total - a.total;
        if (a.total == 0 || total <= 0) {
            continue;
        }
        busy += std::clamp(double(b.busy - a.busy) / double(total), 0.0, 1.0);
    }
    return busy;
}

std::vector<int> FreeCpus::allowedCpus() {
    std::vector<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set)) {
                cpus.push_back(cpu);
            }
        }
    }
    return cpus;
}

int FreeCpus::threadsFor(int budget, const std::string& root) {
    budget = std::max(1, budget);
    const std::vector<int> cpus = allowedCpus();
    const auto start = std::chrono::steady_clock::now();
    const double ownStart = ownCpuSeconds();
    const auto before = read(root);
    if (cpus.empty() || !before) {
        return budget;
    }
    // Long enough for the kernel's tick-based accounting (100 ticks a second here) to tell a
    // busy CPU from an idle one; short against a prediction of seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(windowMs));
    const auto after = read(root);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!after || seconds <= 0) {
        return budget;
    }
    // This process's own work (a worker still spinning after the last prediction, the thread
    // that reads the request) is no other program's.
    const double own = (ownCpuSeconds() - ownStart) / seconds;
    return threadsFor(budget, int(cpus.size()), busyCpus(*before, *after, cpus) - own);
}

int FreeCpus::threadsFor(int budget, int allowedCpus, double othersBusy) {
    budget = std::max(1, budget);
    const int busy = int(std::lround(std::max(0.0, othersBusy)));
    const int free = allowedCpus - busy;
    // With every CPU taken, each of the engine's threads gets the same share of its CPU, so none
    // waits at every step for one that shares less: one thread a CPU then takes the engine's
    // fair share, where one thread alone got a fraction of a CPU (2 CPUs with four busy
    // processes on them: 21.5-23.0 s against 29.3-32.3 s a prediction).
    if (free < 1) {
        return std::clamp(allowedCpus, 1, budget);
    }
    return std::clamp(free, 1, budget);
}

} // namespace quillo
