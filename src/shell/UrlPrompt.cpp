// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/UrlPrompt.h"

#include "provisioning/LamaSource.h"
#include "shell/Icons.h"
#include "shell/ShellStyle.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillo {

UrlPrompt::UrlPrompt(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Model download URL"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    auto* message = new QLabel(tr("Model download URL"), this);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);

    auto* info = new QLabel(tr("Direct https link to the LaMa TorchScript model: a .pt "
                               "file, or a .zip containing a .pt or .ptc. Leave empty "
                               "for the default."),
                            this);
    info->setWordWrap(true);
    info->setMaximumWidth(420);

    field_ = new QLineEdit(this);
    field_->setFixedSize(420, 24);
    // Encoded, exactly as stored: a decoded "%20" would read back as a space, which no URL holds.
    field_->setText(LamaSource::url().toString(QUrl::FullyEncoded));
    // Scrolled to the start, so that the scheme shows; all selected, so typing replaces it.
    showFromStart();
    field_->installEventFilter(this);

    reason_ = new QLabel(this);
    reason_->setWordWrap(true);
    reason_->setMaximumWidth(420);
    reason_->setTextFormat(Qt::PlainText);
    ShellStyle::setTextColor(reason_, ShellStyle::errorRed());
    reason_->hide();
    // A new attempt takes the old reason away.
    connect(field_, &QLineEdit::textEdited, reason_, &QWidget::hide);

    auto* buttons = new QDialogButtonBox(this);
    save_ = buttons->addButton(tr("Save"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    save_->setDefault(true);
    save_->setAutoDefault(true);
    cancel_->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    layout->addWidget(message);
    layout->addWidget(info);
    layout->addWidget(field_);
    layout->addWidget(reason_);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    field_->setFocus();
}

QString UrlPrompt::refusedText() {
    return tr("This location can't be used: it must be a full https:// link with a "
              "host name. Leave the field empty for the default.");
}

void UrlPrompt::showFromStart() {
    const int length = int(field_->text().size());
    field_->setSelection(length, -length);
}

bool UrlPrompt::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::FocusIn) {
        // Taking the focus puts the cursor at the end; put the start back in view afterwards.
        QMetaObject::invokeMethod(this, &UrlPrompt::showFromStart, Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, event);
}

void UrlPrompt::accept() {
    // The setting's own checks decide; the prompt only reports a refusal.
    if (!LamaSource::storeFromPrompt(field_->text())) {
        reason_->setText(refusedText());
        reason_->show();
        field_->setFocus();
        return;
    }
    QDialog::accept();
}

} // namespace quillo
