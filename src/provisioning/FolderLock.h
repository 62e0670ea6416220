// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace quillo {

// An advisory lock (flock) on a folder itself, so that it leaves no file behind. Held by an
// installation from the compile to its last rename, and shared by a load while it checks and
// reads the model, so that no one sees a model beside another one's checksum. Locks of one
// process exclude each other too.
class FolderLock {
public:
    enum class Mode { exclusive, shared };
    enum class Wait { untilGranted, no };
    // With Wait::no a lock held elsewhere is not waited for: isLocked() is false and error()
    // EWOULDBLOCK.
    FolderLock(const QString& folder, Mode mode, Wait wait = Wait::untilGranted);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // False when the folder could not be opened or locked (error() holds errno).
    bool isLocked() const { return fd_ >= 0; }
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

} // namespace quillo
