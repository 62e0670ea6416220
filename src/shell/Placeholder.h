// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QPushButton;

namespace quillo {

// What the empty work area shows: an invitation to drop a photo, and an Open… button.
class Placeholder : public QWidget {
    Q_OBJECT

public:
    explicit Placeholder(QWidget* parent = nullptr);

    QPushButton* openButton() const { return open_; }

Q_SIGNALS:
    void openRequested();

private:
    QPushButton* open_;
};

} // namespace quillo
