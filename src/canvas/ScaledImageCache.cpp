// SPDX-License-Identifier: GPL-3.0-or-later
#include "canvas/ScaledImageCache.h"

namespace quillo {

const QImage& ScaledImageCache::scaled(const QImage& source, QSize deviceSize) {
    if (source.isNull() || deviceSize.isEmpty()) {
        clear();
        return image_;
    }
    if (image_.isNull() || key_ != source.cacheKey() || size_ != deviceSize) {
        // The photo is opaque; RGB32 copies straight onto the backing store.
        image_ = source.scaled(deviceSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_RGB32);
        key_ = source.cacheKey();
        size_ = deviceSize;
        ++rebuilds_;
    }
    return image_;
}

void ScaledImageCache::clear() {
    image_ = QImage();
    key_ = 0;
    size_ = QSize();
}

} // namespace quillo
