// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <optional>

namespace quillo {

// Where the photo sits in the canvas: the image rectangle in view points and the scale in view
// points per image pixel. Every handler and the painting map through this one value so that a
// stroke lands exactly where the photo is drawn.
struct CanvasGeometry {
    // Room kept free around the fitted photo on every side, in points.
    static constexpr double margin = 20;
    // Keeps the fit positive when the view is smaller than its margins.
    static constexpr double minimumFit = 0.01;

    QSizeF viewSize;
    QSize imageSize;
    double fit = 1;   // scale at which the whole photo fits (zoom 1)
    double scale = 1; // zoom * fit
    QRectF rect;      // the image rectangle in view coordinates

    // Nothing when there is no image (an empty image size).
    static std::optional<CanvasGeometry> compute(QSizeF viewSize, QSize imageSize, double zoom,
                                                 QPointF pan);
    static double fitFor(QSizeF viewSize, QSize imageSize);

    QPointF viewCentre() const { return {viewSize.width() * 0.5, viewSize.height() * 0.5}; }

    QPointF toImage(QPointF viewPoint) const;
    QPointF toView(QPointF imagePoint) const;
    QRectF toImage(const QRectF& viewRect) const;
    QRectF toView(const QRectF& imageRect) const;

    // The pan that keeps imagePoint under viewPoint at the given zoom.
    QPointF panKeeping(QPointF imagePoint, QPointF viewPoint, double zoom) const;
};

} // namespace quillo
