// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/Spinner.h"

#include <QPainter>

namespace quillo {

// Draws a faint full ring with a 100-degree arc turning over it. A timer that runs between
// showEvent and hideEvent moves the arc 30 degrees every 40 ms and asks for a repaint, so a turn
// takes 12 ticks.
Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    timer_.setInterval(40);
    connect(&timer_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

void Spinner::paintEvent(QPaintEvent*) {
    ++frames_;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 2-wide pen straddles the outline, so the ring is inset to avoid clipping: 16 x 16 leaves
    // 12 x 12.
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    QColor track = palette().color(QPalette::WindowText);
    track.setAlphaF(0.15f);
    p.setPen(QPen(track, 2));
    p.drawEllipse(r);
    QPen arc(palette().color(QPalette::WindowText), 2);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // Qt counts arcs in sixteenths of a degree, anticlockwise; turn clockwise.
    p.drawArc(r, -angle_ * 16, 100 * 16);
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void Spinner::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

} // namespace quillo
