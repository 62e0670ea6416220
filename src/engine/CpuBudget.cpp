// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/CpuBudget.h"

#include <algorithm>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <thread>

namespace quillo {

namespace {

// None means the file could not be opened. An empty file gives an empty string, which the number
// parsing further on turns into "no limit".
std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts the CPUs in the calling thread's mask. If the mask can't be read, the fallback may report
// 0 for "unknown", so both ways are held to at least 1.
int affinityCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1, int(std::thread::hardware_concurrency()));
}

// None stands for "no limit", so it must never win over a number: the result is none only when
// both are.
std::optional<int> tighter(std::optional<int> a, std::optional<int> b) {
    if (a && b) {
        return std::min(*a, *b);
    }
    return a ? a : b;
}

// The group's path from /proc/self/cgroup: the "0::" line for v2, the line naming the cpu
// controller for v1.
std::optional<std::string> groupPath(const std::string& root, bool v2) {
    const auto text = readText(root + "/proc/self/cgroup");
    if (!text) {
        return std::nullopt;
    }
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) {
            continue;
        }
        // "4:cpu,cpuacct:/a" gives "cpu,cpuacct" here and "/a" as the path; "0::/a" gives an empty
        // list.
        const std::string controllers = line.substr(first + 1, second - first - 1);
        bool match = v2 ? line.compare(0, first, "0") == 0 && controllers.empty() : false;
        if (!v2) {
            std::istringstream names(controllers);
            for (std::string name; std::getline(names, name, ',');) {
                // Whole names are compared, so "cpuset" or "cpuacct" alone doesn't pass for "cpu".
                match = match || name == "cpu";
            }
        }
        if (match) {
            return line.substr(second + 1);
        }
    }
    return std::nullopt;
}

// Every level from the process's own group up to the root may set a limit; the tightest holds.
template <typename ReadLimit>
std::optional<int> walkUp(const std::string& mount, std::string path, ReadLimit readLimit) {
    std::optional<int> limit;
    while (true) {
        // A level whose files are missing counts as one without a limit, so the walk goes on up to
        // the mount itself.
        limit = tighter(limit, readLimit(mount + path));
        if (path.empty() || path == "/") {
            return limit;
        }
        const auto slash = path.find_last_of('/');
        // "/a/b" becomes "/a", then "/", which is read once before the loop ends. A path without a
        // slash also goes to "/", so the loop can't run forever.
        path = slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
    }
}

} // namespace

std::optional<int> CpuBudget::cgroupCpus(const std::string& root) {
    // On a hybrid system the "0::" group lives in /sys/fs/cgroup/unified, without the cpu
    // controller: no cpu.max is found under /sys/fs/cgroup, and the v1 quota holds.
    if (const auto path = groupPath(root, true)) {
        const auto v2 = walkUp(root + "/sys/fs/cgroup", *path, [](const std::string& dir) {
            const auto text = readText(dir + "/cpu.max");
            return text ? CpuBudget::fromCpuMax(*text) : std::nullopt;
        });
        if (v2) {
            return v2;
        }
    }
    if (const auto path = groupPath(root, false)) {
        // The directory is named after the controllers mounted together, in either order. A name
        // that doesn't exist yields none and the next is tried.
        for (const char* mount : {"cpu,cpuacct", "cpuacct,cpu", "cpu"}) {
            const auto v1 =
                walkUp(root + "/sys/fs/cgroup/" + mount, *path,
                       [](const std::string& dir) -> std::optional<int> {
                           const auto quota = readText(dir + "/cpu.cfs_quota_us");
                           const auto period = readText(dir + "/cpu.cfs_period_us");
                           if (!quota || !period) {
                               return std::nullopt;
                           }
                           try {
                               // stoll stops at the trailing newline and accepts "-1", which
                               // fromQuota takes as no limit; text that isn't a number throws and
                               // counts the same.
                               return CpuBudget::fromQuota(std::stoll(*quota), std::stoll(*period));
                           } catch (const std::exception&) {
                               return std::nullopt;
                           }
                       });
            if (v1) {
                return v1;
            }
        }
    }
    return std::nullopt;
}

std::optional<int> CpuBudget::fromQuota(long long quota, long long period) {
    if (quota <= 0 || period <= 0) {
        return std::nullopt;
    }
    // Rounds up: 150000 of 100000 gives 249999 / 100000 = 2, and a quota below one period still
    // gives 1.
    return int(std::max(1LL, (quota + period - 1) / period));
}

std::optional<int> CpuBudget::fromCpuMax(const std::string& text) {
    std::istringstream in(text);
    std::string quota;
    long long period = 0;
    // The quota is read as a word because it may be "max"; a missing period fails the read.
    if (!(in >> quota >> period) || quota == "max") {
        return std::nullopt;
    }
    try {
        return fromQuota(std::stoll(quota), period);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Nothing is cached: with 8 CPUs in the mask and a quota of 2 this gives 2, and a later change of
// either shows in the next call.
int CpuBudget::usable() {
    const int cpus = affinityCpus();
    const auto quota = cgroupCpus("");
    return std::max(1, quota ? std::min(cpus, *quota) : cpus);
}

} // namespace quillo
