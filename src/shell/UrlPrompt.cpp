#include "shell/UrlPrompt.h"

#include "provisioning/LamaSource.h"
#include "shell/Icons.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace quillo {

UrlPrompt::UrlPrompt(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Model download URL"));
    setModal(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    auto* message = new QLabel(QStringLiteral("Model download URL"), this);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);

    auto* info = new QLabel(QStringLiteral("Direct https link to the LaMa TorchScript model: a .pt "
                                           "file, or a .zip containing a .pt or .ptc. Leave empty "
                                           "for the default."),
                            this);
    info->setWordWrap(true);
    info->setMaximumWidth(420);

    field_ = new QLineEdit(this);
    field_->setFixedSize(420, 24);
    field_->setText(LamaSource::url().toString());

    auto* buttons = new QDialogButtonBox(this);
    save_ = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    save_->setDefault(true);
    save_->setAutoDefault(true);
    cancel_->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    layout->addWidget(message);
    layout->addWidget(info);
    layout->addWidget(field_);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    field_->setFocus();
}

} // namespace quillo
