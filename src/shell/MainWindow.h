#pragma once

#include "shell/QtFileDialogs.h"

#include <QMainWindow>

class QToolBar;

namespace quillo {

class Actions;
class ContentView;
class QuilloModel;

// The application's one window: the content, the toolbar and the File, Edit and Image menus,
// all working on the one editor, which must outlive the window.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QuilloModel& model, QWidget* parent = nullptr);
    ~MainWindow() override;

    ContentView* content() const { return content_; }
    Actions* actions() const { return actions_; }
    QToolBar* toolBar() const { return toolBar_; }

private:
    QuilloModel& model_;
    QtFileDialogs dialogs_;
    Actions* actions_;
    ContentView* content_;
    QToolBar* toolBar_;
};

} // namespace quillo
