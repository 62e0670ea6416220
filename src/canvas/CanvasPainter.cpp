// SPDX-License-Identifier: GPL-3.0-or-later
#include "canvas/CanvasPainter.h"

#include "canvas/CanvasView.h"
#include "document/MaskStore.h"
#include "editor/QuilloModel.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace quillo {

namespace {

// The shared geometry of the before/after handle, in points.
constexpr double splitLineWidth = 2;
constexpr double handleRadius = 14;
constexpr double captionInset = 10;
// Points a wheel moves the photo per text line the desktop scrolls; one notch is three lines
// by default, so a notch moves about a finger's width.
constexpr double wheelPointsPerLine = 20;

// Rounds the edges and takes the size from them, so the right and bottom edges land on their own
// nearest device pixels: 10.3 to 20.4 at ratio 1.5 becomes 15 to 31, 16 wide, where rounding the
// width alone gives 15. The minimum of 1 keeps a very thin photo from asking for an empty copy.
QRect deviceRect(const QRectF& rect, double ratio) {
    const QPoint topLeft(int(std::lround(rect.left() * ratio)),
                         int(std::lround(rect.top() * ratio)));
    const QPoint bottomRight(int(std::lround(rect.right() * ratio)),
                             int(std::lround(rect.bottom() * ratio)));
    return QRect(topLeft, QSize(std::max(1, bottomRight.x() - topLeft.x()),
                                std::max(1, bottomRight.y() - topLeft.y())));
}

} // namespace

void CanvasPainter::paint(QPainter& painter, const QRect& exposed) {
    const QuilloModel& model = view_.model();
    // The view declares its paint events opaque, so Qt clears nothing beforehand and this fill
    // must come before any early return.
    painter.fillRect(view_.rect(), view_.palette().color(QPalette::Dark));

    const auto g = view_.geometry();
    if (!g || model.currentImage().isNull()) {
        return;
    }
    shadow_.paint(painter, g->rect, view_.devicePixelRatio());

    // Comparing wins over showing the original, and both fall through to the current photo when
    // there is no original. Their returns also leave out the mask tint and the brush outline.
    if (model.compare() && !model.originalImage().isNull()) {
        paintCompare(painter, *g, exposed);
        return;
    }
    if (view_.showsOriginal() && !model.originalImage().isNull()) {
        paintPhoto(painter, model.originalImage(), originalCache_, *g, exposed);
        return;
    }
    paintPhoto(painter, model.currentImage(), currentCache_, *g, exposed);
    const MaskStore* mask = model.mask();
    if (mask && mask->hasPaint()) {
        // The tint uses the photo's geometry, so its pixels are read as photo pixels. It bypasses
        // the scaled copies and resamples just the exposed part.
        paintVisiblePart(painter, mask->overlayView(), *g, exposed, g->scale < 1);
    }
    paintOutline(painter, *g);
}

void CanvasPainter::paintPhoto(QPainter& painter, const QImage& image, ScaledImageCache& cache,
                               const CanvasGeometry& g, const QRect& exposed) {
    const double ratio = view_.devicePixelRatio();
    // The test is in device pixels, while smoothing is chosen in view points: scale 0.6 at ratio 2
    // is 1.2 device pixels per image pixel, so the photo is sampled directly but smoothly. From
    // scale 1 up, smoothing is off and image pixels keep hard edges.
    if (g.scale * ratio >= 1) {
        // Enlarged on the device: sample the visible part of the photo only.
        paintVisiblePart(painter, image, g, exposed, g.scale < 1);
        return;
    }
    // Shrunk: a smoothly shrunk copy at device pixels, copied as it is.
    const QRect device = deviceRect(g.rect, ratio);
    const QImage& copy = cache.scaled(image, device.size());
    // The copy was requested at the device size and the target is that size divided by the ratio,
    // so pixels map one to one and smoothing could only blur them.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(device.left() / ratio, device.top() / ratio, device.width() / ratio,
                             device.height() / ratio),
                      copy);
}

void CanvasPainter::paintVisiblePart(QPainter& painter, const QImage& image,
                                     const CanvasGeometry& g, const QRect& exposed, bool smooth) {
    const QRectF visible = QRectF(exposed) & g.rect;
    if (visible.isEmpty()) {
        return;
    }
    const QRectF inImage = g.toImage(visible);
    // Smooth sampling reads neighbouring pixels, so a partial repaint needs a border of them to
    // match a full one at its edges.
    const int pad = smooth ? repaintSlack : 0;
    // A QRect built from two points includes its bottom right pixel, hence the - 1: a span from
    // 10.2 to 14.5 becomes pixels 10 to 14, or 8 to 16 with a pad of 2. The intersection drops
    // padding beyond the image.
    const QRect source =
        QRect(QPoint(int(std::floor(inImage.left())) - pad, int(std::floor(inImage.top())) - pad),
              QPoint(int(std::ceil(inImage.right())) - 1 + pad,
                     int(std::ceil(inImage.bottom())) - 1 + pad)) &
        image.rect();
    if (source.isEmpty()) {
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    // The target is mapped back from the whole source pixels, not from the exposed box, so the
    // scale stays exact and a partial repaint lines up with what is already on screen.
    painter.drawImage(g.toView(QRectF(source)), image, QRectF(source));
}

void CanvasPainter::paintCompare(QPainter& painter, const CanvasGeometry& g, const QRect& exposed) {
    const QuilloModel& model = view_.model();
    const QRectF& r = g.rect;
    // The split is a fraction of the photo's width, not the view's: 0.25 of a photo 800 wide
    // starting at x = 100 puts the line at 300.
    const double splitX = r.left() + r.width() * model.compareSplit();
    const QRectF before(r.left(), r.top(), splitX - r.left(), r.height());
    const QRectF after(splitX, r.top(), r.right() - splitX, r.height());
    // Both halves paint the whole photo with the same geometry and differ only in clip, so they
    // stay aligned across the line. Save and restore keep one half's clip from reaching the other;
    // a split at either end skips the empty half.
    if (before.width() > 0) {
        painter.save();
        painter.setClipRect(before);
        paintPhoto(painter, model.originalImage(), originalCache_, g, exposed);
        painter.restore();
    }
    if (after.width() > 0) {
        painter.save();
        painter.setClipRect(after);
        paintPhoto(painter, model.currentImage(), currentCache_, g, exposed);
        painter.restore();
    }

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen line(Qt::white, splitLineWidth);
    // A flat cap ends the line at the photo's edges instead of running past them.
    line.setCapStyle(Qt::FlatCap);
    painter.setPen(line);
    painter.drawLine(QPointF(splitX, r.top()), QPointF(splitX, r.bottom()));

    const double midY = r.center().y();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(splitX, midY), handleRadius, handleRadius);

    QPainterPath chevrons;
    chevrons.moveTo(splitX - 3, midY - 5);
    chevrons.lineTo(splitX - 8, midY);
    chevrons.lineTo(splitX - 3, midY + 5);
    chevrons.moveTo(splitX + 3, midY - 5);
    chevrons.lineTo(splitX + 8, midY);
    chevrons.lineTo(splitX + 3, midY + 5);
    QPen arrows(QColor(85, 85, 85), 2);
    arrows.setCapStyle(Qt::FlatCap);
    arrows.setJoinStyle(Qt::MiterJoin);
    painter.setPen(arrows);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(chevrons);
    painter.restore();

    // Captions stay inside the view when the photo reaches past its top, left or right edge.
    const double captionY = std::max(r.top(), 0.0) + captionInset;
    paintLabel(painter, QCoreApplication::translate("CanvasPainter", "Before"),
               QPointF(std::max(r.left(), 0.0) + captionInset, captionY), true);
    paintLabel(painter, QCoreApplication::translate("CanvasPainter", "After"),
               QPointF(std::min(r.right(), double(view_.width())) - captionInset, captionY), false);
}

// The point is the label's top left corner when left is true, otherwise its top right, so the box
// grows inwards. Padding is 8 points at each side and 3 above and below: a 40-point text ending at
// x = 790 gets a box from 734 to 790.
void CanvasPainter::paintLabel(QPainter& painter, const QString& text, QPointF at, bool left) {
    QFont font = view_.font();
    // Sizes here are in view points, which are Qt's device-independent pixels.
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const double tw = metrics.horizontalAdvance(text);
    const double th = metrics.height();
    const QRectF box(left ? at.x() : at.x() - tw - 16, at.y(), tw + 16, th + 6);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.55f));
    painter.drawRoundedRect(box, 6, 6);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(box.left() + 8, box.top() + 3, tw, th),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    painter.restore();
}

void CanvasPainter::paintOutline(QPainter& painter, const CanvasGeometry& g) {
    const QuilloModel& model = view_.model();
    if (!view_.outlineVisible()) {
        return;
    }
    // A visible outline implies a pointer position, so the dereference must stay behind the check
    // above.
    const QPointF centre = *view_.mousePoint();
    // The brush size is a diameter in image pixels: 40 at scale 0.5 gives a radius of 10 view
    // points.
    const double r = g.scale * model.brushSize() * 0.5;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // The wider dark ring goes down first and shows 0.75 points on both sides of the light one,
    // giving contrast on bright and dark photos. CanvasView::outlineBounds counts on this width of
    // 3; a wider pen needs a larger repaint box there.
    QPen dark(QColor::fromRgbF(0, 0, 0, 0.9f), 3);
    dark.setCapStyle(Qt::FlatCap);
    painter.setPen(dark);
    painter.drawEllipse(centre, r, r);
    QPen light(QColor::fromRgbF(1, 1, 1, 0.9f), 1.5);
    light.setCapStyle(Qt::FlatCap);
    const bool removing = model.removing() || view_.isRemoving();
    if (removing) {
        // Removing paint: the light ring broken into dashes, and a minus sign in the middle.
        light.setDashPattern({3, 2});
    }
    painter.setPen(light);
    painter.drawEllipse(centre, r, r);
    if (removing) {
        // The minus spans half the ring's diameter, up to 12 points: a radius of 8 gives a half
        // length of 4, and from 12 up it stays 6.
        const double half = std::min(r * 0.5, 6.0);
        const QLineF minus(centre.x() - half, centre.y(), centre.x() + half, centre.y());
        painter.setPen(dark);
        painter.drawLine(minus);
        // A fresh pen, because the light one now carries the dash pattern and would break up the
        // bar.
        QPen bar(QColor::fromRgbF(1, 1, 1, 0.9f), 1.5);
        bar.setCapStyle(Qt::FlatCap);
        painter.setPen(bar);
        painter.drawLine(minus);
    }

    // Where the soft edge begins, when it is wide enough to tell apart.
    const double ri = r * (1 - model.feather());
    // With a feather of 0.25, a radius of 20 puts the inner ring at 15 and it is drawn; a radius
    // of 6 leaves a gap of 1.5 and it is skipped.
    if (r - ri > 2) {
        QPen dashed(QColor::fromRgbF(1, 1, 1, 0.6f), 1);
        dashed.setCapStyle(Qt::FlatCap);
        dashed.setDashPattern({3, 3});
        dashed.setDashOffset(0);
        painter.setPen(dashed);
        painter.drawEllipse(centre, ri, ri);
    }
    painter.restore();
}

} // namespace quillo
