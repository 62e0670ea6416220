// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class QMimeData;

namespace quillo {

class BusyPanel;
class CanvasView;
class DropHighlight;
class OpeningPanel;
class Placeholder;
class QuilloModel;

// The part of the window that shows the photo: the canvas, and stacked over it the placeholder
// (no image yet), the busy panel (erase running), the opening panel (a photo decoding) and the
// drop highlight (drag hovering). It is
// the window's only drop target.
class WorkArea : public QWidget {
    Q_OBJECT

public:
    WorkArea(QuilloModel& model, QWidget* parent = nullptr);

    // Takes a drop: true when it is accepted. The file or bytes are loaded from the event loop,
    // so the drag source is answered before any decoding.
    bool handleDrop(const QMimeData* data);
    bool dropTargeted() const { return dropTargeted_; }

    CanvasView* canvas() const { return canvas_; }
    Placeholder* placeholder() const { return placeholder_; }
    BusyPanel* busyPanel() const { return busy_; }
    OpeningPanel* openingPanel() const { return opening_; }
    DropHighlight* dropHighlight() const { return highlight_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void refresh();
    void placeLayers();
    void setDropTargeted(bool on);

    QuilloModel& model_;
    CanvasView* canvas_;
    Placeholder* placeholder_;
    BusyPanel* busy_;
    OpeningPanel* opening_;
    DropHighlight* highlight_;
    bool dropTargeted_ = false;
    bool wasBusy_ = false;
    qint64 passesAtBegin_ = 0;
};

} // namespace quillo
