#pragma once

#include <QWidget>

class QProgressBar;

namespace quillo {

// The panel over the canvas while an erase runs: its progress and "Erasing…".
class BusyPanel : public QWidget {
    Q_OBJECT

public:
    explicit BusyPanel(QWidget* parent = nullptr);

    // Until the first step is reported (progress 0) the bar runs without a value, so that a
    // long erase never looks frozen.
    void setProgress(double progress);
    QProgressBar* bar() const { return bar_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QProgressBar* bar_;
};

} // namespace quillo
