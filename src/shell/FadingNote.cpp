// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/FadingNote.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QTimer>
#include <QVariantAnimation>
#include <cmath>

namespace quillo {

FadingNote::FadingNote(QWidget* parent) : ElidedLabel(parent) {
    // Its whole width where there is room, before the status takes the rest.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    effect_ = new QGraphicsOpacityEffect(this);
    effect_->setOpacity(1);
    setGraphicsEffect(effect_);

    hold_ = new QTimer(this);
    hold_->setSingleShot(true);
    hold_->setInterval(holdMs);

    fade_ = new QVariantAnimation(this);
    fade_->setStartValue(1.0);
    fade_->setEndValue(0.0);
    fade_->setDuration(fadeMs);
    connect(fade_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { effect_->setOpacity(v.toDouble()); });
    connect(fade_, &QVariantAnimation::finished, this, &QWidget::hide);
    connect(hold_, &QTimer::timeout, fade_, [this] { fade_->start(); });
    hide();
}

void FadingNote::flash(const QString& text) {
    fade_->stop();
    effect_->setOpacity(1);
    setText(text);
    show();
    hold_->start();
}

QSize FadingNote::sizeHint() const {
    // The text's fractional width, rounded up: a width rounded down would cut the last letters.
    const QMargins m = contentsMargins();
    const int width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text()))) + 1;
    return {width + m.left() + m.right(), ElidedLabel::sizeHint().height()};
}

double FadingNote::opacity() const {
    return effect_->opacity();
}

} // namespace quillo
