// SPDX-License-Identifier: GPL-3.0-or-later
#include "canvas/DropShadow.h"

#include <QPainter>
#include <cmath>
#include <vector>

namespace quillo {

namespace {

// The share of a unit Gaussian (sigma) that falls inside [lo, hi], seen from a pixel centre.
double coverage(double centre, double lo, double hi, double sigma) {
    const double k = 1.0 / (sigma * std::sqrt(2.0));
    return 0.5 * (std::erf((hi - centre) * k) - std::erf((lo - centre) * k));
}

std::vector<double> profile(int box, int extent, double sigma) {
    std::vector<double> p(std::size_t(box + 2 * extent));
    for (std::size_t i = 0; i < p.size(); ++i) {
        p[i] = coverage(double(i) + 0.5, extent, extent + box, sigma);
    }
    return p;
}

} // namespace

QImage DropShadow::makeTile(int boxWidth, int boxHeight, int extent, double sigma) const {
    // A Gaussian blur of a box is separable, so the shadow is the product of two edge profiles.
    const std::vector<double> px = profile(boxWidth, extent, sigma);
    const std::vector<double> py = profile(boxHeight, extent, sigma);
    QImage tile(int(px.size()), int(py.size()), QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < tile.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(tile.scanLine(y));
        for (int x = 0; x < tile.width(); ++x) {
            const int a =
                int(std::lround(255.0 * opacity * px[std::size_t(x)] * py[std::size_t(y)]));
            line[x] = qRgba(0, 0, 0, a);
        }
    }
    return tile;
}

void DropShadow::paint(QPainter& painter, const QRectF& rect, double ratio) {
    // A blur of 12 is a Gaussian of standard deviation 6; three deviations hold all of the
    // shadow that shows.
    const double sigma = blur * 0.5 * ratio;
    const int extent = int(std::ceil(3 * sigma));
    const QRectF shifted = rect.translated(0, offsetY);
    const QRect box(
        QPoint(int(std::lround(shifted.left() * ratio)), int(std::lround(shifted.top() * ratio))),
        QPoint(int(std::lround(shifted.right() * ratio)) - 1,
               int(std::lround(shifted.bottom() * ratio)) - 1));
    if (box.width() <= 0 || box.height() <= 0) {
        return;
    }
    auto toPoints = [ratio](const QRectF& device) {
        return QRectF(device.left() / ratio, device.top() / ratio, device.width() / ratio,
                      device.height() / ratio);
    };
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);

    const int core = 2 * extent + 1;
    if (box.width() < core || box.height() < core) {
        // Too small to split: the far edges' blur reaches the near corners.
        if (small_.isNull() || smallBox_ != box.size() || smallRatio_ != ratio) {
            small_ = makeTile(box.width(), box.height(), extent, sigma);
            smallBox_ = box.size();
            smallRatio_ = ratio;
        }
        painter.drawImage(toPoints(QRectF(box.adjusted(-extent, -extent, extent, extent))), small_);
        painter.restore();
        return;
    }
    if (tile_.isNull() || tileRatio_ != ratio) {
        tile_ = makeTile(core, core, extent, sigma);
        tileRatio_ = ratio;
    }
    // Source columns and rows of the tile: the corner parts, then the one uniform middle line.
    const int e2 = 2 * extent;
    const double xs[] = {0, double(e2), double(e2 + 1), double(tile_.width())};
    const double ys[] = {0, double(e2), double(e2 + 1), double(tile_.height())};
    const double xt[] = {double(box.left() - extent), double(box.left() + extent),
                         double(box.left() + box.width() - extent),
                         double(box.left() + box.width() + extent)};
    const double yt[] = {double(box.top() - extent), double(box.top() + extent),
                         double(box.top() + box.height() - extent),
                         double(box.top() + box.height() + extent)};
    for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
            if (row == 1 && col == 1) {
                continue; // under the opaque photo
            }
            const QRectF source(xs[col], ys[row], xs[col + 1] - xs[col], ys[row + 1] - ys[row]);
            const QRectF target(xt[col], yt[row], xt[col + 1] - xt[col], yt[row + 1] - yt[row]);
            painter.drawImage(toPoints(target), tile_, source);
        }
    }
    painter.restore();
}

} // namespace quillo
