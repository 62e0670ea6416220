// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/ShellStyle.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace quillo {

// Derives the window's colours and fonts from the palette and font passed in, and applies them to
// labels, bars and floating panels. Text dimmed by alpha starts here; secondaryTextOn blends it
// onto a known background and strengthens it until contrast() is high enough. Nothing is cached,
// so a result goes stale when the palette changes and must be asked for again.
QColor ShellStyle::secondaryText(const QPalette& palette) {
    QColor c = palette.color(QPalette::Active, QPalette::WindowText);
    c.setAlphaF(0.6f);
    return c;
}

namespace {

// Relative luminance, from 0 for black to 1 for white. The sRGB curve is undone first, because the
// weights hold only for linear light.
double luminance(const QColor& c) {
    const auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

QColor over(const QColor& top, double alpha, const QColor& bottom) {
    return QColor::fromRgbF(float(top.redF() * alpha + bottom.redF() * (1 - alpha)),
                            float(top.greenF() * alpha + bottom.greenF() * (1 - alpha)),
                            float(top.blueF() * alpha + bottom.blueF() * (1 - alpha)));
}

} // namespace

// Adding 0.05 avoids a division by zero for black: white on black gives 1.05 / 0.05 = 21, and
// equal colours give 1. The order of the arguments does not matter.
double ShellStyle::contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ShellStyle::secondaryTextOn(const QPalette& palette, const QColor& background,
                                   double minContrast) {
    const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
    const double start = secondaryText(palette).alphaF();
    // Starts at the usual 0.6 and rises in small steps, so the first blend that passes is also the
    // most dimmed one on this scale.
    for (double alpha = start; alpha < 1.0; alpha += 0.02) {
        const QColor c = over(text, alpha, background);
        if (contrast(c, background) >= minContrast) {
            return c;
        }
    }
    // Even the full text colour is too faint here: black or white, whichever reads better.
    if (contrast(text, background) >= minContrast) {
        return over(text, 1.0, background);
    }
    // The better of black and white reaches at least about 4.58 on any opaque background, enough
    // for the default of 4.5 but not for every higher minContrast.
    return contrast(Qt::black, background) >= contrast(Qt::white, background) ? QColor(Qt::black)
                                                                              : QColor(Qt::white);
}

QColor ShellStyle::errorRed() {
    return QColor(0xe0, 0x1b, 0x24);
}

QColor ShellStyle::successGreen() {
    return QColor(0x26, 0xa2, 0x69);
}

QColor ShellStyle::barFill(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    // Light themes get a slightly darker bar and dark themes a slightly lighter one, so it stands
    // out from the window in both.
    return window.lightness() > 128 ? window.darker(104) : window.lighter(115);
}

// A 10 pt base gives 13.5 pt. The base must be sized in points, since a font sized in pixels
// reports -1 here.
QFont ShellStyle::title2(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 1.35);
    return f;
}

QFont ShellStyle::caption(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.85);
    return f;
}

QFont ShellStyle::callout(const QFont& base) {
    QFont f = base;
    f.setPointSizeF(base.pointSizeF() * 0.95);
    return f;
}

void ShellStyle::setTextColor(QLabel* label, const QColor& color) {
    QPalette p = label->palette();
    // All three groups are set so that the colour holds when the window loses focus or the label
    // is disabled.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::WindowText, color);
    }
    label->setPalette(p);
}

// Meant for one call per widget: barFill reads the palette that this changes, so a second call
// would shift the colour again.
void ShellStyle::makeBar(QWidget* widget) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, barFill(widget->palette()));
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

void ShellStyle::paintPanel(QWidget& widget) {
    QPainter p(&widget);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = widget.palette().color(QPalette::Window);
    fill.setAlphaF(0.92f);
    QPainterPath path;
    // The half-pixel inset puts the one-pixel edge on whole pixels and keeps it inside the widget.
    path.addRoundedRect(QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(path, fill);
    QColor edge = widget.palette().color(QPalette::WindowText);
    edge.setAlphaF(0.12f);
    p.setPen(QPen(edge, 1));
    p.drawPath(path);
}

} // namespace quillo
