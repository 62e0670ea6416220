// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <string>

namespace quillo {

// How many CPUs this process may keep busy: the CPUs of its affinity mask, capped by the CPU
// quota of its control group (cgroup v2 cpu.max, or v1 cfs_quota_us / cfs_period_us), as
// containers and `systemd-run -p CPUQuota=` set it.
class CpuBudget {
public:
    CpuBudget() = delete;

    // At least 1.
    static int usable();

    // The tightest CPU quota from this process's group up to the root of its hierarchy (cgroup
    // v2, else v1's cpu controller, as a hybrid system has it), read under root ("" for the
    // machine's own /proc and /sys); none when no level sets one.
    static std::optional<int> cgroupCpus(const std::string& root);

    // CPUs allowed by one cgroup v2 cpu.max text ("max 100000", "150000 100000"), rounded up;
    // none when it sets no limit or cannot be read.
    static std::optional<int> fromCpuMax(const std::string& text);
    // The same for a v1 quota and period in microseconds (quota -1: no limit).
    static std::optional<int> fromQuota(long long quota, long long period);
};

} // namespace quillo
