#pragma once

#include <QLabel>

class QGraphicsOpacityEffect;
class QTimer;
class QVariantAnimation;

namespace quillo {

// A short confirmation ("Saved beach (edited).jpg") that stays a moment, fades out and hides.
// A new one replaces the old at once.
class FadingNote : public QLabel {
    Q_OBJECT

public:
    static constexpr int holdMs = 2500;
    static constexpr int fadeMs = 600;

    explicit FadingNote(QWidget* parent = nullptr);

    void flash(const QString& text);
    // The note's opacity as drawn, 1 while it holds.
    double opacity() const;

private:
    QGraphicsOpacityEffect* effect_;
    QTimer* hold_;
    QVariantAnimation* fade_;
};

} // namespace quillo
