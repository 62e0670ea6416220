// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "image/PixelImage.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

namespace quillo::test {

// A deterministic RGB pattern, different in every pixel of a small image.
QImage patternImage(int width, int height);

// The image encoded as PNG by Qt, as image data dropped from another application would come.
QByteArray pngBytes(const QImage& image);

// A PixelImage of the given size whose bytes follow patternImage.
PixelImage patternPixels(int width, int height);

// Writes a JPEG of width x height through libvips, with an EXIF orientation tag when
// orientation is not 0. Returns false on failure.
bool writeJpeg(const QString& path, int width, int height, int orientation = 0);

// Encodes an image through libvips with a format suffix such as ".png", ".gif" or ".tif".
QByteArray encodeWithVips(const QImage& image, const QString& suffix);

// A JPEG in CMYK colour of one flat colour (components 0..255).
QByteArray cmykJpeg(int width, int height, int c, int m, int y, int k);

// Pseudo-random RGB noise: compresses badly, so that every part of a file holds pixels.
QImage noiseImage(int width, int height);

// A valid small PNG whose header is rewritten to claim width x height (its CRC kept valid).
QByteArray pngClaimingSize(quint32 width, quint32 height);

// A JPEG whose frame header is rewritten to claim width x height; empty if it has none.
QByteArray jpegClaimingSize(QByteArray jpeg, quint16 width, quint16 height);

// Where a JPEG's frame header (SOF0 or SOF2) starts, or -1.
qsizetype jpegFrameHeader(const QByteArray& jpeg);

// The image converted to CMYK through the given ICC profile (relative colorimetric) and saved
// as a JPEG that embeds that profile; empty on failure.
QByteArray cmykJpegWithProfile(const QImage& image, const QByteArray& profile);

// 8-bit sRGB of a picture as libvips' own icc_transform gives it (relative colorimetric), from
// its embedded profile or, when embedded is false, ignoring it for libvips' default one.
QImage srgbByIccTransform(const QByteArray& bytes, bool embedded);

// A two-page TIFF: the first page is first, the second page second (both the same size).
QByteArray twoPageTiff(const QImage& first, const QImage& second);

// A camera-like JPEG of the given image: EXIF with a make, a model, a capture date, the given
// orientation and an embedded thumbnail, plus an XMP packet with the same orientation holding
// xmpMarker.
QByteArray cameraJpeg(const QImage& image, int orientation, const QString& xmpMarker);

// What libvips reads from a file: a metadata field as text (empty when absent), and whether
// a field is there at all.
QString metadataField(const QString& path, const char* name);
bool hasMetadataField(const QString& path, const char* name);
// A binary metadata field ("icc-profile-data", "xmp-data", ...), empty when absent.
QByteArray metadataBlob(const QString& path, const char* name);

} // namespace quillo::test
