// SPDX-License-Identifier: GPL-3.0-or-later
#include "engine/CpuBudget.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace quillo {
namespace {

// Fixture trees of /proc/self/cgroup and /sys/fs/cgroup as systemd, Docker and LXC lay them out.
TEST(CpuBudget, ReadsTheTightestQuotaOfTheProcesssCgroups) {
    using Files = std::vector<std::pair<std::string, std::string>>;
    // Each row gives the files of one machine and the CPUs they allow. Quota divided by period is
    // rounded up: 150000 / 100000 is 1.5 and gives 2, 50000 / 100000 gives 1, 250000 / 100000
    // gives 3. Where several levels set a limit the smallest wins, so 4 at the parent and 1.5 at
    // the group give 2.
    const struct {
        const char* name;
        // Path and content. Paths have no leading slash, as they are put below a temporary root.
        // In v1 a limit takes two files, quota and period, while v2 has both numbers in cpu.max.
        Files files;
        // Empty when nothing limits the process: max or -1 at every level, a quota that isn't a
        // number, or no cgroup file at all.
        std::optional<int> cpus;
    } rows[] = {
        {"v2, the limit at the parent",
         {{"proc/self/cgroup", "0::/user.slice/app.scope\n"},
          {"sys/fs/cgroup/user.slice/cpu.max", "200000 100000\n"},
          {"sys/fs/cgroup/user.slice/app.scope/cpu.max", "max 100000\n"}},
         2},
        {"v2, the group tighter than its parent",
         {{"proc/self/cgroup", "0::/a/b\n"},
          {"sys/fs/cgroup/a/cpu.max", "400000 100000\n"},
          {"sys/fs/cgroup/a/b/cpu.max", "150000 100000\n"}},
         2},
        {"v2 in a container's namespace, the limit at its root",
         {{"proc/self/cgroup", "0::/\n"}, {"sys/fs/cgroup/cpu.max", "50000 100000\n"}},
         1},
        {"v2, max at every level",
         {{"proc/self/cgroup", "0::/a/b\n"},
          {"sys/fs/cgroup/cpu.max", "max 100000\n"},
          {"sys/fs/cgroup/a/cpu.max", "max 100000\n"},
          {"sys/fs/cgroup/a/b/cpu.max", "max 100000\n"}},
         std::nullopt},
        {"v1 with cpu,cpuacct",
         {{"proc/self/cgroup", "12:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "150000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
         2},
        {"v1 with a cpu mount of its own, the limit at the parent",
         {{"proc/self/cgroup", "3:cpu:/lxc/box\n"},
          {"sys/fs/cgroup/cpu/lxc/cpu.cfs_quota_us", "300000\n"},
          {"sys/fs/cgroup/cpu/lxc/cpu.cfs_period_us", "100000\n"},
          {"sys/fs/cgroup/cpu/lxc/box/cpu.cfs_quota_us", "-1\n"},
          {"sys/fs/cgroup/cpu/lxc/box/cpu.cfs_period_us", "100000\n"}},
         3},
        {"v1, no quota at any level",
         {{"proc/self/cgroup", "4:cpu,cpuacct:/docker/abc\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
          {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "-1\n"},
          {"sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
         std::nullopt},
        {"hybrid: v2 without the cpu controller, the quota in v1",
         {{"proc/self/cgroup", "0::/user.slice/session.scope\n"
                               "4:cpu,cpuacct:/user.slice\n1:name=systemd:/user.slice\n"},
          {"sys/fs/cgroup/unified/user.slice/session.scope/cgroup.procs", "1\n"},
          {"sys/fs/cgroup/cpu,cpuacct/user.slice/cpu.cfs_quota_us", "250000\n"},
          {"sys/fs/cgroup/cpu,cpuacct/user.slice/cpu.cfs_period_us", "100000\n"}},
         3},
        {"a quota that cannot be read",
         {{"proc/self/cgroup", "0::/a\n"}, {"sys/fs/cgroup/a/cpu.max", "lots\n"}},
         std::nullopt},
        {"no /proc/self/cgroup", {}, std::nullopt},
    };
    for (const auto& row : rows) {
        // A new root for each row, so that no file of an earlier layout can be found by a later
        // one.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        for (const auto& [path, text] : row.files) {
            const std::filesystem::path file = root.path().toStdString() + "/" + path;
            // The cgroup directories exist only through the files in them, so the parents have to
            // be made before the stream opens. A row without files leaves the root empty.
            std::filesystem::create_directories(file.parent_path());
            // The temporary stream closes at the end of this statement, so the text is on disk
            // before it is read below.
            std::ofstream(file) << text;
        }
        // Passing the root keeps the limits of the machine running the test out of the result.
        EXPECT_EQ(CpuBudget::cgroupCpus(root.path().toStdString()), row.cpus) << row.name;
    }
}

} // namespace
} // namespace quillo
