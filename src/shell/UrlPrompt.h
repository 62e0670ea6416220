#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace quillo {

// The modal prompt in which the user edits the model download URL.
class UrlPrompt : public QDialog {
    Q_OBJECT

public:
    explicit UrlPrompt(QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QLineEdit* field_;
    QPushButton* save_;
    QPushButton* cancel_;
};

} // namespace quillo
