// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>

class QAction;
class QMenuBar;
class QToolBar;

namespace quillo {

class QuilloModel;

// Every command of the window, made once. The menus and the toolbar are built from these; where
// the toolbar and a menu item disagree on when they are usable (the zoom commands), each has
// its own action. Enabling is worked out again on every change of the editor.
class Actions : public QObject {
    Q_OBJECT

public:
    Actions(QuilloModel& model, QObject* parent = nullptr);

    // Menu and toolbar alike.
    QAction* open;
    QAction* undo;
    QAction* redo;
    QAction* save;
    QAction* erase;
    // The brush removes paint while checked (key E).
    QAction* removePaint;
    // In File and in the toolbar's "More" menu.
    QAction* exportImage;
    // Toolbar and Edit menu.
    QAction* copy;
    // Toolbar only.
    QAction* compare;
    QAction* toolZoomOut;
    QAction* toolFit;
    QAction* toolZoomIn;
    // Menus only.
    QAction* quit;
    QAction* clearMask;
    QAction* revert;
    QAction* zoomIn;
    QAction* zoomOut;
    QAction* fit;
    // Help menu; the window answers them.
    QAction* shortcuts;
    QAction* about;

    // File, Edit, Image and Help menus, in that order.
    void fillMenuBar(QMenuBar* bar) const;
    // Open, Undo, Redo, Compare, the three zooms, Save PNG, Copy, the remove-paint toggle and
    // Erase, in that order, and a last "More" button whose menu holds Export.
    void fillToolBar(QToolBar* bar) const;

    void refresh();

private:
    QuilloModel& model_;
    bool syncing_ = false;
};

} // namespace quillo
