// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>

class QKeyEvent;
class QWidget;

namespace quillo {

class CanvasView;

// The window's policy for the canvas's keys (Space to pan, "[" and "]" for the brush size, a
// held "\" to show the photo as opened): they work whenever the window is active and no text
// field there is being edited, wherever the keyboard focus is, and go to the canvas before the
// focused widget sees them. Space then never presses a focused button, unless the user moved the
// focus there with Tab. Watches the whole application; the window and the canvas must outlive it
// (it lives as the canvas's child).
class CanvasKeyFilter : public QObject {
    Q_OBJECT

public:
    CanvasKeyFilter(QWidget& window, CanvasView& canvas, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool inWindow(const QObject* watched) const;
    bool keysAreOurs(const QKeyEvent* event) const;

    QWidget& window_;
    CanvasView& canvas_;
    // The widget the user last moved the focus to with Tab: Space still presses it, as aimed.
    QPointer<QWidget> tabbedTo_;
};

} // namespace quillo
