// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "canvas/CanvasGeometry.h"
#include "canvas/DropShadow.h"
#include "canvas/ScaledImageCache.h"

#include <QPointF>
#include <QRect>

class QImage;
class QPainter;
class QString;

namespace quillo {

class CanvasView;

// Paints the canvas: the background, the photo with its drop shadow, the mask tint, the brush
// outline and, in compare mode, the before/after split with its handle and captions. It keeps
// the shrunk copies of the photos from one paint to the next; everything it shows it reads from
// the view and its editor at each paint.
class CanvasPainter {
public:
    // Grows a repainted box past the edge pixels that smooth sampling and antialiasing touch.
    static constexpr int repaintSlack = 2;

    explicit CanvasPainter(const CanvasView& view) : view_(view) {}

    // Paints the part of the view that needs it.
    void paint(QPainter& painter, const QRect& exposed);

private:
    void paintPhoto(QPainter& painter, const QImage& image, ScaledImageCache& cache,
                    const CanvasGeometry& g, const QRect& exposed);
    void paintVisiblePart(QPainter& painter, const QImage& image, const CanvasGeometry& g,
                          const QRect& exposed, bool smooth);
    void paintCompare(QPainter& painter, const CanvasGeometry& g, const QRect& exposed);
    void paintOutline(QPainter& painter, const CanvasGeometry& g);
    void paintLabel(QPainter& painter, const QString& text, QPointF at, bool left);

    const CanvasView& view_;
    ScaledImageCache currentCache_;
    ScaledImageCache originalCache_;
    DropShadow shadow_;
};

} // namespace quillo
