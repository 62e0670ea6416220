// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/StorageFile.h"

#include <QFileInfo>
#include <QLocale>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quillo {

namespace {

// The nearest ancestor of path that exists, for messages about a folder that can't be made.
QString existingAncestor(const QString& path) {
    QFileInfo info(path);
    // Climbs one folder at a time and stops at the root, whose parent is itself. With only /a
    // there, /a/b/c gives /a.
    while (!info.exists() && info.absoluteFilePath() != info.absolutePath()) {
        info = QFileInfo(info.absolutePath());
    }
    return info.absoluteFilePath();
}

} // namespace

QString StorageFile::sizeText(qint64 bytes) {
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

StorageFile::StorageFile(QString path, std::optional<qint64> reserve)
    : path_(std::move(path)), reserve_(reserve) {}

StorageFile::~StorageFile() {
    remove();
}

QString StorageFile::folder() const {
    return QFileInfo(path_).absolutePath();
}

Expected<void> StorageFile::create() {
    const QByteArray name = path_.toLocal8Bit();
    // O_EXCL makes this fail when anything already has the name, even a link. 0600 leaves the file
    // to its owner alone.
    fd_ = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        return failure(describe(errno, path_));
    }
    // Set only after a successful open: remove() deletes by path and would otherwise take away a
    // file that was here before.
    created_ = true;
    return {};
}

namespace {

constexpr qint64 largestReserve = qint64(64) << 20;

bool diskOf(const QString& folder, struct statvfs& s) {
    return ::statvfs(folder.toLocal8Bit().constData(), &s) == 0;
}

qint64 reserveOn(const struct statvfs& s) {
    // The twentieth wins below 1280 MiB: a disk of 1,000,000,000 bytes keeps 50,000,000 free. From
    // there on it is 64 MiB.
    return std::min(largestReserve, qint64(s.f_blocks) * qint64(s.f_frsize) / 20);
}

} // namespace

qint64 StorageFile::defaultReserve(const QString& folder) {
    struct statvfs s {};
    return diskOf(folder, s) ? reserveOn(s) : largestReserve;
}

qint64 StorageFile::spareBytes(const QString& folder, std::optional<qint64> reserve) {
    struct statvfs s {};
    if (!diskOf(folder, s)) {
        // Negative only for a disk that could not be asked; a full one gives 0. Callers then skip
        // their check and leave it to the write to fail.
        return -1;
    }
    const qint64 available = qint64(s.f_bavail) * qint64(s.f_frsize);
    return std::max<qint64>(0, available - reserve.value_or(reserveOn(s)));
}

// needed counts the whole file, so the usable figure does too: with 30 MB written and 60 MB spare
// it says 90 MB.
Expected<void> StorageFile::notEnoughSpace(qint64 needed, bool atLeast, qint64 spare) const {
    return failure(
        tr("Not enough disk space in %1: %2%3 are needed, %4 can be used "
           "(%5 are kept free).")
            .arg(folder(), atLeast ? tr("at least ") : QString(), sizeText(needed),
                 sizeText(written_ + spare),
                 sizeText(std::max<qint64>(0, reserve_.value_or(defaultReserve(folder()))))));
}

Expected<void> StorageFile::makeRoomFor(qint64 total) const {
    const qint64 spare = spareBytes(folder(), reserve_);
    // What is already written needs no more room: a total of 100 MB with 30 MB written asks for 70
    // MB.
    if (spare >= 0 && total - written_ > spare) {
        return notEnoughSpace(total, false, spare);
    }
    return {};
}

Expected<void> StorageFile::append(const char* data, qint64 size) {
    if (size <= 0) {
        return {};
    }
    // Asked anew for each piece, since other programs can fill the same disk meanwhile.
    const qint64 spare = spareBytes(folder(), reserve_);
    if (spare >= 0 && size > spare) {
        return notEnoughSpace(written_ + size, true, spare);
    }
    // A full disk first shows as a short write; only the next attempt gives the reason.
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failure(describe(errno, path_));
        }
        data += n;
        size -= n;
        written_ += n;
    }
    return {};
}

Expected<void> StorageFile::close() {
    if (fd_ < 0) {
        return {};
    }
    const int r = ::close(fd_);
    // Cleared whatever the result: the number may soon belong to another file, and a second close
    // would hit that one.
    fd_ = -1;
    // An interrupted close counts as done, since Linux has let go of the descriptor by then.
    if (r != 0 && errno != EINTR) {
        return failure(describe(errno, path_));
    }
    return {};
}

Expected<void> StorageFile::closeDurably() {
    if (fd_ >= 0 && ::fsync(fd_) != 0) {
        // close() may overwrite errno, and the reason to report is fsync's.
        const int error = errno;
        (void)close();
        return failure(describe(error, path_));
    }
    return close();
}

QString StorageFile::release() {
    (void)close();
    // With this off, neither remove() nor the destructor deletes the file. An error from the close
    // above is dropped, so a caller who must know of it closes first.
    created_ = false;
    return path_;
}

void StorageFile::remove() {
    (void)close();
    if (created_) {
        ::unlink(path_.toLocal8Bit().constData());
        created_ = false;
    }
}

QString StorageFile::describe(int error, const QString& path, Target target) {
    const QString folder = target == Target::folder ? path : QFileInfo(path).absolutePath();
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return tr("No space left on the disk that holds %1.").arg(folder);
    case EACCES:
    case EPERM:
        // A folder still to be made has no permissions of its own; the nearest existing ancestor
        // is the one to name.
        return tr("No permission to write in %1.")
            .arg(target == Target::folder ? existingAncestor(folder) : folder);
    case EROFS:
        return tr("%1 is on a read-only disk.").arg(folder);
    case ENOTDIR:
    case EEXIST: {
        // Something in the way is a file where a folder belongs.
        const QString blocking =
            existingAncestor(target == Target::folder ? path : QFileInfo(path).absolutePath());
        // With /a/b a file, writing /a/b/c/d climbs from /a/b/c to /a/b and names that.
        if (QFileInfo(blocking).isFile()) {
            return tr("%1 is a file, not a folder.").arg(blocking);
        }
        if (error == EEXIST) {
            return tr("%1 already exists.").arg(path);
        }
        break;
    }
    case ENOENT:
        return tr("The folder %1 doesn't exist.").arg(folder);
    default:
        break;
    }
    return QStringLiteral("%1 (%2).").arg(QString::fromLocal8Bit(std::strerror(error)), path);
}

} // namespace quillo
