// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QList>
#include <QObject>

class QAction;
class QMenu;
class QToolBar;

namespace quillo {

// Keeps every command of a toolbar within reach in a narrow window. The toolbar's last item is a
// button with a menu ("More"); the items before it that do not fit leave the toolbar for the top
// of that menu (listed in the toolbar's order) and come back as soon as there is room. The
// toolbar's own overflow arrow therefore never shows. Made once the toolbar is filled; lives as
// its child.
class ToolBarOverflow : public QObject {
    Q_OBJECT

public:
    explicit ToolBarOverflow(QToolBar* bar);

    // The items that leave first, in this order; the others leave from the end.
    void setLeavingOrder(const QList<QAction*>& first);

    // The items now in the menu, in the toolbar's order.
    QList<QAction*> overflowed() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arrange();
    int widthOf(QAction* item);

    QToolBar* bar_;
    QAction* more_;
    QMenu* menu_;
    QList<QAction*> items_;
    QList<QAction*> leaving_;
    // Sets the moved items apart from the menu's own entries.
    QAction* separator_;
    // The widths the items took in the toolbar, kept while they are in the menu.
    QHash<QAction*, int> widths_;
    QList<QAction*> moved_;
    bool arranging_ = false;
};

} // namespace quillo
