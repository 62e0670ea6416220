// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "document/FullSizeEdits.h"
#include "image/Expected.h"
#include "image/ImageCodec.h"
#include "image/PixelImage.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace quillo {

// Where the open photo came from, kept to decode it again at its own size: the file, with what
// it looked like when opened so that a change on disk is noticed, or the dropped bytes. Holds
// no pixels: a 100-megapixel photo costs nothing until it is exported.
class PhotoSource {
public:
    PhotoSource() = default;
    // Takes the file's stamp now: call before decoding it.
    static PhotoSource file(const QString& path);
    static PhotoSource bytes(QByteArray data);

    bool isEmpty() const { return path_.isEmpty() && data_.isEmpty(); }

    // The file is still the one that was opened (same file, size and times); always true for
    // dropped bytes.
    bool unchanged() const;

    // The photo decoded again at its own size, upright in sRGB, with the erases applied.
    Expected<PixelImage> decodeFullSize(const FullSizeEdits& edits) const;

    // Writes the photo at its own size with the erases applied, as ImageFile::writeExport does.
    Expected<void> writeExport(const FullSizeEdits& edits, const ImageCodec::Metadata& metadata,
                               const QString& path) const;

    // The message of a photo that changed on disk since it was opened.
    static QString changedMessage();

private:
    struct Stamp {
        std::uint64_t device = 0, inode = 0;
        std::int64_t size = -1;
        std::int64_t modified = 0, changed = 0; // nanoseconds
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stampOf(const QString& path);

    QString path_;
    Stamp stamp_;
    QByteArray data_;
};

} // namespace quillo
