#include "shell/BusyPanel.h"

#include "shell/ShellStyle.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace quillo {

namespace {
constexpr int barSteps = 1000;
}

BusyPanel::BusyPanel(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    bar_ = new QProgressBar(this);
    bar_->setFixedWidth(220);
    bar_->setTextVisible(false);
    bar_->setRange(0, 0);

    auto* label = new QLabel(tr("Erasing…"), this);
    label->setFont(ShellStyle::callout(font()));
    label->setAlignment(Qt::AlignCenter);

    cancel_ = new QPushButton(tr("Cancel"), this);
    connect(cancel_, &QPushButton::clicked, this, &BusyPanel::cancelRequested);

    layout->addWidget(bar_, 0, Qt::AlignHCenter);
    layout->addWidget(label, 0, Qt::AlignHCenter);
    layout->addWidget(cancel_, 0, Qt::AlignHCenter);
}

void BusyPanel::setProgress(double progress) {
    if (!(progress > 0)) {
        bar_->setRange(0, 0);
        return;
    }
    bar_->setRange(0, barSteps);
    bar_->setValue(int(std::lround(std::clamp(progress, 0.0, 1.0) * barSteps)));
}

void BusyPanel::paintEvent(QPaintEvent*) {
    ShellStyle::paintPanel(*this);
}

} // namespace quillo
