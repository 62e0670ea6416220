// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace quillo {

// The modal prompt in which the user edits the model download URL. Save stores it through the
// model source setting; a location the setting refuses keeps the prompt open and says why.
class UrlPrompt : public QDialog {
    Q_OBJECT

public:
    explicit UrlPrompt(QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    // Under the field: why the typed location can't be used; hidden until Save refuses.
    QLabel* reason() const { return reason_; }

    static QString refusedText();

    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showFromStart();

    QLineEdit* field_;
    QLabel* reason_;
    QPushButton* save_;
    QPushButton* cancel_;
};

} // namespace quillo
