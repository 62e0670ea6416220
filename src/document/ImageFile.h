#pragma once

#include "image/Expected.h"
#include "image/PixelImage.h"

#include <QByteArray>
#include <QString>

namespace quillo {

// Reading photos and writing PNG files with the editor's own messages. The editor and
// quillo-cli both go through here, so a file behaves the same in either.
namespace ImageFile {

// The decoded image, or the message for the user.
Expected<PixelImage> read(const QString& path);
Expected<PixelImage> read(const QByteArray& data);

// The messages of a file, and of dropped data, that cannot be read as an image.
QString readFileFailed();
QString readDataFailed();

// Whether a path is a readable regular file (what a busy editor still reports).
bool canOpen(const QString& path);

// Writes an 8-bit RGB PNG tagged sRGB; fails with the message. The file is written
// beside the target and renamed over it, so a failed save never damages an existing file.
Expected<void> writePng(const PixelImage& image, const QString& path);

} // namespace ImageFile

} // namespace quillo
