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
    // Toolbar only.
    QAction* compare;
    QAction* toolZoomOut;
    QAction* toolFit;
    QAction* toolZoomIn;
    QAction* copy;
    // Menus only.
    QAction* quit;
    QAction* clearMask;
    QAction* revert;
    QAction* zoomIn;
    QAction* zoomOut;
    QAction* fit;

    // File, Edit and Image menus, in that order.
    void fillMenuBar(QMenuBar* bar) const;
    // The ten items of the design in their order, the remove-paint toggle before Erase, and a
    // last "More" button whose menu holds Export.
    void fillToolBar(QToolBar* bar) const;

    void refresh();

private:
    QuilloModel& model_;
    bool syncing_ = false;
};

} // namespace quillo
