#include "shell/ShellStyle.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

namespace quillo {

QColor ShellStyle::secondaryText(const QPalette& palette) {
    QColor c = palette.color(QPalette::Active, QPalette::WindowText);
    c.setAlphaF(0.6f);
    return c;
}

QColor ShellStyle::errorRed() {
    return QColor(0xe0, 0x1b, 0x24);
}

QColor ShellStyle::successGreen() {
    return QColor(0x26, 0xa2, 0x69);
}

QColor ShellStyle::barFill(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    return window.lightness() > 128 ? window.darker(104) : window.lighter(115);
}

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
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::WindowText, color);
    }
    label->setPalette(p);
}

void ShellStyle::makeBar(QWidget* widget) {
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, barFill(widget->palette()));
    widget->setPalette(p);
    widget->setAutoFillBackground(true);
}

} // namespace quillo
