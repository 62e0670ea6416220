// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/SymbolIconEngine.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace quillo {

// Turns an SVG into a single-colour icon by using the drawing as a stencil. The painting and
// pixmap methods settle the size in device pixels and pass it to render, which draws the symbol on
// a transparent image and floods it with the colour that colorFor picks for the mode. Clones share
// one renderer through the shared pointer, so the SVG is loaded once.
SymbolIconEngine::SymbolIconEngine(const QString& svgPath, QColor fixedColor)
    : fixed_(fixedColor), renderer_(std::make_shared<QSvgRenderer>(svgPath)) {}

QColor SymbolIconEngine::colorFor(QIcon::Mode mode) const {
    const QPalette palette = QApplication::palette();
    // Tested before the fixed colour, so that an icon with a colour of its own still looks
    // disabled.
    if (mode == QIcon::Disabled) {
        return palette.color(QPalette::Disabled, QPalette::WindowText);
    }
    if (fixed_.isValid()) {
        return fixed_;
    }
    if (mode == QIcon::Selected) {
        return palette.color(QPalette::Active, QPalette::HighlightedText);
    }
    return palette.color(QPalette::Active, QPalette::WindowText);
}

QImage SymbolIconEngine::render(const QSize& pixels, QIcon::Mode mode) const {
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // A painter can't work on an empty image, and an SVG that failed to load leaves a fully
    // transparent one.
    if (pixels.isEmpty() || !renderer_->isValid()) {
        return image;
    }
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Keep the symbol square and centred whatever rectangle it is asked for.
    const int side = qMin(pixels.width(), pixels.height());
    // For 24 x 16 the side is 16 and the symbol starts at (4, 0).
    const QRect target((pixels.width() - side) / 2, (pixels.height() - side) / 2, side, side);
    renderer_->render(&p, target);
    // The symbols are drawn in black; only their coverage counts.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // A half-covered edge pixel gets the colour at half strength, which keeps the edges smooth.
    p.fillRect(image.rect(), colorFor(mode));
    return image;
}

void SymbolIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) {
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Rendered in device pixels to stay sharp: a 16 x 16 rectangle at ratio 2 is drawn at 32 x 32.
    QImage image = render(rect.size() * dpr, mode);
    image.setDevicePixelRatio(dpr);
    painter->drawImage(rect, image);
}

QPixmap SymbolIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) {
    return QPixmap::fromImage(render(size, mode));
}

QPixmap SymbolIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State,
                                       qreal scale) {
    QPixmap pm = QPixmap::fromImage(render(size * scale, mode));
    pm.setDevicePixelRatio(scale);
    return pm;
}

QIconEngine* SymbolIconEngine::clone() const {
    return new SymbolIconEngine(*this);
}

bool SymbolIconEngine::isNull() {
    return !renderer_->isValid();
}

} // namespace quillo
