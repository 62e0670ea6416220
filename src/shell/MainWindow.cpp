// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/MainWindow.h"

#include "canvas/CanvasView.h"
#include "editor/QuilloModel.h"
#include "shell/Actions.h"
#include "shell/CanvasKeyFilter.h"
#include "shell/ContentView.h"
#include "shell/Icons.h"
#include "shell/ShellText.h"
#include "shell/ShortcutsWindow.h"
#include "shell/ToolBarOverflow.h"
#include "shell/WorkArea.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QToolBar>

namespace quillo {

MainWindow::MainWindow(QuilloModel& model, QWidget* parent)
    : QMainWindow(parent), model_(model), dialogs_(this) {
    setWindowTitle(QStringLiteral("Quillo"));
    setWindowIcon(Icons::application());
    model_.setDialogs(&dialogs_);

    actions_ = new Actions(model_, this);
    content_ = new ContentView(model_, this);
    setCentralWidget(content_);
    // Ends with the canvas it hands the keys to.
    CanvasView* canvas = content_->workArea()->canvas();
    new CanvasKeyFilter(*this, *canvas, canvas);

    toolBar_ = new QToolBar(tr("Toolbar"), this);
    toolBar_->setObjectName(QStringLiteral("mainToolBar"));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    toolBar_->setContextMenuPolicy(Qt::PreventContextMenu);
    actions_->fillToolBar(toolBar_);
    // In a narrow window the commands with keys and gestures of their own leave first; Open,
    // Save and Erase stay longest.
    auto* overflow = new ToolBarOverflow(toolBar_);
    overflow->setLeavingOrder({actions_->toolZoomIn, actions_->toolFit, actions_->toolZoomOut,
                               actions_->copy, actions_->redo, actions_->compare});
    addToolBar(Qt::TopToolBarArea, toolBar_);

    actions_->fillMenuBar(menuBar());
    connect(actions_->quit, &QAction::triggered, this, &QWidget::close);
    connect(actions_->shortcuts, &QAction::triggered, this, &MainWindow::showShortcuts);
    connect(actions_->about, &QAction::triggered, this, &MainWindow::showAbout);
    connect(&model_, &QuilloModel::changed, this, &MainWindow::refreshTitle);
    refreshTitle();

    // A comfortable first size where the screen allows it; the content sets the minimum.
    QSize size(1100, 780);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableSize() * 0.9);
    }
    resize(size.expandedTo(minimumSizeHint()));
    // The first focus goes to the photo, not to the banner's first button.
    content_->workArea()->canvas()->setFocus(Qt::OtherFocusReason);
}

MainWindow::~MainWindow() {
    model_.setDialogs(nullptr);
}

void MainWindow::refreshTitle() {
    QString title = QStringLiteral("Quillo");
    if (model_.hasImage()) {
        const QString name = model_.sourcePath().isEmpty()
                                 ? tr("Untitled")
                                 : QFileInfo(model_.sourcePath()).fileName();
        title = name + QStringLiteral("[*] \u2014 Quillo");
    }
    if (title != windowTitle()) {
        setWindowTitle(title);
    }
    setWindowModified(model_.hasImage() && model_.hasUnsavedEdits());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!model_.settleUnsavedEdits(FileDialogs::Leaving::close)) {
        event->ignore();
        return;
    }
    // Going on ends a running erase, whose result nobody would see.
    model_.cancelErase();
    QMainWindow::closeEvent(event);
}

void MainWindow::showShortcuts() {
    if (!shortcuts_) {
        shortcuts_ = new ShortcutsWindow(this);
    }
    shortcuts_->show();
    shortcuts_->raise();
    shortcuts_->activateWindow();
}

void MainWindow::showAbout() {
    QMessageBox::about(this, tr("About Quillo"), ShellText::about(QStringLiteral(QUILLO_VERSION)));
}

} // namespace quillo
