// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "shell/QtFileDialogs.h"

#include <QMainWindow>

class QToolBar;

namespace quillo {

class Actions;
class ContentView;
class QuilloModel;
class ShortcutsWindow;

// The application's one window: the content, the toolbar and the File, Edit, Image and Help
// menus, all working on the one editor, which must outlive the window. Its title names the
// photo and marks unsaved edits; closing it with such edits, or during an erase, asks first.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QuilloModel& model, QWidget* parent = nullptr);
    ~MainWindow() override;

    ContentView* content() const { return content_; }
    Actions* actions() const { return actions_; }
    QToolBar* toolBar() const { return toolBar_; }
    // Help › Keyboard Shortcuts, made when first asked for.
    ShortcutsWindow* shortcutsWindow() const { return shortcuts_; }

    void showShortcuts();
    void showAbout();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refreshTitle();

    QuilloModel& model_;
    QtFileDialogs dialogs_;
    Actions* actions_;
    ContentView* content_;
    QToolBar* toolBar_;
    ShortcutsWindow* shortcuts_ = nullptr;
};

} // namespace quillo
