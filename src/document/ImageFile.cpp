// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/ImageFile.h"

#include "image/ImageCodec.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace quillo {

namespace {
QString decodeFailed() {
    return QCoreApplication::translate("ImageFile", "Couldn't decode that image.");
}

Expected<ImageCodec::Decoded> checked(ImageCodec::Decoded decoded, const QString& noSourceMessage) {
    if (decoded.image) {
        return decoded;
    }
    if (decoded.failure == ImageCodec::Failure::tooLarge) {
        return failure(ImageFile::tooLarge(decoded.claimedPixels));
    }
    // Only a format no loader recognises is unreadable; a recognised one that fails to decode
    // (cut short, forged size, damaged) says so.
    return failure(decoded.failure == ImageCodec::Failure::noSource ? noSourceMessage
                                                                    : decodeFailed());
}

Expected<PixelImage> result(ImageCodec::Decoded decoded, const QString& noSourceMessage,
                            ImageCodec::Metadata* metadata) {
    if (metadata) {
        *metadata = decoded.image ? decoded.metadata : ImageCodec::Metadata{};
    }
    Expected<ImageCodec::Decoded> d = checked(std::move(decoded), noSourceMessage);
    if (!d) {
        return failure(d.error());
    }
    return std::move(*std::move(d).value().image);
}

// What encode() gives, written beside path and renamed over it once it is all on the disk: a
// failure anywhere leaves an existing file as it was. Qt's write buffer takes a small file
// whole and the flush inside commit() does not stop the rename when it fails (a full disk left
// an empty file), so the flush and the sync are checked here first.
template <typename Encode>
Expected<void> replaceWith(const QString& path, Encode encode, const QString& createFailed,
                           const QString& writeFailed) {
    if (const QString refused = ImageFile::refusedTarget(path); !refused.isEmpty()) {
        return failure(createFailed, refused);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return failure(createFailed, path + QStringLiteral(": ") + file.errorString());
    }
    const Expected<QByteArray> bytes = encode();
    if (!bytes) {
        file.cancelWriting();
        return failure(bytes.error(), bytes.detail());
    }
    const auto failed = [&](const QString& reason) {
        file.cancelWriting();
        return failure(writeFailed, path + QStringLiteral(": ") + reason);
    };
    if (file.write(*bytes) != bytes->size() || !file.flush()) {
        return failed(file.errorString());
    }
    if (::fsync(file.handle()) != 0) {
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    }
    // Something else may have taken the target's name while the image was encoded.
    if (const QString refused = ImageFile::refusedTarget(path); !refused.isEmpty()) {
        file.cancelWriting();
        return failure(createFailed, refused);
    }
    if (!file.commit()) {
        return failed(file.errorString());
    }
    return {};
}
} // namespace

QString ImageFile::readFileFailed() {
    return QCoreApplication::translate("ImageFile", "Couldn't read that file as an image.");
}

QString ImageFile::readDataFailed() {
    return QCoreApplication::translate("ImageFile", "Couldn't read that image.");
}

namespace {
// Bytes that make no source (none, or more than any photo) differ from bytes that do but that no
// loader takes for an image: those are worded like a file that is no image.
QString unreadableBytes(const QByteArray& data) {
    const bool noSource = data.isEmpty() || data.size() > ImageCodec::maxBytes;
    return noSource ? ImageFile::readDataFailed() : ImageFile::readFileFailed();
}
} // namespace

Expected<PixelImage> ImageFile::read(const QString& path, ImageCodec::Metadata* metadata) {
    return result(ImageCodec::decodeFile(path), readFileFailed(), metadata);
}

Expected<PixelImage> ImageFile::read(const QByteArray& data, ImageCodec::Metadata* metadata) {
    return result(ImageCodec::decodeBytes(data), unreadableBytes(data), metadata);
}

QString ImageFile::tooLarge(std::int64_t pixels) {
    // Rounded up, so that a photo just over the limit is not said to be at it.
    const auto mega = [](std::int64_t n) { return QString::number((n + 999'999) / 1'000'000); };
    return QCoreApplication::translate(
               "ImageFile",
               "This photo is too large to open (%1 megapixels; Quillo opens up to %2).")
        .arg(mega(pixels), mega(ImageCodec::maxPixels));
}

Expected<ImageCodec::Decoded> ImageFile::decode(const QString& path, int longSide,
                                                const std::atomic<bool>* stop) {
    return checked(ImageCodec::decodeFile(path, longSide, stop), readFileFailed());
}

Expected<ImageCodec::Decoded> ImageFile::decode(const QByteArray& data, int longSide,
                                                const std::atomic<bool>* stop) {
    return checked(ImageCodec::decodeBytes(data, longSide, stop), unreadableBytes(data));
}

bool ImageFile::canOpen(const QString& path) {
    // Without opening it: opening a FIFO waits for a writer.
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

// A rename over a device, a pipe or a socket replaces the node itself (/dev/full became a
// PNG). Links are followed, as the save writes through them.
QString ImageFile::refusedTarget(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || S_ISREG(info.st_mode)) {
        return {};
    }
    const char* sentence =
        S_ISDIR(info.st_mode)
            ? QT_TRANSLATE_NOOP("ImageFile",
                                "%1 is a folder, not a regular file; it is left as it is.")
        : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)
            ? QT_TRANSLATE_NOOP("ImageFile",
                                "%1 is a device, not a regular file; it is left as it is.")
        : S_ISFIFO(info.st_mode)
            ? QT_TRANSLATE_NOOP("ImageFile",
                                "%1 is a named pipe, not a regular file; it is left as it is.")
        : S_ISSOCK(info.st_mode)
            ? QT_TRANSLATE_NOOP("ImageFile",
                                "%1 is a socket, not a regular file; it is left as it is.")
            : QT_TRANSLATE_NOOP("ImageFile",
                                "%1 is something else, not a regular file; it is left as it is.");
    return QCoreApplication::translate("ImageFile", sentence).arg(path);
}

Expected<void> ImageFile::writePng(const PixelImage& image, const QString& path) {
    const QString writeFailed = QCoreApplication::translate("ImageFile", "Saving failed.");
    return replaceWith(
        path,
        [&]() -> Expected<QByteArray> {
            std::optional<QByteArray> png = ImageCodec::encodePng(image);
            if (!png) {
                return failure(writeFailed);
            }
            return std::move(*png);
        },
        QCoreApplication::translate("ImageFile", "Couldn't create the PNG file."), writeFailed);
}

std::optional<ImageCodec::Format> ImageFile::exportFormat(const QString& path) {
    using Format = ImageCodec::Format;
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == "jpg" || suffix == "jpeg" || suffix == "jpe") {
        return Format::jpeg;
    }
    if (suffix == "webp") {
        return Format::webp;
    }
    if (suffix == "png") {
        return Format::png;
    }
    if (suffix == "tif" || suffix == "tiff") {
        return Format::tiff;
    }
    return std::nullopt;
}

Expected<void> ImageFile::writeExport(const PixelImage& image, const ImageCodec::Metadata& metadata,
                                      const QString& path) {
    return writeExport(
        [&](ImageCodec::Format format) { return ImageCodec::encode(image, format, metadata); },
        path);
}

Expected<void> ImageFile::writeExport(const Encoder& encode, const QString& path) {
    const auto format = exportFormat(path);
    if (!format) {
        return failure(
            QCoreApplication::translate("ImageFile", "Export as .jpg, .webp, .png or .tif."));
    }
    return replaceWith(
        path, [&] { return encode(*format); },
        QCoreApplication::translate("ImageFile", "Couldn't create the file."),
        QCoreApplication::translate("ImageFile", "Exporting failed."));
}

} // namespace quillo
