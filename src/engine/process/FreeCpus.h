// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quillo {

// How many of the engine's CPUs other programs leave free at the moment a prediction starts.
// Its threads spin a little while they wait for each other, which is what makes them fast; a
// thread that shares its CPU with another program stalls the rest at every step instead. So a
// prediction runs on the CPUs that are free, all of them on an idle machine; when other programs
// keep every one of them busy, on all of them again, as no thread then has more of its CPU than
// the others.
//
// Only the CPUs the engine may run on count: a container, a cgroup cpuset or taskset confines
// it to some of the machine's CPUs, and work on the others takes nothing from it. Their busy
// time over a short window (/proc/stat, each CPU's own line) tells; the machine-wide run queue
// (/proc/loadavg) does not, as it counts every CPU's tasks, the host's too in most containers.
class FreeCpus {
public:
    FreeCpus() = delete;

    // The busy and total time of one CPU since boot, in clock ticks.
    struct Times {
        long long busy = 0;
        long long total = 0;
    };
    // Indexed by CPU number; CPUs the text does not list have total 0.
    using Stat = std::vector<Times>;

    // How long the live reading watches the CPUs.
    static constexpr int windowMs = 30;

    // Threads for a prediction within budget on this process's CPUs (sched_getaffinity), from
    // root + "/proc/stat" read twice windowMs apart: at least 1, the budget when /proc says
    // nothing.
    static int threadsFor(int budget, const std::string& root = "");

    // The same from the counts: of the allowed CPUs, how many are busy with other programs'
    // work (the busy CPUs less this process's own CPU time over the window). The free ones, or
    // all when none is free.
    static int threadsFor(int budget, int allowedCpus, double othersBusy);

    // The per-CPU lines ("cpu3 ...") of one /proc/stat text; none when it holds no such line.
    static std::optional<Stat> parse(const std::string& text);
    // root + "/proc/stat"; none when it cannot be read.
    static std::optional<Stat> read(const std::string& root);

    // How many of those CPUs were busy between the two readings, as a sum of each CPU's share
    // of busy time (steal counts: a CPU the hypervisor gives to another machine is not free;
    // niced work does not, as it gives way to the engine).
    // CPUs missing from either reading, or whose clock did not move, count as free.
    static double busyCpus(const Stat& before, const Stat& after, const std::vector<int>& cpus);

    // The CPUs this process may run on.
    static std::vector<int> allowedCpus();
};

} // namespace quillo
