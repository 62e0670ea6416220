// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/ContentView.h"

#include "editor/QuilloModel.h"
#include "shell/BottomBar.h"
#include "shell/ModelBanner.h"
#include "shell/WorkArea.h"

#include <QFrame>
#include <QVBoxLayout>

namespace quillo {

// Stacks the window's parts in one column without margins or gaps. Only the work area has a
// stretch factor, so it takes the spare height when the window grows. The banner is given just the
// model's lama() object, which must not be null, while the work area and the bottom bar get the
// whole model.
ContentView::ContentView(QuilloModel& model, QWidget* parent) : QWidget(parent) {
    setMinimumSize(minimumWidth, minimumHeight);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    banner_ = new ModelBanner(*model.lama(), this);
    workArea_ = new WorkArea(model, this);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    divider->setForegroundRole(QPalette::Mid);
    bottomBar_ = new BottomBar(model, this);

    layout->addWidget(banner_);
    layout->addWidget(workArea_, 1);
    layout->addWidget(divider);
    layout->addWidget(bottomBar_);
}

} // namespace quillo
