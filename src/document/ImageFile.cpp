#include "document/ImageFile.h"

#include "image/ImageCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace quillo {

namespace {
const QString decodeFailed = QStringLiteral("Couldn't decode that image.");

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
                                                                    : decodeFailed);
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
} // namespace

QString ImageFile::readFileFailed() {
    return QStringLiteral("Couldn't read that file as an image.");
}

QString ImageFile::readDataFailed() {
    return QStringLiteral("Couldn't read that image.");
}

Expected<PixelImage> ImageFile::read(const QString& path, ImageCodec::Metadata* metadata) {
    return result(ImageCodec::decodeFile(path), readFileFailed(), metadata);
}

Expected<PixelImage> ImageFile::read(const QByteArray& data, ImageCodec::Metadata* metadata) {
    return result(ImageCodec::decodeBytes(data), readDataFailed(), metadata);
}

QString ImageFile::tooLarge(std::int64_t pixels) {
    // Rounded up, so that a photo just over the limit is not said to be at it.
    const auto mega = [](std::int64_t n) { return QString::number((n + 999'999) / 1'000'000); };
    return QStringLiteral("This photo is too large to open (%1 megapixels; Quillo opens up to %2).")
        .arg(mega(pixels), mega(ImageCodec::maxPixels));
}

Expected<ImageCodec::Decoded> ImageFile::decode(const QString& path, int longSide,
                                                const std::atomic<bool>* stop) {
    return checked(ImageCodec::decodeFile(path, longSide, stop), readFileFailed());
}

Expected<ImageCodec::Decoded> ImageFile::decode(const QByteArray& data, int longSide,
                                                const std::atomic<bool>* stop) {
    return checked(ImageCodec::decodeBytes(data, longSide, stop), readDataFailed());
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
        return failure(QStringLiteral("Export as .jpg, .webp, .png or .tif."));
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return failure(QStringLiteral("Couldn't create the file."));
    }
    const Expected<QByteArray> encoded = encode(*format);
    if (!encoded) {
        file.cancelWriting();
        return failure(encoded.error());
    }
    if (file.write(*encoded) != encoded->size() || !file.commit()) {
        file.cancelWriting();
        return failure(QStringLiteral("Exporting failed."));
    }
    return {};
}

} // namespace quillo
