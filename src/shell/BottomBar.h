#pragma once

#include "shell/ElidedLabel.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;

namespace quillo {

class FadingNote;
class QuilloModel;

// The brush and feather sliders, Clear mask and the status text under the work area. The
// sliders are bound both ways to the editor; everything else only reads it.
class BottomBar : public QWidget {
    Q_OBJECT

public:
    // QSlider counts in integers: brush sizes in hundredths of a pixel, feather in thousandths.
    static constexpr int brushScale = 100;
    static constexpr int featherScale = 1000;

    BottomBar(QuilloModel& model, QWidget* parent = nullptr);

    QSlider* brushSlider() const { return brush_; }
    QSlider* featherSlider() const { return feather_; }
    QLabel* brushValue() const { return brushValue_; }
    QLabel* featherValue() const { return featherValue_; }
    QPushButton* clearButton() const { return clear_; }
    ElidedLabel* status() const { return status_; }
    // "Saved …" or "Copied …" for a moment after a save, an export or a copy.
    FadingNote* note() const { return note_; }
    bool statusIsError() const { return statusIsError_; }

private:
    void refresh();

    QuilloModel& model_;
    QSlider* brush_;
    QSlider* feather_;
    QLabel* brushValue_;
    QLabel* featherValue_;
    QPushButton* clear_;
    ElidedLabel* status_;
    FadingNote* note_;
    bool statusIsError_ = false;
    bool syncing_ = false;
};

} // namespace quillo
