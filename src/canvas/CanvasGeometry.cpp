// SPDX-License-Identifier: GPL-3.0-or-later
#include "canvas/CanvasGeometry.h"

#include <algorithm>

namespace quillo {

// The tighter of the two axis ratios wins once the margin is taken off both sides: an 840 x 640
// view and a 1600 x 1000 image give min(800/1600, 600/1000) = 0.5. Small images get a fit above 1.
// Both image sides must be non-zero, which compute checks first.
double CanvasGeometry::fitFor(QSizeF viewSize, QSize imageSize) {
    const double fit = std::min((viewSize.width() - 2 * margin) / imageSize.width(),
                                (viewSize.height() - 2 * margin) / imageSize.height());
    return std::max(fit, minimumFit);
}

std::optional<CanvasGeometry> CanvasGeometry::compute(QSizeF viewSize, QSize imageSize, double zoom,
                                                      QPointF pan) {
    if (imageSize.width() <= 0 || imageSize.height() <= 0) {
        return std::nullopt;
    }
    CanvasGeometry g;
    g.viewSize = viewSize;
    g.imageSize = imageSize;
    g.fit = fitFor(viewSize, imageSize);
    g.scale = zoom * g.fit;
    const double w = g.scale * imageSize.width();
    const double h = g.scale * imageSize.height();
    const QPointF mid = g.viewCentre();
    // The pan shifts the image's centre from the view's centre, in view points, so a zero pan
    // centres the photo at any zoom.
    g.rect = QRectF(mid.x() + pan.x() - w * 0.5, mid.y() + pan.y() - h * 0.5, w, h);
    return g;
}

QPointF CanvasGeometry::toImage(QPointF p) const {
    return {(p.x() - rect.left()) / scale, (p.y() - rect.top()) / scale};
}

QPointF CanvasGeometry::toView(QPointF p) const {
    return {rect.left() + p.x() * scale, rect.top() + p.y() * scale};
}

QRectF CanvasGeometry::toImage(const QRectF& r) const {
    return QRectF(toImage(r.topLeft()), toImage(r.bottomRight()));
}

QRectF CanvasGeometry::toView(const QRectF& r) const {
    return QRectF(toView(r.topLeft()), toView(r.bottomRight()));
}

// Solves compute's placement for the pan; fit can be reused because it doesn't depend on zoom.
// Across, with mid 420, image width 1600, image x 1000, view x 520 and s = 1: 100 - 200 = -100.
QPointF CanvasGeometry::panKeeping(QPointF imagePoint, QPointF viewPoint, double zoom) const {
    const double s = zoom * fit;
    const QPointF mid = viewCentre();
    return {(viewPoint.x() - mid.x()) - (imagePoint.x() - imageSize.width() * 0.5) * s,
            (viewPoint.y() - mid.y()) - (imagePoint.y() - imageSize.height() * 0.5) * s};
}

} // namespace quillo
