#pragma once

#include <QString>

namespace quillo {

// An advisory lock (flock) on a folder itself, so that it leaves no file behind. Held by an
// installation from the compile to its last rename, and shared by a load while it checks and
// reads the model, so that no one sees a model beside another one's checksum. Blocks until it
// is granted; locks of one process exclude each other too.
class FolderLock {
public:
    enum class Mode { exclusive, shared };
    FolderLock(const QString& folder, Mode mode);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // False when the folder could not be opened (error() holds errno); nothing is then locked.
    bool isLocked() const { return fd_ >= 0; }
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

} // namespace quillo
