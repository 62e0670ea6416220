// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/DropContent.h"

#include <QBuffer>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace quillo {

namespace {

bool firstIsLocalFile(const QMimeData& data) {
    const QList<QUrl> urls = data.urls();
    return !urls.isEmpty() && urls.first().isLocalFile();
}

// The first format that names an image type, in the order the source offers them.
QString imageFormat(const QMimeData& data) {
    for (const QString& format : data.formats()) {
        if (format.startsWith(QLatin1String("image/"))) {
            return format;
        }
    }
    return {};
}

} // namespace

bool DropContent::acceptable(const QMimeData& data) {
    return firstIsLocalFile(data) || data.hasImage() || !imageFormat(data).isEmpty();
}

DropContent::Item DropContent::of(const QMimeData& data) {
    if (firstIsLocalFile(data)) {
        return data.urls().first().toLocalFile();
    }
    // The source's own encoding keeps what a re-encode would lose (orientation, colour profile).
    const QString format = imageFormat(data);
    if (!format.isEmpty()) {
        const QByteArray bytes = data.data(format);
        if (!bytes.isEmpty()) {
            return bytes;
        }
    }
    if (data.hasImage()) {
        const QImage image = qvariant_cast<QImage>(data.imageData());
        if (image.isNull()) {
            return None{};
        }
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "PNG")) {
            return None{};
        }
        return png;
    }
    return None{};
}

} // namespace quillo
