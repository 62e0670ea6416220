#pragma once

#include "canvas/CanvasGeometry.h"
#include "canvas/DropShadow.h"
#include "canvas/ScaledImageCache.h"

#include <QPointF>
#include <QWidget>
#include <optional>

class QImage;
class QNativeGestureEvent;

namespace quillo {

class QuilloModel;

// The canvas: shows the editor's photo, mask tint, brush outline and before/after split, and
// turns mouse, wheel, gesture and key input into strokes, pans, zooms, divider moves and brush
// size changes. It keeps only the state of the gesture in progress; everything it shows is read
// from the editor at paint time. The editor must outlive the view.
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
    bool isPainting() const { return painting_; }
    bool isPanning() const { return panning_ || extraPanPoint_.has_value(); }
    bool outlineVisible() const;

    // Zooms by factor keeping the image point under viewPoint in place, within the zoom limits.
    void zoomBy(double factor, QPointF viewPoint);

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
    void setSplitFrom(QPointF viewPoint, const CanvasGeometry& g);
    void setBrushSize(double size);

    // Repaint requests for the parts a stroke or a pointer move changed.
    void updateImageRect(const QRect& imagePixels, const CanvasGeometry& g);
    QRect outlineBounds() const;

    void paintPhoto(QPainter& painter, const QImage& image, ScaledImageCache& cache,
                    const CanvasGeometry& g, const QRect& exposed);
    void paintVisiblePart(QPainter& painter, const QImage& image, const CanvasGeometry& g,
                          const QRect& exposed, bool smooth);
    void paintCompare(QPainter& painter, const CanvasGeometry& g, const QRect& exposed);
    void paintOutline(QPainter& painter, const CanvasGeometry& g);
    void paintLabel(QPainter& painter, const QString& text, QPointF at, bool left);

    QuilloModel& model_;
    std::optional<QPointF> mousePoint_;
    std::optional<QPointF> lastImagePoint_;
    // Where the last extra-button drag event was; present while such a drag pans.
    std::optional<QPointF> extraPanPoint_;
    bool painting_ = false;
    bool panning_ = false;
    bool spaceHeld_ = false;

    ScaledImageCache currentCache_;
    ScaledImageCache originalCache_;
    DropShadow shadow_;
};

} // namespace quillo
