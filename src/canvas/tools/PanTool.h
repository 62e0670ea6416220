// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "canvas/tools/Tool.h"

#include <optional>

namespace quillo {

class CanvasView;

// Moves the photo with the pointer: the editor's pan follows every drag by the distance since
// the previous event of the gesture.
class PanTool : public Tool {
public:
    explicit PanTool(CanvasView& view) : view_(view) {}

    bool press(QPointF viewPoint, Qt::MouseButton button) override;
    void drag(QPointF viewPoint) override;
    void finish() override { last_.reset(); }
    bool isActive() const override { return last_.has_value(); }

private:
    CanvasView& view_;
    std::optional<QPointF> last_;
};

} // namespace quillo
