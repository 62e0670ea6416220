#include "document/ImageFile.h"

#include "image/ImageCodec.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace quillo {

namespace {
QString decodeFailed() {
    return QCoreApplication::translate("ImageFile", "Couldn't decode that image.");
}

Expected<PixelImage> result(ImageCodec::Decoded decoded, const QString& noSourceMessage,
                            ImageCodec::Metadata* metadata) {
    if (metadata) {
        *metadata = std::move(decoded.metadata);
    }
    if (decoded.image) {
        return std::move(*decoded.image);
    }
    // Only a format no loader recognises is unreadable; a recognised one that fails to decode
    // (cut short, forged size, damaged) says so.
    return failure(decoded.failure == ImageCodec::Failure::noSource ? noSourceMessage
                                                                    : decodeFailed());
}
} // namespace

QString ImageFile::readFileFailed() {
    return QCoreApplication::translate("ImageFile", "Couldn't read that file as an image.");
}

QString ImageFile::readDataFailed() {
    return QCoreApplication::translate("ImageFile", "Couldn't read that image.");
}

Expected<PixelImage> ImageFile::read(const QString& path, ImageCodec::Metadata* metadata) {
    return result(ImageCodec::decodeFile(path), readFileFailed(), metadata);
}

Expected<PixelImage> ImageFile::read(const QByteArray& data, ImageCodec::Metadata* metadata) {
    return result(ImageCodec::decodeBytes(data), readDataFailed(), metadata);
}

bool ImageFile::canOpen(const QString& path) {
    // Without opening it: opening a FIFO waits for a writer.
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

Expected<void> ImageFile::writePng(const PixelImage& image, const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return failure(QCoreApplication::translate("ImageFile", "Couldn't create the PNG file."));
    }
    const std::optional<QByteArray> png = ImageCodec::encodePng(image);
    if (!png || file.write(*png) != png->size() || !file.commit()) {
        file.cancelWriting();
        return failure(QCoreApplication::translate("ImageFile", "Saving failed."));
    }
    return {};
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
    const auto format = exportFormat(path);
    if (!format) {
        return failure(
            QCoreApplication::translate("ImageFile", "Export as .jpg, .webp, .png or .tif."));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return failure(QCoreApplication::translate("ImageFile", "Couldn't create the file."));
    }
    const Expected<QByteArray> encoded = ImageCodec::encode(image, *format, metadata);
    if (!encoded) {
        file.cancelWriting();
        return failure(encoded.error());
    }
    if (file.write(*encoded) != encoded->size() || !file.commit()) {
        file.cancelWriting();
        return failure(QCoreApplication::translate("ImageFile", "Exporting failed."));
    }
    return {};
}

} // namespace quillo
