// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QSize>

namespace quillo {

// A display copy of a photo, smoothly shrunk to the device pixels it covers on screen, so that a
// repaint is a plain copy instead of resampling the full photo. Rebuilt only when the photo or the
// size changes; panning reuses it.
class ScaledImageCache {
public:
    // The source scaled to deviceSize (an empty image for a null source or size).
    const QImage& scaled(const QImage& source, QSize deviceSize);
    void clear();

    // How often the copy was rebuilt; lets tests see that panning does not rebuild it.
    int rebuilds() const { return rebuilds_; }

private:
    qint64 key_ = 0;
    QSize size_;
    QImage image_;
    int rebuilds_ = 0;
};

} // namespace quillo
