// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/ShortcutsWindow.h"

#include "shell/ShellText.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quillo {

// Builds a read-only, two-column table of key and command pairs from ShellText::shortcuts() and
// opens the dialog large enough to show it. All the work happens once in the constructor, so the
// rows stay as they were when the window was made. The final size is added up from the finished
// table and button box, so filling and fitting the table has to come before the measuring.
ShortcutsWindow::ShortcutsWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Keyboard Shortcuts"));
    setModal(false);

    const QList<ShellText::Shortcut> rows = ShellText::shortcuts();
    table_ = new QTableWidget(int(rows.size()), 2, this);
    table_->setHorizontalHeaderLabels({tr("Keys"), tr("Command")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setShowGrid(false);
    table_->setAlternatingRowColors(true);
    for (int i = 0; i < rows.size(); ++i) {
        table_->setItem(i, 0, new QTableWidgetItem(rows[i].keys));
        table_->setItem(i, 1, new QTableWidgetItem(rows[i].command));
    }
    // Rows and columns take the size of their contents here; the sums further down read these
    // sizes.
    table_->resizeColumnsToContents();
    table_->resizeRowsToContents();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, so the box reports it through rejected rather than accepted.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(buttons);

    // The whole table at once where the screen allows it; it scrolls otherwise.
    const int frame = 2 * table_->frameWidth();
    // With a frame width of 1, a 24-pixel header and ten rows of 30, this comes to 24 + 2 + 300 =
    // 326.
    int height = table_->horizontalHeader()->sizeHint().height() + frame;
    for (int i = 0; i < table_->rowCount(); ++i) {
        height += table_->rowHeight(i);
    }
    // The vertical scroll bar's width is counted even when it isn't needed. If it does appear, it
    // then takes no room from the columns, which could not be scrolled sideways.
    const int width = table_->columnWidth(0) + table_->columnWidth(1) + frame +
                      table_->verticalScrollBar()->sizeHint().width() + 24;
    const QMargins m = layout->contentsMargins();
    QSize wanted(width + m.left() + m.right(),
                 height + layout->spacing() + buttons->sizeHint().height() + m.top() + m.bottom());
    if (const QScreen* screen = this->screen()) {
        // Each side is capped separately: 500 x 1000 wanted on an available 1920 x 1000 gives 500
        // x 900.
        wanted = wanted.boundedTo(screen->availableSize() * 0.9);
    }
    resize(wanted);
}

} // namespace quillo
