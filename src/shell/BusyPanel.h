// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace quillo {

// The panel over the canvas while an erase runs: its progress, "Erasing…" and Cancel. Once an
// erase has finished since the start, the bar fills over the time that one took and waits near
// its end until the result arrives; before that it runs without a value, so that a long erase
// never looks frozen.
class BusyPanel : public QWidget {
    Q_OBJECT

public:
    // How far the estimate fills the bar: the rest waits for the result.
    static constexpr double estimateCeiling = 0.95;

    explicit BusyPanel(QWidget* parent = nullptr);

    // An erase starts: the clock restarts and the bar shows the estimate, if there is one.
    void begin();
    // The erase ended: the clock stops. Only one that succeeded gives the next estimate, which
    // adoptEndedRun() takes.
    void end();
    bool hasEndedRun() const { return endedAfter_ >= 0; }
    void adoptEndedRun();
    // A step reported by the erase itself (above 0) wins over the estimate.
    void setProgress(double progress);
    // The bar as it stands this long after begin().
    void showElapsed(qint64 milliseconds);
    // How long the last successful erase took; 0 before any.
    qint64 lastDuration() const { return lastDuration_; }
    void setLastDuration(qint64 milliseconds);

    // The estimate's share of the bar after elapsed of an erase expected to take estimate.
    static double estimatedFraction(qint64 elapsed, qint64 estimate);

    QProgressBar* bar() const { return bar_; }
    QLabel* estimateLabel() const { return estimate_; }
    QPushButton* cancelButton() const { return cancel_; }

Q_SIGNALS:
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void setBar(double fraction);

    QProgressBar* bar_;
    QLabel* estimate_;
    QPushButton* cancel_;
    QTimer* tick_;
    QElapsedTimer clock_;
    qint64 lastDuration_ = 0;
    double reported_ = 0;
    qint64 endedAfter_ = -1;
};

} // namespace quillo
