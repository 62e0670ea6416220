// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QImage>
#include <QRectF>

class QPainter;

namespace quillo {

// The soft shadow under the photo: offset (0, 2), blur 12, black at 0.35. Blurring a rectangle
// the size of the photo on every paint would cost more than the photo itself, so the blurred
// border is made once per device pixel ratio and stretched around the rectangle in nine parts.
class DropShadow {
public:
    static constexpr double offsetY = 2;
    static constexpr double blur = 12;
    static constexpr double opacity = 0.35;

    void paint(QPainter& painter, const QRectF& rect, double devicePixelRatio);

private:
    // The shadow of a box of boxWidth x boxHeight device pixels, with room for the blur around.
    QImage makeTile(int boxWidth, int boxHeight, int extent, double sigma) const;

    QImage tile_;
    double tileRatio_ = 0;
    QImage small_;
    QSize smallBox_;
    double smallRatio_ = 0;
};

} // namespace quillo
