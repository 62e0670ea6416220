// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quillo::test {

// Reads and writes whole files, and fills a disk through bare POSIX calls, where no buffer hides a
// refused write and errno gives its reason.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool fillDisk(const QString& folder) {
    const QByteArray name = QFile::encodeName(QDir(folder).filePath("filler"));
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // Big pieces first, then single bytes, so that not even a byte is left.
    const QByteArray chunk(64 << 10, 'f');
    // The sizes go 65536, 16384 and so on down to 4 and 1; then 1 / 4 is 0 and the loop ends.
    for (qsizetype piece = chunk.size(); piece >= 1; piece /= 4) {
        while (::write(fd, chunk.constData(), size_t(piece)) == piece) {
        }
    }
    // One more byte must fail with ENOSPC, which tells a full disk from another write error.
    const bool full = ::write(fd, chunk.constData(), 1) < 0 && errno == ENOSPC;
    ::close(fd);
    return full;
}

} // namespace quillo::test
