// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "image/Expected.h"
#include "image/ImageCodec.h"
#include "image/PixelImage.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace quillo {

// Reading photos and writing PNG files with the editor's own messages. The editor and
// quillo-cli both go through here, so a file behaves the same in either.
namespace ImageFile {

// The decoded image, or the message for the user.
// The photo's own metadata goes to *metadata when given (emptied on failure).
Expected<PixelImage> read(const QString& path, ImageCodec::Metadata* metadata = nullptr);
Expected<PixelImage> read(const QByteArray& data, ImageCodec::Metadata* metadata = nullptr);

// The whole decoding (pixels, metadata, the photo's own size) with the same messages; longSide
// and stop as for ImageCodec::decodeFile.
Expected<ImageCodec::Decoded> decode(const QString& path, int longSide = ImageCodec::maxSide,
                                     const std::atomic<bool>* stop = nullptr);
Expected<ImageCodec::Decoded> decode(const QByteArray& data, int longSide = ImageCodec::maxSide,
                                     const std::atomic<bool>* stop = nullptr);

// The messages of a file, and of dropped data, that cannot be read as an image.
QString readFileFailed();
QString readDataFailed();

// The message of a picture whose header claims more pixels than the editor opens.
QString tooLarge(std::int64_t pixels);

// Whether a path is a readable regular file (what a busy editor still reports).
bool canOpen(const QString& path);

// Why nothing may be written over path: it exists and is not a regular file (a device, a
// pipe, a folder), which a rename would replace; empty when it is a file or not there. Links
// are followed.
QString refusedTarget(const QString& path);

// Writes an 8-bit RGB PNG tagged sRGB; fails with the message. The file is written
// beside the target and renamed over it, so a failed save never damages an existing file.
Expected<void> writePng(const PixelImage& image, const QString& path);

// The export format a file name asks for by its extension, if any.
std::optional<ImageCodec::Format> exportFormat(const QString& path);
// Writes the image in the format its name asks for, keeping the photo's metadata; written
// beside the target and renamed over it, like writePng.
Expected<void> writeExport(const PixelImage& image, const ImageCodec::Metadata& metadata,
                           const QString& path);
// The same with the bytes in the format asked for made by encode.
using Encoder = std::function<Expected<QByteArray>(ImageCodec::Format)>;
Expected<void> writeExport(const Encoder& encode, const QString& path);

} // namespace ImageFile

} // namespace quillo
