// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/ModelChecksum.h"

#include "provisioning/ModelText.h"
#include "provisioning/StorageFile.h"

#include <QCoreApplication>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillo {

QString ModelChecksum::pathFor(const QString& model) {
    return model + QStringLiteral(".sha256");
}

namespace {

// A file that is open for reading, whatever it turned out to be.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Opens file for reading only if it is a regular file of at most maxBytes: a named pipe, a
// device or a huge sparse file would keep the reader waiting or busy for ever. Without
// O_NONBLOCK opening a pipe alone would wait for a writer.
Expected<qint64> openRegular(const QString& file, qint64 maxBytes, Descriptor& d) {
    d.fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st {};
    if (d.fd < 0 || ::fstat(d.fd, &st) != 0) {
        return failure(QCoreApplication::translate("ModelChecksum", "Couldn't read the model: %1")
                           .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    if (!S_ISREG(st.st_mode)) {
        return failure(ModelText::installedNotAFile());
    }
    if (st.st_size > maxBytes) {
        return failure(ModelText::installedTooLarge(maxBytes));
    }
    return qint64(st.st_size);
}

constexpr qint64 largestChecksumFile = 256;

} // namespace

// OpenSSL's SHA-256 uses the CPU's SHA instructions where it has them: ten times the speed of
// Qt's, and the check runs before every load of a model of some 200 MB.
Expected<QByteArray> ModelChecksum::of(const QString& file) {
    Descriptor d;
    const Expected<qint64> size = openRegular(file, largestModel, d);
    if (!size) {
        return failure(size.error());
    }
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return failure(
            QCoreApplication::translate("ModelChecksum", "Couldn't compute the model's checksum."));
    }
    std::vector<char> buffer(std::size_t(1) << 20);
    // Never past the size it had when opened: a file that grows meanwhile is not read for ever.
    for (qint64 left = *size; left > 0;) {
        const ssize_t n =
            ::read(d.fd, buffer.data(), std::size_t(std::min<qint64>(left, qint64(buffer.size()))));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return failure(
                QCoreApplication::translate("ModelChecksum", "Couldn't read the model: %1")
                    .arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (n == 0) {
            break;
        }
        EVP_DigestUpdate(ctx.get(), buffer.data(), std::size_t(n));
        left -= n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        return failure(
            QCoreApplication::translate("ModelChecksum", "Couldn't compute the model's checksum."));
    }
    return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
}

Expected<void> ModelChecksum::write(const QString& model, const QString& checksumFile) {
    const Expected<QByteArray> sum = of(model);
    if (!sum) {
        return failure(sum.error());
    }
    // Flushed to the disk and checked before the file is renamed over the old checksum.
    StorageFile out(checksumFile, 0);
    const QByteArray line = sum.value() + '\n';
    Expected<void> written = out.create();
    if (written) {
        written = out.append(line.constData(), line.size());
    }
    if (written) {
        written = out.closeDurably();
    }
    if (!written) {
        return failure(
            QCoreApplication::translate("ModelChecksum", "Couldn't write the model's checksum: %1")
                .arg(written.error()));
    }
    out.release();
    return {};
}

Expected<void> ModelChecksum::verify(const QString& model) {
    // Checked with or without a checksum: the engine would wait on a pipe as well.
    {
        Descriptor d;
        if (const Expected<qint64> size = openRegular(model, largestModel, d); !size) {
            return failure(size.error());
        }
    }
    const QString sumFile = pathFor(model);
    struct stat st {};
    if (::stat(QFile::encodeName(sumFile).constData(), &st) != 0 && errno == ENOENT) {
        return {};
    }
    Descriptor d;
    const Expected<qint64> size = openRegular(sumFile, largestChecksumFile, d);
    if (!size) {
        return failure(ModelText::installedDamaged());
    }
    QByteArray expected(int(*size), '\0');
    const ssize_t n = ::read(d.fd, expected.data(), std::size_t(expected.size()));
    expected.truncate(n < 0 ? 0 : int(n));
    const Expected<QByteArray> actual = of(model);
    if (!actual || actual.value() != expected.trimmed()) {
        return failure(ModelText::installedDamaged());
    }
    return {};
}

} // namespace quillo
