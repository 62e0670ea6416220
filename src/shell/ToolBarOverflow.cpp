// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/ToolBarOverflow.h"

#include <QAction>
#include <QEvent>
#include <QLayout>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

namespace quillo {

// Moves actions between a toolbar and the menu of its last button as the bar's width changes. The
// constructor records the bar's items once, and the event filter calls arrange whenever the bar is
// resized, shown or restyled. arrange adds up the widths, lets items go in the order of leaving_
// until the rest fit, then edits bar and menu to match and keeps the result in moved_. If the last
// item has no menu, nothing is moved.
ToolBarOverflow::ToolBarOverflow(QToolBar* bar)
    : QObject(bar), bar_(bar), more_(bar->actions().value(bar->actions().size() - 1)),
      menu_(nullptr), separator_(new QAction(this)) {
    items_ = bar->actions();
    if (!items_.isEmpty()) {
        items_.removeLast();
    }
    if (auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(more_))) {
        menu_ = button->menu();
    }
    setLeavingOrder({});
    separator_->setSeparator(true);
    bar->installEventFilter(this);
}

// Actions that are not among the bar's items are skipped. With items A B C D and B given first,
// the order becomes B, D, C, A.
void ToolBarOverflow::setLeavingOrder(const QList<QAction*>& first) {
    leaving_.clear();
    for (QAction* a : first) {
        if (items_.contains(a)) {
            leaving_ << a;
        }
    }
    for (auto it = items_.crbegin(); it != items_.crend(); ++it) {
        if (!leaving_.contains(*it)) {
            leaving_ << *it;
        }
    }
    arrange();
}

QList<QAction*> ToolBarOverflow::overflowed() const {
    return moved_;
}

bool ToolBarOverflow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == bar_ &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show ||
         event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)) {
        arrange();
    }
    return QObject::eventFilter(watched, event);
}

int ToolBarOverflow::widthOf(QAction* item) {
    // An item in the menu has no widget in the bar, so its last measured width answers instead.
    if (QWidget* w = bar_->widgetForAction(item)) {
        widths_[item] = w->sizeHint().width();
    }
    return widths_.value(item);
}

void ToolBarOverflow::arrange() {
    // Adding and removing items can raise events that lead back here, and arranging_ stops that
    // inner pass. A hidden bar is left alone until its Show event.
    if (arranging_ || !menu_ || !bar_->layout() || !bar_->isVisible()) {
        return;
    }
    arranging_ = true;
    const QMargins margins = bar_->layout()->contentsMargins();
    const int spacing = bar_->layout()->spacing();
    const int room = bar_->width() - margins.left() - margins.right();
    // The "More" button always stays: its menu holds commands of its own.
    int used = widthOf(more_);
    // Counts the items in the menu too, so the choice doesn't depend on where they are now.
    for (QAction* a : items_) {
        used += spacing + widthOf(a);
    }
    QList<QAction*> leave;
    // With 250 used, 150 of room and 55 freed by each item, two leave: 195, then 140.
    for (QAction* a : leaving_) {
        if (used <= room) {
            break;
        }
        used -= spacing + widths_.value(a);
        leave << a;
    }
    QList<QAction*> moved;
    // Rebuilt in toolbar order, since the comparison with moved_ is sensitive to order.
    for (QAction* a : items_) {
        if (leave.contains(a)) {
            moved << a;
        }
    }
    if (moved != moved_) {
        for (QAction* a : moved_) {
            menu_->removeAction(a);
        }
        menu_->removeAction(separator_);
        for (QAction* a : moved) {
            bar_->removeAction(a);
        }
        for (int i = 0; i < items_.size(); ++i) {
            QAction* a = items_[i];
            if (moved.contains(a) || bar_->actions().contains(a)) {
                continue;
            }
            // Back in its place: before the next item that is in the toolbar.
            QAction* before = more_;
            // If B and C return to a bar holding A and D, both go in before D, B first, which
            // restores A B C D.
            for (int j = i + 1; j < items_.size(); ++j) {
                if (bar_->actions().contains(items_[j])) {
                    before = items_[j];
                    break;
                }
            }
            bar_->insertAction(before, a);
        }
        // Read once the old items and the separator are out, so this is the menu's own first
        // entry. In an empty menu it is null: the items are appended and no separator is needed.
        QAction* first = menu_->actions().value(0);
        menu_->insertActions(first, moved);
        if (!moved.isEmpty() && first) {
            menu_->insertAction(first, separator_);
        }
        moved_ = moved;
    }
    arranging_ = false;
}

} // namespace quillo
