// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace quillo::test {

// A tmpfs of a few megabytes, for what happens when a disk fills. Mounting needs root (or
// CAP_SYS_ADMIN); where that is refused, isMounted() is false and the test skips.
class SmallDisk {
public:
    explicit SmallDisk(qint64 bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool isMounted() const { return mounted_; }
    // Mounts it again read-only, with what it holds; false when that was refused.
    bool makeReadOnly();
    QString path() const { return dir_.path(); }

    static constexpr const char* skipNote =
        "needs a small tmpfs, and mounting one was refused (run as root to cover this)";

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

} // namespace quillo::test
