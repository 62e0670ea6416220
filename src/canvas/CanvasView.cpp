// SPDX-License-Identifier: GPL-3.0-or-later
#include "canvas/CanvasView.h"

#include "canvas/CanvasPainter.h"
#include "document/MaskStore.h"
#include "editor/Limits.h"
#include "editor/QuilloModel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <utility>

namespace quillo {

namespace {

// Points a wheel moves the photo per text line the desktop scrolls; one notch is three lines
// by default, so a notch moves about a finger's width.
constexpr double wheelPointsPerLine = 20;

constexpr Qt::MouseButtons extraButtons =
    Qt::AllButtons & ~Qt::MouseButtons(Qt::LeftButton | Qt::RightButton);

} // namespace

CanvasView::CanvasView(QuilloModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    // The right button removes paint; it opens no menu.
    setContextMenuPolicy(Qt::PreventContextMenu);
    // Every paint fills its whole area first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    model_.setRedraw([view = QPointer<CanvasView>(this)] {
        if (view) {
            view->refresh();
        }
    });
    connect(&model_, &QuilloModel::changed, this, &CanvasView::refresh);
    refreshCursor();
}

std::optional<CanvasGeometry> CanvasView::geometry() const {
    const auto& image = model_.current();
    if (!image) {
        return std::nullopt;
    }
    return CanvasGeometry::compute(QSizeF(size()), QSize(int(image->width()), int(image->height())),
                                   model_.zoom(), model_.pan());
}

bool CanvasView::outlineVisible() const {
    return mousePoint_ && !isPanning() && !spaceHeld_ && !showOriginal_ && !model_.compare() &&
           !model_.currentImage().isNull() && geometry();
}

void CanvasView::refresh() {
    update();
    refreshCursor();
}

void CanvasView::refreshCursor() {
    if (!model_.hasImage()) {
        unsetCursor();
    } else if (handPan_.isActive()) {
        setCursor(Qt::ClosedHandCursor);
    } else if (spaceHeld_) {
        setCursor(Qt::OpenHandCursor);
    } else if (model_.compare()) {
        setCursor(Qt::SizeHorCursor);
    } else {
        setCursor(Qt::CrossCursor);
    }
}

void CanvasView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter_.paint(painter, event->rect());
}

// ---- Repaint requests -----------------------------------------------------------------------

void CanvasView::updateImageRect(const QRect& imagePixels, const CanvasGeometry& g) {
    if (imagePixels.isEmpty()) {
        return;
    }
    const QRect view = g.toView(QRectF(imagePixels))
                           .toAlignedRect()
                           .adjusted(-CanvasPainter::repaintSlack, -CanvasPainter::repaintSlack,
                                     CanvasPainter::repaintSlack, CanvasPainter::repaintSlack);
    update(view & rect());
}

QRect CanvasView::outlineBounds() const {
    if (!outlineVisible()) {
        return {};
    }
    const auto g = geometry();
    // The dark ring is 3 points wide, half of it outside the radius, plus antialiasing.
    const double reach = g->scale * model_.brushSize() * 0.5 + 1.5 + CanvasPainter::repaintSlack;
    const QRectF box(mousePoint_->x() - reach, mousePoint_->y() - reach, 2 * reach, 2 * reach);
    return box.intersected(QRectF(rect())).toAlignedRect();
}

// ---- Mouse ----------------------------------------------------------------------------------

void CanvasView::mousePressEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    const QRect oldOutline = outlineBounds();
    const Qt::MouseButton button = event->button();
    endStaleGestures(event->buttons(), button);

    if (button != Qt::LeftButton && button != Qt::RightButton) {
        if (button & extraButtons) {
            mousePoint_ = p;
            buttonPan_.press(p, button);
            update(oldOutline);
            return;
        }
        event->ignore();
        return;
    }
    if (gesture_) {
        // One gesture at a time: the other main button waits for this one to end.
        return;
    }

    setFocus(Qt::MouseFocusReason);
    mousePoint_ = p;
    const bool right = button == Qt::RightButton;
    // The input map: a pan comes before the compare test, so that it works in compare mode too.
    Tool* tool = &brush_;
    if (!right && ((event->modifiers() & Qt::AltModifier) || spaceHeld_)) {
        tool = &handPan_;
    } else if (model_.compare()) {
        tool = &divider_;
    }
    if (tool->press(p, button)) {
        gesture_ = tool;
        gestureButton_ = button;
    }
    refreshCursor();
    update(oldOutline);
    update(outlineBounds());
}

void CanvasView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    const Qt::MouseButtons buttons = event->buttons();
    endStaleGestures(buttons);
    if (buttons == Qt::NoButton && !isActiveWindow()) {
        // The outline follows the pointer only in the window the user works in.
        return;
    }
    const QRect oldOutline = outlineBounds();
    mousePoint_ = p;

    if (gesture_) {
        gesture_->drag(p);
    } else if (buttonPan_.isActive()) {
        buttonPan_.drag(p);
        return;
    }
    update(oldOutline);
    update(outlineBounds());
}

void CanvasView::mouseReleaseEvent(QMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    if (button == Qt::LeftButton || button == Qt::RightButton) {
        if (gesture_ && button == gestureButton_) {
            endMainGesture();
        }
        update();
        return;
    }
    if (button & extraButtons) {
        if (!(event->buttons() & extraButtons)) {
            buttonPan_.finish();
        }
        update();
        return;
    }
    event->ignore();
}

void CanvasView::endMainGesture() {
    if (!gesture_) {
        return;
    }
    Tool* tool = std::exchange(gesture_, nullptr);
    gestureButton_ = Qt::NoButton;
    tool->finish();
    refreshCursor();
}

void CanvasView::endGestures() {
    if (!gesture_ && !buttonPan_.isActive()) {
        return;
    }
    endMainGesture();
    buttonPan_.finish();
    update();
}

void CanvasView::endStaleGestures(Qt::MouseButtons held, Qt::MouseButton pressed) {
    // A button cannot be pressed again while it is still down: its release went elsewhere.
    if (gesture_ && (!(held & gestureButton_) || pressed == gestureButton_)) {
        endMainGesture();
        update();
    }
    if (buttonPan_.isActive() && (!(held & extraButtons) || (pressed & extraButtons))) {
        buttonPan_.finish();
    }
}

void CanvasView::leaveEvent(QEvent* event) {
    update(outlineBounds());
    mousePoint_.reset();
    // While a button is down the pointer leaves only after its release; a leave with none down
    // means the release went elsewhere.
    if (QGuiApplication::mouseButtons() == Qt::NoButton) {
        endGestures();
    }
    QWidget::leaveEvent(event);
}

void CanvasView::focusOutEvent(QFocusEvent* event) {
    // The focus leaves mid-drag only when something else takes the mouse too (a dialog, a menu
    // or another window).
    endGestures();
    QWidget::focusOutEvent(event);
}

// ---- Wheel, gestures, zoom ------------------------------------------------------------------

void CanvasView::zoomBy(double factor, QPointF p) {
    const auto g = geometry();
    if (!g) {
        return;
    }
    const double zoom = std::clamp(model_.zoom() * factor, Limits::minZoom, Limits::maxZoom);
    if (zoom == model_.zoom()) {
        // At a limit: leave the pan exactly as it is rather than recompute it with rounding.
        return;
    }
    const QPointF ip = g->toImage(p);
    model_.setZoom(zoom);
    model_.setPan(g->panKeeping(ip, p, zoom));
    update();
}

void CanvasView::wheelEvent(QWheelEvent* event) {
    event->accept();
    if (event->modifiers() & Qt::ControlModifier) {
        // Zoom by e^(0.01 x vertical points): touchpads give points; a wheel notch (15 degrees)
        // counts as 15 points, about 16 % per notch.
        const double dy =
            !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y() / 8.0;
        if (dy != 0) {
            zoomBy(std::exp(0.01 * dy), event->position());
        }
        return;
    }
    QPointF delta;
    if (!event->pixelDelta().isNull()) {
        delta = QPointF(event->pixelDelta());
    } else {
        // 120 units are one notch, which scrolls the desktop's number of lines.
        delta = QPointF(event->angleDelta()) / 120.0 * QApplication::wheelScrollLines() *
                wheelPointsPerLine;
    }
    if ((event->modifiers() & Qt::ShiftModifier) && delta.x() == 0) {
        // Shift turns a plain wheel sideways, as everywhere on the desktop.
        delta = QPointF(delta.y(), 0);
    }
    if (delta.isNull()) {
        return;
    }
    model_.setPan(model_.pan() + delta);
    update();
}

bool CanvasView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::NativeGesture:
        nativeGesture(static_cast<QNativeGestureEvent*>(event));
        return true;
    case QEvent::WindowBlocked:
        // A modal dialog opened (Ctrl+O while a button is held): its release never comes here.
        endGestures();
        break;
    case QEvent::WindowDeactivate:
        // Keys and buttons released in another window never come here.
        endGestures();
        setSpaceHeld(false);
        setShowOriginal(false);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void CanvasView::nativeGesture(QNativeGestureEvent* event) {
    event->accept();
    switch (event->gestureType()) {
    case Qt::ZoomNativeGesture:
        zoomBy(1 + event->value(), event->position());
        break;
    case Qt::SmartZoomNativeGesture:
        if (model_.zoom() > 1.01) {
            model_.setZoom(1);
            model_.setPan(QPointF(0, 0));
            refresh();
        } else {
            zoomBy(smartZoomFactor, event->position());
        }
        break;
    default:
        break;
    }
}

// ---- Keys -----------------------------------------------------------------------------------

void CanvasView::setBrushSize(double size) {
    const QRect oldOutline = outlineBounds();
    model_.setBrushSize(size);
    update(oldOutline);
    update(outlineBounds());
}

bool CanvasView::handleKey(QKeyEvent* event) {
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) {
        return false; // menu shortcuts
    }
    const bool press = event->type() == QEvent::KeyPress;
    const bool repeat = event->isAutoRepeat();
    const int key = event->key();
    const QString text = event->text();
    if (key == Qt::Key_BracketLeft || text == QLatin1String("[")) {
        if (press) {
            setBrushSize(std::max(model_.brushSize() * brushStep, Limits::minBrushSize));
        }
        return true;
    }
    if (key == Qt::Key_BracketRight || text == QLatin1String("]")) {
        if (press) {
            setBrushSize(std::min(model_.brushSize() / brushStep, Limits::maxBrushSize));
        }
        return true;
    }
    if (key == Qt::Key_Space) {
        // Taken, repeats too, so that a focused button is never pressed by it.
        if (!repeat) {
            setSpaceHeld(press);
        }
        return true;
    }
    if (key == Qt::Key_Backslash || text == QLatin1String("\\")) {
        if (!repeat) {
            setShowOriginal(press);
        }
        return true;
    }
    return false;
}

void CanvasView::setSpaceHeld(bool held) {
    if (held == spaceHeld_) {
        return;
    }
    update(outlineBounds());
    spaceHeld_ = held;
    update(outlineBounds());
    refreshCursor();
}

void CanvasView::setShowOriginal(bool on) {
    // The split view stays as it is; without a photo there is nothing to show.
    on = on && model_.hasImage() && !model_.compare();
    if (on == showOriginal_) {
        return;
    }
    showOriginal_ = on;
    update();
}

void CanvasView::keyPressEvent(QKeyEvent* event) {
    if (!handleKey(event)) {
        // Not ours: let the window and its menu shortcuts have it.
        event->ignore();
    }
}

void CanvasView::keyReleaseEvent(QKeyEvent* event) {
    if (!handleKey(event)) {
        event->ignore();
    }
}

} // namespace quillo
