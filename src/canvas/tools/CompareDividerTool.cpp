// SPDX-License-Identifier: GPL-3.0-or-later
#include "canvas/tools/CompareDividerTool.h"

#include "canvas/CanvasView.h"
#include "editor/QuilloModel.h"

#include <algorithm>

namespace quillo {

bool CompareDividerTool::press(QPointF p, Qt::MouseButton button) {
    if (button != Qt::LeftButton) {
        return false;
    }
    active_ = true;
    moveTo(p);
    return true;
}

void CompareDividerTool::moveTo(QPointF p) {
    const auto g = view_.geometry();
    if (!g) {
        return;
    }
    const double v = (p.x() - g->rect.left()) / g->rect.width();
    // Written so that a NaN from a degenerate width lands on 0.
    view_.model().setCompareSplit(std::min(v >= 0 ? v : 0.0, 1.0));
    view_.update();
}

} // namespace quillo
