// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/OpeningPanel.h"

#include "shell/ShellStyle.h"
#include "shell/Spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillo {

// Builds a small panel with a spinner, a label and a Cancel button, hidden until a single-shot
// timer runs out. setOpening(true) starts that timer and setOpening(false) stops it and hides the
// panel, so work that ends within delayMs shows nothing. Cancel only emits cancelRequested; the
// panel stays until setOpening(false) comes.
OpeningPanel::OpeningPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("openingPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* label = new QLabel(tr("Opening…"), this);
    label->setFont(ShellStyle::callout(font()));
    spinner_ = new Spinner(this);
    row->addWidget(spinner_);
    row->addWidget(label);

    cancel_ = new QPushButton(tr("Cancel"), this);
    connect(cancel_, &QPushButton::clicked, this, &OpeningPanel::cancelRequested);

    layout->addLayout(row);
    layout->addWidget(cancel_, 0, Qt::AlignHCenter);

    delay_.setSingleShot(true);
    delay_.setInterval(delayMs);
    connect(&delay_, &QTimer::timeout, this, [this] {
        show();
        raise();
    });
    // An explicit hide keeps the panel from appearing together with its parent.
    hide();
}

// A repeated true while the timer runs or the panel shows does nothing, so it cannot push the
// deadline back.
void OpeningPanel::setOpening(bool opening) {
    if (!opening) {
        delay_.stop();
        hide();
    } else if (!isVisible() && !delay_.isActive()) {
        delay_.start();
    }
}

void OpeningPanel::paintEvent(QPaintEvent*) {
    ShellStyle::paintPanel(*this);
}

} // namespace quillo
