#include "shell/DropHighlight.h"

#include <QPainter>
#include <QPainterPath>

namespace quillo {

namespace {
constexpr qreal inset = 10;
constexpr qreal radius = 10;
constexpr qreal lineWidth = 3;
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
    const QRectF shape = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    path.addRoundedRect(shape.adjusted(half, half, -half, -half), radius - half, radius - half);

    QPen pen(palette().color(QPalette::Highlight), lineWidth);
    // Qt measures dashes in line widths: 8 points of dash, 8 of gap.
    pen.setDashPattern({8 / lineWidth, 8 / lineWidth});
    pen.setDashOffset(0);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

} // namespace quillo
