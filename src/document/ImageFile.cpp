#include "document/ImageFile.h"

#include "image/ImageCodec.h"

#include <QFileInfo>
#include <QSaveFile>

namespace quillo {

namespace {
const QString decodeFailed = QStringLiteral("Couldn't decode that image.");

Expected<PixelImage> result(ImageCodec::Decoded decoded, const QString& noSourceMessage) {
    if (decoded.image) {
        return std::move(*decoded.image);
    }
    // Only a format no loader recognises is unreadable; a recognised one that fails to decode
    // (cut short, forged size, damaged) says so.
    return failure(decoded.failure == ImageCodec::Failure::noSource ? noSourceMessage
                                                                    : decodeFailed);
}
} // namespace

QString ImageFile::readFileFailed() {
    return QStringLiteral("Couldn't read that file as an image.");
}

QString ImageFile::readDataFailed() {
    return QStringLiteral("Couldn't read that image.");
}

Expected<PixelImage> ImageFile::read(const QString& path) {
    return result(ImageCodec::decodeFile(path), readFileFailed());
}

Expected<PixelImage> ImageFile::read(const QByteArray& data) {
    return result(ImageCodec::decodeBytes(data), readDataFailed());
}

bool ImageFile::canOpen(const QString& path) {
    // Without opening it: opening a FIFO waits for a writer.
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

Expected<void> ImageFile::writePng(const PixelImage& image, const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return failure(QStringLiteral("Couldn't create the PNG file."));
    }
    const std::optional<QByteArray> png = ImageCodec::encodePng(image);
    if (!png || file.write(*png) != png->size() || !file.commit()) {
        file.cancelWriting();
        return failure(QStringLiteral("Saving failed."));
    }
    return {};
}

} // namespace quillo
