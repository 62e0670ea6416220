// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/BusyPanel.h"

#include "shell/ShellStyle.h"
#include "shell/ShellText.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace quillo {

namespace {
// Drives one progress bar from two sources: a fraction reported through setProgress() and, while
// that is 0, an estimate based on the length of an earlier run. begin() starts the clock and,
// given an estimate, the timer whose ticks redraw through showElapsed(). end() stops both and
// keeps the run's length in endedAfter_. That length becomes the next estimate only if
// adoptEndedRun() is called before the next begin(), which discards it.
constexpr int barSteps = 1000;
constexpr int tickMs = 50;
} // namespace

BusyPanel::BusyPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    bar_ = new QProgressBar(this);
    bar_->setFixedWidth(220);
    bar_->setTextVisible(false);
    // An empty range puts QProgressBar in its busy state, which shows activity without a value.
    bar_->setRange(0, 0);

    auto* label = new QLabel(tr("Erasing…"), this);
    label->setFont(ShellStyle::callout(font()));
    label->setAlignment(Qt::AlignCenter);

    estimate_ = new QLabel(this);
    estimate_->setFont(ShellStyle::caption(font()));
    ShellStyle::setTextColor(estimate_, ShellStyle::secondaryText(palette()));
    estimate_->setAlignment(Qt::AlignCenter);
    estimate_->hide();

    tick_ = new QTimer(this);
    tick_->setInterval(tickMs);
    connect(tick_, &QTimer::timeout, this, [this] { showElapsed(clock_.elapsed()); });

    cancel_ = new QPushButton(tr("Cancel"), this);
    connect(cancel_, &QPushButton::clicked, this, &BusyPanel::cancelRequested);

    layout->addWidget(bar_, 0, Qt::AlignHCenter);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addWidget(estimate_, 0, Qt::AlignHCenter);
    layout->addWidget(cancel_, 0, Qt::AlignHCenter);
}

double BusyPanel::estimatedFraction(qint64 elapsed, qint64 estimate) {
    if (estimate <= 0) {
        return 0;
    }
    // With an estimate of 4000 ms, 2000 ms give 0.5 * 0.95 = 0.475, or 475 bar steps; 9000 ms are
    // clamped to a share of 1 and stay at 0.95.
    const double share =
        std::clamp(double(std::max<qint64>(elapsed, 0)) / double(estimate), 0.0, 1.0);
    return share * estimateCeiling;
}

void BusyPanel::setLastDuration(qint64 milliseconds) {
    lastDuration_ = std::max<qint64>(milliseconds, 0);
    estimate_->setVisible(lastDuration_ > 0);
    if (lastDuration_ > 0) {
        estimate_->setText(ShellText::lastEraseTook(lastDuration_));
    }
}

void BusyPanel::begin() {
    clock_.start();
    endedAfter_ = -1;
    reported_ = 0;
    showElapsed(0);
    // Without an estimate the elapsed time changes nothing on the bar, so no ticks are needed.
    if (lastDuration_ > 0) {
        tick_->start();
    }
}

void BusyPanel::end() {
    tick_->stop();
    // Read before invalidate() drops the start time. A second end() in a row finds the clock
    // invalid and stores -1, so no ended run is left to adopt.
    endedAfter_ = clock_.isValid() ? clock_.elapsed() : -1;
    clock_.invalidate();
}

void BusyPanel::adoptEndedRun() {
    if (endedAfter_ >= 0) {
        // Never 0, which means "no estimate".
        setLastDuration(std::max<qint64>(endedAfter_, 1));
    }
    endedAfter_ = -1;
}

void BusyPanel::setProgress(double progress) {
    // Zero, negative values and NaN all fail the comparison and hand the bar back to the estimate.
    reported_ = progress > 0 ? std::min(progress, 1.0) : 0;
    showElapsed(clock_.isValid() ? clock_.elapsed() : 0);
}

void BusyPanel::showElapsed(qint64 milliseconds) {
    if (reported_ > 0) {
        setBar(reported_);
    } else if (lastDuration_ > 0) {
        setBar(estimatedFraction(milliseconds, lastDuration_));
    } else {
        bar_->setRange(0, 0);
    }
}

void BusyPanel::setBar(double fraction) {
    bar_->setRange(0, barSteps);
    bar_->setValue(int(std::lround(std::clamp(fraction, 0.0, 1.0) * barSteps)));
}

void BusyPanel::paintEvent(QPaintEvent*) {
    ShellStyle::paintPanel(*this);
}

} // namespace quillo
