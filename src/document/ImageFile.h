#pragma once

#include "image/PixelImage.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <variant>

namespace quillo {

// Reading photos and writing PNG files with the editor's own messages. The editor and
// quillo-cli both go through here, so a file behaves the same in either.
namespace ImageFile {

// The decoded image, or the message for the user.
using ReadResult = std::variant<PixelImage, QString>;

ReadResult read(const QString& path);
ReadResult read(const QByteArray& data);

// The messages of a file, and of dropped data, that cannot be read as an image.
QString readFileFailed();
QString readDataFailed();

// Whether a path is a readable regular file (what a busy editor still reports).
bool canOpen(const QString& path);

// Writes an 8-bit RGB PNG tagged sRGB; returns the message on failure. The file is written
// beside the target and renamed over it, so a failed save never damages an existing file.
std::optional<QString> writePng(const PixelImage& image, const QString& path);

} // namespace ImageFile

} // namespace quillo
