#pragma once

#include <QWidget>

class QProgressBar;
class QPushButton;

namespace quillo {

// The panel over the canvas while an erase runs: its progress, "Erasing…" and Cancel.
class BusyPanel : public QWidget {
    Q_OBJECT

public:
    explicit BusyPanel(QWidget* parent = nullptr);

    // Until the first step is reported (progress 0) the bar runs without a value, so that a
    // long erase never looks frozen.
    void setProgress(double progress);
    QProgressBar* bar() const { return bar_; }
    QPushButton* cancelButton() const { return cancel_; }

Q_SIGNALS:
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QProgressBar* bar_;
    QPushButton* cancel_;
};

} // namespace quillo
