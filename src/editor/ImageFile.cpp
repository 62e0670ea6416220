/*
 * Turns image files and raw bytes into pixels through ImageCodec, and pixels into PNG files, with
 * read and write failures given as sentences for the user. Both read() overloads pass the codec's
 * outcome through one helper, which hands on the pixels or picks the message. writePng() returns
 * nothing on success and the message otherwise.
 */
#include "editor/ImageFile.h"

#include "image/ImageCodec.h"

#include <QFile>
#include <QSaveFile>

namespace quillo {

namespace {
const QString decodeFailed = QStringLiteral("Couldn't decode that image.");

ImageFile::ReadResult result(ImageCodec::Decoded decoded, const QString& noSourceMessage) {
    if (decoded.image) {
        return std::move(*decoded.image);
    }
    switch (decoded.failure) {
    case ImageCodec::Failure::noSource:
        return noSourceMessage;
    case ImageCodec::Failure::noProperties:
        return ImageFile::readFileFailed();
    default:
        return decodeFailed;
    }
}
} // namespace

QString ImageFile::readFileFailed() {
    return QStringLiteral("Couldn't read that file as an image.");
}

QString ImageFile::readDataFailed() {
    return QStringLiteral("Couldn't read that image.");
}

ImageFile::ReadResult ImageFile::read(const QString& path) {
    return result(ImageCodec::decodeFile(path), readFileFailed());
}

ImageFile::ReadResult ImageFile::read(const QByteArray& data) {
    return result(ImageCodec::decodeBytes(data), readDataFailed());
}

bool ImageFile::canOpen(const QString& path) {
    QFile probe(path);
    return probe.open(QIODevice::ReadOnly);
}

std::optional<QString> ImageFile::writePng(const PixelImage& image, const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return QStringLiteral("Couldn't create the PNG file.");
    }
    const std::optional<QByteArray> png = ImageCodec::encodePng(image);
    // A short write counts as a failure too. QSaveFile fills a temporary file that commit()
    // renames into place, so until then a file already at path keeps its contents.
    if (!png || file.write(*png) != png->size() || !file.commit()) {
        file.cancelWriting();
        return QStringLiteral("Saving failed.");
    }
    return std::nullopt;
}

} // namespace quillo
