// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/Actions.h"

#include "editor/QuilloModel.h"
#include "shell/Icons.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>

namespace quillo {

namespace {

// Builds the window's commands as QActions, wires them to the editor model and places them in the
// menu bar and the toolbar. A triggered command calls the model; whenever the model emits changed,
// refresh() reads its state back and sets what is enabled and checked. Compare and Remove Paint
// work in both directions, and syncing_ tells a user's click from refresh()'s own update. Quit and
// the two Help commands are made here but not connected here. Both fill methods hand out the same
// action objects, so one refresh() serves menus and toolbar together.
QAction* make(QObject* parent, const QString& text, const QString& toolTip = {},
              const QString& symbol = {}) {
    auto* a = new QAction(text, parent);
    // Left unset, the tooltip falls back to the action's text, which is enough for the commands
    // that only menus show.
    if (!toolTip.isEmpty()) {
        a->setToolTip(toolTip);
    }
    if (!symbol.isEmpty()) {
        a->setIcon(Icons::symbol(symbol));
    }
    // Menus on Linux show icons; these menu items read best as plain text.
    a->setIconVisibleInMenu(false);
    return a;
}

} // namespace

Actions::Actions(QuilloModel& model, QObject* parent) : QObject(parent), model_(model) {
    open =
        make(this, tr("Open…"), tr("Open an image (Ctrl+O)"), QStringLiteral("photo.on.rectangle"));
    open->setIconText(tr("Open"));
    open->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));

    undo = make(this, tr("Undo"), tr("Undo (Ctrl+Z)"), QStringLiteral("arrow.uturn.backward"));
    undo->setShortcut(QKeySequence(QStringLiteral("Ctrl+Z")));

    redo = make(this, tr("Redo"), tr("Redo (Shift+Ctrl+Z)"), QStringLiteral("arrow.uturn.forward"));
    // Ctrl+Y too, as most Linux programs have it.
    redo->setShortcuts(
        {QKeySequence(QStringLiteral("Ctrl+Shift+Z")), QKeySequence(QStringLiteral("Ctrl+Y"))});

    compare = make(this, tr("Compare"), tr("Before / after comparison"),
                   QStringLiteral("square.split.2x1"));
    compare->setCheckable(true);

    // The toolbar's zoom actions carry no shortcut, though their tooltips name one: the keys
    // belong to the menu actions made below. The same key on two enabled actions would be
    // ambiguous to Qt, and neither would trigger.
    toolZoomOut = make(this, tr("Zoom Out"), tr("Zoom out (Ctrl+-)"),
                       QStringLiteral("minus.magnifyingglass"));
    toolFit = make(this, tr("Fit"), tr("Fit to window (Ctrl+0)"),
                   QStringLiteral("arrow.up.left.and.down.right.magnifyingglass"));
    toolZoomIn =
        make(this, tr("Zoom In"), tr("Zoom in (Ctrl++)"), QStringLiteral("plus.magnifyingglass"));

    save = make(this, tr("Save as PNG…"), tr("Save as PNG (Ctrl+S)"),
                QStringLiteral("square.and.arrow.down"));
    // Toolbar buttons show this shorter name, menu items the full text.
    save->setIconText(tr("Save PNG"));
    save->setShortcut(QKeySequence(QStringLiteral("Ctrl+S")));

    exportImage = make(this, tr("Export…"), tr("Export as JPEG, WebP, PNG or TIFF (Shift+Ctrl+E)"),
                       QStringLiteral("square.and.arrow.up"));
    exportImage->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+E")));

    removePaint = make(this, tr("Remove Paint"),
                       tr("Remove paint from the mask (E); a right-button drag "
                          "always removes"),
                       QStringLiteral("eraser"));
    removePaint->setCheckable(true);
    removePaint->setShortcut(QKeySequence(QStringLiteral("E")));

    copy = make(this, tr("Copy"), tr("Copy the result to the clipboard"),
                QStringLiteral("doc.on.clipboard"));
    copy->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));

    erase = make(this, tr("Erase Masked Area"), tr("Erase the masked area (Ctrl+Return)"),
                 QStringLiteral("wand.and.stars"));
    erase->setIconText(tr("Erase"));
    // Qt tells the main Return key from the keypad's Enter, so both are listed.
    erase->setShortcuts(
        {QKeySequence(QStringLiteral("Ctrl+Return")), QKeySequence(QStringLiteral("Ctrl+Enter"))});

    quit = make(this, tr("Quit"));
    quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    quit->setMenuRole(QAction::QuitRole);

    clearMask = make(this, tr("Clear Mask"));
    clearMask->setShortcut(QKeySequence(QStringLiteral("Ctrl+Backspace")));
    revert = make(this, tr("Revert to Original"));
    zoomIn = make(this, tr("Zoom In"));
    // On many keyboards plus is Shift with the equals key; Ctrl+= lets the user zoom in without
    // Shift.
    zoomIn->setShortcuts(
        {QKeySequence(QStringLiteral("Ctrl++")), QKeySequence(QStringLiteral("Ctrl+="))});
    zoomOut = make(this, tr("Zoom Out"));
    zoomOut->setShortcut(QKeySequence(QStringLiteral("Ctrl+-")));
    fit = make(this, tr("Fit to Window"));
    fit->setShortcut(QKeySequence(QStringLiteral("Ctrl+0")));
    shortcuts = make(this, tr("Keyboard Shortcuts"));
    about = make(this, tr("About Quillo"));
    // On a platform with an application menu, such as macOS, the role moves the item there.
    about->setMenuRole(QAction::AboutRole);

    // The model is the receiver in the connections below, so they end when it is destroyed. The
    // lambdas also drop the checked flag that triggered carries.
    QuilloModel* m = &model_;
    connect(open, &QAction::triggered, m, [m] { m->openPanel(); });
    connect(undo, &QAction::triggered, m, [m] { m->undo(); });
    connect(redo, &QAction::triggered, m, [m] { m->redo(); });
    connect(save, &QAction::triggered, m, [m] { m->savePNG(); });
    connect(erase, &QAction::triggered, m, [m] { m->erase(); });
    connect(copy, &QAction::triggered, m, [m] { m->copyToClipboard(); });
    connect(exportImage, &QAction::triggered, m, [m] { m->exportImage(); });
    connect(clearMask, &QAction::triggered, m, [m] { m->clearMask(); });
    connect(revert, &QAction::triggered, m, [m] { m->revertToOriginal(); });
    // The toolbar action and its menu counterpart differ only in when they are enabled; they do
    // the same thing.
    for (QAction* a : {toolZoomIn, zoomIn}) {
        connect(a, &QAction::triggered, m, [m] { m->zoomIn(); });
    }
    for (QAction* a : {toolZoomOut, zoomOut}) {
        connect(a, &QAction::triggered, m, [m] { m->zoomOut(); });
    }
    for (QAction* a : {toolFit, fit}) {
        connect(a, &QAction::triggered, m, [m] { m->fitToWindow(); });
    }
    // toggled fires for a click and for setChecked() alike. The first test stops refresh() from
    // answering the model with its own state, the second avoids setting a value the model already
    // has.
    connect(compare, &QAction::toggled, this, [this](bool on) {
        if (!syncing_ && on != model_.compare()) {
            model_.setCompare(on);
        }
    });
    connect(removePaint, &QAction::toggled, this, [this](bool on) {
        if (!syncing_ && on != model_.removing()) {
            model_.setRemoving(on);
        }
    });

    connect(m, &QuilloModel::changed, this, &Actions::refresh);
    // Sets the first state, without waiting for the model to change.
    refresh();
}

// Commands that would alter the picture, the mask or the history wait while the model is busy.
// Save, Export, Copy and the toolbar's zooms need only an image. The menu's zoom actions and
// Remove Paint are not touched here, so they stay enabled.
void Actions::refresh() {
    const bool hasImage = model_.hasImage();
    const bool busy = model_.isBusy();
    const bool paint = model_.maskHasPaint();

    undo->setEnabled(model_.canUndo() && !busy);
    redo->setEnabled(model_.canRedo() && !busy);
    save->setEnabled(hasImage);
    exportImage->setEnabled(hasImage);
    copy->setEnabled(hasImage);
    erase->setEnabled(paint && !busy);
    clearMask->setEnabled(paint && !busy);
    revert->setEnabled(model_.edited() && !busy);
    for (QAction* a : {toolZoomOut, toolFit, toolZoomIn}) {
        a->setEnabled(hasImage);
    }
    compare->setEnabled(model_.edited());
    // setChecked() runs the toggled handlers before it returns, so the flag has to cover both
    // calls and be cleared after them.
    syncing_ = true;
    compare->setChecked(model_.compare());
    removePaint->setChecked(model_.removing());
    syncing_ = false;
}

// The menus belong to bar, while the actions keep this object as parent and are only referred to.
void Actions::fillMenuBar(QMenuBar* bar) const {
    QMenu* file = bar->addMenu(tr("&File"));
    file->addAction(open);
    file->addAction(save);
    file->addAction(exportImage);
    file->addSeparator();
    file->addAction(quit);

    QMenu* edit = bar->addMenu(tr("&Edit"));
    edit->addAction(undo);
    edit->addAction(redo);
    edit->addSeparator();
    edit->addAction(copy);

    QMenu* image = bar->addMenu(tr("&Image"));
    image->addAction(erase);
    image->addAction(clearMask);
    image->addAction(revert);
    image->addAction(removePaint);
    image->addSeparator();
    image->addAction(zoomIn);
    image->addAction(zoomOut);
    image->addAction(fit);

    QMenu* help = bar->addMenu(tr("&Help"));
    help->addAction(shortcuts);
    help->addAction(about);
}

void Actions::fillToolBar(QToolBar* bar) const {
    // The order of this list is the order on the toolbar.
    for (QAction* a : {open, undo, redo, compare, toolZoomOut, toolFit, toolZoomIn, save, copy,
                       removePaint, erase}) {
        bar->addAction(a);
    }
    auto* more = new QToolButton(bar);
    more->setObjectName(QStringLiteral("moreButton"));
    more->setText(tr("More"));
    more->setToolTip(tr("More commands"));
    more->setIcon(Icons::symbol(QStringLiteral("ellipsis.circle")));
    // A press opens the menu at once; the button has no command of its own.
    more->setPopupMode(QToolButton::InstantPopup);
    // Shown like the toolbar's own items, whatever style the toolbar takes.
    more->setToolButtonStyle(bar->toolButtonStyle());
    // The call above copies the style once; this keeps the button in step when the toolbar changes
    // later.
    QObject::connect(bar, &QToolBar::toolButtonStyleChanged, more,
                     &QToolButton::setToolButtonStyle);
    // setMenu() doesn't take ownership, so the button is made the menu's parent.
    auto* menu = new QMenu(more);
    menu->addAction(exportImage);
    more->setMenu(menu);
    bar->addWidget(more);
}

} // namespace quillo
