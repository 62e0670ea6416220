// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTimer>
#include <QWidget>

class QPushButton;

namespace quillo {

class Spinner;

// The panel over the canvas while a photo decodes: "Opening…" and Cancel. It appears only when
// the decode takes longer than a moment, so that a quick open does not flash it.
class OpeningPanel : public QWidget {
    Q_OBJECT

public:
    // How long a decode runs before the panel shows.
    static constexpr int delayMs = 300;

    explicit OpeningPanel(QWidget* parent = nullptr);

    // Follows the editor's opening state: shows after the delay, hides at once.
    void setOpening(bool opening);
    QPushButton* cancelButton() const { return cancel_; }
    Spinner* spinner() const { return spinner_; }

Q_SIGNALS:
    void cancelRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer delay_;
    QPushButton* cancel_;
    Spinner* spinner_;
};

} // namespace quillo
