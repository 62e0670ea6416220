// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "canvas/tools/Tool.h"

namespace quillo {

class CanvasView;

// In compare mode: the before/after divider follows the pointer, held within the photo's
// width. Only the left button moves it.
class CompareDividerTool : public Tool {
public:
    explicit CompareDividerTool(CanvasView& view) : view_(view) {}

    bool press(QPointF viewPoint, Qt::MouseButton button) override;
    void drag(QPointF viewPoint) override { moveTo(viewPoint); }
    void finish() override { active_ = false; }
    bool isActive() const override { return active_; }

private:
    void moveTo(QPointF viewPoint);

    CanvasView& view_;
    bool active_ = false;
};

} // namespace quillo
