// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/DropHighlight.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace quillo {

namespace {
constexpr qreal inset = 10;
constexpr qreal radius = 10;
constexpr qreal lineWidth = 3;
constexpr qreal dash = 8;
} // namespace

DropHighlight::DropHighlight(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void DropHighlight::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The stroke lies inside the rounded rectangle: move its centre line in by half the width.
    const qreal half = lineWidth / 2;
    const QRectF box =
        QRectF(rect()).adjusted(inset + half, inset + half, -inset - half, -inset - half);
    const qreal r = std::min({radius - half, box.width() / 2, box.height() / 2});
    if (box.width() <= 0 || box.height() <= 0 || r <= 0) {
        return;
    }
    QPen pen(palette().color(QPalette::Highlight), lineWidth);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setBrush(Qt::NoBrush);

    // The corners are drawn whole, so that the outline always reads as rounded; each straight
    // side holds a whole number of dash periods of about 8 + 8 points, starting and ending in
    // half a dash that joins the corner's arc.
    p.setPen(pen);
    const qreal d = 2 * r;
    p.drawArc(QRectF(box.left(), box.top(), d, d), 90 * 16, 90 * 16);
    p.drawArc(QRectF(box.right() - d, box.top(), d, d), 0, 90 * 16);
    p.drawArc(QRectF(box.right() - d, box.bottom() - d, d, d), 270 * 16, 90 * 16);
    p.drawArc(QRectF(box.left(), box.bottom() - d, d, d), 180 * 16, 90 * 16);

    const QLineF sides[] = {
        {box.left() + r, box.top(), box.right() - r, box.top()},
        {box.right(), box.top() + r, box.right(), box.bottom() - r},
        {box.right() - r, box.bottom(), box.left() + r, box.bottom()},
        {box.left(), box.bottom() - r, box.left(), box.top() + r},
    };
    for (const QLineF& side : sides) {
        const qreal length = side.length();
        if (length <= 0) {
            continue;
        }
        const qreal periods = std::max(1.0, std::round(length / (2 * dash)));
        const qreal period = length / periods;
        QPen dashed = pen;
        // Qt measures dashes in line widths.
        dashed.setDashPattern({period / 2 / lineWidth, period / 2 / lineWidth});
        dashed.setDashOffset(period / 4 / lineWidth);
        p.setPen(dashed);
        p.drawLine(side);
    }
}

} // namespace quillo
