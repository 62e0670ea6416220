#include "shell/ShortcutsWindow.h"

#include "shell/ShellText.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace quillo {

ShortcutsWindow::ShortcutsWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Keyboard Shortcuts"));
    setModal(false);

    const QList<ShellText::Shortcut> rows = ShellText::shortcuts();
    table_ = new QTableWidget(int(rows.size()), 2, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("Keys"), QStringLiteral("Command")});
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
    table_->resizeColumnsToContents();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->resizeRowsToContents();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addWidget(buttons);

    // The whole table at once where the screen allows it; it scrolls otherwise.
    int height = table_->horizontalHeader()->height() + 2 * table_->frameWidth();
    for (int i = 0; i < table_->rowCount(); ++i) {
        height += table_->rowHeight(i);
    }
    const int width = table_->columnWidth(0) + table_->horizontalHeader()->sectionSizeHint(1) +
                      2 * table_->frameWidth() + 160;
    table_->setMinimumSize(qMin(width, 640), qMin(height, 520));
}

} // namespace quillo
