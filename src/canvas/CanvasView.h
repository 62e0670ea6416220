#pragma once

#include "canvas/CanvasGeometry.h"
#include "canvas/DropShadow.h"
#include "canvas/ScaledImageCache.h"
#include "document/MaskStore.h"

#include <QPointF>
#include <QPointer>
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
// Its keys (Space to pan, "[" and "]" for the brush size, a held "\" to show the photo as
// opened) work whenever its window is active and no text field there is being edited, wherever
// the keyboard focus is; Space then never reaches a focused button, unless the user moved the
// focus there with Tab.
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
    // The stroke in progress removes paint (a right-button drag, or the editor's removing brush).
    bool isRemoving() const { return painting_ && strokeMode_ == MaskStore::Mode::remove; }
    // While "\" is held: the photo as opened is shown in place of the result.
    bool showsOriginal() const { return showOriginal_; }
    bool outlineVisible() const;

    // Zooms by factor keeping the image point under viewPoint in place, within the zoom limits.
    void zoomBy(double factor, QPointF viewPoint);

    QSize sizeHint() const override { return {800, 600}; }
    QSize minimumSizeHint() const override { return {160, 120}; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refresh();
    void refreshCursor();
    void nativeGesture(QNativeGestureEvent* event);
    void setSplitFrom(QPointF viewPoint, const CanvasGeometry& g);
    void setBrushSize(double size);
    // The canvas's share of a key event anywhere in its window; true when it was used.
    bool handleKey(QKeyEvent* event);
    bool keysAreOurs(const QKeyEvent* event) const;
    void setSpaceHeld(bool held);
    void setShowOriginal(bool on);
    bool strokeAllowed() const;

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
    // The widget the user last moved the focus to with Tab: Space still presses it, as aimed.
    QPointer<QWidget> tabbedTo_;
    bool showOriginal_ = false;
    // The button and the mode of the stroke in progress.
    Qt::MouseButton strokeButton_ = Qt::LeftButton;
    MaskStore::Mode strokeMode_ = MaskStore::Mode::paint;

    ScaledImageCache currentCache_;
    ScaledImageCache originalCache_;
    DropShadow shadow_;
};

} // namespace quillo
