// SPDX-License-Identifier: GPL-3.0-or-later
#include "document/PhotoSource.h"

#include "document/ImageFile.h"

#include <QCoreApplication>
#include <QFile>
#include <sys/stat.h>

namespace quillo {

// Remembers where a photo came from, either a path with a stamp of the file or the dropped bytes,
// and reads it again at full size on demand. An empty path is what selects the bytes. For a file,
// decodeFullSize() and writeExport() both compare the stamp before reading and again afterwards,
// so a result read from a file that changed in between is refused.
PhotoSource PhotoSource::file(const QString& path) {
    PhotoSource s;
    s.path_ = path;
    s.stamp_ = stampOf(path);
    return s;
}

PhotoSource PhotoSource::bytes(QByteArray data) {
    PhotoSource s;
    s.data_ = std::move(data);
    return s;
}

PhotoSource::Stamp PhotoSource::stampOf(const QString& path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        // The default stamp has size -1, which unchanged() rejects before comparing. Otherwise a
        // file that was missing when opened and is still missing would match itself.
        return {};
    }
    const auto ns = [](const timespec& t) {
        return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
    };
    // The change time is kept as well because a program can set the modification time back, but
    // doing so updates the change time.
    return {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino), std::int64_t(info.st_size),
            ns(info.st_mtim), ns(info.st_ctim)};
}

bool PhotoSource::unchanged() const {
    return path_.isEmpty() || (stamp_.size >= 0 && stampOf(path_) == stamp_);
}

QString PhotoSource::changedMessage() {
    return QCoreApplication::translate(
        "PhotoSource", "The photo's file changed since it was opened, so it can't be exported "
                       "at full size. Export at the editing size, or open the photo again.");
}

Expected<PixelImage> PhotoSource::decodeFullSize(const FullSizeEdits& edits) const {
    if (!unchanged()) {
        return failure(changedMessage());
    }
    ImageCodec::Decoded decoded = path_.isEmpty()
                                      ? ImageCodec::decodeBytes(data_, ImageCodec::fullSize)
                                      : ImageCodec::decodeFile(path_, ImageCodec::fullSize);
    // The second check catches a file replaced during decoding. A failed decode gives the reading
    // message, even if the file changed too.
    if (!decoded.image || !unchanged()) {
        return failure(decoded.image ? changedMessage()
                                     : QCoreApplication::translate(
                                           "PhotoSource", "Couldn't read the photo again."));
    }
    return edits.applyTo(*decoded.image);
}

Expected<void> PhotoSource::writeExport(const FullSizeEdits& edits,
                                        const ImageCodec::Metadata& metadata,
                                        const QString& path) const {
    if (!unchanged()) {
        return failure(changedMessage());
    }
    const ImageCodec::RowEdit edit = [&edits](std::int64_t left, std::int64_t top,
                                              std::int64_t width, std::int64_t height,
                                              std::uint8_t* pixels, std::size_t stride) {
        edits.apply(left, top, width, height, pixels, stride);
    };
    // The check after encoding sits inside the encoder on purpose: a failure returned from there
    // cancels the save before the rename, so an existing target keeps its content.
    return ImageFile::writeExport(
        [&](ImageCodec::Format format) -> Expected<QByteArray> {
            Expected<QByteArray> encoded =
                path_.isEmpty() ? ImageCodec::encodeEditedBytes(data_, edit, format, metadata)
                                : ImageCodec::encodeEditedFile(path_, edit, format, metadata);
            // Read while it was being written: what was read may be neither version.
            if (encoded && !unchanged()) {
                return failure(changedMessage());
            }
            return encoded;
        },
        path);
}

} // namespace quillo
