// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shell/ElidedLabel.h"

class QGraphicsOpacityEffect;
class QTimer;
class QVariantAnimation;

namespace quillo {

// A short confirmation ("Saved beach (edited).jpg") that stays a moment, fades out and hides.
// A new one replaces the old at once. Like the status beside it, it never widens the window: a
// name too long for the room left ends in "…".
class FadingNote : public ElidedLabel {
    Q_OBJECT

public:
    static constexpr int holdMs = 2500;
    static constexpr int fadeMs = 600;

    explicit FadingNote(QWidget* parent = nullptr);

    void flash(const QString& text);
    // The note's opacity as drawn, 1 while it holds.
    double opacity() const;

    QSize sizeHint() const override;

private:
    QGraphicsOpacityEffect* effect_;
    QTimer* hold_;
    QVariantAnimation* fade_;
};

} // namespace quillo
