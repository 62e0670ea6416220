#include "shell/MainWindow.h"

#include "canvas/CanvasView.h"
#include "editor/QuilloModel.h"
#include "shell/Actions.h"
#include "shell/CanvasKeyFilter.h"
#include "shell/ContentView.h"
#include "shell/Icons.h"
#include "shell/ToolBarOverflow.h"
#include "shell/WorkArea.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenuBar>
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

} // namespace quillo
