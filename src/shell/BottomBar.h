// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shell/ElidedLabel.h"

#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;

namespace quillo {

class FadingNote;
class QuilloModel;

// The brush and feather sliders, Clear mask and the status text under the work area. The
// sliders are bound both ways to the editor; everything else only reads it. Narrower than its
// full row, the bar compacts: shorter sliders, and Clear mask shows only its icon.
class BottomBar : public QWidget {
    Q_OBJECT

public:
    // QSlider counts in integers: brush sizes in hundredths of a pixel, feather in thousandths.
    static constexpr int brushScale = 100;
    static constexpr int featherScale = 1000;
    // How long the status says that a photo is edited at a reduced size.
    static constexpr int sizeNoteMs = 8000;

    BottomBar(QuilloModel& model, QWidget* parent = nullptr);

    // The compact row's minimum: the bar takes any width from there.
    QSize minimumSizeHint() const override { return compactMinimum_; }
    bool isCompact() const { return compact_; }

    QSlider* brushSlider() const { return brush_; }
    QSlider* featherSlider() const { return feather_; }
    QLabel* brushValue() const { return brushValue_; }
    QLabel* featherValue() const { return featherValue_; }
    QPushButton* clearButton() const { return clear_; }
    ElidedLabel* status() const { return status_; }
    // "Saved …" or "Copied …" for a moment after a save, an export or a copy.
    FadingNote* note() const { return note_; }
    bool statusIsError() const { return statusIsError_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void setCompact(bool on);
    void measureRows();

    QuilloModel& model_;
    QSlider* brush_;
    QSlider* feather_;
    QLabel* brushValue_;
    QLabel* featherValue_;
    QPushButton* clear_;
    ElidedLabel* status_;
    FadingNote* note_;
    bool statusIsError_ = false;
    // Shown in place of the pass count for a while after a reduced photo opens.
    QString sizeNote_;
    QTimer sizeNoteTimer_;
    bool syncing_ = false;
    bool compact_ = false;
    // The narrowest the full row can be, and the compact row's minimum size.
    int fullMinimumWidth_ = 0;
    QSize compactMinimum_;
};

} // namespace quillo
