// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/CanvasKeyFilter.h"

#include "canvas/CanvasView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>

namespace quillo {

// Catches key events for the canvas before their receivers see them, by filtering on the
// application object. FocusIn events note in tabbedTo_ a widget reached with Tab, and
// keysAreOurs() reads that note when Space arrives. A key in this window that passes the check
// goes to the canvas, and is consumed only if handleKey() returns true; otherwise it travels on to
// its widget.
CanvasKeyFilter::CanvasKeyFilter(QWidget& window, CanvasView& canvas, QObject* parent)
    : QObject(parent), window_(window), canvas_(canvas) {
    QCoreApplication::instance()->installEventFilter(this);
}

bool CanvasKeyFilter::inWindow(const QObject* watched) const {
    // The type test must come first: an application-wide filter also sees objects that are not
    // widgets, for which the cast would be invalid.
    return watched->isWidgetType() && static_cast<const QWidget*>(watched)->window() == &window_;
}

bool CanvasKeyFilter::keysAreOurs(const QKeyEvent* event) const {
    if (!window_.isActiveWindow() || QApplication::activePopupWidget() ||
        QApplication::activeModalWidget()) {
        return false;
    }
    // A widget that takes text input (a line edit, a spin box, ...) keeps its keys.
    const QWidget* focus = QApplication::focusWidget();
    if (focus && event->key() == Qt::Key_Space && focus == tabbedTo_ &&
        qobject_cast<const QAbstractButton*>(focus)) {
        return false;
    }
    return !focus ||
           (focus->window() == &window_ && !focus->testAttribute(Qt::WA_InputMethodEnabled));
}

bool CanvasKeyFilter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (inWindow(watched) && keysAreOurs(key) && canvas_.handleKey(key)) {
            return true;
        }
        break;
    }
    case QEvent::FocusIn:
        if (inWindow(watched)) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            const bool tabbed = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
            // Focus gained in another way, such as a click, clears the note, so Space goes to the
            // canvas again.
            tabbedTo_ = tabbed ? static_cast<QWidget*>(watched) : nullptr;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quillo
