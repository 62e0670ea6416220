// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/SmallDisk.h"

#include <QProcess>

namespace quillo::test {

namespace {
bool run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
} // namespace

SmallDisk::SmallDisk(qint64 bytes) {
    if (!dir_.isValid()) {
        return;
    }
    mounted_ = run("mount", {"-t", "tmpfs", "-o", QString("size=%1,mode=0777").arg(bytes), "tmpfs",
                             dir_.path()});
}

bool SmallDisk::makeReadOnly() {
    return mounted_ && run("mount", {"-o", "remount,ro", dir_.path()});
}

SmallDisk::~SmallDisk() {
    if (mounted_) {
        // Lazy, so that a file still open somewhere doesn't keep the mount.
        run("umount", {"-l", dir_.path()});
    }
}

} // namespace quillo::test
