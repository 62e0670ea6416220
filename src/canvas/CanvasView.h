// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "canvas/CanvasGeometry.h"
#include "canvas/CanvasPainter.h"
#include "canvas/tools/BrushTool.h"
#include "canvas/tools/CompareDividerTool.h"
#include "canvas/tools/PanTool.h"
#include "document/MaskStore.h"

#include <QPointF>
#include <QWidget>
#include <optional>

class QNativeGestureEvent;

namespace quillo {

class QuilloModel;

// The canvas: shows the editor's photo, mask tint, brush outline and before/after split (its
// CanvasPainter), and turns mouse, wheel, gesture and key input into strokes, pans, zooms, divider
// moves and brush size changes. The gestures of the main buttons are its tools (BrushTool,
// PanTool, CompareDividerTool); it keeps only the state of the gesture in progress, and ends it
// when the mouse is taken from it (a dialog, another window, a lost release). Everything it shows
// is read from the editor at paint time. The editor must outlive the view. Its keys (Space to pan,
// "[" and "]" for the brush size, a held "\" to show the photo as opened) reach it while it has the
// focus; the window hands them over from elsewhere.
class CanvasView : public QWidget {
    Q_OBJECT

public:
    // The factor of one "[" press; "]" divides by it. The limits are the editor's (Limits).
    static constexpr double brushStep = 0.85;
    static constexpr double smartZoomFactor = 2.5;

    explicit CanvasView(QuilloModel& model, QWidget* parent = nullptr);

    // The photo's place in the view at the editor's zoom and pan; nothing without an image.
    std::optional<CanvasGeometry> geometry() const;

    // The pointer position the brush outline follows, absent once the pointer has left.
    std::optional<QPointF> mousePoint() const { return mousePoint_; }
    bool isPainting() const { return brush_.isActive(); }
    bool isPanning() const { return handPan_.isActive() || buttonPan_.isActive(); }
    // The stroke in progress removes paint (a right-button drag, or the editor's removing brush).
    bool isRemoving() const { return isPainting() && brush_.mode() == MaskStore::Mode::remove; }
    // While "\" is held: the photo as opened is shown in place of the result.
    bool showsOriginal() const { return showOriginal_; }
    bool outlineVisible() const;

    // Zooms by factor keeping the image point under viewPoint in place, within the zoom limits.
    void zoomBy(double factor, QPointF viewPoint);

    // The canvas's share of a key event: Space held, "[", "]", a held "\". True when it was
    // used; other keys are left to whoever sent them.
    bool handleKey(QKeyEvent* event);
    // Ends the gestures in progress as their releases would.
    void endGestures();

    // For its tools.
    QuilloModel& model() const { return model_; }
    // Repaints the part of the view that shows these image pixels.
    void updateImageRect(const QRect& imagePixels, const CanvasGeometry& g);

    QSize sizeHint() const override { return {800, 600}; }
    QSize minimumSizeHint() const override { return {160, 120}; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void refresh();
    void refreshCursor();
    void nativeGesture(QNativeGestureEvent* event);
    void setBrushSize(double size);
    void setSpaceHeld(bool held);
    void setShowOriginal(bool on);
    // Ends the gestures whose release was lost: their button is no longer held, or is pressed
    // again.
    void endStaleGestures(Qt::MouseButtons held, Qt::MouseButton pressed = Qt::NoButton);
    void endMainGesture();

    // The part of the view the brush outline covers.
    QRect outlineBounds() const;

    QuilloModel& model_;
    std::optional<QPointF> mousePoint_;
    bool spaceHeld_ = false;
    bool showOriginal_ = false;

    BrushTool brush_{*this};
    // Left-button pans, with Alt or Space held.
    PanTool handPan_{*this};
    CompareDividerTool divider_{*this};
    // Drags of the middle and the other extra buttons pan, also alongside another gesture.
    PanTool buttonPan_{*this};
    // The tool of the main-button gesture in progress, and its button.
    Tool* gesture_ = nullptr;
    Qt::MouseButton gestureButton_ = Qt::NoButton;

    CanvasPainter painter_{*this};
};

} // namespace quillo
