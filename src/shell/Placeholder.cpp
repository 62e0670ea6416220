// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/Placeholder.h"

#include "shell/Icons.h"
#include "shell/ShellStyle.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillo {

// Stacks a symbol, a title, a hint and a button in one centred column, and passes a click on the
// button on as openRequested without opening anything itself. The symbol and the hint share one
// dimmed colour, worked out once from the palette at construction.
Placeholder::Placeholder(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // It lies over the canvas, so its dimmed text must read against the canvas's colour.
    const QColor secondary =
        ShellStyle::secondaryTextOn(palette(), palette().color(QPalette::Dark));

    auto* symbol = new QLabel(this);
    // The device pixel ratio keeps the symbol sharp on dense screens: at ratio 2, the 54 logical
    // pixels are drawn from 108 physical ones.
    symbol->setPixmap(Icons::tinted(QStringLiteral("wand.and.stars"), secondary)
                          .pixmap(QSize(54, 54), devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);

    auto* title = new QLabel(tr("Drop a photo here"), this);
    title->setFont(ShellStyle::title2(font()));
    title->setAlignment(Qt::AlignCenter);

    auto* hint = new QLabel(tr("or click Open to choose one"), this);
    hint->setAlignment(Qt::AlignCenter);
    ShellStyle::setTextColor(hint, secondary);

    open_ = new QPushButton(tr("Open…"), this);
    // The large control size.
    open_->setMinimumSize(110, 34);
    connect(open_, &QPushButton::clicked, this, &Placeholder::openRequested);

    layout->addWidget(symbol, 0, Qt::AlignHCenter);
    layout->addWidget(title, 0, Qt::AlignHCenter);
    layout->addWidget(hint, 0, Qt::AlignHCenter);
    layout->addWidget(open_, 0, Qt::AlignHCenter);
}

} // namespace quillo
