// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/WorkArea.h"

#include "canvas/CanvasView.h"
#include "editor/QuilloModel.h"
#include "shell/BusyPanel.h"
#include "shell/DropContent.h"
#include "shell/DropHighlight.h"
#include "shell/OpeningPanel.h"
#include "shell/Placeholder.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPointer>
#include <QShortcut>
#include <QTimer>

namespace quillo {

// Stacks the canvas, the panels and the drop highlight in one widget and keeps them in step with
// the model. Each change signal from the model runs refresh, which updates the panels and ends in
// placeLayers. In the other direction, the panels' signals and Escape become open or cancel calls
// on the model. Drags are judged on entry, and a drop goes through handleDrop, which reads the
// content at once but opens it later.
WorkArea::WorkArea(QuilloModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    canvas_ = new CanvasView(model, this);
    placeholder_ = new Placeholder(this);
    busy_ = new BusyPanel(this);
    opening_ = new OpeningPanel(this);
    highlight_ = new DropHighlight(this);
    highlight_->hide();

    connect(placeholder_, &Placeholder::openRequested, this, [this] { model_.openPanel(); });
    connect(busy_, &BusyPanel::cancelRequested, this, [this] { model_.cancelErase(); });
    connect(opening_, &OpeningPanel::cancelRequested, this, [this] { model_.cancelOpen(); });
    // Escape cancels a running erase or open wherever the focus is in the window.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Both are told to cancel, without a check of which one is running.
    connect(escape, &QShortcut::activated, this, [this] {
        model_.cancelOpen();
        model_.cancelErase();
    });
    connect(&model_, &QuilloModel::changed, this, &WorkArea::refresh);
    // Sets up the first state, as no change signal has arrived yet.
    refresh();
}

void WorkArea::refresh() {
    placeholder_->setVisible(!model_.hasImage());
    const bool busy = model_.isBusy();
    // The model can signal many changes during one run; wasBusy_ makes begin and end happen once
    // per run.
    if (busy != wasBusy_) {
        wasBusy_ = busy;
        if (busy) {
            passesAtBegin_ = model_.passes();
            busy_->begin();
        } else {
            busy_->end();
        }
    }
    // Only an erase that succeeded counts a pass; the editor counts it just after it stops
    // being busy, and a cancel or a failure never does.
    if (!busy && busy_->hasEndedRun() && model_.passes() > passesAtBegin_) {
        // This test stands outside the busy switch above because the count may rise in a later
        // change than the one that ends the run. A run begun at 3 passes is adopted once the model
        // reports 4.
        busy_->adoptEndedRun();
    }
    busy_->setVisible(busy);
    opening_->setOpening(model_.isOpening());
    if (busy) {
        busy_->setProgress(model_.progress());
    }
    // Comes last, so that size hints are read after the panels have taken their new state.
    placeLayers();
}

void WorkArea::placeLayers() {
    canvas_->setGeometry(rect());
    highlight_->setGeometry(rect());
    // The placeholder and the panel cover only their own size, so the canvas stays reachable
    // around them.
    for (QWidget* layer : {static_cast<QWidget*>(placeholder_), static_cast<QWidget*>(busy_),
                           static_cast<QWidget*>(opening_)}) {
        // A hint larger than the work area is cut to it. A 300 x 100 panel in an 800 x 600 area
        // lands at (250, 250).
        const QSize size = layer->sizeHint().boundedTo(this->size());
        QRect r(QPoint(0, 0), size);
        r.moveCenter(rect().center());
        layer->setGeometry(r);
    }
    // Each raise puts its widget above the earlier ones, so this order is the stacking order, with
    // the highlight on top.
    placeholder_->raise();
    busy_->raise();
    opening_->raise();
    highlight_->raise();
}

void WorkArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeLayers();
}

void WorkArea::setDropTargeted(bool on) {
    dropTargeted_ = on;
    highlight_->setVisible(on);
    if (on) {
        highlight_->raise();
    }
}

void WorkArea::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData() && DropContent::acceptable(*event->mimeData())) {
        event->acceptProposedAction();
        setDropTargeted(true);
    } else {
        event->ignore();
    }
}

void WorkArea::dragMoveEvent(QDragMoveEvent* event) {
    // The answer given on entry holds for the whole drag, so the data isn't examined again at each
    // move.
    if (dropTargeted_) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void WorkArea::dragLeaveEvent(QDragLeaveEvent* event) {
    setDropTargeted(false);
    QWidget::dragLeaveEvent(event);
}

void WorkArea::dropEvent(QDropEvent* event) {
    // Cleared before the outcome is known, so the highlight goes away for refused drops too.
    setDropTargeted(false);
    if (handleDrop(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

bool WorkArea::handleDrop(const QMimeData* data) {
    // Checked again because this method is public and can be called without a drag entering first.
    if (!data || !DropContent::acceptable(*data)) {
        return false;
    }
    // Taken out now, since the mime data belongs to the drag and may be gone when the timer fires.
    DropContent::Item item = DropContent::of(*data);
    if (std::holds_alternative<DropContent::None>(item)) {
        return true; // taken, but it delivered nothing to open
    }
    QPointer<QuilloModel> model(&model_);
    // With this as its context, the call is dropped if the work area is destroyed first; the
    // QPointer covers the model in the same way.
    QTimer::singleShot(0, this, [model, item = std::move(item)] {
        if (!model) {
            return;
        }
        if (const auto* path = std::get_if<QString>(&item)) {
            model->open(*path);
        } else if (const auto* bytes = std::get_if<QByteArray>(&item)) {
            model->open(*bytes);
        }
    });
    return true;
}

} // namespace quillo
