#include "canvas/CanvasView.h"

#include "document/MaskStore.h"
#include "editor/Limits.h"
#include "editor/QuilloModel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace quillo {

namespace {

// The shared geometry of the before/after handle, in points.
constexpr double splitLineWidth = 2;
constexpr double handleRadius = 14;
constexpr double captionInset = 10;
// Points a wheel moves the photo per text line the desktop scrolls; one notch is three lines
// by default, so a notch moves about a finger's width.
constexpr double wheelPointsPerLine = 20;
// Grows a repainted box past the edge pixels that smooth sampling and antialiasing touch.
constexpr int repaintSlack = 2;

constexpr Qt::MouseButtons extraButtons =
    Qt::AllButtons & ~Qt::MouseButtons(Qt::LeftButton | Qt::RightButton);

QRect deviceRect(const QRectF& rect, double ratio) {
    const QPoint topLeft(int(std::lround(rect.left() * ratio)),
                         int(std::lround(rect.top() * ratio)));
    const QPoint bottomRight(int(std::lround(rect.right() * ratio)),
                             int(std::lround(rect.bottom() * ratio)));
    return QRect(topLeft, QSize(std::max(1, bottomRight.x() - topLeft.x()),
                                std::max(1, bottomRight.y() - topLeft.y())));
}

} // namespace

CanvasView::CanvasView(QuilloModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    // The right button removes paint; it opens no menu.
    setContextMenuPolicy(Qt::PreventContextMenu);
    // Sees the keys of the whole window before whichever widget has the focus.
    QCoreApplication::instance()->installEventFilter(this);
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
    return mousePoint_ && !panning_ && !extraPanPoint_ && !spaceHeld_ && !showOriginal_ &&
           !model_.compare() && !model_.currentImage().isNull() && geometry();
}

void CanvasView::refresh() {
    update();
    refreshCursor();
}

void CanvasView::refreshCursor() {
    if (!model_.hasImage()) {
        unsetCursor();
    } else if (panning_) {
        setCursor(Qt::ClosedHandCursor);
    } else if (spaceHeld_) {
        setCursor(Qt::OpenHandCursor);
    } else if (model_.compare()) {
        setCursor(Qt::SizeHorCursor);
    } else {
        setCursor(Qt::CrossCursor);
    }
}

// ---- Painting -------------------------------------------------------------------------------

void CanvasView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect exposed = event->rect();
    painter.fillRect(rect(), palette().color(QPalette::Dark));

    const auto g = geometry();
    if (!g || model_.currentImage().isNull()) {
        return;
    }
    shadow_.paint(painter, g->rect, devicePixelRatio());

    if (model_.compare() && !model_.originalImage().isNull()) {
        paintCompare(painter, *g, exposed);
        return;
    }
    if (showOriginal_ && !model_.originalImage().isNull()) {
        paintPhoto(painter, model_.originalImage(), originalCache_, *g, exposed);
        return;
    }
    paintPhoto(painter, model_.currentImage(), currentCache_, *g, exposed);
    const MaskStore* mask = model_.mask();
    if (mask && mask->hasPaint()) {
        paintVisiblePart(painter, mask->overlayView(), *g, exposed, g->scale < 1);
    }
    paintOutline(painter, *g);
}

void CanvasView::paintPhoto(QPainter& painter, const QImage& image, ScaledImageCache& cache,
                            const CanvasGeometry& g, const QRect& exposed) {
    const double ratio = devicePixelRatio();
    if (g.scale * ratio >= 1) {
        // Enlarged on the device: sample the visible part of the photo only.
        paintVisiblePart(painter, image, g, exposed, g.scale < 1);
        return;
    }
    // Shrunk: a smoothly shrunk copy at device pixels, copied as it is.
    const QRect device = deviceRect(g.rect, ratio);
    const QImage& copy = cache.scaled(image, device.size());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(device.left() / ratio, device.top() / ratio, device.width() / ratio,
                             device.height() / ratio),
                      copy);
}

void CanvasView::paintVisiblePart(QPainter& painter, const QImage& image, const CanvasGeometry& g,
                                  const QRect& exposed, bool smooth) {
    const QRectF visible = QRectF(exposed) & g.rect;
    if (visible.isEmpty()) {
        return;
    }
    const QRectF inImage = g.toImage(visible);
    const int pad = smooth ? repaintSlack : 0;
    const QRect source =
        QRect(QPoint(int(std::floor(inImage.left())) - pad, int(std::floor(inImage.top())) - pad),
              QPoint(int(std::ceil(inImage.right())) - 1 + pad,
                     int(std::ceil(inImage.bottom())) - 1 + pad)) &
        image.rect();
    if (source.isEmpty()) {
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.drawImage(g.toView(QRectF(source)), image, QRectF(source));
}

void CanvasView::paintCompare(QPainter& painter, const CanvasGeometry& g, const QRect& exposed) {
    const QRectF& r = g.rect;
    const double splitX = r.left() + r.width() * model_.compareSplit();
    const QRectF before(r.left(), r.top(), splitX - r.left(), r.height());
    const QRectF after(splitX, r.top(), r.right() - splitX, r.height());
    if (before.width() > 0) {
        painter.save();
        painter.setClipRect(before);
        paintPhoto(painter, model_.originalImage(), originalCache_, g, exposed);
        painter.restore();
    }
    if (after.width() > 0) {
        painter.save();
        painter.setClipRect(after);
        paintPhoto(painter, model_.currentImage(), currentCache_, g, exposed);
        painter.restore();
    }

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPen line(Qt::white, splitLineWidth);
    line.setCapStyle(Qt::FlatCap);
    painter.setPen(line);
    painter.drawLine(QPointF(splitX, r.top()), QPointF(splitX, r.bottom()));

    const double midY = r.center().y();
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(splitX, midY), handleRadius, handleRadius);

    QPainterPath chevrons;
    chevrons.moveTo(splitX - 3, midY - 5);
    chevrons.lineTo(splitX - 8, midY);
    chevrons.lineTo(splitX - 3, midY + 5);
    chevrons.moveTo(splitX + 3, midY - 5);
    chevrons.lineTo(splitX + 8, midY);
    chevrons.lineTo(splitX + 3, midY + 5);
    QPen arrows(QColor(85, 85, 85), 2);
    arrows.setCapStyle(Qt::FlatCap);
    arrows.setJoinStyle(Qt::MiterJoin);
    painter.setPen(arrows);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(chevrons);
    painter.restore();

    // Captions stay inside the view when the photo reaches past its top, left or right edge.
    const double captionY = std::max(r.top(), 0.0) + captionInset;
    paintLabel(painter, tr("Before"), QPointF(std::max(r.left(), 0.0) + captionInset, captionY),
               true);
    paintLabel(painter, tr("After"),
               QPointF(std::min(r.right(), double(width())) - captionInset, captionY), false);
}

void CanvasView::paintLabel(QPainter& painter, const QString& text, QPointF at, bool left) {
    QFont font = this->font();
    // Sizes here are in view points, which are Qt's device-independent pixels.
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const double tw = metrics.horizontalAdvance(text);
    const double th = metrics.height();
    const QRectF box(left ? at.x() : at.x() - tw - 16, at.y(), tw + 16, th + 6);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.55f));
    painter.drawRoundedRect(box, 6, 6);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(box.left() + 8, box.top() + 3, tw, th),
                     Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
    painter.restore();
}

void CanvasView::paintOutline(QPainter& painter, const CanvasGeometry& g) {
    if (!outlineVisible()) {
        return;
    }
    const QPointF centre = *mousePoint_;
    const double r = g.scale * model_.brushSize() * 0.5;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    QPen dark(QColor::fromRgbF(0, 0, 0, 0.9f), 3);
    dark.setCapStyle(Qt::FlatCap);
    painter.setPen(dark);
    painter.drawEllipse(centre, r, r);
    QPen light(QColor::fromRgbF(1, 1, 1, 0.9f), 1.5);
    light.setCapStyle(Qt::FlatCap);
    const bool removing = model_.removing() || isRemoving();
    if (removing) {
        // Removing paint: the light ring broken into dashes, and a minus sign in the middle.
        light.setDashPattern({3, 2});
    }
    painter.setPen(light);
    painter.drawEllipse(centre, r, r);
    if (removing) {
        const double half = std::min(r * 0.5, 6.0);
        const QLineF minus(centre.x() - half, centre.y(), centre.x() + half, centre.y());
        painter.setPen(dark);
        painter.drawLine(minus);
        QPen bar(QColor::fromRgbF(1, 1, 1, 0.9f), 1.5);
        bar.setCapStyle(Qt::FlatCap);
        painter.setPen(bar);
        painter.drawLine(minus);
    }

    // Where the soft edge begins, when it is wide enough to tell apart.
    const double ri = r * (1 - model_.feather());
    if (r - ri > 2) {
        QPen dashed(QColor::fromRgbF(1, 1, 1, 0.6f), 1);
        dashed.setCapStyle(Qt::FlatCap);
        dashed.setDashPattern({3, 3});
        dashed.setDashOffset(0);
        painter.setPen(dashed);
        painter.drawEllipse(centre, ri, ri);
    }
    painter.restore();
}

// ---- Repaint requests -----------------------------------------------------------------------

void CanvasView::updateImageRect(const QRect& imagePixels, const CanvasGeometry& g) {
    if (imagePixels.isEmpty()) {
        return;
    }
    const QRect view = g.toView(QRectF(imagePixels))
                           .toAlignedRect()
                           .adjusted(-repaintSlack, -repaintSlack, repaintSlack, repaintSlack);
    update(view & rect());
}

QRect CanvasView::outlineBounds() const {
    if (!outlineVisible()) {
        return {};
    }
    const auto g = geometry();
    // The dark ring is 3 points wide, half of it outside the radius, plus antialiasing.
    const double reach = g->scale * model_.brushSize() * 0.5 + 1.5 + repaintSlack;
    const QRectF box(mousePoint_->x() - reach, mousePoint_->y() - reach, 2 * reach, 2 * reach);
    return box.intersected(QRectF(rect())).toAlignedRect();
}

// ---- Mouse ----------------------------------------------------------------------------------

void CanvasView::setSplitFrom(QPointF p, const CanvasGeometry& g) {
    const double v = (p.x() - g.rect.left()) / g.rect.width();
    // Written so that a NaN from a degenerate width lands on 0.
    model_.setCompareSplit(std::min(v >= 0 ? v : 0.0, 1.0));
}

bool CanvasView::strokeAllowed() const {
    // Nothing is painted blind while the photo as opened is shown.
    return !showOriginal_;
}

void CanvasView::mousePressEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    const QRect oldOutline = outlineBounds();
    const Qt::MouseButton button = event->button();

    if (button != Qt::LeftButton && button != Qt::RightButton) {
        if (button & extraButtons) {
            mousePoint_ = p;
            extraPanPoint_ = p;
            update(oldOutline);
            return;
        }
        event->ignore();
        return;
    }
    if (painting_ || panning_) {
        // One gesture at a time: the other main button waits for this one to end.
        return;
    }

    setFocus(Qt::MouseFocusReason);
    mousePoint_ = p;
    const bool right = button == Qt::RightButton;
    // Before the compare test, so that a pan works in compare mode too.
    if (!right && ((event->modifiers() & Qt::AltModifier) || spaceHeld_)) {
        panning_ = true;
        refreshCursor();
        update(oldOutline);
        return;
    }
    const auto g = geometry();
    if (model_.compare()) {
        if (g && !right) {
            setSplitFrom(p, *g);
            update();
        }
        return;
    }
    update(oldOutline);
    update(outlineBounds());
    if (!g || !strokeAllowed()) {
        return;
    }
    const QPointF ip = g->toImage(p);
    // The right button removes paint whatever the brush is set to.
    const MaskStore::Mode mode =
        right || model_.removing() ? MaskStore::Mode::remove : MaskStore::Mode::paint;
    if (!model_.beginStroke(mode)) {
        return;
    }
    MaskStore* mask = model_.mask();
    if (!mask) {
        return;
    }
    painting_ = true;
    strokeButton_ = button;
    strokeMode_ = mode;
    lastImagePoint_ = ip;
    updateImageRect(mask->stroke(ip, ip, model_.brushSize(), model_.feather(), mode), *g);
    if (mode == MaskStore::Mode::remove) {
        model_.syncMaskFlag();
    }
    update(outlineBounds());
}

void CanvasView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = event->position();
    const Qt::MouseButtons buttons = event->buttons();
    if (buttons == Qt::NoButton && !isActiveWindow()) {
        // The outline follows the pointer only in the window the user works in.
        return;
    }
    const QRect oldOutline = outlineBounds();
    const std::optional<QPointF> old = mousePoint_;
    mousePoint_ = p;

    if ((buttons & Qt::LeftButton) && panning_) {
        if (old) {
            model_.setPan(model_.pan() + (p - *old));
        }
        update();
        return;
    }
    if ((buttons & Qt::LeftButton) && !painting_ && model_.compare()) {
        if (const auto g = geometry()) {
            setSplitFrom(p, *g);
            update();
        }
        return;
    }
    if (painting_ && (buttons & strokeButton_)) {
        update(oldOutline);
        update(outlineBounds());
        const auto g = geometry();
        MaskStore* mask = model_.mask();
        if (!g || !lastImagePoint_ || !mask) {
            return;
        }
        const QPointF ip = g->toImage(p);
        updateImageRect(
            mask->stroke(*lastImagePoint_, ip, model_.brushSize(), model_.feather(), strokeMode_),
            *g);
        lastImagePoint_ = ip;
        if (strokeMode_ == MaskStore::Mode::remove) {
            model_.syncMaskFlag();
        }
        return;
    }
    if ((buttons & extraButtons) && extraPanPoint_) {
        model_.setPan(model_.pan() + (p - *extraPanPoint_));
        extraPanPoint_ = p;
        update();
        return;
    }
    update(oldOutline);
    update(outlineBounds());
}

void CanvasView::mouseReleaseEvent(QMouseEvent* event) {
    const Qt::MouseButton button = event->button();
    if (button == Qt::LeftButton || button == Qt::RightButton) {
        if (painting_ && button == strokeButton_) {
            painting_ = false;
            lastImagePoint_.reset();
            if (strokeMode_ == MaskStore::Mode::remove) {
                model_.syncMaskFlag();
            }
        }
        if (button == Qt::LeftButton && panning_) {
            panning_ = false;
            refreshCursor();
        }
        update();
        return;
    }
    if (event->button() & extraButtons) {
        if (!(event->buttons() & extraButtons)) {
            extraPanPoint_.reset();
        }
        update();
        return;
    }
    event->ignore();
}

void CanvasView::leaveEvent(QEvent* event) {
    update(outlineBounds());
    mousePoint_.reset();
    QWidget::leaveEvent(event);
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
    if (event->type() == QEvent::NativeGesture) {
        nativeGesture(static_cast<QNativeGestureEvent*>(event));
        return true;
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

bool CanvasView::keysAreOurs(const QKeyEvent* event) const {
    const QWidget* w = window();
    if (!w->isActiveWindow() || QApplication::activePopupWidget() ||
        QApplication::activeModalWidget()) {
        return false;
    }
    // A widget that takes text input (a line edit, a spin box, ...) keeps its keys.
    const QWidget* focus = QApplication::focusWidget();
    if (focus && event->key() == Qt::Key_Space && focus == tabbedTo_ &&
        qobject_cast<const QAbstractButton*>(focus)) {
        return false;
    }
    return !focus || (focus->window() == w && !focus->testAttribute(Qt::WA_InputMethodEnabled));
}

bool CanvasView::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == window() &&
            keysAreOurs(static_cast<QKeyEvent*>(event)) &&
            handleKey(static_cast<QKeyEvent*>(event))) {
            return true;
        }
        break;
    case QEvent::FocusIn:
        if (watched->isWidgetType() && static_cast<QWidget*>(watched)->window() == window()) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            const bool tabbed = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
            tabbedTo_ = tabbed ? static_cast<QWidget*>(watched) : nullptr;
        }
        break;
    case QEvent::WindowDeactivate:
        // Keys released in another window never come here.
        if (watched == window()) {
            setSpaceHeld(false);
            setShowOriginal(false);
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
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
    // Reached only when the window is not active or the filter let the key pass.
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
