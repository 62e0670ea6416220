// SPDX-License-Identifier: GPL-3.0-or-later
#include "canvas/tools/PanTool.h"

#include "canvas/CanvasView.h"
#include "editor/QuilloModel.h"

namespace quillo {

// A press only stores the start point, whose presence marks the gesture active; each drag adds the
// step since then to the pan.
bool PanTool::press(QPointF p, Qt::MouseButton) {
    last_ = p;
    return true;
}

void PanTool::drag(QPointF p) {
    if (!last_) {
        return;
    }
    QuilloModel& model = view_.model();
    model.setPan(model.pan() + (p - *last_));
    last_ = p;
    view_.update();
}

} // namespace quillo
