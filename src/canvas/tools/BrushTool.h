// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "canvas/tools/Tool.h"
#include "document/MaskStore.h"

#include <optional>

namespace quillo {

class CanvasView;

// Paints or removes paint with the editor's round, soft brush: the press leaves one dab (and
// records the undo step through the editor), each drag paints the segment since the last point.
// The right button removes paint whatever the brush is set to.
class BrushTool : public Tool {
public:
    explicit BrushTool(CanvasView& view) : view_(view) {}

    bool press(QPointF viewPoint, Qt::MouseButton button) override;
    void drag(QPointF viewPoint) override;
    void finish() override;
    bool isActive() const override { return active_; }

    // What the stroke in progress does to the mask.
    MaskStore::Mode mode() const { return mode_; }

private:
    CanvasView& view_;
    // The end of the last segment, in image pixels.
    std::optional<QPointF> lastImagePoint_;
    MaskStore::Mode mode_ = MaskStore::Mode::paint;
    bool active_ = false;
};

} // namespace quillo
