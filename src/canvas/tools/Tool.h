// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QPointF>

namespace quillo {

// One gesture of the canvas's main mouse buttons: a stroke, a pan or a move of the compare
// divider. The canvas picks the tool for each press from its input map, hands it the drags while
// the gesture runs and ends it at the release, or earlier when the canvas loses the mouse. Points
// are in view coordinates.
class Tool {
public:
    virtual ~Tool() = default;

    // A press of the given button; true when it begins the tool's gesture.
    virtual bool press(QPointF viewPoint, Qt::MouseButton button) = 0;
    // A move of the pointer while the gesture runs.
    virtual void drag(QPointF viewPoint) = 0;
    // Ends the gesture: at its release, or when the release will never come. Whatever the
    // gesture already did stays done.
    virtual void finish() = 0;
    virtual bool isActive() const = 0;
};

} // namespace quillo
