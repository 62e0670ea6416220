// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/FolderLock.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quillo {

// Opens the folder itself and holds a flock on that descriptor until the destructor closes it,
// retrying whenever a signal interrupts the wait.
FolderLock::FolderLock(const QString& folder, Mode mode, Wait wait) {
    fd_ = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    const int operation =
        (mode == Mode::exclusive ? LOCK_EX : LOCK_SH) | (wait == Wait::no ? LOCK_NB : 0);
    int r = 0;
    while ((r = ::flock(fd_, operation)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        // Saved before close(), which may overwrite errno.
        error_ = errno;
        ::close(fd_);
        fd_ = -1;
    }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

} // namespace quillo
